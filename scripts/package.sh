#!/usr/bin/env bash
# Builds the Debian package of both programs (installing what is missing
# first) and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DZIVAV_TESTS=OFF -DZIVAV_BENCH=OFF >&2
cmake --build build/package -j "$(nproc)" >&2
(cd build/package && cpack >&2)
ls -1t build/package/zivav-areri_*.deb | head -n 1
