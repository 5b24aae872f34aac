#!/bin/bash
# An update run of an installation: the update changes a tenth of its files; it is applied
# (restore package written, contents replaced) and rolled back by the update pages, side by
# side with tar -czf of the old files plus tar -xzf of the new ones and sync (our side syncs what
# it wrote before it records it, so both reach the disk); prints the ratios and our
# peak resident memory, and checks that the rollback gives the installation back byte for byte.
# Both sides work on copies of one tree made the same way; before each side the written pages
# go to disk (sync), and with DROP_CACHES=1, as root where the kernel allows it, the page cache
# of the whole machine is dropped (off by default: on a machine that others use it slows them
# all); the side that goes first alternates, and the median of the runs counts.
#   bench/update.sh [BUILD_DIR [BEFORE_BUILD_DIR]]
#   BEFORE_BUILD_DIR: a build of another version (the one before a change), run in the same runs
#   as a third side on a copy of its own, so that both versions meet the same load.
#   SIZES: installation sizes in files, printed side by side (default "20000 200000");
#   FILES: one size alone; CHANGED: files changed by the update (default a tenth); RUNS (3);
#   DROP_CACHES=1: drop the page cache before each side (as root), so that every side reads cold.
#
# Where an apply's time goes beyond tar's, at 20,000 files of which 2,000 are replaced
# (instructions from valgrind --tool=callgrind --separate-threads=yes, repeatable under any
# load; waits from the kernel stacks of the threads sampled during cold runs, and strace -T on
# the sync calls alone):
# - The restore package. Read and compressed on the one thread, it took 676 of the run's 920
#   million instructions: zlib at level 9 449 M, zlib's reset between files 135 M (its hash
#   table cleared; callgrind counts that memset byte by byte, the CPU does it in microseconds),
#   the restore lists 40 M. Cold, its reads of the old files waited one after another, as those
#   of tar -czf do. Now two threads read and compress the files in small pieces ahead of the
#   writer (engine/setup_contentpacker), and a replaced file is saved from the lstat that found
#   it: the main thread runs 302 M, the two threads 593 M between them.
# - Writing the contents: inflating the update package 94 M, then a few calls a file (openat,
#   unlinkat, fchmod, fstat, close). The wait that dominates is the file system's: mounted with
#   "discard" here, it has each unlink of a replaced file wait for the disk (ext4_free_blocks,
#   blkdev_issue_discard), a third of the main thread's samples at 20,000 files and over half
#   at 200,000 on a busy disk; tar -xzf unlinks the same files and waits the same. Holding each
#   replaced file open and closing it on helper threads, to free its blocks beside the writing,
#   made that phase three times slower (ext4's orphan list of files unlinked while open), so it
#   is not done.
# - The checks that no entry follows a link, before any change: 85 M of path work on the main
#   thread (checkPackagePaths 42 M, resolvePackageLinks 43 M); their lstats a cold tar pays too.
# - The MD5 sums, of the update package before it is read and of the restore package once
#   written: 42 M (46 MB hashed at 200,000 files).
# - The syncs: the mark (file and directory), then the restore package, its catalogue and their
#   directory, some milliseconds to a few tens each; the syncfs before the record 0.05-0.4 s,
#   as tar's sync.
# - Start-up: loading the program and Qt and reading the catalogue, about 15 M, and the cold
#   load of the libraries, which warm() takes out of both sides.
#
# Where the rollback's time goes, at the same 20,000 files (2,000 files written back; callgrind
# as above, one thread, 277 million instructions, and strace -c -w for the waits):
# - The waits: the 2,000 renames over the update's files took 0.88 s of the 1.4 s in system
#   calls, each freeing the replaced file's blocks on the "discard" disk; tar -xzf waits the same
#   in its 2,000 unlinks (1.76 s in the same hour). The syncs (the mark, the installation's
#   syncfs, the catalogue) took some tens of milliseconds.
# - Writing the files back: 151 M, inflation 92 M of it, the hidden name and its rename the rest.
# - The checks of the restore package's paths before any change: 89 M (checkPackagePaths 42 M,
#   resolvePackageLinks 43 M), paths built anew for every entry and every check.
# - Its MD5 sum 21 M, start-up 12 M.
# A rollback that takes out files its update made looked at every directory above each file
# again, with a stat from the root, to know its file system; a directory is now looked at
# once, and a directory kept for what others put in it no longer scans every removal.
set -e
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
tool="$build/bench/bench_update"
mkupdate="$build/mkupdate"
if [ ! -x "$tool" ] || [ ! -x "$mkupdate" ]; then
    echo "missing $tool or $mkupdate: build the project first" >&2; exit 1
fi
sides="ours tar"
if [ -n "$2" ]; then
    beforeTool="$(realpath "$2")/bench/bench_update"
    [ -x "$beforeTool" ] || { echo "missing $beforeTool" >&2; exit 1; }
    sides="ours before tar"
fi
sizes=${FILES:-${SIZES:-20000 200000}}
runs=${RUNS:-3}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

makeCase() {   # DIR FILES CHANGED: DIR/orig the installation, DIR/new the update's files
python3 - "$@" <<'PY'
import os, random, sys
work, files, changed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(324)
words = [("%x" % rng.getrandbits(rng.randint(8, 40))).encode() for _ in range(4000)]
def text(size):
    out, n = [], 0
    while n < size:
        w = rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
        out.append(w); n += len(w)
    return b"".join(out)[:size]
def content(i):
    return text(int(rng.paretovariate(1.2) * 300)) if i % 7 else os.urandom(rng.randint(10, 5000))
paths = []
for i in range(files):
    rel = os.path.join("morv-9", "pkg%02d" % (i % 40), "sub%03d" % (i % 500),
                       "file%06d%s" % (i, ".sh" if i % 10 == 0 else ".txt"))
    mode = 0o775 if i % 10 == 0 else 0o664
    p = os.path.join(work, "orig", rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(content(i))
    os.chmod(p, mode)
    paths.append((rel, mode))
chosen = rng.sample(range(files), changed)
with open(os.path.join(work, "changed.lst"), "w") as lst:
    for i in sorted(chosen):
        rel, mode = paths[i]
        p = os.path.join(work, "new", rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content(i + files))
        os.chmod(p, mode)
        lst.write(rel + "\n")
PY
}

sameAsOriginal() {   # ORIG BASE: the installation without its restore directory
python3 - "$@" <<'PY' || { echo "the rollback did not give the installation back" >&2; exit 1; }
import os, sys
def tree(root):
    out = {}
    for d, dirs, names in os.walk(os.path.join(root, "morv-9")):
        dirs[:] = [x for x in dirs if not (d == os.path.join(root, "morv-9") and x == "restore")]
        for n in names:
            p = os.path.join(d, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = (os.lstat(p).st_mode, f.read())
    return out
sys.exit(0 if tree(sys.argv[1]) == tree(sys.argv[2]) else 1)
PY
}

cacheDropped=no
settle() {   # the pages that a copy or a side wrote reach the disk before the next side starts
    sync
    if [ "${DROP_CACHES:-0}" = 1 ] && [ "$(id -u)" = 0 ] && (echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then
        cacheDropped=yes
    fi
}
# Each side's programs and libraries are read back in after the cache is dropped (the data stays
# cold): the time is the work on the installation, not loading Qt against loading tar.
warm() {
    case $1 in
    ours) "$tool" > /dev/null 2>&1 || true ;;
    before) "$beforeTool" > /dev/null 2>&1 || true ;;
    tar) tar --version > /dev/null; gzip --version > /dev/null ;;
    esac
}
seconds() { date +%s.%N; }
timed() {   # COMMAND...: prints the seconds it took
    local t0 t1
    t0=$(seconds); "$@" || return 1; t1=$(seconds)
    python3 -c "print('%.3f' % ($t1 - $t0))"
}
# The median of a list of times given as one word, separated by spaces.
median() { python3 -c "import statistics, sys; print('%.2f' % statistics.median(map(float, sys.argv[1].split())))" "$1"; }
# The ratios of the runs one by one (each side against the other in the same run): median
# [min-max].
spread() {
    python3 -c "import statistics, sys
r = [a / max(b, 0.01) for a, b in zip(map(float, sys.argv[1].split()), map(float, sys.argv[2].split()))]
print('%.2f [%.2f-%.2f]' % (statistics.median(r), min(r), max(r)))" "$1" "$2"
}

oursApply() { "$tool" apply "$1/base/morv-9" "$1/pub/updates.xml" > "$1/apply.out"; }
oursRollback() { "$tool" rollback "$1/base/morv-9" "$1/pub/updates.xml" > "$1/rollback.out"; }
beforeApply() { "$beforeTool" apply "$1/before/morv-9" "$1/pub/updates.xml" > "$1/before-apply.out"; }
beforeRollback() { "$beforeTool" rollback "$1/before/morv-9" "$1/pub/updates.xml" > "$1/before-rollback.out"; }
# Our side puts what it wrote on disk before it records it; tar gets the same durability from sync.
tarApply() { tar -czf "$1/old.tgz" -C "$1/ref" -T "$1/changed.lst" && tar -xzf "$1/new.tgz" -C "$1/ref" && sync; }
tarRollback() { tar -xzf "$1/old.tgz" -C "$1/ref" && sync; }

peakRss() {   # FILE KIB: the larger of KIB and the peak in FILE
    local rss
    rss=$(sed -n 's/^peak_rss_kib //p' "$1")
    if [ "$rss" -gt "$2" ]; then echo "$rss"; else echo "$2"; fi
}

declare -A result
read -ra sideList <<< "$sides"
for files in $sizes; do
    c="$work/$files"
    mkdir -p "$c"
    changed=${CHANGED:-$((files / 10))}
    makeCase "$c" "$files" "$changed"
    "$mkupdate" "$c/pub" 001 "$c/new" --description benchmark > /dev/null
    tar -czf "$c/new.tgz" -C "$c/new" .
    declare -A times=()
    applyRss=0; rollbackRss=0; beforeApplyRss=0; beforeRollbackRss=0
    for run in $(seq "$runs"); do
        # The same copy for every side; the download page would have put the package in "tmp".
        rm -rf "$c/base" "$c/before" "$c/ref"
        for copy in base ${beforeTool:+before}; do
            cp -a "$c/orig" "$c/$copy"
            mkdir -p "$c/$copy/morv-9/restore/tmp"
            cp "$c/pub/001.pck" "$c/$copy/morv-9/restore/tmp/"
        done
        cp -a "$c/orig" "$c/ref"
        rm -f "$c/old.tgz"
        # Each run another side goes first.
        order=""
        for k in "${!sideList[@]}"; do order+="${sideList[$(((k + run - 1) % ${#sideList[@]}))]} "; done
        for step in apply rollback; do
            for side in $order; do
                settle
                warm "$side"
                sideStep=$side${step^}
                t=$(timed "$sideStep" "$c") || { echo "$sideStep failed at $files files" >&2; exit 1; }
                times[$sideStep]+=" $t"
            done
        done
        sameAsOriginal "$c/orig" "$c/base"
        applyRss=$(peakRss "$c/apply.out" "$applyRss")
        rollbackRss=$(peakRss "$c/rollback.out" "$rollbackRss")
        if [ -n "$beforeTool" ]; then
            sameAsOriginal "$c/orig" "$c/before"
            beforeApplyRss=$(peakRss "$c/before-apply.out" "$beforeApplyRss")
            beforeRollbackRss=$(peakRss "$c/before-rollback.out" "$beforeRollbackRss")
        fi
    done
    ta=$(median "${times[tarApply]}"); tr=$(median "${times[tarRollback]}")
    result[$files,size]="$(du -sm "$c/orig" | cut -f1) MiB, update $changed files, package $(du -k "$c/pub/001.pck" | cut -f1) KiB"
    for side in ours ${beforeTool:+before}; do
        a=$(median "${times[${side}Apply]}"); r=$(median "${times[${side}Rollback]}")
        result[$files,${side}apply]="$side ${a}s, tar ${ta}s, ratio $(spread "${times[${side}Apply]}" "${times[tarApply]}")"
        result[$files,${side}rollback]="$side ${r}s, tar ${tr}s, ratio $(spread "${times[${side}Rollback]}" "${times[tarRollback]}")"
    done
    result[$files,oursmemory]="apply $((applyRss / 1024)) MiB, rollback $((rollbackRss / 1024)) MiB"
    result[$files,beforememory]="apply $((beforeApplyRss / 1024)) MiB, rollback $((beforeRollbackRss / 1024)) MiB"
    unset times
    rm -rf "$c"
done

echo "median of $runs runs; sync before each side, page cache dropped: $cacheDropped (DROP_CACHES=1 drops it; programs read back in); the side that goes first changes from run to run"
echo "times: medians; ratios: median [min-max] of the runs' own ratios"
echo "apply: ours against tar -czf of the old files + tar -xzf of the new + sync (goal ratio <= 1.2); rollback: ours against tar -xzf of the old + sync"
line() {   # LABEL KEY
    printf '%-12s' "$1"
    for files in $sizes; do printf ' | %-56s' "${result[$files,$2]}"; done
    printf '\n'
}
printf '%-12s' files; for files in $sizes; do printf ' | %-56s' "$files"; done; printf '\n'
line installation size
line apply oursapply
line rollback oursrollback
line "peak memory" oursmemory
if [ -n "$beforeTool" ]; then
    echo "before: $beforeTool"
    line "apply" beforeapply
    line "rollback" beforerollback
    line "peak memory" beforememory
fi
echo "goal: peak memory < 64 MiB"
