#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it with the given
# arguments (default: --once, the one-shot table of this user's agents).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target zivav-areri zivav-tv
if [ $# -eq 0 ]; then set -- --once; fi
exec build/release/src/zivav-areri "$@"
