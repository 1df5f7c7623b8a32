#!/usr/bin/env bash
# Builds the Debian package glasswing_<version>_<arch>.deb from this tree:
#   scripts/package.sh [--out DIR]      DIR: the build directory unless given
#     /usr/bin/glasswing                 a link to the program
#     /usr/lib/glasswing/Glasswing       the program (its folder holds no data: each user's
#                                        settings, database and log go to their XDG folders)
#     /usr/lib/glasswing/glasswing-formats.so  the WebP, AVIF, HEIF, TIFF and JPEG XL readers
#     /usr/share/glasswing/              the settings and database copied at a user's first start
#     /usr/share/applications, icons, the man page glasswing(1), doc/glasswing/copyright
# The version is the program's own (glasswing --version, from its version block); the
# dependencies are computed from the libraries the program links and opens.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${GW_BUILD_DIR:-$root/build}
out=$build
usage() { sed -n '2,10s/^# \{0,1\}//p' "$0"; }
while (($#)); do
  case $1 in
    --out) [[ $# -ge 2 ]] || { echo "package: --out needs a folder" >&2; exit 2; }; out=$2; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "package: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
"$root/scripts/setup.sh" package
# Only the program and the files it ships, brought up to date.
GW_BUILD_DIR=$build "$root/scripts/build.sh" --program >/dev/null
app=$build/app

version=$("$app/Glasswing" --version | sed -n '1s/^[^ ]* //p')
[[ $version =~ ^[0-9][A-Za-z0-9.+~]*$ ]] || { echo "package: no usable version from Glasswing --version: '$version'" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb=$out/glasswing_${version}_${arch}.deb

stage=$(mktemp -d /tmp/gw-package-XXXXXX)
trap 'rm -rf -- "$stage"' EXIT
pkg=$stage/root
umask 022
mkdir -p "$pkg/DEBIAN"

# The program, without its debugging data (its version block is loaded, so it stays).
install -d "$pkg/usr/lib/glasswing" "$pkg/usr/bin"
strip --remove-section=.comment --remove-section=.note -o "$pkg/usr/lib/glasswing/Glasswing" "$app/Glasswing"
chmod 755 "$pkg/usr/lib/glasswing/Glasswing"
# The library formats' readers, opened by the program at the first such picture.
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
  -o "$pkg/usr/lib/glasswing/glasswing-formats.so" "$app/glasswing-formats.so"
chmod 644 "$pkg/usr/lib/glasswing/glasswing-formats.so"
ln -s ../lib/glasswing/Glasswing "$pkg/usr/bin/glasswing"
# The templates: readable by all (the password is the shipped default); a user's copy is private.
install -D -m 644 "$app/conf/Glasswing.xml" "$pkg/usr/share/glasswing/Glasswing.xml"
install -D -m 644 "$app/db/Glasswing.wlv" "$pkg/usr/share/glasswing/Glasswing.wlv"

text=$(<"$root/dist/glasswing.desktop.in")
text=${text//@EXEC@/glasswing}
text=${text//@TRYEXEC@/glasswing}
install -d "$pkg/usr/share/applications"
printf '%s\n' "$text" >"$pkg/usr/share/applications/glasswing.desktop"
chmod 644 "$pkg/usr/share/applications/glasswing.desktop"
(cd "$root/dist/icons" && find hicolor -type f -name 'glasswing.*' -print0) |
  while IFS= read -r -d '' icon; do install -D -m 644 "$root/dist/icons/$icon" "$pkg/usr/share/icons/$icon"; done

install -d "$pkg/usr/share/man/man1" "$pkg/usr/share/doc/glasswing"
gzip -9n <"$root/dist/glasswing.1" >"$pkg/usr/share/man/man1/glasswing.1.gz"
install -m 644 "$root/dist/copyright" "$pkg/usr/share/doc/glasswing/copyright"

maintainer="${DEBFULLNAME:-Glasswing developers} <${DEBEMAIL:-glasswing@users.noreply.github.com}>"
# The date of the last commit, so that the same tree gives the same package.
when=$(git -C "$root" log -1 --format=%cD 2>/dev/null || true)
[[ -n $when ]] || when=$(date -R)
printf '%s\n' "glasswing ($version) unstable; urgency=medium" "" \
  "  * Built from the Glasswing source tree." "" " -- $maintainer  $when" |
  gzip -9n >"$pkg/usr/share/doc/glasswing/changelog.gz"
chmod 644 "$pkg/usr/share/doc/glasswing/changelog.gz" "$pkg/usr/share/man/man1/glasswing.1.gz"

# Dependencies: what the program links (dpkg-shlibdeps reads the packages' shlibs and
# symbols files), the libraries it opens at run time (the build lists their names), and
# the toolkit's X11 platform plugin.
mkdir -p "$stage/src/debian"
printf 'Source: glasswing\n\nPackage: glasswing\nArchitecture: any\n' >"$stage/src/debian/control"
linked=$(cd "$stage/src" && dpkg-shlibdeps -O --warnings=0 -e"$pkg/usr/lib/glasswing/Glasswing" \
  -e"$pkg/usr/lib/glasswing/glasswing-formats.so" | sed -n 's/^shlibs:Depends=//p')
owner_of() {  # the package holding a file matching the pattern, for this architecture
  dpkg-query -S "$1" 2>/dev/null | sed -n "s/^\([^:,]*\)\(:$arch\)\{0,1\}: .*/\1/p" | head -n 1
}
opened=()
while IFS= read -r soname; do
  [[ -n $soname ]] || continue
  p=$(owner_of "*/$soname")
  [[ -n $p ]] || { echo "package: no installed package holds $soname" >&2; exit 1; }
  # "libsqlcipher.so.0" is "libsqlcipher 0" in the shlibs file.
  name=${soname%%.so.*} sover=${soname#*.so.}
  dep=$(dpkg-query --control-show "$p:$arch" shlibs 2>/dev/null | awk -v n="$name" -v v="$sover" \
    '$1 == n && $2 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print; exit }' || true)
  opened+=("${dep:-$p}")
done <"$build/opened-libraries.txt"
plugin=$(owner_of '*/qt6/plugins/platforms/libqxcb.so')
# Japanese texts need these fonts (the program substitutes them for the designed ones).
depends=$(printf '%s\n' "$linked" "${opened[@]}" "$plugin" fonts-ipafont-gothic |
  tr ',' '\n' | sed 's/^ *//; s/ *$//' | awk 'NF && !seen[$1]++' | paste -sd, | sed 's/,/, /g')

size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
cat >"$pkg/DEBIAN/control" <<EOF
Package: glasswing
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Section: graphics
Priority: optional
Description: frameless picture viewer for X11
 Glasswing shows JPEG, BMP, PNG and GIF pictures, animated GIFs included, each
 in a window of its own without frame, title bar or border, sized to the
 picture and centred on the screen. Every picture runs in a process of its
 own. Drag to move, drag a corner to resize, turn the wheel to shift,
 double-click to enlarge; the right button opens a menu to zoom, fit, save
 the current display and record the window's geometry per picture.
 .
 Started without a picture it is a launcher: files dropped on it open in
 their own picture windows and can be raised or closed from its list.
EOF
(cd "$pkg" && find . -path ./DEBIAN -prune -o -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum |
  sed 's|  \./|  |') >"$pkg/DEBIAN/md5sums"
chmod 644 "$pkg/DEBIAN/control" "$pkg/DEBIAN/md5sums"

mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$deb" >/dev/null
echo "package: $deb"
