#!/bin/bash
# Runs shellcheck on the project's shell code: the elevated shell and its stand-in (resources of
# setup/platform), the demo's unpack and build scripts, the benchmarks, and these scripts. Exits 1
# on a finding.
cd "$(dirname "$0")/.." || exit 1
shellcheck setup/platform/shell/*.sh demo/make-demo.sh demo/setup/sm_unpack.sh scripts/*.sh bench/*.sh
