#!/bin/sh
# A stand-in for the separate applier of download-only mode. It follows the protocol that the
# update page relies on: it takes the plan "restores.xml" and the target "U_DONE" from the
# restore directory's "tmp", brings the number of installed updates to the target (installing
# the plan's next updates, oldest first, or removing the newest installed ones) and keeps the
# restore catalogue "restores.xml" of the restore directory as the record of what is installed,
# appends its report lines to "update.log", stops after the current step once the directory
# "U_TERM" exists, makes "A_TERM" when it fails and removes "tmp" when it has finished.
#
# usage: applier.sh RESTORE_DIR MODE
#   success  reports a step per update that it installs or removes and finishes
#   failure  reports the steps, then fails
#   slow     waits for the file "tmp/next" (made by the test) before each step
#   split    writes its last line in two parts, a UTF-8 character cut between them, and waits
#            for "tmp/continue" before the second part
R="$1"
MODE="$2"
T="$R/tmp"
LOG="$R/update.log"
CATALOGUE="$R/restores.xml"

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

# The update records of a catalogue, one a line, whatever its layout.
records() {
    [ -f "$1" ] || return 0
    tr -d '\n' <"$1" | sed 's:<update>:\n<update>:g; s:</update>:</update>\n:g' | grep '^<update>'
}

id_of() {
    sed 's:.*<id>\(.*\)</id>.*:\1:'
}

# Rewrites the restore catalogue from the installed records in "$T/installed".
write_catalogue() {
    version=$(sed -n 's:.*<version>\(.*\)</version>.*:\1:p' "$CATALOGUE" 2>/dev/null | head -n 1)
    {
        printf '<?xml version="1.0"?>\n<updates>\n <version>%s</version>\n' "$version"
        sed 's/^/ /' "$T/installed"
        printf '</updates>\n'
    } >"$CATALOGUE.new" && mv "$CATALOGUE.new" "$CATALOGUE"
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
records "$CATALOGUE" >"$T/installed"
records "$T/restores.xml" >"$T/plan"
installed=$(wc -l <"$T/installed")
if [ "$target" -gt "$(wc -l <"$T/plan")" ]; then
    echo " *** target $target beyond the plan" >>"$LOG"
    : >"$T/A_TERM"
    exit 1
fi
while [ "$installed" -ne "$target" ]; do
    if [ "$MODE" = slow ]; then
        wait_for "$T/next" || break
    fi
    if [ "$installed" -lt "$target" ]; then
        record=$(sed -n "$((installed + 1))p" "$T/plan")
        what="applying update $(echo "$record" | id_of)"
    else
        what="removing update $(sed -n "${installed}p" "$T/installed" | id_of)"
    fi
    if [ -d "$T/U_TERM" ]; then
        echo " --- stopped before ${what#* update }" >>"$LOG"
        break
    fi
    echo " --- $what" >>"$LOG"
    if [ "$installed" -lt "$target" ]; then
        echo "$record" >>"$T/installed"
        installed=$((installed + 1))
    else
        sed -i '$d' "$T/installed"
        installed=$((installed - 1))
    fi
    write_catalogue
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
