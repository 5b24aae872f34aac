# shellcheck shell=sh
# Starts the elevated shell ("$3") through the program "$1" as pkexec does (in another directory),
# with the rest as its arguments; "$2" is the text of a declined request. pkexec answers 126 for a
# dismissed and 127 for a refused request, but so may the command itself: only a run whose
# elevated shell never said "granted" on its standard output was declined. The rest of that
# output is passed on.
elevate=$1 declined=$2
shift 2
out=$("$elevate" /bin/sh -c "$@"; rc=$?; printf .; exit "$rc")
rc=$?
out=${out%.}
case $out in
  granted"
"*) printf '%s' "${out#granted
}";;
  *)
    printf '%s' "$out"
    case $rc in 126|127) printf '%s\n' "$declined" >&2; rc=1;; esac;;
esac
exit "$rc"
