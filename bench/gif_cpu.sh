#!/usr/bin/env bash
# CPU a picture process uses while it plays a 10-frames-per-second GIF: starts the program
# under Xvfb on a generated 320 x 240, 20-frame loop, lets it settle, then reads its
# user + system time from /proc/<pid>/stat over 10 seconds. Prints a figure; not a test.
#
#   bench/gif_cpu.sh [build-dir]     (default: build; needs app/Glasswing and bench/bench_gif)
set -euo pipefail
build=${1:-build}
app=$build/app/Glasswing
gen=$build/bench/bench_gif
for f in "$app" "$gen"; do
  [[ -x $f ]] || { echo "gif_cpu: $f is missing; build it first" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "gif_cpu: Xvfb is not installed" >&2; exit 2; }

tmp=$(mktemp -d)
xvfb=""
prog=""
cleanup() {
  [[ -n $prog ]] && kill "$prog" 2>/dev/null || true
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

"$gen" --write-animation "$tmp/anim.gif"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [[ -s $tmp/display ]] && break; sleep 0.1; done
display=":$(cat "$tmp/display")"

DISPLAY=$display "$app" "$tmp/anim.gif" &
prog=$!
sleep 2  # start-up and the first frames are not part of the figure

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks "$prog")
s0=$(date +%s.%N)
sleep 10
t1=$(ticks "$prog")
s1=$(date +%s.%N)
awk -v d="$((t1 - t0))" -v hz="$hz" -v a="$s0" -v b="$s1" 'BEGIN {
  cpu = d / hz; wall = b - a
  printf "GIF playback, 10 frames/s, 320x240: %.3f s CPU in %.1f s = %.2f %% of one core\n", cpu, wall, 100 * cpu / wall
}'
