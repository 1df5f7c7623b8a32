#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints its figures and ratios. Not a test.
#   scripts/bench.sh            all of them
#   scripts/bench.sh startup    only the start-up comparison (others: raster png orient gif store display operate formats animation next)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" bench || exit 1
GW_BUILD_DIR="$root/build" "$root/scripts/build.sh" || exit 1
b=$root/build/bench
want=${1:-all}
run() { [[ $want == all || $want == "$1" ]]; }

run raster && [[ -x $b/bench_raster ]] && { echo "== raster"; "$b/bench_raster"; }
run png && [[ -x $b/bench_png ]] && { echo "== png"; "$b/bench_png"; }
run orient && [[ -x $b/bench_orient_icc ]] && { echo "== turned and P3-tagged JPEG against upright"; "$b/bench_orient_icc"; }
run gif && [[ -x $b/bench_gif ]] && { echo "== gif"; "$b/bench_gif"; }
run store && [[ -x $b/bench_store ]] && { echo "== store"; "$b/bench_store"; }
run display && [[ -x $b/bench_display ]] && { echo "== display"; QT_QPA_PLATFORM=offscreen "$b/bench_display"; }
run startup && { echo "== start-up: time to the picture's pixels and memory per process, against feh, nsxiv and plain Qt"; "$root/bench/startup.sh"; }
run operate && { echo "== drop of 50 pictures on the operation screen, against feh"; "$root/bench/operate.sh"; }
run gifcpu && [[ -x $root/bench/gif_cpu.sh ]] && { echo "== gif playback CPU"; "$root/bench/gif_cpu.sh"; }
run formats && { echo "== WebP, AVIF, HEIF, TIFF and JPEG XL against their libraries' decoders; animation CPU"; "$root/bench/formats.sh"; }
run animation && [[ -x $b/bench_animation ]] && { echo "== ten animations at 10 fps, at their size and zoomed"; QT_QPA_PLATFORM=offscreen "$b/bench_animation"; }
run next && [[ -x $b/bench_next_picture ]] && { echo "== Page Down to the next picture against a fresh open"; QT_QPA_PLATFORM=offscreen "$b/bench_next_picture"; }
