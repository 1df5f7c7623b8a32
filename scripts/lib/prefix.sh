# shellcheck shell=bash disable=SC2034  # sets variables for the script that sources it
# Sourced by scripts/install.sh and scripts/uninstall.sh: their arguments, [PREFIX] and
# one option of their own in any order, and the places an installation in PREFIX takes.
# The caller defines usage() first.

# prefix_args NAME OPTION ARGS...: sets prefix (absolute, no trailing '/', ~/.local unless
# given) and option_given (1 when OPTION was among ARGS); NAME begins the error messages.
prefix_args() {
  local me=$1 option=$2
  shift 2
  prefix="" option_given=0
  while (($#)); do
    case $1 in
      "$option") option_given=1 ;;
      -h | --help) usage; exit 0 ;;
      --) shift; (($#)) && prefix=$1; break ;;
      -*) echo "$me: unknown option $1" >&2; usage >&2; exit 2 ;;
      *) [[ -z $prefix ]] || { echo "$me: only one PREFIX" >&2; exit 2; }; prefix=$1 ;;
    esac
    shift
  done
  prefix=${prefix:-${HOME:?}/.local}
  [[ $prefix == /* ]] || prefix=$PWD/$prefix
  while [[ $prefix == */ && $prefix != / ]]; do prefix=${prefix%/}; done
}

# The places under $prefix.
prefix_places() {
  lib=$prefix/lib/glasswing
  link=$prefix/bin/glasswing
  apps=$prefix/share/applications
  entry=$apps/glasswing.desktop
  hicolor=$prefix/share/icons/hicolor
  record=$lib/install-record  # what install created, for uninstall
  manifest=$lib/install-manifest  # the files install wrote, with their checksums
  defaults=$lib/install-defaults  # the default programs --default replaced
}
