"""Backtrace report files in a real server, requested through the loaded vela library's exported
entry (testmod_generate_backtrace), and the setting vela.enable_backtrace that switches them."""

import os
import uuid

import psycopg

import velatest
from velatest import DatabaseTestCase, ServerLog

EXCLUDED_SQLSTATES = {"28000": 514, "3D000": 1283, "28P01": 16908802}
EXTERNAL_ROUTINE_EXCEPTION = 515  # 38000 packed

# Functions of the server that a backend's stack passes on its way to an SQL function call.
SERVER_FUNCTIONS = {"ExecInterpExpr", "ExecEvalExpr", "ExecutePlan", "standard_ExecutorRun",
                    "PortalRun", "exec_simple_query", "PostgresMain", "BackendRun", "ServerLoop",
                    "PostmasterMain", "main", "ExecResult", "ExecProcNode"}


def report_id(pid, tid, counter):
    return (counter << 44) | (tid << 22) | pid


def load_ordered(path):
    with open(path, "rb") as report:
        text = report.read()
    return text, velatest.json_ordered(text)


def names_of(frames):
    names = []
    for frame in frames:
        for symbol in dict(frame)["symbols"]:
            name = dict(symbol)["name"]
            if name is not None:
                names.append(bytes(name).decode(errors="replace"))
    return names


class BacktraceReports(DatabaseTestCase):

    def generate(self, conn, sqlstate):
        return int(velatest.value(conn, f"SELECT testmod_generate_backtrace({sqlstate})"))

    def assert_document_shape(self, text, document):
        # Pretty-printed, two spaces a level, no line break after the last brace.
        self.assertTrue(text.startswith(b'{\n  "origin": '), text[:40])
        self.assertTrue(text.endswith(b"}"), text[-40:])
        self.assertEqual([key for key, _ in document], ["origin", "backtrace"])
        top = dict(document)
        self.assertIsNone(top["origin"])
        self.assertEqual([key for key, _ in top["backtrace"]], ["frames", "actual_start_index"])
        backtrace = dict(top["backtrace"])
        frames = backtrace["frames"]
        self.assertGreater(len(frames), 3)
        start = backtrace["actual_start_index"]
        self.assertIsInstance(start, int)
        self.assertTrue(0 <= start <= len(frames), start)
        for frame in frames:
            self.assertEqual([key for key, _ in frame],
                             ["ip", "symbol_address", "module_base_address", "symbols"])
            fields = dict(frame)
            self.assertIsInstance(fields["ip"], int)
            self.assertIsInstance(fields["symbol_address"], int)
            self.assertTrue(0 <= fields["ip"] < 2**64 and 0 <= fields["symbol_address"] < 2**64)
            self.assertIsNone(fields["module_base_address"])
            for symbol in fields["symbols"]:
                self.assertEqual([key for key, _ in symbol],
                                 ["name", "addr", "filename", "lineno", "colno"])
                values = dict(symbol)
                if values["name"] is not None:
                    self.assertTrue(all(isinstance(b, int) and 0 <= b <= 255
                                        for b in values["name"]), values["name"])
                for key in ("addr", "lineno", "colno"):
                    self.assertTrue(values[key] is None or
                                    (isinstance(values[key], int) and values[key] >= 0))
                self.assertTrue(values["filename"] is None or isinstance(values["filename"], str))
        return frames

    def test_reports_are_numbered_per_backend_and_resolve_library_and_server_frames(self):
        with self.connect() as conn:
            pid = conn.info.backend_pid
            self.assertEqual(int(velatest.value(conn, "SELECT pg_backend_pid()")), pid)
            log = ServerLog()
            conn.execute("SET vela.enable_backtrace = on")
            # Excluded codes neither write a file nor advance the counter.
            for name, packed in EXCLUDED_SQLSTATES.items():
                with self.subTest(sqlstate=name):
                    self.assertEqual(self.generate(conn, packed), 0)
            self.assertEqual(velatest.backtrace_files(pid), set())

            first = self.generate(conn, EXTERNAL_ROUTINE_EXCEPTION)
            second = self.generate(conn, 0)
            # Switched off: no file, and again no counter step.
            conn.execute("SET vela.enable_backtrace = off")
            self.assertEqual(self.generate(conn, EXTERNAL_ROUTINE_EXCEPTION), 0)
            conn.execute("SET vela.enable_backtrace = on")
            third = self.generate(conn, EXTERNAL_ROUTINE_EXCEPTION)
            conn.execute("RESET vela.enable_backtrace")

            # The main thread's id is the process id.
            self.assertEqual([first, second, third],
                             [report_id(pid, pid, n) for n in range(3)])
            expected = {f"backtrace-{pid}-{pid}-{n}" for n in range(3)}
            self.assertEqual(velatest.backtrace_files(pid), expected)

            lines = log.lines(pid)
            for n in range(3):
                path = os.path.join(velatest.backtrace_dir(), f"backtrace-{pid}-{pid}-{n}")
                self.assertTrue(any(f"LOG:  Writing backtrace to {path}" in line for line in lines),
                                "\n".join(lines))

            text, document = load_ordered(
                os.path.join(velatest.backtrace_dir(), f"backtrace-{pid}-{pid}-0"))
            names = names_of(self.assert_document_shape(text, document))
            self.assertTrue(any("generate_backtrace" in name for name in names), names)
            self.assertTrue(SERVER_FUNCTIONS & set(names), names)

    def test_setting_off_by_default_writes_nothing(self):
        with self.connect() as conn:
            before = velatest.backtrace_files(conn.info.backend_pid)
            conn.execute("LOAD 'vela'")
            self.assertEqual(velatest.value(conn, "SHOW vela.enable_backtrace"), "off")
            self.assertEqual(self.generate(conn, EXTERNAL_ROUTINE_EXCEPTION), 0)
            self.assertEqual(velatest.backtrace_files(conn.info.backend_pid), before)


class BacktraceSettingPermission(DatabaseTestCase):
    """Only superusers may switch the setting: it makes the server write files."""

    def setUp(self):
        self.role = "vela_plain_" + uuid.uuid4().hex[:12]
        self.conn.execute(f"CREATE ROLE {self.role} LOGIN")

    def tearDown(self):
        self.conn.execute(f"DROP ROLE IF EXISTS {self.role}")

    def test_ordinary_role_cannot_switch_backtraces_on(self):
        with self.connect(self.role) as plain:
            before = velatest.backtrace_files(plain.info.backend_pid)
            # Loads vela, whose setting then exists in this backend.
            self.assertEqual(velatest.value(plain, "SELECT testmod_generate_backtrace(515)"), "0")
            self.assertEqual(velatest.value(plain, "SHOW vela.enable_backtrace"), "off")
            error = velatest.error(plain, "SET vela.enable_backtrace = on")
            self.assertEqual(error.sqlstate, "42501")
            self.assertIn("permission denied", error.message_primary)
            self.assertEqual(velatest.value(plain, "SHOW vela.enable_backtrace"), "off")
            self.assertEqual(velatest.value(plain, "SELECT testmod_generate_backtrace(515)"), "0")
            self.assertEqual(velatest.backtrace_files(plain.info.backend_pid), before)

    def test_value_set_before_the_library_loads_does_not_switch_it_on(self):
        with self.connect(self.role) as plain:
            before = velatest.backtrace_files(plain.info.backend_pid)
            try:
                plain.execute("SET vela.enable_backtrace = on")
            except psycopg.Error as error:
                self.assertEqual(error.sqlstate, "42501")
            self.assertEqual(velatest.value(plain, "SELECT testmod_generate_backtrace(515)"), "0")
            self.assertEqual(velatest.value(plain, "SHOW vela.enable_backtrace"), "off")
            self.assertEqual(velatest.backtrace_files(plain.info.backend_pid), before)


if __name__ == "__main__":
    velatest.main()
