#!/usr/bin/env bash
# Configures and builds into build/ (or $GW_BUILD_DIR): the program in build/app/,
# the tests and the benchmarks. Incremental; ccache is used when present.
#   scripts/build.sh [--program] [--progress] [CMAKE-ARGS...]
#     --program    only the program and its application directory (what scripts/run.sh
#                  needs); a new build directory is then configured without the tests
#     --progress   show the build's progress lines as they come (always in the log)
# CMAKE-ARGS go to cmake's configure step (run again whenever they are given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${GW_BUILD_DIR:-$root/build}
program=0 progress=0
while (($#)); do
  case $1 in
    --program) program=1 ;;
    --progress) progress=1 ;;
    *) break ;;
  esac
  shift
done
mkdir -p "$build"
configure() {
  if ((progress)); then echo "build: configuring $build"; fi
  cmake -S "$root" -B "$build" "$@" >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; exit 1; }
}
if [[ ! -f $build/CMakeCache.txt ]]; then
  tests=ON
  ((program)) && tests=OFF
  configure -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGW_BUILD_TESTS=$tests "$@"
elif (($#)); then
  tests=()
  ((program)) || tests=(-DGW_BUILD_TESTS=ON)
  configure -DCMAKE_BUILD_TYPE=RelWithDebInfo "${tests[@]}" "$@"
elif ((!program)) && grep -q '^GW_BUILD_TESTS:BOOL=OFF' "$build/CMakeCache.txt"; then
  configure -DGW_BUILD_TESTS=ON  # configured by a run before; the tests are wanted now
fi
targets=()
log=$build/build.log
# The program's own log, so that building it alone never hides the last full build's.
((program)) && targets=(--target Glasswing gw_appdir) log=$build/program-build.log
if ((progress)); then
  set +e
  cmake --build "$build" -j"$(nproc)" "${targets[@]}" 2>&1 | tee "$log" | grep --line-buffered -E '^\[ *[0-9]+%\]'
  status=${PIPESTATUS[0]}
  set -e
else
  status=0
  cmake --build "$build" -j"$(nproc)" "${targets[@]}" >"$log" 2>&1 || status=$?
fi
if ((status != 0)); then
  grep -E 'error|Error' -A3 "$log" | head -80
  echo "build failed: see $log"
  exit 1
fi
echo "built: $build"
