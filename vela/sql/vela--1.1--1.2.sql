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

-- vela_obj_is and vela_obj_between become C functions with a planner support function: it turns
-- them into the two bounds of the object's range on a b-tree of vela_ops, exactly (no recheck),
-- for a constant, a parameter or a column of another table, and estimates their share of rows
-- from the statistics. They keep their OIDs, so views and rules that use them keep working.
-- Replacing them also mends a database updated through the 1.0 to 1.1 script as first
-- released, which bound their SQL bodies to whatever vela_local(bigint, integer) or
-- vela_global(bigint, text) the caller had put in the extension's schema: a C function binds
-- nothing. Both are members of this extension, so OR REPLACE cannot take someone else's object.
CREATE FUNCTION vela_obj_range_support(internal) RETURNS internal
  AS 'MODULE_PATHNAME', 'vela_obj_range_support' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
COMMENT ON FUNCTION vela_obj_range_support(internal) IS
  'planner support of vela_obj_is and vela_obj_between: index range and row estimate';

-- STRICT: both conditions use obj, so a NULL argument gives NULL, as before.
CREATE OR REPLACE FUNCTION vela_obj_is(ref vela, obj bigint) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_obj_is' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE
  SUPPORT vela_obj_range_support;
-- Not STRICT: as before, a NULL bound gives false where the other bound already fails, and NULL
-- otherwise.
CREATE OR REPLACE FUNCTION vela_obj_between(ref vela, lo bigint, hi bigint) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_obj_between' LANGUAGE C IMMUTABLE PARALLEL SAFE
  SUPPORT vela_obj_range_support;

-- ANALYZE keeps, beside the standard statistics, the number of distinct obj and the most common
-- obj with their shares. A column analysed before this update has no such slot until it is
-- analysed again; the estimates fall back to the standard statistics meanwhile.
CREATE FUNCTION vela_typanalyze(internal) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_typanalyze' LANGUAGE C STRICT PARALLEL SAFE;
COMMENT ON FUNCTION vela_typanalyze(internal) IS
  'analysis of a vela column: the standard statistics and those of its object numbers';
ALTER TYPE vela SET (ANALYZE = vela_typanalyze);

-- Range conditions estimated from the histogram, interpolated inside a bucket.
CREATE FUNCTION vela_range_sel(internal, oid, internal, integer) RETURNS double precision
  AS 'MODULE_PATHNAME', 'vela_range_sel' LANGUAGE C STRICT STABLE PARALLEL SAFE;
COMMENT ON FUNCTION vela_range_sel(internal, oid, internal, integer) IS
  'restriction estimator of <, <=, >= and > on vela';
ALTER OPERATOR < (vela, vela) SET (RESTRICT = vela_range_sel);
ALTER OPERATOR <= (vela, vela) SET (RESTRICT = vela_range_sel);
ALTER OPERATOR >= (vela, vela) SET (RESTRICT = vela_range_sel);
ALTER OPERATOR > (vela, vela) SET (RESTRICT = vela_range_sel);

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
