#!/bin/bash
# Writes and applies update packages side by side with tar and gzip -9, for two trees: a few
# large files among many small ones, and small files alone at several sizes, which shows how
# the time grows with the number of files. Prints both ratios per case and our peak memory.
#   bench/packages.sh [BUILD_DIR]
#   FILES, BIG_FILES, BIG_MIB: the first tree; SMALL_FILES: the sizes of the second, e.g.
#   "10000 40000 160000"; REPEAT: runs per timing, the best counts (the machine is shared);
#   DROP_CACHES=1: drop the whole machine's page cache before each apply (as root; off by
#   default, since it slows everyone else on a shared machine).
set -e
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
tool="$build/bench/bench_packages"
[ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
files=${FILES:-20000}
bigFiles=${BIG_FILES:-3}
bigMib=${BIG_MIB:-100}
smallFiles=${SMALL_FILES:-10000 40000 160000}
repeat=${REPEAT:-3}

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
echo "(loading the Qt libraries); reference: the whole command. Best of $repeat runs each; before each"
echo "apply the written pages go to disk and, with DROP_CACHES=1 as root, the page cache is dropped."
printf '%-22s %7s %6s | %-34s | %-34s | %s\n' case files MiB "write: ours, tar|gzip -9" \
    "apply: ours, tar -xzf" "apply per 1000 files, peak memory"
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
    # Both sides unpack into an empty directory after the same settling; the side that goes
    # first alternates, so that neither always meets the other's deletions still being written.
    local applyOurs='' applyWhole='' applyRef=''
    for run in $(seq "$repeat"); do
        local order="ours tar"
        [ $((run % 2)) = 1 ] || order="tar ours"
        for side in $order; do
            local target="$dir/ref"
            [ "$side" = tar ] || target="$dir/base"
            rm -rf "$target"; mkdir -p "$target"; settle
            local t0; t0=$(seconds)
            if [ "$side" = ours ]; then
                "$tool" apply "$dir/out" 001 "$dir/base" > "$dir/apply.rss"
            else
                tar -xzf "$dir/ref.tgz" -C "$dir/ref"
            fi
            local t1; t1=$(seconds)
            if [ "$side" = ours ]; then
                applyWhole=$(least "$applyWhole" "$t1-$t0")
                applyOurs=$(least "$applyOurs" "$(cut -d' ' -f4 "$dir/apply.rss")")
            else
                applyRef=$(least "$applyRef" "$t1-$t0")
            fi
        done
    done
    sameTree "$dir/tree" "$dir/base"
    local count; count=$(find "$dir/tree" -type f | wc -l)
    local size; size=$(du -sm "$dir/tree" | cut -f1)
    printf '%-22s %7s %6s | %6ss (%6ss) %6ss ratio %5s | %6ss (%6ss) %6ss ratio %5s | %5s ms, %s/%s MiB\n' \
        "$label" "$count" "$size" "$writeOurs" "$writeWhole" "$writeRef" "$(ratio "$writeOurs" "$writeRef")" \
        "$applyOurs" "$applyWhole" "$applyRef" "$(ratio "$applyOurs" "$applyRef")" \
        "$(python3 -c "print('%.1f' % ($applyOurs * 1e6 / $count))")" \
        $(( $(cut -d' ' -f2 "$dir/write.rss") / 1024 )) $(( $(cut -d' ' -f2 "$dir/apply.rss") / 1024 ))
}

runCase "large and small files" "$files" "$bigFiles" "$bigMib"
for n in $smallFiles; do
    runCase "small files" "$n" 0 0
done
echo "page cache dropped before each apply: $cacheDropped"
echo "goals: write and apply ratios <= 1.2; apply time per file the same at every size; peak memory < 64 MiB"
