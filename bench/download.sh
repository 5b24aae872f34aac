#!/bin/bash
# Downloads a large file from nginx on 127.0.0.1, in turn with our download manager (MD5
# computed as the bytes arrive), with curl -o followed by md5sum (two passes) and with
# curl | tee FILE | md5sum (one pass), several times, and prints each ratio to the tools of the
# same run as median [min-max], and our peak resident memory.
# Environment: BUILD_DIR (default build/; a configured one keeps its own build type),
# RUNS (default 5), SIZE_MIB (default 1024).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
RUNS="${RUNS:-5}"
SIZE_MIB="${SIZE_MIB:-1024}"

# The build directory of scripts/build.sh; only the bench program is built. A directory that
# is configured already keeps its build type.
if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" >/dev/null
else
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
echo "build type: $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt")"
cmake --build "$BUILD" -j"$(nproc)" --target bench_download >/dev/null
BENCH="$BUILD/bench/bench_download"

WORK="$(mktemp -d)"
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/root" "$WORK/out" "$WORK/nginx"
echo "making a ${SIZE_MIB} MiB file ..."
head -c "$((SIZE_MIB * 1024 * 1024))" /dev/urandom > "$WORK/root/big.bin"
echo ok > "$WORK/root/ready.txt"

PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
N="$WORK/nginx"
cat > "$N/nginx.conf" <<EOF
daemon off;
user root;
worker_processes 1;
pid $N/nginx.pid;
error_log $N/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $N/client_body;
  proxy_temp_path $N/proxy;
  fastcgi_temp_path $N/fastcgi;
  uwsgi_temp_path $N/uwsgi;
  scgi_temp_path $N/scgi;
  default_type application/octet-stream;
  sendfile on;
  server { listen 127.0.0.1:$PORT; root $WORK/root; }
}
EOF
nginx -p "$N/" -c "$N/nginx.conf" -e "$N/error.log" &
NGINX_PID=$!
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$PORT/ready.txt" && break
  sleep 0.1
done
curl -sf -o /dev/null "http://127.0.0.1:$PORT/ready.txt" || { echo "nginx did not start"; cat "$N/error.log"; exit 1; }

URL="http://127.0.0.1:$PORT/big.bin"
OUT="$WORK/out/big.bin"
now() { date +%s.%N; }
cat "$WORK/root/big.bin" > /dev/null   # into the page cache for both tools alike

RESULTS="$WORK/results"
: > "$RESULTS"
printf '%-4s %10s %10s %10s %12s %12s\n' run ours curl md5sum "curl|tee|md5" "peak(MiB)"
for i in $(seq 1 "$RUNS"); do
  rm -f "$OUT"
  t0=$(now)
  line=$("$BENCH" "$URL" "$WORK/out")
  t1=$(now)
  ours_md5=$(sed -n 's/.*md5=\([0-9a-f]*\).*/\1/p' <<<"$line")
  hwm=$(sed -n 's/.*vmhwm_kib=\([0-9]*\).*/\1/p' <<<"$line")
  rm -f "$OUT"

  t2=$(now)
  curl -s -o "$OUT" "$URL"
  t3=$(now)
  ref_md5=$(md5sum "$OUT" | cut -d' ' -f1)
  t4=$(now)
  rm -f "$OUT"

  t5=$(now)
  pipe_md5=$(curl -s "$URL" | tee "$OUT" | md5sum | cut -d' ' -f1)
  t6=$(now)
  rm -f "$OUT"

  if [ "$ours_md5" != "$ref_md5" ] || [ "$pipe_md5" != "$ref_md5" ]; then
    echo "MD5 mismatch in run $i: ours $ours_md5, md5sum $ref_md5, one pass $pipe_md5"; exit 1
  fi
  python3 - "$i" "$t0" "$t1" "$t2" "$t3" "$t4" "$t5" "$t6" "$hwm" >> "$RESULTS" <<'EOF'
import sys
i, t0, t1, t2, t3, t4, t5, t6, hwm = sys.argv[1:]
print(i, float(t1) - float(t0), float(t3) - float(t2), float(t4) - float(t3),
      float(t6) - float(t5), int(hwm))
EOF
  tail -1 "$RESULTS" | awk '{ printf "%-4s %9.3fs %9.3fs %9.3fs %11.3fs %12.1f\n", $1, $2, $3, $4, $5, $6 / 1024 }'
done

python3 - "$RESULTS" <<'EOF'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
ours = [float(r[1]) for r in rows]
curl = [float(r[2]) for r in rows]
both = [float(r[2]) + float(r[3]) for r in rows]
onepass = [float(r[4]) for r in rows]
peak = max(int(r[5]) for r in rows) / 1024
def spread(values):
    return "%.3f [%.3f-%.3f]" % (statistics.median(values), min(values), max(values))
print("median ours %.3fs, curl %.3fs, curl+md5sum %.3fs, curl|tee|md5sum %.3fs" % (
    statistics.median(ours), statistics.median(curl), statistics.median(both), statistics.median(onepass)))
# Each run's ratio against the reference tools of the same run, as median [min-max].
print("ratio ours/(curl+md5sum):     %s (two passes; goal <= 0.65)" % spread([o / b for o, b in zip(ours, both)]))
print("ratio ours/(curl|tee|md5sum): %s (one pass)" % spread([o / p for o, p in zip(ours, onepass)]))
print("ratio ours/curl:              %s" % spread([o / c for o, c in zip(ours, curl)]))
print("our peak resident memory: %.1f MiB (goal <= 28 MiB)" % peak)
EOF
