-- vela 1.1 to 1.2.
\echo Use "ALTER EXTENSION vela UPDATE TO '1.2'" to load this file. \quit

-- Like every script of this extension, this one may run with raised rights for a role that is
-- not superuser. While it runs, the server searches pg_catalog first, then the extension's own
-- schema, then pg_temp: an operator or function that the caller put in the extension's schema
-- can still be the better match for arguments that are not exactly of the declared types. So
-- every operator whose operands are not both vela is written OPERATOR(pg_catalog.op), every
-- literal and argument has its exact type, and catalog names are qualified.

-- ==== The planner: all references of one object, estimates from statistics.

-- ==== Backtrace reports from SQL.

-- ==== Descriptions of every member.
