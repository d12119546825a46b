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
-- What \df+, \do+, \da+ and \dd show for each member that came in 1.0 and 1.1; the members of
-- 1.2 get theirs where they are created, above. The type has had its own since 1.0.

COMMENT ON FUNCTION vela_in(cstring) IS 'vela input: obj:local_id or obj:uuid';
COMMENT ON FUNCTION vela_out(vela) IS 'vela output: obj:local_id or obj:uuid';
COMMENT ON FUNCTION vela_recv(internal) IS 'vela binary input: the 24 bytes';
COMMENT ON FUNCTION vela_send(vela) IS 'vela binary output: the 24 bytes';

COMMENT ON FUNCTION vela_local(bigint, bigint) IS
  'reference made of an object number and a local id (its 64 bits read as unsigned)';
COMMENT ON FUNCTION vela_global(bigint, uuid) IS 'reference made of an object number and a UUID';
COMMENT ON FUNCTION vela_obj(vela) IS 'object number of a reference';
COMMENT ON FUNCTION vela_id_local(vela) IS 'local id of a reference, as its 64 bits; 0 for a UUID';
COMMENT ON FUNCTION vela_id_global(vela) IS 'UUID of a reference; the nil UUID for a local id';
COMMENT ON FUNCTION vela_is_id_local(vela) IS 'whether a reference has a local id';
COMMENT ON FUNCTION vela_is_id_global(vela) IS 'whether a reference has a UUID';

COMMENT ON FUNCTION vela_equal(vela, vela) IS 'implementation of the = operator of vela';
COMMENT ON FUNCTION vela_not_equal(vela, vela) IS 'implementation of the <> operator of vela';
COMMENT ON FUNCTION vela_less(vela, vela) IS 'implementation of the < operator of vela';
COMMENT ON FUNCTION vela_less_or_equal(vela, vela) IS 'implementation of the <= operator of vela';
COMMENT ON FUNCTION vela_greater(vela, vela) IS 'implementation of the > operator of vela';
COMMENT ON FUNCTION vela_greater_or_equal(vela, vela) IS
  'implementation of the >= operator of vela';
COMMENT ON FUNCTION vela_ord(vela, vela) IS
  'three-way comparison of references: -1, 0 or 1 (object number, then local ids before UUIDs)';

COMMENT ON OPERATOR =(vela, vela) IS 'equal';
COMMENT ON OPERATOR <>(vela, vela) IS 'not equal';
COMMENT ON OPERATOR <(vela, vela) IS 'less than';
COMMENT ON OPERATOR <=(vela, vela) IS 'less than or equal';
COMMENT ON OPERATOR >(vela, vela) IS 'greater than';
COMMENT ON OPERATOR >=(vela, vela) IS 'greater than or equal';

COMMENT ON FUNCTION vela_sortsupport(internal) IS
  'sort support of vela: direct comparisons, abbreviated keys';
COMMENT ON FUNCTION vela_hash(vela) IS 'hash of a reference, fixed for every version';
COMMENT ON FUNCTION vela_hash_extended(vela, bigint) IS
  '64-bit hash of a reference with a seed, fixed for every version';
COMMENT ON FUNCTION vela_smaller(vela, vela) IS 'smaller of two references';
COMMENT ON FUNCTION vela_larger(vela, vela) IS 'larger of two references';
COMMENT ON FUNCTION vela_obj_is(vela, bigint) IS
  'whether a reference is to the object given, answered by a b-tree index on it';
COMMENT ON FUNCTION vela_obj_between(vela, bigint, bigint) IS
  'whether a reference is to an object in the range given, answered by a b-tree index on it';

COMMENT ON AGGREGATE min(vela) IS 'smallest reference';
COMMENT ON AGGREGATE max(vela) IS 'largest reference';

COMMENT ON OPERATOR CLASS vela_ops USING btree IS 'default b-tree operator class of vela';
COMMENT ON OPERATOR FAMILY vela_ops USING btree IS 'b-tree operator family of vela';
COMMENT ON OPERATOR CLASS vela_ops USING hash IS 'default hash operator class of vela';
COMMENT ON OPERATOR FAMILY vela_ops USING hash IS 'hash operator family of vela';
COMMENT ON OPERATOR CLASS vela_minmax_ops USING brin IS
  'default BRIN operator class of vela: smallest and largest value of each block range';
COMMENT ON OPERATOR FAMILY vela_minmax_ops USING brin IS 'BRIN min/max operator family of vela';
COMMENT ON OPERATOR CLASS vela_bloom_ops USING brin IS
  'BRIN operator class of vela: a bloom filter of the values of each block range';
COMMENT ON OPERATOR FAMILY vela_bloom_ops USING brin IS 'BRIN bloom operator family of vela';
