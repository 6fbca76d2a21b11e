#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs zivav-areri with the
# given arguments. Without arguments: the tray application when a desktop
# session is there, else the one-shot table (--once). Everything but the
# program's own output goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
{
    bash scripts/install-deps.sh
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build build/release -j "$(nproc)" --target zivav-areri zivav-tv
} >&2
if [ $# -eq 0 ]; then
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "starting the tray application; quit it from its menu" >&2
    else
        echo "no desktop session (DISPLAY and WAYLAND_DISPLAY are unset): showing the one-shot table" >&2
        set -- --once
    fi
fi
exec build/release/src/zivav-areri "$@"
