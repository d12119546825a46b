-- vela 1.1 to 1.2.
\echo Use "ALTER EXTENSION vela UPDATE TO '1.2'" to load this file. \quit

-- Like every script of this extension, this one may run with raised rights for a role that is
-- not superuser. While it runs, the server searches pg_catalog first, then the extension's own
-- schema, then pg_temp: an operator or function that the caller put in the extension's schema
-- can still be the better match for arguments that are not exactly of the declared types. So
-- every operator whose operands are not both vela is written OPERATOR(pg_catalog.op), every
-- literal and argument has its exact type, and catalog names are qualified.

-- ==== The planner: all references of one object, estimates from statistics.

-- vela_obj_is and vela_obj_between become C functions with a planner support function: it turns
-- them into the two bounds of the object's range on a b-tree of vela_ops, exactly (no recheck),
-- for a constant, a parameter or a column of another table, and estimates their share of rows
-- from the statistics. They keep their OIDs, so views and rules that use them keep working.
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

-- ==== Descriptions of every member.
