"""One psql session that a test hands examples to, one block at a time, as a reader pastes them:
settings and temporary objects last from one block to the next. psql reads the blocks from its
standard input (as with `psql -f -`) and prints its results, notices and errors to one stream,
in the order it makes them; after each block the session prints a marker of its own, so that
what came before it is that block's output."""

import os
import re
import secrets
import select
import subprocess
import time

# psql names the input line of an error or notice when it reads a file: psql:<stdin>:12: ERROR:
INPUT_LINE = re.compile(r"^psql:<stdin>:(?P<line>\d+): ", re.M)
# What no example may print unless its document shows it.
COMPLAINT = re.compile(r"(?:ERROR|WARNING|FATAL|PANIC|error|warning|fatal):")
BLOCK_SECONDS = 60


class SessionError(Exception):
    pass


class PsqlSession:

    def __init__(self, psql, host, port, user, database, password=None):
        env = dict(os.environ, LC_ALL="C.UTF-8", PGTZ="UTC", PAGER="", PSQL_PAGER="")
        for variable in ("PGOPTIONS", "PGSERVICE", "PSQLRC", "PGPASSWORD"):
            env.pop(variable, None)
        if password is not None:
            env["PGPASSWORD"] = password
        self.process = subprocess.Popen(
            [psql, "--no-psqlrc", "--file=-", f"--host={host}", f"--port={port}",
             f"--username={user}", f"--dbname={database}"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.lines_sent = 0
        self.pending = b""

    def run(self, sql):
        """What psql printed for sql, without the psql:<stdin>:N: prefixes, and its complaints
        (errors, warnings), each with the line of sql it names (counted from 0) or None."""
        marker = f"@@ end of block {secrets.token_hex(8)} @@"
        first = self.lines_sent + 1
        text = sql + "\n" + f"\\echo '{marker}'\n"
        self.lines_sent += text.count("\n")
        try:
            self.process.stdin.write(text.encode())
            self.process.stdin.flush()
        except BrokenPipeError:
            raise SessionError("psql has ended: " + self._rest()) from None
        printed = self._read_until(marker.encode())
        complaints = []
        for line in printed.splitlines():
            located = INPUT_LINE.match(line)
            message = line[located.end():] if located else line
            if COMPLAINT.match(message):
                complaints.append((int(located.group("line")) - first if located else None,
                                   message))
        return INPUT_LINE.sub("", printed), complaints

    def _read_until(self, marker):
        deadline = time.monotonic() + BLOCK_SECONDS
        out = self.process.stdout.fileno()
        while marker + b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise SessionError(f"psql printed nothing to end the block in {BLOCK_SECONDS} s "
                                   f"(a statement left open, a quote never closed?); so far:\n"
                                   + self.pending.decode(errors="replace"))
            ready, _, _ = select.select([out], [], [], left)
            if ready:
                chunk = os.read(out, 65536)
                if not chunk:
                    raise SessionError("psql has ended: " + self._rest())
                self.pending += chunk
        printed, _, self.pending = self.pending.partition(marker + b"\n")
        return printed.decode(errors="replace")

    def _rest(self):
        self.process.wait(10)
        return (self.pending + self.process.stdout.read()).decode(errors="replace")

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
