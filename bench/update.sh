#!/bin/bash
# An update run of an installation: the update changes a tenth of its files; it is applied
# (restore package written, contents replaced) and rolled back by the update pages, side by
# side with tar -czf of the old files plus tar -xzf of the new ones; prints the ratios and our
# peak resident memory, and checks that the rollback gives the installation back byte for byte.
#   bench/update.sh [BUILD_DIR]     (FILES, CHANGED override the sizes; FILES=200000 for the large case)
set -e
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
tool="$build/bench/bench_update"
mkupdate="$build/mkupdate"
[ -x "$tool" ] && [ -x "$mkupdate" ] || { echo "missing $tool or $mkupdate: build the project first" >&2; exit 1; }
files=${FILES:-20000}
changed=${CHANGED:-$((files / 10))}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$files" "$changed" <<'PY'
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
    for root in ("base", "orig"):
        p = os.path.join(work, root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
    data = content(i)
    for root in ("base", "orig"):
        p = os.path.join(work, root, rel)
        with open(p, "wb") as f:
            f.write(data)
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
mkdir -p "$work/base/morv-9/restore" "$work/pub"
"$mkupdate" "$work/pub" 001 "$work/new" --description benchmark
# The download page would have put the package here.
mkdir -p "$work/base/morv-9/restore/tmp"
cp "$work/pub/001.pck" "$work/base/morv-9/restore/tmp/"
tar -czf "$work/new.tgz" -C "$work/new" .
mkdir -p "$work/ref"
tar -cf - -C "$work/orig" . | tar -xf - -C "$work/ref"

seconds() { date +%s.%N; }
elapsed() { python3 -c "print('%.2f' % ($2 - $1))"; }

t0=$(seconds); "$tool" apply "$work/base/morv-9" "$work/pub/updates.xml" > "$work/apply.out"; t1=$(seconds)
tar -czf "$work/old.tgz" -C "$work/ref" -T "$work/changed.lst"; t2=$(seconds)
tar -xzf "$work/new.tgz" -C "$work/ref"; t3=$(seconds)
"$tool" rollback "$work/base/morv-9" "$work/pub/updates.xml" > "$work/rollback.out"; t4=$(seconds)
tar -xzf "$work/old.tgz" -C "$work/ref"; t5=$(seconds)

python3 - "$work/orig" "$work/base" <<'PY' || { echo "the rollback did not give the installation back" >&2; exit 1; }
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

apply=$(elapsed "$t0" "$t1"); pack=$(elapsed "$t1" "$t2"); unpack=$(elapsed "$t2" "$t3")
rollback=$(elapsed "$t3" "$t4"); restore=$(elapsed "$t4" "$t5")
ratio() { python3 -c "print('%.2f' % ($1 / max($2, 0.01)))"; }
echo "installation: $files files, $(du -sm "$work/orig" | cut -f1) MiB; update: $changed files, package $(du -k "$work/pub/001.pck" | cut -f1) KiB"
echo "apply:    ours ${apply}s, tar -czf old + tar -xzf new $(python3 -c "print('%.2f' % ($pack + $unpack))")s, ratio $(ratio "$apply" "$pack + $unpack") (goal <= 1.2)"
echo "rollback: ours ${rollback}s, tar -xzf old ${restore}s, ratio $(ratio "$rollback" "$restore")"
echo "peak memory: apply $(( $(sed -n 's/^peak_rss_kib //p' "$work/apply.out") / 1024 )) MiB, rollback $(( $(sed -n 's/^peak_rss_kib //p' "$work/rollback.out") / 1024 )) MiB (goal < 64 MiB)"
