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

-- ==== Strict text input
-- The setting governs texts that come into the server; a conversion inside an expression reads
-- leniently wherever it runs. Only the description says so.

COMMENT ON FUNCTION vela_in(cstring) IS
  'vela input: obj:local_id or obj:uuid. With vela.strict_input off (the default) the reading is '
  'lenient: an unreadable part is 0, a third part is ignored, a text without ":" is a fault. With '
  'it on, a text that comes into the server (a literal, a parameter, COPY ... FROM) in any other '
  'form is an error (SQLSTATE 22P02, or 22003 for a number out of range); a conversion inside an '
  'expression (a cast of a text) always reads leniently';

-- ==== Backtrace reports: frames
-- A row also says which of its names were left mangled because demangling them would pass the
-- library's bounds. The library forms each row by the columns the function declares, so a
-- database still at 1.3 gets the first eight.

DROP FUNCTION vela_backtrace_frames(text);

CREATE FUNCTION vela_backtrace_frames(name text, OUT frame integer, OUT ip text, OUT function text,
                                      OUT file text, OUT line bigint, OUT shared_object text,
                                      OUT inlined_into text[], OUT frames_left_out bigint, OUT note text)
  RETURNS SETOF record
  AS 'MODULE_PATHNAME', 'vela_backtrace_frames' LANGUAGE C STRICT VOLATILE PARALLEL RESTRICTED ROWS 64;

REVOKE EXECUTE ON FUNCTION vela_backtrace_frames(text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vela_backtrace_frames(text) TO pg_read_server_files;

COMMENT ON FUNCTION vela_backtrace_frames(text) IS
  'one backtrace report''s frames as rows, by the name vela_backtrace_reports lists; names demangled, '
  'or left mangled with a note when too large to demangle';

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

-- ==== Foreign keys: the registry of targets
-- Which table holds the rows of an object. The key column of a target is kept by the target's
-- trigger vela_target, which follows renames; pg_dump writes the rows of this table with the
-- extension's data and the triggers with the tables'. Everyone may read it; only the functions
-- below change it, for the owner of the target.
CREATE TABLE vela_targets (
  obj pg_catalog.int8 PRIMARY KEY,
  target pg_catalog.regclass NOT NULL UNIQUE
);
SELECT pg_catalog.pg_extension_config_dump('vela_targets'::pg_catalog.regclass, ''::pg_catalog.text);
GRANT SELECT ON vela_targets TO PUBLIC;
COMMENT ON TABLE vela_targets IS
  'vela foreign keys: the table that holds the rows of each object; changed by vela_add_target and vela_drop_target';

-- The triggers of the foreign keys: the referencing side's check, the target side's actions,
-- and the target's own trigger, which keeps its key column and refuses a TRUNCATE that would
-- leave references without their rows.
CREATE FUNCTION vela_ref_check() RETURNS trigger
  AS 'MODULE_PATHNAME', 'vela_ref_check' LANGUAGE C VOLATILE PARALLEL UNSAFE;
CREATE FUNCTION vela_ref_action() RETURNS trigger
  AS 'MODULE_PATHNAME', 'vela_ref_action' LANGUAGE C VOLATILE PARALLEL UNSAFE;
CREATE FUNCTION vela_target_guard() RETURNS trigger
  AS 'MODULE_PATHNAME', 'vela_target_guard' LANGUAGE C VOLATILE PARALLEL UNSAFE;
-- A trigger of these functions is a key, which locks and reads the targets' rows with their
-- owners' rights: only the functions below make them, after checking the rights a key needs.
-- The database's owner keeps the right to create them, so that a restore of a dump, which creates
-- them as they are, runs for the owner too.
REVOKE EXECUTE ON FUNCTION vela_ref_check(), vela_ref_action(), vela_target_guard() FROM PUBLIC;
GRANT EXECUTE ON FUNCTION vela_ref_check(), vela_ref_action(), vela_target_guard() TO pg_database_owner;
COMMENT ON FUNCTION vela_ref_check() IS
  'vela foreign keys: the check of a referencing row (a trigger that vela_add_foreign_key creates)';
COMMENT ON FUNCTION vela_ref_action() IS
  'vela foreign keys: NO ACTION, RESTRICT, CASCADE, SET NULL or SET DEFAULT on a target''s row (a trigger that vela_add_foreign_key creates)';
COMMENT ON FUNCTION vela_target_guard() IS
  'vela foreign keys: the trigger of a target, which keeps its key column and checks a TRUNCATE (vela_add_target creates it)';

-- A dropped table that was an object's target: refused while rows refer to the object, else
-- taken out of the registry. An event trigger, as a table's drop runs no trigger of the table.
CREATE FUNCTION vela_targets_dropped() RETURNS event_trigger
  AS 'MODULE_PATHNAME', 'vela_targets_dropped' LANGUAGE C VOLATILE PARALLEL UNSAFE;
COMMENT ON FUNCTION vela_targets_dropped() IS
  'vela foreign keys: refuses to drop a target table while rows refer to its object, and else unregisters it (the event trigger vela_targets_dropped)';
CREATE EVENT TRIGGER vela_targets_dropped ON sql_drop EXECUTE FUNCTION vela_targets_dropped();
COMMENT ON EVENT TRIGGER vela_targets_dropped IS
  'vela foreign keys: a dropped target table, refused while rows refer to its object, else unregistered';

-- The documented functions. Each checks the caller's rights as the server's ALTER TABLE does.
CREATE FUNCTION vela_add_target(obj pg_catalog.int8, target pg_catalog.regclass,
                                key_column pg_catalog.name DEFAULT NULL::pg_catalog.name)
  RETURNS void
  AS 'MODULE_PATHNAME', 'vela_add_target' LANGUAGE C VOLATILE PARALLEL UNSAFE;
CREATE FUNCTION vela_drop_target(obj pg_catalog.int8) RETURNS void
  AS 'MODULE_PATHNAME', 'vela_drop_target' LANGUAGE C STRICT VOLATILE PARALLEL UNSAFE;
CREATE FUNCTION vela_add_foreign_key(tbl pg_catalog.regclass, col pg_catalog.name,
                                     name pg_catalog.name DEFAULT NULL::pg_catalog.name,
                                     on_delete pg_catalog.text DEFAULT 'no action'::pg_catalog.text,
                                     on_update pg_catalog.text DEFAULT 'no action'::pg_catalog.text,
                                     is_deferrable pg_catalog.bool DEFAULT false,
                                     initially_deferred pg_catalog.bool DEFAULT false,
                                     valid pg_catalog.bool DEFAULT true)
  RETURNS pg_catalog.name
  AS 'MODULE_PATHNAME', 'vela_add_foreign_key' LANGUAGE C VOLATILE PARALLEL UNSAFE;
CREATE FUNCTION vela_drop_foreign_key(tbl pg_catalog.regclass, name pg_catalog.name) RETURNS void
  AS 'MODULE_PATHNAME', 'vela_drop_foreign_key' LANGUAGE C STRICT VOLATILE PARALLEL UNSAFE;
CREATE FUNCTION vela_validate_foreign_key(tbl pg_catalog.regclass, name pg_catalog.name) RETURNS void
  AS 'MODULE_PATHNAME', 'vela_validate_foreign_key' LANGUAGE C STRICT VOLATILE PARALLEL UNSAFE;

COMMENT ON FUNCTION vela_add_target(pg_catalog.int8, pg_catalog.regclass, pg_catalog.name) IS
  'vela foreign keys: the table whose key column (its one-column primary key by default; a unique, not null bigint, integer, smallint or uuid) holds the rows of an object; for the table''s owner';
COMMENT ON FUNCTION vela_drop_target(pg_catalog.int8) IS
  'vela foreign keys: an object''s target no longer registered, when nothing refers to the object; for the table''s owner';
COMMENT ON FUNCTION vela_add_foreign_key(pg_catalog.regclass, pg_catalog.name, pg_catalog.name, pg_catalog.text, pg_catalog.text, pg_catalog.bool, pg_catalog.bool, pg_catalog.bool) IS
  'vela foreign keys: a foreign key from a vela column to the target of each object (MATCH SIMPLE); returns its name';
COMMENT ON FUNCTION vela_drop_foreign_key(pg_catalog.regclass, pg_catalog.name) IS
  'vela foreign keys: a foreign key removed from a table';
COMMENT ON FUNCTION vela_validate_foreign_key(pg_catalog.regclass, pg_catalog.name) IS
  'vela foreign keys: the rows of a key added NOT VALID checked in one pass, and the key marked valid';
