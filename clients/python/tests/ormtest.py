"""What the ORM tests share: a database with the extension and its foreign keys (vela_targets,
vela_add_target, vela_add_foreign_key), the stand-ins of foreign_key_standin.sql where the
server's vela has none yet, and the SQLAlchemy URL of the database."""

import os
import uuid

from clienttest import Vela, VelaDatabase, velatest

HERE = os.path.dirname(os.path.abspath(__file__))

# References to nothing, for the targets every ORM test registers (object 1 the posts, by an
# integer key; object 3 a table with a UUID key; object 9 none): each must be refused.
DANGLING_REFERENCES = [
    ("a post that is not there", Vela(1, 999999)),
    ("an object with no table", Vela(9, 1)),
    ("a local id for a UUID key", Vela(3, 1)),
    ("a UUID for an integer key", Vela(1, uuid.UUID("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"))),
]


class VelaKeysDatabase(VelaDatabase):
    """A database of the test class's own with vela and its foreign keys (real or stand-in)."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.standin = cls.conn.execute(
            "SELECT pg_catalog.to_regproc('vela_add_foreign_key') IS NULL").fetchone()[0]
        if cls.standin:
            with open(os.path.join(HERE, "foreign_key_standin.sql"), encoding="utf-8") as script:
                cls.conn.execute(script.read())

    @classmethod
    def sqlalchemy_url(cls):
        return (f"postgresql+psycopg2://{velatest.PGUSER}@/{cls.database}"
                f"?host={velatest.PGHOST}&port={velatest.PGPORT}")
