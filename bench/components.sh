#!/bin/bash
# The component model on large inputs: a server listing of 50,000 files read and matched against
# the patterns of 200 components (goal: under 1 s), and the intact-file check of 2 GiB of present
# files side by side with md5sum on the same files (goal: at most 1.1 times md5sum).
#   bench/components.sh [BUILD_DIR]     (FILES, COMPONENTS, CHECK_MIB, CHECK_FILES override the sizes;
#   LISTING_RUNS the runs of the listing, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
tool="$build/bench/bench_components"
[ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
files=${FILES:-50000}
components=${COMPONENTS:-200}
checkMib=${CHECK_MIB:-2048}
checkFiles=${CHECK_FILES:-8}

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

echo "intact-file check: $checkMib MiB in $checkFiles files"
mkdir -p "$work/files"
per=$((checkMib / checkFiles))
for i in $(seq 1 "$checkFiles"); do
  head -c "$((per * 1024 * 1024))" /dev/urandom > "$work/files/part$i.pck"
done
(cd "$work/files" && md5sum part*.pck) | while read -r sum name; do
  echo "$sum $(stat -c %s "$work/files/$name") $name"
done > "$work/check.txt"

# Both read from the page cache: one warming pass first, then alternating timed runs.
cat "$work"/files/part*.pck > /dev/null
now() { date +%s%N; }
oursBest=""; md5Best=""
for _ in 1 2 3; do
  start=$(now); "$tool" check "$work/files" "$work/check.txt" > /dev/null; ours=$(( ($(now) - start) / 1000000 ))
  start=$(now); (cd "$work/files" && md5sum part*.pck > /dev/null); ref=$(( ($(now) - start) / 1000000 ))
  if [ -z "$oursBest" ] || [ "$ours" -lt "$oursBest" ]; then oursBest=$ours; fi
  if [ -z "$md5Best" ] || [ "$ref" -lt "$md5Best" ]; then md5Best=$ref; fi
done
echo "  ours $oursBest ms, md5sum $md5Best ms, ratio $(awk -v a="$oursBest" -v b="$md5Best" 'BEGIN{printf "%.2f", a/b}') (goal: at most 1.10)"
