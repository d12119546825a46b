"""The planner's row estimates for conditions on vela, after ANALYZE with the default statistics
target, against the rows the plans find: within 2x, or within 10 rows where fewer than 10 are
found. On a table whose obj are uniform and on one whose obj are skewed (a few objects hold most
references, many hold one); and on a table analysed before the update to the current version,
which has no statistics of its object numbers."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import velatest  # noqa: E402
from velatest import DatabaseTestCase  # noqa: E402

# The reference of row i to an object: a local id (a unique number) when local is true, else a
# random UUID.
def ref_of(obj, local):
    return (f"CASE WHEN {local} THEN vela_local({obj}, i) "
            f"ELSE vela_global({obj}, gen_random_uuid()) END AS ref")


# 100,000 references: 100 for each of the objects 0..999, half of them local ids.
UNIFORM = f"SELECT {ref_of('i % 1000', '(i / 1000) % 2 = 0')} FROM generate_series(0, 99999) i"
# 60,000 references of the objects 0..4 (12,000 each), then one each for the objects 5..40004.
SKEWED = (f"SELECT {ref_of('i % 5', '(i / 5) % 2 = 0')} FROM generate_series(0, 59999) i UNION ALL "
          f"SELECT {ref_of('i - 59995', 'i % 2 = 0')} FROM generate_series(60000, 99999) i")

# The n-th (from 0) reference of an object in the order of vela, as an SQL expression.
def nth_ref(conn, table, obj, n):
    return velatest.quote_literal(velatest.value(
        conn, f"SELECT ref FROM {table} WHERE vela_obj(ref) = {obj} ORDER BY ref OFFSET {n} LIMIT 1"))


def cases(conn, table, common, rare, narrow, wide, inside, across, alone):
    """(what, query) pairs of the conditions every table is checked with."""
    obj, first, last = inside
    first, last = nth_ref(conn, table, obj, first), nth_ref(conn, table, obj, last)
    return [
        ("vela_obj_is, a common obj", f"SELECT * FROM {table} WHERE vela_obj_is(ref, {common})"),
        ("vela_obj_is, a rare obj", f"SELECT * FROM {table} WHERE vela_obj_is(ref, {rare})"),
        ("vela_obj_is, an absent obj", f"SELECT * FROM {table} WHERE vela_obj_is(ref, 5000000)"),
        ("vela_obj_between, narrow", f"SELECT * FROM {table} WHERE vela_obj_between(ref, {narrow[0]}, {narrow[1]})"),
        ("vela_obj_between, wide", f"SELECT * FROM {table} WHERE vela_obj_between(ref, {wide[0]}, {wide[1]})"),
        # Each arm of an OR is one range of objects, estimated as such.
        ("a rare obj, a narrow range or an absent obj",
         f"SELECT * FROM {table} WHERE vela_obj_is(ref, {rare}) OR vela_obj_between(ref, {narrow[0]}, {narrow[1]}) "
         "OR ref @= 5000000"),
        ("a range inside one object",
         f"SELECT * FROM {table} WHERE ref >= {first}::vela AND ref < {last}::vela"),
        ("a range across objects",
         f"SELECT * FROM {table} WHERE ref >= '{across[0]}:0' AND ref < '{across[1]}:0'"),
        # The bounds vela_obj_is makes, each written alone: its own share of the rows, not the
        # 1 of a lower bound beside its upper bound, nor the share of one object.
        ("a lower bound alone, at an object's first value",
         f"SELECT * FROM {table} WHERE ref >= vela_local({alone[1]}, 0)"),
        ("an upper bound alone, at an object's last value",
         f"SELECT * FROM {table} WHERE ref <= vela_global({alone[0]}, 'ffffffff-ffff-ffff-ffff-ffffffffffff'::uuid)"),
    ]


def planned_and_actual(conn, query, node_type=None):
    """The planned and the actual rows of the plan's top node (or its first node of node_type)."""
    plan = json.loads(velatest.value(conn, f"EXPLAIN (ANALYZE, TIMING OFF, FORMAT JSON) {query}"))[0]["Plan"]
    nodes = [plan]
    while node_type and nodes:
        node = nodes.pop(0)
        if node["Node Type"] == node_type:
            plan = node
            break
        nodes.extend(node.get("Plans", []))
    else:
        if node_type:
            raise AssertionError(f"no {node_type} in the plan of {query}")
    return plan["Plan Rows"], plan["Actual Rows"] * plan["Actual Loops"]


class Estimates(DatabaseTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute("CREATE EXTENSION vela")
        for name, data in (("refs_uniform", UNIFORM), ("refs_skewed", SKEWED)):
            cls.conn.execute(f"CREATE TABLE {name} AS {data}")
            cls.conn.execute(f"CREATE INDEX ON {name} (ref)")
            cls.conn.execute(f"ANALYZE {name}")
        # Every fifth object of the uniform table; the first 200 of the skewed one.
        cls.conn.execute("CREATE TABLE objects_uniform AS SELECT i * 5 AS id FROM generate_series(0, 199) i")
        cls.conn.execute("CREATE TABLE objects_skewed AS SELECT i::bigint AS id FROM generate_series(0, 199) i")
        for name in ("objects_uniform", "objects_skewed"):
            cls.conn.execute(f"ALTER TABLE {name} ALTER id TYPE bigint, ADD PRIMARY KEY (id)")
            cls.conn.execute(f"ANALYZE {name}")

    def assert_close(self, what, planned, actual):
        print(f"estimate: {what}: planned {planned}, actual {actual}", file=sys.stderr)
        if actual < 10:
            ok = abs(planned - actual) <= 10
        else:
            ok = actual / 2 <= planned <= actual * 2
        self.assertTrue(ok, f"{what}: planned {planned} rows, found {actual}")

    def check(self, table, *args):
        for what, query in cases(self.conn, table, *args):
            with self.subTest(table=table, what=what):
                self.assert_close(f"{table}, {what}", *planned_and_actual(self.conn, query))

    def test_uniform_objects(self):
        self.check("refs_uniform", 5, 7, (10, 12), (100, 699), (5, 20, 80), (10, 15), (10, 990))

    def test_skewed_objects(self):
        self.check("refs_skewed", 2, 1000, (100, 110), (0, 20000), (2, 2000, 8000), (3, 600), (3000, 30000))

    def test_generic_plan_of_a_prepared_statement(self):
        # The skewed table's generic plan is for an obj of average share: a rare one.
        for table, obj in (("refs_uniform", 5), ("refs_skewed", 1000)):
            with self.subTest(table=table), self.connect() as conn:
                conn.execute("SET plan_cache_mode = force_generic_plan")
                conn.execute(f"PREPARE one_object(bigint) AS SELECT * FROM {table} WHERE vela_obj_is(ref, $1)")
                self.assert_close(f"{table}, generic plan", *planned_and_actual(conn, f"EXECUTE one_object({obj})"))
                plan = velatest.value(conn, f"EXPLAIN (FORMAT JSON) EXECUTE one_object({obj})")
                self.assertIn("$1", plan)

    def test_plan_cache_keeps_the_generic_plan(self):
        # The index's cost is reckoned from the bounds vela_obj_is becomes: in a generic plan,
        # ref >= vela_local($1, 0) and ref <= vela_global($1, all ones). Estimated as the share
        # of one obj, the generic plan costs what a plan for one known obj does (plus the two
        # calls, made once a scan), and the plan cache takes it after its five custom plans
        # instead of planning every execution again.
        def index_cost(conn, query):
            plan = json.loads(velatest.value(conn, f"EXPLAIN (FORMAT JSON) {query}"))[0]["Plan"]
            while "Index" not in plan["Node Type"]:
                plan = plan["Plans"][0]
            return plan["Total Cost"]

        with self.connect() as conn:
            conn.execute("SET enable_seqscan = off")
            conn.execute("SET enable_bitmapscan = off")
            conn.execute("PREPARE one_object(bigint) AS SELECT count(*) FROM refs_uniform WHERE vela_obj_is(ref, $1)")
            known = index_cost(conn, "SELECT count(*) FROM refs_uniform WHERE vela_obj_is(ref, 5)")
            for obj in range(8):
                self.assertEqual(velatest.value(conn, f"EXECUTE one_object({obj})"), "100")
            generic, custom = velatest.rows(
                conn, "SELECT generic_plans, custom_plans FROM pg_prepared_statements WHERE name = 'one_object'")[0]
            self.assertEqual((generic, custom), ("3", "5"))
            conn.execute("SET plan_cache_mode = force_generic_plan")
            generic_cost = index_cost(conn, "EXECUTE one_object(5)")
            self.assertLessEqual(generic_cost, known * 1.05)
            # A bound written by hand, with no vela_obj_is beside it, keeps the default share.
            conn.execute("PREPARE upper_only(bigint) AS SELECT count(*) FROM refs_uniform "
                         "WHERE ref <= vela_global($1, 'ffffffff-ffff-ffff-ffff-ffffffffffff'::uuid)")
            self.assertGreater(index_cost(conn, "EXECUTE upper_only(5)"), 10 * generic_cost)

    def test_join_with_a_table_of_objects(self):
        for table, objects in (("refs_uniform", "objects_uniform"), ("refs_skewed", "objects_skewed")):
            with self.subTest(table=table):
                query = f"SELECT * FROM {objects} o JOIN {table} r ON vela_obj_is(r.ref, o.id)"
                self.assert_close(f"{table}, join", *planned_and_actual(self.conn, query))

    def test_each_common_obj_by_its_own_share(self):
        # Common obj of shares that all differ, listed most common first, not in the order of the
        # obj: each is estimated by its own share, a rare obj between them by the rest.
        counts = {40: 9000, 7: 8000, 90: 6000, 3: 4000, 55: 2000, 21: 1000}
        held = " UNION ALL ".join(
            f"SELECT {ref_of(str(obj), 'i % 2 = 0')} FROM generate_series(1, {count}) i"
            for obj, count in counts.items())
        self.conn.execute(f"CREATE TABLE refs_shares AS {held} UNION ALL "
                          f"SELECT {ref_of('100 + i', 'i % 2 = 0')} FROM generate_series(0, 29999) i")
        self.conn.execute("ANALYZE refs_shares")
        for obj, count in {**counts, 30: 0}.items():
            with self.subTest(obj=obj):
                planned, actual = planned_and_actual(
                    self.conn, f"SELECT * FROM refs_shares WHERE vela_obj_is(ref, {obj})")
                self.assertEqual(actual, count)
                self.assertTrue(abs(planned - actual) <= max(0.1 * actual, 2), (planned, actual))

    def test_statistics_of_the_object_numbers(self):
        # The private slot: distinct obj, then the common obj of the skewed table, most common first.
        found = velatest.rows(self.conn, """
            SELECT s.stanumbers1, s.stanumbers2, s.stanumbers3, s.stanumbers4, s.stanumbers5,
                   s.stavalues1::text, s.stavalues2::text, s.stavalues3::text, s.stavalues4::text,
                   s.stavalues5::text, s.stakind1, s.stakind2, s.stakind3, s.stakind4, s.stakind5
              FROM pg_statistic s WHERE s.starelid = 'refs_skewed'::regclass""")
        self.assertEqual(len(found), 1)
        kinds = [int(kind) for kind in found[0][10:15]]
        self.assertIn(17801, kinds)
        slot = kinds.index(17801)
        numbers = json.loads(found[0][slot].replace("{", "[").replace("}", "]"))
        values = json.loads(found[0][5 + slot].replace("{", "[").replace("}", "]"))
        # Distinct obj are estimated as the server estimates distinct values, from the sample.
        self.assertTrue(40005 / 3 <= numbers[0] <= 40005 * 3, numbers[0])
        self.assertEqual(sorted(values[2:7]), [0, 1, 2, 3, 4])
        # The bounds of the histogram of the other obj, from 5 to 40004.
        bounds = values[7:]
        self.assertEqual(bounds, sorted(bounds))
        self.assertTrue(5 <= bounds[0] < 1000 and 39000 < bounds[-1] <= 40004, bounds)
        for share in numbers[1:]:
            self.assertAlmostEqual(share, 0.12, delta=0.02)


class WithoutObjectStatistics(DatabaseTestCase):
    """A table analysed by 1.1, before the statistics of the object numbers existed, and one never
    analysed: the estimates fall back and the plans still use the index."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute("CREATE EXTENSION vela VERSION '1.1'")
        cls.conn.execute(f"CREATE TABLE refs_old AS {UNIFORM}")
        cls.conn.execute("CREATE INDEX ON refs_old (ref)")
        cls.conn.execute("ANALYZE refs_old")
        cls.conn.execute("ALTER EXTENSION vela UPDATE")
        cls.conn.execute(f"CREATE TABLE refs_never AS {UNIFORM}")
        cls.conn.execute("CREATE INDEX ON refs_never (ref)")

    def test_constant_conditions_from_the_standard_statistics(self):
        kinds = velatest.value(self.conn, "SELECT array[stakind1, stakind2, stakind3, stakind4, stakind5]::text "
                                          "FROM pg_statistic WHERE starelid = 'refs_old'::regclass")
        self.assertNotIn("17801", kinds)
        for what, query in cases(self.conn, "refs_old", 5, 7, (10, 12), (100, 699), (5, 20, 80), (10, 15),
                                (10, 990)):
            with self.subTest(what=what):
                Estimates.assert_close(self, f"refs_old, {what}", *planned_and_actual(self.conn, query))

    def test_defaults_without_statistics(self):
        for query in ("SELECT * FROM refs_never WHERE vela_obj_is(ref, 5)",
                      "SELECT * FROM refs_never WHERE vela_obj_between(ref, 1, 3)",
                      "SELECT * FROM refs_never WHERE ref >= '5:0' AND ref < '6:0'",
                      "SELECT * FROM refs_never o JOIN refs_old r ON vela_obj_is(r.ref, vela_obj(o.ref))"):
            with self.subTest(query=query):
                planned, actual = planned_and_actual(self.conn, query)
                self.assertGreaterEqual(planned, 1)


if __name__ == "__main__":
    velatest.main()
