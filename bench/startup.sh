#!/usr/bin/env bash
# Start-up benchmark: time from process start to the mapped picture window, and peak
# memory (VmHWM), for Glasswing and `feh --borderless` on the same files, median of 9
# launches each under a private Xvfb, printed side by side with ratios.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
b=${GW_BUILD_DIR:-$root/build}
runs=${RUNS:-9}
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
"$b/bench/gw_benchpics" "$work" >/dev/null
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
app=$b/app/Glasswing

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
measure() {  # label, command...
  local label=$1; shift
  : >"$work/ms"; : >"$work/kb"
  for _ in $(seq "$runs"); do
    out=$("$b/bench/gw_xprobe" "$@" 2>/dev/null)
    echo "$out" | sed -n 's/.*ms=\([0-9.]*\).*/\1/p' >>"$work/ms"
    echo "$out" | sed -n 's/.*vmhwm_kb=\([0-9]*\).*/\1/p' >>"$work/kb"
  done
  echo "$(median <"$work/ms") $(median <"$work/kb")"
}

printf '%-26s %12s %12s %12s %12s %9s %9s\n' picture "glasswing ms" "feh ms" "glasswing KiB" "feh KiB" "time x" "mem x"
for pic in photo-4000x3000.jpg picture-1000x1000.bmp; do
  read -r gms gkb < <(measure glasswing "$app" "$work/$pic")
  if command -v feh >/dev/null; then
    read -r fms fkb < <(measure feh feh --borderless "$work/$pic")
  else
    fms=0 fkb=0
  fi
  awk -v p="$pic" -v gms="$gms" -v fms="$fms" -v gkb="$gkb" -v fkb="$fkb" 'BEGIN {
    printf "%-26s %12.1f %12.1f %12d %12d %9.2f %9.2f\n", p, gms, fms, gkb, fkb, (fms>0?gms/fms:0), (fkb>0?gkb/fkb:0) }'
done
