-- vela 1.3 to 1.4.
\echo Use "ALTER EXTENSION vela UPDATE TO '1.4'" to load this file. \quit

-- Like every script of this extension, this one may run with raised rights for a role that is
-- not superuser, and every fresh install runs it. While it runs, the server searches pg_catalog
-- first, then the extension's own schema, then pg_temp: an operator or function that the caller
-- put in the extension's schema can still be the better match for arguments that are not
-- exactly of the declared types. So every operator whose operands are not both vela is written
-- OPERATOR(pg_catalog.op), every literal and argument has its exact type, catalog names are
-- qualified, and no SQL is built from names at run time. Only the extension's own members are
-- created with OR REPLACE (in a fresh install and in an update alike they exist when this script
-- runs): anything new is created plainly, so that an object of the caller's by that name stops
-- the update instead of being taken over.

-- ==== Strict text input
-- The setting governs texts that come into the server; a conversion inside an expression reads
-- leniently wherever it runs. Only the description says so.

COMMENT ON FUNCTION vela_in(cstring) IS
  'vela input: obj:local_id or obj:uuid. With vela.strict_input off (the default) the reading is '
  'lenient: an unreadable part is 0, a third part is ignored, a text without ":" is a fault. With '
  'it on, a text that comes into the server (a literal, a parameter, COPY ... FROM) in any other '
  'form is an error (SQLSTATE 22P02, or 22003 for a number out of range); a conversion inside an '
  'expression (a cast of a text) always reads leniently';

-- ==== Backtrace reports: frames
-- A row also says which of its names were left mangled because demangling them would pass the
-- library's bounds. The library forms each row by the columns the function declares, so a
-- database still at 1.3 gets the first eight.

DROP FUNCTION vela_backtrace_frames(text);

CREATE FUNCTION vela_backtrace_frames(name text, OUT frame integer, OUT ip text, OUT function text,
                                      OUT file text, OUT line bigint, OUT shared_object text,
                                      OUT inlined_into text[], OUT frames_left_out bigint, OUT note text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'vela_backtrace_frames' LANGUAGE C STRICT VOLATILE PARALLEL RESTRICTED ROWS 64;

REVOKE EXECUTE ON FUNCTION vela_backtrace_frames(text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vela_backtrace_frames(text) TO pg_read_server_files;

COMMENT ON FUNCTION vela_backtrace_frames(text) IS
  'one backtrace report''s frames as rows, by the name vela_backtrace_reports lists; names demangled, '
  'or left mangled with a note when too large to demangle';

-- ==== Global ids that keep their order
-- vela_new_global makes a UUID of version 8 whose time, in milliseconds, sits where vela's order
-- reads first, then a counter that keeps the ids of one backend increasing within a
-- millisecond, then random bits; vela_id_time reads the time back. A new id goes to the right
-- edge of a b-tree on vela, as a version 7 UUID does in a uuid column (and does not in vela).
CREATE FUNCTION vela_new_global(obj bigint) RETURNS vela
  AS 'MODULE_PATHNAME', 'vela_new_global' LANGUAGE C STRICT VOLATILE PARALLEL SAFE;
CREATE FUNCTION vela_id_time(vela) RETURNS timestamptz
  AS 'MODULE_PATHNAME', 'vela_id_time' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;

COMMENT ON FUNCTION vela_new_global(bigint) IS
  'a new global id for the object that sorts after the ids made before it: a UUID of version 8 with the Unix time in milliseconds, a counter and random bits laid out for vela''s order';
COMMENT ON FUNCTION vela_id_time(vela) IS
  'the time in a global id made by vela_new_global (or a client''s generator), to the millisecond; NULL for a local id and a UUID that is not of version 8';
-- ==== End of global ids that keep their order
