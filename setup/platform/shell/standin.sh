# shellcheck shell=sh
# Starts the elevated shell ("$3") through the program "$1" as pkexec does (in another directory),
# with the rest as its arguments, the run's directory fourth among them; "$2" is the text of a
# declined request. pkexec answers 126 for a dismissed and 127 for a refused request, but so may
# the command itself: only a run that never reached the elevated shell (which leaves its mark in
# the run's directory) was declined.
elevate=$1 declined=$2 run=$7
shift 2
"$elevate" /bin/sh -c "$@"
rc=$?
if [ ! -e "$run/granted" ]; then
  case $rc in 126|127) printf '%s\n' "$declined" >&2; rc=1;; esac
fi
exit $rc
