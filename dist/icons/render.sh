#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from its SVG. Run after changing the SVG
# and commit the PNGs: installing then needs no renderer. Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
svg=$here/hicolor/scalable/apps/glasswing.svg
for n in 16 22 24 32 48 64 128 256; do
  mkdir -p "$here/hicolor/${n}x${n}/apps"
  rsvg-convert -w "$n" -h "$n" "$svg" -o "$here/hicolor/${n}x${n}/apps/glasswing.png"
done
