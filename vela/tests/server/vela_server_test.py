"""The vela type in a real server, where a regress suite cannot look: the server log and the
backtrace report of a fault, and the origin, line and address texts of the progress reports."""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import velatest  # noqa: E402
from velatest import DatabaseTestCase, ServerLog  # noqa: E402

VELA_SOURCE = os.path.join(velatest.SOURCE_DIR, "vela", "src")
MISSING_ID = "index out of bounds: the len is 1 but the index is 1"


def line_of(file_name, needle):
    """The name fault locations give a vela source file, and the number of its one line that
    holds needle."""
    path = os.path.join(VELA_SOURCE, file_name)
    with open(path) as source:
        found = [number for number, line in enumerate(source, 1) if needle in line]
    if len(found) != 1:
        raise AssertionError(f"{path} has {len(found)} lines with {needle!r}")
    return os.path.relpath(path, velatest.SOURCE_DIR), found[0]


class VelaInServer(DatabaseTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute("CREATE EXTENSION vela")
        cls.conn.execute("CREATE SCHEMA ns; CREATE FUNCTION ns.vela_local(bigint, bigint) RETURNS vela "
                         "AS '$libdir/vela', 'vela_local' LANGUAGE C")

    def test_text_without_colon_is_a_fault_logged_with_its_location(self):
        path, line = line_of("value/text_form.cpp", f'fault::raise_fault("{MISSING_ID}")')
        for text in ("5", "", "x"):
            with self.subTest(text=text):
                log = ServerLog()
                error = velatest.error(self.conn, f"SELECT {velatest.quote_literal(text)}::vela")
                self.assertEqual(error.severity_nonlocalized, "ERROR")
                self.assertEqual(error.sqlstate, "38000")
                self.assertEqual(error.message_primary, "panic: " + MISSING_ID)
                self.assertEqual(error.message_hint, "find out what vela code caused the panic")
                self.assertEqual(error.message_detail, "some vela code caused a panic")
                self.assertEqual(error.source_file, "zub_panic_handler")
                reports = [entry for entry in log.lines(self.conn.info.backend_pid)
                           if "vela panic detected" in entry]
                self.assertEqual(len(reports), 1, reports)
                self.assertIn(f'LOG:  vela panic detected (location Location {{ file: "{path}", '
                              f'line: {line}, col: ', reports[0])
                # The server adds where in the statement the literal stood.
                self.assertRegex(reports[0], r" \}\): " + re.escape(MISSING_ID) + r"( at character \d+)?$")
        self.assertEqual(velatest.value(self.conn, "SELECT '5:5'::vela"), "5:5")

    def test_fault_writes_a_backtrace_report_when_switched_on(self):
        path, line = line_of("value/text_form.cpp", f'fault::raise_fault("{MISSING_ID}")')
        with self.connect() as conn:
            conn.execute("SELECT '1:1'::vela")  # the library is loaded and its setting defined
            pid = conn.info.backend_pid
            before = velatest.backtrace_files(pid)
            velatest.error(conn, "SELECT '5'::vela")
            self.assertEqual(velatest.backtrace_files(pid), before)
            conn.execute("SET vela.enable_backtrace = on")
            error = velatest.error(conn, "SELECT vela_in('no colon')")
            self.assertEqual(error.sqlstate, "38000")
            new = velatest.backtrace_files(pid) - before
            self.assertEqual(len(new), 1, new)
            with open(os.path.join(velatest.backtrace_dir(), new.pop()), "rb") as report:
                document = dict(velatest.json_ordered(report.read()))
            self.assertEqual(dict(document["origin"]), {"file": path, "line": line})

    def test_progress_reports_name_their_origin_line_and_addresses(self):
        with self.connect() as conn:
            notices = velatest.notices(conn)
            conn.execute("SET client_min_messages = debug3")
            cases = [
                ("SELECT vela_local(1, -2)", "value/constructors.cpp",
                 ["vela_local obj: 1", "vela_local id: -2", r"vela_local vela: 0x[1-9a-f][0-9a-f]*",
                  "vela_out entered", "vela_out found source: 1:18446744073709551614, size Vela: 24"]),
                ("SELECT vela_global(-3, '01234567-89ab-cdef-0123-456789abcdef')", "value/constructors.cpp",
                 ["vela_global obj: -3", "vela_global id: 01234567-89ab-cdef-0123-456789abcdef",
                  r"vela_global vela: 0x[1-9a-f][0-9a-f]*", "vela_out entered",
                  "vela_out found source: -3:01234567-89ab-cdef-0123-456789abcdef, size Vela: 24"]),
                ("SELECT vela_send(vela_local(4, 5))", "value/binary_io.cpp",
                 ["vela_local obj: 4", "vela_local id: 5", r"vela_local vela: 0x[1-9a-f][0-9a-f]*",
                  "vela_send entered", "vela_send object: 4:5",
                  r"vela_send finished\. Returned [1-9a-f][0-9a-f]*"]),
            ]
            for sql, _, expected in cases:
                with self.subTest(sql=sql):
                    notices.clear()
                    conn.execute(sql)
                    ours = [n for n in notices if n.source_file == "vela"]
                    self.assertEqual(len(ours), len(expected), [n.message_primary for n in ours])
                    for notice, pattern in zip(ours, expected):
                        self.assertEqual(notice.severity_nonlocalized, "DEBUG")
                        self.assertRegex(notice.message_primary, "^" + pattern + "$")
            # Each report carries the line of its own call site.
            notices.clear()
            conn.execute("SELECT vela_local(1, 2)")
            _, obj_line = line_of("value/constructors.cpp", '" obj: ", args.obj')
            _, id_line = line_of("value/constructors.cpp", '" id: ", args.id')
            self.assertEqual([int(n.source_line) for n in notices[:2]], [obj_line, id_line])
            conn.execute("RESET client_min_messages")
            notices.clear()
            conn.execute("SELECT vela_send(vela_local(4, 5)), '1:2'::vela, vela_global(1, gen_random_uuid())")
            self.assertEqual(notices, [])

    def test_argument_error_reports_the_raising_line(self):
        _, line = line_of("value/constructors.cpp", "take_arg(read_local_args(fcinfo)")
        error = velatest.error(self.conn, "SELECT ns.vela_local(1, NULL)")
        self.assertEqual(error.severity_nonlocalized, "ERROR")
        self.assertEqual(error.sqlstate, "XX000")
        self.assertEqual(error.message_primary,
                         "vela_local: Could not parse function parameters: Argument 1 value is NULL.")
        self.assertEqual(error.source_file, "vela")
        self.assertEqual(int(error.source_line), line)
        self.assertIsNone(error.message_hint)
        self.assertIsNone(error.message_detail)


if __name__ == "__main__":
    velatest.main()
