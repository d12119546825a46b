-- Progress reports at DEBUG3: made when the client asks for them, absent otherwise.
SET client_min_messages = debug3;
SELECT '5:42'::vela;
SELECT vela_in('-1:01234567-89ab-cdef-0123-456789abcdef');
SELECT ':'::vela;
SELECT vela_obj('1:2'), vela_ord('1:1', '1:2'), '1:1'::vela < '1:2';
-- Binary input; vela_send's report shows an address, so it is written before the reports start.
RESET client_min_messages;
CREATE TABLE debug_copy (v vela);
INSERT INTO debug_copy VALUES ('9:9');
SELECT current_setting('data_directory') || '/vela_regress_debug.bin' AS copy_path \gset
COPY debug_copy TO :'copy_path' WITH (FORMAT binary);
SET client_min_messages = debug3;
COPY debug_copy FROM :'copy_path' WITH (FORMAT binary);
RESET client_min_messages;
SELECT '5:42'::vela, vela_local(1, 2), vela_global(1, '01234567-89ab-cdef-0123-456789abcdef'), vela_send('1:2');
COPY (SELECT 1) TO PROGRAM 'cat >/dev/null; rm -f vela_regress_debug.bin';
-- Sorting, hashing, min and max make no report.
CREATE TABLE debug_quiet AS SELECT vela_local(n % 3, n) AS v FROM generate_series(1, 20) n;
SET client_min_messages = debug3;
SELECT vela_hash(v), vela_hash_extended(v, 1) FROM debug_quiet ORDER BY v LIMIT 2;
SELECT vela_obj(min(v)) AS min_obj, vela_obj(max(v)) AS max_obj,
       vela_obj(vela_smaller(min(v), max(v))) AS smaller_obj, vela_obj(vela_larger(min(v), max(v))) AS larger_obj
  FROM debug_quiet;
SELECT count(DISTINCT v) FROM debug_quiet;
RESET client_min_messages;
