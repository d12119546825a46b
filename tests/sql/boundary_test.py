"""The call boundary in a real server: each road out of an SQL-callable function of the test
module, what the client and the server log see, and that the backend survives all of them."""

import os

import velatest
from velatest import DatabaseTestCase, ServerLog

PANIC_HINT = "find out what vela code caused the panic"
PANIC_DETAIL = "some vela code caused a panic"


def fault_log_line(text, line, source=velatest.TESTMOD_SOURCE_NAME):
    """The fault hook's LOG report, up to the column, which the test does not pin."""
    return f'LOG:  vela panic detected (location Location {{ file: "{source}", line: {line}, col: '


class CallBoundary(DatabaseTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pid = cls.conn.info.backend_pid
        cls.started = velatest.postmaster_start(cls.conn)

    def tearDown(self):
        # The session is the one it was, the server did not restart, and every C++ object
        # that the failed call had built has been destroyed.
        self.assertEqual(int(velatest.value(self.conn, "SELECT pg_backend_pid()")), self.pid)
        self.assertEqual(velatest.postmaster_start(self.conn), self.started)
        self.assertEqual(velatest.value(self.conn, "SELECT testmod_live_objects()"), "0")

    def test_value_passes_through(self):
        self.assertEqual(velatest.value(self.conn, "SELECT testmod_value(41)"), "42")
        self.assertEqual(velatest.value(self.conn, "SELECT testmod_value(-9223372036854775807)"),
                         "-9223372036854775806")
        self.assertEqual(velatest.rows(self.conn,
                                       "SELECT testmod_value(g) FROM generate_series(1, 3) g"),
                         [["2"], ["3"], ["4"]])

    def test_server_error_from_deep_inside(self):
        log = ServerLog()
        for depth in (0, 40):
            with self.subTest(depth=depth):
                error = velatest.error(self.conn, f"SELECT testmod_deep_error({depth})")
                self.assertEqual(error.severity_nonlocalized, "ERROR")
                self.assertEqual(error.sqlstate, "XX000")
                self.assertEqual(error.message_primary,
                                 f"testmod_deep_error: raised below {depth} frames "
                                 f"with {depth + 1} live objects")
                self.assertEqual(error.source_file, "vela")
                self.assertEqual(int(error.source_line), velatest.source_line("deep_error"))
                self.assertIsNone(error.message_hint)
                self.assertIsNone(error.source_function)
        self.assertEqual(velatest.value(self.conn, "SELECT testmod_live_objects()"), "0")
        # An ordinary error passes no fault hook: no panic report, no backtrace.
        lines = log.lines(self.pid)
        self.assertFalse([line for line in lines if "panic" in line], "\n".join(lines))

    def test_fault_becomes_external_routine_exception(self):
        texts = ["plain text", "100% sure: %s %d %% \\ done", "quote ' and \"double\"",
                 "ünïcödé ✓"]
        for text in texts:
            with self.subTest(text=text):
                log = ServerLog()
                error = velatest.error(self.conn,
                                       f"SELECT testmod_fault({velatest.quote_literal(text)})")
                self.assertEqual(error.severity_nonlocalized, "ERROR")
                self.assertEqual(error.sqlstate, "38000")
                self.assertEqual(error.message_primary, "panic: " + text)
                self.assertEqual(error.message_hint, PANIC_HINT)
                self.assertEqual(error.message_detail, PANIC_DETAIL)
                self.assertEqual(error.source_file, "zub_panic_handler")
                lines = log.lines(self.pid)
                reports = [line for line in lines if "vela panic detected" in line]
                self.assertEqual(len(reports), 1, "\n".join(lines))
                self.assertIn(fault_log_line(text, velatest.source_line("fault")), reports[0])
                # The report facade doubles backslashes for the server, which prints them so;
                # percent signs come out as they went in.
                self.assertTrue(reports[0].endswith(" }): " + text.replace("\\", "\\\\")),
                                reports[0])

    def test_fault_with_backtraces_on_reports_its_origin(self):
        # A session of its own: the test module numbers its report files from 0 too.
        with self.connect() as conn:
            pid = conn.info.backend_pid
            before = velatest.backtrace_files(pid)
            velatest.error(conn, "SELECT testmod_fault('no file')")
            self.assertEqual(velatest.backtrace_files(pid), before)
            conn.execute("SET vela_testmod.enable_backtrace = on")
            log = ServerLog()
            error = velatest.error(conn, "SELECT testmod_fault('with a report')")
            self.assertEqual(error.message_primary, "panic: with a report")
            new = velatest.backtrace_files(pid) - before
            self.assertEqual(len(new), 1, new)
            path = os.path.join(velatest.backtrace_dir(), new.pop())
            self.assertTrue(any(f"Writing backtrace to {path}" in line
                                for line in log.lines(pid)))
            with open(path, "rb") as report:
                document = velatest.json_ordered(report.read())
            origin = dict(document)["origin"]
            self.assertEqual([key for key, _ in origin], ["file", "line"])
            self.assertEqual(dict(origin), {"file": velatest.TESTMOD_SOURCE_NAME,
                                            "line": velatest.source_line("fault")})

    def test_failing_host_call_leaves_by_the_servers_error(self):
        for size in (1 << 30, 1 << 40):
            with self.subTest(size=size):
                log = ServerLog()
                error = velatest.error(self.conn, f"SELECT testmod_host_error({size})")
                self.assertEqual(error.severity_nonlocalized, "ERROR")
                self.assertEqual(error.sqlstate, "XX000")
                self.assertEqual(error.message_primary, f"invalid memory alloc request size {size}")
                self.assertEqual(error.source_file, "mcxt.c")
                self.assertFalse([l for l in log.lines(self.pid) if "panic" in l])
        # A host call that succeeds returns normally.
        self.assertEqual(velatest.value(self.conn, "SELECT testmod_host_error(1000)"), "200")

    def test_foreign_exception_is_contained_like_a_fault(self):
        error = velatest.error(self.conn, "SELECT testmod_bad_alloc()")
        self.assertEqual(error.sqlstate, "38000")
        self.assertEqual(error.message_primary, "panic: std::bad_alloc")
        self.assertEqual(error.message_hint, PANIC_HINT)
        self.assertEqual(error.message_detail, PANIC_DETAIL)
        self.assertEqual(error.source_file, "zub_panic_handler")

    def test_errors_inside_a_transaction_roll_back_to_a_savepoint(self):
        self.conn.execute("BEGIN")
        try:
            self.conn.execute("CREATE TEMP TABLE kept (n bigint)")
            self.conn.execute("SAVEPOINT before_failures")
            for sql in ("SELECT testmod_fault('in a transaction')", "SELECT testmod_deep_error(3)",
                        "SELECT testmod_host_error(2000000000)", "SELECT testmod_bad_alloc()"):
                with self.subTest(sql=sql):
                    velatest.error(self.conn, sql)
                    self.conn.execute("ROLLBACK TO SAVEPOINT before_failures")
            self.conn.execute("INSERT INTO kept SELECT testmod_value(1)")
            self.assertEqual(velatest.value(self.conn, "SELECT n FROM kept"), "2")
        finally:
            self.conn.execute("ROLLBACK")


if __name__ == "__main__":
    velatest.main()
