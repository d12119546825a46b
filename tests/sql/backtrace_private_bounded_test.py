"""Backtrace reports that any role can cause, in a cluster of their own where reports are on for
every session (vela.enable_backtrace = on in postgresql.conf): the paths under the data
directory that the report writer names stay in the server log, and the limits on the reports of
one process and on the files of the backtrace directory hold, also for sessions that write at
the same time. The client sees the same error for every fault, written or dropped."""

import os
import shutil
import unittest

import velatest

PLAIN_ROLE = "vela_plain"
HOOK_REPORT = "vela panic detected (location "
FAULT_OUTCOME = ("38000|panic: index out of bounds: the len is 1 but the index is 1|"
                 "some vela code caused a panic|find out what vela code caused the panic")
DROPPED = "LOG:  Backtrace reports of this process are being dropped: the limit of "
PROCESS_LIMIT = DROPPED + "200 reports per process was reached"
DIRECTORY_LIMIT = DROPPED + "2000 files in the backtrace directory was reached"

# Each fault caught on its own; the outcome as the client sees it.
CATCH_FAULTS = """
CREATE FUNCTION catch_faults(n int) RETURNS SETOF text LANGUAGE plpgsql AS $$
DECLARE
    text_without_colon text := 'x';
    state text;
    message text;
    detail text;
    hint text;
BEGIN
    FOR i IN 1..n LOOP
        BEGIN
            PERFORM text_without_colon::vela;
        EXCEPTION WHEN OTHERS THEN
            GET STACKED DIAGNOSTICS state = RETURNED_SQLSTATE, message = MESSAGE_TEXT,
                detail = PG_EXCEPTION_DETAIL, hint = PG_EXCEPTION_HINT;
            RETURN NEXT concat_ws('|', state, message, detail, hint);
        END;
    END LOOP;
END
$$"""


def report_texts(received):
    """Every field of every notice, as one text each."""
    return [" ".join(str(value) for value in vars(notice).values() if value is not None)
            for notice in received]


class PrivateAndBoundedReports(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.cluster = velatest.OwnCluster("sqltest-backtrace", "vela.enable_backtrace = on\n")
        try:
            with cls.cluster.connect() as admin:
                admin.execute("CREATE EXTENSION vela")
                admin.execute(CATCH_FAULTS)
                admin.execute(f"CREATE ROLE {PLAIN_ROLE} LOGIN")
        except BaseException:
            cls.cluster.remove()
            raise
        cls.directory = velatest.backtrace_dir(cls.cluster.pgdata)

    @classmethod
    def tearDownClass(cls):
        cls.cluster.remove()

    def setUp(self):
        # An empty backtrace directory, made by the server, so that it can write into it.
        if not os.path.isdir(self.directory):
            with self.cluster.connect() as admin:
                velatest.error(admin, "SELECT 'x'::vela")
        for name in os.listdir(self.directory):
            path = os.path.join(self.directory, name)
            if os.path.isdir(path):
                shutil.rmtree(path)
            else:
                os.remove(path)

    def run_sessions(self, count, faults):
        """count sessions of the ordinary role, with client_min_messages = log, each catching
        faults faults, all at the same time; (pid, outcomes, notices) of each."""
        sessions = [self.cluster.connect(user=PLAIN_ROLE) for _ in range(count)]
        results = [None] * count

        def run(index, start):
            conn = sessions[index]
            received = velatest.notices(conn)
            conn.execute("SET client_min_messages = log")
            start()
            outcomes = [row[0] for row in velatest.rows(conn, f"SELECT catch_faults({faults})")]
            results[index] = (conn.info.backend_pid, outcomes, received)

        try:
            velatest.at_once(run, range(count))
        finally:
            for conn in sessions:
                conn.close()
        return results

    def assert_client_sees_only_the_faults(self, outcomes, received, faults):
        self.assertEqual(outcomes, [FAULT_OUTCOME] * faults)
        # The fault hook's own LOG report, once a fault, and nothing else.
        self.assertEqual(len(received), faults)
        for notice in received:
            self.assertEqual(notice.severity_nonlocalized, "LOG")
            self.assertTrue(notice.message_primary.startswith(HOOK_REPORT), notice.message_primary)

    def assert_nothing_went_to_standard_error(self, log):
        self.assertNotIn('"actual_start_index"', log.text())

    def test_reports_that_name_a_path_stay_in_the_server_log(self):
        name_of = lambda pid: os.path.join(self.directory, f"backtrace-{pid}-{pid}-0")
        cases = {
            "file written": lambda pid: f"LOG:  Writing backtrace to {name_of(pid)}",
            "file cannot be made": lambda pid: f"LOG:  Unable to create backtrace output file "
                                               f"{name_of(pid)}: Permission denied (os error 13)",
            "directory cannot be made": lambda pid: f"LOG:  Unable to create directory "
                                                    f"{self.directory} for backtrace output: ",
        }
        for case, expected_line in cases.items():
            with self.subTest(case=case), self.cluster.connect(user=PLAIN_ROLE) as plain:
                pid = plain.info.backend_pid
                received = velatest.notices(plain)
                plain.execute("SET client_min_messages = log")
                log = self.cluster.log()
                if case == "file cannot be made":
                    os.chmod(self.directory, 0o555)
                if case == "directory cannot be made":
                    os.rename(self.directory, self.directory + ".away")
                    open(self.directory, "w").close()
                try:
                    error = velatest.error(plain, "SELECT 'x'::vela")
                finally:
                    if case == "file cannot be made":
                        os.chmod(self.directory, 0o700)
                    if case == "directory cannot be made":
                        os.remove(self.directory)
                        os.rename(self.directory + ".away", self.directory)
                self.assertEqual(error.sqlstate, "38000")
                self.assertEqual(len(received), 1)
                self.assertTrue(received[0].message_primary.startswith(HOOK_REPORT))
                for text in report_texts(received) + [str(error.message_primary)]:
                    self.assertNotIn(self.cluster.pgdata, text)
                lines = log.lines(pid)
                self.assertTrue(any(expected_line(pid) in line for line in lines), "\n".join(lines))

    def test_a_process_writes_at_most_200_reports(self):
        log = self.cluster.log()
        for pid, outcomes, received in self.run_sessions(2, 205):
            self.assert_client_sees_only_the_faults(outcomes, received, 205)
            self.assertEqual(len(velatest.backtrace_files(pid, self.cluster.pgdata)), 200)
            drops = [line for line in log.lines(pid) if DROPPED in line]
            self.assertEqual(len(drops), 1, drops)
            self.assertIn(PROCESS_LIMIT, drops[0])
        self.assert_nothing_went_to_standard_error(log)

    def test_the_directory_holds_at_most_2000_files(self):
        # Files of any name count. 24 places are left, and four sessions ask for 48 at once.
        for n in range(2000 - 24):
            open(os.path.join(self.directory, f"dummy-{n}"), "w").close()
        log = self.cluster.log()
        results = self.run_sessions(4, 12)
        self.assertEqual(len(os.listdir(self.directory)), 2000)
        written = {pid: len(velatest.backtrace_files(pid, self.cluster.pgdata))
                   for pid, _, _ in results}
        self.assertEqual(sum(written.values()), 24)
        for pid, outcomes, received in results:
            self.assert_client_sees_only_the_faults(outcomes, received, 12)
            drops = [line for line in log.lines(pid) if DROPPED in line]
            # One line for each session that had reports dropped.
            self.assertEqual(len(drops), 1 if written[pid] < 12 else 0, drops)
            for line in drops:
                self.assertIn(DIRECTORY_LIMIT, line)
        self.assert_nothing_went_to_standard_error(log)


if __name__ == "__main__":
    velatest.main()
