"""One version, one place: project(VERSION) in CMakeLists.txt is the version of the control
file's default_version, of META.json (its own version and the one it gives for the extension,
written as PGXN's three-part semantic versions), of the Debian packages, of the newest
update script, the last step of the chain that CREATE EXTENSION runs, and of the client
libraries' packages (Node, Python, the Rust crate and the Ruby gem).

    version_test.py <project version> <configured vela.control> <META.json> <package version>
                    <directory of the SQL scripts>
"""

import json
import os
import re
import sys
import unittest
from xml.etree import ElementTree

SCRIPT = re.compile(r"vela--(?:(?P<source>[0-9.]+)--)?(?P<target>[0-9.]+)\.sql")


def semver_of(version):
    """PGXN's form of a version: three numbers, 1.2 being 1.2.0."""
    parts = version.split(".")
    return ".".join(parts + ["0"] * (3 - len(parts)))


def default_version(control_text):
    found = re.findall(r"^default_version\s*=\s*'([^']*)'\s*$", control_text, re.M)
    return found[0] if len(found) == 1 else None


def newest_script_target(script_names):
    """The version the chain of scripts ends at: the target of the update script whose target is
    no update's source."""
    updates = {}
    for name in script_names:
        match = SCRIPT.fullmatch(name)
        if match and match["source"]:
            updates[match["source"]] = match["target"]
    ends = set(updates.values()) - set(updates)
    return ends.pop() if len(ends) == 1 else None


def disagreements(project, control_text, meta, package, script_names):
    """What disagrees with the project's version, one text each; empty when all agree."""
    found = []
    control = default_version(control_text)
    if control != project:
        found.append(f"vela.control's default_version is {control!r}, not {project!r}")
    want = semver_of(project)
    if meta.get("version") != want:
        found.append(f"META.json's version is {meta.get('version')!r}, not {want!r}")
    provided = meta.get("provides", {}).get("vela", {}).get("version")
    if provided != want:
        found.append(f"META.json provides vela {provided!r}, not {want!r}")
    if package != project:
        found.append(f"the packages' version is {package!r}, not {project!r}")
    newest = newest_script_target(script_names)
    if newest != project:
        found.append(f"the update scripts end at {newest!r}, not {project!r}")
    return found


CONTROL = "comment = 'x'\ndefault_version = '1.2'\nrelocatable = true\n"
META = {"version": "1.2.0", "provides": {"vela": {"version": "1.2.0"}}}
SCRIPTS = ["vela--1.0.sql", "vela--1.0--1.1.sql", "vela--1.1--1.2.sql"]


class Checker(unittest.TestCase):
    """The check itself: silent when everything says 1.2, and each place that says otherwise
    is named."""

    def test_agreeing(self):
        self.assertEqual(disagreements("1.2", CONTROL, META, "1.2", SCRIPTS), [])

    def test_each_place_that_disagrees(self):
        cases = [
            ("control file", dict(control_text=CONTROL.replace("'1.2'", "'1.1'")), "vela.control"),
            ("no default version", dict(control_text="comment = 'x'\n"), "vela.control"),
            ("META.json's version", dict(meta={**META, "version": "1.1.0"}), "META.json's version"),
            ("META.json's two-part version", dict(meta={**META, "version": "1.2"}),
             "META.json's version"),
            ("META.json's extension", dict(meta={"version": "1.2.0", "provides": {}}),
             "META.json provides"),
            ("package", dict(package="1.3"), "packages"),
            ("no update script to the version", dict(script_names=SCRIPTS[:2]), "update scripts"),
            ("an update script beyond it", dict(script_names=SCRIPTS + ["vela--1.2--1.3.sql"]),
             "update scripts"),
        ]
        for name, change, named in cases:
            with self.subTest(name):
                args = dict(control_text=CONTROL, meta=META, package="1.2", script_names=SCRIPTS)
                args.update(change)
                found = disagreements("1.2", **args)
                self.assertEqual(len(found), 1, found)
                self.assertIn(named, found[0])


class ThisTree(unittest.TestCase):
    """The build's own files."""

    def test_one_version(self):
        project, control_path, meta_path, package, script_dir = ARGS
        with open(control_path) as control, open(meta_path) as meta:
            found = disagreements(project, control.read(), json.load(meta), package,
                                  os.listdir(script_dir))
        self.assertEqual(found, [], f"project(VERSION) is {project}")

    def test_client_libraries_carry_the_version(self):
        source_dir = os.path.dirname(ARGS[2])
        with open(os.path.join(source_dir, "clients", "node", "package.json")) as package:
            node = json.load(package)["version"]
        with open(os.path.join(source_dir, "clients", "node", "sequelize", "package.json")) as package:
            sequelize = json.load(package)["version"]
        with open(os.path.join(source_dir, "clients", "python", "pyproject.toml")) as pyproject:
            python = re.findall(r'^version\s*=\s*"([^"]*)"\s*$', pyproject.read(), re.M)
        with open(os.path.join(source_dir, "clients", "rust", "Cargo.toml")) as cargo:
            rust = re.findall(r'^version\s*=\s*"([^"]*)"\s*$', cargo.read().split("\n[", 1)[0], re.M)
        with open(os.path.join(source_dir, "clients", "ruby", "vela-postgres.gemspec")) as gemspec:
            ruby = re.findall(r'^\s*spec\.version\s*=\s*"([^"]*)"\s*$', gemspec.read(), re.M)
        with open(os.path.join(source_dir, "clients", "java", "pom.xml")) as pom:
            java = ElementTree.parse(pom).getroot().findtext("{http://maven.apache.org/POM/4.0.0}version")
        want = semver_of(ARGS[0])
        self.assertEqual({"node": node, "sequelize": sequelize, "python": python, "rust": rust,
                          "ruby": ruby, "java": java},
                         {"node": want, "sequelize": want, "python": [want], "rust": [want],
                          "ruby": [want], "java": want})

    def test_meta_json_has_what_pgxn_requires(self):
        with open(ARGS[2]) as meta:
            document = json.load(meta)
        for key in ("name", "abstract", "version", "maintainer", "license", "provides",
                    "meta-spec"):
            self.assertIn(key, document)
        self.assertEqual(document["name"], "vela")
        self.assertEqual(document["license"], "postgresql")
        self.assertEqual(document["meta-spec"]["version"], "1.0.0")
        self.assertIn("PostgreSQL", document["prereqs"]["runtime"]["requires"])
        provided = document["provides"]["vela"]
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(ARGS[2]), provided["file"])),
                        provided["file"])


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    ARGS = sys.argv[1:]
    unittest.main(argv=sys.argv[:1], verbosity=2)
