#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for SECONDS (default 30) on a fresh copy of its seed corpus,
# with its dictionary. `scripts/fuzz.sh 600` is a long run; the corpora it
# grows stay in build/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

# target:corpus
targets="frame_reader:frames message_decoder:message claude_transcript:claude codex_rollout:codex
         desktop_record:desktop live_status:live pairing_file:pairings snapshot_decoder:snapshot
         gemini_chat:gemini copilot_events:copilot pi_session:pi qwen_chat:qwen"

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIVAV_FUZZ=ON \
    -DZIVAV_TESTS=OFF -DZIVAV_BENCH=OFF "-DZIVAV_SANITIZE=address;undefined" >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target $(for t in $targets; do printf '%s_fuzz ' "${t%%:*}"; done)

for t in $targets; do
    target=${t%%:*} corpus=${t##*:}
    work=build/fuzz/corpus/$corpus
    mkdir -p "$work"
    options=(-max_total_time="$seconds" -max_len=70000 -print_final_stats=1)
    [ -f "fuzz/$corpus.dict" ] && options+=(-dict="fuzz/$corpus.dict")
    echo "== $target: $seconds s" >&2
    if ! "build/fuzz/fuzz/${target}_fuzz" "${options[@]}" "$work" "fuzz/corpus/$corpus" > "build/fuzz/$target.log" 2>&1; then
        tail -n 40 "build/fuzz/$target.log" >&2
        echo "fuzz: $target found a failure (build/fuzz/$target.log; the input is saved as crash-* here)" >&2
        exit 1
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE' "build/fuzz/$target.log" >&2 || true
done
