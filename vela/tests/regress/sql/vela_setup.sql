-- The extension is trusted: a role that may create in the database installs it without being
-- superuser, and everything it made goes away with it.
CREATE ROLE regress_vela_installer;
GRANT CREATE ON DATABASE :"DBNAME" TO regress_vela_installer;
CREATE SCHEMA vela_by_installer AUTHORIZATION regress_vela_installer;
SET ROLE regress_vela_installer;
CREATE EXTENSION vela SCHEMA vela_by_installer;
SELECT vela_by_installer.vela_local(1, 2);
SELECT e.extname, r.rolname AS owner, n.nspname AS schema
  FROM pg_extension e JOIN pg_roles r ON r.oid = e.extowner JOIN pg_namespace n ON n.oid = e.extnamespace
 WHERE e.extname = 'vela';
DROP EXTENSION vela;
RESET ROLE;
DROP SCHEMA vela_by_installer;
REVOKE CREATE ON DATABASE :"DBNAME" FROM regress_vela_installer;
DROP ROLE regress_vela_installer;

CREATE EXTENSION vela;
-- What the script declared: the type, its twenty-eight functions and two aggregates, six
-- operators, four operator classes.
SELECT e.extversion FROM pg_extension e WHERE e.extname = 'vela';
SELECT typlen, typbyval, typalign, typstorage, typinput, typoutput, typreceive, typsend
  FROM pg_type WHERE typname = 'vela';
SELECT p.proname, p.prokind, pg_get_function_arguments(p.oid) AS args, pg_get_function_result(p.oid) AS result,
       p.proisstrict, p.provolatile, p.proparallel, p.proleakproof, p.prosrc
  FROM pg_proc p JOIN pg_depend d ON d.objid = p.oid AND d.classid = 'pg_proc'::regclass
  JOIN pg_extension e ON e.oid = d.refobjid AND e.extname = 'vela'
 ORDER BY p.proname;
-- The backtrace report functions read and delete server files: PUBLIC may not run them, the
-- readers are granted to pg_read_server_files (grants beyond the owner's own).
SELECT p.proname, a.grantee::regrole, a.privilege_type
  FROM pg_proc p CROSS JOIN LATERAL aclexplode(p.proacl) a
 WHERE p.proname LIKE 'vela\_backtrace\_%' AND a.grantee <> p.proowner
 ORDER BY p.proname;
SELECT p.proname, p.proacl IS NULL AS default_rights, obj_description(p.oid, 'pg_proc') AS comment
  FROM pg_proc p WHERE p.proname LIKE 'vela\_backtrace\_%' ORDER BY p.proname;
SELECT o.oprname, o.oprcode, c.oprname AS commutator, n.oprname AS negator, o.oprrest, o.oprjoin,
       o.oprcanmerge, o.oprcanhash
  FROM pg_operator o LEFT JOIN pg_operator c ON c.oid = o.oprcom LEFT JOIN pg_operator n ON n.oid = o.oprnegate
 WHERE o.oprleft = 'vela'::regtype
 ORDER BY o.oprname;
-- The planner's helpers: the type's analysis function and the functions with planner support.
SELECT typanalyze FROM pg_type WHERE oid = 'vela'::regtype;
SELECT p.proname, p.prosupport FROM pg_proc p JOIN pg_depend d ON d.objid = p.oid AND d.classid = 'pg_proc'::regclass
  JOIN pg_extension e ON e.oid = d.refobjid AND e.extname = 'vela'
 WHERE p.prosupport <> 0 ORDER BY p.proname;
-- Every operator class passes its access method's own validation.
SELECT opc.opcname, am.amname, opc.opcdefault, f.opfname AS family, amvalidate(opc.oid) AS valid
  FROM pg_opclass opc JOIN pg_am am ON am.oid = opc.opcmethod JOIN pg_opfamily f ON f.oid = opc.opcfamily
 WHERE opc.opcintype = 'vela'::regtype
 ORDER BY am.amname, opc.opcname;
SELECT am.amname, f.opfname, a.amopstrategy, a.amopopr::regoperator, a.amoppurpose
  FROM pg_amop a JOIN pg_opfamily f ON f.oid = a.amopfamily JOIN pg_am am ON am.oid = f.opfmethod
 WHERE a.amoplefttype = 'vela'::regtype
 ORDER BY am.amname, f.opfname, a.amopstrategy;
SELECT am.amname, f.opfname, p.amprocnum, p.amproc::regprocedure
  FROM pg_amproc p JOIN pg_opfamily f ON f.oid = p.amprocfamily JOIN pg_am am ON am.oid = f.opfmethod
 WHERE p.amproclefttype = 'vela'::regtype
 ORDER BY am.amname, f.opfname, p.amprocnum;
SELECT a.aggfnoid::regprocedure, a.aggtransfn, a.aggcombinefn, a.aggsortop::regoperator, a.aggtranstype::regtype,
       a.agginitval
  FROM pg_aggregate a JOIN pg_proc p ON p.oid = a.aggfnoid
 WHERE p.proargtypes[0] = 'vela'::regtype
 ORDER BY 1;
-- Every member has a description (\df+, \do+, \da+, \dd): none is listed here.
SELECT pg_describe_object(d.classid, d.objid, d.objsubid) AS member_without_description
  FROM pg_depend d JOIN pg_extension e ON e.oid = d.refobjid
 WHERE d.refclassid = 'pg_extension'::regclass AND d.deptype = 'e' AND e.extname = 'vela'
   AND NOT EXISTS (SELECT FROM pg_description c
                    WHERE c.classoid = d.classid AND c.objoid = d.objid AND c.objsubid = 0
                      AND c.description <> '')
 ORDER BY 1;
-- The members by kind, each with its description.
SELECT d.classid::regclass::text AS kind, count(*) AS members, count(c.description) AS described
  FROM pg_depend d JOIN pg_extension e ON e.oid = d.refobjid
  LEFT JOIN pg_description c ON c.classoid = d.classid AND c.objoid = d.objid AND c.objsubid = 0
 WHERE d.refclassid = 'pg_extension'::regclass AND d.deptype = 'e' AND e.extname = 'vela'
 GROUP BY 1 ORDER BY 1;
