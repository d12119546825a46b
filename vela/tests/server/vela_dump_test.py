"""Hash partitions on vela survive pg_dump and pg_restore: restored into a new database, every
row is in the partition it was in, which is where satisfies_hash_partition says it belongs,
both when the data is loaded into the partitions themselves and through the partitioned table;
the indexes of the type's operator classes are rebuilt and pass amcheck."""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import velatest  # noqa: E402

PG_BINDIR = os.environ["PG_BINDIR"]
MODULUS = 5

SCHEMA = f"""
    CREATE EXTENSION amcheck;
    CREATE EXTENSION vela;
    CREATE TABLE parts (v vela NOT NULL, n int) PARTITION BY HASH (v);
    {"".join(f"CREATE TABLE parts_{r} PARTITION OF parts FOR VALUES WITH (MODULUS {MODULUS}, REMAINDER {r});"
             for r in range(MODULUS))}
    INSERT INTO parts
      SELECT CASE WHEN n % 2 = 0 THEN vela_local(n % 1000 - 500, n::bigint * 1000003)
                  ELSE vela_global(n % 1000 - 500, md5(n::text)::uuid) END, n
        FROM generate_series(1, 30000) n;
    CREATE INDEX parts_btree ON parts (v);
    CREATE INDEX parts_hash ON parts USING hash (v);
    CREATE INDEX parts_brin ON parts USING brin (v);
"""

# Where each row is, by n: the partition's remainder.
PLACEMENT = "SELECT n, right(tableoid::regclass::text, 1) FROM parts ORDER BY n"
MISPLACED = (f"SELECT count(*) FROM parts WHERE NOT satisfies_hash_partition("
             f"'parts'::regclass, {MODULUS}, right(tableoid::regclass::text, 1)::int, v)")


class DumpAndRestore(velatest.DatabaseTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute(SCHEMA)
        cls.placement = velatest.rows(cls.conn, PLACEMENT)
        cls.dumps = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.dumps.cleanup()
        super().tearDownClass()

    def restored(self, name, dump_options):
        """A new database restored from a dump of the test database."""
        path = os.path.join(self.dumps.name, name + ".dump")
        subprocess.run([os.path.join(PG_BINDIR, "pg_dump"), "--format=custom", f"--file={path}",
                        *dump_options, self.database], check=True, capture_output=True)
        self.fresh_database(name)
        subprocess.run([os.path.join(PG_BINDIR, "pg_restore"), "--exit-on-error", f"--dbname={name}", path],
                       check=True, capture_output=True)
        conn = velatest.connect(name)
        self.addCleanup(conn.close)
        return conn

    def test_rows_keep_their_partitions(self):
        self.assertEqual(velatest.value(self.conn, MISPLACED), "0")
        self.assertEqual(len({remainder for _, remainder in self.placement}), MODULUS)
        cases = [("vela_restored_leaves", []),
                 ("vela_restored_through_root", ["--load-via-partition-root"])]
        for name, options in cases:
            with self.subTest(dump=options):
                conn = self.restored(name, options)
                self.assertEqual(velatest.rows(conn, PLACEMENT), self.placement)
                self.assertEqual(velatest.value(conn, MISPLACED), "0")
                for remainder in range(MODULUS):
                    velatest.rows(conn, f"SELECT bt_index_parent_check('parts_{remainder}_v_idx', true, true)")
                plan = "\n".join(row[0] for row in velatest.rows(
                    conn, "EXPLAIN (COSTS OFF) SELECT n FROM parts WHERE v = '8:508001524'"))
                self.assertEqual(len(set(re.findall(r" on (parts_\d) ", plan))), 1, plan)  # pruned
                self.assertEqual(velatest.value(conn, "SELECT n FROM parts WHERE v = '8:508001524'"), "508")


if __name__ == "__main__":
    velatest.main()
