#!/usr/bin/env bash
# Installs what is missing, builds, and runs Glasswing from its application directory.
#   scripts/run.sh photo.jpg     a picture process
#   scripts/run.sh               the operation screen (drop files on it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
args=()
for a in "$@"; do args+=("$(realpath -- "$a")"); done
exec "$root/build/app/Glasswing" "${args[@]}"
