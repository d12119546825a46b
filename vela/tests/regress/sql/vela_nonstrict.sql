-- The same C functions declared without STRICT, so that SQL NULL reaches them.
CREATE SCHEMA ns;
CREATE FUNCTION ns.vela_in(cstring) RETURNS vela AS '$libdir/vela', 'vela_in' LANGUAGE C;
CREATE FUNCTION ns.vela_out(vela) RETURNS cstring AS '$libdir/vela', 'vela_out' LANGUAGE C;
CREATE FUNCTION ns.vela_send(vela) RETURNS bytea AS '$libdir/vela', 'vela_send' LANGUAGE C;
CREATE FUNCTION ns.vela_local(bigint, bigint) RETURNS vela AS '$libdir/vela', 'vela_local' LANGUAGE C;
CREATE FUNCTION ns.vela_global(bigint, uuid) RETURNS vela AS '$libdir/vela', 'vela_global' LANGUAGE C;
CREATE FUNCTION ns.vela_obj(vela) RETURNS bigint AS '$libdir/vela', 'vela_obj' LANGUAGE C;
CREATE FUNCTION ns.vela_id_local(vela) RETURNS bigint AS '$libdir/vela', 'vela_id_local' LANGUAGE C;
CREATE FUNCTION ns.vela_id_global(vela) RETURNS uuid AS '$libdir/vela', 'vela_id_global' LANGUAGE C;
CREATE FUNCTION ns.vela_is_id_local(vela) RETURNS boolean AS '$libdir/vela', 'vela_is_id_local' LANGUAGE C;
CREATE FUNCTION ns.vela_is_id_global(vela) RETURNS boolean AS '$libdir/vela', 'vela_is_id_global' LANGUAGE C;
CREATE FUNCTION ns.vela_equal(vela, vela) RETURNS boolean AS '$libdir/vela', 'vela_equal' LANGUAGE C;
CREATE FUNCTION ns.vela_not_equal(vela, vela) RETURNS boolean AS '$libdir/vela', 'vela_not_equal' LANGUAGE C;
CREATE FUNCTION ns.vela_less(vela, vela) RETURNS boolean AS '$libdir/vela', 'vela_less' LANGUAGE C;
CREATE FUNCTION ns.vela_less_or_equal(vela, vela) RETURNS boolean AS '$libdir/vela', 'vela_less_or_equal' LANGUAGE C;
CREATE FUNCTION ns.vela_greater(vela, vela) RETURNS boolean AS '$libdir/vela', 'vela_greater' LANGUAGE C;
CREATE FUNCTION ns.vela_greater_or_equal(vela, vela) RETURNS boolean AS '$libdir/vela', 'vela_greater_or_equal' LANGUAGE C;
CREATE FUNCTION ns.vela_ord(vela, vela) RETURNS integer AS '$libdir/vela', 'vela_ord' LANGUAGE C;
CREATE FUNCTION ns.vela_hash(vela) RETURNS integer AS '$libdir/vela', 'vela_hash' LANGUAGE C;
CREATE FUNCTION ns.vela_hash_extended(vela, bigint) RETURNS bigint AS '$libdir/vela', 'vela_hash_extended' LANGUAGE C;
CREATE FUNCTION ns.vela_smaller(vela, vela) RETURNS vela AS '$libdir/vela', 'vela_smaller' LANGUAGE C;
CREATE FUNCTION ns.vela_larger(vela, vela) RETURNS vela AS '$libdir/vela', 'vela_larger' LANGUAGE C;

-- Accessors and predicates give 0 or false as a value, not NULL.
SELECT ns.vela_obj(NULL) AS obj, ns.vela_id_local(NULL) AS id_local,
       ns.vela_is_id_local(NULL) AS is_local, ns.vela_is_id_global(NULL) AS is_global;
-- So do the comparisons, with NULL on either side.
SELECT ns.vela_equal(NULL, '1:1') AS eq0, ns.vela_not_equal(NULL, '1:1') AS ne0, ns.vela_less(NULL, '1:1') AS lt0,
       ns.vela_less_or_equal(NULL, '1:1') AS le0, ns.vela_greater(NULL, '1:1') AS gt0,
       ns.vela_greater_or_equal(NULL, NULL) AS ge0, ns.vela_ord(NULL, '1:1') AS ord0;
SELECT ns.vela_equal('1:1', NULL) AS eq1, ns.vela_not_equal('1:1', NULL) AS ne1, ns.vela_less('1:1', NULL) AS lt1,
       ns.vela_less_or_equal('1:1', NULL) AS le1, ns.vela_greater('1:1', NULL) AS gt1,
       ns.vela_greater_or_equal('1:1', NULL) AS ge1, ns.vela_ord('1:1', NULL) AS ord1;
-- So do the hashes, for a NULL value or seed.
SELECT ns.vela_hash(NULL) AS hash, ns.vela_hash_extended(NULL, 1) AS extended0,
       ns.vela_hash_extended('1:1', NULL) AS extended1;
-- The others end without a value: SQL NULL, never an empty reference.
SELECT ns.vela_in(NULL) IS NULL AS in_null, ns.vela_out(NULL) IS NULL AS out_null,
       ns.vela_send(NULL) IS NULL AS send_null, ns.vela_global(NULL, '01234567-89ab-cdef-0123-456789abcdef') IS NULL AS global_obj_null,
       ns.vela_global(1, NULL) IS NULL AS global_id_null, ns.vela_id_global(NULL) IS NULL AS id_global_null;
SELECT ns.vela_smaller(NULL, '1:1') IS NULL AS smaller0, ns.vela_smaller('1:1', NULL) IS NULL AS smaller1,
       ns.vela_larger(NULL, '1:1') IS NULL AS larger0, ns.vela_larger('1:1', NULL) IS NULL AS larger1;
-- vela_local takes a NULL for an argument error.
SELECT ns.vela_local(1, NULL);
SELECT ns.vela_local(NULL, 1);
-- Present arguments work as under the strict declarations.
SELECT ns.vela_local(1, 2), ns.vela_obj('5:6'), ns.vela_ord('1:1', '1:2'), ns.vela_out('7:8');
SELECT ns.vela_smaller('1:2', '1:1'), ns.vela_larger('1:2', '1:1'),
       ns.vela_hash('1:2') = vela_hash('1:2') AS hash, ns.vela_hash_extended('1:2', 5) = vela_hash_extended('1:2', 5) AS extended;
