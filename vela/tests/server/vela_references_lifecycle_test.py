"""The foreign keys of vela columns through the life of a database: renames, TRUNCATE, drops of
either side, targets in another schema, partitioned tables on either side, pg_dump and
pg_restore (in parallel, and data only), ALTER EXTENSION UPDATE from 1.3 and DROP EXTENSION. Each
ends in a database whose keys still hold, or in a clear error; none in triggers that fail on
every later write."""

import os
import subprocess
import sys
import tempfile

import psycopg

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import velatest  # noqa: E402

PG_BINDIR = os.environ["PG_BINDIR"]
UUID = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"

SCHEMA = f"""
    CREATE SCHEMA shop;
    CREATE TABLE photos (id bigint PRIMARY KEY, title text);
    CREATE TABLE shop.orders (id uuid PRIMARY KEY);
    INSERT INTO photos SELECT n, 'photo ' || n FROM generate_series(1, 50) n;
    INSERT INTO shop.orders VALUES ('{UUID}');
    SELECT vela_add_target(5, 'photos'), vela_add_target(6, 'shop.orders');
    CREATE TABLE comments (n serial, ref vela);
    SELECT vela_add_foreign_key('comments', 'ref', on_delete => 'cascade');
    CREATE TABLE likes (ref vela);
    SELECT vela_add_foreign_key('likes', 'ref', is_deferrable => true);
    INSERT INTO comments (ref) VALUES ('5:1'), ('5:2'), ('6:{UUID}');
    INSERT INTO likes VALUES ('5:3'), ('6:{UUID}');
"""


def violation(test, conn, sql, sqlstate="23503"):
    diag = velatest.error(conn, sql)
    test.assertEqual(diag.sqlstate, sqlstate, diag.message_primary)
    return diag


class Lifecycle(velatest.DatabaseTestCase):

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The extension once, in a schema of its own; each test's tables in a fresh public.
        cls.conn.execute(f"CREATE SCHEMA ext; CREATE EXTENSION vela SCHEMA ext; "
                         f"ALTER DATABASE {cls.database} SET search_path = public, ext; SET search_path = public, ext")

    def setUp(self):
        self.conn.execute("DROP SCHEMA IF EXISTS public, shop, store CASCADE; CREATE SCHEMA public")
        self.assertEqual(velatest.rows(self.conn, "TABLE vela_targets"), [])
        self.conn.execute(SCHEMA)

    def assert_keys_hold(self, conn, photos="photos", comments="comments", likes="likes"):
        """References to nothing are refused on both keys, and a referenced row stays."""
        violation(self, conn, f"INSERT INTO {comments} (ref) VALUES ('5:999')")
        violation(self, conn, f"INSERT INTO {likes} VALUES ('9:1')")
        violation(self, conn, f"DELETE FROM {photos} WHERE id = 3")
        conn.execute(f"BEGIN; DELETE FROM {photos} WHERE id = 1")
        try:
            self.assertEqual(velatest.value(conn, f"SELECT count(*) FROM {comments} WHERE ref = '5:1'"), "0")
        finally:
            conn.execute("ROLLBACK")
        conn.execute(f"UPDATE {photos} SET title = 'renamed' WHERE id = 3")

    def test_renames(self):
        self.conn.execute("ALTER TABLE photos RENAME TO pictures; ALTER TABLE pictures RENAME id TO pid; "
                          "ALTER TABLE pictures RENAME title TO caption; "
                          "ALTER TABLE comments RENAME ref TO subject; ALTER TABLE comments RENAME TO remarks; "
                          "ALTER TABLE likes RENAME TO hearts")
        violation(self, self.conn, "INSERT INTO remarks (subject) VALUES ('5:999')")
        violation(self, self.conn, "INSERT INTO hearts VALUES ('9:1')")
        diag = violation(self, self.conn, "DELETE FROM pictures WHERE pid = 3")
        self.assertEqual(diag.message_detail, 'Key (pid)=(3) is still referenced from table "hearts".')
        self.conn.execute("DELETE FROM pictures WHERE pid = 1")
        self.assertEqual(velatest.value(self.conn, "SELECT count(*) FROM remarks"), "2")
        # A schema renamed and the extension moved change nothing either.
        self.conn.execute("ALTER SCHEMA shop RENAME TO store; CREATE SCHEMA ext2; ALTER EXTENSION vela SET SCHEMA ext2")
        self.addCleanup(self.conn.execute, "ALTER EXTENSION vela SET SCHEMA ext; DROP SCHEMA ext2")
        violation(self, self.conn, "DELETE FROM store.orders")
        violation(self, self.conn, "INSERT INTO hearts VALUES ('5:999'::ext2.vela)")

    def test_truncate(self):
        diag = violation(self, self.conn, "TRUNCATE photos", "0A000")
        self.assertIn('cannot truncate a table referenced in a foreign key constraint', diag.message_primary)
        # With its referencing tables in the same statement, or once they are empty, it may go.
        self.conn.execute("BEGIN; TRUNCATE photos, comments, likes; ROLLBACK")
        self.conn.execute("DELETE FROM comments WHERE vela_obj_is(ref, 5); DELETE FROM likes WHERE vela_obj_is(ref, 5); "
                          "TRUNCATE photos")
        self.assert_no_trap()

    def assert_no_trap(self):
        """Every later write that needs no check still works."""
        self.conn.execute(f"INSERT INTO comments (ref) VALUES ('6:{UUID}'), (NULL); UPDATE comments SET n = n + 100")

    def test_drops(self):
        diag = violation(self, self.conn, "DROP TABLE photos", "2BP01")
        self.assertEqual(diag.message_detail, 'Object 5 is still referenced from table "comments".')
        violation(self, self.conn, "DROP SCHEMA shop CASCADE", "2BP01")
        # A target's own trigger, which keeps its key column, goes only with the target.
        diag = violation(self, self.conn, "DROP TRIGGER vela_target ON photos", "2BP01")
        self.assertIn("keeps the key column of the target of object 5", diag.message_primary)
        # A key's trigger dropped by hand on the referencing side drops the key.
        self.conn.execute("CREATE TABLE notes (ref vela); SELECT vela_add_foreign_key('notes', 'ref'); "
                          "INSERT INTO notes VALUES ('5:10'); DROP TRIGGER notes_ref_fkey ON notes")
        self.conn.execute("DELETE FROM photos WHERE id = 10; DROP TABLE notes")
                # A target nothing refers to leaves the registry with its table.
        self.conn.execute("CREATE TABLE spare (id int PRIMARY KEY); SELECT vela_add_target(7, 'spare'); DROP TABLE spare")
        self.assertEqual(velatest.rows(self.conn, "SELECT obj FROM vela_targets ORDER BY obj"), [["5"], ["6"]])
        # The referencing column or table dropped takes the key's triggers; the targets work on.
        violation(self, self.conn, "ALTER TABLE likes DROP COLUMN ref", "2BP01")
        self.conn.execute("ALTER TABLE likes DROP COLUMN ref CASCADE")
        self.conn.execute("DROP TABLE comments")
        self.conn.execute("DELETE FROM photos WHERE id = 3; UPDATE photos SET id = id + 1000")
        self.assertEqual(velatest.value(self.conn, "SELECT count(*) FROM pg_trigger WHERE NOT tgisinternal "
                                                   "AND tgname <> 'vela_target'"), "0")
        # With nothing left that refers to them, the targets may go.
        self.conn.execute("DROP TABLE photos; DROP SCHEMA shop CASCADE")
        self.assertEqual(velatest.rows(self.conn, "TABLE vela_targets"), [])

    def test_partitions(self):
        self.conn.execute("""
            CREATE TABLE parts (id bigint PRIMARY KEY, n int) PARTITION BY RANGE (id);
            CREATE TABLE parts_low PARTITION OF parts FOR VALUES FROM (0) TO (100);
            CREATE TABLE parts_high PARTITION OF parts FOR VALUES FROM (100) TO (1000);
            INSERT INTO parts SELECT n, n FROM generate_series(1, 300) n;
            SELECT vela_add_target(8, 'parts');
            CREATE TABLE notes (ref vela, k int) PARTITION BY LIST (k);
            CREATE TABLE notes_1 PARTITION OF notes FOR VALUES IN (1);
            SELECT vela_add_foreign_key('notes', 'ref', on_delete => 'set null', on_update => 'no action');
            CREATE TABLE notes_2 PARTITION OF notes FOR VALUES IN (2);
            INSERT INTO notes VALUES ('8:5', 1), ('8:150', 2), ('5:4', 2);
        """)
        violation(self, self.conn, "INSERT INTO notes VALUES ('8:1500', 2)")
        violation(self, self.conn, "INSERT INTO notes VALUES ('9:1', 1)")
        # A key update that moves the row to another partition is an update for the key.
        violation(self, self.conn, "UPDATE parts SET id = 500 WHERE id = 5")
        self.conn.execute("UPDATE parts SET n = 0 WHERE id = 5; DELETE FROM parts WHERE id = 150")
        self.assertEqual(velatest.rows(self.conn, "SELECT ref FROM notes ORDER BY k, ref NULLS FIRST"),
                         [["8:5"], [None], ["5:4"]])
        violation(self, self.conn, "TRUNCATE parts_low", "0A000")
        self.conn.execute("DELETE FROM photos WHERE id = 4")
        self.assertEqual(velatest.value(self.conn, "SELECT count(*) FROM notes WHERE ref IS NULL"), "2")

    def dump(self, *options):
        folder = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", folder])
        path = os.path.join(folder, "dump")
        subprocess.run([os.path.join(PG_BINDIR, "pg_dump"), f"--file={path}", *options, self.database],
                       check=True, capture_output=True)
        return path

    def restore(self, name, path, *options):
        result = subprocess.run([os.path.join(PG_BINDIR, "pg_restore"), "--exit-on-error", f"--dbname={name}",
                                 *options, path], capture_output=True, text=True)
        return result

    def test_dump_and_restore(self):
        for label, dump_options, restore_options in [
                ("custom", ["--format=custom"], []),
                ("parallel", ["--format=directory", "--jobs=2"], ["--jobs=2"])]:
            with self.subTest(label):
                name = f"vela_refs_restored_{label}"
                self.fresh_database(name)
                result = self.restore(name, self.dump(*dump_options), *restore_options)
                self.assertEqual(result.returncode, 0, result.stderr)
                with velatest.connect(name) as conn:
                    conn.execute("SET search_path = public, ext")
                    self.assertEqual(velatest.rows(conn, "TABLE ext.vela_targets"), [["5", "photos"], ["6", "shop.orders"]])
                    self.assert_keys_hold(conn)

    def test_data_only_restore(self):
        """The data of a dump restored into the database its schema made: the registry's rows
        come with the data, and the keys' triggers, made by the schema, check every row loaded
        unless they are turned off (a superuser's --disable-triggers), as the server's own keys'
        do when no order of the tables satisfies them."""
        name = "vela_refs_data_only"
        self.fresh_database(name)
        path = self.dump("--format=custom")
        self.assertEqual(self.restore(name, path, "--schema-only").returncode, 0)
        result = self.restore(name, path, "--data-only", "--disable-triggers")
        self.assertEqual(result.returncode, 0, result.stderr)
        with velatest.connect(name) as conn:
            conn.execute("SET search_path = public, ext")
            self.assertEqual(velatest.value(conn, "SELECT count(*) FROM comments"), "3")
            self.assertEqual(velatest.rows(conn, "TABLE ext.vela_targets"), [["5", "photos"], ["6", "shop.orders"]])
            self.assert_keys_hold(conn)

    def test_update_from_1_3_and_drop_extension(self):
        name = "vela_refs_update"
        self.fresh_database(name)
        with velatest.connect(name) as conn:
            conn.execute("CREATE EXTENSION vela VERSION '1.3'; CREATE TABLE photos (id bigint PRIMARY KEY); "
                         "CREATE TABLE comments (n serial, ref vela); CREATE TABLE likes (ref vela); "
                         "INSERT INTO photos SELECT generate_series(1, 5); "
                         "INSERT INTO comments (ref) VALUES ('5:1'); INSERT INTO likes VALUES ('5:3')")
            conn.execute("ALTER EXTENSION vela UPDATE")
            conn.execute("ALTER TABLE photos ADD title text; SELECT vela_add_target(5, 'photos'); "
                         "SELECT vela_add_foreign_key('comments', 'ref', on_delete => 'cascade'); "
                         "SELECT vela_add_foreign_key('likes', 'ref')")
            self.assert_keys_hold(conn)
            violation(self, conn, "DROP EXTENSION vela", "2BP01")
            conn.execute("DROP EXTENSION vela CASCADE")
            conn.execute("INSERT INTO photos VALUES (6); DELETE FROM photos; TRUNCATE photos")
            self.assertEqual(velatest.value(conn, "SELECT count(*) FROM pg_trigger WHERE NOT tgisinternal"), "0")


if __name__ == "__main__":
    velatest.main()
