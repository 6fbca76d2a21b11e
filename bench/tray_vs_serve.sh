#!/usr/bin/env bash
# CPU and peak memory of the tray application (menu closed) beside the
# headless --serve mode, both on the same large home at the same time: the
# 10,000-transcript home of scan_bench with 5 transcripts live (one of them
# grows every 2 seconds) and the rest older than 30 minutes.
#
# usage: bench/tray_vs_serve.sh [BUILD_DIR] [SECONDS]   (default build/release, 60)
# Needs Xvfb, trayer, dbus-daemon and dunst (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
seconds=${2:-60}
work=$(mktemp -d /tmp/zivav-tray-bench.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

home=$work/home
"$build/bench/scan_bench" --keep "$home" >/dev/null
find "$home/.claude/projects" "$home/.codex/sessions" -name '*.jsonl' -exec touch -d '2 hours ago' {} +
mapfile -t live < <(find "$home/.claude/projects" -maxdepth 2 -name '*.jsonl' | sort | head -5)
touch "${live[@]}"

display=":$((200 + $$ % 300))"
Xvfb "$display" -noreset -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
trayer --edge top --align right --widthtype request --height 28 >/dev/null 2>&1 & pids+=($!)
# Notifications on (the default), with a notification daemon on a session bus of
# the benchmark's own; one agent starts and stops needing you every 10 s.
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | tr '\n' ' ')
export DBUS_SESSION_BUS_ADDRESS=${bus%% *}
pids+=("$(echo "$bus" | awk '{print $2}')")
if command -v dunst >/dev/null; then dunst >/dev/null 2>&1 & pids+=($!); fi
sleep 1

mkdir -m 700 "$work/run"
HOME=$home XDG_RUNTIME_DIR=$work/run "$build/src/zivav-areri" --port 47481 >/dev/null 2>"$work/tray.log" &
tray=$!; pids+=($tray)
HOME=$home "$build/src/zivav-areri" --serve --port 47482 </dev/null >/dev/null 2>"$work/serve.log" &
serve=$!; pids+=($serve)

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
sleep 5  # past the first (cold) scan of both
t0_tray=$(cpu $tray); t0_serve=$(cpu $serve)
line='{"type":"assistant","timestamp":"2026-12-12T10:00:00.000Z","message":{"role":"assistant","content":[{"type":"text","text":"working"}]}}'
ask() {  # a question now, as Claude Code writes it
    printf '{"type":"assistant","timestamp":"%s","message":{"role":"assistant","content":[{"type":"tool_use","id":"q%s","name":"AskUserQuestion","input":{}}],"stop_reason":"tool_use"}}\n' \
        "$(date -u +%Y-%m-%dT%H:%M:%S.000Z)" "$1"
}
answer() {
    printf '{"type":"user","timestamp":"%s","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"q%s","content":"ok"}]}}\n' \
        "$(date -u +%Y-%m-%dT%H:%M:%S.000Z)" "$1"
}
for ((i = 0; i < seconds / 2; i++)); do
    if ((i % 5 == 0)); then ask "$i" >> "${live[0]}"; else echo "$line" >> "${live[$((i % 5))]}"; fi
    if ((i % 5 == 2)); then answer "$((i - 2))" >> "${live[0]}"; fi
    sleep 2
done
t1_tray=$(cpu $tray); t1_serve=$(cpu $serve)
hwm() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }

per_minute() { awk -v d="$1" -v s="$seconds" -v t="$ticks" 'BEGIN {printf "%.3f", d / t * 60 / s}'; }
tray_cpu=$(per_minute $((t1_tray - t0_tray)))
serve_cpu=$(per_minute $((t1_serve - t0_serve)))
printf '%-8s %12s %14s\n' mode "cpu s/min" "peak RSS MB"
printf '%-8s %12s %14.1f\n' tray "$tray_cpu" "$(awk -v k="$(hwm $tray)" 'BEGIN {print k / 1024}')"
printf '%-8s %12s %14.1f\n' serve "$serve_cpu" "$(awk -v k="$(hwm $serve)" 'BEGIN {print k / 1024}')"
awk -v a="$tray_cpu" -v b="$serve_cpu" 'BEGIN {if (b > 0) printf "tray / serve CPU: %.2f\n", a / b}'
