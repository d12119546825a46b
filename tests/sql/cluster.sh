#!/bin/bash
# The throwaway PostgreSQL cluster of the SQL tests, and the ways tests run against it.
#
#   cluster.sh start <state file> [<test module .so>]
#   cluster.sh stop <state file>
#   cluster.sh check-installed <built file> <installed file> [<built file> <installed file> ...]
#   cluster.sh run <state file> <command> [args...]
#   cluster.sh regress <state file> <pg_regress> <input dir> <output dir> <database> <encoding|-> <test>...
#   cluster.sh with <state file> <name>... -- <command> [args...]
#
# The state file (in the build tree) records where the running cluster lives; tests read it.
# "with" runs a command on clusters of its own instead, set up like the shared one, made for it
# and removed when it ends, also when it fails or is stopped (its state file lists them, so that
# the next run removes what a killed one left): VELA_CLUSTER_<NAME> names the directory of each
# (its socket directory, with data/ and server.log), and the first one is also the default one,
# which PGHOST and the VELA_ variables of velatest describe.
# PG_BINDIR names the server's programs (default: pg_config --bindir). The cluster is made by
# scripts/throwaway-cluster.sh: it listens on a unix socket in its own directory only, runs as
# the postgres account when we are root, and its superuser "postgres" connects without a
# password. In a sanitized build every server preloads the sanitizer runtime (see the library):
# stop then fails when the shared cluster's server reported anything, and keeps the reports next
# to the state file; "with" fails when one of its servers did.
set -euo pipefail

PG_BINDIR=${PG_BINDIR:-$(pg_config --bindir)}
# shellcheck source=scripts/throwaway-cluster.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/throwaway-cluster.sh"

load_state() {
    local state=$1
    if [[ ! -f $state ]]; then
        echo "no test cluster: $state is missing (did the cluster setup test fail?)" >&2
        exit 1
    fi
    # shellcheck source=/dev/null
    source "$state"
}

# Stops and removes the cluster a state file names, if any: also one left by an aborted run.
remove_cluster() {
    local state=$1
    [[ -f $state ]] || return 0
    local VELA_CLUSTER_DIR=""
    # shellcheck source=/dev/null
    source "$state"
    if [[ -n $VELA_CLUSTER_DIR ]]; then
        cluster_remove "$VELA_CLUSTER_DIR" || true
    fi
    rm -f -- "$state"
}

# initdb, and the settings the tests rely on.
init_for_tests() {
    local dir=$1
    cluster_init "$dir"
    cluster_configure "$dir" <<EOF
# The tests read the log: each line names its backend, and LOG reports are kept.
logging_collector = off
log_line_prefix = '%m [%p] '
log_min_messages = warning
log_min_error_statement = error
lc_messages = 'C'
EOF
}

cmd_start() {
    local state=$1 testmod=${2:-}
    remove_cluster "$state"
    mkdir -p "$(dirname "$state")"

    local dir
    dir=$(cluster_create sql)
    local log=$dir/server.log

    # Recorded first, so that a failed start is still cleaned up. The client's variables come as
    # they are: a cluster directory's name has no character the shell reads specially.
    cat >"$state" <<EOF
VELA_CLUSTER_DIR='$dir'
VELA_PGDATA='$dir/data'
VELA_SERVER_LOG='$log'
VELA_TESTMOD='${testmod:+$dir/lib/$(basename "$testmod")}'
$(cluster_env "$dir")
EOF

    init_for_tests "$dir"

    # The server account may not be able to enter the build tree: it loads its own copy.
    if [[ -n $testmod ]]; then
        mkdir "$dir/lib"
        cp "$testmod" "$dir/lib/"
        cluster_hand_over "$dir/lib"
    fi

    rm -rf -- "$(sanitizer_reports_copy "$state")"
    cluster_start "$dir"
    echo "test cluster running in $dir (log $log)"
}

sanitizer_reports_copy() {
    echo "$(dirname "$1")/sanitizer-reports"
}

# Fails when the sanitized server reported anything; its reports and log are kept in the build
# tree.
check_sanitizer_reports() {
    local state=$1
    cluster_sanitizer_reports "$VELA_CLUSTER_DIR" && return 0
    local copy
    copy=$(sanitizer_reports_copy "$state")
    mkdir -p "$copy"
    cp -r -- "$VELA_CLUSTER_DIR/sanitizer" "$VELA_SERVER_LOG" "$copy/"
    echo "the sanitized server reported errors; copies in $copy" >&2
    return 1
}

cmd_stop() {
    local state=$1 status=0
    if [[ -f $state ]]; then
        load_state "$state"
        # Stopped first: a process that fails on its way out still reports.
        cluster_stop "$VELA_CLUSTER_DIR"
        check_sanitizer_reports "$state" || status=1
    fi
    remove_cluster "$state"
    echo "test cluster stopped and removed"
    return "$status"
}

cmd_check_installed() {
    while (($# >= 2)); do
        local built=$1 installed=$2
        shift 2
        if ! cmp -s "$built" "$installed"; then
            echo "$installed is missing or differs from the freshly built $built:" \
                "run cmake --install build first" >&2
            exit 1
        fi
    done
    echo "installed extension files match the build"
}

export_state() {
    load_state "$1"
    export PGHOST PGPORT PGUSER VELA_PGDATA VELA_SERVER_LOG VELA_TESTMOD
    export_client_defaults
}

export_client_defaults() {
    export PGDATABASE=postgres
    # A client's own settings must not leak into the tests.
    unset PGSERVICE PGOPTIONS PGPASSWORD PGSSLMODE PGCONNECT_TIMEOUT
}

cmd_run() {
    export_state "$1"
    shift
    exec "$@"
}

cmd_regress() {
    export_state "$1"
    local regress=$2 inputdir=$3 outputdir=$4 database=$5 encoding=$6
    shift 6
    local -a options=(--bindir="$PG_BINDIR" --host="$PGHOST" --port="$PGPORT" --user="$PGUSER"
        --inputdir="$inputdir" --outputdir="$outputdir" --dbname="$database")
    [[ $encoding != - ]] && options+=(--encoding="$encoding")
    rm -rf -- "$outputdir"
    mkdir -p "$outputdir"
    local status=0
    "$regress" "${options[@]}" "$@" || status=$?
    if ((status != 0)) && [[ -s $outputdir/regression.diffs ]]; then
        echo "==== $outputdir/regression.diffs ===="
        cat "$outputdir/regression.diffs"
    fi
    exit "$status"
}

own_clusters=()
own_state=""
own_command=""
remove_own_clusters() {
    # A signal may end us while the command runs: it goes first.
    if [[ -n $own_command ]] && kill -TERM "$own_command" 2>/dev/null; then
        wait "$own_command" || true
    fi
    cluster_remove "${own_clusters[@]}"
    rm -f -- "$own_state"
}

cmd_with() {
    own_state=${1:?cluster.sh with needs a state file}
    shift
    local -a names=()
    while (($# > 0)) && [[ $1 != -- ]]; do
        if [[ ! $1 =~ ^[a-z][a-z0-9_]*$ ]]; then
            echo "cluster name $1: lower-case letters, digits and _ only" >&2
            exit 2
        fi
        names+=("$1")
        shift
    done
    if (($# < 2 || ${#names[@]} == 0)); then
        echo "usage: cluster.sh with <state file> <name>... -- <command> [args...]" >&2
        exit 2
    fi
    shift
    local name dir line
    if [[ -f $own_state ]]; then
        mapfile -t own_clusters <"$own_state"
        remove_own_clusters || true
        own_clusters=()
    fi
    mkdir -p "$(dirname "$own_state")"
    cluster_exit_traps remove_own_clusters
    for name in "${names[@]}"; do
        dir=$(cluster_create "$name")
        own_clusters+=("$dir")
        echo "$dir" >>"$own_state"
        export "VELA_CLUSTER_${name^^}=$dir"
        init_for_tests "$dir"
        cluster_start "$dir"
    done
    dir=${own_clusters[0]}
    while IFS= read -r line; do
        export "${line?}"
    done < <(cluster_env "$dir")
    export VELA_PGDATA=$dir/data VELA_SERVER_LOG=$dir/server.log VELA_TESTMOD=
    export_client_defaults
    # In the background, so that a signal reaches the traps at once, not when it is done.
    "$@" &
    own_command=$!
    local status=0
    wait "$own_command" || status=$?
    own_command=""
    # What a sanitized server reported fails the run; stopped first, so that nothing is missed.
    cluster_stop "${own_clusters[@]}"
    for dir in "${own_clusters[@]}"; do
        cluster_sanitizer_reports "$dir" || status=1
    done
    return "$status"
}

command=${1:?usage: cluster.sh start|stop|check-installed|run|regress|with ...}
shift
case $command in
    start) cmd_start "$@" ;;
    stop) cmd_stop "$@" ;;
    check-installed) cmd_check_installed "$@" ;;
    run) cmd_run "$@" ;;
    regress) cmd_regress "$@" ;;
    with) cmd_with "$@" ;;
    *)
        echo "unknown command $command" >&2
        exit 2
        ;;
esac
