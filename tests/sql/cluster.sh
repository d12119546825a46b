#!/bin/bash
# The throwaway PostgreSQL cluster of the SQL tests, and the ways tests run against it.
#
#   cluster.sh start <state file> [<test module .so>]
#   cluster.sh stop <state file>
#   cluster.sh check-installed <built file> <installed file> [<built file> <installed file> ...]
#   cluster.sh run <state file> <command> [args...]
#   cluster.sh regress <state file> <pg_regress> <input dir> <output dir> <database> <encoding|-> <test>...
#
# The state file (in the build tree) records where the running cluster lives; tests read it.
# PG_BINDIR names the server's programs (default: pg_config --bindir). The cluster is made by
# scripts/throwaway-cluster.sh: it listens on a unix socket in its own directory only, runs as
# the postgres account when we are root, and its superuser "postgres" connects without a
# password.
#
# With VELA_SANITIZER_RUNTIME naming the AddressSanitizer runtime and VELA_SANITIZER_INIT the
# module that starts it (a build with VELA_SANITIZE=ON), the server runs with both preloaded, so
# that it can load the sanitized libraries. A sanitizer report aborts the process that made it
# and goes to the cluster's sanitizer/ directory or the server log; stop then copies the reports
# next to the state file, prints them and fails.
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

cmd_start() {
    local state=$1 testmod=${2:-}
    remove_cluster "$state"
    mkdir -p "$(dirname "$state")"

    local dir
    dir=$(cluster_create sql)
    local log=$dir/server.log

    # Recorded first, so that a failed start is still cleaned up. The client's variables come as
    # they are: a cluster directory's name has no character the shell reads specially.
    local sanitizer_dir=${VELA_SANITIZER_RUNTIME:+$dir/sanitizer}
    cat >"$state" <<EOF
VELA_CLUSTER_DIR='$dir'
VELA_PGDATA='$dir/data'
VELA_SERVER_LOG='$log'
VELA_TESTMOD='${testmod:+$dir/lib/$(basename "$testmod")}'
VELA_SANITIZER_DIR='$sanitizer_dir'
$(cluster_env "$dir")
EOF

    cluster_init "$dir"
    cluster_configure "$dir" <<EOF
# The tests read the log: each line names its backend, and LOG reports are kept.
logging_collector = off
log_line_prefix = '%m [%p] '
log_min_messages = warning
log_min_error_statement = error
lc_messages = 'C'
EOF

    # The server account may not be able to enter the build tree: it loads its own copies.
    mkdir "$dir/lib"
    if [[ -n $testmod ]]; then
        cp "$testmod" "$dir/lib/"
    fi
    if [[ -n $sanitizer_dir ]]; then
        cp "$VELA_SANITIZER_INIT" "$dir/lib/"
    fi
    cluster_hand_over "$dir/lib"

    local -a server_env=()
    if [[ -n $sanitizer_dir ]]; then
        mkdir "$sanitizer_dir"
        cluster_hand_over "$sanitizer_dir"
        rm -rf -- "$(sanitizer_reports_copy "$state")"
        # The server keeps memory until it exits on purpose: no leak detection there. The
        # undefined-behaviour checks report to the server's standard error, the server log.
        server_env=("LD_PRELOAD=$VELA_SANITIZER_RUNTIME $dir/lib/$(basename "$VELA_SANITIZER_INIT")"
            "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:log_path=$sanitizer_dir/asan"
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    fi

    cluster_start "$dir" 60 "${server_env[@]}"
    echo "test cluster running in $dir (log $log)"
}

sanitizer_reports_copy() {
    echo "$(dirname "$1")/sanitizer-reports"
}

# Fails when the sanitized server wrote reports or a server process died of a signal (a report
# aborts the process); the reports and the server log are kept in the build tree.
check_sanitizer_reports() {
    local state=$1 pattern='Sanitizer|runtime error|terminated by signal'
    local -a reports=()
    mapfile -t reports < <(find "$VELA_SANITIZER_DIR" -type f)
    if ((${#reports[@]} == 0)) && ! grep -q -E "$pattern" "$VELA_SERVER_LOG"; then
        echo "no sanitizer reports"
        return 0
    fi
    local copy report
    copy=$(sanitizer_reports_copy "$state")
    mkdir -p "$copy"
    cp -- "${reports[@]}" "$VELA_SERVER_LOG" "$copy/"
    for report in "${reports[@]}"; do
        echo "==== $report ===="
        cat "$report"
    done
    echo "==== server log ===="
    grep -E "$pattern" "$VELA_SERVER_LOG" || true
    echo "the sanitized server reported errors; copies in $copy" >&2
    return 1
}

cmd_stop() {
    local state=$1 status=0
    if [[ -f $state ]]; then
        local VELA_SANITIZER_DIR=""
        load_state "$state"
        if [[ -n $VELA_SANITIZER_DIR ]]; then
            # Stopped first: a process that fails on its way out still reports.
            cluster_stop "$VELA_CLUSTER_DIR"
            check_sanitizer_reports "$state" || status=1
        fi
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
    export PGHOST PGPORT PGUSER VELA_PGDATA VELA_SERVER_LOG VELA_TESTMOD VELA_SANITIZER_DIR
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

command=${1:?usage: cluster.sh start|stop|check-installed|run|regress ...}
shift
case $command in
    start) cmd_start "$@" ;;
    stop) cmd_stop "$@" ;;
    check-installed) cmd_check_installed "$@" ;;
    run) cmd_run "$@" ;;
    regress) cmd_regress "$@" ;;
    *)
        echo "unknown command $command" >&2
        exit 2
        ;;
esac
