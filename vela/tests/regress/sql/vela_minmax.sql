-- min and max: over no rows, NULLs and extremes, against the order of the bytes (obj, then the
-- identifier's bytes from the last), serially, in parallel and from an index.
CREATE TABLE mm (n int, v vela);
INSERT INTO mm
  SELECT n, CASE WHEN n % 3 = 0 THEN vela_global(n % 1001 - 500, md5(n::text)::uuid)
                 ELSE vela_local(n % 1001 - 500, (n::bigint * 104729) % 1000000000000) END
    FROM generate_series(1, 30000) n;
INSERT INTO mm VALUES (-1, NULL), (-2, NULL);
ANALYZE mm;
CREATE FUNCTION byte_order(v vela) RETURNS bytea LANGUAGE sql IMMUTABLE STRICT AS $$
  SELECT set_byte(int8send(vela_obj(v)), 0, get_byte(int8send(vela_obj(v)), 0) # 128) ||
         (SELECT string_agg(substr(vela_send(v), p, 1), ''::bytea ORDER BY p DESC) FROM generate_series(9, 24) p) $$;

SELECT c.name, (SELECT min(x) FROM unnest(c.vals) x) AS min, (SELECT max(x) FROM unnest(c.vals) x) AS max
  FROM (VALUES ('no rows', '{}'::vela[]),
               ('NULLs only', '{NULL,NULL}'),
               ('NULLs and a value', '{NULL,1:1,NULL}'),
               ('extremes', '{-9223372036854775808:0,0:0,9223372036854775807:ffffffff-ffff-ffff-ffff-ffffffffffff,'
                            '9223372036854775807:18446744073709551615}'),
               ('local and global ids', '{4:18446744073709551615,4:00000000-0000-0000-0100-000000000000,'
                                        '4:ff000000-0000-0000-0000-000000000001}')) c(name, vals);

-- Serial, parallel (partial aggregates combined) and from the index: the same answer, the
-- first and last value in the order of the bytes.
CREATE TABLE mm_results (plan text, smallest vela, largest vela);
CREATE FUNCTION mm_run(plan text) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
  shape text;
BEGIN
  EXECUTE 'EXPLAIN (COSTS OFF) SELECT min(v), max(v) FROM mm' INTO shape;
  INSERT INTO mm_results SELECT plan, min(v), max(v) FROM mm;
  RETURN shape;
END $$;
SET max_parallel_workers_per_gather = 0;
EXPLAIN (COSTS OFF) SELECT min(v), max(v) FROM mm;
SELECT mm_run('serial') IS NOT NULL AS ran;
SET max_parallel_workers_per_gather = 2;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET force_parallel_mode = on;
EXPLAIN (COSTS OFF) SELECT min(v), max(v) FROM mm;
SELECT mm_run('parallel') IS NOT NULL AS ran;
RESET max_parallel_workers_per_gather;
RESET parallel_setup_cost;
RESET parallel_tuple_cost;
RESET min_parallel_table_scan_size;
RESET force_parallel_mode;
CREATE INDEX mm_v ON mm (v);
EXPLAIN (COSTS OFF) SELECT min(v), max(v) FROM mm;
SELECT mm_run('index') IS NOT NULL AS ran;
SELECT r.plan, r.smallest, r.largest,
       r.smallest = (SELECT v FROM mm WHERE v IS NOT NULL ORDER BY byte_order(v) LIMIT 1) AS smallest_agrees,
       r.largest = (SELECT v FROM mm WHERE v IS NOT NULL ORDER BY byte_order(v) DESC LIMIT 1) AS largest_agrees
  FROM mm_results r ORDER BY r.plan;

-- Per group, by a hash aggregate and by sort + group: the state is a value of the group's
-- rows, copied by the server as the aggregate goes on.
CREATE FUNCTION mm_groups_agree() RETURNS text LANGUAGE plpgsql AS $$
DECLARE
  shape text;
  agreeing bigint;
BEGIN
  EXECUTE 'EXPLAIN (COSTS OFF) SELECT vela_obj(v), min(v), max(v) FROM mm GROUP BY 1' INTO shape;
  SELECT count(*) INTO agreeing
    FROM (SELECT vela_obj(v) AS obj, min(v) AS smallest, max(v) AS largest FROM mm GROUP BY 1) g
    JOIN (SELECT DISTINCT vela_obj(v) AS obj,
                 first_value(v) OVER (PARTITION BY vela_obj(v) ORDER BY byte_order(v)) AS smallest,
                 first_value(v) OVER (PARTITION BY vela_obj(v) ORDER BY byte_order(v) DESC) AS largest
            FROM mm WHERE v IS NOT NULL) b
      ON g.obj = b.obj AND g.smallest = b.smallest AND g.largest = b.largest;
  RETURN shape || ': ' || agreeing || ' groups agree';
END $$;
DROP INDEX mm_v;
SELECT mm_groups_agree();
SET enable_hashagg = off;
SELECT mm_groups_agree();
RESET enable_hashagg;
