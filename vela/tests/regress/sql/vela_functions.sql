-- Constructors, accessors and predicates.
CREATE TABLE made (n serial, note text, v vela);
INSERT INTO made (note, v) VALUES
  ('negative local id', vela_local(7, -5)),
  ('local id 0', vela_local(3, 0)),
  ('nil UUID', vela_global(3, '00000000-0000-0000-0000-000000000000')),
  ('UUID with a zero second half', vela_global(-2, '12345678-9abc-def0-0000-000000000000')),
  ('global', vela_global(-9223372036854775808, '01234567-89ab-cdef-0123-456789abcdef')),
  ('last byte only', vela_global(9223372036854775807, '00000000-0000-0000-0000-000000000001')),
  ('largest local id', vela_local(0, -1)),
  ('text local', '11:42'),
  ('text global', '-11:ffffffff-ffff-ffff-ffff-ffffffffffff');
SELECT n, note, v, vela_obj(v), vela_is_id_local(v), vela_is_id_global(v), vela_id_local(v), vela_id_global(v)
  FROM made ORDER BY n;

-- The same value two ways.
SELECT vela_local(3, 0) = vela_global(3, '00000000-0000-0000-0000-000000000000') AS nil_is_local_zero,
       vela_send(vela_local(3, 0)) = vela_send(vela_global(3, '00000000-0000-0000-0000-000000000000')) AS same_bytes;
-- A UUID whose second half is zero is the local id of its first eight bytes, little-endian.
SELECT vela_id_local(vela_global(1, '12345678-9abc-def0-0000-000000000000'))
       = ('x' || 'f0debc9a78563412')::bit(64)::bigint AS first_half_little_endian;

-- The UUID comes back byte for byte whenever its second half is not zero.
SELECT setseed(0.75);
SELECT count(*) AS uuids,
       count(*) FILTER (WHERE vela_id_global(vela_global(g, u)) = u) AS back,
       count(*) FILTER (WHERE vela_obj(vela_global(g, u)) = g) AS obj_back
  FROM (SELECT g, md5(random()::text)::uuid AS u FROM generate_series(-500, 500) g) s
 WHERE uuid_send(u) <> substr(uuid_send(u), 1, 8) || '\x0000000000000000'::bytea;
SELECT count(*) AS ids, count(*) FILTER (WHERE vela_id_local(vela_local(g, i)) = i AND vela_obj(vela_local(g, i)) = g) AS back
  FROM (SELECT g, ('x' || md5(random()::text))::bit(64)::bigint AS i FROM generate_series(-500, 500) g) s;

-- Strict declarations: the server answers NULL for a NULL argument without calling in.
SELECT vela_local(NULL, 1) IS NULL AS a, vela_global(1, NULL) IS NULL AS b, vela_obj(NULL) IS NULL AS c,
       vela_id_global(NULL) IS NULL AS d, vela_is_id_local(NULL) IS NULL AS e;
