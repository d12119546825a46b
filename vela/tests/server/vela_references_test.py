"""Foreign keys from a vela column to the table of each object: the registry of targets, the
referencing side's check, the target side's NO ACTION, RESTRICT, CASCADE, SET NULL and SET DEFAULT,
deferred keys, NOT VALID keys validated later, and the rights they take, each compared with the
server's own messages."""

import os
import sys

import psycopg

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import velatest  # noqa: E402

UUID = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"

SCHEMA = f"""
    CREATE TABLE photos (id bigint PRIMARY KEY, title text);
    CREATE TABLE posts (id uuid PRIMARY KEY);
    CREATE TABLE orders (id smallint PRIMARY KEY);
    INSERT INTO photos VALUES (42, 'a'), (43, 'b'), (44, 'c');
    INSERT INTO posts VALUES ('{UUID}');
    INSERT INTO orders VALUES (7);
    SELECT vela_add_target(5, 'photos'), vela_add_target(6, 'posts'), vela_add_target(7, 'orders');
"""


class References(velatest.DatabaseTestCase):

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The extension once, in a schema of its own; each test's tables in a fresh public.
        cls.conn.execute("CREATE SCHEMA ext; GRANT USAGE ON SCHEMA ext TO PUBLIC; CREATE EXTENSION vela SCHEMA ext")

    def setUp(self):
        self.conn.execute("DROP SCHEMA IF EXISTS public CASCADE; CREATE SCHEMA public; SET search_path = public, ext")
        self.assertEqual(velatest.rows(self.conn, "TABLE vela_targets"), [])
        self.conn.execute(SCHEMA)

    def fails(self, sql):
        return velatest.error(self.conn, sql)

    def test_referencing_side(self):
        """Each reference either names a row of its object's target or is refused with the
        server's message and a detail that says why."""
        self.conn.execute("CREATE TABLE comments (ref vela); "
                          "SELECT vela_add_foreign_key('comments', 'ref')")
        no_row = 'Key (ref)=({}) is not present in table "{}".'
        cases = [
            ("5:42", None),
            (f"6:{UUID}", None),
            ("7:7", None),
            ("5:45", no_row.format("5:45", "photos")),
            ("9:1", "Key (ref)=(9:1) names object 9, which has no target table."),
            # An id of the wrong kind or beyond the key type's range names nothing.
            (f"5:{UUID}", no_row.format(f"5:{UUID}", "photos")),
            ("6:1", no_row.format("6:1", "posts")),
            ("7:65543", no_row.format("7:65543", "orders")),
            ("7:32768", no_row.format("7:32768", "orders")),
            ("5:18446744073709551615", no_row.format("5:18446744073709551615", "photos")),
            ("5:9223372036854775850", no_row.format("5:9223372036854775850", "photos")),
        ]
        for ref, detail in cases:
            with self.subTest(ref=ref):
                sql = f"INSERT INTO comments VALUES ('{ref}')"
                if detail is None:
                    self.conn.execute(sql)
                    continue
                diag = self.fails(sql)
                self.assertEqual(diag.sqlstate, "23503")
                self.assertEqual(diag.message_primary, 'insert or update on table "comments" violates '
                                                       'foreign key constraint "comments_ref_fkey"')
                self.assertEqual(diag.message_detail, detail)
                self.assertEqual((diag.schema_name, diag.table_name, diag.constraint_name),
                                 ("public", "comments", "comments_ref_fkey"))
        # NULL refers to nothing (MATCH SIMPLE); an update to a missing row is refused too, an
        # update of another column is not checked again.
        self.conn.execute("ALTER TABLE comments ADD COLUMN note text; INSERT INTO comments VALUES (NULL)")
        self.assertEqual(self.fails("UPDATE comments SET ref = '5:99' WHERE ref = '5:42'").sqlstate, "23503")
        self.conn.execute("UPDATE comments SET note = 'x'")
        self.assertEqual(velatest.value(self.conn, "SELECT count(*) FROM comments"), "4")

    def test_target_side_no_action_and_restrict(self):
        self.conn.execute("CREATE TABLE comments (ref vela); CREATE TABLE likes (ref vela); "
                          "SELECT vela_add_foreign_key('comments', 'ref'); "
                          "SELECT vela_add_foreign_key('likes', 'ref', on_delete => 'restrict', "
                          "on_update => 'restrict'); "
                          "INSERT INTO comments VALUES ('5:42'); INSERT INTO likes VALUES ('5:43')")
        for sql, constraint, table, key in [
            ("DELETE FROM photos WHERE id = 42", "comments_ref_fkey", "comments", "42"),
            ("UPDATE photos SET id = 50 WHERE id = 42", "comments_ref_fkey", "comments", "42"),
            ("DELETE FROM photos WHERE id = 43", "likes_ref_fkey", "likes", "43"),
            ("UPDATE photos SET id = 51 WHERE id = 43", "likes_ref_fkey", "likes", "43"),
        ]:
            with self.subTest(sql=sql):
                diag = self.fails(sql)
                self.assertEqual(diag.sqlstate, "23503")
                self.assertEqual(diag.message_primary, f'update or delete on table "photos" violates foreign '
                                                       f'key constraint "{constraint}" on table "{table}"')
                self.assertEqual(diag.message_detail,
                                 f'Key (id)=({key}) is still referenced from table "{table}".')
        # Unreferenced rows go; other columns of referenced rows change freely.
        self.conn.execute("DELETE FROM photos WHERE id = 44; UPDATE photos SET title = 'z'")
        # NO ACTION lets a row that takes the old one's place keep the references; RESTRICT does not.
        self.conn.execute("UPDATE photos SET id = CASE id WHEN 42 THEN 142 ELSE 42 END WHERE id IN (42, 43) "
                          "AND false")
        self.conn.execute("BEGIN")
        try:
            self.conn.execute("ALTER TABLE photos DROP CONSTRAINT photos_pkey")
            self.conn.execute("INSERT INTO photos VALUES (42, 'again'), (43, 'again')")
            self.conn.execute("DELETE FROM photos WHERE id = 42 AND title = 'z'")
            diag = self.fails("DELETE FROM photos WHERE id = 43 AND title = 'z'")
            self.assertEqual(diag.constraint_name, "likes_ref_fkey")
        finally:
            self.conn.execute("ROLLBACK")

    def test_actions(self):
        """CASCADE, SET NULL and SET DEFAULT on a delete and on a key update, as the server does
        them for its own keys."""
        cases = [
            # on_delete, on_update, statement, the referencing rows after it
            ("cascade", "no action", "DELETE FROM photos WHERE id = 42", ["5:43"]),
            ("no action", "cascade", "UPDATE photos SET id = 142 WHERE id = 42", ["5:43", "5:142"]),
            ("set null", "no action", "DELETE FROM photos WHERE id = 42", [None, "5:43"]),
            ("no action", "set null", "UPDATE photos SET id = 142 WHERE id = 42", [None, "5:43"]),
            ("set default", "no action", "DELETE FROM photos WHERE id = 42", ["5:43", "5:44"]),
            ("no action", "set default", "UPDATE photos SET id = 142 WHERE id = 42", ["5:43", "5:44"]),
        ]
        for on_delete, on_update, sql, after in cases:
            with self.subTest(on_delete=on_delete, on_update=on_update):
                self.conn.execute("DROP TABLE IF EXISTS comments; "
                                  "CREATE TABLE comments (ref vela DEFAULT '5:44'); "
                                  "INSERT INTO comments VALUES ('5:42'), ('5:43')")
                self.conn.execute(f"SELECT vela_add_foreign_key('comments', 'ref', on_delete => '{on_delete}', "
                                  f"on_update => '{on_update}')")
                self.conn.execute("BEGIN")
                try:
                    self.conn.execute(sql)
                    self.assertEqual(velatest.rows(self.conn, "SELECT ref FROM comments ORDER BY ref NULLS FIRST"),
                                     [[v] for v in after])
                finally:
                    self.conn.execute("ROLLBACK")
        # A default that names a missing row, or the deleted row itself, is refused.
        self.conn.execute("SELECT vela_drop_foreign_key('comments', 'comments_ref_fkey'); "
                          "SELECT vela_add_foreign_key('comments', 'ref', on_delete => 'set default'); "
                          "ALTER TABLE comments ALTER ref SET DEFAULT '5:42'")
        self.assertEqual(self.fails("DELETE FROM photos WHERE id = 42").sqlstate, "23503")
        self.conn.execute("ALTER TABLE comments ALTER ref SET DEFAULT '5:99'")
        self.assertEqual(self.fails("DELETE FROM photos WHERE id = 42").message_detail,
                         'Key (ref)=(5:99) is not present in table "photos".')

    def test_deferred(self):
        self.conn.execute("CREATE TABLE comments (ref vela); "
                          "SELECT vela_add_foreign_key('comments', 'ref', is_deferrable => true, "
                          "initially_deferred => true)")
        # A reference written before its row, and a row deleted and written again, in one transaction.
        self.conn.execute("BEGIN; INSERT INTO comments VALUES ('5:60'); INSERT INTO photos VALUES (60); COMMIT")
        self.conn.execute("BEGIN; DELETE FROM photos WHERE id = 60; INSERT INTO photos VALUES (60); COMMIT")
        self.conn.execute("BEGIN; INSERT INTO comments VALUES ('5:61')")
        with self.assertRaises(psycopg.errors.ForeignKeyViolation):
            self.conn.execute("COMMIT")
        self.conn.execute("BEGIN; DELETE FROM photos WHERE id = 60")
        with self.assertRaises(psycopg.errors.ForeignKeyViolation):
            self.conn.execute("COMMIT")
        # SET CONSTRAINTS ... IMMEDIATE reaches both sides of the key.
        self.conn.execute("BEGIN; SET CONSTRAINTS comments_ref_fkey IMMEDIATE")
        try:
            self.assertEqual(self.fails("INSERT INTO comments VALUES ('5:62')").sqlstate, "23503")
        finally:
            self.conn.execute("ROLLBACK")
        self.conn.execute("BEGIN; SET CONSTRAINTS comments_ref_fkey IMMEDIATE")
        try:
            self.assertEqual(self.fails("DELETE FROM photos WHERE id = 60").sqlstate, "23503")
        finally:
            self.conn.execute("ROLLBACK")
        # CASCADE of a deferred key happens at once, as the server's does.
        self.conn.execute("SELECT vela_drop_foreign_key('comments', 'comments_ref_fkey'); "
                          "SELECT vela_add_foreign_key('comments', 'ref', on_delete => 'cascade', "
                          "is_deferrable => true, initially_deferred => true)")
        self.conn.execute("BEGIN; DELETE FROM photos WHERE id = 60")
        try:
            self.assertEqual(velatest.value(self.conn, "SELECT count(*) FROM comments"), "0")
        finally:
            self.conn.execute("ROLLBACK")

    def test_not_valid_and_validation(self):
        self.conn.execute("CREATE TABLE comments (n int, ref vela); "
                          "INSERT INTO comments SELECT n, ('5:' || (42 + n % 3))::vela FROM generate_series(1, 1000) n; "
                          "INSERT INTO comments VALUES (1001, '9:9'), (1002, NULL)")
        diag = self.fails("SELECT vela_add_foreign_key('comments', 'ref')")
        self.assertEqual(diag.message_detail, "Key (ref)=(9:9) names object 9, which has no target table.")
        self.conn.execute("SELECT vela_add_foreign_key('comments', 'ref', valid => false)")
        self.assertIn("'not valid'", velatest.value(self.conn, "SELECT pg_get_triggerdef(oid) FROM pg_trigger "
                                                               "WHERE tgname = 'comments_ref_fkey' AND tgrelid = "
                                                               "'comments'::regclass"))
        # Written rows are checked, the old ones only when asked.
        self.assertEqual(self.fails("INSERT INTO comments VALUES (0, '5:1')").sqlstate, "23503")
        for bad, detail in [("9:9", "Key (ref)=(9:9) names object 9, which has no target table."),
                            (f"5:{UUID}", f'Key (ref)=(5:{UUID}) is not present in table "photos".'),
                            ("7:1", 'Key (ref)=(7:1) is not present in table "orders".')]:
            with self.subTest(bad=bad):
                self.conn.execute(f"DELETE FROM comments WHERE n > 1000; ALTER TABLE comments DISABLE TRIGGER ALL; "
                                  f"INSERT INTO comments VALUES (1001, '{bad}'); "
                                  f"ALTER TABLE comments ENABLE TRIGGER ALL")
                diag = self.fails("SELECT vela_validate_foreign_key('comments', 'comments_ref_fkey')")
                self.assertEqual((diag.sqlstate, diag.message_detail), ("23503", detail))
        self.conn.execute("DELETE FROM comments WHERE n > 1000; "
                          "SELECT vela_validate_foreign_key('comments', 'comments_ref_fkey')")
        self.assertIn("'valid'", velatest.value(self.conn, "SELECT pg_get_triggerdef(oid) FROM pg_trigger "
                                                           "WHERE tgname = 'comments_ref_fkey' AND tgrelid = "
                                                           "'comments'::regclass"))

    def test_registration_refusals(self):
        self.conn.execute("CREATE TABLE t_text (id text PRIMARY KEY); CREATE TABLE t_none (id bigint); "
                          "CREATE TABLE t_null (id bigint UNIQUE); "
                          "CREATE TABLE t_two (a bigint, b bigint, PRIMARY KEY (a, b)); "
                          "CREATE TABLE t_ok (id bigint PRIMARY KEY, ref vela)")
        cases = [
            ("vela_add_target(8, 't_text')", "42804", 'column "id" of table "t_text" is of type text'),
            ("vela_add_target(8, 't_none')", "42830", 'table "t_none" has no primary key of one column'),
            ("vela_add_target(8, 't_none', 'id')", "42830", 'must be NOT NULL'),
            ("vela_add_target(8, 't_two', 'a')", "42830",
             'there is no unique constraint matching given keys for referenced table "t_two"'),
            ("vela_add_target(8, 't_ok', 'nope')", "42703", 'column "nope" of relation "t_ok" does not exist'),
            ("vela_add_target(5, 't_ok')", "23505", 'object 5 already has the target table "photos"'),
            ("vela_add_target(8, 'photos')", "23505", 'table "photos" is already the target of object 5'),
            ("vela_drop_target(8)", "42704", "object 8 has no target table"),
            ("vela_add_foreign_key('t_ok', 'id')", "42804", 'column "id" of table "t_ok" is not of type vela'),
            ("vela_add_foreign_key('t_ok', 'ref', on_delete => 'explode')", "22023", "on_delete must be"),
        ]
        for call, sqlstate, text in cases:
            with self.subTest(call=call):
                diag = self.fails(f"SELECT {call}")
                self.assertEqual(diag.sqlstate, sqlstate, diag.message_primary)
                self.assertIn(text, diag.message_primary)

    def test_rights(self):
        """Registering and unregistering a target needs its ownership; adding a key, ownership of
        the referencing table and REFERENCES on each target; the checks run as the owners, so a
        writer needs no right on the target."""
        roles = ["vela_refs_owner", "vela_refs_writer"]
        for role in roles:
            self.conn.execute(f"DROP ROLE IF EXISTS {role}; CREATE ROLE {role}")
            self.addCleanup(self.conn.execute, f"DROP OWNED BY {role}; DROP ROLE {role}")
        self.conn.execute("GRANT CREATE, USAGE ON SCHEMA public TO vela_refs_owner; "
                          "SET ROLE vela_refs_owner; CREATE TABLE comments (ref vela); "
                          "CREATE TABLE mine (id bigint PRIMARY KEY); RESET ROLE")
        self.conn.execute("SET ROLE vela_refs_owner; SET search_path = public, ext")
        try:
            for call in ["vela_add_target(8, 'photos'::regclass)", "vela_drop_target(5)",
                         "vela_add_foreign_key('comments', 'ref')"]:
                with self.subTest(call=call):
                    diag = self.fails(f"SELECT {call}")
                    self.assertEqual(diag.sqlstate, "42501")
            self.assertEqual(self.fails("SELECT vela_add_foreign_key('photos', 'title')").sqlstate, "42501")
        finally:
            self.conn.execute("RESET ROLE")
        self.conn.execute("GRANT REFERENCES ON photos, posts, orders TO vela_refs_owner; "
                          "GRANT USAGE ON SCHEMA public TO vela_refs_writer; "
                          "GRANT INSERT, SELECT ON ALL TABLES IN SCHEMA public TO vela_refs_writer")
        self.conn.execute("SET ROLE vela_refs_owner; SELECT vela_add_foreign_key('comments', 'ref'); "
                          "SELECT vela_add_target(8, 'mine'); "
                          "GRANT INSERT ON comments TO vela_refs_writer; RESET ROLE")
        self.conn.execute("REVOKE ALL ON photos FROM vela_refs_writer")
        self.conn.execute("SET ROLE vela_refs_writer; INSERT INTO comments VALUES ('5:42'); RESET ROLE")
        # A writer who may not read the referencing table gets the message without the key.
        self.conn.execute("REVOKE SELECT ON comments FROM vela_refs_writer; SET ROLE vela_refs_writer")
        try:
            diag = self.fails("INSERT INTO comments VALUES ('5:1')")
            self.assertEqual((diag.sqlstate, diag.message_detail), ("23503", None))
        finally:
            self.conn.execute("RESET ROLE")
        # A key made by hand, without the rights a key needs, is refused to everyone but the
        # database's owner.
        self.conn.execute("SET ROLE vela_refs_owner; SET search_path = public, ext")
        try:
            diag = self.fails("CREATE CONSTRAINT TRIGGER by_hand AFTER INSERT OR UPDATE OF ref ON comments "
                              "FOR EACH ROW EXECUTE FUNCTION vela_ref_check('no action', 'no action', 'valid')")
            self.assertEqual(diag.sqlstate, "42501")
        finally:
            self.conn.execute("RESET ROLE")
        self.assertEqual(velatest.rows(self.conn, "TABLE vela_targets"),
                         [["5", "photos"], ["6", "posts"], ["7", "orders"], ["8", "mine"]])
        self.assertEqual(self.fails("INSERT INTO vela_targets VALUES (9, 'mine')").sqlstate, "23505")
        self.conn.execute("SET ROLE vela_refs_writer")
        try:
            self.assertEqual(self.fails("DELETE FROM vela_targets").sqlstate, "42501")
        finally:
            self.conn.execute("RESET ROLE")


if __name__ == "__main__":
    velatest.main()
