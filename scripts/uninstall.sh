#!/usr/bin/env bash
# Takes away what scripts/install.sh put in PREFIX (~/.local unless given):
#   scripts/uninstall.sh [PREFIX] [--purge]
# Keeps the application directory's conf/, db/ and log/ (the user's settings, menu layout,
# stored display methods and log) unless --purge; a later install picks them up again.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib/prefix.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/lib/prefix.sh"

usage() { sed -n '2,5s/^# \{0,1\}//p' "$0"; }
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
rm -f -- "$entry" "$lib/Glasswing" "$lib/glasswing-formats.so" "$record"
shopt -s nullglob
rm -f -- "$hicolor"/*/apps/glasswing.png "$hicolor"/*/apps/glasswing.svg
shopt -u nullglob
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

# Default-program choices naming glasswing.desktop point at nothing now, unless another
# installation still provides an entry of that name.
mimeapps=${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list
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
