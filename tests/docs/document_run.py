"""Runs the examples of one document through psql, in the order written, in a database made for
that document alone, and says where they fail (see examples.py for how a document marks its
blocks, output_match.py for how an output is compared).

The document's examples run in one session of a database owner who is not a superuser, as a
reader who owns a database pastes them into psql; a block marked <!-- as a superuser --> runs in
a second session, of a superuser, kept for the document as well. An example whose document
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
    """The cluster the documents run on, as its superuser reaches it."""

    def __init__(self, psql, host, port, superuser):
        self.psql, self.host, self.port, self.superuser = psql, host, port, superuser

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
        return psql_session.PsqlSession(self.psql, self.host, self.port, user, database)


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
    """The outcome of a document's examples: what ran, what was skipped, what failed."""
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
    database = database or database_for(name)
    server.fresh_database(database)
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
            user = server.superuser if block.superuser else OWNER
            if user not in sessions:
                sessions[user] = server.session(user, database)
            try:
                printed, complaints = sessions[user].run(block.text)
            except psql_session.SessionError as error:
                outcome.failures.append(f"{where}: {error}")
                break
            outcome.ran += 1
            if block.output:
                outcome.compared += 1
                difference = output_match.difference(block.output.text, printed)
                if difference:
                    outcome.failures.append(
                        f"{where}: psql printed other than the ```text block at line "
                        f"{block.output.line} shows:\n{difference}")
            elif complaints:
                offset, message = complaints[0]
                line = f"{name} line {block.first_line + offset}" if offset is not None else where
                outcome.failures.append(
                    f"{line} (in the ```sql block at line {block.line}), as "
                    f"{'a superuser' if block.superuser else 'the database owner ' + OWNER}: "
                    f"{message}\n{printed.rstrip()}")
                break
    finally:
        for session in sessions.values():
            session.close()
        server.admin(f"DROP DATABASE IF EXISTS {database} WITH (FORCE)")
    return outcome
