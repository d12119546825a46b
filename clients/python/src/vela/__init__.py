"""Values of the PostgreSQL type `vela` (an object number and a local id or a UUID) and the
adapters of the drivers: vela.psycopg (psycopg 3), vela.asyncpg and vela.sqlalchemy (SQLAlchemy
1.4 on psycopg2). The value class needs none of the drivers; each adapter imports its own."""

from .value import Vela

__all__ = ["Vela"]
