"""Global ids that keep their order in a real server: the table of cases every client is held to
(clients/ordered_ids.json) read by the server (vela_id_time, ORDER BY), and vela_new_global's ids:
valid version 8 UUIDs, never local, increasing within a backend, the clock's time, distinct
across backends and parallel workers, and in order across sessions one after another, in one
millisecond too."""

import json
import os
import random
import sys
import unittest
import uuid

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import velatest  # noqa: E402
from velatest import DatabaseTestCase  # noqa: E402

with open(os.path.join(velatest.SOURCE_DIR, "clients", "ordered_ids.json")) as cases_file:
    CASES = json.load(cases_file)


def literal_list(texts):
    return ", ".join(f"{velatest.quote_literal(text)}::vela" for text in texts)


def time_ms_sql(expression):
    return f"(extract(epoch FROM vela_id_time({expression})) * 1000)::bigint"


class OrderedIds(DatabaseTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute("CREATE EXTENSION vela")

    def test_table_times_are_the_servers(self):
        cases = list(CASES["times"])
        for sequence in CASES["sequences"]:
            cases += [{"vela": f"7:{step['id']}", "unix_ms": step["unix_ms"]} for step in sequence["steps"]]
        found = velatest.rows(self.conn, "SELECT " + ", ".join(
            time_ms_sql(f"{velatest.quote_literal(case['vela'])}::vela") for case in cases))[0]
        for case, read in zip(cases, found):
            expected = None if case["unix_ms"] is None else str(case["unix_ms"])
            self.assertEqual(read, expected, case["vela"])

    def test_table_order_is_the_servers(self):
        expected = CASES["order"]
        shuffled = random.Random(7).sample(expected, len(expected))
        found = velatest.rows(self.conn, f"SELECT u.v::text AS t FROM unnest(ARRAY[{literal_list(shuffled)}]) AS u(v) ORDER BY u.v")
        self.assertEqual([row[0] for row in found], expected)
        # The ids of each sequence of the table increase as they were made.
        for sequence in CASES["sequences"]:
            ids = [f"7:{step['id']}" for step in sequence["steps"]]
            if len(ids) < 2 or sequence["steps"][-1]["unix_ms"] == 2**48 - 1:
                continue  # at the time field's last value order is not kept
            found = velatest.rows(self.conn, f"SELECT u.v::text AS t FROM unnest(ARRAY[{literal_list(ids)}]) AS u(v) ORDER BY u.v")
            self.assertEqual([row[0] for row in found], ids, sequence["name"])

    def test_new_ids_of_one_statement(self):
        before_ms = int(velatest.value(self.conn, "SELECT (extract(epoch FROM clock_timestamp()) * 1000)::bigint"))
        found = velatest.rows(self.conn, """
            CREATE TEMP TABLE made AS
              SELECT n, vela_new_global(-3) AS v FROM generate_series(1, 20000) n;
            SELECT (SELECT array_agg(v ORDER BY n) = array_agg(v ORDER BY v) FROM made),
                   count(DISTINCT v), count(*) FILTER (WHERE vela_is_id_local(v)),
                   count(*) FILTER (WHERE vela_obj(v) <> -3),
                   min(""" + time_ms_sql("v") + "), max(" + time_ms_sql("v") + """),
                   (extract(epoch FROM clock_timestamp()) * 1000)::bigint
              FROM made""")[0]
        in_order, distinct, local, other_obj, first_ms, last_ms, after_ms = found
        self.assertEqual(in_order, "t")
        self.assertEqual((distinct, local, other_obj), ("20000", "0", "0"))
        self.assertLessEqual(before_ms, int(first_ms))
        # 20,000 ids never run the counter over: none borrows a millisecond past the clock.
        self.assertLessEqual(int(last_ms), int(after_ms))
        for text, in velatest.rows(self.conn, "SELECT vela_id_global(v)::text FROM made ORDER BY random() LIMIT 200"):
            made = uuid.UUID(text)
            self.assertEqual(made.version, 8, text)
            self.assertEqual(made.variant, uuid.RFC_4122, text)
        self.conn.execute("DROP TABLE made")

    def test_null_and_declaration(self):
        self.assertIsNone(velatest.value(self.conn, "SELECT vela_new_global(NULL)"))
        self.assertIsNone(velatest.value(self.conn, "SELECT vela_id_time(NULL)"))
        found = velatest.rows(self.conn, """
            SELECT proname, provolatile, proparallel, proisstrict FROM pg_catalog.pg_proc
             WHERE proname IN ('vela_new_global', 'vela_id_time') ORDER BY proname""")
        self.assertEqual(found, [["vela_id_time", "i", "s", "t"], ["vela_new_global", "v", "s", "t"]])

    def test_sessions_one_after_another_keep_their_order(self):
        # A round trip takes longer than a microsecond, so each id is made a step of the clock
        # after the one before, mostly in the same millisecond.
        sessions = [self.connect() for _ in range(3)]
        try:
            made = []
            for turn in range(60):
                made.append(velatest.value(sessions[turn % 3], "SELECT vela_new_global(1)"))
            found = velatest.rows(self.conn, f"SELECT u.v::text AS t FROM unnest(ARRAY[{literal_list(made)}]) AS u(v) ORDER BY u.v")
            self.assertEqual([row[0] for row in found], made)
        finally:
            for session in sessions:
                session.close()

    def test_parallel_workers_and_sessions_make_distinct_ids(self):
        self.conn.execute("CREATE TABLE spread AS SELECT n FROM generate_series(1, 200000) n")
        self.addCleanup(self.conn.execute, "DROP TABLE spread")
        self.conn.execute("ANALYZE spread")
        self.addCleanup(self.conn.execute, "DROP TABLE IF EXISTS parallel_made")
        with self.connect() as session:
            session.execute("SET parallel_setup_cost = 0")
            session.execute("SET parallel_tuple_cost = 0")
            session.execute("SET min_parallel_table_scan_size = 0")
            session.execute("SET max_parallel_workers_per_gather = 4")
            # The workers make the ids: the parallel scan's output calls the generator.
            plan = "\n".join(row[0] for row in velatest.rows(session, """
                EXPLAIN (ANALYZE, VERBOSE, COSTS OFF, TIMING OFF)
                CREATE TABLE parallel_made AS SELECT vela_new_global(1) AS v FROM spread"""))
            self.assertRegex(plan, r"Workers Launched: [1-9]")
            self.assertRegex(plan, r"Parallel Seq Scan on public\.spread.*\n\s*Output: vela_new_global")
        self.assertEqual(velatest.rows(self.conn, "SELECT count(*), count(DISTINCT v) FROM parallel_made"),
                         [["200000", "200000"]])

        def make(_, start):
            with self.connect() as session:
                start()
                session.execute("INSERT INTO parallel_made SELECT vela_new_global(2) FROM generate_series(1, 20000)")
        velatest.at_once(make, range(4))
        self.assertEqual(velatest.rows(self.conn, "SELECT count(*), count(DISTINCT v) FROM parallel_made"),
                         [["280000", "280000"]])


if __name__ == "__main__":
    unittest.main(verbosity=2)
