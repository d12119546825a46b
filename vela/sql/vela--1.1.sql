-- The vela type: a reference to an object, an object number with a local id or a UUID.
\echo Use "CREATE EXTENSION vela" to load this file. \quit

-- The script runs with raised rights when a non-superuser installs the trusted extension:
-- nothing is created with OR REPLACE, and the server searches pg_catalog first and pg_temp
-- last while it runs, so no built-in name can be captured.

CREATE TYPE vela;

CREATE FUNCTION vela_in(cstring) RETURNS vela
  AS 'MODULE_PATHNAME', 'vela_in' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_out(vela) RETURNS cstring
  AS 'MODULE_PATHNAME', 'vela_out' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_recv(internal) RETURNS vela
  AS 'MODULE_PATHNAME', 'vela_recv' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_send(vela) RETURNS bytea
  AS 'MODULE_PATHNAME', 'vela_send' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;

-- 24 bytes: the object number, then the 16-byte identifier.
CREATE TYPE vela (
  INTERNALLENGTH = 24,
  INPUT = vela_in,
  OUTPUT = vela_out,
  RECEIVE = vela_recv,
  SEND = vela_send,
  ALIGNMENT = double,
  STORAGE = plain
);
COMMENT ON TYPE vela IS 'reference to an object: object number and a local id or a UUID';

-- Constructors, accessors and predicates.

CREATE FUNCTION vela_local(bigint, bigint) RETURNS vela
  AS 'MODULE_PATHNAME', 'vela_local' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_global(bigint, uuid) RETURNS vela
  AS 'MODULE_PATHNAME', 'vela_global' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_obj(vela) RETURNS bigint
  AS 'MODULE_PATHNAME', 'vela_obj' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_id_local(vela) RETURNS bigint
  AS 'MODULE_PATHNAME', 'vela_id_local' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_id_global(vela) RETURNS uuid
  AS 'MODULE_PATHNAME', 'vela_id_global' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_is_id_local(vela) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_is_id_local' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_is_id_global(vela) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_is_id_global' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;

-- Comparisons: one total order, obj first, then the identifier as a 128-bit number.
CREATE FUNCTION vela_equal(vela, vela) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_equal' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE LEAKPROOF;
CREATE FUNCTION vela_not_equal(vela, vela) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_not_equal' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE LEAKPROOF;
CREATE FUNCTION vela_less(vela, vela) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_less' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE LEAKPROOF;
CREATE FUNCTION vela_less_or_equal(vela, vela) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_less_or_equal' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE LEAKPROOF;
CREATE FUNCTION vela_greater(vela, vela) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_greater' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE LEAKPROOF;
CREATE FUNCTION vela_greater_or_equal(vela, vela) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_greater_or_equal' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE LEAKPROOF;
CREATE FUNCTION vela_ord(vela, vela) RETURNS integer
  AS 'MODULE_PATHNAME', 'vela_ord' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE LEAKPROOF;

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

CREATE OPERATOR = (
  LEFTARG = vela, RIGHTARG = vela, FUNCTION = vela_equal,
  COMMUTATOR = OPERATOR(=), NEGATOR = OPERATOR(<>),
  RESTRICT = pg_catalog.eqsel, JOIN = pg_catalog.eqjoinsel,
  MERGES, HASHES
);
CREATE OPERATOR <> (
  LEFTARG = vela, RIGHTARG = vela, FUNCTION = vela_not_equal,
  COMMUTATOR = OPERATOR(<>), NEGATOR = OPERATOR(=),
  RESTRICT = pg_catalog.neqsel, JOIN = pg_catalog.neqjoinsel
);
CREATE OPERATOR < (
  LEFTARG = vela, RIGHTARG = vela, FUNCTION = vela_less,
  COMMUTATOR = OPERATOR(>), NEGATOR = OPERATOR(>=),
  RESTRICT = pg_catalog.scalarltsel, JOIN = pg_catalog.scalarltjoinsel
);
CREATE OPERATOR <= (
  LEFTARG = vela, RIGHTARG = vela, FUNCTION = vela_less_or_equal,
  COMMUTATOR = OPERATOR(>=), NEGATOR = OPERATOR(>),
  RESTRICT = pg_catalog.scalarlesel, JOIN = pg_catalog.scalarlejoinsel
);
CREATE OPERATOR > (
  LEFTARG = vela, RIGHTARG = vela, FUNCTION = vela_greater,
  COMMUTATOR = OPERATOR(<), NEGATOR = OPERATOR(<=),
  RESTRICT = pg_catalog.scalargtsel, JOIN = pg_catalog.scalargtjoinsel
);
CREATE OPERATOR >= (
  LEFTARG = vela, RIGHTARG = vela, FUNCTION = vela_greater_or_equal,
  COMMUTATOR = OPERATOR(<=), NEGATOR = OPERATOR(<),
  RESTRICT = pg_catalog.scalargesel, JOIN = pg_catalog.scalargejoinsel
);

-- Equal values are equal byte for byte, so b-tree deduplication may compare images.
CREATE OPERATOR CLASS vela_ops
  DEFAULT FOR TYPE vela USING btree AS
    OPERATOR 1 < ,
    OPERATOR 2 <= ,
    OPERATOR 3 = ,
    OPERATOR 4 >= ,
    OPERATOR 5 > ,
    FUNCTION 1 vela_ord(vela, vela),
    FUNCTION 2 vela_sortsupport(internal),
    FUNCTION 4 pg_catalog.btequalimage(oid);

CREATE OPERATOR CLASS vela_ops
  DEFAULT FOR TYPE vela USING hash AS
    OPERATOR 1 = ,
    FUNCTION 1 vela_hash(vela),
    FUNCTION 2 vela_hash_extended(vela, bigint);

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
-- created, so they resolve nothing through the caller's search path.
CREATE FUNCTION vela_obj_is(ref vela, obj bigint) RETURNS boolean
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  RETURN ref >= vela_local(obj, 0) AND ref <= vela_global(obj, 'ffffffff-ffff-ffff-ffff-ffffffffffff');
CREATE FUNCTION vela_obj_between(ref vela, lo bigint, hi bigint) RETURNS boolean
  LANGUAGE sql IMMUTABLE PARALLEL SAFE
  RETURN ref >= vela_local(lo, 0) AND ref <= vela_global(hi, 'ffffffff-ffff-ffff-ffff-ffffffffffff');
