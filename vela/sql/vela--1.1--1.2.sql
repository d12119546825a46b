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
