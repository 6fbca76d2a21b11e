#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: optimised, under
# AddressSanitizer + UndefinedBehaviorSanitizer, the server's tests under
# ThreadSanitizer, and a short run of each fuzz target. As root it first
# starts D-Bus and a loopback-only avahi-daemon, so the Bonjour test runs for
# real, and stops them (and only what it started) when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# The code keeps the repository's own format (.clang-format): a line out of
# it fails here, before anything is built.
find src tools tests bench fuzz \( -name '*.cpp' -o -name '*.hpp' -o -name '*.mm' \) -print0 |
    xargs -0 clang-format --dry-run --Werror

if [ "$(id -u)" -eq 0 ]; then
    trap 'bash scripts/stop-services.sh' EXIT
    bash scripts/start-services.sh
    export ZIVAV_REQUIRE_AVAHI=1
else
    echo "not root: the Bonjour test is skipped unless avahi-daemon already runs" >&2
fi

# The desktop test runs the real tray application on Xvfb; install-deps.sh
# brought what it needs, so a missing tool is a failure, not a skip.
export ZIVAV_REQUIRE_DESKTOP=1

jobs=$(nproc)
build() {  # build-dir, extra cmake arguments...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir build/release --output-on-failure -j "$jobs"

build build/asan -DCMAKE_BUILD_TYPE=Debug -DZIVAV_BENCH=OFF "-DZIVAV_SANITIZE=address;undefined"
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" ctest --test-dir build/asan --output-on-failure -j "$jobs"

build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIVAV_BENCH=OFF -DZIVAV_SANITIZE=thread
# The parallel parse, the event-driven scanner (a short differential run) and the
# other agents' sources run here too: their parses share threads.
ZIVAV_DIFF_STEPS=200 TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan.supp" ctest --test-dir build/tsan --output-on-failure -j "$jobs" \
    -R '^(Server|Serve|ServeAndWatch|Bonjour|PublicAddress|PairingStore|LogFile|Log|Scanner|ParseInParallel|OtherAgents|EventDrivenScanner|FeedTest|ControlChannel|NeedsYouCommand|MainLoop)\.'

# The Debian package: installed with dpkg, tried, removed (as root: it writes /usr).
if [ "$(id -u)" -eq 0 ]; then
    bash scripts/package-test.sh
else
    echo "not root: the package install test is skipped" >&2
fi

# Every input surface under libFuzzer: a short run of each target on its seed corpus.
bash scripts/fuzz.sh 30
