#!/bin/bash
# Writes and applies update packages side by side with tar and gzip -9, for three trees: a few
# large files among many small ones, small files alone at several sizes, which shows how the
# time grows with the number of files, and links alone at several counts (applied only; a link
# package is made by mkupdate). Prints both ratios per case and our peak memory.
#   bench/packages.sh [BUILD_DIR]
#   FILES, BIG_FILES, BIG_MIB: the first tree; SMALL_FILES: the sizes of the second, e.g.
#   "10000 40000 160000"; LINKS: the link counts of the third, e.g. "1000 16000 40000";
#   REPEAT: runs per timing (5), printed as median [min-max], each ratio taken within its run;
#   DROP_CACHES=1: as root, drop the whole machine's page cache before each apply (off by
#   default, as it slows down everything else that runs on the machine).
#
# Where an apply of small files goes (10,000 new files of this script's small tree, valgrind
# --tool=callgrind, instructions, repeatable under load; strace -c for the calls):
# - 1,165 M before the last two changes, 990 M after (99 k a file): inflating 443 M (tar's gunzip
#   pays the same), the package's MD5 sum before it is read 101 M, the header's checks that no
#   entry leaves the installation or follows a link 298 M (were 380 M: a path that cleaning leaves
#   as it is is no longer cleaned, and the tree walks a path by index instead of splitting it),
#   the check that no hidden name of the writer is someone else's 51 M, the writes 72 M.
# - Calls a file: one openat at the name itself where it holds nothing (no hidden name, no MD5
#   of the name, no rename), the write, fchmod where the umask took bits, close; the checks still
#   stat each new name once while its directories are missing (two failing openat a file).
# - Measured here under a load of 50-60 (other builds and tests), so the times below vary more
#   than the instructions: small files 40,000, apply 19.96 [16.00-37.20] s against tar -xzf
#   3.75 [2.15-16.86] s, ratio 5.61 [1.74-9.66]; links 1,000: 0.78 [0.62-1.95] s against
#   0.47 [0.44-2.53] s, ratio 1.48 [0.77-1.65]; to be measured again on a quiet machine.
set -e
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
tool="$build/bench/bench_packages"
if ! [ -x "$tool" ] || ! [ -x "$build/mkupdate" ]; then
  echo "missing $tool or mkupdate: build the project first" >&2
  exit 1
fi
files=${FILES:-20000}
bigFiles=${BIG_FILES:-3}
bigMib=${BIG_MIB:-100}
smallFiles=${SMALL_FILES:-10000 40000 160000}
links=${LINKS:-1000 16000 40000}
repeat=${REPEAT:-5}
mkupdate="$build/mkupdate"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

makeTree() {   # DIR FILES BIG_FILES BIG_MIB
python3 - "$@" <<'PY'
import os, random, sys
root, files, big, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(324)
words = [("%x" % rng.getrandbits(rng.randint(8, 40))).encode() for _ in range(4000)]
def text(size):
    out, n = [], 0
    while n < size:
        w = rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
        out.append(w); n += len(w)
    return b"".join(out)[:size]
for i in range(files - big):
    d = os.path.join(root, "morv-9", "pkg%02d" % (i % 40), "sub%03d" % (i % 500))
    os.makedirs(d, exist_ok=True)
    p = os.path.join(d, "file%05d%s" % (i, ".sh" if i % 10 == 0 else ".txt"))
    with open(p, "wb") as f:
        f.write(text(int(rng.paretovariate(1.2) * 300)) if i % 7 else os.urandom(rng.randint(10, 5000)))
    os.chmod(p, 0o775 if i % 10 == 0 else 0o664)
if big:
    os.makedirs(os.path.join(root, "morv-9", "data"), exist_ok=True)
block = text(1 << 20)
for j in range(big):
    with open(os.path.join(root, "morv-9", "data", "big%d.bin" % j), "wb") as f:
        for k in range(mib):
            if j % 3 == 0:
                f.write(os.urandom(1 << 20))          # incompressible
            elif j % 3 == 1:
                f.write(block[k % 997:] + block[:k % 997])   # text-like
            else:
                f.write(os.urandom(1 << 19) + block[: 1 << 19])   # mixed
PY
}

# Files with their modes and contents, links with their texts, directories that hold
# something with their modes: an empty directory cannot travel in a package.
sameTree() {   # A B
python3 - "$@" <<'PY'
import hashlib, os, stat, sys
def walk(root):
    out = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(top, name); rel = os.path.relpath(p, root); st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(p))
            elif stat.S_ISDIR(st.st_mode):
                if os.listdir(p):
                    out[rel] = ("dir", stat.S_IMODE(st.st_mode))
            else:
                with open(p, "rb") as f:
                    out[rel] = ("file", stat.S_IMODE(st.st_mode), hashlib.md5(f.read()).hexdigest())
    return out
a, b = walk(sys.argv[1]), walk(sys.argv[2])
if a != b:
    diff = sorted(set(a.items()) ^ set(b.items()))[:5]
    sys.exit("applied tree differs from the source: %s" % diff)
PY
}

cacheDropped=no
settle() {   # what the last side wrote or deleted reaches the disk before the next side starts
    sync
    if [ "${DROP_CACHES:-0}" = 1 ] && [ "$(id -u)" = 0 ] && (echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then
        cacheDropped=yes
    fi
}
seconds() { date +%s.%N; }
least() { python3 -c "b='$1'; t=$2; print('%.3f' % (t if not b or t < float(b) else float(b)))"; }
best=
bestInner=
timeBest() {   # PREPARE COMMAND...: the best of $repeat runs of COMMAND, PREPARE run before each;
               # with $rss set, also the best of the work's own time that our tool writes there
    local prepare=$1; shift
    best=; bestInner=
    for _ in $(seq "$repeat"); do
        eval "$prepare"
        local t0; t0=$(seconds)
        "$@"
        local t1; t1=$(seconds)
        best=$(least "$best" "$t1-$t0")
        [ -z "$rss" ] || bestInner=$(least "$bestInner" "$(cut -d' ' -f4 "$rss")")
    done
}
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

echo "ours: the work inside the process; in brackets the whole command with the start of the process"
echo "(loading the Qt libraries); reference: the whole command. Writes: best of $repeat runs; applies:"
echo "median [min-max] of $repeat runs, the ratio taken within each run; before each apply the written"
echo "pages go to disk (and with DROP_CACHES=1 the page cache is dropped)."
printf '%-22s %7s %6s | %-34s | %-44s | %s\n' case files MiB "write: ours, tar|gzip -9" \
    "apply: ours, tar -xzf" "apply per 1000 entries, peak memory"
runCase() {   # LABEL FILES BIG_FILES BIG_MIB
    local label=$1 dir="$work/case"
    rm -rf "$dir"; mkdir -p "$dir/out"
    makeTree "$dir/tree" "$2" "$3" "$4"
    # shellcheck disable=SC2016 # timeBest evaluates its preparation, with this $dir
    rss="$dir/write.rss" timeBest 'rm -rf "$dir/out"; mkdir -p "$dir/out"' \
        bash -c "\"$tool\" write \"$dir/out\" 001 \"$dir/tree\" > \"$dir/write.rss\""
    local writeOurs=$bestInner writeWhole=$best
    rss='' timeBest '' bash -c "tar -cf - -C \"$dir/tree\" . | gzip -9 > \"$dir/ref.tgz\""
    local writeRef=$best
    applyBoth "$dir/out" "$dir/ref.tgz"
    sameTree "$dir/tree" "$dir/base"
    local count; count=$(find "$dir/tree" -type f | wc -l)
    local size; size=$(du -sm "$dir/tree" | cut -f1)
    printf '%-22s %7s %6s | %6ss (%6ss) %6ss ratio %5s | %-44s | %5s ms, %s/%s MiB\n' \
        "$label" "$count" "$size" "$writeOurs" "$writeWhole" "$writeRef" "$(ratio "$writeOurs" "$writeRef")" \
        "$applyLine" "$(python3 -c "print('%.1f' % ($applyMedian * 1e6 / $count))")" \
        $(( $(cut -d' ' -f2 "$dir/write.rss") / 1024 )) $(( $(cut -d' ' -f2 "$dir/apply.rss") / 1024 ))
}

# median [min-max] of the numbers given
spread() {
    python3 -c "import statistics, sys; v = sorted(map(float, sys.argv[1:])); print('%.3f [%.3f-%.3f]' % (statistics.median(v), v[0], v[-1]))" "$@"
}
applyLine=
applyMedian=
applyBoth() {   # PACKAGE_DIR TARBALL: $repeat runs of both sides into empty directories
    local packageDir=$1 tarball=$2 dir
    dir=$(dirname "$tarball")
    # Both sides unpack into an empty directory after the same settling; the side that goes
    # first alternates, so that neither always meets the other's deletions still being written.
    local ours=() ref=() ratios=()
    for run in $(seq "$repeat"); do
        local order="ours tar"
        [ $((run % 2)) = 1 ] || order="tar ours"
        for side in $order; do
            local target="$dir/ref"
            [ "$side" = tar ] || target="$dir/base"
            rm -rf "$target"; mkdir -p "$target"; settle
            local t0; t0=$(seconds)
            if [ "$side" = ours ]; then
                "$tool" apply "$packageDir" 001 "$dir/base" > "$dir/apply.rss"
            else
                tar -xzf "$tarball" -C "$dir/ref"
            fi
            local t1; t1=$(seconds)
            if [ "$side" = ours ]; then
                ours+=("$(cut -d' ' -f4 "$dir/apply.rss")")
            else
                ref+=("$(python3 -c "print($t1 - $t0)")")
            fi
        done
        ratios+=("$(python3 -c "print(${ours[-1]} / ${ref[-1]})")")
    done
    applyMedian=$(python3 -c "import statistics, sys; print(statistics.median(map(float, sys.argv[1:])))" "${ours[@]}")
    applyLine="$(spread "${ours[@]}")s, tar $(spread "${ref[@]}")s, ratio $(spread "${ratios[@]}")"
}

runLinkCase() {   # LINKS: a tree of links only, each to one of a few files beside them
    local count=$1 dir="$work/case"
    rm -rf "$dir"; mkdir -p "$dir/out"
    python3 - "$dir/tree" "$count" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "morv-9", "lib%02d" % (i % 40), "sub%03d" % (i % 500))
    if not os.path.exists(d):
        os.makedirs(d)
        with open(os.path.join(d, "lib.so.1"), "w") as f:
            f.write("lib\n")
    os.symlink("lib.so.1", os.path.join(d, "l%06d.so" % i))
PY
    "$mkupdate" "$dir/out" 001 "$dir/tree" > /dev/null
    tar -czf "$dir/ref.tgz" -C "$dir/tree" .
    applyBoth "$dir/out" "$dir/ref.tgz"
    sameTree "$dir/tree" "$dir/base"
    printf '%-22s %7s %6s | %-34s | %-44s | %5s ms, -/%s MiB\n' links "$count" "$(du -sm "$dir/tree" | cut -f1)" \
        "(made by mkupdate)" "$applyLine" "$(python3 -c "print('%.1f' % ($applyMedian * 1e6 / $count))")" \
        $(( $(cut -d' ' -f2 "$dir/apply.rss") / 1024 ))
}

runCase "large and small files" "$files" "$bigFiles" "$bigMib"
for n in $smallFiles; do
    runCase "small files" "$n" 0 0
done
for n in $links; do
    runLinkCase "$n"
done
echo "page cache dropped before each apply: $cacheDropped"
echo "goals: write and apply ratios <= 1.2; apply time per file the same at every size; peak memory < 64 MiB"
