#!/bin/bash
# The crate's tests against the test cluster (PGHOST, PGPORT, PGUSER): cargo test, whose doctests
# include every example of README.md, run on a database of their own named by DATABASE_URL. The
# examples share that database as a reader's session would (each makes what it uses, the
# extension with IF NOT EXISTS), so they run one at a time: two at once race to create it. Then
# each of the README's examples runs again alone, on a fresh database, as a reader who pastes
# only that one would.
#
#     test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
database=vela_rust_readme
psql=("$PG_BINDIR/psql" -X -q -v ON_ERROR_STOP=1 -d postgres)
fresh() { "${psql[@]}" -c "DROP DATABASE IF EXISTS $database WITH (FORCE)" -c "CREATE DATABASE $database"; }
fresh
trap '"${psql[@]}" -c "DROP DATABASE IF EXISTS $database WITH (FORCE)"' EXIT
export DATABASE_URL="host=$PGHOST port=$PGPORT user=$PGUSER dbname=$database"
bash "$here/cargo.sh" "$build" test --all-features -- --test-threads=1

# rustdoc splits the test arguments at white space, so an example is picked by the end of its
# name, "<line>)", and the run must have been of that one only.
mapfile -t lines < <(bash "$here/cargo.sh" "$build" test --all-features --doc -- --list 2>/dev/null |
    sed -n 's/^.* - ReadmeExamples (line \([0-9]*\)): test$/\1/p')
if ((${#lines[@]} == 0)); then
    echo "no examples of README.md among the doctests" >&2
    exit 1
fi
for line in "${lines[@]}"; do
    echo "==== the README's example of the doctest at line $line, alone"
    fresh
    out=$(bash "$here/cargo.sh" "$build" test --all-features --doc -- "$line)" 2>&1) || { echo "$out"; exit 1; }
    echo "$out"
    grep -q "^test result: ok. 1 passed" <<<"$out" || { echo "not that example alone" >&2; exit 1; }
done
