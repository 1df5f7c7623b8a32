#!/usr/bin/env bash
# Installs Glasswing as a desktop application for the current user (no root):
#   scripts/install.sh [PREFIX] [--default]        PREFIX: ~/.local unless given
#     PREFIX/lib/glasswing/       the application directory: Glasswing, conf/, db/, log/
#     PREFIX/bin/glasswing        a symbolic link to it
#     PREFIX/share/applications/glasswing.desktop, PREFIX/share/icons/hicolor/*/apps/glasswing.*
# Builds first when needed. Reinstalling keeps conf/Glasswing.xml and db/Glasswing.wlv as
# they are (the user's settings, menu layout and stored display methods), and a file in
# PREFIX that Glasswing did not install, or that was changed since, is kept and named.
# --default also makes Glasswing the default program for JPEG, PNG, GIF and BMP files.
# scripts/uninstall.sh takes it away again.
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true  # '&' in a path stays '&'
root=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source-path=SCRIPTDIR source=lib/prefix.sh
source "$root/scripts/lib/prefix.sh"
# shellcheck source-path=SCRIPTDIR source=lib/owned.sh
source "$root/scripts/lib/owned.sh"

usage() { sed -n '2,11s/^# \{0,1\}//p' "$0"; }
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
load_manifest
scratch=$(mktemp -d "${TMPDIR:-/tmp}/glasswing-install-XXXXXX")
save_record() {
  rm -rf -- "$scratch"
  [[ -d $lib ]] || return 0
  local seen="" p
  for p in "${previous[@]}" "${created[@]}"; do
    [[ $seen == *$'\n'"$p"$'\n'* ]] && continue
    seen+=$'\n'"$p"$'\n'
    printf '%s\n' "$p"
  done >"$record"
  save_manifest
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
put_owned() {  # put, and recorded for uninstall
  put "$@"
  owned[$2]=$(file_sum "$2")
}

# put, unless the target is somebody else's: a file install did not write, or one changed
# since. Content equal to ours counts as ours, so an installation made before checksums
# were kept is upgraded too.
place() {  # source target mode
  if [[ -e $2 || -L $2 ]] && ! still_ours "$2" &&
    ! { [[ -f $2 && ! -L $2 ]] && [[ $(file_sum "$2") == "$(file_sum "$1")" ]]; }; then
    if [[ -n ${owned[$2]-} ]]; then
      echo "install: kept $2: changed since Glasswing installed it" >&2
    else
      echo "install: kept $2: not installed by Glasswing" >&2
    fi
    return 0
  fi
  put_owned "$@"
}

mkdirs "$lib/conf" "$lib/db" "$lib/log" "$prefix/bin" "$apps"
put_owned "$app/Glasswing" "$lib/Glasswing" 755
put_owned "$app/glasswing-formats.so" "$lib/glasswing-formats.so" 644
for f in conf/Glasswing.xml db/Glasswing.wlv; do
  if [[ ! -e $lib/$f && ! -L $lib/$f ]]; then
    put "$app/$f" "$lib/$f" "$(stat -c %a -- "$app/$f")"
    created+=("$lib/$f")
  fi
done

tmp=$link.new.$$
ln -s -- "$lib/Glasswing" "$tmp"
mv -f -T -- "$tmp" "$link"

desktop_entry "$link" "$root/dist/glasswing.desktop.in" >"$scratch/glasswing.desktop"
place "$scratch/glasswing.desktop" "$entry" 644

icons=$root/dist/icons/hicolor
while IFS= read -r -d '' icon; do
  rel=${icon#"$icons"/}
  mkdirs "$hicolor/$(dirname -- "$rel")"
  place "$icon" "$hicolor/$rel" 644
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
if still_ours "$entry"; then echo "  $entry"; fi

if ((default)); then
  command -v xdg-mime >/dev/null || { echo "install: --default needs xdg-mime (package xdg-utils)" >&2; exit 1; }
  config=${XDG_CONFIG_HOME:-$HOME/.config}
  mkdirs "$config"
  [[ -e $config/mimeapps.list ]] || created+=("$config/mimeapps.list")
  # The user's choice before ours, once: a reinstall finds its own choice there.
  chosen=()
  [[ -f $defaults ]] && mapfile -t chosen <"$defaults"
  declare -A known=()
  for line in "${chosen[@]}"; do known[${line%%=*}]=1; done
  for type in image/jpeg image/png image/gif image/bmp; do
    [[ -n ${known[$type]-} ]] && continue
    if choice=$(default_choice "$config/mimeapps.list" "$type"); then
      [[ $choice == glasswing.desktop ]] && continue
      chosen+=("$type=$choice")
    else
      chosen+=("$type")
    fi
  done
  printf '%s\n' "${chosen[@]}" >"$defaults"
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
