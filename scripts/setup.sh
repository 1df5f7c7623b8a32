#!/usr/bin/env bash
# Installs the Debian packages Glasswing needs to build, run and test.
# Idempotent and quiet when everything is present; `apt-get update` only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ccache python3
  qt6-base-dev libx11-dev libxcb1-dev libxext-dev zlib1g-dev libisal-dev libjpeg62-turbo-dev libsqlcipher-dev libssl-dev libxml2-dev
  fonts-ipafont-gothic qt6-translations-l10n
  libgtest-dev libgmock-dev xvfb xauth xdotool x11-utils x11-xserver-utils libpng-dev libgif-dev libbenchmark-dev
  clang libclang-rt-14-dev openbox
  desktop-file-utils xdg-utils shared-mime-info libglib2.0-bin
  libwebp-dev libavif-dev libheif-dev libtiff-dev libjxl-dev
)
if [[ "${1:-}" == "--bench" ]]; then PACKAGES+=(feh nsxiv); fi
# The format libraries' own command-line tools: they make the test fixtures
# (tests/fixtures/formats/make.sh) and are the decoders the benchmarks compare with.
if [[ "${1:-}" == "--bench" || "${1:-}" == "--fixtures" ]]; then
  PACKAGES+=(webp libavif-bin libheif-examples libtiff-tools libjxl-tools)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
