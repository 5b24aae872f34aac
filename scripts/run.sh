#!/bin/bash
# Installs what is needed, builds, and runs the program on the bundled demo distribution.
# With a display the wizard opens; without one the demo suite is installed under Xvfb from the
# keyboard, with a screenshot of every page and a listing of the installed tree; then the
# installed suite gets a silent check and an automatic update from the demo update distribution,
# and the prepared demo installation is updated from the keyboard (Return leaves the title page,
# an update is ticked, which ticks the older ones too, and Return applies them), again with a
# screenshot of every page.
set -e
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/deps.sh"
bash "$ROOT/scripts/build.sh"

if [ -n "$DISPLAY" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$BUILD/morvsm" "$@"
fi

# Headless: the demo suite is installed from the keyboard under Xvfb, as a person would, into a
# private home directory, with a screenshot of every page; then the installed tree is listed.
DEMO_RUN="$BUILD/demo/run"
SHOTS="$DEMO_RUN/shots"
rm -rf "$DEMO_RUN" "$BUILD/sm_data/install.log" "$BUILD/sm_data/sm_parameters.sh"
mkdir -p "$SHOTS" "$DEMO_RUN/home"
display=99
while [ -e "/tmp/.X${display}-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=":$display"

# A private home, settings and keyring location, so the demo never touches the user's own.
export HOME="$DEMO_RUN/home"
export XDG_CONFIG_HOME="$DEMO_RUN/config"
export XDG_RUNTIME_DIR="$DEMO_RUN/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

"$BUILD/morvsm" "$@" &
app=$!
window=$(xdotool search --sync --onlyvisible --name "MORV 9 Setup Manager" | head -n 1)
shot() { sleep "$2"; import -window root "$SHOTS/$1.png"; echo "  $SHOTS/$1.png"; }
press() { xdotool windowfocus --sync "$window" 2>/dev/null || true; xdotool key Return; }
echo "Screenshots of the demo installation:"
shot 1-title 2
press; shot 2-components 1
press; shot 3-directories 1
# The download page finds the packages in place and moves on to the installation page by itself.
press; shot 4-installation 3
press; shot 5-installed 3
press
for _ in $(seq 50); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
kill $app 2>/dev/null || true
wait $app 2>/dev/null || true

echo "Installed tree ($HOME/MORV-demo):"
(cd "$HOME" && find MORV-demo | sort | sed 's/^/  /')

# The suite that the wizard installed is then checked and updated without a window, as a
# scheduled job would: its program lies in its own bin/, and the demo update distribution (laid
# out by the build in the demo installation's bin/sm_data) stands in for the server through -uri.
SUITE="$HOME/MORV-demo/morv-9"
UPDATES="$BUILD/demo/install/morv-9/bin/sm_data"
if [ ! -d "$SUITE/restore" ]; then
  echo "The wizard left no installation in $SUITE; the prepared one is used instead."
  SUITE="$BUILD/demo/install/morv-9"
  UPDATES="$SUITE/bin/sm_data"
fi
mkdir -p "$SUITE/bin"
[ "$SUITE/bin/morvsm" -ef "$BUILD/morvsm" ] || cp "$BUILD/morvsm" "$SUITE/bin/morvsm"

echo "Silent check of the installed suite ($SUITE):"
RESULT="$DEMO_RUN/check-result.txt"
rm -f "$RESULT"
set +e
"$SUITE/bin/morvsm" -uri "$UPDATES" -check-silent "$RESULT"
code=$?
set -e
echo "  exit code $code (new updates), result file (new and total): \"$(cat "$RESULT" 2>/dev/null)\""

echo "Automatic update of the installed suite:"
set +e
"$SUITE/bin/morvsm" -uri "$UPDATES" -auto
code=$?
set -e
echo "  exit code $code (new updates left)"
echo "  installed updates: $(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$SUITE/restore/restores.xml" | tr '\n' ' ')"
echo "  update log: $SUITE/restore/update.log"

INST="$BUILD/demo/install/morv-9"
echo "Update of the demo installation ($INST):"
"$INST/bin/morvsm" -check-active &
app=$!
window=$(xdotool search --sync --onlyvisible --name "MORV 9 Setup Manager" | head -n 1)
shot 6-update-title 2
press; shot 7-update-list 1
xdotool key Down key space; shot 8-update-ticked 1
press; shot 9-update-applied 5
kill $app 2>/dev/null || true
wait $app 2>/dev/null || true
echo "  installed updates: $(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$INST/restore/restores.xml" | tr '\n' ' ')"
echo "  files of the installation:"
(cd "$INST" && find share examples -type f 2>/dev/null | sort | sed 's/^/    /')
