#!/usr/bin/env bash
# Installs what is missing, builds the program (only it, showing the build's progress),
# and runs Glasswing from its application directory.
#   scripts/run.sh photo.jpg     a picture process
#   scripts/run.sh               the operation screen (drop files on it)
#   scripts/run.sh --help        the program's options, keys and files
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" run
needs_display=1
for a in "$@"; do
  case $a in
    --) break ;;
    -h | --help | --version) needs_display=0 ;;
  esac
done
# The program says the same itself; saying it here spares a build that could not be run.
problem=
if ((needs_display)) && [[ -z ${DISPLAY:-} ]]; then
  problem="DISPLAY is not set"
elif ((needs_display)) && ! xdpyinfo >/dev/null 2>&1; then
  problem="cannot open display \"$DISPLAY\""
fi
if [[ -n $problem ]]; then
  if [[ -n ${WAYLAND_DISPLAY:-} || ${XDG_SESSION_TYPE:-} == wayland ]]; then
    problem+=" (this Wayland session offers no X server, such as XWayland)"
  fi
  echo "Glasswing needs an X display: $problem" >&2
  exit 1
fi
GW_BUILD_DIR="$root/build" "$root/scripts/build.sh" --program --progress
# Pictures by their full path (the stored display methods are kept per path); options as given.
args=()
operands=0
for a in "$@"; do
  if ((!operands)) && [[ $a == -* && $a != - ]]; then
    [[ $a == -- ]] && operands=1
    args+=("$a")
  else
    args+=("$(realpath -- "$a")")
  fi
done
exec "$root/build/app/Glasswing" "${args[@]}"
