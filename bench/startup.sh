#!/usr/bin/env bash
# Start-up benchmark: time from exec until the picture's own pixels are on the screen
# (gw_xprobe watches a marker square of the picture at a known point), for Glasswing,
# `feh --borderless`, nsxiv and two plain Qt 6 viewers (gw_qtviewer: "qt" paints a QImage
# directly and plays an animation with a QImageReader loop; "qtlabel" is a QLabel with a
# QPixmap or a QMovie), on a 4000 × 3000 JPEG and PNG, a 1000 × 1000 BMP and 500 × 500
# animations of 1, 10 and 50 photo-like frames, and the 4000 × 3000 photo as WebP, AVIF,
# HEIC, TIFF and JPEG XL (FORMATS="webp jxl" for fewer, FORMATS= for none); then the memory per
# process (PSS) with COPIES (50) of each open at once. Launches are interleaved (one of
# each program in turn, each round starting with the next one, RUNS rounds) so a busy
# machine weighs on all alike; prints medians with the range, and ratios. Under a
# private Xvfb, no window manager.
#   RUNS=11 COPIES=50 PSS_RUNS=3 ONLY="jpg bmp" VIEWERS="glasswing feh" BEFORE=/path/to/Glasswing bench/startup.sh
# BEFORE adds an older build of the program as one more interleaved column ("before").
# A desktop session has a session bus, so the run has a private one (dbus-daemon); without
# one every toolkit program forks a bus launcher at start. NO_BUS=1 measures without it.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
b=${GW_BUILD_DIR:-$root/build}
runs=${RUNS:-11}
copies=${COPIES:-50}
pss_runs=${PSS_RUNS:-3}
work=$(mktemp -d)
xvfb=
bus=
trap '[[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null; [[ -n $bus ]] && kill "$bus" 2>/dev/null; rm -rf "$work"' EXIT
"$b/bench/gw_benchpics" "$work" >/dev/null || { echo "startup: cannot write the pictures" >&2; exit 1; }
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
DISPLAY=:$(cat "$work/display")
export DISPLAY
mkdir -m 700 "$work/runtime" && export XDG_RUNTIME_DIR=$work/runtime
unset DBUS_SESSION_BUS_ADDRESS
if [[ -z ${NO_BUS:-} ]] && command -v dbus-daemon >/dev/null; then
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/runtime/bus" 2>/dev/null &
  bus=$!
  for _ in $(seq 50); do [[ -S $work/runtime/bus ]] && break; sleep 0.1; done
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/runtime/bus
fi
marker=e020c0  # gw_benchpics' marker, at each picture's centre and at 150,150
probe=$b/bench/gw_xprobe

viewers=(glasswing)
[[ -n ${BEFORE:-} && -x ${BEFORE:-} ]] && viewers+=(before)
command -v feh >/dev/null && viewers+=(feh)
command -v nsxiv >/dev/null && viewers+=(nsxiv)
[[ -x $b/bench/gw_qtviewer ]] && viewers+=(qt qtlabel)
if [[ -n ${VIEWERS:-} ]]; then  # e.g. VIEWERS="glasswing before feh"
  sel=()
  for v in "${viewers[@]}"; do [[ " $VIEWERS " == *" $v "* ]] && sel+=("$v"); done
  viewers=("${sel[@]}")
fi

# The command of a viewer, and where its window shows the marker: Glasswing's window is
# the picture's size, feh's is at most the screen's with the picture centred (centre =
# picture centre either way); nsxiv's 800 × 600 window centres a smaller picture and
# shows a larger one from its origin at 100 %; the Qt viewer keeps the picture's origin.
app=${GW_APP:-$b/app/Glasswing}
cmd() {  # viewer picture
  local corner=150,150
  case $1 in
    glasswing) echo "--pixel c=$marker $app $2" ;;
    before) echo "--pixel c=$marker $BEFORE $2" ;;
    feh) echo "--pixel c=$marker feh --borderless $2" ;;
    nsxiv) [[ $2 == *500x500* ]] && corner=c; echo "--pixel $corner=$marker nsxiv -b -z 100 $2" ;;
    qt) echo "--pixel $corner=$marker $b/bench/gw_qtviewer $2" ;;
    qtlabel) echo "--pixel $corner=$marker $b/bench/gw_qtviewer --label $2" ;;
  esac
}

stats() {  # file -> "median min max" (0 0 0 when empty)
  sort -n "$1" | awk '{a[NR]=$1} END {if (NR==0) print "0 0 0"; else print a[int((NR+1)/2)], a[1], a[NR]}'
}

pics=(photo-4000x3000.jpg photo-4000x3000.png picture-1000x1000.bmp anim-500x500x1.gif anim-500x500x10.gif
  anim-500x500x50.gif)
# The library formats, made from the PNG with each library's encoder (not timed).
encode() {  # extension -> the encoder command writing $work/photo-4000x3000.<extension>
  local png=$work/photo-4000x3000.png out=$work/photo-4000x3000.$1
  case $1 in
    webp) cwebp -quiet -mt -q 85 "$png" -o "$out" ;;
    avif) avifenc -j all -s 8 "$png" "$out" >/dev/null ;;
    heic) heif-enc -q 80 "$png" -o "$out" >/dev/null ;;
    tif) "$b/bench/bench_formats" tiff "$out" >/dev/null ;;
    jxl) cjxl -e 3 "$png" "$out" >/dev/null 2>&1 ;;
  esac
}
for f in ${FORMATS-webp avif heic tif jxl}; do
  [[ -n ${ONLY:-} && " $ONLY " != *" $f "* ]] && continue
  [[ -f $work/photo-4000x3000.png ]] && encode "$f" 2>/dev/null && pics+=("photo-4000x3000.$f")
done
if [[ -n ${ONLY:-} ]]; then
  sel=()
  for p in "${pics[@]}"; do for o in $ONLY; do [[ $p == *"$o"* ]] && sel+=("$p"); done; done
  pics=("${sel[@]}")
fi

echo "time from exec to the picture's pixels on the screen, ms: median [min-max] of $runs interleaved rounds" \
  "($([[ -n $bus ]] && echo "with" || echo "without") a session bus)"
for ((r = 0; r < runs; ++r)); do
  # Each round starts with the next viewer: a launch right after another viewer has ended
  # finds the X server still busy with that client (an animation's last frames, say), and
  # a program that starts on both cores pays more for it; rotating spreads that evenly.
  order=("${viewers[@]:r % ${#viewers[@]}}" "${viewers[@]:0:r % ${#viewers[@]}}")
  for pic in "${pics[@]}"; do
    [[ -f $work/$pic ]] || continue
    for v in "${order[@]}"; do
      # shellcheck disable=SC2046
      out=$("$probe" --timeout-ms 20000 $(cmd "$v" "$work/$pic") 2>>"$work/errors")
      sed -n 's/^ms=\([0-9]*\).*/\1/p' <<<"$out" >>"$work/$pic.$v.ms"
      sed -n 's/.*map_ms=\([0-9]*\).*/\1/p' <<<"$out" >>"$work/$pic.$v.map"
      sed -n 's/.*vmhwm_kb=\([0-9]*\).*/\1/p' <<<"$out" >>"$work/$pic.$v.kb"
    done
  done
done

printf '%-24s' picture
for v in "${viewers[@]}"; do printf ' %18s' "$v"; done
for v in "${viewers[@]}"; do [[ $v != glasswing ]] && printf ' %9s' "gw/$v"; done
printf ' %12s %12s\n' "gw map ms" "gw peak MiB"
for pic in "${pics[@]}"; do
  [[ -f $work/$pic ]] || continue
  printf '%-24s' "$pic"
  declare -A med=()
  for v in "${viewers[@]}"; do
    read -r m lo hi < <(stats "$work/$pic.$v.ms")
    med[$v]=$m
    printf ' %18s' "$m [$lo-$hi]"
  done
  for v in "${viewers[@]}"; do
    [[ $v == glasswing ]] && continue
    awk -v g="${med[glasswing]}" -v o="${med[$v]}" 'BEGIN {printf " %8.2fx", (o>0 ? g/o : 0)}'
  done
  read -r gm _ < <(stats "$work/$pic.glasswing.map")
  read -r gk _ < <(stats "$work/$pic.glasswing.kb")
  awk -v m="$gm" -v k="$gk" 'BEGIN {printf " %12d %12.1f\n", m, k/1024}'
  unset med
done

if ((copies > 0)); then
  pic=picture-1000x1000.bmp
  echo "memory per process with $copies open at once ($pic): PSS MiB, median of $pss_runs interleaved rounds"
  for ((r = 0; r < pss_runs; ++r)); do
    for v in "${viewers[@]}"; do
      # shellcheck disable=SC2046
      set -- $(cmd "$v" "$work/$pic")
      out=$("$probe" --timeout-ms 180000 --copies "$copies" "${@:3}" 2>>"$work/errors")
      sed -n 's/^pss_kb=\([0-9]*\).*/\1/p' <<<"$out" >>"$work/pss.$v"
    done
  done
  printf '%-24s' "PSS per process"
  declare -A pss=()
  for v in "${viewers[@]}"; do
    read -r m lo hi < <(stats "$work/pss.$v")
    pss[$v]=$m
    printf ' %18s' "$(awk -v m="$m" -v l="$lo" -v h="$hi" 'BEGIN {printf "%.2f [%.2f-%.2f]", m/1024, l/1024, h/1024}')"
  done
  for v in "${viewers[@]}"; do
    [[ $v == glasswing ]] && continue
    awk -v g="${pss[glasswing]}" -v o="${pss[$v]}" 'BEGIN {printf " %8.2fx", (o>0 ? g/o : 0)}'
  done
  echo
fi
if grep -q '^gw_xprobe:' "$work/errors"; then
  echo "probe failures (runs left out):"
  grep '^gw_xprobe:' "$work/errors" | sort | uniq -c | head -20
fi
