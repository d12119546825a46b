"""vela.strict_input in a real server: which reading each way a text reaches vela_in takes (the
server's own reads of a text that comes in follow the setting; a conversion inside an expression
always reads leniently, wherever it is evaluated), so that cached plans, indexes, constraints,
generated columns and restores never depend on it; the setting's life (off by default, set by
any user, by ALTER DATABASE once the session has used the type, as the README's block does for
an owner who is not superuser); a refusal is an ordinary error with no fault and no backtrace
report, also for a byte that is not ASCII in a database whose encoding is not UTF-8."""

import itertools
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))
sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "clients", "python", "src"))
sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "docs"))

import psycopg  # noqa: E402
from psycopg import pq  # noqa: E402

import examples  # noqa: E402

import velatest  # noqa: E402
from vela.value import Vela  # noqa: E402
from velatest import DatabaseTestCase, ServerLog  # noqa: E402

NODE_VALUE = os.path.join(velatest.SOURCE_DIR, "clients", "node", "lib", "value.js")
# Reads a JSON list of texts on stdin and prints what the Node client's parse makes of each.
NODE_PARSE = """
const { Vela } = require(process.argv[1]);
const texts = JSON.parse(require('fs').readFileSync(0, 'utf8'));
process.stdout.write(JSON.stringify(texts.map((text) => {
  try { return Vela.parse(text).toString(); } catch (error) { return 'refused'; }
})));
"""

# Parts of texts, combined into every obj:id pair: forms the strict reading takes and near
# misses of each.
OBJ_PARTS = ["5", "+5", "-5", "-0", "007", "9223372036854775807", "-9223372036854775808",
             "9223372036854775808", "-9223372036854775809", "", "+", "-", "+-5", "--5", " 5", "5 ",
             "x", "0x5", "1e3", "\u0665", "\uff15"]
ID_PARTS = ["42", "+42", "+0042", "0", "18446744073709551615", "18446744073709551616", "-42", "-0",
            "", "+", " 42", "42 ", "42\n", "4 2", "2:3", "01234567-89ab-cdef-0123-456789abcdef",
            "01234567-89AB-CDEF-0123-456789ABCDEF", "0123456789abcdef0123456789ABCDEF",
            "00000000000000000000000000000042", "000000000000000000000000000000042",
            "12345678-9abc-def0-0000-000000000000", "{01234567-89ab-cdef-0123-456789abcdef}",
            "urn:uuid:01234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdeg",
            "0123456-789ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdef "]

PG_BINDIR = os.environ["PG_BINDIR"]

HINT = ("A vela is written OBJ:LOCAL_ID or OBJ:UUID, such as 5:42 or "
        "5:01234567-89ab-cdef-0123-456789abcdef.")
OWNER = "vela_strict_owner"

# A text, what the lenient reading makes of it ("fault" for the fault), and the strict reading's
# SQLSTATE and message, or its value.
CASES = [
    ("007:+0042", "7:42", None, "7:42"),
    ("-1:01234567-89AB-cdef-0123-456789abcdef", "-1:01234567-89ab-cdef-0123-456789abcdef", None,
     "-1:01234567-89ab-cdef-0123-456789abcdef"),
    ("1:2 ", "1:0", "22P02", 'invalid input syntax for type vela: "1:2 "'),
    (" 1:2", "0:2", "22P02", 'invalid input syntax for type vela: " 1:2"'),
    ("1:2:3", "1:2", "22P02", 'invalid input syntax for type vela: "1:2:3"'),
    ("5:-6", "5:0", "22P02", 'invalid input syntax for type vela: "5:-6"'),
    ("42", "fault", "22P02", 'invalid input syntax for type vela: "42"'),
    ("", "fault", "22P02", 'invalid input syntax for type vela: ""'),
    ("9223372036854775808:1", "0:1", "22003",
     'value "9223372036854775808" is out of range for type vela'),
    ("1:18446744073709551616", "1:0", "22003",
     'value "18446744073709551616" is out of range for type vela'),
]


def copy_in(conn, statement, data):
    with conn.cursor() as cursor:
        with cursor.copy(statement) as copy:
            copy.write(data)


# Each way in: a function of a session and a text that reads the text as a vela into refs. The
# server's own reads of a text that comes in, which follow the setting:
def by_literal_cast(conn, text):
    conn.execute(f"INSERT INTO refs SELECT {velatest.quote_literal(text)}::vela")


def by_literal(conn, text):
    conn.execute(f"INSERT INTO refs VALUES ({velatest.quote_literal(text)})")


def by_copy_text(conn, text):
    copy_in(conn, "COPY refs (ref) FROM STDIN", text + "\n")


def by_copy_csv(conn, text):
    # Quoted, so that CSV keeps every space and an empty text is not NULL.
    copy_in(conn, "COPY refs (ref) FROM STDIN (FORMAT csv)", '"' + text.replace('"', '""') + '"\n')


def by_untyped_parameter(conn, text):
    conn.execute("INSERT INTO refs VALUES (%s)", [text])


def by_cast_parameter(conn, text):
    # psycopg sends a str as a parameter of unknown type: the cast makes it a vela parameter.
    conn.execute("INSERT INTO refs SELECT %s::vela", [text])


def by_prepared_statement(conn, text):
    conn.execute("INSERT INTO refs VALUES (%s)", [text], prepare=True)


READ_BY_THE_SETTING = [by_literal_cast, by_literal, by_copy_text, by_copy_csv, by_untyped_parameter,
                       by_cast_parameter, by_prepared_statement]


# Conversions inside an expression, which read leniently whatever the setting:
def by_call(conn, text):
    conn.execute(f"INSERT INTO refs SELECT vela_in({velatest.quote_literal(text)})")


def by_cast_of_a_text(conn, text):
    conn.execute("INSERT INTO refs SELECT t::vela FROM (SELECT %s::text) x(t)", [text])


READ_LENIENTLY = [by_call, by_cast_of_a_text]

# The text of every case below: the lenient reading makes 5:0 of it, the strict one refuses it.
LOOSE = "5: 42"
STRICT = "strict"  # a path that follows the setting
LENIENT = "lenient"  # a path that reads leniently whatever the setting


class Refused(Exception):
    def __init__(self, sqlstate):
        super().__init__(sqlstate)
        self.sqlstate = sqlstate


def with_parameter(type_name):
    """A path that sends LOOSE as a text parameter of the type given (0: unknown) and reads it as
    the statement says."""
    def read(conn, sql):
        oid = 0 if type_name is None else int(velatest.value(conn, f"SELECT '{type_name}'::regtype::oid"))
        result = conn.pgconn.exec_params(sql.encode(), [LOOSE.encode()], [oid])
        if result.status == pq.ExecStatus.FATAL_ERROR:
            raise Refused(result.error_field(pq.DiagnosticField.SQLSTATE).decode())
        return result.get_value(0, 0).decode()
    return read


def with_copy(options):
    def read(conn, sql):
        conn.execute("CREATE TEMPORARY TABLE copied (ref vela) ON COMMIT DROP")
        copy_in(conn, f"COPY copied FROM STDIN {options}", f'"{LOOSE}"\n' if "csv" in options else LOOSE + "\n")
        return velatest.value(conn, sql)
    return read


def plain(conn, sql):
    return velatest.value(conn, sql)


# Each path a text takes to vela_in: its name, the reading it takes, how it is run (plain: the
# statements as they are, the last giving one value) and the statements. Each runs in a
# transaction that is rolled back, in a database with the table src (one row, t = LOOSE), the
# composite type vela_pair and the domain vela_domain.
PATHS = [
    ("a literal", STRICT, plain, f"SELECT '{LOOSE}'::vela"),
    ("a typed literal", STRICT, plain, f"SELECT vela '{LOOSE}'"),
    ("CAST of a literal", STRICT, plain, f"SELECT CAST('{LOOSE}' AS vela)"),
    ("a literal resolved by a column", STRICT, plain,
     f"CREATE TEMPORARY TABLE t (v vela); INSERT INTO t VALUES ('{LOOSE}'); SELECT v FROM t"),
    ("a literal resolved by an operator", STRICT, plain,
     f"SELECT v FROM (SELECT t::vela FROM src) x(v) WHERE v = '{LOOSE}'"),
    ("a literal of a domain", STRICT, plain, f"SELECT '{LOOSE}'::vela_domain"),
    ("a parameter of type vela", STRICT, with_parameter("vela"), "SELECT $1"),
    ("a parameter of unknown type, cast", STRICT, with_parameter(None), "SELECT $1::vela"),
    ("a parameter of unknown type, by a column", STRICT, with_parameter(None),
     "WITH t AS (INSERT INTO refs VALUES ($1) RETURNING ref) SELECT ref FROM t"),
    ("COPY FROM, text", STRICT, with_copy(""), "SELECT ref FROM copied"),
    ("COPY FROM, CSV", STRICT, with_copy("(FORMAT csv)"), "SELECT ref FROM copied"),
    ("an array literal", STRICT, plain, f"SELECT ('{{\"{LOOSE}\"}}'::vela[])[1]"),
    ("a record literal", STRICT, plain, f"SELECT ('(\"{LOOSE}\",1)'::vela_pair).a"),
    ("a plpgsql assignment of a literal", STRICT, plain,
     f"CREATE FUNCTION pg_temp.f() RETURNS vela LANGUAGE plpgsql AS $$ DECLARE v vela; "
     f"BEGIN v := '{LOOSE}'; RETURN v; END $$; SELECT pg_temp.f()"),
    # A conversion of a text to vela[] reads the elements as array input does: the known limit.
    ("a text cast to vela[]", STRICT, plain, "SELECT (('{\"' || t || '\"}')::vela[])[1] FROM src"),
    ("a cast of a text column", LENIENT, plain, "SELECT t::vela FROM src"),
    ("CAST of a text column", LENIENT, plain, "SELECT CAST(t AS vela) FROM src"),
    ("vela_in of a text column", LENIENT, plain, "SELECT vela_in(t::cstring) FROM src"),
    ("vela_in of a literal", LENIENT, plain, f"SELECT vela_in('{LOOSE}')"),
    ("a cast of a text, folded by the planner", LENIENT, plain, f"SELECT '{LOOSE}'::text::vela"),
    ("a cast of a text to a domain", LENIENT, plain, "SELECT t::vela_domain FROM src"),
    ("a parameter of type text, cast", LENIENT, with_parameter("text"), "SELECT $1::vela"),
    ("a view", LENIENT, plain, "CREATE TEMPORARY VIEW v AS SELECT t::vela AS v FROM src; SELECT v FROM v"),
    ("an index expression, built", LENIENT, plain,
     "CREATE TABLE t (t text); INSERT INTO t SELECT t FROM src; CREATE INDEX t_vela ON t ((t::vela)); "
     "SET LOCAL enable_seqscan = off; SELECT t::vela FROM t WHERE t::vela = '5:0'"),
    ("an index expression, rebuilt", LENIENT, plain,
     "CREATE TABLE t (t text); CREATE INDEX t_vela ON t ((t::vela)); INSERT INTO t SELECT t FROM src; "
     "REINDEX INDEX t_vela; SELECT t::vela FROM t"),
    ("a CHECK constraint", LENIENT, plain,
     "CREATE TABLE t (t text CHECK (t::vela = '5:0')); INSERT INTO t SELECT t FROM src; SELECT t::vela FROM t"),
    ("a generated column", LENIENT, plain,
     "CREATE TABLE t (t text, v vela GENERATED ALWAYS AS (t::vela) STORED); INSERT INTO t SELECT t FROM src; "
     "SELECT v FROM t"),
    ("a default", LENIENT, plain,
     f"CREATE TABLE t (n int, v vela DEFAULT '{LOOSE}'::text::vela); INSERT INTO t (n) VALUES (1); SELECT v FROM t"),
    ("a plpgsql assignment of a text", LENIENT, plain,
     "CREATE FUNCTION pg_temp.f(t text) RETURNS vela LANGUAGE plpgsql AS $$ DECLARE v vela; "
     "BEGIN v := t; RETURN v; END $$; SELECT pg_temp.f(t) FROM src"),
    # PL/pgSQL reads a declaration's default as an expression of its own, a text, then converts it.
    ("a plpgsql default of a literal", LENIENT, plain,
     f"CREATE FUNCTION pg_temp.f() RETURNS vela LANGUAGE plpgsql AS $$ DECLARE v vela := '{LOOSE}'; "
     "BEGIN RETURN v; END $$; SELECT pg_temp.f()"),
]


class StrictInput(DatabaseTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute("CREATE EXTENSION vela")
        cls.conn.execute("CREATE TABLE refs (ref vela)")
        cls.conn.execute("GRANT ALL ON refs TO PUBLIC")
        cls.conn.execute(f"CREATE TABLE src (t text); INSERT INTO src VALUES ('{LOOSE}')")
        cls.conn.execute("CREATE TYPE vela_pair AS (a vela, n int); CREATE DOMAIN vela_domain AS vela")

    def setUp(self):
        self.conn.execute("TRUNCATE refs")

    def stored(self, conn):
        return velatest.rows(conn, "SELECT ref::text FROM refs")

    def read(self, conn, way_in, text):
        """What reading text the way given gives: ("value", its text) or (SQLSTATE, message,
        hint, detail)."""
        conn.execute("TRUNCATE refs")
        try:
            way_in(conn, text)
        except psycopg.Error as raised:
            if raised.sqlstate is None:
                raise
            diag = raised.diag
            return (diag.sqlstate, diag.message_primary, diag.message_hint, diag.message_detail)
        return ("value", self.stored(conn))

    def test_every_way_in_reads_by_the_setting(self):
        with self.connect() as conn:
            for way_in in READ_BY_THE_SETTING + READ_LENIENTLY:
                for text, lenient, sqlstate, strict in CASES:
                    with self.subTest(way_in=way_in.__name__, text=text):
                        for setting in ("off", "on"):
                            conn.execute(f"SET vela.strict_input = {setting}")
                            got = self.read(conn, way_in, text)
                            if setting == "on" and way_in in READ_BY_THE_SETTING:
                                if sqlstate is None:
                                    self.assertEqual(got, ("value", [[strict]]))
                                else:
                                    self.assertEqual(got, (sqlstate, strict, HINT, None))
                            elif lenient == "fault":
                                self.assertEqual(got[0], "38000", got)
                            else:
                                self.assertEqual(got, ("value", [[lenient]]), setting)

    def test_each_path_takes_its_reading(self):
        """The server's own reads of a text that comes in follow the setting; a conversion inside
        an expression reads leniently, wherever it is evaluated."""
        with self.connect() as conn:
            for name, reading, run, sql in PATHS:
                with self.subTest(path=name):
                    got = {}
                    for setting in ("off", "on"):
                        conn.execute(f"SET vela.strict_input = {setting}")
                        try:
                            with conn.transaction(force_rollback=True):
                                got[setting] = run(conn, sql)
                        except psycopg.Error as raised:
                            got[setting] = raised.sqlstate
                        except Refused as raised:
                            got[setting] = raised.sqlstate
                    expected_on = "22P02" if reading == STRICT else "5:0"
                    self.assertEqual(got, {"off": "5:0", "on": expected_on})

    def test_a_cached_plan_reads_as_a_fresh_query(self):
        """A conversion planned while the setting was off, kept in a prepared statement or a
        function's plan, custom or generic, reads as the same query planned afresh with it on."""
        with self.connect() as conn:
            conn.execute("""
                CREATE FUNCTION pg_temp.conv(t text) RETURNS text LANGUAGE plpgsql AS
                  $$ BEGIN RETURN t::vela::text; END $$""")
            for mode in ("force_custom_plan", "force_generic_plan"):
                with self.subTest(plan_cache_mode=mode):
                    conn.execute(f"SET plan_cache_mode = {mode}; SET vela.strict_input = off")
                    conn.execute("DEALLOCATE ALL")
                    conn.execute("PREPARE conv(text) AS SELECT $1::vela::text")
                    conn.execute(f"PREPARE folded AS SELECT '{LOOSE}'::text::vela::text")
                    queries = [f"EXECUTE conv('{LOOSE}')", "EXECUTE folded", f"SELECT pg_temp.conv('{LOOSE}')"]
                    for _ in range(6):  # past the executions after which a plan may be cached
                        planned_off = [velatest.value(conn, query) for query in queries]
                    conn.execute("SET vela.strict_input = on")
                    fresh = velatest.value(conn, f"SELECT '{LOOSE}'::text::vela::text")
                    self.assertEqual(fresh, "5:0")
                    self.assertEqual([velatest.value(conn, query) for query in queries], [fresh] * 3)
                    self.assertEqual(planned_off, [fresh] * 3)
            conn.execute("DEALLOCATE ALL; RESET plan_cache_mode; RESET vela.strict_input")

    def test_an_index_scan_finds_what_a_sequential_scan_finds(self):
        """An index on a conversion built with the setting off answers, with it on, as the
        conversion does in a sequential scan."""
        with self.connect() as conn:
            conn.execute("""
                SET vela.strict_input = off;
                CREATE TEMPORARY TABLE texts (t text);
                INSERT INTO texts SELECT n || ':' || n FROM generate_series(1, 2000) n;
                INSERT INTO texts VALUES ('5: 42'), ('5:0'), ('5:'), ('5:x');
                CREATE INDEX texts_vela ON texts ((t::vela));
                ANALYZE texts;
                SET vela.strict_input = on""")
            query = "SELECT t FROM texts WHERE t::vela = '5:0' ORDER BY t COLLATE \"C\""
            scans = {}
            for scan, seqscan, indexscan, bitmapscan in [("Seq Scan", "on", "off", "off"),
                                                         ("Index Scan", "off", "on", "off"),
                                                         ("Bitmap Heap Scan", "off", "off", "on")]:
                conn.execute(f"SET enable_seqscan = {seqscan}; SET enable_indexscan = {indexscan}; "
                             f"SET enable_bitmapscan = {bitmapscan}")
                plan = "\n".join(row[0] for row in velatest.rows(conn, "EXPLAIN (COSTS OFF) " + query))
                self.assertIn(scan, plan)
                scans[scan] = velatest.rows(conn, query)
            conn.execute("RESET enable_indexscan; RESET enable_seqscan; RESET enable_bitmapscan")
            expected = [["5:"], ["5: 42"], ["5:0"], ["5:x"]]
            self.assertEqual(scans, {scan: expected for scan in scans})

    def test_refusal_is_no_fault_and_writes_no_report(self):
        with self.connect() as conn:
            conn.execute("SET vela.enable_backtrace = on")
            conn.execute("SET vela.strict_input = on")
            pid = conn.info.backend_pid
            before = velatest.backtrace_files(pid)
            log = ServerLog()
            for text, _, sqlstate, _ in CASES:
                if sqlstate is not None:
                    self.assertEqual(velatest.error(conn, f"SELECT {velatest.quote_literal(text)}::vela")
                                     .sqlstate, sqlstate)
            self.assertEqual(velatest.backtrace_files(pid), before)
            self.assertNotIn("panic detected", "\n".join(log.lines(pid)))
            # The same text with the setting off: the contained fault and its report.
            conn.execute("SET vela.strict_input = off")
            self.assertEqual(velatest.error(conn, "SELECT '42'::vela").sqlstate, "38000")
            self.assertEqual(len(velatest.backtrace_files(pid) - before), 1)

    def make_owner(self):
        """The role OWNER, not superuser, dropped again when the test ends."""
        with velatest.connect("postgres") as admin:
            admin.execute(f"DROP ROLE IF EXISTS {OWNER}")
            admin.execute(f"CREATE ROLE {OWNER} LOGIN")

        def drop_role():
            with velatest.connect("postgres") as admin:
                admin.execute(f"DROP ROLE IF EXISTS {OWNER}")
        self.addCleanup(drop_role)  # after any database of its is gone

    def test_strict_reading_agrees_with_the_clients_parse(self):
        texts = [obj + ":" + id for obj, id in itertools.product(OBJ_PARTS, ID_PARTS)]
        texts += ["42", "", "5/42", "5;42", "01234567-89ab-cdef-0123-456789abcdef"]
        server = []
        with self.connect() as conn:
            conn.execute("SET vela.strict_input = on")
            for text in texts:
                try:
                    server.append(velatest.value(conn, f"SELECT {velatest.quote_literal(text)}::vela"))
                except psycopg.Error as raised:
                    self.assertIn(raised.sqlstate, ("22P02", "22003"), text)
                    server.append("refused")
        python = []
        for text in texts:
            try:
                python.append(str(Vela.parse(text)))
            except ValueError:
                python.append("refused")
        node = shutil.which("node") or shutil.which("nodejs")
        self.assertIsNotNone(node, "no node on the PATH (scripts/deps installs it)")
        done = subprocess.run([node, "-e", NODE_PARSE, NODE_VALUE], input=json.dumps(texts),
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        for text, by_server, by_python, by_node in zip(texts, server, python, json.loads(done.stdout)):
            with self.subTest(text=text):
                self.assertEqual((by_python, by_node), (by_server, by_server))
        self.assertIn("refused", server)
        self.assertNotEqual(server.count("refused"), len(server))

    def test_setting_is_off_by_default_and_set_by_any_user(self):
        self.make_owner()
        with self.connect(OWNER) as plain:
            self.assertEqual(velatest.value(plain, "SELECT '1:2 '::vela"), "1:0")
            self.assertEqual(velatest.value(plain, "SHOW vela.strict_input"), "off")
            plain.execute("SET vela.strict_input = on")
            self.assertEqual(velatest.error(plain, "SELECT '1:2 '::vela").sqlstate, "22P02")
        self.conn.execute("SELECT '1:1'::vela")  # the library is loaded, its setting defined
        setting = velatest.rows(self.conn, """
            SELECT context, vartype, boot_val, short_desc IS NOT NULL, extra_desc IS NOT NULL
              FROM pg_settings WHERE name = 'vela.strict_input'""")
        self.assertEqual(setting, [["user", "bool", "off", "t", "t"]])

    def test_a_value_set_before_the_library_loads_is_kept(self):
        """ALTER DATABASE ... SET, as Getting started recommends to a database owner, reaches a
        session before it loads the library: the value waits as a placeholder and the definition
        takes it over. So does a SET in a session that has not loaded the library yet."""
        name = "vela_strict_database"
        self.make_owner()
        self.fresh_database(name)
        with velatest.connect("postgres") as admin:
            admin.execute(f"ALTER DATABASE {name} OWNER TO {OWNER}")
        with velatest.connect(name, user=OWNER) as owner:
            owner.execute("CREATE EXTENSION vela")
            owner.execute("SELECT '0:0'::vela")  # as Getting started: the type is in use
            owner.execute(f"ALTER DATABASE {name} SET vela.strict_input = on")
        # Every later session of the database, from its first statement on.
        with velatest.connect(name) as conn:
            self.assertEqual(velatest.error(conn, "SELECT '1:2 '::vela").sqlstate, "22P02")
            self.assertEqual(velatest.value(conn, "SHOW vela.strict_input"), "on")
            conn.execute("SET vela.strict_input = off")
            self.assertEqual(velatest.value(conn, "SELECT '1:2 '::vela"), "1:0")
        with velatest.connect(name) as admin:
            admin.execute(f"ALTER DATABASE {name} RESET vela.strict_input")
        with velatest.connect(name) as conn:
            conn.execute("SET vela.strict_input = on")
            self.assertEqual(velatest.error(conn, "SELECT '1:2 '::vela").sqlstate, "22P02")

    def owned_database(self, name, encoding=None):
        """A fresh database owned by OWNER, with the extension created by OWNER; dropped again
        when the test ends."""
        self.make_owner()
        self.fresh_database(name)
        with velatest.connect("postgres") as admin:
            if encoding is not None:
                admin.execute(f"DROP DATABASE {name}")
                admin.execute(f"CREATE DATABASE {name} TEMPLATE template0 ENCODING '{encoding}' "
                              "LC_COLLATE 'C' LC_CTYPE 'C'")
            admin.execute(f"ALTER DATABASE {name} OWNER TO {OWNER}")
        with velatest.connect(name, user=OWNER) as owner:
            owner.execute("CREATE EXTENSION vela")

    def test_an_owner_sets_it_once_the_session_has_used_the_type(self):
        """Until a session has loaded the library the setting is a placeholder, which the server
        lets only a superuser store; an owner who is not one cannot LOAD the library, but using the
        type loads it and defines the setting."""
        name = "vela_strict_owner_database"
        self.owned_database(name)
        statements = [f"ALTER DATABASE {name} SET vela.strict_input = on",
                      f"ALTER DATABASE {name} RESET vela.strict_input",
                      "CREATE OR REPLACE FUNCTION strictly() RETURNS text LANGUAGE sql "
                      "SET vela.strict_input = on RETURN current_setting('vela.strict_input')"]
        # A value stored already, so that RESET has one to remove (else it does nothing).
        with velatest.connect("postgres") as admin:
            admin.execute(f"ALTER DATABASE {name} SET vela.strict_input = on")
        for statement in statements + ["LOAD 'vela'"]:
            with self.subTest(statement=statement), velatest.connect(name, user=OWNER) as fresh:
                self.assertEqual(velatest.error(fresh, statement).sqlstate, "42501")
        for statement in statements:
            with self.subTest(statement=statement), velatest.connect(name, user=OWNER) as fresh:
                self.assertEqual(velatest.value(fresh, "SELECT '0:0'::vela"), "0:0")
                fresh.execute(statement)
        with velatest.connect(name, user=OWNER) as conn:
            self.assertEqual(velatest.value(conn, "SELECT strictly()"), "on")

    def test_the_readmes_block_runs_for_an_owner_in_a_fresh_session(self):
        """The README's block that sets vela.strict_input, pasted alone into psql by the owner of
        a database that has the extension, who is not superuser, in a session that has not used
        the type yet (the test of the documents runs it in a session that has)."""
        with open(os.path.join(velatest.SOURCE_DIR, "README.md")) as readme:
            found = [block for block in examples.blocks("README.md", readme.read())
                     if block.language == "sql" and "ALTER DATABASE" in block.text
                     and "vela.strict_input = on" in block.text]
        self.assertEqual(len(found), 1, "the README has one block that sets vela.strict_input")
        name = "vela_strict_readme"
        self.owned_database(name)
        done = subprocess.run(
            [os.path.join(PG_BINDIR, "psql"), "--no-psqlrc", "--set=ON_ERROR_STOP=1",
             f"--host={velatest.PGHOST}", f"--port={velatest.PGPORT}", f"--username={OWNER}",
             f"--dbname={name}"], input=found[0].text, capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, ""), done.stdout)
        with velatest.connect(name, user=OWNER) as conn:
            self.assertEqual(velatest.value(conn, "SHOW vela.strict_input"), "on")

    STORED = """
        CREATE TABLE texts (t text CHECK (t::vela <> '0:0'), v vela GENERATED ALWAYS AS (t::vela) STORED);
        INSERT INTO texts (t) SELECT n || ':' || n FROM generate_series(1, 500) n;
        INSERT INTO texts (t) VALUES ('5: 42'), ('5:42 ');
        CREATE INDEX texts_vela ON texts ((t::vela));
        CREATE UNIQUE INDEX texts_v ON texts (v, t);
    """
    STORED_ROWS = "SELECT t, v::text FROM texts WHERE t::vela = '5:0' ORDER BY t COLLATE \"C\""

    def set_strict_at_database_level(self, name):
        with velatest.connect(name, user=OWNER) as owner:
            owner.execute("SELECT '0:0'::vela")  # as Getting started: the type is in use
            owner.execute(f"ALTER DATABASE {name} SET vela.strict_input = on")

    def check_stored(self, name):
        """What the database keeps from STORED reads as it was written: the setting is on, and
        the index on the conversion answers as a sequential scan does."""
        with velatest.connect(name, user=OWNER) as conn:
            self.assertEqual(velatest.value(conn, "SHOW vela.strict_input"), "on")
            self.assertEqual(velatest.error(conn, "SELECT '5: 42'::vela").sqlstate, "22P02")
            expected = [["5: 42", "5:0"], ["5:42 ", "5:0"]]
            self.assertEqual(velatest.rows(conn, self.STORED_ROWS), expected)
            conn.execute("SET enable_seqscan = off; SET enable_bitmapscan = off")
            plan = "\n".join(row[0] for row in velatest.rows(conn, "EXPLAIN (COSTS OFF) " + self.STORED_ROWS))
            self.assertIn("texts_vela", plan)
            self.assertEqual(velatest.rows(conn, self.STORED_ROWS), expected)
            self.assertEqual(velatest.value(conn, "SELECT count(*) FROM pg_index WHERE NOT indisvalid"), "0")

    def test_reindex_once_the_database_reads_strictly(self):
        name = "vela_strict_reindex"
        self.owned_database(name)
        with velatest.connect(name, user=OWNER) as owner:
            owner.execute(self.STORED)
        self.set_strict_at_database_level(name)
        with velatest.connect(name, user=OWNER) as conn:
            conn.execute("REINDEX INDEX texts_vela; REINDEX TABLE texts")
            conn.execute("CREATE INDEX texts_vela_again ON texts ((t::vela))")
            conn.execute("INSERT INTO texts (t) VALUES ('5:x')")
            conn.execute("DELETE FROM texts WHERE t = '5:x'")
        self.check_stored(name)

    def test_dump_and_restore_with_the_setting_on_at_database_level(self):
        """pg_dump --create keeps the database's setting; pg_restore then builds the index on
        the conversion in a session that reads strictly."""
        name = "vela_strict_dumped"
        self.owned_database(name)
        with velatest.connect(name, user=OWNER) as owner:
            owner.execute(self.STORED)
        self.set_strict_at_database_level(name)
        with tempfile.TemporaryDirectory() as dumps:
            path = os.path.join(dumps, name + ".dump")
            subprocess.run([os.path.join(PG_BINDIR, "pg_dump"), "--format=custom", "--create",
                            f"--file={path}", name], check=True, capture_output=True)
            listed = subprocess.run([os.path.join(PG_BINDIR, "pg_restore"), "--create", "--file=-", path],
                                    check=True, capture_output=True, text=True).stdout
            self.assertIn(f"ALTER DATABASE {name} SET \"vela.strict_input\" TO 'on';", listed)
            with velatest.connect("postgres") as admin:
                admin.execute(f"DROP DATABASE {name} WITH (FORCE)")
            done = subprocess.run([os.path.join(PG_BINDIR, "pg_restore"), "--create", "--exit-on-error",
                                   "--dbname=postgres", path], capture_output=True, text=True)
            self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.check_stored(name)


# A byte that is not ASCII, as a literal escapes it, in a database of each encoding: the message
# the strict reading gives, as the client of that encoding receives it.
NOT_ASCII = [
    ("UTF8", r"E'5:4\xc3\xa9'", b'invalid input syntax for type vela: "5:4\xc3\xa9"'),
    ("LATIN1", r"E'5:4\xe9'", b'invalid input syntax for type vela: "5:4\xe9"'),
    ("LATIN1", r"E'5:4\xc3\xa9'", b'invalid input syntax for type vela: "5:4\xc3\xa9"'),
    ("SQL_ASCII", r"E'5:4\xe9'", b'invalid input syntax for type vela: "5:4\xe9"'),
    ("SQL_ASCII", r"E'\xff:1'", b'invalid input syntax for type vela: "\xff:1"'),
    ("SQL_ASCII", r"E'5:4\xc3\xa9'", b'invalid input syntax for type vela: "5:4\xc3\xa9"'),
]


class StrictInputEncodings(DatabaseTestCase):

    def test_a_byte_that_is_not_ascii_is_invalid_syntax(self):
        databases = {}
        for encoding in sorted({encoding for encoding, _, _ in NOT_ASCII}):
            databases[encoding] = f"vela_strict_{encoding.lower()}"
            with velatest.connect("postgres") as admin:
                admin.execute(f"DROP DATABASE IF EXISTS {databases[encoding]}")
                admin.execute(f"CREATE DATABASE {databases[encoding]} TEMPLATE template0 "
                              f"ENCODING '{encoding}' LC_COLLATE 'C' LC_CTYPE 'C'")
            self.addCleanup(self.drop, databases[encoding])
            with velatest.connect(databases[encoding]) as conn:
                conn.execute("CREATE EXTENSION vela")
        for encoding, literal, message in NOT_ASCII:
            with self.subTest(encoding=encoding, literal=literal):
                with velatest.connect(databases[encoding]) as conn:
                    conn.execute(f"SET client_encoding = '{encoding}'; SET vela.strict_input = on")
                    self.assertEqual(velatest.value(conn, "SHOW server_encoding"), encoding)
                    for sql in (f"SELECT {literal}::vela", f"SELECT ARRAY[{literal}]::vela[]"):
                        result = conn.pgconn.exec_(sql.encode())
                        self.assertEqual(result.status, pq.ExecStatus.FATAL_ERROR)
                        field = result.error_field
                        self.assertEqual((field(pq.DiagnosticField.SQLSTATE),
                                          field(pq.DiagnosticField.MESSAGE_PRIMARY),
                                          field(pq.DiagnosticField.MESSAGE_HINT)),
                                         (b"22P02", message, HINT.encode()))

    @staticmethod
    def drop(name):
        with velatest.connect("postgres") as admin:
            admin.execute(f"DROP DATABASE IF EXISTS {name} WITH (FORCE)")


if __name__ == "__main__":
    velatest.main()
