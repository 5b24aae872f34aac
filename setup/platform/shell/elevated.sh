# shellcheck shell=sh
# The shell that runs with administrator rights. Arguments: the working directory, the command,
# "1" when the stand-in reads its standard output, the name of the run's log, then triples of a
# file name, its SHA-256 and its size: first the files that must be plain files, "--", the ones
# that may be links (downloads kept elsewhere), "--", and last the names of copies in which
# @MORV_RUN_DIRECTORY@ stands for the run's directory. It makes the run's own directory itself
# (mktemp: no one else chooses its name or can write there) with an empty log, names it on
# standard error and waits for a line on standard input (the caller has the log open then). It
# copies every file there, readable by root alone, and runs nothing unless every copy is what the
# request named; the command then runs there on the copies. The directory goes at every ending.
# Without files the command runs in the working directory.
dir=$1 cmd=$2 viaStandIn=$3 log=$4
shift 4
plain() {
  case $1 in
    ''|.|..|*/*|*"
"*) printf '%s\n' "'$1' is no file name: nothing was run" >&2; exit 1;;
  esac
}
plain "$log"
if ! run=$(mktemp -d /tmp/morv-elevated-XXXXXXXXXX); then
  printf '%s\n' "no directory of its own can be made for the run: nothing was run" >&2; exit 1
fi
trap 'rm -rf -- "$run"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
chmod 755 "$run" && : > "$run/$log" && chmod 644 "$run/$log" || exit 1
[ "$viaStandIn" = 1 ] && printf 'granted\n'
printf 'morv-elevate: run directory %s\n' "$run" >&2
IFS= read -r _ || :
where=$dir
links=no
umask 077
while [ $# -ge 1 ]; do
  if [ "$1" = -- ]; then
    shift
    [ "$links" = yes ] && break
    links=yes
    continue
  fi
  [ $# -ge 3 ] || { printf '%s\n' "'$1' comes without its sum: nothing was run" >&2; exit 1; }
  plain "$1"
  where=$run
  if { [ "$links" = no ] && [ -L "$dir/$1" ]; } || [ ! -f "$dir/$1" ]; then
    printf '%s\n' "$1 is not a plain file: nothing was run" >&2; exit 1
  fi
  head -c "$3" < "$dir/$1" > "$run/$1" || exit 1
  sum=$(sha256sum < "$run/$1") || exit 1
  if [ "${sum%% *}" != "$2" ]; then
    printf '%s\n' "$1 changed while administrator rights were asked: nothing was run" >&2; exit 1
  fi
  # The copy runs as the original would: executable only when that is.
  if [ -x "$dir/$1" ]; then chmod u+x "$run/$1" || exit 1; fi
  shift 3
done
for name do
  plain "$name"
  [ -f "$run/$name" ] && sed -i "s|@MORV_RUN_DIRECTORY@|$run|g" "$run/$name" || exit 1
done
umask 022
cd "$where" || exit 1
/bin/sh -c "$cmd"
