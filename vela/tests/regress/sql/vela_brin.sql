-- BRIN: minmax (the default) and bloom summaries of block ranges, on values stored in order.
CREATE TABLE brin_data (n int, v vela);
INSERT INTO brin_data
  SELECT n, CASE WHEN n % 2 = 0 THEN vela_local(n / 100 - 100, n) ELSE vela_global(n / 100 - 100, md5(n::text)::uuid) END
    FROM generate_series(1, 20000) n;
VACUUM ANALYZE brin_data;

-- Counts the rows that match condition through the BRIN index, and through a sequential scan.
CREATE FUNCTION brin_check(condition text, OUT index_used text, OUT rows bigint, OUT as_seq_scan boolean)
  LANGUAGE plpgsql AS $$
DECLARE
  plan json;
  seq_rows bigint;
BEGIN
  PERFORM set_config('enable_seqscan', 'off', true);
  EXECUTE 'EXPLAIN (COSTS OFF, FORMAT JSON) SELECT n FROM brin_data WHERE ' || condition INTO plan;
  index_used := jsonb_path_query_first(plan::jsonb, 'strict $.**."Index Name"') #>> '{}';
  EXECUTE 'SELECT count(*) FROM brin_data WHERE ' || condition INTO rows;
  PERFORM set_config('enable_seqscan', 'on', true);
  PERFORM set_config('enable_bitmapscan', 'off', true);
  EXECUTE 'SELECT count(*) FROM brin_data WHERE ' || condition INTO seq_rows;
  PERFORM set_config('enable_bitmapscan', 'on', true);
  as_seq_scan := rows = seq_rows;
END $$;

CREATE INDEX brin_minmax ON brin_data USING brin (v) WITH (pages_per_range = 2);
SELECT c.condition, r.*
  FROM (VALUES ($$v >= '-50:0' AND v < '-49:0'$$),
               ($$v BETWEEN '0:1' AND '10:00000000-0000-0000-0000-000000000001'$$),
               ($$v <= '-100:ffffffff-ffff-ffff-ffff-ffffffffffff'$$),
               ($$v > '99:0'$$),
               ($$v = '17:11700'$$),
               ($$v = ('-3:' || md5('9701'))::vela$$),
               ($$v < '-9223372036854775808:1'$$)) c(condition),
       LATERAL brin_check(c.condition) r;
-- A range query reads only the block ranges whose smallest and largest value allow a match.
SET enable_seqscan = off;
EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) SELECT n FROM brin_data WHERE v BETWEEN '0:0' AND '1:0';
RESET enable_seqscan;
DROP INDEX brin_minmax;

CREATE INDEX brin_bloom ON brin_data USING brin (v vela_bloom_ops (n_distinct_per_range = -1)) WITH (pages_per_range = 2);
SELECT c.condition, r.*
  FROM (VALUES ($$v = '17:11700'$$),
               ($$v = ('-3:' || md5('9701'))::vela$$),
               ($$v = ('-3:' || upper(md5('9701')))::vela$$),
               ($$v = '5:5'$$)) c(condition),
       LATERAL brin_check(c.condition) r;
SET enable_seqscan = off;
EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF) SELECT n FROM brin_data WHERE v = '17:11700';
RESET enable_seqscan;
