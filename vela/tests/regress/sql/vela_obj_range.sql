-- All references of one object: vela_obj_is and vela_obj_between against the one-condition
-- forms on vela_obj(ref), on the same rows, with and without the index.
CREATE TABLE obj_refs (ref vela PRIMARY KEY);
INSERT INTO obj_refs
  SELECT (o || ':' || i)::vela
    FROM unnest('{-9223372036854775808,-9223372036854775807,-1,0,1,5,9223372036854775806,9223372036854775807}'::bigint[]) o,
         unnest('{0,1,42,18446744073709551615,00000000-0000-0000-0000-000000000001,6f1c2b9e-3a4d-4e5f-8a9b-0c1d2e3f4a5b,ffffffff-ffff-ffff-ffff-ffffffffffff}'::text[]) i;
ANALYZE obj_refs;

CREATE TABLE obj_probes (obj bigint);
INSERT INTO obj_probes VALUES
  (-9223372036854775808), (-9223372036854775807), (-2), (-1), (0), (1), (2), (5),
  (9223372036854775806), (9223372036854775807);

-- One table of answers, computed both ways under each plan choice; "same" must be true.
CREATE FUNCTION obj_answers() RETURNS TABLE (obj bigint, found bigint, same boolean)
LANGUAGE sql STABLE AS $$
  SELECT p.obj,
         (SELECT count(*) FROM obj_refs WHERE vela_obj_is(ref, p.obj)),
         (SELECT array_agg(ref ORDER BY ref) FROM obj_refs WHERE vela_obj_is(ref, p.obj))
           IS NOT DISTINCT FROM
         (SELECT array_agg(ref ORDER BY ref) FROM obj_refs WHERE vela_obj(ref) = p.obj)
    FROM obj_probes p ORDER BY p.obj $$;
SELECT * FROM obj_answers();
SET enable_seqscan = off;
SELECT * FROM obj_answers() WHERE NOT same;
RESET enable_seqscan;

-- Local and global ids of one obj, local ids first; the largest local id and the largest UUID.
SELECT ref FROM obj_refs WHERE vela_obj_is(ref, 5) ORDER BY ref;

CREATE TABLE obj_ranges (lo bigint, hi bigint);
INSERT INTO obj_ranges VALUES
  (-9223372036854775808, 9223372036854775807), (-9223372036854775808, -9223372036854775808),
  (-1, 1), (2, 4), (5, 5), (1, 0), (9223372036854775807, -9223372036854775808),
  (9223372036854775806, 9223372036854775807);
CREATE FUNCTION range_answers() RETURNS TABLE (lo bigint, hi bigint, found bigint, same boolean)
LANGUAGE sql STABLE AS $$
  SELECT r.lo, r.hi,
         (SELECT count(*) FROM obj_refs WHERE vela_obj_between(ref, r.lo, r.hi)),
         (SELECT array_agg(ref ORDER BY ref) FROM obj_refs WHERE vela_obj_between(ref, r.lo, r.hi))
           IS NOT DISTINCT FROM
         (SELECT array_agg(ref ORDER BY ref) FROM obj_refs WHERE vela_obj(ref) BETWEEN r.lo AND r.hi)
    FROM obj_ranges r ORDER BY r.lo, r.hi $$;
SELECT * FROM range_answers();
SET enable_seqscan = off;
SELECT * FROM range_answers() WHERE NOT same;
RESET enable_seqscan;

-- NULLs give NULL, as the one-condition form does.
SELECT vela_obj_is(NULL, 1) AS null_ref, vela_obj_is('1:2', NULL) AS null_obj,
       vela_obj_between('1:2', NULL, 3) AS null_lo, vela_obj_between('1:2', 0, NULL) AS null_hi;
-- A NULL bound gives false where the other bound fails already, as vela_obj(ref) BETWEEN does.
SELECT vela_obj_between('10:2', NULL, 3) AS null_lo_above, vela_obj_between('1:2', 3, NULL) AS null_hi_below,
       vela_obj(vela '10:2') BETWEEN NULL AND 3 AS between_null_lo_above;

-- The plans: a constant's condition becomes the two bounds themselves, and a join's the two
-- bounds as index conditions.
SET enable_seqscan = off;
SET enable_bitmapscan = off;
EXPLAIN (COSTS OFF) SELECT ref FROM obj_refs WHERE vela_obj_is(ref, 5);
EXPLAIN (COSTS OFF) SELECT ref FROM obj_refs WHERE vela_obj_between(ref, -1, 1);
RESET enable_bitmapscan;
RESET enable_seqscan;
CREATE TABLE objects (id bigint PRIMARY KEY);
INSERT INTO objects VALUES (5), (9223372036854775807);
ANALYZE objects;
SET enable_seqscan = off;
SET enable_bitmapscan = off;
SET enable_material = off;
EXPLAIN (COSTS OFF) SELECT r.ref FROM objects o JOIN obj_refs r ON vela_obj_is(r.ref, o.id);
SELECT r.ref FROM objects o JOIN obj_refs r ON vela_obj_is(r.ref, o.id) ORDER BY r.ref;
RESET enable_material;
RESET enable_bitmapscan;
RESET enable_seqscan;

-- ref as the first column of a multi-column index, and a prepared statement's generic plan:
-- both bounds are index conditions still, and no filter is left.
CREATE TABLE obj_pairs (ref vela, n integer);
CREATE INDEX ON obj_pairs (ref, n);
INSERT INTO obj_pairs SELECT ref, 1 FROM obj_refs;
ANALYZE obj_pairs;
SET enable_seqscan = off;
SET enable_bitmapscan = off;
EXPLAIN (COSTS OFF) SELECT ref FROM obj_pairs WHERE vela_obj_is(ref, 5) AND n = 1;
SET plan_cache_mode = force_generic_plan;
PREPARE one_object(bigint) AS SELECT count(*) FROM obj_pairs WHERE vela_obj_is(ref, $1);
EXPLAIN (COSTS OFF) EXECUTE one_object(5);
EXECUTE one_object(5);
DEALLOCATE one_object;
RESET plan_cache_mode;
RESET enable_bitmapscan;
RESET enable_seqscan;
DROP TABLE obj_pairs;

-- A table partitioned by hash of the whole value scans every partition for one obj.
-- (Partitions are by the whole value; the range of one obj spans all of them.)
CREATE TABLE obj_parts (ref vela) PARTITION BY HASH (ref);
CREATE TABLE obj_parts_0 PARTITION OF obj_parts FOR VALUES WITH (MODULUS 2, REMAINDER 0);
CREATE TABLE obj_parts_1 PARTITION OF obj_parts FOR VALUES WITH (MODULUS 2, REMAINDER 1);
CREATE INDEX ON obj_parts (ref);
INSERT INTO obj_parts SELECT ref FROM obj_refs;
ANALYZE obj_parts;
SET enable_seqscan = off;
SET enable_bitmapscan = off;
EXPLAIN (COSTS OFF) SELECT ref FROM obj_parts WHERE vela_obj_is(ref, 5);
RESET enable_bitmapscan;
RESET enable_seqscan;
SELECT count(*) FROM obj_parts WHERE vela_obj_is(ref, 5);

-- A table partitioned by ranges of the whole value: one object's condition, with a constant or
-- a prepared statement's parameter, leaves the partitions whose range cannot hold the object.
CREATE TABLE obj_ranged (ref vela) PARTITION BY RANGE (ref);
CREATE TABLE obj_ranged_low PARTITION OF obj_ranged FOR VALUES FROM (MINVALUE) TO ('0:0');
CREATE TABLE obj_ranged_mid PARTITION OF obj_ranged FOR VALUES FROM ('0:0') TO ('5:0');
CREATE TABLE obj_ranged_high PARTITION OF obj_ranged FOR VALUES FROM ('5:0') TO (MAXVALUE);
INSERT INTO obj_ranged SELECT ref FROM obj_refs;
ANALYZE obj_ranged;
EXPLAIN (COSTS OFF) SELECT ref FROM obj_ranged WHERE vela_obj_is(ref, 1);
EXPLAIN (COSTS OFF) SELECT ref FROM obj_ranged WHERE vela_obj_between(ref, -1, 1);
SELECT count(*) FROM obj_ranged WHERE vela_obj_is(ref, 5);
SET plan_cache_mode = force_generic_plan;
PREPARE ranged_object(bigint) AS SELECT count(*) FROM obj_ranged WHERE vela_obj_is(ref, $1);
EXPLAIN (COSTS OFF) EXECUTE ranged_object(1);
EXECUTE ranged_object(1);
EXECUTE ranged_object(-9223372036854775808);
DEALLOCATE ranged_object;
RESET plan_cache_mode;
DROP TABLE obj_ranged;

-- A bitmap scan of one object's references: the index condition is the whole condition, so the
-- heap scan only rechecks it, with no filter that calls the function again.
SET enable_seqscan = off;
SET enable_indexscan = off;
SET enable_indexonlyscan = off;
EXPLAIN (COSTS OFF) SELECT ref FROM obj_refs WHERE vela_obj_is(ref, 5);
SELECT count(*) FROM obj_refs WHERE vela_obj_is(ref, 5);
RESET enable_indexonlyscan;
RESET enable_indexscan;
RESET enable_seqscan;

-- Objects looked up by the references' obj in an index of the objects: obj = vela_obj(ref).
SET enable_seqscan = off;
SET enable_bitmapscan = off;
SET enable_material = off;
SET enable_hashjoin = off;
EXPLAIN (COSTS OFF) SELECT o.id FROM obj_refs r JOIN objects o ON vela_obj_is(r.ref, o.id) WHERE r.ref < '0:0';
SELECT count(*) FROM obj_refs r WHERE EXISTS (SELECT 1 FROM objects o WHERE vela_obj_is(r.ref, o.id));
SELECT count(*) FROM obj_refs r WHERE NOT EXISTS (SELECT 1 FROM objects o WHERE vela_obj_is(r.ref, o.id));
RESET enable_hashjoin;
RESET enable_material;
RESET enable_bitmapscan;
RESET enable_seqscan;

-- A join on vela_obj_is whose object is another table's column is ref @= obj, which hashes: a
-- reference hashes as hashint8 of its obj. Semi- and anti-joins hashed either way round, and
-- with either side unique-ified, find exactly the rows of vela_obj(ref) = obj, NULLs included.
SELECT v, vela_obj_hash(v) = hashint8(vela_obj(v)) AS as_its_obj
  FROM (VALUES ('0:0'::vela), ('5:7'), ('-1:3'), ('4294967296:1'), ('-4294967297:1'),
               ('9223372036854775807:00000000-0000-0000-0000-000000000001'),
               ('-9223372036854775808:18446744073709551615')) t(v);
SELECT amvalidate(c.oid) FROM pg_opclass c JOIN pg_am a ON a.oid = c.opcmethod
 WHERE c.opcname = 'vela_obj_ops' AND a.amname = 'hash';
CREATE TABLE hashed_refs AS SELECT vela_local((n % 7)::bigint, n::bigint) AS ref FROM generate_series(0, 199) n
  UNION ALL SELECT NULL;
CREATE TABLE hashed_objs AS SELECT n::bigint AS id FROM generate_series(2, 10) n UNION ALL SELECT NULL;
ANALYZE hashed_refs, hashed_objs;
SET enable_nestloop = off;
SET enable_mergejoin = off;
EXPLAIN (COSTS OFF) SELECT ref FROM hashed_refs r WHERE EXISTS (SELECT 1 FROM hashed_objs o WHERE vela_obj_is(r.ref, o.id));
EXPLAIN (COSTS OFF) SELECT id FROM hashed_objs o WHERE NOT EXISTS (SELECT 1 FROM hashed_refs r WHERE vela_obj_is(r.ref, o.id));
SELECT (SELECT count(*) FROM hashed_refs r WHERE EXISTS (SELECT 1 FROM hashed_objs o WHERE vela_obj_is(r.ref, o.id))) =
       (SELECT count(*) FROM hashed_refs r WHERE EXISTS (SELECT 1 FROM hashed_objs o WHERE vela_obj(r.ref) = o.id)) AS semi_refs,
       (SELECT count(*) FROM hashed_refs r WHERE NOT EXISTS (SELECT 1 FROM hashed_objs o WHERE vela_obj_is(r.ref, o.id))) =
       (SELECT count(*) FROM hashed_refs r WHERE NOT EXISTS (SELECT 1 FROM hashed_objs o WHERE vela_obj(r.ref) = o.id)) AS anti_refs,
       (SELECT count(*) FROM hashed_objs o WHERE EXISTS (SELECT 1 FROM hashed_refs r WHERE vela_obj_is(r.ref, o.id))) =
       (SELECT count(*) FROM hashed_objs o WHERE EXISTS (SELECT 1 FROM hashed_refs r WHERE vela_obj(r.ref) = o.id)) AS semi_objs,
       (SELECT count(*) FROM hashed_objs o WHERE NOT EXISTS (SELECT 1 FROM hashed_refs r WHERE vela_obj_is(r.ref, o.id))) =
       (SELECT count(*) FROM hashed_objs o WHERE NOT EXISTS (SELECT 1 FROM hashed_refs r WHERE vela_obj(r.ref) = o.id)) AS anti_objs,
       (SELECT count(*) FROM hashed_objs o JOIN hashed_refs r ON vela_obj_is(r.ref, o.id)) =
       (SELECT count(*) FROM hashed_objs o JOIN hashed_refs r ON vela_obj(r.ref) = o.id) AS joined;
-- @= written by hand, either way round: the same as vela_obj_is, bounds and hashing alike.
SELECT count(*) FROM (SELECT DISTINCT ON (o.id) o.id FROM hashed_objs o JOIN hashed_refs r ON r.ref @= o.id) d;
SELECT count(*) FROM hashed_refs r WHERE EXISTS (SELECT 1 FROM hashed_objs o WHERE o.id @= r.ref);
EXPLAIN (COSTS OFF) SELECT id FROM hashed_objs o WHERE EXISTS (SELECT 1 FROM hashed_refs r WHERE o.id @= r.ref);
SET enable_seqscan = off;
EXPLAIN (COSTS OFF) SELECT ref FROM obj_refs WHERE 5 @= ref;
SELECT ref FROM obj_refs WHERE 5::bigint @= ref ORDER BY ref;
RESET enable_seqscan;
RESET enable_mergejoin;
RESET enable_nestloop;
DROP TABLE hashed_refs, hashed_objs;

-- The two bounds each hold a copy of ref, so only a column, a parameter or a constant is split
-- into them. Any other ref keeps the call, which computes it once: a volatile one gives the
-- call's answer and runs once a row (as a volatile object does, and either way round).
CREATE SEQUENCE obj_calls;
SELECT setval('obj_calls', 1);
SELECT vela_obj_is(vela_local(nextval('obj_calls'), 0), 2) AS is_2,
       vela_obj_between(vela_local(nextval('obj_calls'), 0), 3, 3) AS between_3_3,
       vela_local(nextval('obj_calls'), 0) @= 4::bigint AS at_4,
       5::bigint @= vela_local(nextval('obj_calls'), 0) AS of_5,
       vela_obj_is('6:1', nextval('obj_calls')) AS object_6,
       vela_obj_between('7:1', nextval('obj_calls'), nextval('obj_calls')) AS from_7_to_8,
       currval('obj_calls') AS calls;
SELECT setval('obj_calls', 1, false);
SELECT count(*) AS odd FROM generate_series(1, 1000) g
 WHERE vela_obj_is(vela_local(nextval('obj_calls') % 2, g), 1);
SELECT currval('obj_calls') AS calls;
-- random() drawn once a row finds what vela_obj(ref) = 1 finds in the same draws.
SELECT setseed(0.25);
SELECT count(*) AS by_call FROM generate_series(1, 100000)
 WHERE vela_obj_is(vela_local((random() * 2)::bigint, 0), 1) \gset
SELECT setseed(0.25);
SELECT count(*) = :by_call AS same_count FROM generate_series(1, 100000)
 WHERE vela_obj(vela_local((random() * 2)::bigint, 0)) = 1;
DROP SEQUENCE obj_calls;
-- A subquery runs once: one InitPlan, and for each row one SubPlan.
EXPLAIN (COSTS OFF) SELECT vela_obj_is((SELECT ref FROM obj_refs WHERE ref = '5:42'), 5);
SELECT vela_obj_is((SELECT ref FROM obj_refs WHERE ref = '5:42'), 5) AS initplan;
EXPLAIN (COSTS OFF) SELECT p.obj FROM obj_probes p
 WHERE vela_obj_is((SELECT r.ref FROM obj_refs r WHERE r.ref = vela_local(p.obj, 0)), 5);
SELECT p.obj FROM obj_probes p
 WHERE vela_obj_is((SELECT r.ref FROM obj_refs r WHERE r.ref = vela_local(p.obj, 0)), 5);
-- A call that is not volatile is kept as well, computed once; where an index holds it, the two
-- bounds are its index condition (the scan reads it from the index, not computing it at all),
-- with the operator written either way round.
CREATE TABLE obj_exprs (o bigint, i bigint);
INSERT INTO obj_exprs SELECT n % 10, n FROM generate_series(1, 1000) n;
CREATE INDEX obj_exprs_ref ON obj_exprs ((vela_local(o, i)));
ANALYZE obj_exprs;
SET enable_indexscan = off;
SET enable_bitmapscan = off;
EXPLAIN (VERBOSE, COSTS OFF) SELECT count(*) FROM obj_exprs WHERE vela_obj_is(vela_local(o, i), 5);
RESET enable_indexscan;
SET enable_seqscan = off;
EXPLAIN (VERBOSE, COSTS OFF) SELECT count(*) FROM obj_exprs WHERE vela_obj_is(vela_local(o, i), 5);
EXPLAIN (VERBOSE, COSTS OFF) SELECT count(*) FROM obj_exprs WHERE 5::bigint @= vela_local(o, i);
SELECT count(*) FROM obj_exprs WHERE vela_obj_is(vela_local(o, i), 5);
SELECT count(*) FROM obj_exprs WHERE 5::bigint @= vela_local(o, i);
RESET enable_bitmapscan;
RESET enable_seqscan;
DROP TABLE obj_exprs;
-- A column of a domain over vela is read through a relabelling cast, a plain value still: the
-- condition is the two bounds.
CREATE DOMAIN obj_domain AS vela;
CREATE TABLE obj_domain_refs (ref obj_domain PRIMARY KEY);
INSERT INTO obj_domain_refs SELECT ref FROM obj_refs;
ANALYZE obj_domain_refs;
EXPLAIN (COSTS OFF) SELECT ref FROM obj_domain_refs WHERE vela_obj_is(ref, 5);
DROP TABLE obj_domain_refs;
DROP DOMAIN obj_domain;
-- An object that is a call of another table's column: the index condition would compute it once
-- for each bound, so the references are not looked up by it; a plain column is.
SET enable_seqscan = off;
SET enable_bitmapscan = off;
SET enable_material = off;
SET enable_hashjoin = off;
SET enable_mergejoin = off;
EXPLAIN (VERBOSE, COSTS OFF) SELECT r.ref FROM objects o JOIN obj_refs r ON vela_obj_is(r.ref, o.id);
EXPLAIN (VERBOSE, COSTS OFF) SELECT r.ref FROM objects o JOIN obj_refs r ON vela_obj_is(r.ref, abs(o.id));
SELECT count(*) FROM objects o JOIN obj_refs r ON vela_obj_is(r.ref, abs(o.id));
RESET enable_mergejoin;
RESET enable_hashjoin;
RESET enable_material;
RESET enable_bitmapscan;
RESET enable_seqscan;

DROP TABLE obj_parts, objects, obj_ranges, obj_probes, obj_refs;
DROP FUNCTION obj_answers(), range_answers();
