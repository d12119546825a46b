-- vela 1.0 to 1.1: sort support, hashing, BRIN operator classes, min and max.
\echo Use "ALTER EXTENSION vela UPDATE TO '1.1'" to load this file. \quit

-- Like the 1.0 script, this one may run with raised rights for a role that is not superuser,
-- and every fresh install runs it. While it runs, the server searches pg_catalog first, then the
-- extension's own schema, then pg_temp: an operator or function that the caller put in the
-- extension's schema is the better match for arguments that are not exactly of the declared
-- types. So nothing is created with OR REPLACE, every operator whose operands are not both vela
-- is written OPERATOR(pg_catalog.op), every literal and argument has its exact type, and catalog
-- names are qualified.

-- Sort support: a comparator the server calls directly, and abbreviated keys.
CREATE FUNCTION vela_sortsupport(internal) RETURNS void
  AS 'MODULE_PATHNAME', 'vela_sortsupport' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;

-- Hashing: the server's hash of the 24 bytes. Hash indexes and hash partitions store these
-- values; they never change.
CREATE FUNCTION vela_hash(vela) RETURNS integer
  AS 'MODULE_PATHNAME', 'vela_hash' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_hash_extended(vela, bigint) RETURNS bigint
  AS 'MODULE_PATHNAME', 'vela_hash_extended' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;

-- The smaller and the larger of two values, for min and max.
CREATE FUNCTION vela_smaller(vela, vela) RETURNS vela
  AS 'MODULE_PATHNAME', 'vela_smaller' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_larger(vela, vela) RETURNS vela
  AS 'MODULE_PATHNAME', 'vela_larger' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;

ALTER OPERATOR FAMILY vela_ops USING btree
  ADD FUNCTION 2 (vela, vela) vela_sortsupport(internal);

CREATE OPERATOR CLASS vela_ops
  DEFAULT FOR TYPE vela USING hash AS
    OPERATOR 1 = ,
    FUNCTION 1 vela_hash(vela),
    FUNCTION 2 vela_hash_extended(vela, bigint);

-- = may now hash. This server version cannot say so with ALTER OPERATOR, so the flag is set in
-- the catalog, as contrib update scripts have done: on our own = only, found through the
-- extension's member records, and the update stops unless exactly that one operator changed.
DO $$
DECLARE
  marked integer;
BEGIN
  UPDATE pg_catalog.pg_operator AS o
     SET oprcanhash = true
    FROM pg_catalog.pg_depend AS d, pg_catalog.pg_extension AS e
   WHERE d.classid OPERATOR(pg_catalog.=) 'pg_catalog.pg_operator'::pg_catalog.regclass::pg_catalog.oid
     AND d.objid OPERATOR(pg_catalog.=) o.oid
     AND d.refclassid OPERATOR(pg_catalog.=) 'pg_catalog.pg_extension'::pg_catalog.regclass::pg_catalog.oid
     AND d.refobjid OPERATOR(pg_catalog.=) e.oid
     AND d.deptype OPERATOR(pg_catalog.=) 'e'::pg_catalog."char"
     AND e.extname OPERATOR(pg_catalog.=) 'vela'::pg_catalog.name
     AND o.oprname OPERATOR(pg_catalog.=) '='::pg_catalog.name
     AND NOT o.oprcanhash;
  GET DIAGNOSTICS marked = ROW_COUNT;
  IF marked OPERATOR(pg_catalog.<>) 1 THEN
    RAISE EXCEPTION 'vela update to 1.1: expected to mark one = operator as hashable, marked %', marked;
  END IF;
END
$$;

-- BRIN: the smallest and largest value of each block range, or a bloom filter of its values.
CREATE OPERATOR CLASS vela_minmax_ops
  DEFAULT FOR TYPE vela USING brin AS
    OPERATOR 1 < ,
    OPERATOR 2 <= ,
    OPERATOR 3 = ,
    OPERATOR 4 >= ,
    OPERATOR 5 > ,
    FUNCTION 1 pg_catalog.brin_minmax_opcinfo(internal),
    FUNCTION 2 pg_catalog.brin_minmax_add_value(internal, internal, internal, internal),
    FUNCTION 3 pg_catalog.brin_minmax_consistent(internal, internal, internal),
    FUNCTION 4 pg_catalog.brin_minmax_union(internal, internal, internal);
CREATE OPERATOR CLASS vela_bloom_ops
  FOR TYPE vela USING brin AS
    OPERATOR 1 = ,
    FUNCTION 1 pg_catalog.brin_bloom_opcinfo(internal),
    FUNCTION 2 pg_catalog.brin_bloom_add_value(internal, internal, internal, internal),
    FUNCTION 3 pg_catalog.brin_bloom_consistent(internal, internal, internal, integer),
    FUNCTION 4 pg_catalog.brin_bloom_union(internal, internal, internal),
    FUNCTION 5 pg_catalog.brin_bloom_options(internal),
    FUNCTION 11 vela_hash(vela);

-- min and max: the sort operators let the planner read them from a b-tree index.
CREATE AGGREGATE min(vela) (
  SFUNC = vela_smaller, STYPE = vela, COMBINEFUNC = vela_smaller,
  SORTOP = OPERATOR(<), PARALLEL = SAFE
);
CREATE AGGREGATE max(vela) (
  SFUNC = vela_larger, STYPE = vela, COMBINEFUNC = vela_larger,
  SORTOP = OPERATOR(>), PARALLEL = SAFE
);

-- All references of one object, or of a range of objects: every value with that obj lies
-- between its local id 0 and its largest UUID, so the planner, which inlines these functions,
-- answers them with an index range on any b-tree of vela_ops. Not STRICT, or they would not be
-- inlined; a NULL argument gives NULL all the same. Their bodies are bound when they are
-- created, so they resolve nothing through the caller's search path; every argument has the
-- exact type of the function it calls, so that none of the caller's functions is bound instead.
-- (Before this script typed them, an update could bind them to the caller's functions; the
-- update to 1.2 creates them again.)
CREATE FUNCTION vela_obj_is(ref vela, obj bigint) RETURNS boolean
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  RETURN ref >= vela_local(obj, 0::bigint)
     AND ref <= vela_global(obj, 'ffffffff-ffff-ffff-ffff-ffffffffffff'::uuid);
CREATE FUNCTION vela_obj_between(ref vela, lo bigint, hi bigint) RETURNS boolean
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  RETURN ref >= vela_local(lo, 0::bigint)
     AND ref <= vela_global(hi, 'ffffffff-ffff-ffff-ffff-ffffffffffff'::uuid);
