# shellcheck shell=bash
# Throwaway PostgreSQL clusters, for the tests, the benchmark and the demo. Source this file;
# PG_BINDIR must name the server's programs.
#
# Each cluster lives in a fresh directory /tmp/vela-<name>.XXXXXXXX of its own, which holds the
# data directory (data/), the server log (server.log) and the server's unix socket, the only
# way in: the server listens on no TCP address. Its superuser "postgres" connects without a
# password. The server runs as the postgres account when we are root (it refuses to run as
# root), as the invoking user otherwise. Clusters never share a socket directory, so any number
# of them run at once, all on the same port number.
#
#   dir=$(cluster_create <name>)       a fresh cluster directory, owned by the server account
#   cluster_init <dir>                 initdb, settings for the above and no durability work
#   cluster_configure <dir> <<EOF      more postgresql.conf lines
#   cluster_start <dir> [<seconds>]    starts the server, waits until it accepts connections
#   cluster_env <dir>                  PGHOST=..., PGPORT=..., PGUSER=... lines for a client
#   cluster_stop <dir>...              stops the servers that run (fast, else immediate)
#   cluster_remove <dir>...            stops the servers and deletes their directories
#   cluster_as_server <command>...     runs a command as the server account
#   cluster_hand_over <path>...        gives files to the server account
#   cluster_exit_traps <function>      calls <function> <exit status> when the script exits,
#                                      also on SIGINT and SIGTERM
#   cluster_sanitizer_reports <dir>    prints what a sanitized server reported; fails if any
#
# Under a build with VELA_SANITIZE=ON, CTest sets VELA_SANITIZER_RUNTIME (the AddressSanitizer
# runtime) and VELA_SANITIZER_INIT (the module that starts it first) for the SQL tests: every
# server they start then preloads both, so that it can load the sanitized libraries, without
# leak detection (the server keeps memory on purpose). A report aborts the process that made
# it; AddressSanitizer writes it to the cluster's sanitizer/ directory, UndefinedBehaviorSanitizer
# to the server log.
#
# Several at once, say a coordinator and two shards:
#
#   clusters=()
#   remove_clusters() { cluster_remove "${clusters[@]}"; }
#   cluster_exit_traps remove_clusters
#   for name in coordinator shard1 shard2; do
#       dir=$(cluster_create "$name")
#       clusters+=("$dir")
#       cluster_init "$dir"
#       cluster_start "$dir"
#   done
#   mapfile -t shard1_env < <(cluster_env "${clusters[1]}")
#   env "${shard1_env[@]}" "$PG_BINDIR/psql" -d postgres -c 'SELECT 1'

CLUSTER_SUPERUSER=postgres
CLUSTER_PORT=5432

cluster_as_server() {
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

cluster_hand_over() {
    if [[ $(id -u) -eq 0 ]]; then
        chown -R postgres: -- "$@"
    fi
}

cluster_create() {
    local name=${1:?cluster_create needs a name}
    if [[ ! $name =~ ^[A-Za-z0-9_-]+$ ]]; then
        echo "cluster name $name: only letters, digits, - and _" >&2
        return 1
    fi
    if [[ $(id -u) -eq 0 ]] && ! id postgres >/dev/null 2>&1; then
        echo "no postgres account to run the server as" >&2
        return 1
    fi
    local dir
    dir=$(mktemp -d "/tmp/vela-$name.XXXXXXXX")
    cluster_hand_over "$dir"
    chmod 700 "$dir"
    echo "$dir"
}

_cluster_is_ours() {
    [[ $1 =~ ^/tmp/vela-[A-Za-z0-9_-]+\.[A-Za-z0-9]{8}$ ]]
}

cluster_init() {
    local dir=${1:?cluster_init needs a cluster directory}
    if ! cluster_as_server "$PG_BINDIR/initdb" -D "$dir/data" -U "$CLUSTER_SUPERUSER" \
        --auth=trust --encoding=UTF8 --locale=C --no-sync --no-instructions \
        >"$dir/initdb.log" 2>&1; then
        cat "$dir/initdb.log" >&2
        return 1
    fi
    cluster_configure "$dir" <<EOF
# Throwaway cluster: reachable only through the socket in its own directory.
listen_addresses = ''
unix_socket_directories = '$dir'
unix_socket_permissions = 0700
port = $CLUSTER_PORT
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
}

cluster_configure() {
    local dir=${1:?cluster_configure needs a cluster directory}
    cluster_as_server tee -a "$dir/data/postgresql.conf" >/dev/null
}

cluster_start() {
    local dir=${1:?cluster_start needs a cluster directory} seconds=${2:-60}
    local -a server_env=()
    if [[ -n ${VELA_SANITIZER_RUNTIME:-} ]]; then
        # The server account may not be able to enter the build tree: it loads its own copy.
        mkdir -p "$dir/lib" "$dir/sanitizer"
        cp "${VELA_SANITIZER_INIT:?the module that starts the sanitizer runtime}" "$dir/lib/"
        cluster_hand_over "$dir/lib" "$dir/sanitizer"
        server_env=("LD_PRELOAD=$VELA_SANITIZER_RUNTIME $dir/lib/$(basename "$VELA_SANITIZER_INIT")"
            "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:log_path=$dir/sanitizer/asan"
            "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    fi
    if ! cluster_as_server env "${server_env[@]}" "$PG_BINDIR/pg_ctl" -D "$dir/data" \
        -l "$dir/server.log" -w -t "$seconds" start >/dev/null; then
        cat "$dir/server.log" >&2
        return 1
    fi
}

cluster_sanitizer_reports() {
    local dir=${1:?cluster_sanitizer_reports needs a cluster directory}
    local pattern='Sanitizer|runtime error|terminated by signal' report found=0
    [[ -d $dir/sanitizer ]] || return 0
    for report in "$dir"/sanitizer/*; do
        [[ -f $report ]] || continue
        echo "==== $report"
        cat "$report"
        found=1
    done
    if grep -q -E "$pattern" "$dir/server.log"; then
        echo "==== $dir/server.log"
        grep -E "$pattern" "$dir/server.log"
        found=1
    fi
    return "$found"
}

cluster_env() {
    local dir=${1:?cluster_env needs a cluster directory}
    printf '%s\n' "PGHOST=$dir" "PGPORT=$CLUSTER_PORT" "PGUSER=$CLUSTER_SUPERUSER"
}

cluster_stop() {
    local dir
    for dir in "$@"; do
        [[ -f $dir/data/postmaster.pid ]] || continue
        cluster_as_server "$PG_BINDIR/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop \
            >/dev/null 2>&1 ||
            cluster_as_server "$PG_BINDIR/pg_ctl" -D "$dir/data" -m immediate -w -t 30 stop \
                >/dev/null 2>&1 ||
            true
    done
}

cluster_remove() {
    local dir status=0
    for dir in "$@"; do
        if ! _cluster_is_ours "$dir"; then
            echo "not removing $dir: not a throwaway cluster directory" >&2
            status=1
            continue
        fi
        cluster_stop "$dir"
        rm -rf -- "$dir"
    done
    return "$status"
}

_cluster_on_exit() {
    local status=$?
    trap - EXIT INT TERM
    "$1" "$status" || true
    exit "$status"
}

cluster_exit_traps() {
    local cleanup=${1:?cluster_exit_traps needs a function}
    # shellcheck disable=SC2064  # the function's name is fixed now
    trap "_cluster_on_exit $(printf '%q' "$cleanup")" EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
