"""Runs every code example of a client's README as written, in order, against a server of the
test's own, as a newcomer who pastes them into one terminal would: in a fresh home directory,
from a folder that holds a copy of the client at the path the README names (clients/<client>),
with the libpq environment (PGHOST, PGPORT, PGUSER) naming the server.

    readme_test.py CLIENT

Each example (every block but sh and text) runs twice, in a fresh process each time: once in
order, on the databases as the examples before it left them, and once alone, as a reader who
pastes only that block would, on copies of the databases as the sh blocks before it left them:
those there before the first example, and those a later sh block makes, as it made them (the
originals are renamed aside meanwhile, so the example finds the names it expects). An example
that needs a table another example makes, or that leaves behind what a later one makes again,
fails one of the two.

The README's fenced blocks run by their language:

- sh: in one bash session for the whole README (so `. venv/bin/activate` holds for what comes
  after), stopping at the first failing command;
- pycon: an interactive Python session on its own, run by doctest with the `python3` that the
  session has then, which compares every shown result (`...` stands for any text);
- js: a Node program on its own, run by the `node` the session has, from the folder (so that
  require finds what `npm install` put there). A line `<expression>; // => <shown>` fails
  unless util.inspect of the expression is the shown text; a line
  `<expression>; // throws: <message>` fails unless the expression throws that message;
- java: a program on its own (its `public class`), compiled by javac with warnings as errors
  and run by java, both on the session's CLASSPATH, with the JDBC URL of the database that the
  libpq environment names (PGDATABASE) as its argument (and junixsocket, which reaches the
  server's unix socket);
- go: a program on its own (`package main`), which must be as gofmt writes it, run by the
  client's `go.sh` (`go run` offline on Debian's Go sources; the build cache is GOCACHE when
  the environment has one);
- text: shown output, not run; right after a java or go block, what that program must print.

A block of any other language, and an indented code block (which no runner would see), fail the
test."""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("VELA_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SESSION_TIMEOUT = 600

FENCE = re.compile(r"^```([\w-]*)[ \t]*$")


def code_blocks(markdown):
    """The fenced blocks of a markdown text as (language, text, line number of the fence)."""
    blocks, lines = [], markdown.splitlines()
    at = 0
    previous_blank = True
    while at < len(lines):
        line = lines[at]
        opening = FENCE.match(line)
        if opening:
            end = at + 1
            while end < len(lines) and lines[end] != "```":
                end += 1
            if end == len(lines):
                raise AssertionError(f"line {at + 1}: a fenced block that never ends")
            blocks.append((opening.group(1), "\n".join(lines[at + 1:end]) + "\n", at + 1))
            at = end + 1
            previous_blank = False
            continue
        if previous_blank and line.startswith("    ") and line.strip():
            raise AssertionError(f"line {at + 1}: an indented code block, which this test cannot run: "
                                 "write it as a fenced block")
        previous_blank = not line.strip()
        at += 1
    return blocks


# util.inspect of each shown expression, thrown messages, with the README's line in every failure.
JS_PRELUDE = """\
const __inspect = require('util').inspect;
function __shown(value, shown, line) {
  const got = __inspect(value);
  if (got !== shown) throw new Error(`README line ${line}: shown ${shown}, but it is ${got}`);
}
function __throws(run, message, line) {
  try {
    run();
  } catch (error) {
    if (error.message === message) return;
    throw new Error(`README line ${line}: throws ${error.message}, not ${message}`);
  }
  throw new Error(`README line ${line}: throws nothing, not ${message}`);
}
"""
JS_SHOWN = re.compile(r"^(\s*)(.+?);?\s*// (=>|throws:) (.+)$")


def node_program(text, first_line):
    """The program of a js block, with its shown results and thrown messages checked."""
    lines = []
    for number, line in enumerate(text.splitlines(), first_line + 1):
        found = JS_SHOWN.match(line)
        if found:
            indent, expression, kind, shown = found.groups()
            if kind == "=>":
                line = f"{indent}__shown({expression}, {json.dumps(shown)}, {number});"
            else:
                line = f"{indent}__throws(() => {expression}, {json.dumps(shown)}, {number});"
        lines.append(line)
    return JS_PRELUDE + "\n".join(lines) + "\n"


# The server listens on a unix socket only, which pgjdbc reaches through junixsocket's factory.
JUNIXSOCKET = "/usr/share/java/junixsocket-common.jar"
JDBC_URL = ("jdbc:postgresql://localhost/${PGDATABASE:-$PGUSER}?user=$PGUSER"
            "&socketFactory=org.newsclub.net.unix.AFUNIXSocketFactory%24FactoryArg"
            "&socketFactoryArg=$PGHOST/.s.PGSQL.$PGPORT")


def shown_output(blocks, index, top):
    """For the program of blocks[index]: a pipe into diff with the text block right after it, if
    there is one, so that the program must print exactly what the README shows."""
    if index + 1 == len(blocks) or blocks[index + 1][0] != "text":
        return ""
    path = os.path.join(top, f"example-{index}.out")
    with open(path, "w", encoding="utf-8") as shown:
        shown.write(blocks[index + 1][1])
    return f" | diff -u --label 'shown at line {blocks[index + 1][2]}' --label printed {shlex.quote(path)} -"


# The session's own functions: the databases the examples may use (every one but the
# maintenance database postgres), their copies as the set-up left them, and an example's run
# alone on fresh copies of those, with the originals renamed aside. The copies are taken before
# the first example, of every database there, and after each later sh block, of every database
# it made (or dropped and made again: its oid is new), whose copy is then the set-up of the
# examples after it; a database an sh block drops leaves the set-up. CREATE DATABASE and ALTER
# DATABASE wait a moment for the backends of an example that has just ended.
SESSION_PRELUDE = r"""set -euo pipefail
__admin() { psql -X -q -v ON_ERROR_STOP=1 -d postgres "$@"; }
__databases() {
    psql -X -A -t -F ' ' -d postgres -c "SELECT oid, datname FROM pg_catalog.pg_database
        WHERE NOT datistemplate AND datname <> 'postgres' AND datname !~ '^vela_readme_' ORDER BY 2"
}
__pristine=()
__copy() {
    __admin -c "DROP DATABASE IF EXISTS \"vela_readme_set_up_$1\"" \
        -c "CREATE DATABASE \"vela_readme_set_up_$1\" TEMPLATE \"$1\""
}
__snapshot() {
    local oid name
    while read -r oid name; do
        __copy "$name"
        __pristine+=("$name")
    done < <(__databases)
}
__sh_begin() {
    __before=$(__databases)
}
__sh_end() {
    local oid name kept=()
    declare -A now=()
    while read -r oid name; do
        now[$name]=$oid
        if ! grep -qxF "$oid $name" <<<"$__before"; then
            __copy "$name"
        fi
    done < <(__databases)
    for name in "${__pristine[@]}"; do
        if [[ -v now[$name] ]]; then
            kept+=("$name")
            unset "now[$name]"
        else
            __admin -c "DROP DATABASE \"vela_readme_set_up_$name\""
        fi
    done
    __pristine=("${kept[@]}" "${!now[@]}")
}
__alone_begin() {
    local name
    for name in "${__pristine[@]}"; do
        __admin -c "ALTER DATABASE \"$name\" RENAME TO \"vela_readme_in_order_$name\"" \
            -c "CREATE DATABASE \"$name\" TEMPLATE \"vela_readme_set_up_$name\""
    done
}
__alone_end() {
    local name
    for name in "${__pristine[@]}"; do
        __admin -c "DROP DATABASE \"$name\" WITH (FORCE)" \
            -c "ALTER DATABASE \"vela_readme_in_order_$name\" RENAME TO \"$name\""
    done
}
"""


def session_script(blocks, top, work):
    """The bash session that runs the blocks in order, from work, each example in order and
    alone; the files of the pycon, java and go blocks go to top, those of the js blocks to
    work, where require looks."""
    script = [SESSION_PRELUDE]
    snapshot_taken = False
    for index, (language, text, line) in enumerate(blocks):
        script.append(f"echo {shlex.quote(f'==== the {language} block at line {line}')}")
        if language not in ("sh", "text") and not snapshot_taken:
            script.append("__snapshot")
            snapshot_taken = True
        run = None
        if language == "sh":
            # After the first example, the databases this block makes are the set-up of those after it.
            script.extend(["__sh_begin", text, "__sh_end"] if snapshot_taken else [text])
        elif language == "pycon":
            path = os.path.join(top, f"example-{index}.txt")
            with open(path, "w", encoding="utf-8") as example:
                example.write(text)
            run = f"python3 -m doctest -o ELLIPSIS {shlex.quote(path)}"
        elif language == "js":
            path = os.path.join(work, f"example-{index}.js")
            with open(path, "w", encoding="utf-8") as example:
                example.write(node_program(text, line))
            run = f"node {shlex.quote(path)}"
        elif language == "java":
            name = re.search(r"^public class (\w+)", text, re.M)
            if not name:
                raise AssertionError(f"line {line}: a java block without a public class")
            classes = os.path.join(top, f"example-{index}")
            os.makedirs(classes)
            path = os.path.join(classes, name.group(1) + ".java")
            with open(path, "w", encoding="utf-8") as example:
                example.write(text)
            script.append(f"javac -Xlint:all -Werror -d {shlex.quote(classes)} {shlex.quote(path)}")
            run = (f"java -cp {shlex.quote(classes)}:\"$CLASSPATH\":{JUNIXSOCKET} {name.group(1)} "
                   f"\"{JDBC_URL}\"" + shown_output(blocks, index, top))
        elif language == "go":
            path = os.path.join(top, f"example-{index}", "main.go")
            os.makedirs(os.path.dirname(path))
            with open(path, "w", encoding="utf-8") as example:
                example.write(text)
            script.append(f"test -z \"$(gofmt -l {shlex.quote(path)})\" || "
                          f"{{ gofmt -d {shlex.quote(path)}; echo 'not as gofmt writes it' >&2; exit 1; }}")
            run = (f"bash clients/go/go.sh {shlex.quote(os.path.join(top, 'go'))} run {shlex.quote(path)}"
                   + shown_output(blocks, index, top))
        elif language != "text":
            raise AssertionError(f"line {line}: a block of language {language or '(none)'!r}, which this "
                                 "test cannot run (sh, pycon, js, java, go; text for output)")
        if run:
            script.append(run)
            script.append(f"echo {shlex.quote(f'==== the {language} block at line {line}, alone')}")
            script.append("__alone_begin")
            script.append(run)
            script.append("__alone_end")
    return "\n".join(script) + "\n"


class ClientReadme(unittest.TestCase):
    client = None

    def test_examples_run_as_written(self):
        readme = os.path.join(SOURCE_DIR, "clients", self.client, "README.md")
        with open(readme, encoding="utf-8") as text:
            blocks = code_blocks(text.read())
        self.assertTrue(any(language != "text" for language, _, _ in blocks), f"{readme} has no examples")
        with tempfile.TemporaryDirectory(prefix=f"vela-readme-{self.client}-") as top:
            home, work = os.path.join(top, "home"), os.path.join(top, "work")
            os.makedirs(home)
            shutil.copytree(os.path.join(SOURCE_DIR, "clients", self.client),
                            os.path.join(work, "clients", self.client),
                            ignore=shutil.ignore_patterns("node_modules", "build", "target", "*.egg-info",
                                                          "__pycache__"))
            # Debian's programs and the server's; no package index for pip (what the README
            # installs must come from Debian's packages), no reminders from npm.
            environment = {name: value for name, value in os.environ.items()
                           if not name.startswith(("PIP_", "PYTHON", "NODE_", "npm_", "VIRTUAL_ENV"))}
            environment.update(HOME=home, PIP_NO_INDEX="1", npm_config_update_notifier="false",
                               npm_config_fund="false", npm_config_audit="false",
                               PATH=os.pathsep.join([os.environ["PG_BINDIR"], "/usr/bin", "/bin"]))
            done = subprocess.run(["bash", "-c", session_script(blocks, top, work)], cwd=work, env=environment,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=SESSION_TIMEOUT)
            self.assertEqual(done.returncode, 0, f"an example of {readme} failed:\n{done.stdout}\n{done.stderr}")


if __name__ == "__main__":
    ClientReadme.client = sys.argv.pop(1)
    unittest.main(verbosity=2)
