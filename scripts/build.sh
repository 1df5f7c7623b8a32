#!/usr/bin/env bash
# Configures and builds into build/ (or $GW_BUILD_DIR): the program in build/app/,
# the tests and the benchmarks. Incremental; ccache is used when present.
# Extra arguments go to cmake's configure step (run again whenever they are given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${GW_BUILD_DIR:-$root/build}
mkdir -p "$build"
if [[ ! -f $build/CMakeCache.txt || $# -gt 0 ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
fi
cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 ||
  { grep -E 'error|Error' -A3 "$build/build.log" | head -80; echo "build failed: see $build/build.log"; exit 1; }
echo "built: $build"
