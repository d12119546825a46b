-- The vela type: a reference to an object, an object number with a local id or a UUID.
\echo Use "CREATE EXTENSION vela" to load this file. \quit

-- The script runs with raised rights when a non-superuser installs the trusted extension, and
-- every fresh install runs it. While it runs, the server searches pg_catalog first, then the
-- extension's own schema, then pg_temp; the caller may have put objects in that schema. So
-- nothing is created with OR REPLACE, every function and operator is named with its exact
-- argument types (an operator whose operands are not both vela would be written
-- OPERATOR(pg_catalog.op)), and functions outside the extension are named with their schema.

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

CREATE OPERATOR = (
  LEFTARG = vela, RIGHTARG = vela, FUNCTION = vela_equal,
  COMMUTATOR = OPERATOR(=), NEGATOR = OPERATOR(<>),
  RESTRICT = pg_catalog.eqsel, JOIN = pg_catalog.eqjoinsel,
  MERGES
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
    FUNCTION 4 pg_catalog.btequalimage(oid);
