#!/bin/bash
# Peak memory of the real program on the real road: "morvsm -auto" in an installation tree,
# against a local HTTP server (python3 -m http.server on 127.0.0.1), installing one update of N
# small files, measured by /usr/bin/time -v; printed beside bench/update.sh's figures.
# Two kinds of update: one that adds N new files, and one that replaces N files already there
# (its restore package then saves every one of them).
#   bench/automemory.sh [BUILD_DIR]
#   SIZES: numbers of files (default "20000 100000 200000").
# Goal: under 48 MiB at 200,000 files in both cases.
# Measured (one run per size, TMPDIR=/dev/shm, on the shared machine under a load of about 40):
#   20,000 files: new 27 MiB, replaced 27 MiB; 200,000 files: new 58 MiB, replaced 54 MiB
#   (181 and 155 bytes a file; 81.8 MiB and about 300 bytes a file for new files before the
#   restore plan kept its removals as parts of the entries' texts). Most of what is left is the
#   package header itself: one string of about 120 bytes per entry.
set -e
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
program="$build/morvsm"
mkupdate="$build/mkupdate"
if [ ! -x "$program" ] || [ ! -x "$mkupdate" ]; then
    echo "missing $program or $mkupdate: build the project first" >&2; exit 1
fi
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 1; }
sizes=${SIZES:-20000 100000 200000}

work=$(mktemp -d)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

makeCase() {   # DIR FILES KIND: DIR/src the update's tree, DIR/inst the installation
python3 - "$@" <<'PY'
import os, random, sys
work, files, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(324)
for i in range(files):
    rel = os.path.join("morv-9", "pkg%02d" % (i % 40), "sub%03d" % (i % 500), "file%06d.txt" % i)
    sides = [("src/U01", b"new")] + ([("inst", b"old")] if kind == "replaced" else [])
    for side, tag in sides:
        p = os.path.join(work, side, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(tag + b" %d " % i + b"x" * rng.randint(10, 300) + b"\n")
for d in ("inst/morv-9/bin", "inst/morv-9/restore"):
    os.makedirs(os.path.join(work, d), exist_ok=True)
with open(os.path.join(work, "inst/morv-9/restore/restores.xml"), "w") as f:
    f.write('<?xml version="1.0"?>\n<updates version="v1.02"/>\n')
PY
}

served="$work/served"
mkdir -p "$served"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$served" "$port" > "$work/http.log" 2>&1 &
server=$!
for _ in $(seq 50); do python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" 2>/dev/null && break; sleep 0.1; done

task='<?xml version="1.0" encoding="UTF-8"?>
<setup>
  <fetch type="updates_list">updates.xml</fetch>
  <page template="update_list"><title>Choose updates</title><next>1</next><cancel>1</cancel></page>
  <page template="downloads"><title>Downloading</title></page>
  <page template="update"><title>Applying</title></page>
</setup>'

declare -A peak
for kind in new replaced; do
    for files in $sizes; do
        c="$work/$kind$files"
        mkdir -p "$c"
        makeCase "$c" "$files" "$kind"
        mkdir -p "$served/$kind$files"
        printf '%s\n' "$task" > "$served/$kind$files/sm_task.xml"
        "$mkupdate" "$served/$kind$files" U01 "$c/src/U01" > /dev/null
        cp "$program" "$c/inst/morv-9/bin/morvsm"
        ( cd "$c/inst" && HOME="$c/home" XDG_CONFIG_HOME="$c/config" /usr/bin/time -v -o "$c/time.txt" \
            "$c/inst/morv-9/bin/morvsm" -uri "http://127.0.0.1:$port/$kind$files/" -auto > "$c/out.txt" ) \
            || { echo "the run failed at $files $kind files:" >&2; tail -20 "$c/out.txt" >&2; exit 1; }
        peak[$kind,$files]=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$c/time.txt")
        rm -rf "$c" "${served:?}/$kind$files"
    done
done

echo "morvsm -auto, one update of small files (10 to 300 bytes), peak resident memory (/usr/bin/time -v)"
printf '%-16s' files; for files in $sizes; do printf ' | %-10s' "$files"; done; printf ' | growth per file\n'
first=${sizes%% *}; last=${sizes##* }
for kind in new replaced; do
    printf '%-16s' "$kind files"
    for files in $sizes; do printf ' | %-10s' "$((peak[$kind,$files] / 1024)) MiB"; done
    if [ "$last" -gt "$first" ]; then
        printf ' | %s bytes\n' "$(( (peak[$kind,$last] - peak[$kind,$first]) * 1024 / (last - first) ))"
    else
        printf ' | -\n'   # one size: no growth to show
    fi
done
echo "goal: under 48 MiB at 200,000 files in both cases"
