#!/usr/bin/env bash
# Drop benchmark of the operation screen against feh, under a private Xvfb without a
# window manager, with a private session bus as a desktop has (see bench/operate_bench.cpp).
#   COUNT=50 ROUNDS=3 bench/operate.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
b=${GW_BUILD_DIR:-$root/build}
work=$(mktemp -d)
xvfb=
bus=
trap '[[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null; [[ -n $bus ]] && kill "$bus" 2>/dev/null; rm -rf "$work"' EXIT
command -v xdotool >/dev/null || { echo "operate: xdotool is missing (scripts/setup.sh)" >&2; exit 1; }
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 300); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "operate: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")
unset QT_QPA_PLATFORM
# The operation screen is single-instance per runtime directory: a private one.
mkdir -m 700 "$work/runtime" && export XDG_RUNTIME_DIR=$work/runtime
unset DBUS_SESSION_BUS_ADDRESS
if command -v dbus-daemon >/dev/null; then
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/runtime/bus" 2>/dev/null &
  bus=$!
  for _ in $(seq 50); do [[ -S $work/runtime/bus ]] && break; sleep 0.1; done
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/runtime/bus
fi
"$b/bench/bench_operate" "${GW_APP:-$b/app/Glasswing}" "$b/tests/gw_dragsource" "${COUNT:-50}" "${ROUNDS:-3}"
