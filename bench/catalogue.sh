#!/bin/bash
# A run of many updates as "restores.xml" sees it: after each update the catalogue is written
# whole and synced, with one record more each time. Side by side in the same runs with the shell
# writing the final catalogue the same number of times (dd conv=fsync to a new name, mv over the
# old one), which costs what the largest file costs at every step. Prints
# median [min-max] of RUNS runs: the whole run, the ratio within each run, and ours per step at
# the first and the last tenth of the run, with the text alone built as now and as a DOM of it
# (the way it used to be built), so that a step's cost can be seen to follow its file's size.
#   bench/catalogue.sh [BUILD_DIR]
#   UPDATES: the lengths of the runs (default "100 1000"); RUNS (5).
set -e
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
tool="$build/bench/bench_catalogue"
[ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
updates=${UPDATES:-100 1000}
runs=${RUNS:-5}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() { date +%s.%N; }
spread() {
    python3 -c "import statistics, sys; v = sorted(map(float, sys.argv[1:])); print('%.3f [%.3f-%.3f]' % (statistics.median(v), v[0], v[-1]))" "$@"
}
reference() {   # DIR FILE COUNT
    local _
    for _ in $(seq "$3"); do
        dd if="$2" of="$1/ref.new" conv=fsync status=none
        mv -f "$1/ref.new" "$1/ref.xml"
    done
}

for n in $updates; do
    ours=(); ref=(); ratios=()
    for run in $(seq "$runs"); do
        d="$work/$n-$run"
        mkdir -p "$d"
        t0=$(seconds)
        "$tool" "$d" "$n" > "$d/ours.out"
        t1=$(seconds)
        reference "$d" "$d/restores.xml" "$n"
        t2=$(seconds)
        ours+=("$(python3 -c "print($t1 - $t0)")")
        ref+=("$(python3 -c "print($t2 - $t1)")")
        ratios+=("$(python3 -c "print(($t1 - $t0) / ($t2 - $t1))")")
        last="$d/ours.out"
    done
    echo "$n updates ($(du -k "$d/restores.xml" | cut -f1) KiB at the end): ours $(spread "${ours[@]}")s, shell $(spread "${ref[@]}")s, ratio $(spread "${ratios[@]}")"
    echo "  last run, per step: $(sed -n 's/^write, /written and synced, /p' "$last")"
    echo "  last run, per step: $(sed -n 's/^text, /text, /p' "$last"); $(sed -n 's/^DOM text, /as a DOM, /p' "$last")"
    rm -rf "$work"/"$n"-*
done
echo "goal: a step costs what its file's size costs (no more at 1,000 records than the write of the file)"
