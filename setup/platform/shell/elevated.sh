# shellcheck shell=sh
# The shell that runs with administrator rights. Arguments: the working directory, the command,
# "1" when the stand-in reads its standard output, the name of the run's log, then the number of
# files that must be plain files and as many triples of a file name, its SHA-256 and its size,
# the number of those that may be links (downloads kept elsewhere) and their triples, and last the
# names of copies in which @MORV_RUN_DIRECTORY@ stands for the run's directory. Counts rather than
# separators, so that no file name can end a list. It makes the run's own directory itself
# (mktemp: no one else chooses its name or can write there) with an empty log, names it on
# standard error and waits for a line on standard input (the caller has the log open then). It
# copies every file there, readable by root alone, and runs nothing unless every copy is what the
# request named; the command then runs there on the copies. The directory goes at every ending.
# Without files the command runs in the working directory. Every refusal says why on standard
# error.
dir=$1 cmd=$2 viaStandIn=$3 log=$4
shift 4
refuse() {
  printf '%s\n' "$1: nothing was run" >&2; exit 1
}
plain() {
  case $1 in
    ''|.|..|*/*|*"
"*) refuse "'$1' is no file name";;
  esac
}
count() {
  case $1 in
    ''|*[!0-9]*) refuse "'$1' is no number of files";;
  esac
}
plain "$log"
if ! run=$(mktemp -d /tmp/morv-elevated-XXXXXXXXXX 2>/dev/null); then
  refuse "no directory of its own can be made for the run in /tmp"
fi
trap 'rm -rf -- "$run"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# Runs "$@"; when it fails, refuses with where the copies go and the system's reason (a full /tmp).
made() {
  why=$("$@" 2>&1 >/dev/null) && return 0
  why=${why##*: }
  refuse "the copies for root could not be made in $run${why:+ ($why)}"
}
emptyFile() { : > "$1"; }
copyOf() { head -c "$1" < "$2" > "$3"; }
made chmod 755 "$run"
made emptyFile "$run/$log"
made chmod 644 "$run/$log"
[ "$viaStandIn" = 1 ] && printf 'granted\n'
printf 'morv-elevate: run directory %s\n' "$run" >&2
IFS= read -r _ || :
where=$dir
umask 077
for links in no yes; do
  count "$1"
  left=$1
  shift
  while [ "$left" -gt 0 ]; do
    [ $# -ge 3 ] || refuse "'$1' comes without its sum"
    plain "$1"
    where=$run
    if { [ "$links" = no ] && [ -L "$dir/$1" ]; } || [ ! -f "$dir/$1" ]; then
      refuse "$1 is not a plain file"
    fi
    [ -r "$dir/$1" ] || refuse "$1 cannot be read"
    made copyOf "$3" "$dir/$1" "$run/$1"
    sum=$(sha256sum < "$run/$1") || refuse "$1 cannot be hashed"
    [ "${sum%% *}" = "$2" ] || refuse "$1 changed while administrator rights were asked"
    # The copy runs as the original would: executable only when that is.
    if [ -x "$dir/$1" ]; then made chmod u+x "$run/$1"; fi
    shift 3
    left=$((left - 1))
  done
done
for name do
  plain "$name"
  [ -f "$run/$name" ] || refuse "$name is not among the copies"
  made sed -i "s|@MORV_RUN_DIRECTORY@|$run|g" "$run/$name"
done
umask 022
cd "$where" || refuse "the directory $where cannot be entered"
/bin/sh -c "$cmd"
