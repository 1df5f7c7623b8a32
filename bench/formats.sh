#!/usr/bin/env bash
# The library readers against their libraries' own command-line decoders, on the 4000 x 3000
# benchmark photo in each format (made here with each library's encoder): the median of
# RUNS reads as the program reads a picture (file to a drawable canvas, in process), beside
# the median wall time of the library's decoder writing its cheapest raw output to memory
# (dwebp -pam; avifdec and heif-convert .y4m, which skips their RGB conversion; tiffcp -c none;
# djxl .ppm), and the decoders' own timings where they print one. Then the CPU a picture
# process spends playing animations: COPIES processes with a 10-frames-a-second animated
# WebP (gif2webp of bench_gif's GIF) beside as many with the GIF. Figures; not a test.
#   RUNS=5 COPIES=10 PARTS="decode play" bench/formats.sh [build-dir]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
b=${1:-${GW_BUILD_DIR:-$root/build}}
runs=${RUNS:-5}
copies=${COPIES:-10}
parts=${PARTS:-decode play}
for tool in cwebp dwebp gif2webp avifenc avifdec heif-enc heif-convert tiffcp cjxl djxl; do
  command -v $tool >/dev/null || { echo "formats: $tool is missing (scripts/setup.sh bench)" >&2; exit 2; }
done
work=$(mktemp -d /dev/shm/gw_formats.XXXXXX 2>/dev/null || mktemp -d)
xvfb=
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if [[ " $parts " == *" decode "* ]]; then
"$b/bench/gw_benchpics" "$work" >/dev/null || exit 1
png=$work/photo-4000x3000.png
echo "making the pictures (encoders' time is no figure)"
cwebp -quiet -mt -q 85 "$png" -o "$work/photo.webp"
avifenc -j all -s 8 "$png" "$work/photo.avif" >/dev/null
heif-enc -q 80 "$png" -o "$work/photo.heic" >/dev/null
"$b/bench/bench_formats" tiff "$work/photo.tif"
cjxl -e 3 "$png" "$work/photo.jxl" >/dev/null 2>&1

median() { sort -n | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : 0)}'; }
wall_ms() {  # command... -> milliseconds of one run
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
decoder() {  # format -> the library's decoder command on its file
  case $1 in
    webp) echo "dwebp -mt $work/photo.webp -pam -o $work/out.pam" ;;
    avif) echo "avifdec -j all $work/photo.avif $work/out.y4m" ;;
    heic) echo "heif-convert $work/photo.heic $work/out.y4m" ;;
    tif) echo "tiffcp -c none $work/photo.tif $work/out.tif" ;;
    jxl) echo "djxl $work/photo.jxl $work/out.ppm" ;;
  esac
}
own_timing() {  # format -> what the decoder itself says, if anything
  case $1 in
    webp) dwebp -mt -v "$work/photo.webp" -pam -o "$work/out.pam" 2>&1 | sed -n 's/.*Time to decode picture: *\([0-9.]*\)s.*/\1/p' |
            awk '{printf "%.0f ms", $1 * 1000}' ;;
    jxl) djxl "$work/photo.jxl" "$work/out.ppm" 2>&1 | grep -o '[0-9.]* MP/s' | head -1 |
           awk '{printf "%.0f ms", 12 / $1 * 1000}' ;;
  esac
}

echo "decode of a 4000 x 3000 photo, ms: median of $runs"
printf '%-6s %10s %10s %14s %14s\n' format glasswing decoder gw/decoder "decoder says"
for f in webp avif heic tif jxl; do
  ours=$("$b/bench/bench_formats" read "$runs" "$work/photo.$f" | awk '{print $2}')
  # shellcheck disable=SC2046
  theirs=$(for _ in $(seq "$runs"); do wall_ms $(decoder $f); done | median)
  said=$(own_timing $f)
  awk -v f="$f" -v o="$ours" -v t="$theirs" -v s="${said:--}" \
    'BEGIN {printf "%-6s %10.1f %10d %13.2fx %14s\n", f, o, t, (t > 0 ? o / t : 0), s}'
done

fi

# Playback CPU: each picture process plays its animation on its own.
[[ " $parts " == *" play "* ]] || exit 0
"$b/bench/bench_gif" --write-animation "$work/anim.gif" >/dev/null
gif2webp -quiet -lossy "$work/anim.gif" -o "$work/anim.webp"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
mkdir -m 700 "$work/runtime" && export XDG_RUNTIME_DIR=$work/runtime
ticks() { local t=0; for p in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo $t; }
hz=$(getconf CLK_TCK)
echo "playing $copies animations together (320 x 240, 10 frames/s): CPU over 10 s, per cent of one core"
for kind in gif webp; do
  pids=()
  for _ in $(seq "$copies"); do
    "$b/app/Glasswing" "$work/anim.$kind" &
    pids+=($!)
  done
  sleep 3  # start-up and the first frames are no part of the figure
  t0=$(ticks "${pids[@]}")
  s0=$(date +%s%N)
  sleep 10
  t1=$(ticks "${pids[@]}")
  s1=$(date +%s%N)
  awk -v k="$kind" -v d="$((t1 - t0))" -v hz="$hz" -v w="$(((s1 - s0) / 1000000))" -v n="$copies" \
    'BEGIN {printf "%-5s %6.1f %% in all, %5.2f %% each\n", k, 100 * d / hz / (w / 1000), 100 * d / hz / (w / 1000) / n}'
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait "${pids[@]}" 2>/dev/null
  pids=()
done
