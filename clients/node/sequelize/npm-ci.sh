#!/bin/bash
# Installs the Sequelize package's pinned dependencies (package-lock.json: sequelize and pg) into a
# copy of its manifest in DEST, for the tests: DEST/node_modules is what NODE_PATH names for them.
#
#   bash npm-ci.sh DEST
set -euo pipefail
dest=${1:?usage: npm-ci.sh DEST}
source_dir=$(dirname "${BASH_SOURCE[0]}")
if ! command -v npm >/dev/null; then
    echo "npm is not installed: bash scripts/deps installs Debian's nodejs and npm" >&2
    exit 1
fi
mkdir -p -- "$dest"
cp -- "$source_dir/package.json" "$source_dir/package-lock.json" "$dest/"
cd -- "$dest"
if ! npm ci --no-audit --no-fund --ignore-scripts; then
    echo "npm ci could not fetch sequelize and pg pinned by clients/node/sequelize/package-lock.json" \
        "(is the npm registry reachable?): the Sequelize tests cannot run without them" >&2
    exit 1
fi
