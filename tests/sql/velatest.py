"""What the server-level test scripts share: a small client of the server's frontend protocol
(one connection stays open, so a test can watch one backend across many statements and see
every field of an error report), the environment of the test cluster, and its server log."""

import json
import os
import re
import socket
import struct
import unittest

PGHOST = os.environ["PGHOST"]
PGPORT = int(os.environ["PGPORT"])
PGUSER = os.environ["PGUSER"]
PGDATA = os.environ["VELA_PGDATA"]
SERVER_LOG = os.environ["VELA_SERVER_LOG"]
TESTMOD = os.environ["VELA_TESTMOD"]
SOURCE_DIR = os.environ["VELA_SOURCE_DIR"]

TESTMOD_SOURCE = os.path.join(SOURCE_DIR, "tests", "testmod", "testmod.cpp")
# Fault locations name source files relative to the source tree.
TESTMOD_SOURCE_NAME = os.path.relpath(TESTMOD_SOURCE, SOURCE_DIR)

# Error and notice fields by their protocol codes.
_FIELDS = {"S": "severity", "V": "severity_plain", "C": "sqlstate", "M": "message",
           "D": "detail", "H": "hint", "P": "position", "W": "context", "F": "file",
           "L": "line", "R": "routine"}


class ServerError(Exception):
    def __init__(self, fields):
        super().__init__(f"{fields.get('sqlstate')}: {fields.get('message')}")
        self.fields = fields

    def __getattr__(self, name):
        try:
            return self.fields[name]
        except KeyError:
            raise AttributeError(name) from None


class Connection:
    """One session over the cluster's unix socket (trust authentication)."""

    def __init__(self, database, user=PGUSER):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(600)
        self.sock.connect(os.path.join(PGHOST, f".s.PGSQL.{PGPORT}"))
        self.buffer = b""
        self.notices = []
        params = b"".join(k.encode() + b"\0" + v.encode() + b"\0"
                          for k, v in (("user", user), ("database", database),
                                       ("application_name", "vela_sql_test")))
        body = struct.pack("!i", 196608) + params + b"\0"
        self.sock.sendall(struct.pack("!i", len(body) + 4) + body)
        self.pid = None
        error = None
        while True:
            kind, payload = self._read_message()
            if kind == b"R":
                (code,) = struct.unpack("!i", payload[:4])
                if code != 0:
                    raise RuntimeError(f"the test cluster asks for authentication {code}")
            elif kind == b"K":
                self.pid, _ = struct.unpack("!ii", payload)
            elif kind == b"E":
                error = ServerError(_parse_fields(payload))
            elif kind == b"Z":
                break
        if error is not None:
            raise error

    def close(self):
        try:
            self.sock.sendall(b"X" + struct.pack("!i", 4))
        except OSError:
            pass
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read(self, count):
        while len(self.buffer) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the server closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def _read_message(self):
        header = self._read(5)
        (length,) = struct.unpack("!i", header[1:])
        return header[:1], self._read(length - 4)

    def execute(self, sql):
        """Runs sql (one or more statements); returns the rows of the last result as lists of
        texts (None for NULL), or raises ServerError with every field of the report."""
        body = sql.encode() + b"\0"
        self.sock.sendall(b"Q" + struct.pack("!i", len(body) + 4) + body)
        rows, error = [], None
        while True:
            kind, payload = self._read_message()
            if kind == b"T":
                rows = []
            elif kind == b"D":
                (count,) = struct.unpack("!h", payload[:2])
                offset, row = 2, []
                for _ in range(count):
                    (size,) = struct.unpack("!i", payload[offset:offset + 4])
                    offset += 4
                    if size < 0:
                        row.append(None)
                    else:
                        row.append(payload[offset:offset + size].decode())
                        offset += size
                rows.append(row)
            elif kind == b"E":
                error = ServerError(_parse_fields(payload))
            elif kind == b"N":
                self.notices.append(_parse_fields(payload))
            elif kind == b"Z":
                break
        if error is not None:
            raise error
        return rows

    def value(self, sql):
        """The single value of a one-row, one-column query."""
        rows = self.execute(sql)
        if len(rows) != 1 or len(rows[0]) != 1:
            raise AssertionError(f"{sql!r} gave {rows!r}, not one value")
        return rows[0][0]

    def error(self, sql):
        """The ServerError that sql raises; fails when it raises none."""
        try:
            rows = self.execute(sql)
        except ServerError as error:
            return error
        raise AssertionError(f"{sql!r} raised no error but gave {rows!r}")


def _parse_fields(payload):
    fields = {}
    for item in payload.split(b"\0"):
        if item:
            code = chr(item[0])
            fields[_FIELDS.get(code, code)] = item[1:].decode(errors="replace")
    return fields


def quote_literal(text):
    return "'" + text.replace("'", "''") + "'"


TESTMOD_FUNCTIONS = [
    ("testmod_value(bigint)", "bigint", "STRICT"),
    ("testmod_deep_error(bigint)", "bigint", "STRICT"),
    ("testmod_fault(cstring)", "bigint", "STRICT"),
    ("testmod_host_error(bigint)", "bigint", "STRICT"),
    ("testmod_bad_alloc()", "bigint", ""),
    ("testmod_live_objects()", "bigint", ""),
    ("testmod_generate_backtrace(int)", "bigint", "STRICT"),
]


def create_testmod_functions(conn):
    for signature, result, strict in TESTMOD_FUNCTIONS:
        symbol = signature.split("(")[0]
        conn.execute(f"CREATE FUNCTION {signature} RETURNS {result} "
                     f"AS {quote_literal(TESTMOD)}, '{symbol}' LANGUAGE C {strict}")


class DatabaseTestCase(unittest.TestCase):
    """A test class with a database of its own, created fresh, with the test module's functions
    in it, and dropped afterwards; self.conn is a superuser session in it."""

    database = None

    @classmethod
    def setUpClass(cls):
        cls.database = "vela_" + re.sub(r"\W", "_", cls.__name__).lower()
        with Connection("postgres") as admin:
            admin.execute(f"DROP DATABASE IF EXISTS {cls.database} WITH (FORCE)")
            admin.execute(f"CREATE DATABASE {cls.database}")
        with cls.connect() as conn:
            create_testmod_functions(conn)
        cls.conn = cls.connect()

    @classmethod
    def tearDownClass(cls):
        cls.conn.close()
        with Connection("postgres") as admin:
            admin.execute(f"DROP DATABASE IF EXISTS {cls.database} WITH (FORCE)")

    @classmethod
    def connect(cls, user=PGUSER):
        return Connection(cls.database, user)


class ServerLog:
    """The part of the server log written after the mark was taken, by one backend."""

    def __init__(self):
        self.offset = os.path.getsize(SERVER_LOG)

    def lines(self, pid):
        with open(SERVER_LOG, "rb") as log:
            log.seek(self.offset)
            text = log.read().decode(errors="replace")
        # A report may span lines; continuation lines belong to the report above them.
        prefix = re.compile(r"^\S+ \S+ \S+ \[(\d+)\] ")
        owned, current = [], None
        for line in text.splitlines():
            match = prefix.match(line)
            if match:
                current = int(match.group(1))
            if current == pid:
                owned.append(line)
        return owned


def source_line(marker, path=TESTMOD_SOURCE):
    """The line number of the one source line that carries the comment "raise-site: marker"."""
    with open(path) as source:
        found = [number for number, line in enumerate(source, 1)
                 if line.rstrip().endswith(f"// raise-site: {marker}")]
    if len(found) != 1:
        raise AssertionError(f"{path} has {len(found)} lines marked {marker}")
    return found[0]


def backtrace_dir():
    return os.path.join(PGDATA, "backtrace")


def backtrace_files(pid):
    """The backtrace report files of one backend (on Linux its thread id is its pid)."""
    try:
        names = os.listdir(backtrace_dir())
    except FileNotFoundError:
        return set()
    return {name for name in names if name.startswith(f"backtrace-{pid}-")}


def json_ordered(text):
    """A JSON document with every object as its list of (member, value) pairs, in order."""
    return json.loads(text, object_pairs_hook=lambda pairs: pairs)


def postmaster_start(conn):
    return conn.value("SELECT pg_postmaster_start_time()")


def main():
    unittest.main(verbosity=2)
