-- Hashing: the server's hash of the 24 bytes. These values are stored in hash indexes and decide
-- hash partitions: the vectors below must never change.
SELECT v, vela_hash(v), vela_hash_extended(v, 0) AS seed_0, vela_hash_extended(v, 1) AS seed_1,
       vela_hash_extended(v, -1) AS seed_minus_1
  FROM (VALUES ('0:0'::vela), ('1:2'), ('-1:18446744073709551615'), ('42:1000000000000'),
               ('-9223372036854775808:0'), ('9223372036854775807:ffffffff-ffff-ffff-ffff-ffffffffffff'),
               ('5:01234567-89ab-cdef-0123-456789abcdef')) AS t(v);

-- They are hash_any of the bytes vela_send gives: for values whose 24 bytes are all between 1
-- and 127, the same bytes as a text hash to the same numbers through hashtext. With seed 0, the
-- low 32 bits of the extended hash are the hash; another seed gives another hash.
SELECT setseed(0.25);
CREATE TABLE text_like AS
  SELECT (obj || ':' || id)::vela AS v
    FROM (SELECT i, sum(b::bigint << (8 * j)) FILTER (WHERE j < 8) AS obj,
                 string_agg(lpad(to_hex(b), 2, '0'), '' ORDER BY j) FILTER (WHERE j >= 8) AS id
            FROM (SELECT i, j, 1 + floor(random() * 127)::int AS b
                    FROM generate_series(1, 200) i, generate_series(0, 23) j) bytes
           GROUP BY i) parts;
SELECT count(*) AS values,
       count(*) FILTER (WHERE vela_hash(v) = hashtext(convert_from(vela_send(v), 'UTF8'))) AS as_hashtext,
       count(*) FILTER (WHERE vela_hash_extended(v, 7) = hashtextextended(convert_from(vela_send(v), 'UTF8'), 7))
         AS as_hashtextextended,
       count(*) FILTER (WHERE vela_hash_extended(v, 0) & 4294967295 = vela_hash(v)::bigint & 4294967295)
         AS low_bits_agree,
       count(*) FILTER (WHERE vela_hash_extended(v, 1) <> vela_hash_extended(v, 0)) AS seed_changes_it
  FROM text_like;
SELECT count(*) FILTER (WHERE vela_hash_extended(v, 0) & 4294967295 = vela_hash(v)::bigint & 4294967295)
         AS low_bits_agree
  FROM (VALUES ('0:0'::vela), ('-1:18446744073709551615'), ('7:00000000-0000-0000-0000-000000000001')) t(v);

-- Equal values hash equal, whatever text they were written in.
SELECT a, b, a::vela = b::vela AS equal, vela_send(a::vela) = vela_send(b::vela) AS same_bytes,
       vela_hash(a::vela) = vela_hash(b::vela) AS same_hash,
       vela_hash_extended(a::vela, 3) = vela_hash_extended(b::vela, 3) AS same_extended
  FROM (VALUES ('7:42', '007:+0042'),
               ('+5:1', '5:01'),
               ('3:0', '3:00000000-0000-0000-0000-000000000000'),
               ('3:0', '3:00000000000000000000000000000000'),
               ('-2:01234567-89ab-cdef-0123-456789abcdef', '-2:0123456789abcdef0123456789abcdef'),
               ('-2:01234567-89ab-cdef-0123-456789abcdef', '-2:01234567-89AB-CDEF-0123-456789ABCDEF'),
               ('1:12345678-9abc-def0-0000-000000000000', '1:17356517385562371090'),
               ('9:1', '9:2')) AS t(a, b);

-- Data for the plans below: many values per obj, local and global, some written twice, and a
-- probe table holding every third value written in another text form, plus values not there.
CREATE TABLE hdata AS
  SELECT n, CASE WHEN n % 2 = 0 THEN vela_local(n % 97 - 48, (n::bigint * 7919) % 1000000000000)
                 ELSE vela_global(n % 97 - 48, md5(n::text)::uuid) END AS v
    FROM generate_series(1, 20000) n;
INSERT INTO hdata SELECT n + 20000, v FROM hdata WHERE n % 10 = 0;
CREATE TABLE hprobe AS
  SELECT n, (CASE WHEN vela_is_id_local(v) THEN '+' || vela_obj(v) || ':000' || vela_id_local(v)
                  ELSE vela_obj(v) || ':' || upper(replace(vela_id_global(v)::text, '-', '')) END)::vela AS v
    FROM hdata WHERE n % 3 = 0
  UNION ALL
  SELECT -n, vela_local(n, n) FROM generate_series(1000, 1100) n;
ANALYZE hdata;
ANALYZE hprobe;

-- A hash join and a merge join give the same rows, the rows of joining on the bytes.
SET enable_mergejoin = off;
SET enable_nestloop = off;
EXPLAIN (COSTS OFF) SELECT d.n, p.n FROM hdata d JOIN hprobe p ON d.v = p.v;
CREATE TABLE by_hash_join AS SELECT d.n AS dn, p.n AS pn FROM hdata d JOIN hprobe p ON d.v = p.v;
RESET enable_mergejoin;
SET enable_hashjoin = off;
EXPLAIN (COSTS OFF) SELECT d.n, p.n FROM hdata d JOIN hprobe p ON d.v = p.v;
CREATE TABLE by_merge_join AS SELECT d.n AS dn, p.n AS pn FROM hdata d JOIN hprobe p ON d.v = p.v;
RESET enable_hashjoin;
RESET enable_nestloop;
CREATE TABLE by_bytes AS SELECT d.n AS dn, p.n AS pn FROM hdata d JOIN hprobe p ON vela_send(d.v) = vela_send(p.v);
SELECT (SELECT count(*) FROM by_hash_join) AS rows,
       (SELECT count(*) FROM (SELECT * FROM by_hash_join EXCEPT ALL SELECT * FROM by_bytes) x) +
       (SELECT count(*) FROM (SELECT * FROM by_bytes EXCEPT ALL SELECT * FROM by_hash_join) x) AS hash_differs,
       (SELECT count(*) FROM (SELECT * FROM by_merge_join EXCEPT ALL SELECT * FROM by_bytes) x) +
       (SELECT count(*) FROM (SELECT * FROM by_bytes EXCEPT ALL SELECT * FROM by_merge_join) x) AS merge_differs;

-- A hash aggregate and sort + group give the same groups.
SET enable_sort = off;
EXPLAIN (COSTS OFF) SELECT v, count(*), min(n) FROM hdata GROUP BY v;
CREATE TABLE by_hash_agg AS SELECT v, count(*) AS c, min(n) AS first FROM hdata GROUP BY v;
RESET enable_sort;
SET enable_hashagg = off;
EXPLAIN (COSTS OFF) SELECT v, count(*), min(n) FROM hdata GROUP BY v;
CREATE TABLE by_group_agg AS SELECT v, count(*) AS c, min(n) AS first FROM hdata GROUP BY v;
RESET enable_hashagg;
SELECT (SELECT count(*) FROM by_hash_agg) AS groups, (SELECT sum(c) FROM by_hash_agg) AS rows,
       (SELECT count(*) FROM by_hash_agg WHERE c = 2) AS doubled,
       (SELECT count(*) FROM (SELECT vela_send(v), c, first FROM by_hash_agg
                              EXCEPT ALL SELECT vela_send(v), c, first FROM by_group_agg) x) +
       (SELECT count(*) FROM (SELECT vela_send(v), c, first FROM by_group_agg
                              EXCEPT ALL SELECT vela_send(v), c, first FROM by_hash_agg) x) AS differs;
-- DISTINCT and UNION hash too.
SET enable_sort = off;
EXPLAIN (COSTS OFF) SELECT DISTINCT v FROM hdata;
SELECT (SELECT count(*) FROM (SELECT DISTINCT v FROM hdata) d) AS distinct_values,
       (SELECT count(*) FROM (SELECT v FROM hdata UNION SELECT v FROM hprobe) u) AS union_values;
RESET enable_sort;

-- A hash index finds every value, however the query writes it.
CREATE INDEX hdata_hash ON hdata USING hash (v);
SET enable_seqscan = off;
SET enable_bitmapscan = off;
EXPLAIN (COSTS OFF) SELECT n FROM hdata WHERE v = '-2:0123456789ABCDEF0123456789ABCDEF';
SELECT count(*) AS probes,
       count(*) FILTER (WHERE (SELECT count(*) FROM hdata d WHERE d.v = p.v) =
                              (SELECT count(*) FROM by_bytes b WHERE b.pn = p.n)) AS found_as_by_bytes
  FROM hprobe p;
RESET enable_seqscan;
RESET enable_bitmapscan;

-- PARTITION BY HASH routes every row where satisfies_hash_partition says it belongs; the
-- partitions of known values are fixed like the hash values.
CREATE TABLE hparts (v vela, n int) PARTITION BY HASH (v);
CREATE TABLE hparts_0 PARTITION OF hparts FOR VALUES WITH (MODULUS 4, REMAINDER 0);
CREATE TABLE hparts_1 PARTITION OF hparts FOR VALUES WITH (MODULUS 4, REMAINDER 1);
CREATE TABLE hparts_2 PARTITION OF hparts FOR VALUES WITH (MODULUS 4, REMAINDER 2);
CREATE TABLE hparts_3 PARTITION OF hparts FOR VALUES WITH (MODULUS 4, REMAINDER 3);
INSERT INTO hparts SELECT v, n FROM hdata;
SELECT tableoid::regclass AS part, count(*) AS rows,
       bool_and(satisfies_hash_partition('hparts'::regclass, 4, right(tableoid::regclass::text, 1)::int, v))
         AS all_belong
  FROM hparts GROUP BY 1 ORDER BY 1;
INSERT INTO hparts VALUES ('0:0', 0), ('1:2', 0), ('-1:18446744073709551615', 0),
                          ('5:01234567-89ab-cdef-0123-456789abcdef', 0), ('-2:0123456789ABCDEF0123456789ABCDEF', 0);
SELECT v, tableoid::regclass AS part FROM hparts WHERE n = 0 ORDER BY v;
-- Partition pruning finds a value's one partition.
EXPLAIN (COSTS OFF) SELECT * FROM hparts WHERE v = '1:2';
