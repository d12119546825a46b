-- vela in a fresh cluster.

-- The library loads: the server accepts its magic block and runs its initialization.
LOAD 'vela';

-- Backtrace reports are off unless a superuser switches them on; texts are read leniently
-- unless vela.strict_input is on (below).
SHOW vela.enable_backtrace;
SHOW vela.strict_input;

-- The vela type: a reference to an object, an object number with a local id or a UUID.
CREATE EXTENSION vela;

-- Literals: obj:local-id or obj:uuid; reading is lenient by default, writing is canonical.
SELECT '5:42'::vela AS local, '-1:01234567-89AB-cdef-0123-456789abcdef'::vela AS global,
       '007:+0042'::vela AS leading_zeros, 'x:y'::vela AS unreadable;

-- Constructors and accessors.
SELECT vela_local(7, 99) AS local, vela_global(7, '6f1c2b9e-3a4d-4e5f-8a9b-0c1d2e3f4a5b') AS global;
SELECT v, vela_obj(v), vela_is_id_local(v), vela_id_local(v), vela_is_id_global(v), vela_id_global(v)
  FROM (VALUES ('5:42'::vela), ('5:6f1c2b9e-3a4d-4e5f-8a9b-0c1d2e3f4a5b')) AS x(v);

-- The binary form: 24 bytes, numbers little-endian.
SELECT vela_send('1:2') AS sent;

-- An index and ORDER BY: obj first, then local ids before global ones.
CREATE TABLE demo_refs (ref vela PRIMARY KEY, note text);
INSERT INTO demo_refs VALUES
  ('2:10', 'local'), ('1:01234567-89ab-cdef-0123-456789abcdef', 'global'),
  ('1:18446744073709551615', 'largest local id'), ('-1:3', 'negative obj'), ('1:0', 'local id 0');
SELECT ref, note FROM demo_refs ORDER BY ref;
SET enable_seqscan = off;
EXPLAIN (COSTS OFF) SELECT note FROM demo_refs WHERE ref = '2:10';
SELECT note FROM demo_refs WHERE ref = vela_local(2, 10);

-- All references of one object, through the same index.
EXPLAIN (COSTS OFF) SELECT ref FROM demo_refs WHERE vela_obj_is(ref, 1);
SELECT ref, note FROM demo_refs WHERE vela_obj_is(ref, 1) ORDER BY ref;
RESET enable_seqscan;

-- Hashing, min and max: equal values hash equal however they were written.
SELECT vela_hash('7:42') = vela_hash('007:+0042') AS same_hash, min(ref), max(ref) FROM demo_refs;

-- Input mistakes, read two ways. First the strict reading, recommended for new applications
-- (ALTER DATABASE ... SET vela.strict_input = on; a database owner who is not superuser runs it
-- after using the type once in the session, SELECT '0:0'::vela, which loads the library and
-- defines the setting): a typo is a CLEAN ERROR, an ordinary input error as the server's own
-- types give one: SQLSTATE 22P02, or 22003 for a number out of range, with a hint that shows the
-- two forms; no fault, nothing in the server log. It reads the texts that come in (literals as
-- here, parameters, COPY ... FROM); a cast of a text column reads leniently, so that indexes and
-- constraints never depend on it.
SET vela.strict_input = on;
\set ON_ERROR_STOP off
SELECT '42'::vela;
\echo SQLSTATE :LAST_ERROR_SQLSTATE
SELECT '5:42 '::vela;
\echo SQLSTATE :LAST_ERROR_SQLSTATE
SELECT '9223372036854775808:1'::vela;
\echo SQLSTATE :LAST_ERROR_SQLSTATE
\set ON_ERROR_STOP on
-- Every text it accepts reads as the lenient reading reads it.
SELECT '5:42'::vela AS local, '007:+0042'::vela AS leading_zeros,
       '-1:01234567-89AB-cdef-0123-456789abcdef'::vela AS global;

-- Then the lenient reading, the default, for callers that rely on it: the same typos become
-- made-up values, and a text without ":" is a CONTAINED FAULT: an ERROR with SQLSTATE 38000,
-- the fault layer's detail and hint, and a LOG line in the server log. The session is not
-- harmed and the server stays up.
RESET vela.strict_input;
SELECT '5:42 '::vela AS trailing_space, '9223372036854775808:1'::vela AS out_of_range;
\set ON_ERROR_STOP off
SELECT '42'::vela;
\echo SQLSTATE :LAST_ERROR_SQLSTATE
\set ON_ERROR_STOP on

-- The session goes on after both.
SELECT ref, note FROM demo_refs WHERE vela_obj_is(ref, 1) ORDER BY ref;
DROP TABLE demo_refs;
