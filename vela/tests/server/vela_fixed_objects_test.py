"""A join on vela_obj_is(r.ref, o.id) whose statement fixes o.id by its filter (WHERE o.id = 7,
or the ON clause of an inner join) is planned as the two bounds of object 7 on r.ref: the
planner estimates one known object, prunes partitions and sends the bounds to a foreign server,
as it derives r.obj = 7 for two columns. Every shape returns exactly the rows of
vela_obj(r.ref) = o.id, which the planner leaves alone; the shapes where the filter does not
hold for every row of the result (an outer join's ON clause, an OR, grouping sets) keep the
join."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import velatest  # noqa: E402
from velatest import DatabaseTestCase  # noqa: E402

# The forms of the condition, and the one that means the same and that the planner leaves alone.
FORMS = ("vela_obj_is(r.ref, o.id)", "r.ref @= o.id", "o.id @= r.ref")
TRUTH = "vela_obj(r.ref) = o.id"

# (shape, whether the filter fixes o.id for every row of the result)
SHAPES = [
    ("SELECT o.id, r.ref FROM objs o JOIN refs r ON {c} WHERE o.id = 7", True),
    ("SELECT o.id, r.ref FROM objs o JOIN refs r ON {c} AND o.id = 7", True),
    ("SELECT o.id, r.ref FROM objs o, refs r WHERE {c} AND 7 = o.id", True),
    ("SELECT o.id, r.ref FROM objs o JOIN refs r ON {c} WHERE o.id = 7::bigint", True),
    ("SELECT o.id, r.ref FROM objs o JOIN refs r ON {c} WHERE o.id = '7'", True),
    ("SELECT o.id, r.ref FROM refs r LEFT JOIN objs o ON {c} WHERE o.id = 7", True),
    ("SELECT o.id, r.ref FROM objs o LEFT JOIN refs r ON {c} WHERE o.id = 7", True),
    ("SELECT o.id, r.ref FROM objs o LEFT JOIN refs r ON NOT {c} WHERE o.id = 7", True),
    ("SELECT o.id, r.ref FROM objs o RIGHT JOIN refs r ON {c} WHERE o.id = 7", True),
    ("SELECT o.id, r.ref FROM objs o FULL JOIN refs r ON {c} WHERE o.id = 7", True),
    ("SELECT o.id, r.ref FROM (SELECT * FROM objs WHERE id = 7) o LEFT JOIN refs r ON {c}", True),
    ("SELECT o.id, r.ref, ({c}) AS matches FROM objs o CROSS JOIN refs r WHERE o.id = 7", True),
    ("SELECT o.id FROM objs o WHERE o.id = 7 AND EXISTS (SELECT 1 FROM refs r WHERE {c})", True),
    ("SELECT o.id FROM objs o WHERE o.id = 19 AND NOT EXISTS (SELECT 1 FROM refs r WHERE {c})", True),
    ("SELECT o.id, r.ref FROM twice o JOIN refs r ON {c} WHERE o.id = 7", True),
    ("SELECT o.id, r.ref FROM (SELECT id FROM objs ORDER BY id LIMIT 50) o JOIN refs r ON {c} "
     "WHERE o.id = 7", True),
    ("SELECT o.id, r.ref FROM objs o JOIN refs r ON {c} JOIN objs p ON p.id = o.id + 1 WHERE o.id = 7", True),
    # Rows with another o, or none, reach the result: the join stays.
    ("SELECT o.id, r.ref FROM objs o JOIN refs r ON {c} WHERE o.id = 7 OR o.id = 8", False),
    ("SELECT o.id, r.ref FROM refs r LEFT JOIN objs o ON {c} AND o.id = 7", False),
    ("SELECT o.id, r.ref FROM refs r LEFT JOIN (SELECT * FROM objs WHERE id = 7) o ON {c}", False),
    ("SELECT o.id, r.ref FROM refs r LEFT JOIN (objs o JOIN objs p ON p.id = o.id AND o.id = 7) ON {c}", False),
    ("SELECT r.ref, o.id, ({c}) AS matches FROM objs o CROSS JOIN refs r WHERE o.id = 7 "
     "GROUP BY GROUPING SETS ((r.ref, o.id), (r.ref))", False),
    ("SELECT o.id, r.ref FROM objs o JOIN refs r ON {c} WHERE o.id = NULL::bigint", False),
]


def explain(conn, query):
    return "\n".join(row[0] for row in velatest.rows(conn, f"EXPLAIN (VERBOSE, COSTS OFF) {query}"))


class FixedObjects(DatabaseTestCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        conn = cls.conn
        conn.execute("CREATE EXTENSION vela")
        # Objects 1..20, references of objects 0..24 (some with no row in objs), local and UUID
        # ids, and NULLs; 19 has no references.
        conn.execute("CREATE TABLE objs (id bigint PRIMARY KEY, kind integer)")
        conn.execute("INSERT INTO objs SELECT i, i % 3 FROM generate_series(1, 20) i")
        conn.execute("CREATE TABLE twice AS SELECT id FROM objs UNION ALL SELECT id FROM objs")
        conn.execute("CREATE TABLE refs (ref vela)")
        conn.execute("""INSERT INTO refs SELECT CASE WHEN i % 2 = 0 THEN vela_local(i % 25, i)
                                                     ELSE vela_global(i % 25, gen_random_uuid()) END
                        FROM generate_series(1, 2000) i WHERE i % 25 <> 19""")
        conn.execute("INSERT INTO refs VALUES (NULL), (NULL)")
        conn.execute("CREATE INDEX ON refs (ref)")
        conn.execute("ANALYZE objs, twice, refs")

    def test_every_shape_returns_the_rows_of_the_object(self):
        conn = self.conn
        for shape, fixed in SHAPES:
            truth = sorted(velatest.rows(conn, shape.format(c=TRUTH)), key=repr)
            self.assertTrue(truth or "NULL" in shape, shape)
            for form in FORMS:
                query = shape.format(c=form)
                with self.subTest(shape=shape, form=form):
                    self.assertEqual(sorted(velatest.rows(conn, query), key=repr), truth)
                    plan = explain(conn, query)
                    bounds = "'7:0'::vela" in plan or "'19:0'::vela" in plan
                    self.assertEqual(bounds, fixed, plan)
                    if fixed and "NOT" not in shape and "CROSS" not in shape:
                        self.assertNotIn("@=", plan)

    def test_estimate_of_a_known_object(self):
        # 80 references of object 7: the join is estimated as the rows of that object, as a
        # look-up of it by constant is, not as an object not known.
        conn = self.conn
        conn.execute("SET enable_hashjoin = off")
        self.addCleanup(conn.execute, "RESET enable_hashjoin")
        plan = json.loads(velatest.value(conn, "EXPLAIN (FORMAT JSON) SELECT r.ref FROM objs o JOIN refs r "
                                               "ON vela_obj_is(r.ref, o.id) WHERE o.id = 7"))[0]["Plan"]
        found = int(velatest.value(conn, "SELECT count(*) FROM refs WHERE vela_obj(ref) = 7"))
        self.assertEqual(found, 80)
        self.assertLessEqual(found / 2, plan["Plan Rows"])
        self.assertLessEqual(plan["Plan Rows"], found * 2)

    def test_a_parameter_of_a_prepared_statement(self):
        # A generic plan keeps the parameter in the bounds; each execution finds its object's
        # rows, none for NULL.
        conn = self.conn
        conn.execute("SET plan_cache_mode = force_generic_plan")
        self.addCleanup(conn.execute, "RESET plan_cache_mode")
        conn.execute("PREPARE refs_of(bigint) AS SELECT count(*) FROM objs o JOIN refs r "
                     "ON vela_obj_is(r.ref, o.id) WHERE o.id = $1")
        self.addCleanup(conn.execute, "DEALLOCATE refs_of")
        plan = explain(conn, "EXECUTE refs_of(7)")
        self.assertIn("vela_local($1", plan)
        self.assertNotIn("@=", plan)
        for obj, count in ((7, 80), (19, 0), (21, 0), (None, 0)):
            self.assertEqual(velatest.value(conn, "EXECUTE refs_of(%s)" % ("NULL" if obj is None else obj)),
                             str(count), obj)

    def test_partitions_are_pruned(self):
        conn = self.conn
        conn.execute("CREATE TABLE parted (ref vela) PARTITION BY RANGE (ref)")
        for p in range(5):
            conn.execute(f"CREATE TABLE parted_{p} PARTITION OF parted "
                         f"FOR VALUES FROM ('{p * 5}:0') TO ('{p * 5 + 5}:0')")
        conn.execute("INSERT INTO parted SELECT ref FROM refs WHERE ref IS NOT NULL")
        conn.execute("ANALYZE parted")
        query = "SELECT count(*) FROM objs o JOIN parted r ON vela_obj_is(r.ref, o.id) WHERE o.id = 7"
        plan = explain(conn, query)
        self.assertIn("parted_1", plan)
        for other in (0, 2, 3, 4):
            self.assertNotIn(f"parted_{other}", plan)
        self.assertEqual(velatest.value(conn, query), "80")

    def test_constraints_of_other_tables_are_left_alone(self):
        # The planner simplifies a partition's CHECK constraints with the statement's planner
        # state but the partition's own column numbers: here the constraint's (ref, other) are
        # numbered as the first table's (a, id), which the filter fixes. Read as the bounds of
        # object 7, the constraint would contradict ref >= '9:0' and the partition would be
        # left out; the rows of object 9 are there.
        conn = self.conn
        conn.execute("CREATE TABLE first_table (a vela, id bigint)")
        conn.execute("INSERT INTO first_table VALUES ('7:1', 7)")
        conn.execute("CREATE TABLE checked (ref vela, other bigint) PARTITION BY LIST (other)")
        conn.execute("CREATE TABLE checked_9 PARTITION OF checked (CHECK (vela_obj_is(ref, other))) "
                     "FOR VALUES IN (9)")
        conn.execute("INSERT INTO checked VALUES ('9:1', 9), ('9:2', 9)")
        conn.execute("ANALYZE first_table, checked")
        query = ("SELECT count(*) FROM first_table f, checked c WHERE f.id = 7 AND c.ref >= '9:0'")
        for exclusion in ("partition", "on"):
            with self.subTest(constraint_exclusion=exclusion):
                conn.execute(f"SET constraint_exclusion = {exclusion}")
                self.assertEqual(velatest.value(conn, query), "2")
        conn.execute("RESET constraint_exclusion")

    def test_the_bounds_are_sent_to_a_foreign_server(self):
        conn = self.conn
        conn.execute("CREATE EXTENSION postgres_fdw")
        conn.execute(f"CREATE SERVER loopback FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host "
                     f"'{velatest.PGHOST}', port '{velatest.PGPORT}', dbname '{self.database}', "
                     f"extensions 'vela')")
        conn.execute("CREATE USER MAPPING FOR CURRENT_USER SERVER loopback")
        conn.execute("CREATE FOREIGN TABLE far_refs (ref vela) SERVER loopback OPTIONS (table_name 'refs')")
        query = "SELECT count(*) FROM far_refs r JOIN objs o ON vela_obj_is(r.ref, o.id) WHERE o.id = 7"
        remote = [line for line in explain(conn, query).splitlines() if "Remote SQL" in line]
        self.assertEqual(len(remote), 1, remote)
        self.assertIn("ref OPERATOR(public.>=) '7:0'", remote[0])
        self.assertEqual(velatest.value(conn, query), "80")


if __name__ == "__main__":
    unittest.main()
