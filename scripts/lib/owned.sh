# shellcheck shell=bash disable=SC2034,SC2154  # shares variables with prefix.sh and the scripts
# Sourced by scripts/install.sh and scripts/uninstall.sh after lib/prefix.sh and
# prefix_places: which files an installation owns, so that neither script touches a file a
# user put there, and which default programs --default replaced.
#   $manifest  one "SHA256  PATH" line per file install wrote, as it wrote it
#   $defaults  one line per type --default set: "TYPE=VALUE", the user's own choice before,
#              or "TYPE" alone when there was none

declare -A owned=()  # path -> checksum as installed

file_sum() {  # the SHA-256 of a regular file's content
  local sum
  read -r sum _ < <(sha256sum <"$1")
  printf '%s' "$sum"
}

load_manifest() {
  local line
  owned=()
  [[ -f $manifest ]] || return 0
  while IFS= read -r line; do
    [[ $line == *"  "/* ]] && owned[${line#*  }]=${line%%  *}
  done <"$manifest"
}

save_manifest() {
  local p
  [[ -d $lib ]] || return 0
  for p in "${!owned[@]}"; do printf '%s  %s\n' "${owned[$p]}" "$p"; done | LC_ALL=C sort -k2 >"$manifest"
}

# still_ours PATH: PATH is a regular file whose content is what install wrote there.
still_ours() {
  [[ -f $1 && ! -L $1 && -n ${owned[$1]-} && $(file_sum "$1") == "${owned[$1]}" ]]
}

# The desktop entry for a link at $1, from $2 (dist/glasswing.desktop.in). The Exec key
# quotes as the desktop entry format asks; %f runs one process per file.
desktop_entry() {
  local s=$1 text
  if [[ ! $s =~ ^[A-Za-z0-9/._+,:@=-]+$ ]]; then
    s=${s//\\/\\\\}; s=${s//\"/\\\"}; s=${s//\`/\\\`}; s=${s//\$/\\\$}
    s="\"$s\""
  fi
  s=${s//\\/\\\\}  # then the string escape of the file format
  text=$(<"$2")
  text=${text//@EXEC@/"$s"}
  text=${text//@TRYEXEC@/"${1//\\/\\\\}"}
  printf '%s\n' "$text"
}

# default_choice FILE TYPE: the value of TYPE's line in FILE's [Default Applications] (the
# line xdg-mime default writes); status 1 when there is none.
default_choice() {
  [[ -f $1 ]] || return 1
  awk -v type="$2" '
    /^\[/ { here = (index($0, "[Default Applications]") == 1); next }
    here && index($0, type "=") == 1 { print substr($0, length(type) + 2); found = 1; exit }
    END { exit !found }' "$1"
}

# set_default_choice FILE TYPE [VALUE]: gives TYPE's first line in [Default Applications]
# the value, or drops that line without one.
set_default_choice() {
  local tmp=$1.new.$$
  awk -v type="$2" -v value="${3-}" -v drop=$(($# < 3)) '
    /^\[/ { here = (index($0, "[Default Applications]") == 1) }
    here && !done && index($0, type "=") == 1 { done = 1; if (drop) next; $0 = type "=" value }
    { print }' "$1" >"$tmp"
  chmod --reference="$1" "$tmp"
  mv -f -- "$tmp" "$1"
}
