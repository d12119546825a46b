"""The planner's plans for vela's own conditions against the same data as two columns (obj bigint,
id) with an index on (obj, id). Each distribution is built both ways from one table of (obj, id)
pairs; for each, the planned rows of vela and of the two columns are compared with the actual
rows, and vela's plan with theirs: the cost of the index path, an index scan where the two
columns get one (never a parallel or sequential scan for one object's few references), the join
method. The tables are small: the costs and shapes, not the times, are what is checked (times
are bench/run's)."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import velatest  # noqa: E402
from velatest import DatabaseTestCase  # noqa: E402


# A number in [0, 1) of row i, the same in every run.
def fraction(i):
    return f"((hashint8({i}) & 2147483647)::float8 / 2147483648)"


# Each distribution: its (obj, id) rows, whether the ids are UUIDs, and its rows appended after
# ANALYZE (or None).
DISTRIBUTIONS = {
    # Zipf-like objects over 100,000: object k holds about 1/k of the references.
    "zipf": (f"SELECT floor(exp({fraction('i')} * ln(100000)))::bigint AS obj, i AS id "
             "FROM generate_series(1, 100000) i", False, None),
    # An append-only log: objects in insert order, 10 references each, growing local ids; a
    # tenth more appended after ANALYZE, below autovacuum's threshold.
    "log": ("SELECT i / 10 AS obj, i AS id FROM generate_series(0, 99999) i", False,
            "SELECT i / 10 AS obj, i AS id FROM generate_series(100000, 109999) i"),
    # Five objects with 20,000 references each.
    "five": ("SELECT (i % 5) * 10 AS obj, i AS id FROM generate_series(0, 99999) i", False, None),
    # 50,000 objects with 1 to 3 references each.
    "sparse": (f"SELECT o AS obj, o * 4 + n AS id FROM generate_series(0, 49999) o, "
               f"generate_series(1, 3) n WHERE n <= 1 + (hashint8(o) & 2147483647) % 3", False, None),
    # UUID ids only: 2,000 objects with 50 references each.
    "uuid": ("SELECT i % 2000 AS obj, md5(i::text)::uuid AS id FROM generate_series(0, 99999) i", True, None),
}

# The objects the look-ups ask for in each distribution: a common, a median, a rare and an absent
# one, a narrow range, and a range past the sample's end (the rows appended after ANALYZE).
PROBES = {
    "zipf": {"common": 2, "median": 300, "rare": 20000, "absent": 5000000, "range": (5000, 5050)},
    "log": {"common": 10, "median": 5000, "rare": 9999, "absent": 5000000, "range": (4000, 4020),
            "newest": 10999, "past the sample": (10900, 10999)},
    "five": {"common": 20, "absent": 15, "range": (10, 30)},
    "sparse": {"common": 17, "median": 25000, "absent": 5000000, "range": (100, 160)},
    "uuid": {"common": 7, "median": 1000, "absent": 5000000, "range": (100, 104)},
}


def plan_of(conn, query):
    return json.loads(velatest.value(conn, f"EXPLAIN (ANALYZE, TIMING OFF, FORMAT JSON) {query}"))[0]["Plan"]


def nodes(plan):
    yield plan
    for child in plan.get("Plans", []):
        yield from nodes(child)


def node_types(plan):
    return {node["Node Type"] for node in nodes(plan)}


def actual_rows(node):
    return node["Actual Rows"] * node["Actual Loops"]


def report(what, vela, columns):
    """One line of the figures: planned cost, planned rows and actual rows, both ways."""
    print(f"plans: {what}: vela cost {vela['Total Cost']} rows {vela['Plan Rows']} actual "
          f"{actual_rows(vela)} | two columns cost {columns['Total Cost']} rows "
          f"{columns['Plan Rows']} actual {actual_rows(columns)}", file=sys.stderr)


class Plans(DatabaseTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        conn = cls.conn
        conn.execute("CREATE EXTENSION vela")
        for name, (rows, uuids, appended) in DISTRIBUTIONS.items():
            make = "vela_global(obj, id)" if uuids else "vela_local(obj, id)"
            conn.execute(f"CREATE TABLE {name}_pairs AS {rows}")
            for suffix, columns in (("vela", f"{make} AS ref, (obj % 10)::integer AS kind"),
                                    ("cols", "obj, id, (obj % 10)::integer AS kind")):
                conn.execute(f"CREATE TABLE {name}_{suffix} WITH (autovacuum_enabled = false) AS "
                             f"SELECT {columns} FROM {name}_pairs")
            conn.execute(f"CREATE INDEX ON {name}_vela (ref)")
            conn.execute(f"CREATE INDEX ON {name}_cols (obj, id)")
            # Objects 0..9,999 that the joins look up, kind by the last digit.
            conn.execute(f"CREATE TABLE {name}_objects AS SELECT i::bigint AS id, (i % 10)::integer AS kind "
                         "FROM generate_series(0, 9999) i")
            conn.execute(f"ALTER TABLE {name}_objects ADD PRIMARY KEY (id)")
            conn.execute(f"VACUUM ANALYZE {name}_vela, {name}_cols, {name}_objects")
            if appended:
                conn.execute(f"INSERT INTO {name}_vela SELECT {make} FROM ({appended}) a")
                conn.execute(f"INSERT INTO {name}_cols SELECT obj, id FROM ({appended}) a")

    def assert_estimate(self, what, vela, columns, factor, few=10):
        """vela's planned rows within factor of the actual rows (or within few rows where fewer
        than 10 are found), or as close as the two columns' estimate of the same query is (the
        server's own estimate can be no better on its data: an object past its sample, a rare
        one)."""
        planned, actual = vela["Plan Rows"], actual_rows(vela)
        close = abs(planned - actual) <= few if actual < 10 else actual / factor <= planned <= actual * factor
        as_close = columns["Plan Rows"] / 1.5 <= planned <= columns["Plan Rows"] * 1.5
        self.assertTrue(close or as_close, f"{what}: planned {planned} rows, found {actual}, the two columns "
                                           f"planned {columns['Plan Rows']}")

    def compare(self, what, vela_query, columns_query, few=False):
        """The two plans of one query: vela's estimate close to the actual rows, its cost at most
        1.5x the two columns', and for a handful of references an index scan, never a parallel
        or sequential one."""
        vela, columns = plan_of(self.conn, vela_query), plan_of(self.conn, columns_query)
        report(what, vela, columns)
        self.assert_estimate(what, vela, columns, 2)
        self.assertLessEqual(vela["Total Cost"], 1.5 * columns["Total Cost"] + 0.5, what)
        if few:
            self.assertFalse(node_types(vela) & {"Gather", "Seq Scan"}, f"{what}: {node_types(vela)}")
            self.assertTrue(node_types(vela) & {"Index Only Scan", "Index Scan", "Bitmap Index Scan"}, what)
        return vela, columns

    def test_one_object_and_one_range_by_constant(self):
        for name, probes in PROBES.items():
            for what, probe in probes.items():
                with self.subTest(distribution=name, probe=what):
                    if isinstance(probe, tuple):
                        self.compare(f"{name}, {what} {probe}",
                                     f"SELECT * FROM {name}_vela WHERE vela_obj_between(ref, {probe[0]}, {probe[1]})",
                                     f"SELECT * FROM {name}_cols WHERE obj BETWEEN {probe[0]} AND {probe[1]}")
                    else:
                        few = what not in ("common",) and name != "five"
                        self.compare(f"{name}, {what} object {probe}",
                                     f"SELECT * FROM {name}_vela WHERE vela_obj_is(ref, {probe})",
                                     f"SELECT * FROM {name}_cols WHERE obj = {probe}", few=few)

    def test_first_references_in_order(self):
        for name, probes in PROBES.items():
            obj = probes.get("median", probes["common"])
            with self.subTest(distribution=name):
                self.compare(f"{name}, ORDER BY ref LIMIT 10 of object {obj}",
                             f"SELECT * FROM {name}_vela WHERE vela_obj_is(ref, {obj}) ORDER BY ref LIMIT 10",
                             f"SELECT * FROM {name}_cols WHERE obj = {obj} ORDER BY obj, id LIMIT 10", few=True)

    def test_a_second_column_that_depends_on_the_object(self):
        # kind is obj's last digit: both forms multiply the two shares as independent, alike.
        for name in ("zipf", "uuid"):
            obj = PROBES[name]["median"]
            with self.subTest(distribution=name):
                vela = plan_of(self.conn, f"SELECT * FROM {name}_vela WHERE vela_obj_is(ref, {obj}) AND kind = {obj % 10}")
                columns = plan_of(self.conn, f"SELECT * FROM {name}_cols WHERE obj = {obj} AND kind = {obj % 10}")
                report(f"{name}, object {obj} and its kind", vela, columns)
                self.assertLessEqual(vela["Plan Rows"], 1.5 * columns["Plan Rows"] + 1)
                self.assertGreaterEqual(vela["Plan Rows"], columns["Plan Rows"] / 1.5 - 1)
                self.assertFalse(node_types(vela) & {"Gather", "Seq Scan"}, node_types(vela))

    def test_an_index_on_an_expression(self):
        # A reference computed from two columns and indexed as such keeps the call (the bounds
        # would compute it twice); the index condition is the two bounds all the same, costed as
        # one object's look-up, as the two columns' index is for obj = k, with either operand
        # order.
        for name in ("zipf", "sparse"):
            conn = self.conn
            conn.execute(f"CREATE INDEX {name}_pairs_ref ON {name}_pairs ((vela_local(obj, id)))")
            conn.execute(f"ANALYZE {name}_pairs")
            try:
                probes = PROBES[name]
                for what in ("median", "absent"):
                    obj = probes[what]
                    for condition in (f"vela_obj_is(vela_local(obj, id), {obj})",
                                      f"vela_local(obj, id) @= {obj}::bigint", f"{obj}::bigint @= vela_local(obj, id)"):
                        with self.subTest(distribution=name, probe=what, condition=condition):
                            self.compare(f"{name}, {what} object {obj} by an index on vela_local(obj, id)",
                                         f"SELECT * FROM {name}_pairs WHERE {condition}",
                                         f"SELECT * FROM {name}_cols WHERE obj = {obj}", few=True)
            finally:
                conn.execute(f"DROP INDEX {name}_pairs_ref")

    def test_generic_plan_of_a_prepared_look_up(self):
        for name, probes in PROBES.items():
            obj = probes.get("median", probes["common"])
            with self.subTest(distribution=name), self.connect() as conn:
                conn.execute("SET plan_cache_mode = force_generic_plan")
                conn.execute(f"PREPARE vela_one(bigint) AS SELECT * FROM {name}_vela WHERE vela_obj_is(ref, $1)")
                conn.execute(f"PREPARE cols_one(bigint) AS SELECT * FROM {name}_cols WHERE obj = $1")
                vela, columns = plan_of(conn, f"EXECUTE vela_one({obj})"), plan_of(conn, f"EXECUTE cols_one({obj})")
                report(f"{name}, generic plan of object {obj}", vela, columns)
                self.assertLessEqual(vela["Total Cost"], 1.5 * columns["Total Cost"] + 0.5)
                self.assertLessEqual(vela["Plan Rows"], 2 * columns["Plan Rows"] + 10)
                if name != "five":
                    self.assertFalse(node_types(vela) & {"Gather", "Seq Scan"}, node_types(vela))

    def test_nested_loop_over_a_few_objects(self):
        # vela joins as the two columns do: by a nested loop, each loop of the scan of the
        # references costed as the two columns' obj = o.id, or by hashing ref @= o.id where they
        # hash.
        for name in PROBES:
            with self.subTest(distribution=name):
                where = "o.id BETWEEN 200 AND 219"
                vela = plan_of(self.conn, f"SELECT * FROM {name}_objects o JOIN {name}_vela r "
                                          f"ON vela_obj_is(r.ref, o.id) WHERE {where}")
                columns = plan_of(self.conn, f"SELECT * FROM {name}_objects o JOIN {name}_cols r "
                                             f"ON r.obj = o.id WHERE {where}")
                report(f"{name}, join of 20 objects", vela, columns)
                self.assert_estimate(f"{name}, join of 20 objects", vela, columns, 2)
                self.assertEqual(vela["Node Type"], columns["Node Type"])
                if columns["Node Type"] == "Nested Loop":
                    inner_vela, inner_columns = vela["Plans"][1], columns["Plans"][1]
                    report(f"{name}, one loop of the join", inner_vela, inner_columns)
                    self.assertLessEqual(inner_vela["Total Cost"], 1.5 * inner_columns["Total Cost"] + 0.5)
                    self.assertLessEqual(vela["Total Cost"], 1.5 * columns["Total Cost"] + 0.5)

    def test_joins_of_a_filtered_set_of_objects(self):
        # Objects picked by a column of their own, joined with their references (and with a third
        # table by a column of the references): estimated alike, and costed at most 1.5x the two
        # columns' plan; where theirs reads the references by their index inside a nested loop,
        # vela's reads them by its index too, index-only where theirs is. Where the two columns
        # merge (both sides in the order of obj), vela, which has no b-tree order of ref @= obj
        # to merge by, gets another join, and its cost is only reported.
        conn = self.conn
        conn.execute("CREATE TABLE IF NOT EXISTS kinds AS SELECT i AS kind, md5(i::text) AS label "
                     "FROM generate_series(0, 9) i")
        conn.execute("ANALYZE kinds")
        shapes = {
            "count of the references of 20 objects":
                "SELECT count(*) FROM {name}_objects o JOIN {refs} r ON {cond} WHERE o.id BETWEEN 200 AND 219",
            "references of one kind of 2,000 objects and a third table":
                "SELECT count(*) FROM {name}_objects o JOIN {refs} r ON {cond} JOIN kinds k ON k.kind = r.kind "
                "WHERE o.kind = 3 AND o.id < 2000",
            "references of a tenth of the objects and a third table":
                "SELECT r.* FROM {name}_objects o JOIN {refs} r ON {cond} JOIN kinds k ON k.kind = r.kind "
                "WHERE o.kind = 3",
        }

        def reference_scans(plan, table):
            """The scans of the references inside a nested loop."""
            return {n["Node Type"] for loop in nodes(plan) if loop["Node Type"] == "Nested Loop"
                    for n in nodes(loop) if n.get("Relation Name") == table}

        by_index = {"Index Scan", "Index Only Scan", "Bitmap Heap Scan"}
        # Statistics of every row, so that both sides' costs come from the same data and not
        # from two samples (a sample of a distribution of 1 to 3 references an object can
        # mislead either planner into another join); the tables get their usual statistics back.
        # A distribution with rows appended after its ANALYZE keeps the statistics without them.
        # And every page all-visible on both sides: the set-up's VACUUM may find the rows too new
        # for that on one table and not on another, and an index-only scan's cost depends on it.
        tables = [f"{name}_{suffix}" for name in PROBES if DISTRIBUTIONS[name][2] is None
                  for suffix in ("vela", "cols", "objects")]
        conn.execute("SET default_statistics_target = 400")
        conn.execute(f"ANALYZE {', '.join(tables)}")
        conn.execute("RESET default_statistics_target")
        self.addCleanup(conn.execute, f"ANALYZE {', '.join(tables)}")
        conn.execute(f"VACUUM {', '.join(tables)}")
        for name in PROBES:
            for what, query in shapes.items():
                with self.subTest(distribution=name, shape=what):
                    vela = plan_of(conn, query.format(name=name, refs=f"{name}_vela", cond="vela_obj_is(r.ref, o.id)"))
                    columns = plan_of(conn, query.format(name=name, refs=f"{name}_cols", cond="r.obj = o.id"))
                    report(f"{name}, {what}", vela, columns)
                    self.assert_estimate(f"{name}, {what}", vela, columns, 2)
                    if "Merge Join" in node_types(columns):
                        continue
                    self.assertLessEqual(vela["Total Cost"], 1.5 * columns["Total Cost"] + 0.5)
                    theirs = reference_scans(columns, f"{name}_cols")
                    ours = reference_scans(vela, f"{name}_vela")
                    if theirs & by_index:
                        self.assertTrue(ours & by_index, ours)
                    if "Index Only Scan" in theirs:
                        self.assertIn("Index Only Scan", ours)

    def test_semi_and_anti_joins(self):
        # The share of the references that have (or lack) a matching object of kind 3, and of the
        # objects that have (or lack) a reference, within 3x of the rows found; the rows are
        # exactly those of vela_obj(r.ref) = o.id.
        shapes = {
            # what is kept: the outer side, the subquery's table, the condition, the two columns'
            "references": ("{name}_vela r", "{name}_objects o", "o.kind = 3 AND {cond}",
                           "{name}_cols r", "r.obj = o.id"),
            "objects": ("{name}_objects o", "{name}_vela r", "{cond}", "{name}_objects o", "r.obj = o.id"),
        }
        for name in PROBES:
            for kept, (outer, inner, where, columns_outer, columns_cond) in shapes.items():
                for exists in ("EXISTS", "NOT EXISTS"):
                    with self.subTest(distribution=name, kept=kept, join=exists):
                        def query(outer_table, inner_table, cond):
                            return (f"SELECT 1 FROM {outer_table.format(name=name)} WHERE {exists} (SELECT 1 FROM "
                                    f"{inner_table.format(name=name)} WHERE {where.format(cond=cond)})")
                        columns_inner = inner.replace("_vela", "_cols")
                        vela = plan_of(self.conn, query(outer, inner, "vela_obj_is(r.ref, o.id)"))
                        columns = plan_of(self.conn, query(columns_outer, columns_inner, columns_cond))
                        what = f"{name}, {kept} {exists}"
                        report(what, vela, columns)
                        # Where none or a handful are kept, the estimate is the share of the
                        # kept table that the sample's distinct objects leave unmatched, and each
                        # ANALYZE draws a new sample: within 1% of the kept table's rows.
                        kept_rows = float(velatest.value(self.conn, "SELECT reltuples FROM pg_catalog.pg_class "
                                                         f"WHERE oid = '{outer.format(name=name).split()[0]}'::regclass"))
                        self.assert_estimate(what, vela, columns, 3, few=max(10, kept_rows / 100))
                        self.assertNotIn("Materialize", node_types(vela))
                        # Where the two columns hash, so does vela, by ref @= o.id.
                        if "Hash Join" in node_types(columns):
                            self.assertIn("Hash Join", node_types(vela))
                            self.assertLessEqual(vela["Total Cost"], 1.5 * columns["Total Cost"])
                        expected = velatest.value(self.conn, "SELECT count(*) FROM ("
                                                  + query(outer, inner, "vela_obj(r.ref) = o.id") + ") q")
                        self.assertEqual(actual_rows(vela), int(expected))


class EndsOfTheBigintRange(DatabaseTestCase):
    """Object ranges next to the ends of bigint are compared exactly: a range that leaves out the
    extreme objects finds none of their rows, and is estimated so."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute("CREATE EXTENSION vela")
        # Only the two extreme objects, 5,000 references each; and 1,000 objects at each end, one
        # reference each (a histogram whose buckets span the ends).
        cls.conn.execute("CREATE TABLE extremes AS SELECT vela_local(CASE WHEN i % 2 = 0 THEN "
                         "-9223372036854775808 ELSE 9223372036854775807 END, i) AS ref "
                         "FROM generate_series(1, 10000) i")
        cls.conn.execute("CREATE TABLE near_ends AS SELECT vela_local(-9223372036854775808 + i, 0) AS ref "
                         "FROM generate_series(0, 999) i UNION ALL "
                         "SELECT vela_local(9223372036854775807 - i, 0) FROM generate_series(0, 999) i")
        cls.conn.execute("ANALYZE extremes, near_ends")

    def test_ranges_that_leave_out_the_ends(self):
        cases = [
            ("extremes", -9223372036854775807, 9223372036854775806, 0),
            ("extremes", -9223372036854775808, -9223372036854775808, 5000),
            ("extremes", 9223372036854775807, 9223372036854775807, 5000),
            ("near_ends", -9223372036854774808, 9223372036854774807, 0),
            ("near_ends", -9223372036854775808, -9223372036854774809, 1000),
            ("near_ends", 9223372036854774808, 9223372036854775807, 1000),
        ]
        for table, lo, hi, expected in cases:
            with self.subTest(table=table, lo=lo, hi=hi):
                plan = plan_of(self.conn, f"SELECT * FROM {table} WHERE vela_obj_between(ref, {lo}, {hi})")
                self.assertEqual(actual_rows(plan), expected)
                # Within a histogram bucket (a hundredth of the rows) of the rows found.
                self.assertLessEqual(abs(plan["Plan Rows"] - expected), max(40, expected / 2), plan["Plan Rows"])


class ForeignEstimators(DatabaseTestCase):
    """The extension's estimator and support function attached by a superuser to operators and
    functions of other types (in a database of this test's own): the server's defaults, the
    functions' own rows, and the server stays up."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.conn.execute("CREATE EXTENSION vela")
        cls.conn.execute("CREATE SCHEMA other")
        cls.conn.execute("CREATE TABLE x AS SELECT i::bigint AS a, vela_local(i % 10, i) AS ref "
                         "FROM generate_series(1, 1000) i")
        cls.conn.execute("CREATE INDEX ON x (a)")
        cls.conn.execute("CREATE INDEX ON x (ref)")
        cls.conn.execute("ANALYZE x")

    def test_range_estimator_on_a_bigint_operator(self):
        conn = self.conn
        conn.execute("ALTER OPERATOR pg_catalog.< (bigint, bigint) SET (RESTRICT = vela_range_sel)")
        try:
            plan = json.loads(velatest.value(conn, "EXPLAIN (FORMAT JSON) SELECT * FROM x WHERE a < 5::bigint"))
            # The server's default share of an inequality: a third of the rows.
            self.assertEqual(plan[0]["Plan"]["Plan Rows"], 333)
            self.assertEqual(velatest.value(conn, "SELECT count(*) FROM x WHERE a < 5::bigint"), "4")
        finally:
            conn.execute("ALTER OPERATOR pg_catalog.< (bigint, bigint) SET (RESTRICT = pg_catalog.scalarltsel)")

    def test_object_estimators_on_bigint_operators(self):
        # vela_obj_eq_sel and vela_obj_eq_joinsel on bigint's = give the server's default share
        # of an equality (0.005) for a restriction and for a join, and the answers stay bigint's.
        conn = self.conn
        conn.execute("ALTER OPERATOR pg_catalog.= (bigint, bigint) "
                     "SET (RESTRICT = vela_obj_eq_sel, JOIN = vela_obj_eq_joinsel)")
        try:
            cases = [
                ("SELECT * FROM x WHERE a = 5::bigint", 5, "1"),
                ("SELECT * FROM x JOIN x y ON x.a = y.a", 5000, "1000"),
            ]
            for query, planned, found in cases:
                with self.subTest(query=query):
                    plan = json.loads(velatest.value(conn, f"EXPLAIN (FORMAT JSON) {query}"))
                    self.assertEqual(plan[0]["Plan"]["Plan Rows"], planned)
                    self.assertEqual(velatest.value(conn, f"SELECT count(*) FROM ({query}) q"), found)
        finally:
            conn.execute("ALTER OPERATOR pg_catalog.= (bigint, bigint) "
                         "SET (RESTRICT = pg_catalog.eqsel, JOIN = pg_catalog.eqjoinsel)")

    def test_estimators_on_other_operators_of_the_same_types(self):
        # Anyone may name the estimators in an operator of their own on the extension's types; its
        # function is not the extension's, so the estimate is the server's default share, not one
        # object's (a tenth of x's 1,000 rows): 0.005 of an equality's rows or pairs, a third of
        # an inequality's. A function named as the extension's own in its schema, with other
        # argument types, is another function too. The answers stay the function's own.
        conn = self.conn
        equality = ("RESTRICT = vela_obj_eq_sel, JOIN = vela_obj_eq_joinsel",
                    [("5::bigint", "x", 5), ("y.a", "x JOIN x y ON true", 5000)])
        inequality = ("RESTRICT = vela_range_sel", [("5::bigint", "x", 333)])
        operators = [
            # operator, function, left and right types, body, condition, the same written out,
            # estimators
            ("other.===", "other.not_of", "vela", "bigint", "vela_obj(a) <> b",
             "x.ref OPERATOR(other.===) {}", "vela_obj(x.ref) <> {}", equality),
            ("other.===", "other.not_of", "bigint", "vela", "a <> vela_obj(b)",
             "{} OPERATOR(other.===) x.ref", "vela_obj(x.ref) <> {}", equality),
            ("other.===", "vela_obj_of", "vela", "bigint", "vela_obj(a) <> b",
             "x.ref OPERATOR(other.===) {}", "vela_obj(x.ref) <> {}", equality),
            ("other.<<<", "other.below", "vela", "vela", "a < b",
             "x.ref OPERATOR(other.<<<) vela_local({}, 0)", "x.ref < vela_local({}, 0)", inequality),
        ]
        for op, function, left, right, body, condition, written_out, (estimators, cases) in operators:
            with self.subTest(operator=op, function=function, left=left, right=right):
                # PL/pgSQL, so the planner cannot inline the function and asks the operator's
                # estimators.
                conn.execute(f"CREATE FUNCTION {function}(a {left}, b {right}) RETURNS boolean "
                             f"LANGUAGE plpgsql IMMUTABLE AS $$ BEGIN RETURN {body}; END $$")
                conn.execute(f"CREATE OPERATOR {op} (LEFTARG = {left}, RIGHTARG = {right}, "
                             f"FUNCTION = {function}, {estimators})")
                try:
                    for other, source, planned in cases:
                        query = f"SELECT * FROM {source} WHERE {condition.format(other)}"
                        plan = json.loads(velatest.value(conn, f"EXPLAIN (FORMAT JSON) {query}"))
                        self.assertEqual(plan[0]["Plan"]["Plan Rows"], planned, query)
                        expected = velatest.value(
                            conn, f"SELECT count(*) FROM {source} WHERE {written_out.format(other)}")
                        self.assertEqual(velatest.value(conn, f"SELECT count(*) FROM ({query}) q"), expected)
                finally:
                    conn.execute(f"DROP FUNCTION {function}({left}, {right}) CASCADE")
        # The extension's own operator, on the same rows: one object's share.
        plan = json.loads(velatest.value(conn, "EXPLAIN (FORMAT JSON) SELECT * FROM x WHERE 5::bigint @= x.ref"))
        self.assertEqual(plan[0]["Plan"]["Plan Rows"], 100)

    def test_support_function_on_other_functions(self):
        # The extension's function names with other types or in another schema, the extension's
        # types under another name: each keeps its own meaning, alone and in a join.
        functions = [
            # signature, body, condition, the same condition written out
            ("other.vela_obj_is(a bigint, b bigint)", "a < b", "other.vela_obj_is(x.a, {})", "x.a < {}"),
            ("other.vela_obj_between(a bigint, lo bigint, hi bigint)", "a NOT BETWEEN lo AND hi",
             "other.vela_obj_between(x.a, {}, 995)", "x.a NOT BETWEEN {} AND 995"),
            ("other.vela_obj_is(ref vela, obj bigint)", "vela_obj(ref) <> obj",
             "other.vela_obj_is(x.ref, {})", "vela_obj(x.ref) <> {}"),
            ("other.not_obj(ref vela, obj bigint)", "vela_obj(ref) <> obj", "other.not_obj(x.ref, {})",
             "vela_obj(x.ref) <> {}"),
        ]
        conn = self.conn
        for signature, body, condition, written_out in functions:
            with self.subTest(function=signature):
                conn.execute(f"CREATE FUNCTION {signature} RETURNS boolean LANGUAGE sql IMMUTABLE "
                             f"SUPPORT vela_obj_range_support AS $$ SELECT {body} $$")
                for settings in ("RESET enable_seqscan", "SET enable_seqscan = off"):
                    conn.execute(settings)
                    for other, source in (("5", "x"), ("y.a", "x JOIN x y ON y.a <= 20 AND true")):
                        found = velatest.value(conn, f"SELECT count(*) FROM {source} WHERE {condition.format(other)}")
                        expected = velatest.value(
                            conn, f"SELECT count(*) FROM {source} WHERE {written_out.format(other)}")
                        self.assertEqual(found, expected, (settings, other))
                conn.execute("RESET enable_seqscan")


if __name__ == "__main__":
    velatest.main()
