#!/usr/bin/env bash
# Installs what is missing, configures and builds into build/ (two jobs).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
# ccache (in the package list) makes rebuilds of other checkouts cheap.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build -j2
