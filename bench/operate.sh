#!/usr/bin/env bash
# Drop benchmark of the operation screen against feh, under a private Xvfb without a
# window manager (see bench/operate_bench.cpp). COUNT pictures (default 50).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
b=${GW_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
unset QT_QPA_PLATFORM
"$b/bench/bench_operate" "$b/app/Glasswing" "${COUNT:-50}"
