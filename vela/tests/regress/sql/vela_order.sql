-- The order: obj signed first, then the identifier as an unsigned 128-bit little-endian number.
-- Checked against a key computed from the sent bytes alone: obj big-endian with its sign bit
-- flipped, then id bytes 15 down to 0; bytea compares bytes unsigned.
CREATE FUNCTION byte_key(v vela) RETURNS bytea LANGUAGE sql IMMUTABLE STRICT AS $$
  SELECT set_byte(k, 0, get_byte(k, 0) # 128)
    FROM (SELECT string_agg(substr(vela_send(v), p, 1), ''::bytea ORDER BY o) AS k
            FROM unnest('{8,7,6,5,4,3,2,1,24,23,22,21,20,19,18,17,16,15,14,13,12,11,10,9}'::int[])
                 WITH ORDINALITY AS u(p, o)) s $$;

CREATE TABLE pairs (n serial, a vela, b vela, expected int);
INSERT INTO pairs (a, b, expected) VALUES
  ('-1:ffffffff-ffff-ffff-ffff-ffffffffffff', '0:0', -1),
  ('-1:5', '1:0', -1),
  ('-9223372036854775808:0', '9223372036854775807:0', -1),
  ('1:18446744073709551615', '1:1', 1),
  ('1:18446744073709551615', '1:00000000-0000-0000-0000-000000000001', -1),
  ('1:ff000000-0000-0000-0000-000000000001', '1:00000000-0000-0000-0000-000000000002', -1),
  ('1:00000000-0000-0000-0000-010000000000', '1:ffffffff-ffff-ffff-ffff-000000000000', 1),
  ('3:0', '3:00000000-0000-0000-0000-000000000000', 0),
  ('4:7', '4:7', 0);
SELECT n, a, b, vela_ord(a, b) AS ord, vela_ord(b, a) AS swapped,
       a = b AS eq, a <> b AS ne, a < b AS lt, a <= b AS le, a > b AS gt, a >= b AS ge,
       vela_ord(a, b) = expected AS ok
  FROM pairs ORDER BY n;

-- Many values with frequent ties: every operator on every pair agrees with the byte keys.
CREATE TABLE vals (n serial, v vela);
SELECT setseed(0.125);
INSERT INTO vals (v)
  SELECT ((floor(random() * 3) - 1)::bigint || ':' ||
          CASE WHEN random() < 0.4 THEN (floor(random() * 4))::bigint::text
               WHEN random() < 0.5 THEN '18446744073709551615'
               ELSE lpad(to_hex(floor(random() * 4)::int), 2, '0') || repeat('0', 28) ||
                    lpad(to_hex(floor(random() * 4)::int), 2, '0') END)::vela
    FROM generate_series(1, 120);
INSERT INTO vals (v) SELECT v FROM pairs, LATERAL (VALUES (a), (b)) x(v);
SELECT count(*) AS pairs,
       count(*) FILTER (WHERE vela_ord(x.v, y.v) = CASE WHEN byte_key(x.v) < byte_key(y.v) THEN -1
                                                      WHEN byte_key(x.v) > byte_key(y.v) THEN 1 ELSE 0 END
                          AND (x.v = y.v) = (byte_key(x.v) = byte_key(y.v))
                          AND (x.v <> y.v) = (byte_key(x.v) <> byte_key(y.v))
                          AND (x.v < y.v) = (byte_key(x.v) < byte_key(y.v))
                          AND (x.v <= y.v) = (byte_key(x.v) <= byte_key(y.v))
                          AND (x.v > y.v) = (byte_key(x.v) > byte_key(y.v))
                          AND (x.v >= y.v) = (byte_key(x.v) >= byte_key(y.v))
                          AND (x.v = y.v) = (vela_send(x.v) = vela_send(y.v))) AS agree
  FROM vals x, vals y;

-- ORDER BY sorts by the operator class.
SELECT (SELECT array_agg(v ORDER BY v) FROM vals) = (SELECT array_agg(v ORDER BY byte_key(v)) FROM vals)
       AS order_by_agrees;
SELECT v FROM (SELECT DISTINCT v FROM vals) d ORDER BY v LIMIT 12;

-- An index scan gives the same order.
CREATE INDEX vals_v ON vals (v);
VACUUM ANALYZE vals;
SET enable_seqscan = off;
SET enable_bitmapscan = off;
EXPLAIN (COSTS OFF) SELECT n, v FROM vals WHERE v >= '0:0' ORDER BY v;
SELECT (SELECT array_agg(v) FROM (SELECT n, v FROM vals WHERE v >= '0:0' ORDER BY v) s)
     = (SELECT array_agg(v ORDER BY byte_key(v)) FROM vals WHERE byte_key(v) >= byte_key('0:0'))
       AS index_order_agrees;
EXPLAIN (COSTS OFF) SELECT n FROM vals WHERE v = '1:18446744073709551615';
SELECT (SELECT count(*) FROM vals WHERE v = '1:18446744073709551615')
     = (SELECT count(*) FROM vals WHERE vela_send(v) = vela_send('1:18446744073709551615')) AS lookup_agrees;
RESET enable_seqscan;
RESET enable_bitmapscan;

-- A unique index refuses a duplicate, also one written differently.
CREATE TABLE refs (v vela UNIQUE);
INSERT INTO refs VALUES ('3:0'), ('3:1'), ('3:00000000-0000-0000-0000-000000000001');
INSERT INTO refs VALUES ('3:00000000-0000-0000-0000-000000000000');
INSERT INTO refs VALUES ('+3:+1');
SELECT v FROM refs ORDER BY v;

-- A merge join on =.
CREATE TABLE other (v vela);
INSERT INTO other SELECT v FROM vals WHERE n % 3 = 0;
ANALYZE other;
SET enable_hashjoin = off;
SET enable_nestloop = off;
EXPLAIN (COSTS OFF) SELECT count(*) FROM vals a JOIN other b ON a.v = b.v;
SELECT (SELECT count(*) FROM vals a JOIN other b ON a.v = b.v)
     = (SELECT count(*) FROM vals a JOIN other b ON vela_send(a.v) = vela_send(b.v)) AS merge_join_agrees;
RESET enable_hashjoin;
RESET enable_nestloop;
