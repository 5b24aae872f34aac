#!/bin/sh
# A stand-in for the separate applier of download-only mode. It follows the protocol that the
# update page relies on: it takes the plan "restores.xml" and the target "U_DONE" from the
# restore directory's "tmp", appends its report lines to "update.log", stops after the current
# step once the directory "U_TERM" exists, makes "A_TERM" when it fails and removes "tmp" when
# it has finished.
#
# usage: applier.sh RESTORE_DIR MODE
#   success  reports a step per update of the plan and finishes
#   failure  reports the steps, then fails
#   slow     waits for the file "tmp/next" (made by the test) before each step
#   split    writes its last line in two parts, a UTF-8 character cut between them, and waits
#            for "tmp/continue" before the second part
R="$1"
MODE="$2"
T="$R/tmp"
LOG="$R/update.log"

# Waits up to 30 s for a file that the test makes, then takes it away.
wait_for() {
    n=0
    while [ ! -e "$1" ]; do
        n=$((n + 1))
        [ "$n" -gt 3000 ] && return 1
        sleep 0.01
    done
    rm -f "$1"
}

if [ ! -f "$T/restores.xml" ] || [ ! -f "$T/U_DONE" ]; then
    echo " *** no plan in $T" >>"$LOG"
    mkdir -p "$T" && : >"$T/A_TERM"
    exit 1
fi
target=$(cat "$T/U_DONE")
echo " --- target $target" >>"$LOG"
printf ' --- shown as it is: <b>not bold</b>\n' >>"$LOG"
printf ' --- Latin-1: na\357ve\n' >>"$LOG"
for id in $(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$T/restores.xml"); do
    if [ "$MODE" = slow ]; then
        wait_for "$T/next" || break
    fi
    if [ -d "$T/U_TERM" ]; then
        echo " --- stopped before $id" >>"$LOG"
        break
    fi
    echo " --- applying update $id" >>"$LOG"
done
case "$MODE" in
failure)
    echo " *** update failed" >>"$LOG"
    : >"$T/A_TERM"
    exit 1
    ;;
split)
    printf ' --- caf\303' >>"$LOG"
    wait_for "$T/continue"
    printf '\251 and the second half\n' >>"$LOG"
    ;;
esac
echo " --- DONE." >>"$LOG"
rm -rf "$T"
