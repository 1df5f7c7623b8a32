#!/usr/bin/env bash
# Installs what is missing, builds, and runs Glasswing from its application directory.
#   scripts/run.sh photo.jpg     a picture process
#   scripts/run.sh               the operation screen (drop files on it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# The program says the same itself; saying it here spares a build that could not be run.
problem=
if [[ -z ${DISPLAY:-} ]]; then
  problem="DISPLAY is not set"
elif ! xdpyinfo >/dev/null 2>&1; then
  problem="cannot open display \"$DISPLAY\""
fi
if [[ -n $problem ]]; then
  if [[ -n ${WAYLAND_DISPLAY:-} || ${XDG_SESSION_TYPE:-} == wayland ]]; then
    problem+=" (this Wayland session offers no X server, such as XWayland)"
  fi
  echo "Glasswing needs an X display: $problem" >&2
  exit 1
fi
"$root/scripts/build.sh"
args=()
for a in "$@"; do args+=("$(realpath -- "$a")"); done
exec "$root/build/app/Glasswing" "${args[@]}"
