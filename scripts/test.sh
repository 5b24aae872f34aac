#!/bin/bash
# Installs what is needed, builds, and runs every test; the exit code is the tests' outcome.
set -e
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/scripts/deps.sh"
bash "$ROOT/scripts/build.sh"
cd "${BUILD_DIR:-$ROOT/build}"
export QT_QPA_PLATFORM=offscreen
# The credential store: a real gnome-keyring on a private session bus, unlocked with an empty password.
status=0
# shellcheck disable=SC2016 # expanded by the inner shell
dbus-run-session -- bash -c '
  printf "\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  ctest --output-on-failure -j"$(nproc)" "$@"' ctest "$@" || status=$?
bash "$ROOT/scripts/list-skips.sh" Testing/Temporary/LastTest.log
exit "$status"
