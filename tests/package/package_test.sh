#!/bin/bash
# The Debian packages as an operator uses them (CTest: package_install_and_use). Makes them with
# scripts/package; checks their control fields, their files (dpkg-deb -c and the files
# themselves: the server's directories and the documentation only, every SQL script, no test
# module, nothing that names the build, vela.so stripped and its debug file under its build id)
# and what lintian says; installs them with dpkg into the system's PostgreSQL 15 and uses the
# extension on a throwaway cluster of that server (package_sql_test.py), first without the
# debug symbols package, then with it; removes them and puts back the files they replaced, so
# that the source install the other tests use is as it was, also when a step fails. dpkg runs
# through sudo when we are not root.
#
# Environment (set by CTest): VELA_SOURCE_DIR, VELA_VERSION (project()'s), VELA_PACKAGE_WORK_DIR
# (the packages' build, the packages, what the test keeps), VELA_PYTHON3.
set -euo pipefail

# It changes the system's server: it runs only when asked for, as scripts/test does.
if [[ ${VELA_TEST_PACKAGES:-} != 1 ]]; then
    echo "skipped: it installs into the system's PostgreSQL; VELA_TEST_PACKAGES=1 runs it"
    exit 77
fi

source_dir=${VELA_SOURCE_DIR:?}
version=${VELA_VERSION:?}
work=${VELA_PACKAGE_WORK_DIR:?}
python=${VELA_PYTHON3:-/usr/bin/python3}
PG_BINDIR=/usr/lib/postgresql/15/bin
pg_config=$PG_BINDIR/pg_config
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

for name in "$package" "$debug_package"; do
    if is_installed "$name"; then
        fail "$name is installed already and this test would remove it: dpkg --remove it and put" \
            "back the source install (cmake --install of the build; a run of this test that was" \
            "killed saved the files it replaced in $work/saved)"
    fi
done

step "making the packages with scripts/package"
rm -rf -- "$work/debs" "$work/extract" "$work/expected" "$work/saved"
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

# --- installed ------------------------------------------------------------------------------

# The files the packages replace (the source install), put back when the test ends.
saved=$work/saved
mkdir -p "$saved"
mapfile -t replaced < <(cat "$work/expected/main" "$work/expected/debug")
for path in "${replaced[@]}"; do
    if [[ -e $path || -L $path ]]; then
        mkdir -p "$saved$(dirname "$path")"
        cp -a -- "$path" "$saved$path"
    fi
done

remove_packages() {
    local name
    for name in "$debug_package" "$package"; do
        if is_installed "$name"; then
            "${as_root[@]}" dpkg --remove "$name" >/dev/null
        fi
    done
}

# Puts back what was there before the packages, and nothing else.
restore_source_install() {
    local path status=0
    for path in "${replaced[@]}"; do
        if [[ -e $saved$path || -L $saved$path ]]; then
            "${as_root[@]}" mkdir -p "$(dirname "$path")"
            "${as_root[@]}" cp -a -- "$saved$path" "$path"
            cmp -s "$saved$path" "$path" || { echo "could not put back $path" >&2; status=1; }
        elif [[ -e $path || -L $path ]]; then
            echo "$path is left after the packages were removed" >&2
            status=1
        fi
    done
    return "$status"
}

cluster=""
cleanup() {
    if [[ -n $cluster ]]; then
        cluster_remove "$cluster" || true
    fi
    remove_packages || true
    restore_source_install || true
}
cluster_exit_traps cleanup

step "installing $package (dpkg --install)"
"${as_root[@]}" dpkg --install "$main_deb" >/dev/null
cmp -s "$library" "$pkglibdir/vela.so" || fail "the installed vela.so is not the packaged one"

step "starting a throwaway cluster of the system's server"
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
        "$python" "$source_dir/tests/package/package_sql_test.py" "$@"
}

step "the extension from the package, a fault report without debug symbols"
sql_tests ExtensionFromPackage ReportWithoutDebugSymbols

step "installing $debug_package (dpkg --install)"
"${as_root[@]}" dpkg --install "$debug_deb" >/dev/null
step "a fault report with debug symbols"
sql_tests ReportWithDebugSymbols

step "removing the packages (dpkg --remove)"
cluster_remove "$cluster"
cluster=""
remove_packages
for path in "${replaced[@]}"; do
    [[ -e $path || -L $path ]] && fail "$path is left after dpkg --remove"
done
for name in "$package" "$debug_package"; do
    is_installed "$name" && fail "$name is still installed"
done

step "putting back the files the packages replaced"
restore_source_install || fail "the source install is not as it was"
echo "packages made, checked, installed, used and removed; the source install is as it was"
