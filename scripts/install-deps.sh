#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only those
# that are missing. Safe to run again; does nothing when all are present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config scdoc man-db
  clang libclang-rt-dev clang-format
  libsimdjson-dev nlohmann-json3-dev libre2-dev libutf8proc-dev libssl-dev libsqlite3-dev sqlite3
  libasio-dev libavahi-compat-libdnssd-dev libavahi-client-dev
  libgtest-dev libgmock-dev libbenchmark-dev googletest
  dbus avahi-daemon avahi-utils iproute2
  qt6-base-dev qt6-svg-dev libicu-dev libqt6svg6 qt6-qpa-plugins fonts-dejavu-core
  fonts-noto-color-emoji fonts-wqy-microhei lintian
  xvfb xauth trayer xdotool imagemagick x11-utils dunst
  libxcb1-dev libxcb-ewmh-dev openbox xterm tmux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
