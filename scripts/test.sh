#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test layer:
#   unit and conformance (GoogleTest), integration (Qt offscreen), end-to-end (the real
#   program under Xvfb), and the unit tests again under AddressSanitizer + UBSan
#   (which also replay the fuzz crash corpus).
# Ends with one line "tests: N passed, N failed" and a non-zero exit on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" test || exit 1

passed=0 failed=0
run_ctest() {  # build dir, label
  local log="$1/ctest.log"
  (cd "$1" && ctest --output-on-failure --timeout 300 -j2) >"$log" 2>&1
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

echo "== build"
if GW_BUILD_DIR="$root/build" "$root/scripts/build.sh"; then
  echo "== unit, conformance, integration, end-to-end"
  run_ctest "$root/build" main
  # The conformance summary (ctest keeps the output of passing tests to itself).
  "$root/build/tests/test_png" --gtest_filter='PngSuite.*' 2>/dev/null | grep '^pngsuite:' | sed 's|^|[main] |'
else
  failed=$((failed + 1))
fi

echo "== unit tests under AddressSanitizer + UBSan"
if GW_BUILD_DIR="$root/build-asan" "$root/scripts/build.sh" -DGW_SANITIZE=ON -DGW_BUILD_UI=OFF -DCMAKE_BUILD_TYPE=Debug; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest "$root/build-asan" asan
else
  failed=$((failed + 1))
fi

echo "tests: $passed passed, $failed failed"
[[ $failed -eq 0 && $passed -gt 0 ]]
