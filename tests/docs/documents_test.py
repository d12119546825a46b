"""Every SQL example of README.md and docs/*.md runs as written, on a server of this test's own,
in the order written, on the data the document itself creates; where a document shows what
psql prints, it is compared. Each document prints how many of its blocks ran and which were not
run, and why. The second class shows on small documents of its own that a wrong example fails,
and says where."""

import glob
import os
import sys
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import document_run  # noqa: E402

SOURCE_DIR = os.environ["VELA_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE_DIR, "vela", "tests", "scale"))

import servers  # noqa: E402

PSQL = os.path.join(os.environ["PG_BINDIR"], "psql")
SERVER = document_run.Server(PSQL, os.environ["PGHOST"], os.environ["PGPORT"], os.environ["PGUSER"])

# The documents that set up several servers themselves, each run on throwaway clusters of this
# test (VELA_CLUSTER_<NAME>) by the names its blocks give them. docs/scaling-out.md is the recipe
# of the scale-out test (vela/tests/scale): its blocks say where they run, the shards ask
# vela_app for the password it writes, and its servers' addresses are the one thing replaced.
SCALING_OUT = ("coordinator", "shard1", "shard2", "shard3")
SCALING_OUT_SHARDS = SCALING_OUT[1:]
SCALING_OUT_PASSWORDS = {servers.APP_ROLE: "change-this-password"}
SEVERAL_SERVERS = {"docs/scaling-out.md": SCALING_OUT}


def documents():
    paths = [os.path.join(SOURCE_DIR, "README.md")]
    paths += sorted(glob.glob(os.path.join(SOURCE_DIR, "docs", "*.md")))
    return [os.path.relpath(path, SOURCE_DIR) for path in paths]


class TheDocuments(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # As the page says, each shard asks vela_app for its password by a line above initdb's,
        # which let everyone in: here on the unix socket, which is all the test reaches.
        for name in SCALING_OUT_SHARDS:
            shard = servers.Server(name)
            shard.ask_password_of(servers.APP_ROLE)
            shard.stop()
            shard.start()

    def test_every_example_runs_as_written(self):
        for name in documents():
            with self.subTest(document=name):
                with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as document:
                    text = document.read()
                if name in SEVERAL_SERVERS:
                    outcome = run_on_throwaway_servers(name, text, SEVERAL_SERVERS[name])
                else:
                    outcome = document_run.run(SERVER, name, text)
                print(outcome.summary(), flush=True)
                self.assertFalse(outcome.failures, "\n\n".join(outcome.failures))


def run_on_throwaway_servers(name, text, names):
    directories = {each: servers.Server(each).directory for each in names}
    on = {each: document_run.Server(PSQL, directory, servers.PGPORT, servers.SUPERUSER,
                                    SCALING_OUT_PASSWORDS)
          for each, directory in directories.items()}
    return document_run.run_on_servers(on, name, text, servers.PLACE,
                                       lambda sql: servers.addressed(sql, directories))


def fixture(text):
    return textwrap.dedent(text).lstrip()


# Small documents, each with one fault of an example, and what the failure must say.
FAULTY = [
    ("an output that differs", fixture("""
        ```sql
        SELECT 1 + 1 AS two;
        ```

        ```text
         two
        -----
           3
        (1 row)
        ```
        """), "fixture.md line 1 (```sql block), as the database owner vela_docs_owner: psql "
              "printed other than the ```text block at line 5 shows"),
    ("a statement that fails", fixture("""
        Text.

        ```sql
        SELECT 1;
        SELECT * FROM no_such_table;
        ```
        """), 'fixture.md line 5 (in the ```sql block at line 3), as the database owner '
              'vela_docs_owner: ERROR:  relation "no_such_table" does not exist'),
    ("a warning", fixture("""
        ```sql
        DO $$ BEGIN RAISE WARNING 'careful'; END $$;
        ```
        """), "fixture.md line 2 (in the ```sql block at line 1), as the database owner "
              "vela_docs_owner: WARNING:  careful"),
    ("a superuser's command run by the owner", fixture("""
        ```sql
        CREATE ROLE someone;
        ```
        """), "ERROR:  permission denied to create role"),
    ("a psql command that fails", fixture("""
        ```sql
        \\no_such_command
        ```
        """), 'fixture.md line 2 (in the ```sql block at line 1), as the database owner '
              'vela_docs_owner: error: invalid command \\no_such_command'),
    ("a statement left open", fixture("""
        ```sql
        SELECT 1
        ```
        """), "fixture.md line 1 (```sql block): its last statement does not end with ';'"),
    ("a plan of another shape", fixture("""
        ```sql
        CREATE TABLE t (a integer PRIMARY KEY);
        EXPLAIN (COSTS OFF) SELECT * FROM t WHERE a = 1;
        ```

        ```text
        CREATE TABLE
              QUERY PLAN
        -----------------------
         Seq Scan on t
           Filter: (a = 1)
        (2 rows)
        ```
        """), "+ Index Only Scan using t_pkey on t"),
    ("a superuser's query that an owner's operator captures", fixture("""
        <!-- as a superuser -->
        ```sql
        SELECT count(*) FROM pg_catalog.pg_class c
         WHERE c.oid OPERATOR(pg_catalog.=) 'pg_catalog.pg_class'::pg_catalog.regclass::pg_catalog.oid;
        SELECT count(*) FROM pg_catalog.pg_class c WHERE c.relnamespace <> 'pg_catalog'::regnamespace;
        ```
        """), "as a superuser: ERROR:  a superuser's query called the database owner's operator "
              "public.<> (oid, regnamespace)"),
    ("a misspelt comment", fixture("""
        <!-- as superuser -->
        ```sql
        SELECT 1;
        ```
        """), "fixture.md line 2: the comment <!-- as superuser --> before this ```sql block"),
    ("SQL under another name", fixture("""
        ```psql
        SELECT 1;
        ```
        """), "fixture.md line 1: a ```psql block; write ```sql to run it"),
    ("a block without a language", fixture("""
        ```
        SELECT 1;
        ```
        """), "fixture.md line 1: a ``` block; write ```sql to run it"),
    ("an indented example", fixture("""
        Text:

            SELECT 1;
        """), "fixture.md line 3: an indented code block"),
]

# A document that keeps the rules: sessions keep their settings from block to block, the
# superuser's apart from the owner's; `...` stands for what varies; a plan is compared without
# its costs, header width and measurements; psql's variables name the database and keep a
# value found.
SOUND = fixture("""
    - A list item

          with a paragraph indented in it.

    ```sh
    echo not run
    ```

    ```sql
    SET application_name = 'owner session';
    ```

    <!-- as a superuser -->

    ```sql
    SET application_name = 'superuser session';
    ```

    ```sql
    SELECT current_setting('application_name'), rolsuper FROM pg_roles WHERE rolname = current_user;
    ```

    ```text
     current_setting | rolsuper
    -----------------+----------
     owner session   | f
    (1 row)
    ```

    <!-- as a superuser -->
    ```sql
    SELECT current_setting('application_name'), rolsuper, now()
      FROM pg_roles WHERE rolname = current_user;
    ```

    ```text
      current_setting  | rolsuper | ...
    -------------------+----------+-...
     superuser session | t        | ...
    (1 row)
    ```

    ```sql
    CREATE TABLE t AS SELECT generate_series(1, 1000) AS a;
    EXPLAIN SELECT * FROM t WHERE a > 5;
    EXPLAIN ANALYZE SELECT * FROM t ORDER BY a DESC LIMIT 1;
    SELECT 1 / 0;
    ```

    ```text
    SELECT 1000
       QUERY PLAN
    ----------------
     Seq Scan on t
       Filter: (a > 5)

     QUERY PLAN
    ------------
     Limit  (cost=1.00..2.00 rows=1 width=4) (actual time=0.500..0.600 rows=1 loops=1)
       ->  Sort (actual time=0.500..0.600 rows=1 loops=1)
             Sort Key: a DESC
             Sort Method: top-N heapsort  Memory: 99kB
             ->  Seq Scan on t (actual time=0.010..0.100 rows=1000 loops=1)
     Planning Time: 1.000 ms
     Execution Time: 1.000 ms

    ERROR:  division by zero
    ```

    ```sql
    ALTER DATABASE :"DBNAME" SET work_mem = '5MB';
    SELECT current_database() AS name \\gset
    SELECT :'name' = current_database() AS same;
    ```

    ```text
    ALTER DATABASE
     same
    ------
     t
    (1 row)
    ```

    <!-- not run: it needs another server -->
    ```sql
    SELECT * FROM another_servers_table;
    ```
    """)


# Small documents of several servers (those of docs/scaling-out.md), each with a fault, and
# what each of its failures must say, in order.
FAULTY_ON_SERVERS = [
    ("a block that does not say where it runs", fixture("""
        ```sql
        SELECT 1;
        ```
        """), ["fixture.md line 1 (```sql block): its first line, 'SELECT 1;', does not say "
               "where it runs"]),
    ("a block for a server the test has not", fixture("""
        ```sql
        -- On shard9, in refs, as vela_app:
        SELECT 1;
        ```
        """), ["fixture.md line 1 (```sql block): it runs on shard9, which the test has not"]),
    ("a superuser's comment where the first line says who", fixture("""
        <!-- as a superuser -->
        ```sql
        -- On shard1, as a superuser:
        SELECT 1;
        ```
        """), ["fixture.md line 2 (```sql block): <!-- as a superuser --> means nothing here"]),
    ("an address of a server the test has not", fixture("""
        ```sql
        -- On shard1, as a superuser:
        -- host 'shard9.example.net', port '5432'
        SELECT 1;
        ```
        """), ["fixture.md line 1 (```sql block): the recipe names a server the test has not: "
               "host 'shard9.example.net', port '5432'"]),
    ("an example address written otherwise", fixture("""
        ```sql
        -- On shard1, as a superuser:
        SELECT 'host shard1.example.net';
        ```
        """), ["fixture.md line 1 (```sql block): the recipe names a server other than as host "
               "'<name>.example.net', port '5432'"]),
    ("a block on every server whose output is one server's", fixture("""
        ```sql
        -- On every server, as a superuser:
        SELECT current_setting('data_directory') LIKE '%/vela-shard1.%' AS on_shard1;
        ```

        ```text
         on_shard1
        -----------
         t
        (1 row)
        ```
        """), [f"fixture.md line 1 (```sql block), as a superuser on {name}, in postgres: psql "
               f"printed other than the ```text block at line 6 shows" for name in
               ("coordinator", "shard2", "shard3")]),
]


class TheRunner(unittest.TestCase):

    def test_a_wrong_example_fails_and_says_where(self):
        for what, text, failure in FAULTY:
            with self.subTest(what):
                outcome = document_run.run(SERVER, "fixture.md", text, "docs_fixture")
                self.assertEqual(len(outcome.failures), 1, outcome.failures)
                self.assertIn(failure, outcome.failures[0])

    def test_a_block_of_several_servers_fails_and_says_where_it_ran(self):
        for what, text, failures in FAULTY_ON_SERVERS:
            with self.subTest(what):
                outcome = run_on_throwaway_servers("fixture.md", text, SCALING_OUT)
                self.assertEqual(len(outcome.failures), len(failures), outcome.failures)
                for found, failure in zip(outcome.failures, failures):
                    self.assertIn(failure, found)

    def test_examples_that_keep_the_rules_pass(self):
        outcome = document_run.run(SERVER, "fixture.md", SOUND, "docs_fixture")
        skipped = SOUND.splitlines().index("<!-- not run: it needs another server -->") + 2
        self.assertEqual(outcome.failures, [])
        self.assertEqual((outcome.ran, outcome.compared), (6, 4))
        self.assertEqual(outcome.skipped, [(skipped, "it needs another server")])
        self.assertEqual(outcome.others, {"sh": 1})
        self.assertIn("fixture.md: 6 SQL blocks run (4 outputs compared), 1 not run\n"
                      f"  line {skipped}: not run: it needs another server", outcome.summary())


if __name__ == "__main__":
    unittest.main(verbosity=2)
