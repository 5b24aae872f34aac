#!/bin/bash
# Lays out the demo distribution in the build directory:
#   BUILD/sm_data, BUILD/data          the setup distribution next to build/morvsm
#   BUILD/demo/install/morv-9/...      a demo installation whose program checks the update distribution
set -e
DEMO="$(cd "$(dirname "$0")" && pwd)"
BUILD="$1"
rm -rf "$BUILD/sm_data" "$BUILD/data" "$BUILD/demo/install"
mkdir -p "$BUILD/sm_data" "$BUILD/data"
cp "$DEMO"/setup/* "$BUILD/sm_data/"
cp "$DEMO"/data/* "$BUILD/data/"

INST="$BUILD/demo/install/morv-9"
mkdir -p "$INST/bin/sm_data" "$INST/restore"
cp "$BUILD/morvsm" "$INST/bin/morvsm"
cp "$DEMO"/update/* "$INST/bin/sm_data/"
