#!/bin/bash
# The component model on large inputs: a server listing of 50,000 files read and matched against
# the patterns of 200 components (goal: under 1 s), and the intact-file check of one present file of
# 2 GiB side by side with md5sum on the same file (goal: at most 1.1 times md5sum), median [min-max]
# of RUNS runs, from the page cache or, with COLD=1, from the disk.
#   bench/components.sh [BUILD_DIR]     (FILES, COMPONENTS, CHECK_MIB, CHECK_FILES override the sizes;
#   LISTING_RUNS the runs of the listing, 5)
#
# Where the check's time goes, 2 x 256 MiB from the page cache, CPU time (perf stat task-clock, five
# runs on a loaded machine): md5sum 1092-1265 ms, ours 1132-1245 ms, of which about 40 ms is the
# start of the program; reading alone takes 0.42 s of system time per GiB in both, and the hashing
# costs the same per byte (Qt's MD5 and coreutils' are alike). Neither the read size (32 KiB to
# 1 MB) nor an unbuffered file changes it; hashing on a second thread beside the reads cost more
# than it saved (fresh buffers, bytes moved between cores). Like md5sum, the check asks the kernel
# for sequential read-ahead, which counts for a file that is not in the page cache (COLD=1).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
tool="$build/bench/bench_components"
[ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
files=${FILES:-50000}
components=${COMPONENTS:-200}
checkMib=${CHECK_MIB:-2048}
checkFiles=${CHECK_FILES:-1}
runs=${RUNS:-5}
cold=${COLD:-0}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$files" "$components" <<'PY'
import hashlib, random, sys
work, files, components = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
with open(f"{work}/listing.txt", "w") as listing:
    listing.write(f"total {files}\n")
    for i in range(files):
        name = f"comp{i % components:03d}-{i:06d}.pck"
        size = random.randrange(1, 3_000_000_000)
        if i % 2:
            listing.write(f"{hashlib.md5(name.encode()).hexdigest()} {size} {name}\n")
        else:
            listing.write(f"-rw-r--r--  1 morv  staff  {size} Mar  3  2024 {name}\n")
with open(f"{work}/task.xml", "w") as task:
    task.write('<setup><page template="composition">\n')
    for c in range(components):
        task.write(f"<item><name>Component {c}</name><ref>c{c}</ref><desc>d</desc><size>1</size>"
                   f"<subdir>c{c}</subdir><name_pattern>comp{c:03d}-</name_pattern>"
                   f"<name_pattern>comp{c:03d}-0000</name_pattern></item>\n")
    task.write("</page></setup>\n")
PY

echo "listing: $files files, $components components"
times=""; peak=0
for _ in $(seq "${LISTING_RUNS:-5}"); do
  line=$("$tool" listing "$work/listing.txt" "$work/task.xml")
  times+=" $(echo "$line" | awk '{print $2}')"
  rss=$(echo "$line" | awk '{print $6}')
  if [ "$rss" -gt "$peak" ]; then peak=$rss; fi
done
spread=$(python3 -c "import statistics, sys; t = list(map(int, sys.argv[1].split())); print('%d [%d-%d]' % (statistics.median(t), min(t), max(t)))" "$times")
echo "  read and matched in $spread ms, median [min-max] of ${LISTING_RUNS:-5} runs (goal: under 1000 ms), $(echo "$line" | awk '{print $4}') chunks"
echo "  peak memory $((peak / 1024)) MiB, $((peak * 1024 / files)) bytes a name (the process at its peak)"

echo "intact-file check: $checkMib MiB in $checkFiles file(s), $runs runs, $([ "$cold" = 1 ] && echo "from the disk" || echo "from the page cache")"
mkdir -p "$work/files"
per=$((checkMib / checkFiles))
for i in $(seq 1 "$checkFiles"); do
  head -c "$((per * 1024 * 1024))" /dev/urandom > "$work/files/part$i.pck"
done
(cd "$work/files" && md5sum part*.pck) | while read -r sum name; do
  echo "$sum $(stat -c %s "$work/files/$name") $name"
done > "$work/check.txt"

# Cold: our files alone are dropped from the page cache before each side (the rest of the machine
# keeps its cache). Warm: one warming pass first. The sides alternate which goes first.
settle() {
  if [ "$cold" = 1 ]; then
    sync "$work"/files/part*.pck
    for f in "$work"/files/part*.pck; do dd if="$f" iflag=nocache count=0 status=none; done
  else
    cat "$work"/files/part*.pck > /dev/null
  fi
}
now() { date +%s%N; }
ours() { "$tool" check "$work/files" "$work/check.txt" > /dev/null; }
reference() { (cd "$work/files" && md5sum part*.pck > /dev/null); }
: > "$work/times"
for i in $(seq 1 "$runs"); do
  if [ $((i % 2)) = 1 ]; then order="ours reference"; else order="reference ours"; fi
  for side in $order; do
    settle
    start=$(now); "$side"; echo "$i $side $(( ($(now) - start) / 1000000 ))" >> "$work/times"
  done
done
python3 - "$work/times" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    run, side, ms = line.split()
    times.setdefault(run, {})[side] = int(ms)
ours = [t["ours"] for t in times.values()]
ref = [t["reference"] for t in times.values()]
ratios = [t["ours"] / t["reference"] for t in times.values()]
print("  ours %d ms [%d-%d], md5sum %d ms [%d-%d]" % (statistics.median(ours), min(ours), max(ours),
      statistics.median(ref), min(ref), max(ref)))
print("  ratio to md5sum of the same run %.2f [%.2f-%.2f] (goal: at most 1.10)" % (
      statistics.median(ratios), min(ratios), max(ratios)))
PY
