#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer:
#   unit and conformance (GoogleTest), integration (Qt offscreen), end-to-end (the real
#   program under Xvfb), and the unit tests again under AddressSanitizer + UBSan
#   (which also replay the fuzz crash corpus), the window layer included. ctest runs each test
#   in a process of its own; every test executable also runs once as a whole process, so a
#   fault one test leaves for the next fails too. Warnings are errors in these builds.
# Ends with one line "tests: N passed, N failed" and a non-zero exit on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test || exit 1

passed=0 failed=0
run_ctest() {  # build dir, label
  local log="$1/ctest.log"
  # shellcheck disable=SC2086
  (cd "$1" && ctest --output-on-failure --timeout 300 -j2 ${GW_CTEST_ARGS:-}) >"$log" 2>&1
  local rc=$?
  grep -E '^[0-9]+% tests passed|tests failed out of|\*\*\*Failed|\*\*\*Exception|\*\*\*Timeout|Failed  ' "$log" | sed "s|^|[$2] |"
  if [[ $rc -ne 0 ]]; then sed -n '/The following tests FAILED/,$p' "$log" | sed "s|^|[$2] |"; fi
  local total fail
  total=$(grep -oE 'tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' || echo 0)
  fail=$(grep -oE '[0-9]+ tests failed out of' "$log" | grep -oE '^[0-9]+' || echo 0)
  [[ -z $total ]] && total=0
  [[ -z $fail ]] && fail=0
  if [[ $rc -ne 0 && $fail -eq 0 ]]; then fail=1; fi
  passed=$((passed + total - fail))
  failed=$((failed + fail))
}

# Each gtest executable of a build as one process, two at a time; one count per executable.
# Each has a picture budget ledger of its own, as under ctest, not the user's.
run_whole() {  # build dir, label, executables to leave out...
  local dir=$1 label=$2 exe name
  shift 2
  local list=()
  for exe in "$dir"/tests/test_*; do
    name=$(basename "$exe")
    [[ -f $exe && -x $exe && ! " $* " == *" $name "* ]] && list+=("$exe")
  done
  local results
  results=$(printf '%s\n' "${list[@]}" | xargs -P2 -I{} bash -c \
    'mkdir -p "{}.ledger"; if (cd "$(dirname {})" && GW_PICTURE_LEDGER_DIR="{}.ledger" timeout 1800 {} >"{}.whole.log" 2>&1); then echo "ok $(basename {})"; else echo "FAILED $(basename {}) (see {}.whole.log)"; fi')
  while read -r verdict rest; do
    [[ -z $verdict ]] && continue
    if [[ $verdict == ok ]]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "[$label] whole process: $rest"
    fi
  done <<<"$results"
  echo "[$label] whole processes: ${#list[@]} executables run"
}

echo "== build"
if GW_BUILD_DIR="$root/build" "$root/scripts/build.sh" -DGW_WERROR=ON; then
  echo "== unit, conformance, integration, end-to-end"
  run_ctest "$root/build" main
  run_whole "$root/build" main
  # The conformance summary (ctest keeps the output of passing tests to itself).
  "$root/build/tests/test_png" --gtest_filter='PngSuite.*' 2>/dev/null | grep '^pngsuite:' | sed 's|^|[main] |'
else
  failed=$((failed + 1))
fi

echo "== unit tests under AddressSanitizer + UBSan"
# The window layer runs offscreen and on its own Xvfb here too; the whole program's
# end-to-end tests run in the main build only.
if GW_BUILD_DIR="$root/build-asan" "$root/scripts/build.sh" -DGW_SANITIZE=ON -DGW_BUILD_UI=ON -DGW_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Debug; then
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
  GW_CTEST_ARGS="-LE e2e" run_ctest "$root/build-asan" asan
  run_whole "$root/build-asan" asan test_e2e
  unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
else
  failed=$((failed + 1))
fi

echo "tests: $passed passed, $failed failed"
[[ $failed -eq 0 && $passed -gt 0 ]]
