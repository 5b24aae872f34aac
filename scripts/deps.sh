#!/bin/bash
# Installs the Debian packages that building, running and testing need (as root).
set -e
PACKAGES="cmake g++ make pkg-config qtbase5-dev qtbase5-dev-tools qtkeychain-qt5-dev
  python3 openssl curl nginx-light tinyproxy gnome-keyring dbus dbus-x11 libsecret-tools
  xvfb x11-apps imagemagick xdotool xauth procps hostname locales zlib1g-dev clang-format shellcheck"
missing=""
for p in $PACKAGES; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086 # one word per package
  $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
