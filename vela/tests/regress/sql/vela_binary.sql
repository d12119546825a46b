-- The binary form: the record's 24 bytes, numbers little-endian, UUID bytes in text order.
-- A bigint's eight bytes little-endian, computed from its big-endian send form.
CREATE FUNCTION le8(n bigint) RETURNS bytea LANGUAGE sql IMMUTABLE STRICT
  AS $$ SELECT string_agg(substr(int8send(n), i, 1), ''::bytea ORDER BY i DESC)
          FROM generate_series(1, 8) i $$;

SELECT vela_send('1:2') AS local, vela_send('-1:0') AS minus_one,
       vela_send('1:01234567-89ab-cdef-0123-456789abcdef') AS global,
       vela_send('-1:ffffffff-ffff-ffff-ffff-ffffffffffff') AS all_ones;

-- Constructed values against the bytes computed from their parts.
CREATE TABLE parts (n serial, obj bigint, local_id bigint, uuid uuid);
INSERT INTO parts (obj, local_id, uuid) VALUES
  (-9223372036854775808, 0, 'ffffffff-ffff-ffff-ffff-ffffffffffff'),
  (9223372036854775807, -1, '00000000-0000-0000-0000-000000000001'),
  (0, 1, '01234567-89ab-cdef-0123-456789abcdef');
SELECT setseed(0.5);
INSERT INTO parts (obj, local_id, uuid)
  SELECT ('x' || md5(random()::text))::bit(64)::bigint, ('x' || md5(random()::text))::bit(64)::bigint,
         md5(random()::text)::uuid
    FROM generate_series(1, 1000);
SELECT count(*) AS values,
       count(*) FILTER (WHERE vela_send(vela_local(obj, local_id))
                              = le8(obj) || le8(local_id) || '\x0000000000000000'::bytea) AS local_ok,
       count(*) FILTER (WHERE vela_send(vela_global(obj, uuid)) = le8(obj) || uuid_send(uuid)) AS global_ok,
       count(*) FILTER (WHERE length(vela_send(vela_global(obj, uuid))) = 24) AS sized
  FROM parts;

-- Binary COPY out and in through files in the data directory; the file holds the same bytes.
CREATE TABLE copied (n serial, v vela);
INSERT INTO copied (v) SELECT vela_local(obj, local_id) FROM parts ORDER BY n;
INSERT INTO copied (v) SELECT vela_global(obj, uuid) FROM parts ORDER BY n;
SELECT current_setting('data_directory') || '/vela_regress_copy.bin' AS copy_path \gset
COPY (SELECT v FROM copied ORDER BY n) TO :'copy_path' WITH (FORMAT binary);
CREATE TABLE copied_back (n serial, v vela);
COPY copied_back (v) FROM :'copy_path' WITH (FORMAT binary);
SELECT count(*) AS rows,
       count(*) FILTER (WHERE vela_send(a.v) = vela_send(b.v)) AS same_bytes
  FROM copied a JOIN copied_back b USING (n);
-- 19 header bytes, then per row a 2-byte field count, a 4-byte length 24 and the payload.
SELECT substr(f, 1, 19) AS header,
       count(*) FILTER (WHERE substr(f, 20 + 30 * (c.n - 1), 6) = '\x000100000018'::bytea) AS framed,
       count(*) FILTER (WHERE substr(f, 26 + 30 * (c.n - 1), 24) = vela_send(c.v)) AS payload_ok
  FROM copied c, pg_read_binary_file(:'copy_path') f
 GROUP BY f;

-- Payloads of 23 and 25 bytes: the server's own errors; any 24 bytes are a value.
CREATE FUNCTION copy_file(name text, payload bytea) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  object oid := lo_from_bytea(0, '\x5047434f50590aff0d0a00'::bytea || '\x0000000000000000'::bytea
      || '\x0001'::bytea || int4send(length(payload)) || payload || '\xffff'::bytea);
BEGIN
  PERFORM lo_export(object, name);
  PERFORM lo_unlink(object);
END $$;
SELECT copy_file('vela_regress_23.bin', substr('\x0102030405060708090a0b0c0d0e0f101112131415161718'::bytea, 1, 23));
SELECT copy_file('vela_regress_25.bin', '\xffffffffffffffffffffffffffffffffffffffffffffffff00'::bytea);
SELECT copy_file('vela_regress_24.bin', '\xffffffffffffffffffffffffffffffffffffffffffffffff'::bytea);
CREATE TABLE received (v vela);
COPY received FROM 'vela_regress_23.bin' WITH (FORMAT binary);
COPY received FROM 'vela_regress_25.bin' WITH (FORMAT binary);
COPY received FROM 'vela_regress_24.bin' WITH (FORMAT binary);
SELECT v, vela_is_id_global(v) FROM received;
SELECT 'still here' AS server;
COPY (SELECT 1) TO PROGRAM 'cat >/dev/null; rm -f vela_regress_copy.bin vela_regress_23.bin vela_regress_25.bin vela_regress_24.bin';
