"""Runs the examples of one document through psql, in the order written, in a database made for
that document alone, and says where they fail (see examples.py for how a document marks its
blocks, output_match.py for how an output is compared).

The document's examples run in one session of a database owner who is not a superuser, as a
reader who owns a database pastes them into psql; a block marked <!-- as a superuser --> runs in
a second session, of a superuser, kept for the document as well. A document that sets up several
servers itself (run_on_servers) says in the first line of each block where it runs, and runs in
one session for each server, database and role it names. An example whose document
shows no output must print no error and no warning; one followed by a ```text block must print
exactly that.

Before the first block, the owner plants in public what an owner could to catch a superuser's
query that is not exact: operators = and <> on (oid, regclass), (oid, regnamespace), (oid,
regtype) and (oid, oid). An unqualified c.oid = 'x'::regclass resolves to the owner's, an
exact match, rather than to pg_catalog's = (oid, oid); the owner's answer as pg_catalog's would
for the owner, and raise an error for a superuser, which fails the block that called them."""

import dataclasses
import re
import subprocess

import examples
import output_match
import psql_session

OWNER = "vela_docs_owner"

DECOY_TYPES = ("regclass", "regnamespace", "regtype", "oid")
DECOY_OPERATORS = (("=", "eq", ""), ("<>", "ne", "NOT "))


def decoys_sql():
    """The owner's operators on oid in public, each answering as pg_catalog's but to a superuser."""
    statements = []
    for right in DECOY_TYPES:
        for operator, name, negation in DECOY_OPERATORS:
            called = f"the database owner''s operator public.{operator} (oid, {right})"
            statements.append(f"""
CREATE FUNCTION public.vela_docs_decoy_{name}(l oid, r {right}) RETURNS boolean
  LANGUAGE plpgsql STABLE AS $$
BEGIN
  IF pg_catalog.current_setting('is_superuser') OPERATOR(pg_catalog.=) 'on' THEN
    RAISE EXCEPTION 'a superuser''s query called {called}';
  END IF;
  RETURN {negation}(l OPERATOR(pg_catalog.=) r::pg_catalog.oid);
END $$;
CREATE OPERATOR public.{operator} (LEFTARG = oid, RIGHTARG = {right},
  FUNCTION = public.vela_docs_decoy_{name});""")
    return "".join(statements)


@dataclasses.dataclass
class Outcome:
    name: str
    ran: int = 0
    compared: int = 0
    skipped: list = dataclasses.field(default_factory=list)  # (line, reason)
    others: dict = dataclasses.field(default_factory=dict)  # language: how many blocks
    failures: list = dataclasses.field(default_factory=list)

    def summary(self):
        lines = [f"{self.name}: {self.ran} SQL blocks run ({self.compared} outputs compared), "
                 f"{len(self.skipped)} not run"]
        lines += [f"  line {line}: not run: {reason}" for line, reason in self.skipped]
        if self.others:
            lines.append("  other blocks, not run: " + ", ".join(
                f"{count} {language}" for language, count in sorted(self.others.items())))
        return "\n".join(lines)


class Server:
    """A cluster the documents run on, as its superuser reaches it; passwords holds those of
    the roles that it asks for one."""

    def __init__(self, psql, host, port, superuser, passwords=None):
        self.psql, self.host, self.port, self.superuser = psql, host, port, superuser
        self.passwords = passwords or {}

    def admin(self, sql, user=None, database="postgres"):
        done = subprocess.run(
            [self.psql, "--no-psqlrc", "--quiet", "--set=ON_ERROR_STOP=1", f"--host={self.host}",
             f"--port={self.port}", f"--username={user or self.superuser}", f"--dbname={database}",
             f"--command={sql}"], capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"{sql} failed: {done.stderr}")

    def fresh_database(self, database):
        self.admin(f"DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles "
                   f"WHERE rolname = '{OWNER}') THEN CREATE ROLE {OWNER} LOGIN; END IF; END $$")
        self.admin(f"DROP DATABASE IF EXISTS {database} WITH (FORCE)")
        self.admin(f"CREATE DATABASE {database} OWNER {OWNER}")
        self.admin(decoys_sql(), OWNER, database)

    def session(self, user, database):
        return psql_session.PsqlSession(self.psql, self.host, self.port, user, database,
                                        self.passwords.get(user))


@dataclasses.dataclass(frozen=True)
class Place:
    """Where a block runs: a session of user in database on server (one for the document), and
    how a failure names it."""
    who: str
    server: Server
    user: str
    database: str


class Misplaced(Exception):
    """A block that does not say where it runs, or says it wrongly."""


def database_for(name):
    return "docs_" + re.sub(r"\W", "_", name.rsplit("/", 1)[-1].removesuffix(".md")).lower()


def unfinished(sql):
    """Whether the last statement of a block has no ";" (psql would wait for the rest)."""
    code = [line.strip() for line in sql.splitlines()
            if line.strip() and not line.strip().startswith("--")]
    if not code:
        return True
    last = re.sub(r"\s--.*$", "", code[-1]).rstrip()
    return not (last.endswith(";") or last.startswith("\\") or "\\g" in last)


def run(server, name, text, database=None):
    """The outcome of a document's examples on one server, in a database of its own: what ran,
    what was skipped, what failed."""
    database = database or database_for(name)
    owner = Place(f"the database owner {OWNER}", server, OWNER, database)
    superuser = Place("a superuser", server, server.superuser, database)
    return _run(name, text, lambda block: [superuser if block.superuser else owner],
                lambda: server.fresh_database(database),
                lambda: server.admin(f"DROP DATABASE IF EXISTS {database} WITH (FORCE)"))


def run_on_servers(servers, name, text, place_line, localised):
    """The outcome of the examples of a document that sets up several servers itself (servers:
    its names of them, each a Server). The first line of each block says where it runs, as
    place_line reads it: its groups are the server ("every server", "the coordinator",
    "shard1"), the database (none: postgres) and the role ("a superuser" or a role's name).
    localised(sql) makes the document's addresses of the servers theirs, and raises
    AssertionError on one it does not know."""

    def places(block):
        if block.superuser:
            raise Misplaced(f"<!-- {examples.SUPERUSER} --> means nothing here: the block's "
                            f"first line says who runs it")
        first = block.text.partition("\n")[0]
        found = place_line.fullmatch(first)
        if not found:
            raise Misplaced(f"its first line, {first!r}, does not say where it runs")
        where, database, role = found.groups()
        names = list(servers) if where == "every server" else [where.removeprefix("the ")]
        if names[0] not in servers:
            raise Misplaced(f"it runs on {where}, which the test has not")
        database = database or "postgres"
        return [Place(f"{role} on {each}, in {database}", servers[each],
                      servers[each].superuser if role == "a superuser" else role, database)
                for each in names]

    return _run(name, text, places, lambda: None, lambda: None, localised)


def _run(name, text, places, prepare, clean_up, localised=lambda sql: sql):
    """Runs the document's blocks in order, each in the sessions places(block) gives, after
    prepare() and before clean_up()."""
    outcome = Outcome(name)
    try:
        found = examples.blocks(name, text)
    except examples.DocumentError as error:
        outcome.failures.append(str(error))
        return outcome
    runnable = [block for block in found if block.language == "sql"]
    outputs = {id(block.output) for block in runnable if block.output}
    for block in found:
        if block.language != "sql" and id(block) not in outputs:
            outcome.others[block.language] = outcome.others.get(block.language, 0) + 1
    if not any(block.skip_reason is None for block in runnable):
        outcome.skipped = [(block.line, block.skip_reason) for block in runnable]
        return outcome
    prepare()
    sessions = {}
    try:
        for block in runnable:
            if block.skip_reason:
                outcome.skipped.append((block.line, block.skip_reason))
                continue
            where = f"{name} line {block.line} (```sql block)"
            if unfinished(block.text):
                outcome.failures.append(f"{where}: its last statement does not end with ';'")
                break
            try:
                chosen = places(block)
                sql = localised(block.text)
            except (Misplaced, AssertionError) as error:
                outcome.failures.append(f"{where}: {error}")
                break
            if not _run_block(outcome, name, block, where, chosen, sql, sessions):
                break
    finally:
        for session in sessions.values():
            session.close()
        clean_up()
    return outcome


def _run_block(outcome, name, block, where, chosen, sql, sessions):
    """Runs one block in each of its places; False when the document cannot go on."""
    for place in chosen:
        if place not in sessions:
            sessions[place] = place.server.session(place.user, place.database)
        try:
            printed, complaints = sessions[place].run(sql)
        except psql_session.SessionError as error:
            outcome.failures.append(f"{where}, as {place.who}: {error}")
            return False
        if block.output:
            difference = output_match.difference(block.output.text, printed)
            if difference:
                outcome.failures.append(
                    f"{where}, as {place.who}: psql printed other than the ```text block at line "
                    f"{block.output.line} shows:\n{difference}")
        elif complaints:
            offset, message = complaints[0]
            line = f"{name} line {block.first_line + offset}" if offset is not None else where
            outcome.failures.append(f"{line} (in the ```sql block at line {block.line}), as "
                                    f"{place.who}: {message}\n{printed.rstrip()}")
            return False
    outcome.ran += 1
    if block.output:
        outcome.compared += 1
    return True
