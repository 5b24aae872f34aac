#!/bin/bash
# Lays out the demo distribution in the build directory:
#   BUILD/sm_data, BUILD/data          the setup distribution next to build/morvsm
#   BUILD/demo/install/morv-9/...      a demo installation whose program checks the update distribution
#                                      in its bin/sm_data: a catalogue of three updates made by mkupdate
# The demo installation holds what the wizard installs from BUILD/sm_data (every component, each
# in the directory the task file gives it), so that the demo updates apply to either alike.
set -e
DEMO="$(cd "$(dirname "$0")" && pwd)"
BUILD="$1"
rm -rf "$BUILD/sm_data" "$BUILD/data" "$BUILD/demo/install"
mkdir -p "$BUILD/sm_data" "$BUILD/data"
cp "$DEMO"/setup/* "$BUILD/sm_data/"
cp "$DEMO"/data/* "$BUILD/data/"

# The component packages, made reproducibly from demo/packages/<component>, and the server file
# listing that names them with their MD5 sums and sizes.
for component in core docs examples; do
  archive="morv9-$component-1.tar.gz"
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$DEMO/packages/$component" -cf - . \
    | gzip -n -9 > "$BUILD/sm_data/$archive"
done
(cd "$BUILD/sm_data" && for f in morv9-*.tar.gz; do
  echo "$(md5sum "$f" | cut -d' ' -f1) $(stat -c %s "$f") $f"
done) > "$BUILD/sm_data/sm_listing.txt"

INST="$BUILD/demo/install/morv-9"
mkdir -p "$INST/bin/sm_data" "$INST/restore"
cp "$BUILD/morvsm" "$INST/bin/morvsm"
cp "$DEMO"/update/* "$INST/bin/sm_data/"
cp -r "$DEMO"/packages/core/. "$INST/"
mkdir -p "$INST/docs" "$INST/examples"
cp -r "$DEMO"/packages/docs/. "$INST/docs/"
cp -r "$DEMO"/packages/examples/. "$INST/examples/"
"$BUILD/mkupdate" "$INST/bin/sm_data" 001 "$DEMO/updates/001" --date 2025-03-01 \
  --description "Release notes of {i}MORV 9.1{/i} and a new readme"
"$BUILD/mkupdate" "$INST/bin/sm_data" 002 "$DEMO/updates/002" --date 2025-04-01 \
  --description "Examples listed by {b}topic{/b}" \
  --message "The examples are now listed by topic in {i}examples/topics.txt{/i}."
"$BUILD/mkupdate" "$INST/bin/sm_data" 003 "$DEMO/updates/003" --date 2025-04-23 \
  --description "Release notes of {i}MORV 9.2{/i}" --remove morv-9/share/morv/obsolete.txt
