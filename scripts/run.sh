#!/bin/bash
# Installs what is needed, builds, and runs the program on the bundled demo distribution.
# With a display the wizard opens; without one it runs under Xvfb long enough to save a
# screenshot of its first page, then runs the silent check of the demo installation and an
# update of it: the update window is driven from the keyboard (Return leaves the title page, the
# newest update is ticked, which ticks the older ones, and Return applies them) and a screenshot
# is saved of each step.
set -e
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/deps.sh"
bash "$ROOT/scripts/build.sh"

if [ -n "$DISPLAY" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$BUILD/morvsm" "$@"
fi

mkdir -p "$BUILD/demo"
SHOT="$BUILD/demo/first-page.png"
rm -f "$SHOT"
display=99
while [ -e "/tmp/.X${display}-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# A private settings and keyring location, so the demo never touches the user's own.
export XDG_CONFIG_HOME="$BUILD/demo/config"
export XDG_RUNTIME_DIR="$BUILD/demo/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
DISPLAY=":$display" "$BUILD/morvsm" "$@" &
app=$!
sleep 4
DISPLAY=":$display" import -window root "$SHOT"
kill $app 2>/dev/null || true
wait $app 2>/dev/null || true
echo "Screenshot of the wizard's first page: $SHOT"

echo "Silent check of the demo installation ($BUILD/demo/install/morv-9):"
RESULT="$BUILD/demo/check-result.txt"
rm -f "$RESULT"
set +e
"$BUILD/demo/install/morv-9/bin/morvsm" -check-silent "$RESULT"
code=$?
set -e
echo "  exit code $code, result file: \"$(cat "$RESULT" 2>/dev/null)\""

INST="$BUILD/demo/install/morv-9"
echo "Update of the demo installation ($INST):"
shot() { DISPLAY=":$display" import -window root "$BUILD/demo/$1.png"; echo "  screenshot: $BUILD/demo/$1.png"; }
DISPLAY=":$display" "$INST/bin/morvsm" -check-active &
app=$!
sleep 4
shot update-list
if command -v xdotool >/dev/null; then
  win=$(DISPLAY=":$display" xdotool search --name "MORV 9 Setup Manager" | head -1)
  if [ -n "$win" ]; then
    DISPLAY=":$display" xdotool windowfocus --sync "$win" key Return
    sleep 1
    DISPLAY=":$display" xdotool key Down key space
    sleep 1
    shot update-ticked
    DISPLAY=":$display" xdotool key Return
    sleep 6
    shot update-applied
  fi
fi
kill $app 2>/dev/null || true
wait $app 2>/dev/null || true
echo "  installed updates: $(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$INST/restore/restores.xml" | tr '\n' ' ')"
echo "  files of the installation:"
(cd "$INST" && find share examples -type f 2>/dev/null | sort | sed 's/^/    /')
