#!/bin/bash
# The Debian packages as an operator uses them (CTest: package_install_and_use). Makes them with
# scripts/package; checks their control fields, their dependencies (each installed here), their
# files (dpkg-deb -c and the files themselves: the server's directories and the documentation
# only, none another package's, every SQL script, no test module, nothing that names the build,
# vela.so stripped and its debug file under its build id) and what lintian says; extracts the
# package into a private copy of the system's PostgreSQL 15 (scripts/server-copy) laid out as
# the system is, under a root of its own, and uses the extension on a throwaway cluster of that
# copy (package_sql_test.py): the server loads the package's files from its own directories.
# The system's server is never touched.
#
# The backtrace reports look for debug files by build id under /usr/lib/debug only, so the
# debug symbols are tried there: the one debug file of the debug package is put at its build id's
# path for the report that needs it and removed afterwards, also when a step fails, and nothing
# else. A build id names one library, which no other run loads unless it was built from the same
# sources; such runs (two checkouts of one commit) take turns, under a lock on
# /usr/lib/debug/.build-id, for the two reports, without the debug file and with it. It needs
# root, or sudo for that file.
#
# Environment (set by CTest): VELA_SOURCE_DIR, VELA_VERSION (project()'s), VELA_PACKAGE_WORK_DIR
# (the packages' build, the packages, what the test keeps), VELA_PYTHON3.
set -euo pipefail

# It makes packages of a build of its own and puts a debug file under /usr/lib/debug: it runs
# only when asked for, as scripts/test does.
if [[ ${VELA_TEST_PACKAGES:-} != 1 ]]; then
    echo "skipped: it builds the packages and tries their debug file from /usr/lib/debug;" \
        "VELA_TEST_PACKAGES=1 runs it"
    exit 77
fi

source_dir=${VELA_SOURCE_DIR:?}
version=${VELA_VERSION:?}
work=${VELA_PACKAGE_WORK_DIR:?}
python=${VELA_PYTHON3:-/usr/bin/python3}
# The system's server names the directories the packages must fill; its copy runs them.
pg_config=/usr/lib/postgresql/15/bin/pg_config
package=postgresql-15-vela
debug_package=$package-dbgsym
arch=$(dpkg --print-architecture)
main_deb=$work/debs/${package}_${version}_${arch}.deb
debug_deb=$work/debs/${debug_package}_${version}_${arch}.deb
pkglibdir=$("$pg_config" --pkglibdir)
extension_dir=$("$pg_config" --sharedir)/extension
doc_dir=/usr/share/doc/$package

# shellcheck source=scripts/throwaway-cluster.sh
source "$source_dir/scripts/throwaway-cluster.sh"

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    as_root=(sudo)
fi

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

step() {
    echo "== $*"
}

is_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# The paths of what a package holds that is not a directory, as installed.
package_files() {
    dpkg-deb --contents "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | LC_ALL=C sort
}

same_lists() {
    local what=$1 expected=$2 found=$3
    if ! diff -u --label "expected $what" --label "$what" "$expected" "$found"; then
        fail "$what differ from what they should be"
    fi
}

# --- the packages ---------------------------------------------------------------------------

# The debug package's file, installed, would give the report that must go without it its places.
if is_installed "$debug_package"; then
    fail "$debug_package is installed: this test needs a machine without it"
fi

step "making the packages with scripts/package"
rm -rf -- "$work/debs" "$work/extract" "$work/expected"
mkdir -p "$work/expected"
mapfile -t made < <(PACKAGE_BUILD_DIR=$work/build PACKAGE_OUTPUT_DIR=$work/debs \
    bash "$source_dir/scripts/package")
printf '%s\n' "$main_deb" "$debug_deb" | LC_ALL=C sort >"$work/expected/debs"
same_lists "packages made" "$work/expected/debs" <(printf '%s\n' "${made[@]}" | LC_ALL=C sort)

step "checking their control fields"
check_field() {
    local deb=$1 field=$2 expected=$3 found
    found=$(dpkg-deb --field "$deb" "$field")
    [[ $found == "$expected" ]] || fail "$(basename "$deb"): $field is '$found', not '$expected'"
}
for deb in "$main_deb" "$debug_deb"; do
    check_field "$deb" Version "$version"
    check_field "$deb" Architecture "$arch"
done
check_field "$main_deb" Package "$package"
check_field "$debug_deb" Package "$debug_package"
check_field "$debug_deb" Depends "$package (= $version)"

mkdir -p "$work/extract/main" "$work/extract/debug"
dpkg-deb --extract "$main_deb" "$work/extract/main"
dpkg-deb --extract "$debug_deb" "$work/extract/debug"
library=$work/extract/main$pkglibdir/vela.so
[[ -f $library ]] || fail "$package has no $pkglibdir/vela.so"

# The server, and the package of every library vela.so links.
dpkg-deb --field "$main_deb" Depends | tr ',' '\n' | sed 's/(.*//; s/ //g' | LC_ALL=C sort -u \
    >"$work/depends"
{
    echo postgresql-15
    readelf --dynamic "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' |
        while read -r soname; do
            path=$(ldd "$library" | awk -v so="$soname" \
                '$1 == so && $2 == "=>" { print $3 } $1 ~ "/" so "$" { print $1 }')
            [[ -n $path ]] || fail "vela.so links $soname, which ldd does not find"
            owner=$(dpkg-query --search "$path" 2>/dev/null ||
                dpkg-query --search "$(realpath "$path")") || fail "no package holds $path"
            echo "${owner%%:*}"
        done
} | LC_ALL=C sort -u >"$work/expected/depends"
missing=$(LC_ALL=C comm -23 "$work/expected/depends" "$work/depends" | paste -sd ' ')
[[ -z $missing ]] ||
    fail "$package does not depend on $missing (Depends: $(dpkg-deb --field "$main_deb" Depends))"
# Each dependency is installed here, in a version it accepts: what dpkg --install would ask.
while IFS= read -r dependency; do
    [[ $dependency =~ ^([a-z0-9.+-]+)(:[a-z0-9]+)?(\ \((<<|<=|=|>=|>>)\ ([^\)]+)\))?$ ]] ||
        fail "$package: a dependency this test cannot read: '$dependency'"
    name=${BASH_REMATCH[1]} relation=${BASH_REMATCH[4]} wanted=${BASH_REMATCH[5]}
    is_installed "$name" || fail "$package depends on $name, which is not installed"
    if [[ -n $relation ]]; then
        have=$(dpkg-query -W -f='${Version}' "$name")
        dpkg --compare-versions "$have" "$relation" "$wanted" ||
            fail "$package depends on $dependency; $have is installed"
    fi
done < <(dpkg-deb --field "$main_deb" Depends | sed 's/, */\n/g')

step "checking their files"
owners=$(for deb in "$main_deb" "$debug_deb"; do dpkg-deb --contents "$deb"; done |
    awk '{ print $2 }' | sort -u)
[[ $owners == root/root ]] || fail "files not owned by root/root: $owners"

# What the source install puts into the server (every SQL script of the extension, never the
# test module), and the documentation.
{
    echo "$pkglibdir/vela.so"
    echo "$extension_dir/vela.control"
    for script in "$source_dir"/vela/sql/*.sql; do
        echo "$extension_dir/$(basename "$script")"
    done
    printf "$doc_dir/%s\n" README.md.gz copyright changelog.gz
} | LC_ALL=C sort >"$work/expected/main"
same_lists "files of $package" "$work/expected/main" <(package_files "$main_deb")

build_id=$(readelf --notes "$library" | awk '$1 == "Build" && $2 == "ID:" { print $3; exit }')
[[ $build_id =~ ^[0-9a-f]{4,}$ ]] || fail "vela.so has no build id"
debug_file=/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
printf '%s\n' "$debug_file" "/usr/share/doc/$debug_package" >"$work/expected/debug"
same_lists "files of $debug_package" "$work/expected/debug" <(package_files "$debug_deb")

# dpkg refuses to install a file that another package holds (an installed version of these two
# hands its files over).
while IFS= read -r path; do
    owner=$(dpkg-query --search "$path" 2>/dev/null) || continue
    owner=${owner%%:*}
    [[ $owner == "$package" || $owner == "$debug_package" ]] || fail "$path is a file of $owner too"
done < <(cat "$work/expected/main" "$work/expected/debug")

sections() {
    readelf --section-headers --wide "$1" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p'
}
if sections "$library" | grep -Eq '^\.(debug_|symtab$)'; then
    fail "the packaged vela.so is not stripped: $(sections "$library" | paste -sd ' ')"
fi
for section in .debug_info .debug_line .symtab; do
    sections "$work/extract/debug$debug_file" | grep -qxF "$section" ||
        fail "the debug file has no $section section"
done
[[ $(readelf --notes "$work/extract/debug$debug_file" | awk '$1 == "Build" { print $3; exit }') == \
    "$build_id" ]] || fail "the debug file's build id is not vela.so's"

if named=$(grep -rlF -e "$source_dir" -e "$work" "$work/extract"); then
    fail "packaged files name the build's directories: $named"
fi

# Left as lintian says them, none an error or warning: the pedantic repeated-path-segment for
# usr/lib/postgresql/15/lib/ (the server's pkglibdir, where every extension goes), and among the
# infos cannot-check-whether-usr-share-doc-symlink-points-to-foreign-package (the debug
# package's documentation is a link to the library package's, as debhelper makes it; lintian can
# only check that beside a source package).
step "lintian"
lintian --fail-on error,warning "$main_deb" "$debug_deb" ||
    fail "lintian found errors or warnings"

# --- used -----------------------------------------------------------------------------------

# A private copy of the server laid out as the system is ($root/usr for /usr), without the vela
# files of the system's server, and the package extracted into it as dpkg would install it.
root=""
cluster=""
debug_installed=""
debug_dir_made=""
remove_debug_file() {
    if [[ -n $debug_installed ]]; then
        "${as_root[@]}" rm -f -- "$debug_installed"
        debug_installed=""
    fi
    if [[ -n $debug_dir_made ]]; then
        "${as_root[@]}" rmdir -- "$debug_dir_made" 2>/dev/null || true
        debug_dir_made=""
    fi
}
cleanup() {
    if [[ -n $cluster ]]; then
        cluster_remove "$cluster" || true
    fi
    remove_debug_file || true
    if [[ -n $root ]]; then
        rm -rf -- "$root"
    fi
}
cluster_exit_traps cleanup

step "extracting $package into a private copy of the server"
# Under /tmp, where the server account can enter.
root=$(mktemp -d /tmp/vela-package-root.XXXXXXXX)
chmod 0755 "$root"
copy_pg_config=$(bash "$source_dir/scripts/server-copy" "$root/usr")
PG_BINDIR=$("$copy_pg_config" --bindir)
copy_pkglibdir=$("$copy_pg_config" --pkglibdir)
copy_extension_dir=$("$copy_pg_config" --sharedir)/extension
[[ $copy_pkglibdir == "$root$pkglibdir" && $copy_extension_dir == "$root$extension_dir" ]] ||
    fail "the copy's directories ($copy_pkglibdir, $copy_extension_dir) are not the system's under $root"
rm -f -- "$copy_pkglibdir"/vela.so "$copy_pkglibdir"/vela_*.so "$copy_extension_dir"/vela.control \
    "$copy_extension_dir"/vela--*.sql
dpkg-deb --extract "$main_deb" "$root"
cmp -s "$library" "$copy_pkglibdir/vela.so" || fail "the copy's vela.so is not the packaged one"

step "starting a throwaway cluster of the copy"
cluster=$(cluster_create package)
cluster_init "$cluster"
cluster_configure "$cluster" <<EOF
log_line_prefix = '%m [%p] '
lc_messages = 'C'
EOF
cluster_start "$cluster"
mapfile -t client_env < <(cluster_env "$cluster")

sql_tests() {
    env "${client_env[@]}" PGDATABASE=postgres VELA_PGDATA="$cluster/data" \
        VELA_SERVER_LOG="$cluster/server.log" VELA_TESTMOD="" VELA_SOURCE_DIR="$source_dir" \
        VELA_PACKAGE_LIBRARY="$copy_pkglibdir/vela.so" PG_BINDIR="$PG_BINDIR" \
        "$python" "$source_dir/tests/package/package_sql_test.py" "$@"
}

step "the extension from the package"
sql_tests ExtensionFromPackage

# The two reports, without the debug file and with it, while no other run has it in place.
"${as_root[@]}" mkdir -p /usr/lib/debug/.build-id
exec {debug_lock}</usr/lib/debug/.build-id
flock "$debug_lock"
if [[ -e $debug_file || -L $debug_file ]]; then
    # No package's (checked above): what a killed run left, if it is this very file.
    cmp -s "$work/extract/debug$debug_file" "$debug_file" ||
        fail "$debug_file exists and is not the debug package's: this test would replace it"
    echo "removing $debug_file, which a run that was killed left"
    "${as_root[@]}" rm -f -- "$debug_file"
fi

step "a fault report without debug symbols"
sql_tests ReportWithoutDebugSymbols

step "the debug package's file at its build id's path, $debug_file"
[[ -d $(dirname "$debug_file") ]] || debug_dir_made=$(dirname "$debug_file")
debug_installed=$debug_file
"${as_root[@]}" install -D -m 0644 -o root -g root -- "$work/extract/debug$debug_file" "$debug_file"
step "a fault report with debug symbols"
sql_tests ReportWithDebugSymbols
remove_debug_file
flock --unlock "$debug_lock"
[[ -e $debug_file ]] && fail "$debug_file is left"

step "removing the cluster and the copy"
cluster_remove "$cluster"
cluster=""
rm -rf -- "$root"
root=""
echo "packages made, checked and used from a private copy of the server; the debug file removed"
