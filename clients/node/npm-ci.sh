#!/bin/bash
# Installs a Node package's pinned dependencies (its package-lock.json) into a copy of its
# manifest in DEST, for the tests: DEST/node_modules is what NODE_PATH names for them. PACKAGE is
# the package's folder: this one (the client, with the pg driver) unless another is named, such as
# sequelize/.
#
#   bash npm-ci.sh DEST [PACKAGE]
set -euo pipefail
dest=${1:?usage: npm-ci.sh DEST [PACKAGE]}
package_dir=${2:-$(dirname "${BASH_SOURCE[0]}")}
if ! command -v npm >/dev/null; then
    echo "npm is not installed: bash scripts/deps installs Debian's nodejs and npm" >&2
    exit 1
fi
mkdir -p -- "$dest"
cp -- "$package_dir/package.json" "$package_dir/package-lock.json" "$dest/"
cd -- "$dest"
if ! npm ci --no-audit --no-fund --ignore-scripts; then
    echo "npm ci could not fetch what $package_dir/package-lock.json pins" \
        "(is the npm registry reachable?): the tests of that package cannot run without it" >&2
    exit 1
fi
