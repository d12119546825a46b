"""SQLAlchemy 1.4 on psycopg2 (the dialect "postgresql+psycopg2", Debian 12's python3-sqlalchemy
and python3-psycopg2): the column type VelaType, with the comparator obj_is for vela_obj_is.

    from vela.sqlalchemy import VelaType, register
    engine = create_engine("postgresql+psycopg2://...")
    register(engine)                   # psycopg2 reads vela and vela[] as Vela on every connection
    refs = Table("refs", metadata, Column("ref", VelaType, primary_key=True),
                 Column("refs", ARRAY(VelaType)))
    conn.execute(select(refs).where(refs.c.ref.obj_is(5)).order_by(refs.c.ref))

psycopg2 has no binary results: values travel in text. Vela parameters are sent as
'<text>'::vela literals (also inside lists, so ARRAY(VelaType) works), and register() makes
psycopg2 read vela and vela[] as Vela and lists of Vela on each new connection of the engine,
from the OIDs it looks up there."""

import psycopg2
import psycopg2.extensions
from sqlalchemy import Boolean, event, func
from sqlalchemy.types import UserDefinedType

from .value import Vela


def _quoted(value):
    # The canonical text has only digits, letters a-f, ":" and "-": nothing to escape.
    return psycopg2.extensions.AsIs(f"'{value}'::vela")


psycopg2.extensions.register_adapter(Vela, _quoted)


def _read(text, cursor):
    return None if text is None else Vela.parse(text)


def register_connection(dbapi_connection):
    """Makes one psycopg2 connection read vela and vela[] as Vela and lists of Vela."""
    with dbapi_connection.cursor() as cursor:
        cursor.execute("SELECT t.oid, t.typarray FROM pg_catalog.pg_type t "
                       "WHERE t.oid OPERATOR(pg_catalog.=) pg_catalog.to_regtype('vela')")
        found = cursor.fetchone()
    if found is None:
        raise LookupError("no type vela in this database (CREATE EXTENSION vela first)")
    scalar = psycopg2.extensions.new_type((found[0],), "VELA", _read)
    array = psycopg2.extensions.new_array_type((found[1],), "VELA[]", scalar)
    psycopg2.extensions.register_type(scalar, dbapi_connection)
    psycopg2.extensions.register_type(array, dbapi_connection)


def register(engine):
    """Registers every connection the engine opens from now on."""
    event.listen(engine, "connect", lambda dbapi_connection, record: register_connection(dbapi_connection))


class VelaType(UserDefinedType):
    """The column type `vela`: Vela in, Vela out."""

    cache_ok = True

    def get_col_spec(self, **kw):
        return "vela"

    def bind_processor(self, dialect):
        def check(value):
            if value is not None and not isinstance(value, Vela):
                raise TypeError(f"a vela parameter takes a Vela, not {type(value).__name__}")
            return value
        return check

    def result_processor(self, dialect, coltype):
        # A connection that register() did not see hands back the text.
        def load(value):
            return Vela.parse(value) if isinstance(value, str) else value
        return load

    class comparator_factory(UserDefinedType.Comparator):
        def obj_is(self, obj):
            """vela_obj_is(column, obj): every value with this obj, answered by the column's
            b-tree index."""
            return func.vela_obj_is(self.expr, obj, type_=Boolean)
