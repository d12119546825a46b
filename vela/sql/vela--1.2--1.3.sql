-- vela 1.2 to 1.3.
\echo Use "ALTER EXTENSION vela UPDATE TO '1.3'" to load this file. \quit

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
-- The setting vela.strict_input (defined by the library when it loads) chooses how vela_in reads
-- a text; only its description changes here.

COMMENT ON FUNCTION vela_in(cstring) IS
  'vela input: obj:local_id or obj:uuid. With vela.strict_input off (the default) the reading is '
  'lenient: an unreadable part is 0, a third part is ignored, a text without ":" is a fault. With '
  'it on, any other text is an error (SQLSTATE 22P02, or 22003 for a number out of range)';

-- ==== Backtrace reports: frames
-- A report's frames as rows, read from its file as vela_backtrace_report reads it: function names
-- demangled, the frames left out as one row that says how many. It reads files on the server,
-- so it is granted as vela_backtrace_report is. A frame's shared object is looked up in the
-- process that runs it, so that process is the session's own (parallel restricted).
CREATE FUNCTION vela_backtrace_frames(name text, OUT frame integer, OUT ip text, OUT function text,
                                      OUT file text, OUT line bigint, OUT shared_object text,
                                      OUT inlined_into text[], OUT frames_left_out bigint, OUT note text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'vela_backtrace_frames' LANGUAGE C STRICT VOLATILE PARALLEL RESTRICTED ROWS 64;

REVOKE EXECUTE ON FUNCTION vela_backtrace_frames(text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vela_backtrace_frames(text) TO pg_read_server_files;

COMMENT ON FUNCTION vela_backtrace_frames(text) IS
  'one backtrace report''s frames as rows, by the name vela_backtrace_reports lists; names demangled';

-- ==== The planner: what the support function of vela_obj_is and vela_obj_between does

COMMENT ON FUNCTION vela_obj_range_support(internal) IS
  'planner support of vela_obj_is and vela_obj_between: the two bounds for constants and parameters, index ranges, look-ups of the objects, row estimates of scans, joins, semi- and anti-joins';

-- ==== The planner: a hashable form of vela_obj_is for joins
-- ref @= obj means vela_obj(ref) = obj and runs vela_obj_is itself. The support function of
-- vela_obj_is hands the planner this operator where the object comes from another table, so a
-- join, a semi-join (EXISTS) or an anti-join (NOT EXISTS) on vela_obj_is may be hashed, either
-- side of a semi-join unique-ified, or the references looked up by an index, as costs say. Its
-- hash family hashes a reference as hashint8 hashes its obj; vela's own hash family, and the
-- values stored in hash indexes and partitions, are unchanged. obj @= ref is the commutator the
-- planner needs to turn a hashed condition round (the support function reads it as ref @= obj),
-- and ref @= ref (the same object) completes the family for unique-ifying references.
CREATE FUNCTION vela_obj_of(obj bigint, ref vela) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_obj_of' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE
  SUPPORT vela_obj_range_support;
CREATE FUNCTION vela_same_obj(a vela, b vela) RETURNS boolean
  AS 'MODULE_PATHNAME', 'vela_same_obj' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_obj_hash(vela) RETURNS integer
  AS 'MODULE_PATHNAME', 'vela_obj_hash' LANGUAGE C STRICT IMMUTABLE PARALLEL SAFE;
CREATE FUNCTION vela_obj_eq_sel(internal, oid, internal, integer) RETURNS double precision
  AS 'MODULE_PATHNAME', 'vela_obj_eq_sel' LANGUAGE C STRICT STABLE PARALLEL SAFE;
CREATE FUNCTION vela_obj_eq_joinsel(internal, oid, internal, smallint, internal) RETURNS double precision
  AS 'MODULE_PATHNAME', 'vela_obj_eq_joinsel' LANGUAGE C STRICT STABLE PARALLEL SAFE;

CREATE OPERATOR @= (
  LEFTARG = vela, RIGHTARG = bigint, FUNCTION = vela_obj_is,
  COMMUTATOR = OPERATOR(@=),
  RESTRICT = vela_obj_eq_sel, JOIN = vela_obj_eq_joinsel,
  HASHES
);
CREATE OPERATOR @= (
  LEFTARG = bigint, RIGHTARG = vela, FUNCTION = vela_obj_of,
  COMMUTATOR = OPERATOR(@=),
  RESTRICT = vela_obj_eq_sel, JOIN = vela_obj_eq_joinsel,
  HASHES
);
CREATE OPERATOR @= (
  LEFTARG = vela, RIGHTARG = vela, FUNCTION = vela_same_obj,
  COMMUTATOR = OPERATOR(@=),
  RESTRICT = vela_obj_eq_sel, JOIN = vela_obj_eq_joinsel,
  HASHES
);

CREATE OPERATOR CLASS vela_obj_ops
  FOR TYPE vela USING hash AS
    OPERATOR 1 @= (vela, vela),
    FUNCTION 1 vela_obj_hash(vela);
ALTER OPERATOR FAMILY vela_obj_ops USING hash ADD
  OPERATOR 1 @= (vela, bigint),
  OPERATOR 1 @= (bigint, vela),
  OPERATOR 1 pg_catalog.= (bigint, bigint),
  FUNCTION 1 (bigint, bigint) pg_catalog.hashint8(bigint);

COMMENT ON FUNCTION vela_obj_of(bigint, vela) IS
  'whether the reference is one of the object''s (vela_obj(ref) = obj), the function of obj @= ref';
COMMENT ON FUNCTION vela_same_obj(vela, vela) IS
  'whether two references are of the same object, the function of ref @= ref';
COMMENT ON FUNCTION vela_obj_hash(vela) IS
  'hash of a reference''s object, hashint8(vela_obj(ref)): the hash of the family vela_obj_ops';
COMMENT ON FUNCTION vela_obj_eq_sel(internal, oid, internal, integer) IS
  'restriction estimator of @=: the share of one object''s references';
COMMENT ON FUNCTION vela_obj_eq_joinsel(internal, oid, internal, smallint, internal) IS
  'join estimator of @=: joins, semi- and anti-joins of references and objects';
COMMENT ON OPERATOR @= (vela, bigint) IS 'reference is of the object: vela_obj_is(ref, obj), hashable';
COMMENT ON OPERATOR @= (bigint, vela) IS 'object has the reference: vela_obj_is(ref, obj), hashable';
COMMENT ON OPERATOR @= (vela, vela) IS 'references of the same object, hashable';
COMMENT ON OPERATOR CLASS vela_obj_ops USING hash IS 'hash operator class of vela by its object';
COMMENT ON OPERATOR FAMILY vela_obj_ops USING hash IS
  'hash operator family of references by their object and of bigint objects: @= and bigint =';
