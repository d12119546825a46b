"""The servers of the scale-out test and the recipe of docs/scaling-out.md that sets them up.

The servers are the throwaway clusters that `cluster.sh with` made for the test
(VELA_CLUSTER_<NAME>), reached through their unix sockets. The recipe is read from
docs/scaling-out.md, so that the test runs the SQL a user follows: each ```sql block there starts
with a line that says where it runs ("-- On shard1, in refs, as vela_app:"), and only the example
addresses (ADDRESS) and password are replaced by this machine's."""

import os
import re
import secrets
import subprocess

import psycopg

PGPORT = int(os.environ["PGPORT"])
SUPERUSER = os.environ["PGUSER"]
SOURCE_DIR = os.environ["VELA_SOURCE_DIR"]
PG_BINDIR = os.environ["PG_BINDIR"]
CLUSTER_LIBRARY = os.path.join(SOURCE_DIR, "scripts", "throwaway-cluster.sh")
RECIPE = os.path.join(SOURCE_DIR, "docs", "scaling-out.md")

APP_ROLE = "vela_app"
DATABASE = "refs"
# Made up for this run, in place of the recipe's example.
APP_PASSWORD = secrets.token_urlsafe(18)


class Server:
    """One throwaway cluster: sessions on it, stopping and starting it."""

    def __init__(self, name):
        self.name = name
        self.directory = os.environ["VELA_CLUSTER_" + name.upper()]

    def connect(self, database=DATABASE, user=SUPERUSER):
        """A session in autocommit, every statement sent as its text, as psql sends it."""
        password = APP_PASSWORD if user == APP_ROLE else None
        return psycopg.connect(host=self.directory, port=PGPORT, user=user, password=password,
                               dbname=database, application_name="vela_scale_out_test",
                               autocommit=True, prepare_threshold=None)

    def stop(self):
        self._cluster("cluster_stop")

    def start(self):
        self._cluster("cluster_start")

    def ask_password_of(self, role):
        """Makes the server ask role for its password on its socket, as a shard must ask the
        coordinator's connections (postgres_fdw refuses an ordinary role's connection that the
        server lets in without one). Takes effect at the next start."""
        hba = os.path.join(self.directory, "data", "pg_hba.conf")
        with open(hba) as current:
            rules = current.read()
        with open(hba, "w") as new:  # the file keeps its owner, the server's account
            new.write(f"local all {role} scram-sha-256\n" + rules)

    def _cluster(self, function):
        subprocess.run(["bash", "-c", 'source "$1" && "$2" "$3"', "-", CLUSTER_LIBRARY, function,
                        self.directory], check=True, env=dict(os.environ, PG_BINDIR=PG_BINDIR))



# Where the recipe reaches a server: its example name and PostgreSQL's usual port. The tests of
# the page put each server's socket directory and port in their place, and nothing else.
ADDRESS = re.compile(r"host '(?P<name>[a-z][a-z0-9]*)\.example\.net', port '5432'")


def addressed(sql, directories, port=PGPORT):
    """sql with the recipe's addresses of the servers in directories (name: socket directory)
    made theirs; an address of another server, or a name left elsewhere, fails."""
    def address(found):
        if found.group("name") not in directories:
            raise AssertionError(f"the recipe names a server the test has not: {found.group()}")
        return f"host '{directories[found.group('name')]}', port '{port}'"
    sql = ADDRESS.sub(address, sql)
    if "example.net" in sql:
        raise AssertionError(f"the recipe names a server other than as host '<name>.example.net', "
                             f"port '5432':\n{sql}")
    return sql


PLACE = re.compile(r"-- On (every server|the coordinator|shard\d+)(?:, in (\w+))?, "
                   r"as (a superuser|vela_app):")


class Step:
    """One block of the recipe: where it runs, who runs it, its statements."""

    def __init__(self, place, database, user, statements):
        self.place = place
        self.database = database
        self.user = user
        self.statements = statements

    def is_for(self, server):
        return self.place in ("every server", server.name, "the " + server.name)

    def run(self, servers):
        """Runs the statements one by one, on every server of servers that the step is for."""
        chosen = [server for server in servers if self.is_for(server)]
        if not chosen:
            raise AssertionError(f"a recipe step runs on {self.place}, which the test has not")
        for server in chosen:
            with server.connect(self.database, self.user) as conn:
                for statement in self.statements:
                    conn.execute(statement)


def recipe(subsection, servers):
    """The steps of a section ("Setting up", "Adding a shard") of docs/scaling-out.md, with the
    host names of servers and the password of this run."""
    with open(RECIPE) as page:
        text = page.read()
    part = re.search(rf"^## {re.escape(subsection)}\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if not part:
        raise AssertionError(f"docs/scaling-out.md has no section {subsection}")
    steps = []
    for block in re.findall(r"^```sql\n(.*?)^```", part.group(1), re.S | re.M):
        place_line, _, body = block.partition("\n")
        place = PLACE.fullmatch(place_line)
        if not place:
            raise AssertionError(f"a recipe block starts with {place_line!r}, not its place")
        steps.append(Step(place.group(1), place.group(2) or "postgres",
                          SUPERUSER if place.group(3) == "a superuser" else APP_ROLE,
                          statements(localised(body, servers))))
    return steps


def localised(sql, servers):
    sql = addressed(sql, {server.name: server.directory for server in servers})
    sql = sql.replace("'change-this-password'", f"'{APP_PASSWORD}'")
    if "change-this-password" in sql:
        raise AssertionError(f"the recipe names a password the test has not:\n{sql}")
    return sql


def statements(sql):
    """The statements of a block, each ending with ";" at the end of a line; lines that are
    comments are left out."""
    found, current = [], []
    for line in sql.splitlines():
        if line.lstrip().startswith("--") or not line.strip():
            continue
        current.append(line)
        if line.rstrip().endswith(";"):
            found.append("\n".join(current))
            current = []
    if current:
        raise AssertionError(f"a recipe block ends inside a statement: {current!r}")
    return found
