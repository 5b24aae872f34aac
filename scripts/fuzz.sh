#!/bin/bash
# Builds the libFuzzer harnesses of tests/fuzz with clang and runs each for a given time.
# Usage: scripts/fuzz.sh [SECONDS per harness, default 60] [HARNESS ...]
#   HARNESS: taskfile, listing, catalogue, package, richtext (default: all of them)
# Environment: FUZZ_BUILD_DIR (default build-fuzz/), JOBS (default 4), BUILD_DIR (the normal build
# whose package tool makes a seed package, default build/).
# Each corpus grows in FUZZ_BUILD_DIR/corpus/HARNESS, seeded from the test fixtures; an input
# that crashes a reader (or makes rich text ask for, or keep, a name that is not a file among the
# program's resources) is kept in FUZZ_BUILD_DIR/artifacts/ and makes the script fail.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
MKUPDATE="${BUILD_DIR:-$ROOT/build}/mkupdate"
TIME_EACH="${1:-60}"
shift || true
HARNESSES=("$@")
[ ${#HARNESSES[@]} -gt 0 ] || HARNESSES=(taskfile listing catalogue package richtext)

command -v clang++ >/dev/null || { echo "clang++ is needed (Debian: apt-get install clang)"; exit 1; }
GENERATOR=()
command -v ninja >/dev/null && GENERATOR=(-G Ninja)
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$BUILD" "${GENERATOR[@]}" -DCMAKE_CXX_COMPILER=clang++ -DMORV_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
TARGETS=()
for h in "${HARNESSES[@]}"; do TARGETS+=("fuzz_$h"); done
cmake --build "$BUILD" -j"${JOBS:-4}" --target "${TARGETS[@]}"

seeds() {
  case "$1" in
    taskfile) ls "$ROOT"/tests/fixtures/window/*.xml "$ROOT"/tests/fixtures/components/*.xml \
                 "$ROOT"/tests/fixtures/taskpreproc/*.xml ;;
    listing) ls "$ROOT"/tests/fixtures/window/*.txt "$ROOT"/tests/fixtures/components/*.txt ;;
    catalogue) ls "$ROOT"/tests/fixtures/updates/*.xml "$ROOT"/tests/fixtures/window/updates.xml ;;
    richtext) ls "$ROOT"/tests/fixtures/richtext/* ;;
    package)
      # A small real package, when a normal build has made the package tool.
      if [ -x "$MKUPDATE" ]; then
        local tree="$BUILD/seed-tree"
        mkdir -p "$tree/morv-9/bin" "$BUILD/seed-packages"
        printf '#!/bin/sh\necho hi\n' > "$tree/morv-9/bin/tool"
        printf 'data\n' > "$tree/morv-9/readme.txt"
        "$MKUPDATE" "$BUILD/seed-packages" 900 "$tree" >/dev/null 2>&1 || true
        ls "$BUILD"/seed-packages/*.pck 2>/dev/null || true
      fi ;;
  esac
}

mkdir -p "$BUILD/artifacts"
failed=()
for h in "${HARNESSES[@]}"; do
  corpus="$BUILD/corpus/$h"
  mkdir -p "$corpus"
  while read -r seed; do
    if [ -n "$seed" ]; then cp -n "$seed" "$corpus/" 2>/dev/null || true; fi
  done < <(seeds "$h")
  echo "=== $h for ${TIME_EACH}s"
  # Qt keeps the fonts and glyphs that laid-out text first used in caches that live as long as the
  # program, and its application object is never destroyed: for rich text they would be taken for
  # leaks, of the input that used them first and at the end of the run.
  leaks=1
  [ "$h" = richtext ] && leaks=0
  if ! ASAN_OPTIONS="detect_leaks=$leaks" QT_QPA_PLATFORM=offscreen "$BUILD/tests/fuzz/fuzz_$h" -max_total_time="$TIME_EACH" \
      -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 -detect_leaks="$leaks" \
      -artifact_prefix="$BUILD/artifacts/$h-" "$corpus" 2>"$BUILD/fuzz_$h.log"; then
    failed+=("$h")
    tail -40 "$BUILD/fuzz_$h.log"
  else
    grep -E "^stat::number_of_executed_units|^Done" "$BUILD/fuzz_$h.log" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "crashing inputs of: ${failed[*]} (see $BUILD/artifacts/)"
  exit 1
fi
echo "no reader crashed"
