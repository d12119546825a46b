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
