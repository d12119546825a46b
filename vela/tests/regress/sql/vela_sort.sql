-- Sorts and index builds, which use the sort support and its abbreviated keys, checked against
-- an order computed from the bytes alone: obj as a signed number, then the identifier's 16
-- bytes from the last to the first, as a bytea.
CREATE FUNCTION id_bytes_reversed(v vela) RETURNS bytea LANGUAGE sql IMMUTABLE STRICT AS $$
  SELECT string_agg(substr(vela_send(v), p, 1), ''::bytea ORDER BY p DESC) FROM generate_series(9, 24) p $$;

CREATE TABLE sort_data (n serial, data_set text, v vela, obj bigint, id_key bytea);
SELECT setseed(0.5);
-- "shared": few obj, extremes among them, local ids small, large and at the ends of their
-- range, UUIDs random and nearly nil, many values written more than once.
INSERT INTO sort_data (data_set, v, obj, id_key)
  SELECT 'shared', v, vela_obj(v), id_bytes_reversed(v)
    FROM (SELECT (obj || ':' || id)::vela AS v
            FROM (SELECT CASE WHEN random() < 0.3
                              THEN (ARRAY[-9223372036854775808, -9223372036854775807, -1000, -1, 0, 1, 2, 999, 1000,
                                          9223372036854775806, 9223372036854775807])[1 + floor(random() * 11)::int]
                              ELSE floor(random() * 41)::bigint - 20 END AS obj,
                         CASE floor(random() * 6)::int
                              WHEN 0 THEN floor(random() * 100)::bigint::text
                              WHEN 1 THEN floor(random() * 1000000000000)::bigint::text
                              WHEN 2 THEN (ARRAY['0', '9223372036854775808', '18446744073709551614',
                                                 '18446744073709551615'])[1 + floor(random() * 4)::int]
                              WHEN 3 THEN '00000000-0000-0000-0000-0000000000' || lpad(to_hex(1 + floor(random() * 3)::int), 2, '0')
                              WHEN 4 THEN 'ffffffff-ffff-ffff-ffff-ffffffffffff'
                              ELSE md5(random()::text) END AS id
                    FROM generate_series(1, 40000)) parts) s;
-- "beyond the key": obj so large that its code fills the whole abbreviated key, so that every
-- key is the same and the abbreviation gives up.
INSERT INTO sort_data (data_set, v, obj, id_key)
  SELECT 'beyond the key', v, vela_obj(v), id_bytes_reversed(v)
    FROM (SELECT vela_local(9223372036854775807 - floor(random() * 3)::bigint, floor(random() * 1000)::bigint) AS v
            FROM generate_series(1, 30000)) s;
VACUUM ANALYZE sort_data;
SELECT data_set, count(*) AS rows, count(DISTINCT vela_send(v)) AS distinct_values, count(DISTINCT obj) AS distinct_obj
  FROM sort_data GROUP BY data_set ORDER BY data_set;

-- Runs query (its first column the values of one data set, in the order to check) under
-- work_mem; says how the plan sorted and whether the rows came in the order of the bytes.
CREATE FUNCTION sort_check(data_set text, memory text, query text, OUT sort_method text, OUT in_order boolean)
  LANGUAGE plpgsql AS $$
DECLARE
  plan json;
BEGIN
  PERFORM set_config('work_mem', memory, true);
  EXECUTE 'EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF, FORMAT JSON) ' || query INTO plan;
  sort_method := jsonb_path_query_first(plan::jsonb, 'strict $.**."Sort Method"') #>> '{}';
  EXECUTE format($q$
    SELECT count(*) = (SELECT count(*) FROM sort_data WHERE data_set = %1$L)
           AND bool_and(got.b IS NOT DISTINCT FROM want.b)
      FROM (SELECT row_number() OVER () AS pos, vela_send(v) AS b FROM (%2$s) q) got
      FULL JOIN (SELECT row_number() OVER (ORDER BY obj, id_key) AS pos, vela_send(v) AS b
                   FROM sort_data WHERE data_set = %1$L) want USING (pos)$q$, data_set, query)
    INTO in_order;
END $$;

CREATE TABLE sort_cases (n serial, name text, data_set text, memory text, query text);
INSERT INTO sort_cases (name, data_set, memory, query) VALUES
  ('in memory', 'shared', '64MB', 'SELECT v FROM sort_data WHERE data_set = ''shared'' ORDER BY v'),
  ('in memory, more columns', 'shared', '64MB', 'SELECT v, n, obj FROM sort_data WHERE data_set = ''shared'' ORDER BY v'),
  ('external', 'shared', '64kB', 'SELECT v FROM sort_data WHERE data_set = ''shared'' ORDER BY v'),
  ('external, more columns', 'shared', '64kB', 'SELECT v, n, obj FROM sort_data WHERE data_set = ''shared'' ORDER BY v'),
  ('in memory', 'beyond the key', '64MB', 'SELECT v, n FROM sort_data WHERE data_set = ''beyond the key'' ORDER BY v'),
  ('external', 'beyond the key', '64kB', 'SELECT v, n FROM sort_data WHERE data_set = ''beyond the key'' ORDER BY v'),
  ('second key, compared in full', 'shared', '64MB',
   'SELECT v FROM sort_data WHERE data_set = ''shared'' ORDER BY vela_obj(v), v');
SELECT c.name, c.data_set, r.sort_method, r.in_order
  FROM sort_cases c, LATERAL sort_check(c.data_set, c.memory, c.query) r ORDER BY c.n;

-- Index builds: serial in memory, serial with a sort on disk, parallel. Each index passes
-- amcheck's strictest check (every heap row found, every key found from the root) and gives
-- both data sets in the order of the bytes.
CREATE EXTENSION amcheck;
CREATE FUNCTION index_check(index_name text, OUT data_set text, OUT in_order boolean) RETURNS SETOF record
  LANGUAGE plpgsql AS $$
BEGIN
  PERFORM bt_index_parent_check(index_name::regclass, true, true);
  PERFORM set_config('enable_seqscan', 'off', true);
  PERFORM set_config('enable_bitmapscan', 'off', true);
  PERFORM set_config('enable_sort', 'off', true);
  FOR data_set IN SELECT DISTINCT s.data_set FROM sort_data s ORDER BY 1 LOOP
    SELECT r.sort_method IS NULL AND r.in_order INTO in_order
      FROM sort_check(data_set, '64MB', format('SELECT v FROM sort_data WHERE data_set = %L ORDER BY v', data_set)) r;
    RETURN NEXT;
  END LOOP;
  PERFORM set_config('enable_seqscan', 'on', true);
  PERFORM set_config('enable_bitmapscan', 'on', true);
  PERFORM set_config('enable_sort', 'on', true);
END $$;

SET max_parallel_maintenance_workers = 0;
SET maintenance_work_mem = '64MB';
CREATE INDEX sort_data_in_memory ON sort_data (v);
SELECT * FROM index_check('sort_data_in_memory');
DROP INDEX sort_data_in_memory;

-- 1MB is a fraction of what sorting the 70,000 index entries takes: the sort goes to disk.
SET maintenance_work_mem = '1MB';
CREATE INDEX sort_data_on_disk ON sort_data (v);
SELECT * FROM index_check('sort_data_on_disk');
DROP INDEX sort_data_on_disk;

ALTER TABLE sort_data SET (parallel_workers = 2);
SET max_parallel_maintenance_workers = 2;
SET maintenance_work_mem = '256MB';
SET client_min_messages = debug1;
CREATE INDEX sort_data_parallel ON sort_data (v);
RESET client_min_messages;
SELECT * FROM index_check('sort_data_parallel');
RESET max_parallel_maintenance_workers;
RESET maintenance_work_mem;
ALTER TABLE sort_data RESET (parallel_workers);
