#!/usr/bin/env bash
# Takes away what scripts/install.sh put in PREFIX (~/.local unless given):
#   scripts/uninstall.sh [PREFIX] [--purge]
# Keeps the application directory's conf/, db/ and log/ (the user's settings, menu layout,
# stored display methods and log) unless --purge; a later install picks them up again.
# Removes only files install wrote that are still as it wrote them (the others are named),
# and gives back the default programs --default replaced, where they are still Glasswing.
set -euo pipefail
root=$(cd "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/prefix.sh
source "$root/scripts/lib/prefix.sh"
# shellcheck source-path=SCRIPTDIR source=lib/owned.sh
source "$root/scripts/lib/owned.sh"

usage() { sed -n '2,7s/^# \{0,1\}//p' "$0"; }
prefix_args uninstall --purge "$@"
purge=$option_given
prefix_places

if [[ ! -e $lib && ! -L $link && ! -e $entry ]]; then
  echo "uninstall: no Glasswing installation in $prefix"; exit 0
fi

recorded=()
[[ -f $record ]] && mapfile -t recorded <"$record"
was_recorded() {
  local p
  for p in "${recorded[@]}"; do [[ $p == "$1" ]] && return 0; done
  return 1
}

if [[ -L $link && $(readlink -- "$link") == "$lib/Glasswing" ]]; then
  rm -f -- "$link"
elif [[ -e $link || -L $link ]]; then
  echo "uninstall: $link is not Glasswing's link; left alone" >&2
fi
rm -f -- "$record"

load_manifest
if [[ ! -f $manifest ]]; then
  # Installed before checksums were kept: the program files of the application directory
  # as before, the entry and icons where they are what this tree installs.
  for f in "$lib/Glasswing" "$lib/glasswing-formats.so"; do
    [[ -f $f && ! -L $f ]] && owned[$f]=$(file_sum "$f")
  done
  owned[$entry]=$(desktop_entry "$link" "$root/dist/glasswing.desktop.in" | file_sum /dev/stdin)
  icons=$root/dist/icons/hicolor
  while IFS= read -r -d '' icon; do
    owned[$hicolor/${icon#"$icons"/}]=$(file_sum "$icon")
  done < <(find "$icons" -type f -name 'glasswing.*' -print0)
fi
for f in "${!owned[@]}"; do
  if still_ours "$f"; then
    rm -f -- "$f"
  elif [[ -e $f || -L $f ]]; then
    if [[ -f $manifest ]]; then
      echo "uninstall: kept $f: changed since Glasswing installed it" >&2
    else
      echo "uninstall: kept $f: not installed by Glasswing" >&2
    fi
  fi
done
shopt -s nullglob
for f in "$entry" "$hicolor"/*/apps/glasswing.png "$hicolor"/*/apps/glasswing.svg; do
  [[ -e $f && -z ${owned[$f]-} ]] && echo "uninstall: kept $f: not installed by Glasswing" >&2
done
shopt -u nullglob
rm -f -- "$manifest"
if ((purge)); then
  rm -rf -- "$lib"
fi

# The entries' MIME cache goes when install made it and no other entry is left; otherwise
# it is refreshed, as is an icon cache.
if [[ -e $apps/mimeinfo.cache ]]; then
  if was_recorded "$apps/mimeinfo.cache" && [[ -z $(find "$apps" -name '*.desktop' -print -quit) ]]; then
    rm -f -- "$apps/mimeinfo.cache"
  elif command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$apps" || echo "uninstall: update-desktop-database failed (ignored)" >&2
  fi
fi
touch -c -- "$hicolor"
if [[ -f $hicolor/icon-theme.cache ]] && command -v gtk-update-icon-cache >/dev/null; then
  gtk-update-icon-cache -q -t -f "$hicolor" || echo "uninstall: gtk-update-icon-cache failed (ignored)" >&2
fi

# The choices --default replaced come back where Glasswing is still the choice.
mimeapps=${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list
if [[ -f $defaults ]]; then
  mapfile -t chosen <"$defaults"
  for line in "${chosen[@]}"; do
    type=${line%%=*}
    [[ -f $mimeapps && $(default_choice "$mimeapps" "$type") == glasswing.desktop ]] || continue
    if [[ $line == *=* ]]; then
      set_default_choice "$mimeapps" "$type" "${line#*=}"
    else
      set_default_choice "$mimeapps" "$type"
    fi
  done
  rm -f -- "$defaults"
fi

# Default-program choices naming glasswing.desktop point at nothing now, unless another
# installation still provides an entry of that name.
still_provided() {
  local d
  IFS=: read -r -a dirs <<<"${XDG_DATA_HOME:-$HOME/.local/share}:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
  for d in "${dirs[@]}"; do [[ -n $d && -e $d/applications/glasswing.desktop ]] && return 0; done
  return 1
}
if [[ -f $mimeapps ]] && grep -q 'glasswing\.desktop' "$mimeapps" && ! still_provided; then
  tmp=$mimeapps.new.$$
  awk -v id=glasswing.desktop '
    /^[ \t]*(\[|#)/ || index($0, "=") == 0 { print; next }
    {
      key = substr($0, 1, index($0, "=") - 1); n = split(substr($0, index($0, "=") + 1), part, ";")
      out = ""; hit = 0
      for (i = 1; i <= n; i++) { if (part[i] == id) hit = 1; else if (part[i] != "") out = out part[i] ";" }
      if (!hit) print; else if (out != "") print key "=" out
    }' "$mimeapps" >"$tmp"
  chmod --reference="$mimeapps" "$tmp"
  mv -f -- "$tmp" "$mimeapps"
fi

# Directories install made go when empty (the application directory's only with --purge),
# and a choices file it made goes when nothing but section headers is left.
for ((i = ${#recorded[@]} - 1; i >= 0; i--)); do
  p=${recorded[i]}
  ((purge)) || [[ $p != "$lib" && $p != "$lib"/* ]] || continue
  if [[ $p == "$mimeapps" ]]; then
    [[ -f $p ]] && ! grep -qv '^[[:space:]]*\(\[.*\]\)\{0,1\}[[:space:]]*$' "$p" && rm -f -- "$p"
  elif [[ -d $p && ! -L $p ]]; then
    rmdir -- "$p" 2>/dev/null || true
  fi
done

# What is kept stays recorded, so a later --purge can still clear it all.
if [[ -d $lib ]]; then
  for p in "${recorded[@]}"; do
    [[ -e $p || -L $p ]] && printf '%s\n' "$p"
  done >"$record"
fi
echo "uninstalled from $prefix"
[[ -d $lib ]] && echo "  kept the settings, database and log in $lib (--purge removes them)"
exit 0
