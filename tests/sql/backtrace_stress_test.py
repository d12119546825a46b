"""Backtrace reports under stress, in a cluster of their own with reports on for every session:
names that something else holds stay untouched and a FIFO at one does not block; a directory
lock held from outside gives way to a statement timeout, a cancel and a fast
shutdown; cancels during reports leave no empty or broken report; the deepest recursion that
max_stack_depth allows gives a bounded report, fast; reports that fall back to standard error
arrive whole in the server log; and a backend's private memory stays near what it was before its
first report."""

import datetime
import fcntl
import json
import os
import random
import re
import shutil
import stat
import subprocess
import threading
import time
import unittest

import psycopg

import velatest

DROPPED_LOCKED = "LOG:  A backtrace report was dropped: the backtrace directory stayed locked for 1000 ms"
DROPPED_INTERRUPTED = ("LOG:  A backtrace report was dropped: the wait for the lock on the backtrace "
                       "directory was interrupted")
DOCUMENT_START = '{\n  "origin": '
MAX_REPORT_BYTES = 1 << 20
MAX_REPORT_FRAMES = 240 + 1 + 16
LEFT_OUT = re.compile(r"<(\d+) frames left out>")

SETUP = [
    "CREATE EXTENSION vela",
    # n faults, each caught on its own.
    """CREATE FUNCTION catch_faults(n int) RETURNS int LANGUAGE plpgsql AS $$
    DECLARE
        text_without_colon text := 'x';
    BEGIN
        FOR i IN 1..n LOOP
            BEGIN
                PERFORM text_without_colon::vela;
            EXCEPTION WHEN external_routine_exception THEN NULL;
            END;
        END LOOP;
        RETURN n;
    END
    $$""",
    # Recurses until the stack depth limit stops it (or to depth when given), then faults at the
    # deepest level that can: the milliseconds of that fault, report included.
    """CREATE FUNCTION fault_at_depth(level int, depth int) RETURNS float8 LANGUAGE plpgsql AS $$
    DECLARE
        text_without_colon text := 'x';
        started timestamptz;
    BEGIN
        IF level = depth THEN
            RAISE EXCEPTION USING ERRCODE = 'statement_too_complex';
        END IF;
        RETURN fault_at_depth(level + 1, depth);
    EXCEPTION WHEN statement_too_complex THEN
        started := clock_timestamp();
        BEGIN
            PERFORM text_without_colon::vela;
        EXCEPTION WHEN external_routine_exception THEN
            RETURN 1000 * extract(epoch FROM clock_timestamp() - started);
        END;
    END
    $$""",
]


def documents_in(text):
    """Every report document that starts in text, parsed; a start that does not parse fails."""
    decoder = json.JSONDecoder()
    found, at = [], text.find(DOCUMENT_START)
    while at >= 0:
        document, end = decoder.raw_decode(text, at)
        found.append(document)
        at = text.find(DOCUMENT_START, end)
    return found


def left_out_of(document):
    """The count of the frames-left-out frame, or None when the document has none."""
    counts = []
    for frame in document["backtrace"]["frames"]:
        for symbol in frame["symbols"]:
            if symbol["name"] is not None:
                match = LEFT_OUT.fullmatch(bytes(symbol["name"]).decode(errors="replace"))
                if match:
                    counts.append(int(match.group(1)))
    assert len(counts) <= 1, counts
    return counts[0] if counts else None


class StressedReports(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.cluster = velatest.OwnCluster("sqltest-backtrace-stress",
                                          "vela.enable_backtrace = on\nmax_connections = 40\n"
                                          "log_timezone = 'UTC'\n")
        try:
            with cls.cluster.connect() as admin:
                for statement in SETUP:
                    admin.execute(statement)
        except BaseException:
            cls.cluster.remove()
            raise
        cls.directory = velatest.backtrace_dir(cls.cluster.pgdata)

    @classmethod
    def tearDownClass(cls):
        cls.cluster.remove()

    def setUp(self):
        # An empty backtrace directory, made by the server, so that it can write into it.
        if os.path.isfile(self.directory):
            os.remove(self.directory)
        if not os.path.isdir(self.directory):
            with self.cluster.connect() as admin:
                velatest.error(admin, "SELECT 'x'::vela")
        for name in os.listdir(self.directory):
            path = os.path.join(self.directory, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)

    def report_files(self):
        return [os.path.join(self.directory, name) for name in os.listdir(self.directory)]

    def in_background(self, conn, sql):
        """Runs sql on conn in a thread; returns the thread and a dict that gets the outcome
        ("error": the psycopg error or None), "seconds", the statement's wall time, and "ended",
        the time.monotonic() of its end."""
        outcome = {}

        def run():
            started = time.monotonic()
            try:
                conn.execute(sql)
                outcome["error"] = None
            except psycopg.Error as error:
                outcome["error"] = error
            outcome["ended"] = time.monotonic()
            outcome["seconds"] = outcome["ended"] - started

        thread = threading.Thread(target=run)
        thread.start()
        return thread, outcome

    def test_lock_held_from_outside_gives_way(self):
        # Each fault would wait its full second: 100 of them in one statement end only because
        # the wait gives way to what the server must serve. The time each case may take past
        # what ends it is one fault's, measured here with the lock held: its wait, and its
        # capture and symbolization, which take what the machine gives them.
        holder = os.open(self.directory, os.O_RDONLY | os.O_DIRECTORY)
        fcntl.flock(holder, fcntl.LOCK_EX)
        try:
            with self.cluster.connect() as conn:
                log = self.cluster.log()
                started = time.monotonic()
                self.assertEqual(velatest.value(conn, "SELECT catch_faults(1)"), "1")
                one_fault = time.monotonic() - started
                self.assertGreaterEqual(one_fault, 1)
                lines = log.lines(conn.info.backend_pid)
                self.assertTrue(any(DROPPED_LOCKED in line for line in lines), "\n".join(lines))
            # What a loaded machine adds to a cancel's delivery and the statement's end.
            slack = 1

            with self.subTest(case="statement timeout"), self.cluster.connect() as conn:
                log = self.cluster.log()
                conn.execute("SET statement_timeout = '1s'")
                started = time.monotonic()
                error = velatest.error(conn, "SELECT catch_faults(100)")
                self.assertLess(time.monotonic() - started, 1 + one_fault + slack)
                self.assertEqual(error.sqlstate, "57014")
                lines = log.lines(conn.info.backend_pid)
                self.assertTrue(any(DROPPED_LOCKED in line or DROPPED_INTERRUPTED in line
                                    for line in lines), "\n".join(lines))

            with self.subTest(case="cancel"), self.cluster.connect() as conn, \
                    self.cluster.connect() as admin:
                log = self.cluster.log()
                pid = conn.info.backend_pid
                thread, outcome = self.in_background(conn, "SELECT catch_faults(100)")
                # The cancel comes once a first wait has run out, however long its fault took.
                deadline = time.monotonic() + 60
                while not any(DROPPED_LOCKED in line for line in log.lines(pid)):
                    self.assertTrue(thread.is_alive() and time.monotonic() < deadline,
                                    "no fault waited out the lock")
                    time.sleep(0.01)
                cancelled = time.monotonic()
                velatest.value(admin, f"SELECT pg_cancel_backend({pid})")
                thread.join(one_fault + 10)
                self.assertFalse(thread.is_alive())
                self.assertLess(outcome["ended"] - cancelled, one_fault + slack)
                self.assertEqual(outcome["error"].sqlstate, "57014")
                lines = log.lines(pid)
                self.assertTrue(any(DROPPED_INTERRUPTED in line for line in lines), "\n".join(lines))

            with self.subTest(case="fast shutdown"):
                conn = self.cluster.connect()
                thread, outcome = self.in_background(conn, "SELECT catch_faults(100)")
                time.sleep(0.5)
                started = time.monotonic()
                stopped = subprocess.run(
                    ["bash", "-c", f'source {velatest.CLUSTER_LIBRARY}; cluster_as_server '
                     f'"$PG_BINDIR/pg_ctl" -D "$1" -m fast -w -t 30 stop', "x",
                     self.cluster.pgdata], capture_output=True, text=True)
                self.assertEqual(stopped.returncode, 0, stopped.stdout + stopped.stderr)
                # The server's own shutdown (a checkpoint) takes a few seconds at most.
                self.assertLess(time.monotonic() - started, one_fault + slack + 4)
                thread.join(10)
                self.assertFalse(thread.is_alive())
                self.assertIsNotNone(outcome["error"])
                conn.close()
                self.cluster._run('cluster_start "$1"', self.cluster.dir)
        finally:
            os.close(holder)
        self.assertEqual(self.report_files(), [])

    def test_names_taken_stay_untouched_and_a_fifo_does_not_block(self):
        # Reports of an earlier backend with the same process id at -0 and -1, a FIFO at -2.
        with self.cluster.connect() as conn:
            pid = conn.info.backend_pid
            name = lambda n: os.path.join(self.directory, f"backtrace-{pid}-{pid}-{n}")
            kept = {0: b"an earlier report", 1: b"another earlier report"}
            for n, text in kept.items():
                with open(name(n), "wb") as planted:
                    planted.write(text)
            os.mkfifo(name(2))
            thread, outcome = self.in_background(conn, "SELECT 'x'::vela")
            thread.join(10)
            if thread.is_alive():
                # Release a writer that opened the FIFO, so that the test ends.
                os.close(os.open(name(2), os.O_RDONLY | os.O_NONBLOCK))
                thread.join(10)
                self.fail("the fault blocked on the FIFO at its report's name")
            self.assertEqual(outcome["error"].sqlstate, "38000")
            for n, text in kept.items():
                with open(name(n), "rb") as planted:
                    self.assertEqual(planted.read(), text)
            self.assertTrue(stat.S_ISFIFO(os.lstat(name(2)).st_mode))
            with open(name(3), "rb") as report:
                self.assertEqual(list(json.loads(report.read())), ["origin", "backtrace"])
            self.assertEqual(velatest.backtrace_files(pid, self.cluster.pgdata),
                             {os.path.basename(name(n)) for n in range(4)})

    def test_timeouts_during_reports_leave_no_empty_or_broken_file(self):
        sessions, statements = 16, 40
        outcomes = []

        def run(seed, start):
            rng = random.Random(seed)
            with self.cluster.connect() as conn:
                start()
                for _ in range(statements):
                    # A timeout that falls due in the last report of a statement is served
                    # when the server next checks, which may be in the next statement.
                    try:
                        conn.execute(f"SET statement_timeout = '{rng.randint(2, 12)}ms'; "
                                     f"SELECT catch_faults({rng.randint(1, 4)})")
                        outcomes.append("done")
                    except psycopg.errors.QueryCanceled:
                        outcomes.append("cancelled")

        velatest.at_once(run, range(sessions))
        self.assertGreater(outcomes.count("cancelled"), 0, "no statement was cancelled")
        files = self.report_files()
        self.assertGreater(len(files), sessions)
        for path in files:
            with open(path, "rb") as report:
                text = report.read()
            self.assertGreater(len(text), 0, f"{path} is empty")
            document = json.loads(text)
            self.assertEqual(list(document), ["origin", "backtrace"])

    def test_deepest_recursion_gives_a_bounded_report_fast(self):
        with self.cluster.connect() as conn:
            pid = conn.info.backend_pid
            # The highest max_stack_depth the server's stack allows: as its refusal says.
            refusal = velatest.error(conn, "SET max_stack_depth = '1000000000kB'")
            limit = re.search(r"must not exceed (\d+kB)", str(refusal.message_detail))
            self.assertIsNotNone(limit, refusal.message_detail)
            conn.execute(f"SET max_stack_depth = '{limit.group(1)}'")
            # The same places once shallow first, so that the deep fault's report is a later one.
            velatest.value(conn, "SELECT fault_at_depth(0, 20)")
            before = set(self.report_files())
            log = self.cluster.log()
            fault_ms = float(velatest.value(conn, "SELECT fault_at_depth(0, NULL)"))
            written = set(self.report_files()) - before
            self.assertEqual(len(written), 1, written)
            path = written.pop()
            self.assertLessEqual(os.path.getsize(path), MAX_REPORT_BYTES)
            with open(path, "rb") as report:
                text = report.read()
            self.assertTrue(text.startswith(DOCUMENT_START.encode()) and text.endswith(b"\n}"))
            document = json.loads(text)
            frames = document["backtrace"]["frames"]
            self.assertLessEqual(len(frames), MAX_REPORT_FRAMES)
            left_out = left_out_of(document)
            self.assertIsNotNone(left_out)
            # Thousands of levels, each of several frames.
            self.assertGreater(left_out, 2000)
            # The report's own time: from the line that names its file, made right after the file,
            # to the file's last write. The fault as a whole takes longer: each of the server's
            # own reports of it gathers the context lines of every PL/pgSQL level.
            named = [line for line in log.lines(pid) if f"LOG:  Writing backtrace to {path}" in line]
            self.assertEqual(len(named), 1)
            logged = datetime.datetime.strptime(" ".join(named[0].split()[:2]), "%Y-%m-%d %H:%M:%S.%f")
            logged = logged.replace(tzinfo=datetime.timezone.utc).timestamp()
            report_ms = 1000 * (os.stat(path).st_mtime - logged)
            print(f"max_stack_depth {limit.group(1)}: {len(frames)} frames kept, {left_out} left out, "
                  f"{len(text)} bytes; report {report_ms:.1f} ms, the whole fault {fault_ms:.1f} ms")
            if not velatest.SANITIZED:
                self.assertLessEqual(report_ms, 100)

    def test_reports_on_standard_error_stay_whole(self):
        # The directory unusable: a file in its place.
        shutil.rmtree(self.directory)
        open(self.directory, "w").close()
        sessions = 8
        conns = [self.cluster.connect() for _ in range(sessions)]
        log = self.cluster.log()
        try:
            def run(conn, start):
                start()
                velatest.error(conn, "SELECT 'x'::vela")

            velatest.at_once(run, conns)
        finally:
            for conn in conns:
                conn.close()
        documents = documents_in(log.text())
        self.assertEqual(len(documents), sessions)
        for document in documents:
            self.assertEqual(list(document), ["origin", "backtrace"])
            self.assertGreater(len(document["backtrace"]["frames"]), 3)

    def test_private_memory_stays_near_its_first_figure(self):
        with self.cluster.connect() as conn:
            pid = conn.info.backend_pid
            conn.execute("SET vela.enable_backtrace = off")
            velatest.value(conn, "SELECT catch_faults(5)")
            before = velatest.process_memory_bytes(pid, "RssAnon")
            conn.execute("SET vela.enable_backtrace = on")
            figures = {}
            for reports, more in ((1, 1), (50, 49)):
                velatest.value(conn, f"SELECT catch_faults({more})")
                figures[reports] = velatest.process_memory_bytes(pid, "RssAnon")
            print(f"RssAnon before the first report {before} bytes, "
                  + ", ".join(f"after {n}: {figure}" for n, figure in figures.items()))
            self.assertEqual(len(velatest.backtrace_files(pid, self.cluster.pgdata)), 50)
            if not velatest.SANITIZED:
                for reports, figure in figures.items():
                    self.assertLessEqual(figure - before, 4 << 20, f"after {reports} reports")


if __name__ == "__main__":
    velatest.main()
