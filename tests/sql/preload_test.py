"""The library loaded as the server starts (shared_preload_libraries = 'vela'), and as each
session starts (session_preload_libraries = 'vela'), each on a cluster of the test's own: _PG_init
runs in the postmaster, or before the session has a database, and everything that a session
loading the library itself can do works as before. The server starts and stops cleanly; the
settings are known in every session from its start, so a database owner who is not superuser
stores vela.strict_input with ALTER DATABASE without using the type first; a misspelt vela.
setting is refused; a fault writes its backtrace report, in a backend and in a parallel worker,
and the report functions read it back; the server log holds no warning."""

import json
import os
import re
import time
import unittest

import velatest

OWNER = "vela_preload_owner"
OWNED_DATABASE = "vela_preload_owned"
ERROR_CONTEXT = "vela Error Context for extension vela"
MISSPELT = "vela.strict_inptu"
# The longest a reload of the configuration may take to reach new sessions.
WAIT_SECONDS = 10
# What the log of a clean run has none of. A worker that ends by an error exits with 1, as the
# logical replication launcher does at every shutdown: only other exit codes are failures.
TROUBLE = re.compile(r"WARNING|FATAL|PANIC|terminated by signal|exited with exit code (?![01]\b)")

SETTINGS = ("SELECT name, setting, vartype, context, source FROM pg_settings "
            "WHERE name LIKE 'vela.%' ORDER BY name")


def whole_log(cluster):
    log = cluster.log()
    log.offset = 0
    return log


def contexts_named(conn, name):
    return int(velatest.value(conn, "SELECT count(*) FROM pg_backend_memory_contexts "
                                    f"WHERE name = {velatest.quote_literal(name)}"))


def maps_vela(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return any(line.rstrip().endswith("/vela.so") for line in maps)


def postmaster_pid(cluster):
    with open(os.path.join(cluster.pgdata, "postmaster.pid")) as pid_file:
        return int(pid_file.readline())


class PreloadedCluster(unittest.TestCase):
    """A cluster whose settings load the library; setUpClass makes the extension in postgres."""

    settings = None

    @classmethod
    def setUpClass(cls):
        cls.cluster = velatest.OwnCluster(cls.cluster_name, cls.settings)
        try:
            with cls.cluster.connect() as admin:
                admin.execute("CREATE EXTENSION vela")
        except BaseException:
            cls.cluster.remove()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.cluster.remove()

    def fresh_session_sees_the_library(self, conn):
        """The settings as pg_settings shows them and the error context, in a session that has
        not used the type: the library is loaded already."""
        self.assertEqual(velatest.rows(conn, SETTINGS), [
            ["vela.enable_backtrace", "off", "bool", "superuser", "default"],
            ["vela.strict_input", "on", "bool", "user", "configuration file"],
        ])
        self.assertEqual(contexts_named(conn, ERROR_CONTEXT), 1)

    def assert_fault_report_reads_back(self, conn):
        """A fault with reports on: SQLSTATE 38000, one report file of the backend, listed and
        read back by the report functions as the JSON of its file."""
        pid = conn.info.backend_pid
        conn.execute("SET vela.enable_backtrace = on")
        conn.execute("SET vela.strict_input = off")
        error = velatest.error(conn, "SELECT 'x'::vela")
        self.assertEqual(error.sqlstate, "38000")
        files = velatest.backtrace_files(pid, self.cluster.pgdata)
        self.assertEqual(len(files), 1, files)
        name = files.pop()
        listed = velatest.rows(conn, f"SELECT name FROM vela_backtrace_reports() WHERE pid = {pid}")
        self.assertEqual(listed, [[name]])
        with open(os.path.join(velatest.backtrace_dir(self.cluster.pgdata), name), "rb") as report:
            document = json.loads(report.read())
        read = velatest.value(conn, f"SELECT vela_backtrace_report({velatest.quote_literal(name)})")
        self.assertEqual(json.loads(read), document)

    def assert_log_is_clean(self):
        text = whole_log(self.cluster).text()
        self.assertEqual([line for line in text.splitlines() if TROUBLE.search(line)], [])


class SharedPreload(PreloadedCluster):

    cluster_name = "sqltest-preload"
    settings = "shared_preload_libraries = 'vela'\nvela.strict_input = on\n"

    def setUp(self):
        self.addCleanup(self.assert_log_is_clean)

    def test_the_postmaster_loads_it_and_restarts_cleanly(self):
        self.assertTrue(maps_vela(postmaster_pid(self.cluster)))
        with self.cluster.connect() as conn:
            self.fresh_session_sees_the_library(conn)
            # The server counts it as loaded: LOAD defines nothing again.
            conn.execute("LOAD 'vela'")
            self.assertEqual(contexts_named(conn, ERROR_CONTEXT), 1)
        log = self.cluster.log()
        self.cluster._run('cluster_stop "$1" && cluster_start "$1"', self.cluster.dir)
        text = log.text()
        self.assertIn("database system is shut down", text)
        self.assertIn("database system is ready to accept connections", text)
        self.assertTrue(maps_vela(postmaster_pid(self.cluster)))
        with self.cluster.connect() as conn:
            self.fresh_session_sees_the_library(conn)

    def test_the_type_in_use(self):
        with self.cluster.connect() as conn:
            conn.execute("CREATE TABLE refs (ref vela)")
            self.addCleanup(self.drop_table, "refs")
            conn.execute("INSERT INTO refs SELECT vela_global(i % 10, gen_random_uuid()) "
                         "FROM generate_series(1, 1000) i")
            conn.execute("CREATE INDEX ON refs (ref)")
            conn.execute("ANALYZE refs")
            self.assertEqual(velatest.value(conn, "SELECT count(*) FROM refs WHERE vela_obj_is(ref, 7)"), "100")
            self.assertEqual(velatest.value(conn, "SELECT '007:+0042'::vela"), "7:42")
            # postgresql.conf's vela.strict_input = on.
            self.assertEqual(velatest.error(conn, "SELECT '5:42 '::vela").sqlstate, "22P02")

    def drop_table(self, name):
        with self.cluster.connect() as conn:
            conn.execute(f"DROP TABLE {name}")

    def wait_for_new_sessions(self, setting, source):
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            with self.cluster.connect() as conn:
                found = velatest.rows(conn, "SELECT setting, source FROM pg_settings "
                                            "WHERE name = 'vela.strict_input'")
            if found == [[setting, source]]:
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"vela.strict_input is {found}, not {setting} from {source}")
            time.sleep(0.05)

    def test_strict_input_from_the_configuration_alter_system_and_set(self):
        with self.cluster.connect() as admin:
            admin.execute("ALTER SYSTEM SET vela.strict_input = off")
            admin.execute("SELECT pg_reload_conf()")
        self.addCleanup(self.reset_system_setting)
        self.wait_for_new_sessions("off", "configuration file")
        with self.cluster.connect() as conn:
            self.assertEqual(velatest.value(conn, "SELECT '5:42 '::vela"), "5:0")
            conn.execute("SET vela.strict_input = on")
            self.assertEqual(velatest.error(conn, "SELECT '5:42 '::vela").sqlstate, "22P02")
            self.assertEqual(velatest.value(conn, "SELECT source FROM pg_settings "
                                                  "WHERE name = 'vela.strict_input'"), "session")
            conn.execute("SET vela.strict_input = off")
            self.assertEqual(velatest.value(conn, "SELECT '5:42 '::vela"), "5:0")

    def reset_system_setting(self):
        with self.cluster.connect() as admin:
            admin.execute("ALTER SYSTEM RESET vela.strict_input")
            admin.execute("SELECT pg_reload_conf()")
        self.wait_for_new_sessions("on", "configuration file")

    def owned_database(self):
        """OWNED_DATABASE, owned by OWNER (not superuser), with the extension OWNER created;
        both dropped again when the test ends."""
        with self.cluster.connect() as admin:
            admin.execute(f"CREATE ROLE {OWNER} LOGIN")
            admin.execute(f"CREATE DATABASE {OWNED_DATABASE} OWNER {OWNER}")

        def drop():
            with self.cluster.connect() as admin:
                admin.execute(f"DROP DATABASE IF EXISTS {OWNED_DATABASE} WITH (FORCE)")
                admin.execute(f"DROP ROLE IF EXISTS {OWNER}")
        self.addCleanup(drop)
        with self.cluster.connect(OWNED_DATABASE, user=OWNER) as owner:
            owner.execute("CREATE EXTENSION vela")

    def test_an_owner_who_is_not_superuser_stores_the_setting_without_using_the_type(self):
        self.owned_database()
        with self.cluster.connect(OWNED_DATABASE, user=OWNER) as owner:
            owner.execute(f"ALTER DATABASE {OWNED_DATABASE} SET vela.strict_input = off")
        with self.cluster.connect(OWNED_DATABASE, user=OWNER) as owner:
            self.assertEqual(velatest.rows(owner, "SELECT setting, source FROM pg_settings "
                                                  "WHERE name = 'vela.strict_input'"), [["off", "database"]])
            self.assertEqual(velatest.value(owner, "SELECT '5:42 '::vela"), "5:0")
            owner.execute(f"ALTER DATABASE {OWNED_DATABASE} RESET vela.strict_input")
            # Reports stay a superuser's setting.
            self.assertEqual(velatest.error(owner, "SET vela.enable_backtrace = on").sqlstate, "42501")
        with self.cluster.connect(OWNED_DATABASE, user=OWNER) as owner:
            self.assertEqual(velatest.error(owner, "SELECT '5:42 '::vela").sqlstate, "22P02")

    def test_a_misspelt_setting_is_refused_every_way(self):
        self.owned_database()
        invalid = ("42602", f'invalid configuration parameter name "{MISSPELT}"', '"vela" is a reserved prefix.')
        # ALTER SYSTEM looks the name up among the settings the server knows.
        unrecognized = ("42704", f'unrecognized configuration parameter "{MISSPELT}"', None)
        with self.cluster.connect() as admin, \
                self.cluster.connect(OWNED_DATABASE, user=OWNER) as owner:
            cases = {
                "SET": (admin, f"SET {MISSPELT} = on", invalid),
                "ALTER SYSTEM": (admin, f"ALTER SYSTEM SET {MISSPELT} = on", unrecognized),
                "ALTER DATABASE, by the owner": (owner, f"ALTER DATABASE {OWNED_DATABASE} SET {MISSPELT} = on",
                                                 invalid),
                "ALTER ROLE, by a superuser": (admin, f"ALTER ROLE {OWNER} SET {MISSPELT} = on", invalid),
            }
            for case, (conn, sql, expected) in cases.items():
                with self.subTest(case=case):
                    error = velatest.error(conn, sql)
                    self.assertEqual((error.sqlstate, error.message_primary, error.message_detail), expected)

    def test_a_fault_in_a_backend_writes_its_report(self):
        with self.cluster.connect() as conn:
            self.assert_fault_report_reads_back(conn)

    def test_parallel_workers_have_the_library_and_its_fault_hook(self):
        with self.cluster.connect() as conn:
            conn.execute("CREATE TABLE texts AS SELECT (i % 10) || ':' || i AS t "
                         "FROM generate_series(1, 20000) i")
            self.addCleanup(self.drop_table, "texts")
            conn.execute("ANALYZE texts")
            # Only the workers scan, so only they read the texts.
            for setting in ("parallel_setup_cost = 0", "parallel_tuple_cost = 0",
                            "min_parallel_table_scan_size = 0", "max_parallel_workers_per_gather = 2",
                            "parallel_leader_participation = off"):
                conn.execute(f"SET {setting}")
            query = "SELECT count(*) FROM texts WHERE vela_obj_is(t::vela, 7)"
            plan = json.loads(velatest.value(conn, f"EXPLAIN (ANALYZE, COSTS OFF, FORMAT JSON) {query}"))
            gather = plan[0]["Plan"]["Plans"][0]
            self.assertEqual(gather["Node Type"], "Gather")
            self.assertGreaterEqual(gather["Workers Launched"], 1)
            self.assertEqual(velatest.value(conn, query), "2000")
            # A text without ":" is an internal fault, in the worker that reads it.
            conn.execute("INSERT INTO texts VALUES ('x')")
            conn.execute("SET vela.enable_backtrace = on")
            before = set(os.listdir(velatest.backtrace_dir(self.cluster.pgdata))) \
                if os.path.isdir(velatest.backtrace_dir(self.cluster.pgdata)) else set()
            error = velatest.error(conn, query)
            self.assertEqual(error.sqlstate, "38000")
            self.assertIn("parallel worker", error.context or "")
            written = set(os.listdir(velatest.backtrace_dir(self.cluster.pgdata))) - before
            self.assertEqual(len(written), 1, written)
            worker_pid = int(written.pop().split("-")[1])
            self.assertNotEqual(worker_pid, conn.info.backend_pid)


class SessionPreload(PreloadedCluster):

    cluster_name = "sqltest-session-preload"
    settings = "session_preload_libraries = 'vela'\nvela.strict_input = on\n"

    def test_each_session_loads_it_before_its_first_statement(self):
        self.assertFalse(maps_vela(postmaster_pid(self.cluster)))
        with self.cluster.connect() as conn:
            self.assertTrue(maps_vela(conn.info.backend_pid))
            self.fresh_session_sees_the_library(conn)
            self.assertEqual(velatest.error(conn, "SELECT '5:42 '::vela").sqlstate, "22P02")
            self.assert_fault_report_reads_back(conn)
        self.assert_log_is_clean()


if __name__ == "__main__":
    velatest.main()
