"""psycopg 3: loaders and dumpers of `vela` and `vela[]`, in text and binary.

    import vela.psycopg
    vela.psycopg.register(conn)       # once per connection (or cursor), after CREATE EXTENSION

The type's OID differs between databases, so register() looks it up on the connection it is
given. Vela parameters are then sent in binary (or text, for "%t" placeholders), results come
back as Vela in either format, lists of Vela go as vela[] and vela[] comes back as a list (with
None for NULL, nested lists for more dimensions), and COPY ... (FORMAT binary) reads and writes
Vela once copy.set_types() names "vela"."""

from psycopg.adapt import Dumper, Loader
from psycopg.pq import Format
from psycopg.types import TypeInfo

from .value import Vela


class _TextLoader(Loader):
    format = Format.TEXT

    def load(self, data):
        return Vela.parse(bytes(data).decode("ascii"))


class _BinaryLoader(Loader):
    format = Format.BINARY

    def load(self, data):
        return Vela.from_bytes(data)


class _TextDumper(Dumper):
    format = Format.TEXT

    def dump(self, value):
        return str(value).encode("ascii")


class _BinaryDumper(Dumper):
    format = Format.BINARY

    def dump(self, value):
        return bytes(value)


def register(context, name="vela"):
    """Registers the adapters on a connection or cursor (context) for the type called name
    there (schema-qualified if it is not on the search path); returns its TypeInfo. LookupError
    when the database has no such type. For an AsyncConnection: register_info(conn, await
    TypeInfo.fetch(conn, "vela"))."""
    return register_info(context, TypeInfo.fetch(getattr(context, "connection", context), name))


def register_info(context, info):
    """register() with the TypeInfo of the type already fetched."""
    if info is None:
        raise LookupError("no type vela in this database (CREATE EXTENSION vela first)")
    info.register(context)  # the type and its array, so that vela[] is read and written too
    adapters = context.adapters
    adapters.register_loader(info.oid, _TextLoader)
    adapters.register_loader(info.oid, _BinaryLoader)
    for base in (_TextDumper, _BinaryDumper):
        adapters.register_dumper(Vela, type(base.__name__, (base,), {"oid": info.oid}))
    return info
