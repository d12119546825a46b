"""The extension from the Debian packages, in a cluster of a private copy of the system's server
into which package_test.sh extracted them (it runs the classes as the debug file is there or not):
the server loads the packaged library from its own directory, CREATE EXTENSION and the update
from 1.0 to the control file's default version, and the backtrace report of an internal fault,
whose places in vela's sources come from the debug symbols package alone."""

import contextlib
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ["VELA_SOURCE_DIR"], "tests", "sql"))

import velatest  # noqa: E402

# Fault locations and debug information name vela's files relative to the source tree.
PROJECT_DIRECTORIES = ("vela/", "frame/")


@contextlib.contextmanager
def fresh_database(name):
    """A superuser session in a database of its own, dropped afterwards."""
    with velatest.connect("postgres") as admin:
        admin.execute(f"DROP DATABASE IF EXISTS {name} WITH (FORCE)")
        admin.execute(f"CREATE DATABASE {name}")
    try:
        with velatest.connect(name) as conn:
            yield conn
    finally:
        with velatest.connect("postgres") as admin:
            admin.execute(f"DROP DATABASE IF EXISTS {name} WITH (FORCE)")


def default_version(conn):
    return velatest.value(conn, "SELECT default_version FROM pg_available_extensions "
                                "WHERE name = 'vela'")


def installed_version(conn):
    return velatest.value(conn, "SELECT extversion FROM pg_extension WHERE extname = 'vela'")


def member_objects(conn):
    return velatest.rows(conn, """
        SELECT pg_describe_object(d.classid, d.objid, d.objsubid)
          FROM pg_depend d JOIN pg_extension e ON d.refobjid = e.oid
         WHERE d.refclassid = 'pg_extension'::regclass AND d.deptype = 'e' AND e.extname = 'vela'
         ORDER BY 1""")


def mapped_files(pid):
    """The files a process has mapped, from /proc/<pid>/maps."""
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}


class ExtensionFromPackage(unittest.TestCase):

    def test_server_loads_the_packaged_library_from_its_own_directory(self):
        library = os.environ["VELA_PACKAGE_LIBRARY"]
        with fresh_database("vela_package_load") as conn:
            conn.execute("CREATE EXTENSION vela")
            self.assertEqual(velatest.value(conn, "SELECT '5:42'::vela"), "5:42")
            libraries = [path for path in mapped_files(conn.info.backend_pid)
                         if os.path.basename(path) == "vela.so"]
            self.assertEqual(libraries, [library])

    def test_create_extension_installs_the_control_files_default_version(self):
        with fresh_database("vela_package_create") as conn:
            conn.execute("CREATE EXTENSION vela")
            self.assertEqual(installed_version(conn), default_version(conn))
            self.assertEqual(velatest.value(conn, "SELECT '5:42'::vela"), "5:42")

    def test_update_from_1_0_reaches_the_default_version_with_a_fresh_installs_objects(self):
        with fresh_database("vela_package_fresh") as fresh:
            fresh.execute("CREATE EXTENSION vela")
            expected = member_objects(fresh)
        with fresh_database("vela_package_update") as conn:
            conn.execute("CREATE EXTENSION vela VERSION '1.0'")
            self.assertEqual(installed_version(conn), "1.0")
            conn.execute("CREATE TABLE refs (ref vela PRIMARY KEY)")
            conn.execute("INSERT INTO refs VALUES "
                         "('2:10'), ('1:01234567-89ab-cdef-0123-456789abcdef')")
            conn.execute("ALTER EXTENSION vela UPDATE")
            self.assertEqual(installed_version(conn), default_version(conn))
            self.assertEqual(member_objects(conn), expected)
            self.assertEqual(velatest.rows(conn, "SELECT ref FROM refs ORDER BY ref"),
                             [["1:01234567-89ab-cdef-0123-456789abcdef"], ["2:10"]])


class FaultReport(unittest.TestCase):
    """The report a text without ":" writes: it is an internal fault of vela_in."""

    def report(self):
        with fresh_database("vela_package_fault") as conn:
            conn.execute("CREATE EXTENSION vela")
            conn.execute("SET vela.enable_backtrace = on")
            pid = conn.info.backend_pid
            before = velatest.backtrace_files(pid)
            error = velatest.error(conn, "SELECT 'x'::vela")
            self.assertEqual(error.sqlstate, "38000")
            new = velatest.backtrace_files(pid) - before
            self.assertEqual(len(new), 1, new)
            with open(os.path.join(velatest.backtrace_dir(), new.pop()), "rb") as report:
                document = json.load(report)
        origin = document["origin"]
        self.assertTrue(origin["file"].startswith("vela/src/"), origin)
        symbols = [symbol for frame in document["backtrace"]["frames"]
                   for symbol in frame["symbols"]]
        return origin, symbols


def name_of(symbol):
    return None if symbol["name"] is None else bytes(symbol["name"]).decode(errors="replace")


class ReportWithoutDebugSymbols(FaultReport):

    def test_stripped_library_gives_no_places_in_vela_sources(self):
        _, symbols = self.report()
        places = [(name_of(s), s["filename"]) for s in symbols
                  if (s["filename"] or "").startswith(PROJECT_DIRECTORIES)]
        self.assertEqual(places, [])
        # Only the exported entry has a name in the stripped library's dynamic symbol table.
        self.assertIn("vela_in", [name_of(s) for s in symbols])


class ReportWithDebugSymbols(FaultReport):

    def test_faulting_function_is_named_with_its_source_file_and_line(self):
        origin, symbols = self.report()
        faulting = [s for s in symbols
                    if s["filename"] == origin["file"] and s["lineno"] == origin["line"]]
        self.assertEqual(len(faulting), 1, symbols)
        self.assertTrue(name_of(faulting[0]), faulting[0])
        entry = [s for s in symbols if name_of(s) == "vela_in"]
        self.assertEqual(len(entry), 1, symbols)
        self.assertTrue(entry[0]["filename"].startswith("vela/src/"), entry[0])
        self.assertIsInstance(entry[0]["lineno"], int)


if __name__ == "__main__":
    velatest.main()
