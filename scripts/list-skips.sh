#!/bin/bash
# Lists the test rows that were skipped and why, read from CTest's log of the last run ("$1"), so
# that a run which silently skipped the power-cut or elevation rows shows it. Counts nothing else.
log=${1:-Testing/Temporary/LastTest.log}
[ -f "$log" ] || exit 0
skips=$(sed -n 's/^SKIP   : //p' "$log" | sort)
[ -n "$skips" ] || { echo "No test row was skipped."; exit 0; }
echo "Skipped test rows ($(printf '%s\n' "$skips" | wc -l)), with the reason each gave:"
printf '%s\n' "$skips" | sed 's/^/  /'
