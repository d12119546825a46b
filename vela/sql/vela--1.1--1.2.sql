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

-- ==== Descriptions of every member.
