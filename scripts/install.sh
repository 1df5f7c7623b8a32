#!/usr/bin/env bash
# Installs Glasswing as a desktop application for the current user (no root):
#   scripts/install.sh [PREFIX] [--default]        PREFIX: ~/.local unless given
#     PREFIX/lib/glasswing/       the application directory: Glasswing, conf/, db/, log/
#     PREFIX/bin/glasswing        a symbolic link to it
#     PREFIX/share/applications/glasswing.desktop, PREFIX/share/icons/hicolor/*/apps/glasswing.*
# Builds first when needed. Reinstalling keeps conf/Glasswing.xml and db/Glasswing.wlv as
# they are (the user's settings, menu layout and stored display methods). --default also
# makes Glasswing the default program for JPEG, PNG, GIF and BMP files.
# scripts/uninstall.sh takes it away again.
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true  # '&' in a path stays '&'
root=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source-path=SCRIPTDIR source=lib/prefix.sh
source "$root/scripts/lib/prefix.sh"

usage() { sed -n '2,10s/^# \{0,1\}//p' "$0"; }
prefix_args install --default "$@"
default=$option_given
# GIO looks for the Exec program before turning %% back into %: a path with '%' never starts.
if [[ $prefix == *[[:cntrl:]%]* ]]; then
  echo "install: PREFIX must not contain '%' or control characters" >&2; exit 2
fi

prefix_places

# Never replace somebody else's program.
if [[ -L $link ]] && [[ $(readlink -- "$link") != "$lib/Glasswing" ]] || [[ -e $link && ! -L $link ]]; then
  echo "install: $link exists and is not Glasswing's link; move it away first" >&2; exit 1
fi

build=${GW_BUILD_DIR:-$root/build}
app=$build/app
if [[ -f $build/CMakeCache.txt ]]; then
  # Only the program and its application directory, brought up to date.
  cmake --build "$build" --target Glasswing gw_appdir >"$build/install-build.log" 2>&1 ||
    { tail -n 40 "$build/install-build.log"; echo "install: build failed: see $build/install-build.log" >&2; exit 1; }
else
  "$root/scripts/setup.sh" run
  GW_BUILD_DIR=$build "$root/scripts/build.sh" --program --progress
fi
for f in Glasswing conf/Glasswing.xml db/Glasswing.wlv; do
  [[ -f $app/$f ]] || { echo "install: $app/$f is missing after the build" >&2; exit 1; }
done

created=()
previous=()
[[ -f $record ]] && mapfile -t previous <"$record"
save_record() {
  [[ -d $lib ]] || return 0
  local seen="" p
  for p in "${previous[@]}" "${created[@]}"; do
    [[ $seen == *$'\n'"$p"$'\n'* ]] && continue
    seen+=$'\n'"$p"$'\n'
    printf '%s\n' "$p"
  done >"$record"
}
trap save_record EXIT

mkdirs() {  # like mkdir -p, remembering each directory it made
  local d missing m
  for d in "$@"; do
    missing=()
    while [[ ! -e $d && ! -L $d ]]; do missing=("$d" "${missing[@]}"); d=$(dirname -- "$d"); done
    for m in "${missing[@]}"; do mkdir -- "$m"; created+=("$m"); done
  done
}

# Written beside the target and renamed over it: a running Glasswing keeps its old file,
# and an interrupted install never leaves half a file.
put() {  # source target mode
  local tmp
  tmp=$(dirname -- "$2")/.$(basename -- "$2").new.$$
  cp -- "$1" "$tmp"
  chmod "$3" "$tmp"
  mv -f -- "$tmp" "$2"
}

mkdirs "$lib/conf" "$lib/db" "$lib/log" "$prefix/bin" "$apps"
put "$app/Glasswing" "$lib/Glasswing" 755
put "$app/glasswing-formats.so" "$lib/glasswing-formats.so" 644
for f in conf/Glasswing.xml db/Glasswing.wlv; do
  if [[ ! -e $lib/$f && ! -L $lib/$f ]]; then
    put "$app/$f" "$lib/$f" "$(stat -c %a -- "$app/$f")"
    created+=("$lib/$f")
  fi
done

tmp=$link.new.$$
ln -s -- "$lib/Glasswing" "$tmp"
mv -f -T -- "$tmp" "$link"

# The Exec key quotes as the desktop entry format asks; %f runs one process per file.
exec_arg() {
  local s=$1
  if [[ $s =~ ^[A-Za-z0-9/._+,:@=-]+$ ]]; then printf '%s' "$s"; return; fi
  s=${s//\\/\\\\}; s=${s//\"/\\\"}; s=${s//\`/\\\`}; s=${s//\$/\\\$}
  printf '"%s"' "$s"
}
exec_value=$(exec_arg "$link")
exec_value=${exec_value//\\/\\\\}  # then the string escape of the file format
text=$(<"$root/dist/glasswing.desktop.in")
text=${text//@EXEC@/"$exec_value"}
text=${text//@TRYEXEC@/"${link//\\/\\\\}"}
printf '%s\n' "$text" >"$entry.new.$$"
chmod 644 "$entry.new.$$"
mv -f -- "$entry.new.$$" "$entry"

icons=$root/dist/icons/hicolor
while IFS= read -r -d '' icon; do
  rel=${icon#"$icons"/}
  mkdirs "$hicolor/$(dirname -- "$rel")"
  put "$icon" "$hicolor/$rel" 644
done < <(find "$icons" -type f -name 'glasswing.*' -print0)

# Caches: the desktop entries' MIME cache is made; an icon cache or MIME database already
# in PREFIX is refreshed (a stale icon cache would hide the new icon), none is made.
if command -v update-desktop-database >/dev/null; then
  [[ -e $apps/mimeinfo.cache ]] || created+=("$apps/mimeinfo.cache")
  update-desktop-database -q "$apps" || echo "install: update-desktop-database failed (ignored)" >&2
fi
touch -c -- "$hicolor"
if [[ -f $hicolor/icon-theme.cache ]] && command -v gtk-update-icon-cache >/dev/null; then
  gtk-update-icon-cache -q -t -f "$hicolor" || echo "install: gtk-update-icon-cache failed (ignored)" >&2
fi
if [[ -d $prefix/share/mime/packages ]] && command -v update-mime-database >/dev/null; then
  update-mime-database "$prefix/share/mime" || echo "install: update-mime-database failed (ignored)" >&2
fi

echo "installed: $lib"
echo "  $link -> $lib/Glasswing"
echo "  $entry"

if ((default)); then
  command -v xdg-mime >/dev/null || { echo "install: --default needs xdg-mime (package xdg-utils)" >&2; exit 1; }
  config=${XDG_CONFIG_HOME:-$HOME/.config}
  mkdirs "$config"
  [[ -e $config/mimeapps.list ]] || created+=("$config/mimeapps.list")
  xdg-mime default glasswing.desktop image/jpeg image/png image/gif image/bmp
  echo "  default program for image/jpeg image/png image/gif image/bmp"
fi

data_dirs=":${XDG_DATA_HOME:-$HOME/.local/share}:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}:"
if [[ $data_dirs != *":$prefix/share:"* && $data_dirs != *":$prefix/share/:"* ]]; then
  echo "note: $prefix/share is not among the XDG data directories; menus will not show the entry"
fi
if [[ ":$PATH:" != *":$prefix/bin:"* ]]; then
  echo "note: $prefix/bin is not on PATH; run $link, or add it to PATH"
fi
