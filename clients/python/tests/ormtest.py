"""What the ORM tests share: a database with the extension and its foreign keys (vela_targets,
vela_add_target, vela_add_foreign_key), the stand-ins of foreign_key_standin.sql where the
server's vela has none yet, and the SQLAlchemy URL of the database."""

import os

from clienttest import VelaDatabase, velatest

HERE = os.path.dirname(os.path.abspath(__file__))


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
