# shellcheck shell=sh
# The shell that runs with administrator rights. Arguments: the working directory, the command, the
# run's own directory, pairs of a file name and its SHA-256, "--", names to link. It makes the run's
# directory itself (only it can write there), leaves its mark, copies each file there and runs
# nothing unless every copy is what the request named; the command then runs there, beside links
# to the other files it reads, and what was put there goes again afterwards, the mark too unless the
# command's own code could be read as a declined request (the directory stays while the command's
# log is in it). Without files it runs in the working directory.
dir=$1 cmd=$2 run=$3
shift 3
if ! mkdir -m 755 -- "$run" 2>/dev/null; then
  printf '%s\n' "$run cannot be made as the run's own directory: nothing was run" >&2; exit 1
fi
: > "$run/granted" || exit 1
where=$dir
plain() {
  case $1 in
    ''|.|..|placed|granted|*/*|*"
"*) printf '%s\n' "'$1' is no file name: nothing was run" >&2; exit 1;;
  esac
}
while [ $# -ge 2 ] && [ "$1" != -- ]; do
  plain "$1"
  where=$run
  if [ -L "$dir/$1" ] || [ ! -f "$dir/$1" ]; then
    printf '%s\n' "$1 is not a plain file: nothing was run" >&2; exit 1
  fi
  printf '%s\n' "$1" >> "$run/placed"
  cp -- "$dir/$1" "$run/$1" || exit 1
  sum=$(sha256sum < "$run/$1") || exit 1
  if [ "${sum%% *}" != "$2" ]; then
    rm -f -- "$run/$1"
    printf '%s\n' "$1 changed while administrator rights were asked: nothing was run" >&2; exit 1
  fi
  shift 2
done
[ "$1" = -- ] && shift
for name do
  plain "$name"
  [ -e "$run/$name" ] || [ -L "$run/$name" ] || {
    printf '%s\n' "$name" >> "$run/placed"
    ln -s -- "$dir/$name" "$run/$name"
  } || exit 1
done
cd "$where" || exit 1
/bin/sh -c "$cmd"
rc=$?
if [ -f "$run/placed" ]; then
  while IFS= read -r name; do rm -f -- "$run/$name"; done < "$run/placed"
  rm -f -- "$run/placed"
fi
case $rc in 126|127) ;; *) rm -f -- "$run/granted"; rmdir -- "$run" 2>/dev/null;; esac
exit $rc
