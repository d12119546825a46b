"""What the planner keeps in a backend between plans: the extension's functions and operators,
found once by name, and each column's statistics of its object numbers, decoded once. Both are
dropped when the server says the catalog changed, in this session or in another: a session that
planned before plans after an ANALYZE by the new statistics, and after one of the extension's
operators was dropped by the catalog as it is now."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import velatest  # noqa: E402
from velatest import DatabaseTestCase  # noqa: E402


def plan_of(conn, query):
    return json.loads(velatest.value(conn, f"EXPLAIN (FORMAT JSON) {query}"))[0]["Plan"]


def make_refs(conn, obj):
    """10,000 references, all of object obj, analysed; no index, so an estimate past the sample's
    objects has nothing but the statistics to go by."""
    conn.execute("DROP TABLE IF EXISTS refs")
    conn.execute(f"CREATE TABLE refs AS SELECT vela_local({obj}, i) AS ref FROM generate_series(1, 10000) i")
    conn.execute("ANALYZE refs")


class KeptBetweenPlans(DatabaseTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute("CREATE EXTENSION vela")

    def planned_rows(self, conn, obj):
        return plan_of(conn, f"SELECT * FROM refs WHERE vela_obj_is(ref, {obj})")["Plan Rows"]

    def test_statistics_follow_each_analyze(self):
        # The planning session first sees object 1 hold every reference; then the table holds only
        # object 2, analysed by this session or by another one.
        for where in ("this session", "another session"):
            with self.subTest(analysed_by=where), self.connect() as planner:
                make_refs(planner, 1)
                self.assertEqual((self.planned_rows(planner, 1), self.planned_rows(planner, 2)), (10000, 1))
                with self.connect() as other:
                    analyser = planner if where == "this session" else other
                    analyser.execute("TRUNCATE refs")
                    analyser.execute("INSERT INTO refs SELECT vela_local(2, i) FROM generate_series(1, 10000) i")
                    analyser.execute("ANALYZE refs")
                self.assertEqual((self.planned_rows(planner, 1), self.planned_rows(planner, 2)), (1, 10000))

    def test_catalog_follows_a_dropped_operator(self):
        # A session that joined by ref @= obj plans the same join by the call once the operator is
        # gone (dropped by this session or by another one), and finds the same rows; a kept OID
        # of the dropped operator would fail the plan.
        join = "SELECT * FROM refs r JOIN objects o ON vela_obj_is(r.ref, o.id)"
        for where in ("this session", "another session"):
            database = f"vela_kept_operator_{where.split()[0]}"
            self.fresh_database(database)
            with self.subTest(dropped_by=where), velatest.connect(database) as planner:
                planner.execute("CREATE EXTENSION vela")
                make_refs(planner, 1)
                planner.execute("CREATE TABLE objects AS SELECT 1::bigint AS id")
                planner.execute("ANALYZE objects")
                self.assertIn("@=", json.dumps(plan_of(planner, join)))
                with velatest.connect(database) as other:
                    dropper = planner if where == "this session" else other
                    dropper.execute("ALTER EXTENSION vela DROP OPERATOR @= (vela, bigint)")
                    dropper.execute("DROP OPERATOR @= (vela, bigint) CASCADE")
                self.assertNotIn("@=", json.dumps(plan_of(planner, join)))
                self.assertEqual(velatest.value(planner, f"SELECT count(*) FROM ({join}) j"), "10000")
                # The bounds of a constant object are the extension's all the same.
                scan = plan_of(planner, "SELECT * FROM refs WHERE vela_obj_is(ref, 1)")
                self.assertEqual(scan["Plan Rows"], 10000)
                self.assertIn("ref >= ", scan["Filter"])


if __name__ == "__main__":
    velatest.main()
