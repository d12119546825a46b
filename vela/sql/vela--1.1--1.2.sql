-- vela 1.1 to 1.2.
\echo Use "ALTER EXTENSION vela UPDATE TO '1.2'" to load this file. \quit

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

-- ==== The planner: all references of one object, estimates from statistics.

-- Created again: the update to 1.1 as first released bound the literals of these bodies through
-- the extension's schema, where the caller's vela_local(bigint, integer) or vela_global(bigint,
-- text) was the better match. Both are members of this extension, so OR REPLACE cannot take an
-- object of someone else's; it re-binds the bodies to our own functions.
CREATE OR REPLACE FUNCTION vela_obj_is(ref vela, obj bigint) RETURNS boolean
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  RETURN ref >= vela_local(obj, 0::bigint)
     AND ref <= vela_global(obj, 'ffffffff-ffff-ffff-ffff-ffffffffffff'::uuid);
CREATE OR REPLACE FUNCTION vela_obj_between(ref vela, lo bigint, hi bigint) RETURNS boolean
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  RETURN ref >= vela_local(lo, 0::bigint)
     AND ref <= vela_global(hi, 'ffffffff-ffff-ffff-ffff-ffffffffffff'::uuid);

-- ==== Backtrace reports from SQL.

-- The report files of the server's backtrace directory, for operators who cannot reach the data
-- directory: listed, read as jsonb, and removed under the writers' own lock. They read and delete
-- files on the server, so PUBLIC may not run them: the two readers go to the server's role for
-- reading server-side files, the purge to superusers and whoever a superuser grants it to.
CREATE FUNCTION vela_backtrace_reports(OUT name text, OUT pid integer, OUT tid bigint, OUT counter bigint,
                                       OUT size bigint, OUT modified timestamp with time zone)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'vela_backtrace_reports' LANGUAGE C STRICT VOLATILE PARALLEL SAFE ROWS 100;
CREATE FUNCTION vela_backtrace_report(name text) RETURNS jsonb
  AS 'MODULE_PATHNAME', 'vela_backtrace_report' LANGUAGE C STRICT VOLATILE PARALLEL SAFE;
CREATE FUNCTION vela_backtrace_purge(older_than interval DEFAULT '0'::interval) RETURNS bigint
  AS 'MODULE_PATHNAME', 'vela_backtrace_purge' LANGUAGE C STRICT VOLATILE PARALLEL UNSAFE;

REVOKE EXECUTE ON FUNCTION vela_backtrace_reports() FROM PUBLIC;
REVOKE EXECUTE ON FUNCTION vela_backtrace_report(text) FROM PUBLIC;
REVOKE EXECUTE ON FUNCTION vela_backtrace_purge(interval) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vela_backtrace_reports() TO pg_read_server_files;
GRANT EXECUTE ON FUNCTION vela_backtrace_report(text) TO pg_read_server_files;

COMMENT ON FUNCTION vela_backtrace_reports() IS
  'backtrace report files of the server, newest first';
COMMENT ON FUNCTION vela_backtrace_report(text) IS
  'one backtrace report, by the name vela_backtrace_reports lists, as jsonb';
COMMENT ON FUNCTION vela_backtrace_purge(interval) IS
  'removes the backtrace reports older than the interval; returns how many it removed';

-- ==== Descriptions of every member.
