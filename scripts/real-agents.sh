#!/usr/bin/env bash
# The lab: installs pinned versions of the agent tools from npm into a cache
# folder of the project's own (build/lab/npm; never globally, never into your
# home), builds zivav-areri, and drives each tool in tmux like a person
# against a scripted model on loopback, comparing at each moment what the
# tool's screen shows with what `zivav-areri --once` says.
#
#   scripts/real-agents.sh [TOOL...]      (default: every tool the lab knows)
#
# Needs the npm registry and a few minutes; not part of .ci/run. Homes,
# projects and the model's log land in $ZIVAV_LAB_DIR (default /tmp/zivav-lab),
# kept after the run so the real files can be read.
set -euo pipefail
cd "$(dirname "$0")/.."

# The versions the readers were last proven against.
pinned=(
  @anthropic-ai/claude-code@2.1.346
  @openai/codex@0.171.0
  @google/gemini-cli@0.61.0
  opencode-ai@1.19.5
  @github/copilot@1.0.102
  @mariozechner/pi-coding-agent@0.73.1
  @qwen-code/qwen-code@0.15.10
  @kilocode/cli@7.7.7
)

{
  bash scripts/install-deps.sh
  missing=()
  # Xvfb and xdotool: the TV that answers runs zivav-tv show on a virtual screen.
  for tool in tmux git node npm Xvfb xdotool; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends tmux git nodejs npm xvfb \
      xdotool
  fi
  prefix=build/lab/npm
  mkdir -p "$prefix"
  stamp="$prefix/.pinned"
  if [ "$(cat "$stamp" 2>/dev/null)" != "${pinned[*]}" ]; then
    npm install --prefix "$prefix" --no-fund --no-audit --no-save "${pinned[@]}"
    echo "${pinned[*]}" >"$stamp"
  fi
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build/release -j "$(nproc)" --target zivav-areri zivav-tv
} >&2
exec node lab/run.mjs build/release/src/zivav-areri build/lab/npm "$@"
