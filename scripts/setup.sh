#!/usr/bin/env bash
# Installs the Debian packages Glasswing needs for a purpose:
#   scripts/setup.sh [PURPOSE...]     PURPOSE: run, test (the default), bench, fuzz, package, fixtures
#     run      build and run the program
#     test     run, plus what every test layer needs (the packaging checks included)
#     bench    test, plus the peer viewers the benchmarks compare with
#     fuzz     the clang toolchain of the fuzz targets
#     package  run, plus the tools that build the Debian package
#     fixtures run, plus the format libraries' tools that make tests/fixtures/formats
# Idempotent and quiet when everything is present; `apt-get update` only when something is
# missing. Without root or sudo it names the packages to install and stops.
set -euo pipefail

RUN=(
  build-essential cmake pkg-config ccache
  qt6-base-dev libx11-dev libxcb1-dev libxext-dev zlib1g-dev libisal-dev libjpeg62-turbo-dev libsqlcipher-dev libssl-dev libxml2-dev
  fonts-ipafont-gothic qt6-translations-l10n x11-utils liblcms2-dev
  libwebp-dev libavif-dev libheif-dev libtiff-dev libjxl-dev
)
PACKAGE=(dpkg-dev binutils)
TEST=(
  python3
  libgtest-dev libgmock-dev xvfb xauth xdotool x11-xserver-utils libpng-dev libgif-dev libxcb-res0-dev
  liblcms2-utils openbox
  xcompmgr xclip
  desktop-file-utils xdg-utils shared-mime-info libglib2.0-bin
  lintian
)
# The format libraries' own command-line tools: they make the test fixtures
# (tests/fixtures/formats/make.sh) and are the decoders the benchmarks compare with.
FORMAT_TOOLS=(webp libavif-bin libheif-examples libtiff-tools libjxl-tools)
BENCH=(libbenchmark-dev feh nsxiv "${FORMAT_TOOLS[@]}")
FUZZ=(clang libclang-rt-14-dev)

purposes=("$@")
((${#purposes[@]})) || purposes=(test)
PACKAGES=()
for purpose in "${purposes[@]}"; do
  case $purpose in
    run) PACKAGES+=("${RUN[@]}") ;;
    package) PACKAGES+=("${RUN[@]}" "${PACKAGE[@]}") ;;
    test) PACKAGES+=("${RUN[@]}" "${PACKAGE[@]}" "${TEST[@]}") ;;
    bench | --bench) PACKAGES+=("${RUN[@]}" "${PACKAGE[@]}" "${TEST[@]}" "${BENCH[@]}") ;;
    fuzz) PACKAGES+=("${RUN[@]}" "${FUZZ[@]}") ;;
    fixtures) PACKAGES+=("${RUN[@]}" "${FORMAT_TOOLS[@]}") ;;
    -h | --help) sed -n '2,11s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "setup: unknown purpose '$purpose' (run, test, bench, fuzz, package, fixtures)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: these packages are missing: ${missing[*]}" >&2
    echo "setup: there is no sudo here; as root, run:  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  SUDO=(sudo)
fi
echo "setup: installing ${missing[*]}"
# Another installation running at the same time is waited for, not failed on.
lock=(-o DPkg::Lock::Timeout=600)
"${SUDO[@]}" apt-get "${lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get "${lock[@]}" install -y --no-install-recommends "${missing[@]}"
