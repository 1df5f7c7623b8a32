#!/usr/bin/env bash
# End-to-end: scripts/install.sh and scripts/uninstall.sh in a temporary HOME, the desktop
# entry run as a launcher runs it (GIO) under a private Xvfb, without a session bus.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
export GW_BUILD_DIR=$2
for tool in Xvfb xdotool xwininfo desktop-file-validate xdg-mime gio; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

tmp=$(mktemp -d /tmp/gw-install-XXXXXX)
xvfb=""
lib=""
cleanup() {
  local p
  # Only processes of our own: Xvfb, and pictures running the executable we installed.
  if [[ -n $lib ]]; then
    for p in $(pictures); do kill -KILL "$p" 2>/dev/null || true; done
  fi
  [[ -n $xvfb ]] && { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; }
  rm -rf -- "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
check() { local what=$1; shift; "$@" || fail "$what"; }

export HOME=$tmp/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run
unset XDG_DATA_HOME
export XDG_DATA_DIRS=/usr/local/share:/usr/share
export DBUS_SESSION_BUS_ADDRESS=unix:path=$tmp/no-bus  # nothing listens: no session bus
unset DBUS_STARTER_ADDRESS
mkdir -p "$HOME" "$tmp/work"
mkdir -m 700 "$XDG_RUNTIME_DIR"

listing() { (cd "$HOME" && find . | LC_ALL=C sort); }
# Processes running the installed executable, whoever started them.
pictures() {
  local e
  for e in /proc/[0-9]*/exe; do
    [[ $(readlink "$e" 2>/dev/null) == "$lib/Glasswing" ]] && { e=${e#/proc/}; echo "${e%/exe}"; }
  done
  return 0
}
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }

before=$(listing)

# --- install into the default prefix, ~/.local
"$src/scripts/install.sh" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }
prefix=$HOME/.local
lib=$prefix/lib/glasswing
entry=$prefix/share/applications/glasswing.desktop
check "executable" test -x "$lib/Glasswing"
check "settings" cmp -s "$GW_BUILD_DIR/app/conf/Glasswing.xml" "$lib/conf/Glasswing.xml"
check "database" cmp -s "$GW_BUILD_DIR/app/db/Glasswing.wlv" "$lib/db/Glasswing.wlv"
check "settings readable by their owner only" test "$(stat -c %a "$lib/conf/Glasswing.xml")" = 600
check "an empty log directory" test -d "$lib/log" -a -z "$(ls -A "$lib/log")"
check "the link" test "$(readlink "$prefix/bin/glasswing")" = "$lib/Glasswing"
check "scalable icon" test -s "$prefix/share/icons/hicolor/scalable/apps/glasswing.svg"
for n in 16 22 24 32 48 64 128 256; do
  check "${n}px icon" test "$(png_size "$prefix/share/icons/hicolor/${n}x${n}/apps/glasswing.png")" = "${n}x${n}"
done
desktop-file-validate "$entry" || fail "desktop-file-validate"
check "Exec names the link, one file per process" grep -qx "Exec=$prefix/bin/glasswing %f" "$entry"
check "MimeType" grep -qx "MimeType=image/jpeg;image/png;image/gif;image/bmp;image/webp;image/avif;image/heic;image/heif;image/tiff;image/jxl;" "$entry"
# No default-program choice written without --default (where no choice exists at all,
# launchers may still fall back to the first handler they find).
check "only ~/.local touched" test -z "$(listing | grep -v -e '^\.$' -e '^\./\.local\(/\|$\)')"

# --- reinstall with --default keeps the user's settings and database byte for byte; over
# an installation made before install kept checksums, files equal to its own are its own
rm "$lib/install-manifest"
sed -i 's|<FORM_AUTO_SIZE>true<|<FORM_AUTO_SIZE>false<|' "$lib/conf/Glasswing.xml"
printf 'the user was here' >>"$lib/db/Glasswing.wlv"
sums=$(cd "$lib" && sha256sum conf/Glasswing.xml db/Glasswing.wlv)
"$src/scripts/install.sh" --default >"$tmp/install.log" || { cat "$tmp/install.log"; fail "reinstall"; }
check "reinstall kept settings and database" test "$(cd "$lib" && sha256sum conf/Glasswing.xml db/Glasswing.wlv)" = "$sums"
for type in image/jpeg image/png image/gif image/bmp; do
  check "default for $type" test "$(xdg-mime query default "$type")" = glasswing.desktop
done

# --- the entry run as a launcher runs it: two files, two picture processes
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 200); do grep -q . "$tmp/display" 2>/dev/null && break; sleep 0.05; done
DISPLAY=:$(head -n1 "$tmp/display")
export DISPLAY
[[ $DISPLAY != : ]] || fail "Xvfb did not start"
cp "$src/samples/ring.png" "$tmp/work/a ring.png"
cp "$src/samples/sunset.jpg" "$tmp/work/sunset.jpg"
gio launch "$entry" "$tmp/work/a ring.png" "$tmp/work/sunset.jpg" || fail "gio launch"
window_of() {  # a mapped window titled exactly $1
  local w
  for _ in $(seq 400); do  # up to 20 s: a busy machine starts Qt slowly
    for w in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
      [[ $(xdotool getwindowname "$w") == "$1" ]] && { echo "$w"; return 0; }
    done
    sleep 0.05
  done
  return 1
}
w1=$(window_of "a ring.png") || fail "no window for a ring.png"
w2=$(window_of "sunset.jpg") || fail "no window for sunset.jpg"
for w in $w1 $w2; do xwininfo -id "$w" | grep -q IsViewable || fail "window $w is not viewable"; done
p1=$(xdotool getwindowpid "$w1") p2=$(xdotool getwindowpid "$w2")
check "two processes" test "$p1" != "$p2"
check "only those two run" test "$(pictures | sort | xargs)" = "$(printf '%s\n' "$p1" "$p2" | sort | xargs)"
for p in $p1 $p2; do
  args=$(tr '\0' '\n' <"/proc/$p/cmdline")
  check "one file per process" test "$(wc -l <<<"$args")" = 2
  check "started through the link" test "$(head -n1 <<<"$args")" = "$prefix/bin/glasswing"
done
# Through the link it found its own settings and database: no error box, nothing logged.
check "no other window" test "$(xdotool search --onlyvisible --name . | wc -l)" = 2
check "nothing logged" test -z "$(ls -A "$lib/log")"
kill "$p1" "$p2"
for _ in $(seq 200); do [[ -z $(pictures) ]] && break; sleep 0.05; done
check "the pictures ended" test -z "$(pictures)"

# --- uninstall: the entry and the link go; the user's files stay until --purge
"$src/scripts/uninstall.sh" >/dev/null || fail "uninstall"
check "entry removed" test ! -e "$entry"
check "link removed" test ! -L "$prefix/bin/glasswing"
check "uninstall kept settings and database" test "$(cd "$lib" && sha256sum conf/Glasswing.xml db/Glasswing.wlv)" = "$sums"
[[ $(xdg-mime query default image/png) != glasswing.desktop ]] || fail "default handler left behind"
kept=$(printf '%s\n' "$before" ./.local ./.local/lib ./.local/lib/glasswing ./.local/lib/glasswing/install-record \
  ./.local/lib/glasswing/conf ./.local/lib/glasswing/conf/Glasswing.xml \
  ./.local/lib/glasswing/db ./.local/lib/glasswing/db/Glasswing.wlv ./.local/lib/glasswing/log | LC_ALL=C sort)
[[ $(listing) == "$kept" ]] || { diff <(echo "$kept") <(listing); fail "uninstall left other files"; }
"$src/scripts/uninstall.sh" --purge >/dev/null || fail "uninstall --purge"
[[ $(listing) == "$before" ]] || { diff <(echo "$before") <(listing); fail "purge left files"; }

# --- a prefix with characters the desktop entry must quote; one with '%' is refused
odd="$tmp/odd dir/p \$&'\"\\x"
"$src/scripts/install.sh" "$odd" >/dev/null || fail "install into an odd prefix"
desktop-file-validate "$odd/share/applications/glasswing.desktop" || fail "desktop-file-validate (odd prefix)"
lib=$odd/lib/glasswing
gio launch "$odd/share/applications/glasswing.desktop" "$tmp/work/sunset.jpg" || fail "gio launch (odd prefix)"
w=$(window_of "sunset.jpg") || fail "no window from the odd prefix"
kill "$(xdotool getwindowpid "$w")"
for _ in $(seq 200); do [[ -z $(pictures) ]] && break; sleep 0.05; done
"$src/scripts/uninstall.sh" "$odd" --purge >/dev/null || fail "uninstall (odd prefix)"
check "odd prefix removed with the directory install made" test ! -e "$tmp/odd dir"
if "$src/scripts/install.sh" "$tmp/100%" >/dev/null 2>&1; then fail "a prefix with % was accepted"; fi
check "nothing made for a refused prefix" test ! -e "$tmp/100%"
# --- only what install wrote is replaced or removed; the user's default programs come back
own=$tmp/own
icon=share/icons/hicolor
theirs=(share/applications/glasswing.desktop "$icon/48x48/apps/glasswing.png" "$icon/20x20/apps/glasswing.png"
  "$icon/512x512/apps/glasswing.svg")
for f in "${theirs[@]}"; do
  mkdir -p "$own/$(dirname "$f")"
  printf 'the user made %s\n' "$f" >"$own/$f"
done
mkdir -p "$XDG_CONFIG_HOME"
printf '[Default Applications]\nimage/png=other.desktop\nimage/gif=viewer.desktop;other.desktop;\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"
foreign="not installed by Glasswing" changed="changed since Glasswing installed it"
named() {  # LOG SCRIPT WHY COUNT FILE...: each file named once, and nothing else named
  local log=$1 script=$2 why=$3 count=$4 f
  shift 4
  for f; do
    check "$script names $f once" test "$(grep -cxF -- "$script: kept $own/$f: $why" "$log")" = 1
  done
  check "$script names $count files" test "$(wc -l <"$log")" = "$count"
}
"$src/scripts/install.sh" "$own" --default >/dev/null 2>"$tmp/err" || { cat "$tmp/err"; fail "install beside the user's files"; }
named "$tmp/err" install "$foreign" 2 share/applications/glasswing.desktop "$icon/48x48/apps/glasswing.png"
check "an icon beside the user's" cmp -s "$src/dist/icons/hicolor/32x32/apps/glasswing.png" "$own/$icon/32x32/apps/glasswing.png"

# An earlier version's icon, as that version installed it, is upgraded; one the user
# changed is kept; the choices --default replaced are remembered from the first time.
printf 'an older icon' >"$own/$icon/64x64/apps/glasswing.png"
older=$(printf 'an older icon' | sha256sum | cut -d' ' -f1)
sed -i "s|^[0-9a-f]*\(  $own/$icon/64x64/apps/glasswing.png\)\$|$older\1|" "$own/lib/glasswing/install-manifest"
printf 'the user drew on it' >>"$own/$icon/32x32/apps/glasswing.png"
"$src/scripts/install.sh" "$own" --default >/dev/null 2>"$tmp/err" || { cat "$tmp/err"; fail "reinstall beside the user's files"; }
check "upgraded" cmp -s "$src/dist/icons/hicolor/64x64/apps/glasswing.png" "$own/$icon/64x64/apps/glasswing.png"
grep -v -- "$changed" "$tmp/err" >"$tmp/err-foreign" || true
grep -- "$changed" "$tmp/err" >"$tmp/err-changed" || true
named "$tmp/err-foreign" install "$foreign" 2 share/applications/glasswing.desktop "$icon/48x48/apps/glasswing.png"
named "$tmp/err-changed" install "$changed" 1 "$icon/32x32/apps/glasswing.png"
check "the changed icon kept by install" grep -q 'the user drew on it' "$own/$icon/32x32/apps/glasswing.png"

xdg-mime default mine.desktop image/gif  # the user's own choice after install
"$src/scripts/uninstall.sh" "$own" >/dev/null 2>"$tmp/err" || { cat "$tmp/err"; fail "uninstall beside the user's files"; }
grep -v -- "$changed" "$tmp/err" >"$tmp/err-foreign" || true
grep -- "$changed" "$tmp/err" >"$tmp/err-changed" || true
named "$tmp/err-foreign" uninstall "$foreign" 4 "${theirs[@]}"
named "$tmp/err-changed" uninstall "$changed" 1 "$icon/32x32/apps/glasswing.png"
for f in "${theirs[@]}"; do
  check "$f kept as the user made it" test "$(cat "$own/$f")" = "the user made $f"
done
check "the changed icon kept by uninstall" grep -q 'the user drew on it' "$own/$icon/32x32/apps/glasswing.png"
for f in 16x16/apps/glasswing.png 22x22/apps/glasswing.png 24x24/apps/glasswing.png 64x64/apps/glasswing.png \
  128x128/apps/glasswing.png 256x256/apps/glasswing.png scalable/apps/glasswing.svg; do
  check "$f removed" test ! -e "$own/$icon/$f"
done
while read -r type choice; do
  check "$type default after uninstall" test "$(awk -v k="$type=" 'index($0, k) == 1 { print substr($0, length(k) + 1) }' \
    "$XDG_CONFIG_HOME/mimeapps.list")" = "$choice"
done <<'CHOICES'
image/png other.desktop
image/gif mine.desktop
image/jpeg
image/bmp
CHOICES
echo "install: all checks passed"
