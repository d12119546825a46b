"""asyncpg: a codec of `vela`, in binary (the default) or text.

    import vela.asyncpg
    await vela.asyncpg.register(conn)              # once per connection; format="text" for text

The codec is set for the type's name and schema, which register() looks up on the connection
(the extension may live in any schema). Parameters of type vela take Vela values; results come
back as Vela. asyncpg builds the codec of vela[] from it: lists of Vela (None for NULL, nested
lists for more dimensions) go in and come back. With a pool, register in its init callback."""

from .value import Vela


def _encode_binary(value):
    return bytes(_checked(value))


def _encode_text(value):
    return str(_checked(value))


def _checked(value):
    if not isinstance(value, Vela):
        raise TypeError(f"a vela parameter takes a Vela, not {type(value).__name__}")
    return value


_CODECS = {
    "binary": (_encode_binary, Vela.from_bytes),
    "text": (_encode_text, Vela.parse),
}


async def register(conn, format="binary", name="vela"):
    """Sets the codec on conn for the type called name there (schema-qualified if it is not on
    the search path). LookupError when the database has no such type."""
    if format not in _CODECS:
        raise ValueError(f"format is 'binary' or 'text', not {format!r}")
    found = await conn.fetchrow(
        "SELECT t.typname, n.nspname FROM pg_catalog.pg_type t "
        "JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) t.typnamespace "
        "WHERE t.oid OPERATOR(pg_catalog.=) pg_catalog.to_regtype($1)", name)
    if found is None:
        raise LookupError(f"no type {name!r} in this database (CREATE EXTENSION vela first)")
    encoder, decoder = _CODECS[format]
    await conn.set_type_codec(found["typname"], schema=found["nspname"], encoder=encoder,
                              decoder=decoder, format=format)
