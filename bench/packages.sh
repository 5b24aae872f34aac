#!/bin/bash
# Writes and applies an update package of a large tree, side by side with tar and gzip -9,
# and prints both ratios and our peak resident memory.
#   bench/packages.sh [BUILD_DIR]     (FILES, BIG_FILES, BIG_MIB override the tree's size)
set -e
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
tool="$build/bench/bench_packages"
[ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
files=${FILES:-20000}
bigFiles=${BIG_FILES:-3}
bigMib=${BIG_MIB:-100}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/tree" "$files" "$bigFiles" "$bigMib" <<'PY'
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

seconds() { date +%s.%N; }
elapsed() { python3 -c "print('%.2f' % ($2 - $1))"; }

mkdir -p "$work/out" "$work/base" "$work/ref"
t0=$(seconds); "$tool" write "$work/out" 001 "$work/tree" > "$work/write.rss"; t1=$(seconds)
tar -cf - -C "$work/tree" . | gzip -9 > "$work/ref.tgz"; t2=$(seconds)
"$tool" apply "$work/out" 001 "$work/base" > "$work/apply.rss"; t3=$(seconds)
tar -xzf "$work/ref.tgz" -C "$work/ref"; t4=$(seconds)

diff -r "$work/tree" "$work/base" > /dev/null || { echo "applied tree differs from the source" >&2; exit 1; }

writeOurs=$(elapsed "$t0" "$t1"); writeRef=$(elapsed "$t1" "$t2")
applyOurs=$(elapsed "$t2" "$t3"); applyRef=$(elapsed "$t3" "$t4")
count=$(find "$work/tree" -type f | wc -l)
size=$(du -sm "$work/tree" | cut -f1)
echo "tree: $count files, $size MiB; package $(du -m "$work/out/001.pck" | cut -f1) MiB, tar.gz $(du -m "$work/ref.tgz" | cut -f1) MiB"
echo "write: ours ${writeOurs}s, tar | gzip -9 ${writeRef}s, ratio $(python3 -c "print('%.2f' % ($writeOurs / $writeRef))") (goal <= 1.2)"
echo "apply: ours ${applyOurs}s, tar -xzf ${applyRef}s, ratio $(python3 -c "print('%.2f' % ($applyOurs / $applyRef))") (goal <= 1.2)"
echo "peak memory: write $(( $(cut -d' ' -f2 "$work/write.rss") / 1024 )) MiB, apply $(( $(cut -d' ' -f2 "$work/apply.rss") / 1024 )) MiB (goal < 64 MiB)"
