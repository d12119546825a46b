"""Two sessions interleaved step by step against the foreign keys of vela columns, at READ
COMMITTED, REPEATABLE READ and SERIALIZABLE: each interleaving is a row of a table of cases, run
once on the vela key and once on the server's own key from two columns (obj bigint, id bigint) to
one table, and the two must end alike, step for step (what each step did, whether it waited).
After each, no reference may name a missing row. A step that waits is found as the server's
isolation tester finds it: its backend waits for a lock held by the other session."""

import concurrent.futures
import os
import sys
import time

import psycopg

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import velatest  # noqa: E402

LEVELS = ["READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"]

# The statements of a step, for the vela key and for the server's key.
VELA = {
    "ins": "INSERT INTO refs VALUES ('5:{0}')",
    "ins_cascade": "INSERT INTO refs_c VALUES ('5:{0}')",
    "upd_ref": "UPDATE refs SET ref = '5:{1}' WHERE ref = '5:{0}'",
    "del": "DELETE FROM photos WHERE id = {0}",
    "del_ref": "DELETE FROM refs WHERE ref = '5:{0}'",
    "upd_key": "UPDATE photos SET id = {1} WHERE id = {0}",
    "upd_other": "UPDATE photos SET title = 'changed' WHERE id = {0}",
    "add": "INSERT INTO photos VALUES ({0})",
}
SERVER = {
    "ins": "INSERT INTO refs2 VALUES (5, {0})",
    "ins_cascade": "INSERT INTO refs2_c VALUES (5, {0})",
    "upd_ref": "UPDATE refs2 SET id = {1} WHERE obj = 5 AND id = {0}",
    "del": "DELETE FROM photos2 WHERE id = {0}",
    "del_ref": "DELETE FROM refs2 WHERE obj = 5 AND id = {0}",
    "upd_key": "UPDATE photos2 SET id = {1} WHERE id = {0}",
    "upd_other": "UPDATE photos2 SET title = 'changed' WHERE id = {0}",
    "add": "INSERT INTO photos2 VALUES (5, {0})",
}

SCHEMA = """
    CREATE EXTENSION IF NOT EXISTS vela;
    DROP TABLE IF EXISTS refs, refs_c, photos, refs2, refs2_c, photos2;
    CREATE TABLE photos (id bigint PRIMARY KEY, title text);
    CREATE TABLE refs (ref vela);
    CREATE TABLE refs_c (ref vela);
    CREATE TABLE photos2 (obj bigint NOT NULL, id bigint NOT NULL, title text, PRIMARY KEY (obj, id));
    CREATE TABLE refs2 (obj bigint, id bigint, FOREIGN KEY (obj, id) REFERENCES photos2 (obj, id));
    CREATE TABLE refs2_c (obj bigint, id bigint,
                          FOREIGN KEY (obj, id) REFERENCES photos2 (obj, id) ON DELETE CASCADE ON UPDATE CASCADE);
    INSERT INTO photos SELECT n FROM generate_series(1, 10) n;
    INSERT INTO photos2 SELECT 5, n FROM generate_series(1, 10) n;
    INSERT INTO refs VALUES ('5:9');
    INSERT INTO refs2 VALUES (5, 9);
"""

# Each interleaving: steps of sessions "a" and "b" (BEGIN is at the isolation level of the case);
# "snap" takes the transaction's snapshot.
CASES = [
    ("a reference, then a delete of its row", [
        ("a", "begin"), ("a", "ins", 1), ("b", "begin"), ("b", "del", 1), ("a", "commit"), ("b", "commit")]),
    ("a delete, then a reference to the row", [
        ("b", "begin"), ("b", "del", 1), ("a", "begin"), ("a", "ins", 1), ("b", "commit"), ("a", "commit")]),
    ("a delete rolled back under a reference", [
        ("b", "begin"), ("b", "del", 1), ("a", "begin"), ("a", "ins", 1), ("b", "rollback"), ("a", "commit")]),
    ("a reference, then an update of the row's other columns", [
        ("a", "begin"), ("a", "ins", 2), ("b", "begin"), ("b", "upd_other", 2), ("b", "commit"), ("a", "commit")]),
    ("a reference, then a key update", [
        ("a", "begin"), ("a", "ins", 3), ("b", "begin"), ("b", "upd_key", 3, 103), ("a", "commit"),
        ("b", "commit")]),
    ("a key update, then a reference to the old key", [
        ("b", "begin"), ("b", "upd_key", 3, 103), ("a", "begin"), ("a", "ins", 3), ("b", "commit"),
        ("a", "commit")]),
    ("a reference moved to a row being deleted", [
        ("b", "begin"), ("b", "del", 4), ("a", "begin"), ("a", "upd_ref", 9, 4), ("b", "commit"), ("a", "commit")]),
    ("a snapshot taken before a delete commits, then a reference to the row", [
        ("a", "begin"), ("a", "snap"), ("b", "begin"), ("b", "del", 5), ("b", "commit"), ("a", "ins", 5),
        ("a", "commit")]),
    ("a snapshot taken before a reference commits, then a delete of the row", [
        ("b", "begin"), ("b", "snap"), ("a", "begin"), ("a", "ins", 6), ("a", "commit"), ("b", "del", 6),
        ("b", "commit")]),
    ("a reference deleted, its row deleted at once", [
        ("a", "begin"), ("a", "del_ref", 9), ("b", "begin"), ("b", "del", 9), ("a", "commit"), ("b", "commit")]),
    ("a row written again under a reference's check", [
        ("b", "begin"), ("b", "add", 20), ("a", "begin"), ("a", "ins", 20), ("b", "commit"), ("a", "commit")]),
    ("a cascade against a reference being written", [
        ("a", "begin"), ("a", "del", 7), ("b", "begin"), ("b", "ins_cascade", 7), ("a", "commit"),
        ("b", "commit")]),
    ("a reference being written against a cascade", [
        ("b", "begin"), ("b", "ins_cascade", 8), ("a", "begin"), ("a", "del", 8), ("b", "commit"),
        ("a", "commit")]),
]

DANGLING = """
    SELECT (SELECT count(*) FROM refs r WHERE NOT EXISTS (SELECT FROM photos p WHERE r.ref = vela_local(5, p.id)))
         + (SELECT count(*) FROM refs_c r WHERE NOT EXISTS (SELECT FROM photos p WHERE r.ref = vela_local(5, p.id)))
         + (SELECT count(*) FROM refs r WHERE vela_obj(r.ref) <> 5)"""


class Sessions:
    """Two sessions and a third that watches their locks."""

    def __init__(self, database):
        self.conns = {name: velatest.connect(database) for name in ("a", "b")}
        self.pids = {name: conn.info.backend_pid for name, conn in self.conns.items()}
        self.watcher = velatest.connect(database)
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=2)
        self.pending = {}

    def close(self):
        self.pool.shutdown(wait=True)
        for conn in [*self.conns.values(), self.watcher]:
            conn.close()

    @staticmethod
    def outcome(conn, sql):
        try:
            conn.execute(sql)
            return "ok"
        except psycopg.Error as raised:
            if raised.sqlstate is None:
                raise
            return raised.sqlstate

    def waits(self, name):
        return velatest.value(self.watcher, f"SELECT cardinality(pg_blocking_pids({self.pids[name]})) > 0") == "t"

    def step(self, name, sql):
        """What the step did: its outcome, or "waits" while it waits for the other session."""
        if name in self.pending:
            raise AssertionError(f"session {name} is still waiting")
        future = self.pool.submit(self.outcome, self.conns[name], sql)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                return future.result(timeout=0.02)
            except concurrent.futures.TimeoutError:
                pass
            if self.waits(name):
                self.pending[name] = future
                return "waits"
        raise AssertionError(f"{sql!r} neither ended nor waited for a lock")

    def finished(self):
        """The outcomes of the steps that waited, once the other session let them go."""
        done = {name: future.result(timeout=20) for name, future in self.pending.items()}
        self.pending.clear()
        return done


def run(database, level, steps, statements):
    sessions = Sessions(database)
    try:
        outcomes = []
        for name, kind, *args in steps:
            # A session whose step waited is let go by the other session's step before its next.
            waited = sessions.pending.pop(name, None)
            if waited is not None:
                outcomes.append(f"{name} then: {waited.result(timeout=20)}")
            if kind == "begin":
                sql = f"BEGIN ISOLATION LEVEL {level}"
            elif kind in ("commit", "rollback"):
                sql = kind.upper()
            elif kind == "snap":
                sql = "SELECT 1"
            else:
                sql = statements[kind].format(*args)
            outcomes.append(f"{name} {kind}: {sessions.step(name, sql)}")
            # A session that failed ends its transaction as the tester's does.
            if outcomes[-1].endswith(("23503", "40001")):
                sessions.conns[name].execute("ROLLBACK")
        for name, outcome in sessions.finished().items():
            outcomes.append(f"{name} then: {outcome}")
        for conn in sessions.conns.values():
            conn.execute("ROLLBACK")
        return outcomes
    finally:
        sessions.close()


class Interleavings(velatest.DatabaseTestCase):

    maxDiff = None

    def setUp(self):
        self.conn.execute(SCHEMA)
        self.conn.execute("SELECT vela_add_target(5, 'photos'); SELECT vela_add_foreign_key('refs', 'ref'); "
                          "SELECT vela_add_foreign_key('refs_c', 'ref', on_delete => 'cascade', "
                          "on_update => 'cascade')")

    def test_as_the_servers_own_keys(self):
        for level in LEVELS:
            for label, steps in CASES:
                with self.subTest(level=level, case=label):
                    self.setUp()
                    vela = run(self.database, level, steps, VELA)
                    server = run(self.database, level, steps, SERVER)
                    self.assertEqual(vela, server)
                    self.assertEqual(velatest.value(self.conn, DANGLING), "0")

    def test_a_target_registered_while_references_are_written(self):
        self.conn.execute("DROP TABLE IF EXISTS late; CREATE TABLE late (id bigint PRIMARY KEY); "
                          "INSERT INTO late VALUES (1), (2)")
        for level in LEVELS:
            with self.subTest(level=level):
                self.conn.execute("DELETE FROM refs WHERE vela_obj_is(ref, 7); "
                                  "SELECT vela_drop_target(7) FROM vela_targets WHERE obj = 7")
                sessions = Sessions(self.database)
                try:
                    a, b = sessions.conns["a"], sessions.conns["b"]
                    # Before the registration commits, the object has no target for anyone else.
                    a.execute("BEGIN; SELECT vela_add_target(7, 'late')")
                    self.assertEqual(sessions.step("b", "INSERT INTO refs VALUES ('7:1')"), "23503")
                    a.execute("COMMIT")
                    # A delete of the target's rows in flight holds the registration back, which
                    # then checks the rows as they are.
                    a.execute("SELECT vela_drop_target(7)")
                    b.execute(f"BEGIN ISOLATION LEVEL {level}; DELETE FROM late WHERE id = 2")
                    a.execute(f"BEGIN ISOLATION LEVEL {level}")
                    self.assertEqual(sessions.step("a", "SELECT vela_add_target(7, 'late')"), "waits")
                    b.execute("COMMIT")
                    self.assertEqual(sessions.finished(), {"a": "ok"})
                    a.execute("COMMIT")
                    self.assertEqual(sessions.step("b", "INSERT INTO refs VALUES ('7:2')"), "23503")
                    self.assertEqual(sessions.step("b", "INSERT INTO refs VALUES ('7:1')"), "ok")
                    # Unregistering waits for a reference in flight, then refuses.
                    b.execute("DELETE FROM refs WHERE vela_obj_is(ref, 7)")
                    b.execute(f"BEGIN ISOLATION LEVEL {level}; INSERT INTO refs VALUES ('7:1')")
                    self.assertEqual(sessions.step("a", "SELECT vela_drop_target(7)"), "waits")
                    b.execute("COMMIT")
                    self.assertEqual(sessions.finished(), {"a": "23503"})
                    # A reference written while the target is unregistered waits, then finds that the
                    # object has no target any more.
                    self.conn.execute("DELETE FROM refs WHERE vela_obj_is(ref, 7)")
                    a.execute("BEGIN; SELECT vela_drop_target(7)")
                    self.assertEqual(sessions.step("b", "INSERT INTO refs VALUES ('7:1')"), "waits")
                    a.execute("COMMIT")
                    self.assertEqual(sessions.finished(), {"b": "23503"})
                    self.conn.execute("INSERT INTO late VALUES (2)")
                finally:
                    sessions.close()
                self.assertEqual(velatest.value(self.conn, DANGLING), "0")


if __name__ == "__main__":
    velatest.main()
