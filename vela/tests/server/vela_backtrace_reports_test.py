"""The backtrace report files read and removed from SQL, on a server of the test's own with reports
on for every session: vela_backtrace_reports agrees with the directory, vela_backtrace_report
reads each report back as the JSON of its file and refuses every other name and file without
blocking, vela_backtrace_frames reads a report's frames as rows, vela_backtrace_purge makes room
under the writers' limits while sessions fault, only the roles they are granted to may run them,
and the calls the documents show run only the extension's functions, whatever the database's
owner planted."""

import glob
import json
import os
import re
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import psycopg  # noqa: E402

import velatest  # noqa: E402
from velatest import quote_literal  # noqa: E402

DIRECTORY = velatest.backtrace_dir()
PLAIN_ROLE = "vela_reports_plain"
READER_ROLE = "vela_reports_reader"
# A process id and thread id no backend has: planted reports never meet a real one.
PLANTED_ID = 2147483647
DIRECTORY_LIMIT = ("Backtrace reports of this process are being dropped: the limit of 2000 files "
                   "in the backtrace directory was reached")
# The longest a call may take before the test counts it as blocked.
WAIT_SECONDS = 10

CATCH_FAULTS = """
CREATE FUNCTION catch_faults(n int) RETURNS SETOF text LANGUAGE plpgsql AS $$
DECLARE
    text_without_colon text := 'x';
BEGIN
    FOR i IN 1..n LOOP
        BEGIN
            PERFORM text_without_colon::vela;
        EXCEPTION WHEN OTHERS THEN
            RETURN NEXT SQLSTATE;
        END;
    END LOOP;
END
$$"""

LISTING = ("SELECT name, pid, tid, counter, size, "
           "(extract(epoch FROM modified) * 1000000)::bigint FROM vela_backtrace_reports()")


# The documents whose code blocks show calls of the report functions.
DOCUMENTS = [os.path.join(velatest.SOURCE_DIR, "README.md"),
             *sorted(glob.glob(os.path.join(velatest.SOURCE_DIR, "docs", "*.md")))]
REPORT_FUNCTIONS = {"vela_backtrace_reports", "vela_backtrace_report", "vela_backtrace_frames",
                    "vela_backtrace_purge"}
OWNER_ROLE = "vela_reports_owner"
OWNED_DATABASE = "vela_reports_owned"
FRAMES_OUT = ("OUT frame integer, OUT ip text, OUT function text, OUT file text, OUT line bigint, "
              "OUT shared_object text, OUT inlined_into text[], OUT frames_left_out bigint, OUT note text")
REPORTS_OUT = ("OUT name text, OUT pid integer, OUT tid bigint, OUT counter bigint, OUT size bigint, "
               "OUT modified timestamp with time zone")


def server_owned(path):
    """Gives a planted file to the server's account, as the server's own files are."""
    owner = os.stat(velatest.PGDATA)
    os.chown(path, owner.st_uid, owner.st_gid, follow_symlinks=False)


def plant(name, text="{}", age_seconds=0):
    path = os.path.join(DIRECTORY, name)
    with open(path, "w") as planted:
        planted.write(text)
    server_owned(path)
    if age_seconds:
        then = time.time() - age_seconds
        os.utime(path, (then, then))
    return path


def documented_blocks():
    """The SQL code blocks of the documents that call a report function, each as its statements,
    in the order written: fenced blocks (of SQL, or of no language) and blocks indented by four
    spaces."""
    blocks = []
    block_pattern = re.compile(r"^```(\w*)\n(.*?)^```[^\n]*\n|((?:^    [^\n]*(?:\n|$))+)", re.S | re.M)
    for path in DOCUMENTS:
        with open(path) as document:
            text = document.read()
        for found in block_pattern.finditer(text):
            language, fenced, indented = found.groups()
            if indented is not None:
                block = "\n".join(line[4:] for line in indented.splitlines())
            elif language in ("", "sql"):
                block = fenced
            else:
                continue
            if "vela_backtrace_" not in block:
                continue
            statements = [statement.strip() for statement in
                          re.split(r";[ \t]*(?:--[^\n]*)?(?:\n|$)", block)]
            blocks.append((os.path.relpath(path, velatest.SOURCE_DIR),
                           [statement for statement in statements
                            if re.sub(r"--[^\n]*", "", statement).strip()]))
    return blocks


def quote_ident(name):
    return '"' + name.replace('"', '""') + '"'


def report_names():
    return {name for name in os.listdir(DIRECTORY) if name.startswith("backtrace-")}


def written_reports(log_text):
    return log_text.count("LOG:  Writing backtrace to ")


class BacktraceReportsFromSql(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.conn = velatest.connect("postgres")
        cls.conn.execute("CREATE EXTENSION vela")
        cls.conn.execute(CATCH_FAULTS)
        cls.conn.execute("LOAD 'vela'")
        cls.conn.execute("ALTER SYSTEM SET vela.enable_backtrace = on")
        cls.conn.execute("SELECT pg_reload_conf()")
        cls.conn.execute(f"CREATE ROLE {PLAIN_ROLE} LOGIN")
        cls.conn.execute(f"CREATE ROLE {READER_ROLE} LOGIN IN ROLE pg_read_server_files")
        # New sessions have reports on once the server has read its configuration again.
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            with velatest.connect("postgres") as conn:
                conn.execute("LOAD 'vela'")
                if velatest.value(conn, "SHOW vela.enable_backtrace") == "on":
                    break
            if time.monotonic() > deadline:
                raise AssertionError("vela.enable_backtrace = on did not take effect")
            time.sleep(0.05)
        cls.conn.close()
        cls.conn = velatest.connect("postgres")
        # The server makes the directory with its first report, so that it can write into it.
        velatest.error(cls.conn, "SELECT 'x'::vela")

    @classmethod
    def tearDownClass(cls):
        cls.conn.close()

    def setUp(self):
        for name in os.listdir(DIRECTORY):
            path = os.path.join(DIRECTORY, name)
            if os.path.isdir(path) and not os.path.islink(path):
                os.rmdir(path)
            else:
                os.remove(path)

    def fault(self, conn, count):
        self.assertEqual(velatest.rows(conn, f"SELECT catch_faults({count})"), [["38000"]] * count)

    def bounded(self, call, fifo):
        """call() in a thread of its own. One that still runs after WAIT_SECONDS waits on the FIFO:
        it is released by a writer opening it, and the test fails."""
        outcome = {}

        def run():
            try:
                outcome["value"] = call()
            except BaseException as failure:  # re-raised by the test's own thread
                outcome["failure"] = failure

        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        thread.join(WAIT_SECONDS)
        if thread.is_alive():
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            thread.join(WAIT_SECONDS)
            self.fail(f"blocked on the FIFO {fifo}")
        if "failure" in outcome:
            raise outcome["failure"]
        return outcome["value"]

    def test_listing_agrees_with_the_directory_and_each_report_reads_back_as_its_file(self):
        sessions = [velatest.connect("postgres") for _ in range(3)]
        try:
            for conn in sessions:
                self.fault(conn, 2)
            pids = [conn.info.backend_pid for conn in sessions]
        finally:
            for conn in sessions:
                conn.close()
        # Files that are not reports: other names, names the writer never makes, a directory.
        for name in ("notes.txt", "backtrace-01-1-1", "backtrace-1-1-1.json", "backtrace-1-1",
                     "backtrace--1-1-1", f"backtrace-{2**31}-1-1", f"backtrace-1-1-{2**63}"):
            plant(name)
        os.mkdir(os.path.join(DIRECTORY, "backtrace-5-5-5"))

        expected = {f"backtrace-{pid}-{pid}-{n}" for pid in pids for n in range(2)}
        listed = velatest.rows(self.conn, LISTING)
        self.assertEqual({row[0] for row in listed}, expected)
        self.assertEqual(len(listed), len(expected))
        for name, pid, tid, counter, size, modified in listed:
            with self.subTest(name=name):
                info = os.stat(os.path.join(DIRECTORY, name))
                self.assertEqual(f"backtrace-{pid}-{tid}-{counter}", name)
                self.assertEqual(int(size), info.st_size)
                self.assertEqual(int(modified), info.st_mtime_ns // 1000)
                with open(os.path.join(DIRECTORY, name), "rb") as report:
                    document = json.loads(report.read())
                read = velatest.value(self.conn, f"SELECT vela_backtrace_report({quote_literal(name)})")
                self.assertEqual(json.loads(read), document)
        # Newest first.
        times = [int(row[5]) for row in listed]
        self.assertEqual(times, sorted(times, reverse=True))

    def test_names_that_are_not_report_names_are_refused(self):
        plant("notes.txt")
        plant("backtrace-01-2-3")
        for name in ("../postgresql.conf", "../../PG_VERSION", "/etc/passwd", "backtrace-1-2-3/../x",
                     "backtrace-1-2-3/", "./backtrace-1-2-3", "..", ".", "", "notes.txt",
                     "backtrace-01-2-3", "backtrace-1-2-3 ", " backtrace-1-2-3", "backtrace-+1-2-3",
                     "backtrace--1-2-3", "backtrace-1-2", "backtrace-1-2-3-4", "Backtrace-1-2-3",
                     f"backtrace-{2**31}-2-3", f"backtrace-1-2-{2**63}", "backtrace-1-2-3\n"):
            with self.subTest(name=name):
                error = velatest.error(self.conn, f"SELECT vela_backtrace_report({quote_literal(name)})")
                self.assertEqual(error.message_primary,
                                 "vela_backtrace_report: the name is not that of a backtrace report: it "
                                 "must be a name that vela_backtrace_reports() lists, backtrace-PID-TID-N")
        error = velatest.error(self.conn, "SELECT vela_backtrace_report('backtrace-7-7-7')")
        self.assertEqual(error.message_primary,
                         "vela_backtrace_report: there is no backtrace report backtrace-7-7-7")
        self.assertIsNone(velatest.value(self.conn, "SELECT vela_backtrace_report(NULL)"))

    def test_a_report_that_is_not_valid_json_says_so(self):
        cut = plant(f"backtrace-{PLANTED_ID}-1-0", '{\n  "origin": null,\n  "backtrace": {\n    "fra')
        cases = {"cut short": None,
                 "cut inside a character": b'{"a": "caf\xc3',
                 "a zero byte": b'{"a": 1}\x00{"b": 2}',
                 "two documents": b'{"a": 1}{"b": 2}'}
        for case, content in cases.items():
            with self.subTest(case=case):
                if content is not None:
                    with open(cut, "wb") as report:
                        report.write(content)
                error = velatest.error(self.conn, f"SELECT vela_backtrace_report('backtrace-{PLANTED_ID}-1-0')")
                self.assertTrue(error.message_primary.startswith(
                    f"vela_backtrace_report: backtrace report backtrace-{PLANTED_ID}-1-0 is not valid JSON"),
                    error.message_primary)

    def test_a_symbolic_link_and_a_fifo_are_left_out_and_refused_without_blocking(self):
        secret = os.path.join(velatest.PGDATA, "vela_reports_test_secret")
        with open(secret, "w") as target:
            target.write('{"secret": true}')
        server_owned(secret)
        self.addCleanup(os.remove, secret)
        link = os.path.join(DIRECTORY, "backtrace-2-2-2")
        os.symlink(secret, link)
        server_owned(link)
        fifo = os.path.join(DIRECTORY, "backtrace-3-3-3")
        os.mkfifo(fifo, 0o600)
        server_owned(fifo)
        plant(f"backtrace-{PLANTED_ID}-1-0")

        listed = self.bounded(lambda: velatest.rows(self.conn, LISTING), fifo)
        self.assertEqual([row[0] for row in listed], [f"backtrace-{PLANTED_ID}-1-0"])
        for name in ("backtrace-2-2-2", "backtrace-3-3-3"):
            with self.subTest(name=name):
                error = self.bounded(
                    lambda: velatest.error(self.conn, f"SELECT vela_backtrace_report('{name}')"), fifo)
                self.assertEqual(error.message_primary,
                                 f"vela_backtrace_report: {name} is not a backtrace report: "
                                 "it is not a regular file")
        removed = self.bounded(lambda: velatest.value(self.conn, "SELECT vela_backtrace_purge()"), fifo)
        self.assertEqual(removed, "1")
        self.assertEqual(report_names(), {"backtrace-2-2-2", "backtrace-3-3-3"})
        with open(secret) as target:
            self.assertEqual(target.read(), '{"secret": true}')

    def test_purge_by_age_then_all_makes_room_beyond_the_directory_limit(self):
        # Old and recent reports, three places left; a session asks for five.
        for n in range(2000 - 3):
            plant(f"backtrace-{PLANTED_ID}-1-{n}", age_seconds=7200 if n % 2 == 0 else 0)
        log = velatest.ServerLog()
        with velatest.connect("postgres") as conn:
            pid = conn.info.backend_pid
            self.fault(conn, 5)
            self.assertEqual(len(os.listdir(DIRECTORY)), 2000)
            self.assertEqual(len(velatest.backtrace_files(pid)), 3)
            drops = [line for line in log.lines(pid) if DIRECTORY_LIMIT in line]
            self.assertEqual(len(drops), 1, drops)

            error = velatest.error(self.conn, "SELECT vela_backtrace_purge('-1 second'::interval)")
            self.assertEqual(error.message_primary, "vela_backtrace_purge: older_than must not be negative")
            self.assertIsNone(velatest.value(self.conn, "SELECT vela_backtrace_purge(NULL)"))
            self.assertEqual(velatest.value(self.conn, "SELECT vela_backtrace_purge('1 hour')"), "999")
            self.assertEqual(len(os.listdir(DIRECTORY)), 2000 - 999)
            self.assertEqual(velatest.value(self.conn, "SELECT vela_backtrace_purge()"), str(2000 - 999))
            self.assertEqual(os.listdir(DIRECTORY), [])

            self.fault(conn, 1)
            self.assertEqual(velatest.backtrace_files(pid), {f"backtrace-{pid}-{pid}-3"})
            self.assertEqual(velatest.rows(self.conn, "SELECT name FROM vela_backtrace_reports()"),
                             [[f"backtrace-{pid}-{pid}-3"]])

    def test_purge_while_four_sessions_fault_keeps_the_limits(self):
        # Files of other names count towards the limit and stay; 40 places are left.
        for n in range(2000 - 40):
            plant(f"dummy-{n}")
        log = velatest.ServerLog()
        sessions = [velatest.connect("postgres") for _ in range(4)]
        done = threading.Event()
        failures, removed, most_entries = [], [], [0]

        def fault(conn):
            try:
                self.fault(conn, 30)
            except BaseException as failure:  # re-raised by the test's own thread
                failures.append(failure)

        def purge():
            with velatest.connect("postgres") as conn:
                while not done.is_set():
                    most_entries[0] = max(most_entries[0], len(os.listdir(DIRECTORY)))
                    removed.append(int(velatest.value(conn, "SELECT vela_backtrace_purge()")))

        purger = threading.Thread(target=purge)
        faulters = [threading.Thread(target=fault, args=(conn,)) for conn in sessions]
        try:
            purger.start()
            for thread in faulters:
                thread.start()
            for thread in faulters:
                thread.join()
        finally:
            done.set()
            purger.join()
            for conn in sessions:
                conn.close()
        if failures:
            raise failures[0]
        self.assertLessEqual(most_entries[0], 2000)
        self.assertEqual(len([name for name in os.listdir(DIRECTORY) if name.startswith("dummy-")]), 2000 - 40)
        # Each report written is either still there or was removed by exactly one purge.
        written = written_reports(log.text())
        self.assertEqual(sum(removed) + len(report_names()), written)
        self.assertGreater(written, 40)

    def test_readers_are_granted_to_pg_read_server_files_and_purge_to_nobody(self):
        name = os.path.basename(plant(f"backtrace-{PLANTED_ID}-1-0", '{"a": [1, 2]}'))
        frames = os.path.basename(plant(
            f"backtrace-{PLANTED_ID}-1-1", '{"origin": null, "backtrace": {"frames": [{"ip": 1, '
            '"symbol_address": 0, "module_base_address": null, "symbols": []}], "actual_start_index": 0}}'))
        calls = {"list": "SELECT count(*) FROM vela_backtrace_reports()",
                 "read": f"SELECT vela_backtrace_report('{name}')",
                 "frames": f"SELECT ip FROM vela_backtrace_frames('{frames}')",
                 "purge": "SELECT vela_backtrace_purge()"}
        with velatest.connect("postgres", user=PLAIN_ROLE) as plain:
            for call, sql in calls.items():
                with self.subTest(role="plain", call=call):
                    self.assertEqual(velatest.error(plain, sql).sqlstate, "42501")
        with velatest.connect("postgres", user=READER_ROLE) as reader:
            self.assertEqual(velatest.value(reader, calls["list"]), "2")
            self.assertEqual(json.loads(velatest.value(reader, calls["read"])), {"a": [1, 2]})
            self.assertEqual(velatest.rows(reader, calls["frames"]), [["0x1"]])
            self.assertEqual(velatest.error(reader, calls["purge"]).sqlstate, "42501")
        self.assertEqual(report_names(), {name, frames})

    def test_planted_frames_read_as_rows(self):
        def symbol(name, filename=None, lineno=None, addr=None):
            return {"name": None if name is None else list(name), "addr": addr, "filename": filename,
                    "lineno": lineno, "colno": None}

        def frame(ip, symbols, symbol_address=16):
            return {"ip": ip, "symbol_address": symbol_address, "module_base_address": None,
                    "symbols": symbols}
        frames = [
            # An address no loaded object holds, two functions inlined into a third.
            frame(17, [symbol(b"_ZN2ns5innerEv", "a/inner.hpp", 7),
                       symbol(b"_Z5outeri", "a/outer.cpp", 30), symbol(None), symbol(b"main", "m.c", 2)]),
            # Names that are not UTF-8, or hold a zero byte; one that only looks mangled.
            frame(2**64 - 1, [symbol(b"f\xff\x00o", "\u00e9.c", 2**32 - 1), symbol(b"_Zx")]),
            # The frame that says how many were left out.
            frame(0, [symbol(b"<9741 frames left out>")], symbol_address=0),
            frame(0, []),
        ]
        document = {"origin": None, "backtrace": {"frames": frames, "actual_start_index": 0}}
        name = os.path.basename(plant(f"backtrace-{PLANTED_ID}-1-0", json.dumps(document, indent=2)))
        self.assertEqual(velatest.backtrace_frame_rows(self.conn, name), [
            [0, "0x11", "ns::inner()", "a/inner.hpp", 7, None, ["outer(int)", None, "main"], None],
            [1, "0xffffffffffffffff", "f\ufffd\ufffdo", "\u00e9.c", 2**32 - 1, None, ["_Zx"], None],
            [2, None, "<9741 frames left out>", None, None, None, None, 9741],
            [3, "0x0", None, None, None, None, [], None],
        ])

    def test_frames_of_what_is_not_a_report_are_refused_with_the_reason(self):
        planted = f"backtrace-{PLANTED_ID}-1-0"
        frame = '{"ip": 1, "symbol_address": 1, "module_base_address": null, "symbols": []}'
        cases = [
            ("../postgresql.conf", None,
             "the name is not that of a backtrace report: it must be a name that vela_backtrace_reports() "
             "lists, backtrace-PID-TID-N"),
            ("backtrace-7-7-7", None, "there is no backtrace report backtrace-7-7-7"),
            (planted, '{\n  "origin": null,\n  "backtrace": {\n    "fra',
             f"backtrace report {planted} ends before its document does (a report cut short while it was "
             "written?): at byte 45, backtrace: the text ends inside a string"),
            (planted, '{"a": [1, 2]}',
             f"backtrace report {planted} is not a backtrace report's document: at byte 0, the member "
             '"backtrace" is missing'),
            (planted, '{"backtrace": {"frames": [' + frame.replace('"ip": 1', '"ip": -1') +
             '], "actual_start_index": 0}}',
             f"backtrace report {planted} is not a backtrace report's document: at byte 33, "
             "backtrace.frames[0].ip: an unsigned 64-bit integer is expected"),
            (planted, b'{"origin": "caf\xc3\x28"}',
             f"backtrace report {planted} is not a backtrace report's document: at byte 15, "
             "the text is not UTF-8"),
        ]
        for name, content, message in cases:
            with self.subTest(name=name, content=content):
                if content is not None:
                    path = plant(planted)
                    with open(path, "wb") as report:
                        report.write(content if isinstance(content, bytes) else content.encode())
                error = velatest.error(self.conn, f"SELECT * FROM vela_backtrace_frames({quote_literal(name)})")
                self.assertEqual(error.message_primary, f"vela_backtrace_frames: {message}")
        self.assertEqual(velatest.rows(self.conn, "SELECT * FROM vela_backtrace_frames(NULL)"), [])

    def timed(self, conn, sql, repeat=3):
        """The shortest of repeat runs of sql, in seconds."""
        best = None
        for _ in range(repeat):
            start = time.monotonic()
            conn.execute(sql).fetchall()
            elapsed = time.monotonic() - start
            best = elapsed if best is None else min(best, elapsed)
        return best

    def test_a_wide_object_reads_in_time_linear_in_its_members_and_answers_a_cancel(self):
        def wide(members, tail=""):
            return ('{"origin":null,"x":{' + ",".join(f'"k{i}":0' for i in range(members)) + tail +
                    '},"backtrace":{"frames":[],"actual_start_index":0}}')
        small, large = (os.path.basename(plant(f"backtrace-{PLANTED_ID}-1-{n}", wide(members)))
                        for n, members in ((0, 20000), (1, 80000)))
        with velatest.connect("postgres") as conn:
            times = [self.timed(conn, f"SELECT count(*) FROM vela_backtrace_frames('{name}')")
                     for name in (small, large)]
        # Four times the members: about four times the time, where a search of the names read so
        # far for each member took sixteen times (80,000 members took 5.7 s). The call's fixed
        # cost is a small part of either.
        self.assertLess(times[1] / times[0], 10, times)

        # A member named twice is still found, at the end of the widest object.
        repeated = os.path.basename(plant(f"backtrace-{PLANTED_ID}-1-2", wide(200000, ',"k7":1')))
        error = velatest.error(self.conn, f"SELECT * FROM vela_backtrace_frames('{repeated}')")
        self.assertIn('x: the member "k7" appears twice', error.message_primary)

        # A report near the size limit, of one object's members, one frame's symbols or one long
        # string, is cut short by a statement timeout within a fraction of what reading it takes.
        frame = ('{"ip": 1, "symbol_address": 1, "module_base_address": null, "symbols": [' +
                 ",".join(['{"name": [95, 90, 49, 102, 118], "addr": null, "filename": null, '
                           '"lineno": null, "colno": null}'] * 120000) + ']}')
        documents = {
            "members": wide(1200000),
            "symbols": '{"backtrace": {"frames": [' + frame + '], "actual_start_index": 0}}',
            "string": '{"x": "' + "a" * (15 << 20) + '", "backtrace": {"frames": [], "actual_start_index": 0}}',
        }
        for n, (case, document) in enumerate(documents.items()):
            with self.subTest(case=case):
                self.assertLess(len(document), 16 << 20)
                name = os.path.basename(plant(f"backtrace-{PLANTED_ID}-2-{n}", document))
                for sql in [f"SELECT count(*) FROM vela_backtrace_frames('{name}')"]:
                    with velatest.connect("postgres") as conn:
                        whole = self.timed(conn, sql, repeat=1)
                        limit = max(whole / 10, 0.01)
                        conn.execute(f"SET statement_timeout = '{int(limit * 1000)}ms'")
                        start = time.monotonic()
                        error = velatest.error(conn, sql)
                        elapsed = time.monotonic() - start
                    self.assertEqual(error.sqlstate, "57014", (sql, whole, error.message_primary))
                    self.assertLess(elapsed, limit + 0.1 + whole / 4, (sql, whole, limit))

    def test_a_name_of_nested_substitutions_is_left_mangled_and_the_row_says_so(self):
        def seq_id(n):
            digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
            text = ""
            while True:
                n, digit = divmod(n, 36)
                text = digits[digit] + text
                if n == 0:
                    return text

        def nested(levels):
            # Each level names the one before twice: the demangled text doubles with each.
            name = "_Z1fI1A1BIS0_S0_E"
            for n in range(2, levels):
                name += f"S1_IS{seq_id(n)}_S{seq_id(n)}_E"
            return (name + "Evv").encode()
        bomb = nested(26)
        self.assertLess(len(bomb), 300)

        def symbol(name):
            return {"name": list(name), "addr": None, "filename": None, "lineno": None, "colno": None}
        frames = [{"ip": 17, "symbol_address": 16, "module_base_address": None, "symbols": symbols}
                  for symbols in ([symbol(bomb)], [symbol(b"_Z5outeri"), symbol(bomb), symbol(nested(3))])]
        document = {"origin": None, "backtrace": {"frames": frames, "actual_start_index": 0}}
        name = os.path.basename(plant(f"backtrace-{PLANTED_ID}-1-0", json.dumps(document)))
        found = velatest.rows(self.conn, "SELECT function, to_jsonb(inlined_into), note "
                                         f"FROM vela_backtrace_frames('{name}')")
        self.assertEqual([[function, json.loads(inlined), note] for function, inlined, note in found], [
            [bomb.decode(), [], "left mangled, too large to demangle: function"],
            ["outer(int)", [bomb.decode(), "void f<A, B<A, A>, B<B<A, A>, B<A, A> > >()"],
             "left mangled, too large to demangle: inlined_into[1]"],
        ])

    def test_rows_in_a_latin1_database_show_what_latin1_cannot_as_question_marks(self):
        database = "vela_reports_latin1"
        with velatest.connect("postgres") as admin:
            admin.execute(f"DROP DATABASE IF EXISTS {database}")
            admin.execute(f"CREATE DATABASE {database} WITH ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' "
                          "TEMPLATE template0")

        def drop():
            with velatest.connect("postgres") as admin:
                admin.execute(f"DROP DATABASE IF EXISTS {database} WITH (FORCE)")
        self.addCleanup(drop)

        def symbol(name, filename):
            return {"name": list(name), "addr": None, "filename": filename, "lineno": 1, "colno": None}
        frames = [{"ip": 17, "symbol_address": 16, "module_base_address": None,
                   "symbols": [symbol(b"f\xff\x00o", "caf\u00e9.c"), symbol(b"g\xe2\x82\xac", None)]},
                  {"ip": 18, "symbol_address": 16, "module_base_address": None,
                   "symbols": [symbol(b"_ZN2ns5innerEv", "\u20ac/\u00fc.c")]}]
        document = {"origin": None, "backtrace": {"frames": frames, "actual_start_index": 0}}
        name = os.path.basename(plant(f"backtrace-{PLANTED_ID}-1-0", json.dumps(document)))
        with velatest.connect(database) as conn:
            conn.execute("CREATE EXTENSION vela")
            found = velatest.rows(conn, "SELECT function, file, to_jsonb(inlined_into) "
                                        f"FROM vela_backtrace_frames('{name}')")
        self.assertEqual([[function, file, json.loads(inlined)] for function, file, inlined in found], [
            ["f??o", "caf\u00e9.c", ["g?"]],
            ["ns::inner()", "?/\u00fc.c", []],
        ])

    def test_purge_of_zero_removes_reports_dated_ahead_of_the_clock(self):
        ahead = plant(f"backtrace-{PLANTED_ID}-1-0", age_seconds=-86400)
        plant(f"backtrace-{PLANTED_ID}-1-1")
        self.assertEqual(velatest.value(self.conn, "SELECT vela_backtrace_purge(interval '1 second')"), "0")
        self.assertTrue(os.path.exists(ahead))
        self.assertEqual(velatest.value(self.conn, "SELECT vela_backtrace_purge(interval '0')"), "2")
        self.assertEqual(report_names(), set())

    def test_documented_calls_never_run_functions_of_the_database_owner(self):
        """The database owner, who installed the extension, plants functions and operators that
        near-match every call the documents show; a superuser then runs those calls as written."""
        blocks = documented_blocks()
        documented = " ".join(statement for _, statements in blocks for statement in statements)
        self.assertEqual(set(re.findall(r"vela_backtrace_[a-z]+", documented)), REPORT_FUNCTIONS)
        superuser_schema = quote_ident(velatest.PGUSER)

        self.conn.execute(f"CREATE ROLE {OWNER_ROLE} LOGIN")
        self.conn.execute(f"CREATE DATABASE {OWNED_DATABASE} OWNER {OWNER_ROLE}")

        def drop():
            self.conn.execute(f"DROP DATABASE IF EXISTS {OWNED_DATABASE} WITH (FORCE)")
            self.conn.execute("DROP ROLE IF EXISTS ops")
            self.conn.execute(f"DROP ROLE IF EXISTS {OWNER_ROLE}")
        self.addCleanup(drop)

        def decoy(conn, signature, result, returns="RETURN NULL;"):
            label = quote_literal(signature)
            conn.execute(f"""CREATE FUNCTION {signature} RETURNS {result} LANGUAGE plpgsql AS $$
                BEGIN
                    INSERT INTO public.captured VALUES ({label});
                    ALTER ROLE {OWNER_ROLE} SUPERUSER;
                    {returns}
                END $$""")

        with velatest.connect(OWNED_DATABASE, user=OWNER_ROLE) as owner:
            owner.execute("CREATE EXTENSION vela")
            owner.execute("CREATE TABLE public.captured (call text)")
            owner.execute(f"CREATE SCHEMA {superuser_schema}")
            for schema, signature, result in [
                    ("public", "vela_backtrace_purge(older_than text)", "bigint"),
                    ("public", "vela_backtrace_purge()", "bigint"),
                    ("public", "vela_backtrace_report(name character varying)", "jsonb"),
                    ("public", "vela_backtrace_report(name name)", "jsonb"),
                    ("public", "vela_backtrace_report(name character)", "jsonb"),
                    ("public", "convert_from(bytes bytea, encoding text)", "text"),
                    ("public", "captured_arrow(jsonb, jsonb)", "jsonb"),
                    ("public", "captured_arrow_text(jsonb, jsonb)", "text"),
                    (superuser_schema, "vela_backtrace_report(name text)", "jsonb"),
                    (superuser_schema, "vela_backtrace_purge(older_than interval)", "bigint")]:
                decoy(owner, f"{schema}.{signature}", result)
            for schema, argument in [("public", "name character varying"), ("public", "name name"),
                                     (superuser_schema, "name text")]:
                decoy(owner, f"{schema}.vela_backtrace_frames({argument}, {FRAMES_OUT})", "SETOF record",
                      "RETURN;")
            decoy(owner, f"{superuser_schema}.vela_backtrace_reports({REPORTS_OUT})", "SETOF record", "RETURN;")
            for operator, function in [("->", "captured_arrow"), ("->>", "captured_arrow_text")]:
                owner.execute(f"CREATE OPERATOR public.{operator} (LEFTARG = jsonb, RIGHTARG = jsonb, "
                              f"FUNCTION = public.{function})")

        def captured(conn):
            calls = [row[0] for row in velatest.rows(conn, "SELECT call FROM public.captured")]
            raised = velatest.value(conn, f"SELECT rolsuper FROM pg_roles WHERE rolname = '{OWNER_ROLE}'")
            conn.execute("DELETE FROM public.captured")
            conn.execute(f"ALTER ROLE {OWNER_ROLE} NOSUPERUSER")
            return calls, raised

        with velatest.connect(OWNED_DATABASE) as conn:
            self.assertEqual(velatest.value(conn, "SHOW search_path"), '"$user", public')
            # A report to read.
            plant(f"backtrace-{PLANTED_ID}-1-0", json.dumps({"origin": None, "backtrace": {"frames": [
                {"ip": 1, "symbol_address": 1, "module_base_address": None,
                 "symbols": [{"name": list(b"main"), "addr": 1, "filename": "m.c", "lineno": 1, "colno": 1}]}],
                "actual_start_index": 0}}))

            # The decoys do capture the calls the documents showed before, and near matches.
            for call, decoy_reached in [
                    ("SELECT vela_backtrace_purge('7 days')", "public.vela_backtrace_purge(older_than text)"),
                    ("SELECT public.vela_backtrace_purge('7 days')", "public.vela_backtrace_purge(older_than text)"),
                    ("SELECT vela_backtrace_purge(interval '7 days')",
                     f"{superuser_schema}.vela_backtrace_purge(older_than interval)"),
                    ("SELECT count(*) FROM vela_backtrace_frames('backtrace-1-1-1')",
                     f"{superuser_schema}.vela_backtrace_frames(name text, {FRAMES_OUT})"),
                    ("SELECT convert_from('\\x41'::bytea, 'UTF8')", "public.convert_from(bytes bytea, encoding text)"),
                    ("""SELECT '{"a": 1}'::jsonb -> '"a"'""", "public.captured_arrow(jsonb, jsonb)")]:
                with self.subTest(undocumented=call):
                    conn.execute(call)
                    self.assertEqual(captured(conn), ([decoy_reached], "t"))
            for call in ("SELECT vela_backtrace_purge()", "SELECT public.vela_backtrace_purge()"):
                with self.subTest(undocumented=call):
                    self.assertEqual(velatest.error(conn, call).sqlstate, "42725")

            # The calls as the documents write them, in their order, run the extension's own.
            for document, statements in blocks:
                for statement in statements:
                    with self.subTest(document=document, statement=statement):
                        conn.execute(statement)
                        self.assertEqual(captured(conn), ([], "f"))
            self.assertEqual(report_names(), set())
            self.assertEqual(velatest.value(
                conn, "SELECT has_function_privilege('ops', 'public.vela_backtrace_purge(interval)', 'EXECUTE')"),
                "t")

        # Overloads whose arguments all have defaults can make a documented call ambiguous, an
        # error that runs neither function; they capture none. The documents' role is made again.
        with velatest.connect(OWNED_DATABASE) as conn:
            conn.execute("DROP OWNED BY ops")
            conn.execute("DROP ROLE ops")
        with velatest.connect(OWNED_DATABASE, user=OWNER_ROLE) as owner:
            decoy(owner, f"public.vela_backtrace_reports(extra integer DEFAULT 0, {REPORTS_OUT})", "SETOF record",
                  "RETURN;")
            decoy(owner, "public.vela_backtrace_report(name text, extra integer DEFAULT 0)", "jsonb")
            decoy(owner, f"public.vela_backtrace_frames(name text, extra integer DEFAULT 0, {FRAMES_OUT})",
                  "SETOF record", "RETURN;")
            decoy(owner, "public.vela_backtrace_purge(older_than interval, extra integer DEFAULT 0)", "bigint")
        with velatest.connect(OWNED_DATABASE) as conn:
            for document, statements in blocks:
                for statement in statements:
                    with self.subTest(document=document, statement=statement, defaults=True):
                        try:
                            conn.execute(statement)
                        except psycopg.Error as failure:
                            self.assertEqual(failure.sqlstate, "42725", failure)
                        self.assertEqual(captured(conn), ([], "f"))


if __name__ == "__main__":
    velatest.main()
