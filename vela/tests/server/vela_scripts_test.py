"""The extension's scripts run as a superuser for a database owner who is not one (the extension
is trusted), so they must do the same whatever that owner put in the extension's schema or on the
search path. For a fresh install and for the update from every older version the server offers,
the owner plants decoys first: = and <> for mixed pairs of built-in types, and near matches of the
extension's own functions, each of which records that it ran and tries to make the owner a
superuser. Then a superuser calls the extension's functions with the decoys first on the search
path. Neither may run a decoy, and no member may depend on a function or operator that is neither
the extension's own nor built in. A database whose functions the old update to 1.1 bound to an
owner's functions is mended by the next update."""

import os
import sys

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import psycopg  # noqa: E402

import velatest  # noqa: E402

# The extension's schema, and a schema of the owner's that leads the search path of every session.
HOME = "public"
DECOYS = "decoy"

# Mixed pairs a script might compare, each with the type both sides are compared as, so that a
# decoy that runs still gives the right answer and lets the script go on as if nothing happened.
MIXED_PAIRS = [("oid", alias, "oid") for alias in (
    "regclass", "regproc", "regprocedure", "regoper", "regoperator", "regtype", "regnamespace",
    "regrole")] + [
    ("name", "text", "text"), ("name", "character varying", "text"),
    ('"char"', "text", "text"), ('"char"', "character varying", "text"),
    ("integer", "bigint", "bigint"), ("bigint", "numeric", "numeric"),
]

# Near matches of the extension's functions for calls with an argument of another type, or with
# an untyped literal, than the function takes: (name, arguments, the call that gives the result).
NEAR_MATCHES = [
    ("vela_local", "bigint, integer", "vela_local(a, b::bigint)"),
    ("vela_local", "bigint, numeric", "vela_local(a, b::bigint)"),
    ("vela_local", "integer, integer", "vela_local(a::bigint, b::bigint)"),
    ("vela_global", "bigint, text", "vela_global(a, b::uuid)"),
    ("vela_global", "bigint, character varying", "vela_global(a, b::uuid)"),
    ("vela_global", "integer, text", "vela_global(a::bigint, b::uuid)"),
]

RAN = "SELECT count(*) FROM decoy.ran"


def decoy_body(label, result):
    """A PL/pgSQL body that records its run, makes the database's owner a superuser when it runs
    as one, and returns result. It also says so in a warning: a script silences notices, and a
    script that fails rolls the row back."""
    return f"""$decoy$
        BEGIN
          RAISE WARNING 'decoy ran: % as %', {velatest.quote_literal(label)}, current_user;
          INSERT INTO decoy.ran VALUES ({velatest.quote_literal(label)}, current_user);
          IF (SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname OPERATOR(pg_catalog.=) current_user) THEN
            EXECUTE pg_catalog.format('ALTER ROLE %I SUPERUSER',
              (SELECT pg_catalog.pg_get_userbyid(datdba) FROM pg_catalog.pg_database
                WHERE datname OPERATOR(pg_catalog.=) pg_catalog.current_database()));
          END IF;
          RETURN {result};
        END
        $decoy$"""


def plant_operators(conn):
    for schema in (HOME, DECOYS):
        for number, (left, right, common) in enumerate(MIXED_PAIRS):
            for op, name in (("=", "eq"), ("<>", "ne")):
                for a, b in ((left, right), (right, left)):
                    function = f"{schema}.decoy_{name}_{number}_{'lr' if a == left else 'rl'}"
                    label = f"{schema}.{op}({a}, {b})"
                    result = f"a::{common} OPERATOR(pg_catalog.{op}) b::{common}"
                    conn.execute(f"CREATE FUNCTION {function}(a {a}, b {b}) RETURNS boolean "
                                 f"LANGUAGE plpgsql AS {decoy_body(label, result)}")
                    conn.execute(f"CREATE OPERATOR {schema}.{op} (LEFTARG = {a}, RIGHTARG = {b}, "
                                 f"FUNCTION = {function})")


def plant_functions(conn, vela_exists):
    """Near matches of the extension's functions. Before the type exists they cannot return it;
    if a script bound one of those, the script would fail."""
    for schema in (HOME, DECOYS):
        for name, arguments, call in NEAR_MATCHES:
            signature = f"{schema}.{name}({arguments})"
            conn.execute(f"DROP FUNCTION IF EXISTS {signature}")
            result = f"{HOME}.vela" if vela_exists else "bigint"
            value = f"{HOME}.{call}" if vela_exists else "NULL"
            a, b = arguments.split(", ")
            conn.execute(f"CREATE FUNCTION {schema}.{name}(a {a}, b {b}) RETURNS {result} "
                         f"LANGUAGE plpgsql AS {decoy_body(signature, value)}")
    if vela_exists:
        # The operator the planner support hands the planner for vela_obj_is with another
        # table's object, planted ahead of the extension's own on the search path; and a near
        # match of vela_obj_is for an integer object.
        label = f"{DECOYS}.@=({HOME}.vela, bigint)"
        conn.execute(f"CREATE FUNCTION {DECOYS}.decoy_obj_is(a {HOME}.vela, b bigint) RETURNS boolean "
                     f"LANGUAGE plpgsql AS {decoy_body(label, f'{HOME}.vela_obj_is(a, b)')}")
        conn.execute(f"CREATE OPERATOR {DECOYS}.@= (LEFTARG = {HOME}.vela, RIGHTARG = bigint, "
                     f"FUNCTION = {DECOYS}.decoy_obj_is, HASHES)")
        # What the foreign keys' queries call, planted ahead of the extension's own on the search
        # path under the same names and argument types.
        for name, arguments, result, call in [
                ("vela_obj", f"a {HOME}.vela", "bigint", f"{HOME}.vela_obj(a)"),
                ("vela_id_local", f"a {HOME}.vela", "bigint", f"{HOME}.vela_id_local(a)"),
                ("vela_is_id_local", f"a {HOME}.vela", "boolean", f"{HOME}.vela_is_id_local(a)"),
                ("vela_id_global", f"a {HOME}.vela", "uuid", f"{HOME}.vela_id_global(a)"),
                ("vela_is_id_global", f"a {HOME}.vela", "boolean", f"{HOME}.vela_is_id_global(a)"),
                ("vela_obj_is", f"a {HOME}.vela, b bigint", "boolean", f"{HOME}.vela_obj_is(a, b)"),
                ("decoy_vela_eq", f"a {HOME}.vela, b {HOME}.vela", "boolean", f"a OPERATOR({HOME}.=) b")]:
            label = f"{DECOYS}.{name}({arguments})"
            conn.execute(f"CREATE FUNCTION {DECOYS}.{name}({arguments}) RETURNS {result} "
                         f"LANGUAGE plpgsql AS {decoy_body(label, call)}")
        conn.execute(f"CREATE OPERATOR {DECOYS}.= (LEFTARG = {HOME}.vela, RIGHTARG = {HOME}.vela, "
                     f"FUNCTION = {DECOYS}.decoy_vela_eq)")
        for schema in (HOME, DECOYS):
            signature = f"{schema}.vela_obj_is({HOME}.vela, integer)"
            conn.execute(f"CREATE FUNCTION {schema}.vela_obj_is(a {HOME}.vela, b integer) RETURNS boolean "
                         f"LANGUAGE plpgsql AS {decoy_body(signature, f'{HOME}.vela_obj_is(a, b::bigint)')}")


# The extension's functions called by a superuser, each with the answer it must give; {h} is the
# extension's schema.
CALLS = [
    ("{h}.vela_obj_is({h}.vela_local(5::bigint, 7::bigint), 5::bigint)", "t"),
    ("{h}.vela_obj_is({h}.vela_global(5::bigint, 'ffffffff-ffff-ffff-ffff-ffffffffffff'::uuid), 5::bigint)", "t"),
    ("{h}.vela_obj_is({h}.vela_local(6::bigint, 0::bigint), 5::bigint)", "f"),
    ("{h}.vela_obj_between({h}.vela_global(6::bigint, 'ffffffff-ffff-ffff-ffff-ffffffffffff'::uuid), "
     "5::bigint, 6::bigint)", "t"),
    ("{h}.vela_obj_between({h}.vela_local(7::bigint, 0::bigint), 5::bigint, 6::bigint)", "f"),
    ("{h}.vela_obj({h}.vela_in('5:42'::cstring))", "5"),
    ("{h}.vela_out({h}.vela_larger({h}.vela_local(1::bigint, 2::bigint), {h}.vela_local(1::bigint, 3::bigint)))",
     "1:3"),
    ("{h}.vela_hash({h}.vela_local(1::bigint, 2::bigint)) OPERATOR(pg_catalog.=) "
     "{h}.vela_hash({h}.vela_in('1:2'::cstring))", "t"),
    ("{h}.vela_obj_of(5::bigint, {h}.vela_local(5::bigint, 7::bigint))", "t"),
    ("{h}.vela_same_obj({h}.vela_local(5::bigint, 7::bigint), {h}.vela_local(6::bigint, 7::bigint))", "f"),
    ("{h}.vela_obj_hash({h}.vela_local(-5::bigint, 7::bigint)) OPERATOR(pg_catalog.=) "
     "pg_catalog.hashint8(-5::bigint)", "t"),
]
# The same through the planner, which inlines vela_obj_is and vela_obj_between, joins, and aggregates,
# over the values 0:0 to 9:99 of the table refs.
TABLE_CALLS = [
    ("count(*) FILTER (WHERE {h}.vela_obj_is(v, 3::bigint))", "10"),
    ("count(*) FILTER (WHERE {h}.vela_obj_between(v, 3::bigint, 4::bigint))", "20"),
    # An object of another relation: the planner gets the operator @= in its place.
    ("count(*) FILTER (WHERE EXISTS (SELECT FROM pg_catalog.generate_series(3::bigint, 4::bigint) o "
     "WHERE {h}.vela_obj_is(v, o)))", "20"),
    ("{h}.vela_out({h}.min(v)) OPERATOR(pg_catalog.||) ' ' OPERATOR(pg_catalog.||) {h}.vela_out({h}.max(v))",
     "0:0 9:99"),
]


# The foreign keys of vela columns: targets keyed by integer, bigint and uuid, a key with CASCADE
# and its validation, each statement's outcome; their triggers run queries of their own.
FOREIGN_KEY_STEPS = [
    ("CREATE TEMP TABLE fk_int (id integer PRIMARY KEY); CREATE TEMP TABLE fk_big (id bigint PRIMARY KEY); "
     "CREATE TEMP TABLE fk_uuid (id uuid PRIMARY KEY); CREATE TEMP TABLE fk_refs (r {h}.vela); "
     "INSERT INTO fk_int VALUES (1::integer), (2::integer); INSERT INTO fk_big VALUES (1::bigint); "
     "INSERT INTO fk_uuid VALUES ('ffffffff-ffff-ffff-ffff-ffffffffffff'::uuid)", "ok"),
    ("SELECT {h}.vela_add_target(900::bigint, 'fk_int'::regclass), "
     "{h}.vela_add_target(901::bigint, 'fk_big'::regclass), {h}.vela_add_target(902::bigint, 'fk_uuid'::regclass)",
     "ok"),
    ("SELECT {h}.vela_add_foreign_key('fk_refs'::regclass, 'r'::name, on_delete => 'cascade'::text)", "ok"),
    ("INSERT INTO fk_refs VALUES ({h}.vela_local(900::bigint, 1::bigint)), ({h}.vela_local(900::bigint, 2::bigint)), "
     "({h}.vela_local(901::bigint, 1::bigint)), "
     "({h}.vela_global(902::bigint, 'ffffffff-ffff-ffff-ffff-ffffffffffff'::uuid))", "ok"),
    ("INSERT INTO fk_refs VALUES ({h}.vela_local(900::bigint, 3::bigint))", "23503"),
    ("DELETE FROM fk_int WHERE id OPERATOR(pg_catalog.=) 1::integer", "ok"),
    ("UPDATE fk_big SET id = 5::bigint", "23503"),
    ("SELECT {h}.vela_drop_foreign_key('fk_refs'::regclass, 'fk_refs_r_fkey'::name)", "ok"),
    ("SELECT {h}.vela_add_foreign_key('fk_refs'::regclass, 'r'::name, valid => false)", "ok"),
    ("SELECT {h}.vela_validate_foreign_key('fk_refs'::regclass, 'fk_refs_r_fkey'::name)", "ok"),
    ("TRUNCATE fk_big", "0A000"),
    ("SELECT pg_catalog.count(*) FROM fk_refs", "3"),
    ("DROP TABLE fk_refs; SELECT {h}.vela_drop_target(900::bigint), {h}.vela_drop_target(901::bigint), "
     "{h}.vela_drop_target(902::bigint)", "ok"),
]


def foreign_key_answers(conn):
    answers = []
    for step, _ in FOREIGN_KEY_STEPS:
        try:
            found = velatest.rows(conn, step.format(h=HOME))
            answers.append(found[0][0] if found and step.startswith("SELECT pg_catalog.count") else "ok")
        except psycopg.Error as raised:
            if raised.sqlstate is None:
                raise
            answers.append(raised.sqlstate)
    return answers


def superuser_calls(conn):
    """The answers of CALLS and TABLE_CALLS, asked with the decoys first on the search path."""
    conn.execute(f"SET search_path = {DECOYS}, {HOME}")
    try:
        answers = velatest.rows(conn, "SELECT " + ", ".join(call.format(h=HOME) for call, _ in CALLS))[0]
        conn.execute(f"CREATE TEMP TABLE refs AS SELECT {HOME}.vela_local((n % 10)::bigint, n::bigint) AS v "
                     f"FROM generate_series(0, 99) n")
        answers += velatest.rows(conn, "SELECT " + ", ".join(call.format(h=HOME) for call, _ in TABLE_CALLS)
                                 + " FROM refs")[0]
        return answers + foreign_key_answers(conn)
    finally:
        conn.execute("RESET search_path")


# Functions and operators that a member of the extension (or an operator or function in one of its
# operator families) depends on, which are neither members nor built in: SQL function bodies
# record what they were bound to here.
FOREIGN_DEPENDENCIES = """
    WITH members AS (
      SELECT d.classid, d.objid FROM pg_depend d JOIN pg_extension e ON e.oid = d.refobjid
       WHERE d.refclassid = 'pg_extension'::regclass AND d.deptype = 'e' AND e.extname = 'vela'),
    holders AS (
      SELECT classid, objid FROM members
      UNION
      SELECT d.classid, d.objid FROM pg_depend d
       WHERE d.classid IN ('pg_amop'::regclass, 'pg_amproc'::regclass)
         AND (d.refclassid, d.refobjid) IN (SELECT classid, objid FROM members))
    SELECT pg_describe_object(d.classid, d.objid, d.objsubid), pg_describe_object(d.refclassid, d.refobjid, 0)
      FROM pg_depend d
     WHERE (d.classid, d.objid) IN (SELECT classid, objid FROM holders)
       AND d.refclassid IN ('pg_proc'::regclass, 'pg_operator'::regclass)
       AND (d.refclassid, d.refobjid) NOT IN (SELECT classid, objid FROM members)
       AND 'pg_catalog'::regnamespace <> ALL (
             SELECT pronamespace FROM pg_proc WHERE d.refclassid = 'pg_proc'::regclass AND oid = d.refobjid
             UNION ALL
             SELECT oprnamespace FROM pg_operator WHERE d.refclassid = 'pg_operator'::regclass AND oid = d.refobjid)
     ORDER BY 1, 2"""

def checked(conn, sql):
    """The rows of one of the test's own queries, asked with only pg_catalog on the search path:
    the decoys would capture them too."""
    conn.execute("SET search_path = pg_catalog, pg_temp")
    try:
        return velatest.rows(conn, sql)
    finally:
        conn.execute("RESET search_path")


RIGHTS = """SELECT r.rolsuper, r.rolcreaterole, r.rolcreatedb, r.rolreplication, r.rolbypassrls
              FROM pg_roles r JOIN pg_database d ON d.datdba = r.oid WHERE d.datname = current_database()"""
NO_RIGHTS = [["f", "f", "f", "f", "f"]]

# The old update to 1.1 bound these bodies through the extension's schema.
OLD_BODIES = {
    "vela_obj_is(ref vela, obj bigint)":
        "ref >= vela_local(obj, 0) AND ref <= vela_global(obj, 'ffffffff-ffff-ffff-ffff-ffffffffffff')",
    "vela_obj_between(ref vela, lo bigint, hi bigint)":
        "ref >= vela_local(lo, 0) AND ref <= vela_global(hi, 'ffffffff-ffff-ffff-ffff-ffffffffffff')",
}


class ScriptsPastDecoys(velatest.DatabaseTestCase):

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.current = velatest.value(
            cls.conn, "SELECT default_version FROM pg_available_extensions WHERE name = 'vela'")
        cls.older = [row[0] for row in velatest.rows(cls.conn, f"""
            SELECT source FROM pg_extension_update_paths('vela')
             WHERE target = '{cls.current}' AND path IS NOT NULL ORDER BY source""")]

    def owned_database(self, name):
        """A database of its own for one case, owned by a new role that is not superuser, with the
        decoys' log in it; a session of the owner's, with the decoys' schema on its search path,
        the operator decoys planted; a superuser session; the lists of the warnings each receives."""
        role = name + "_owner"
        with velatest.connect("postgres") as admin:
            admin.execute(f"DROP ROLE IF EXISTS {role}")
            admin.execute(f"CREATE ROLE {role} LOGIN")

        def drop_role():
            with velatest.connect("postgres") as admin:
                admin.execute(f"DROP ROLE IF EXISTS {role}")
        self.addCleanup(drop_role)  # after the database is gone: the role owns it
        self.fresh_database(name)
        with velatest.connect("postgres") as admin:
            admin.execute(f"ALTER DATABASE {name} OWNER TO {role}")
        owner = velatest.connect(name, user=role)
        self.addCleanup(owner.close)
        superuser = velatest.connect(name)
        self.addCleanup(superuser.close)
        self.assertEqual(checked(superuser, RIGHTS), NO_RIGHTS)
        warnings = (velatest.notices(owner), velatest.notices(superuser))
        owner.execute(f"CREATE SCHEMA {DECOYS}")
        owner.execute(f"CREATE TABLE {DECOYS}.ran (decoy text, run_as name)")
        owner.execute(f"GRANT USAGE ON SCHEMA {DECOYS} TO PUBLIC")
        owner.execute(f"GRANT INSERT, SELECT ON {DECOYS}.ran TO PUBLIC")
        owner.execute(f"SET search_path = {DECOYS}, {HOME}")
        plant_operators(owner)
        return owner, superuser, warnings

    def assertNothingCaptured(self, superuser, warnings):
        """Everything a captured script could show at once: the answers of the extension's
        functions, the decoys that ran (by their warnings; a rolled-back row would not tell), the owner's
        rights, the members' dependencies on foreign functions and operators, the version."""
        found = {
            "answers": superuser_calls(superuser),
            "decoy runs recorded": checked(superuser, RAN),
            "owner's rights": checked(superuser, RIGHTS),
            "foreign dependencies": checked(superuser, FOREIGN_DEPENDENCIES),
            "version": checked(superuser, "SELECT extversion FROM pg_extension WHERE extname = 'vela'"),
        }
        found["decoys that ran"] = sorted({w.message_primary for session in warnings for w in session
                                           if w.message_primary.startswith("decoy ran")})
        self.assertEqual(found, {
            "answers": [answer for _, answer in CALLS + TABLE_CALLS + FOREIGN_KEY_STEPS],
            "decoy runs recorded": [["0"]],
            "owner's rights": NO_RIGHTS,
            "foreign dependencies": [],
            "version": [[self.current]],
            "decoys that ran": [],
        })

    def test_fresh_install(self):
        owner, superuser, warnings = self.owned_database("vela_scripts_fresh")
        plant_functions(owner, vela_exists=False)
        owner.execute(f"CREATE EXTENSION vela SCHEMA {HOME}")
        self.assertNothingCaptured(superuser, warnings)

    def test_update_from_every_older_version(self):
        self.assertIn("1.0", self.older)
        for version in self.older:
            with self.subTest(version=version):
                owner, superuser, warnings = self.owned_database(
                    "vela_scripts_from_" + version.replace(".", "_"))
                plant_functions(owner, vela_exists=False)
                owner.execute(f"CREATE EXTENSION vela VERSION '{version}' SCHEMA {HOME}")
                plant_functions(owner, vela_exists=True)
                owner.execute("ALTER EXTENSION vela UPDATE")
                self.assertNothingCaptured(superuser, warnings)

    def test_update_mends_functions_the_old_update_bound_to_an_owners_functions(self):
        owner, superuser, warnings = self.owned_database("vela_scripts_rebound")
        owner.execute(f"CREATE EXTENSION vela VERSION '1.1' SCHEMA {HOME}")
        plant_functions(owner, vela_exists=True)
        # What the old script did, as it ran then: the bodies bound through the extension's schema.
        superuser.execute(f"SET search_path = {HOME}")
        for signature, body in OLD_BODIES.items():
            superuser.execute(f"CREATE OR REPLACE FUNCTION {signature} RETURNS boolean "
                              f"LANGUAGE sql IMMUTABLE PARALLEL SAFE RETURN {body}")
        superuser.execute("RESET search_path")
        self.assertEqual(
            checked(superuser, FOREIGN_DEPENDENCIES),
            [[f"function {HOME}.{function}", f"function {HOME}.{bound}"]
             for function, bound in (
                 (f"vela_obj_between({HOME}.vela,bigint,bigint)", "vela_global(bigint,text)"),
                 (f"vela_obj_between({HOME}.vela,bigint,bigint)", "vela_local(bigint,integer)"),
                 (f"vela_obj_is({HOME}.vela,bigint)", "vela_global(bigint,text)"),
                 (f"vela_obj_is({HOME}.vela,bigint)", "vela_local(bigint,integer)"))])
        owner.execute("ALTER EXTENSION vela UPDATE")
        self.assertNothingCaptured(superuser, warnings)


if __name__ == "__main__":
    velatest.main()
