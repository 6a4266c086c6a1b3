#!/usr/bin/env bash
# Measures, in one run on its own Xvfb, what the program costs in CPU:
#   1. ms of CPU per presented frame of the plain Dear ImGui table window (imgui_table_baseline)
#      and of the test build's full view with 30 fixture symbols, with the pointer moving over the
#      window so every pass draws, and their ratio;
#   2. CPU of the test build over STREAM_SECONDS with the 30 symbols changing 100 times a second;
#   3. idle CPU of the test build over IDLE_SECONDS with a live but silent stream.
# CPU is the process's user + system time from /proc (every thread, llvmpipe's included).
# Usage: bench/frame-cost.sh [build folder, default build/test]
# Environment: FRAME_SECONDS (10), STREAM_SECONDS (30), IDLE_SECONDS (60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/test}")
program=$build/tests/shell/vantora-ticker-test
baseline=$build/bench/imgui_table_baseline
frame_seconds=${FRAME_SECONDS:-10}
stream_seconds=${STREAM_SECONDS:-30}
idle_seconds=${IDLE_SECONDS:-60}
for file in "$program" "$baseline"; do
  [ -x "$file" ] || { echo "missing $file (build vantora-ticker-test and imgui_table_baseline)" >&2; exit 1; }
done

state=$(mktemp -d)
mkdir -m 0700 "$state/runtime" "$state/config"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A display no other server uses, so this run's programs and pointer are its own.
display_number=$((500 + RANDOM % 400))
while [ -e "/tmp/.X11-unix/X$display_number" ]; do display_number=$((500 + RANDOM % 400)); done
Xvfb ":$display_number" -screen 0 1920x1080x24 -nolisten tcp -dpi 96 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display_number" ] && break; sleep 0.05; done
export DISPLAY=":$display_number"

symbols=AAPL,MSFT,NVDA,AMZN,GOOGL,META,TSLA,AVGO,JPM,LLY,V,UNH,XOM,MA,JNJ,PG,HD,COST,MRK,ABBV,CVX,CRM,BAC,KO,PEP,NFLX,AMD,TMO,WMT,ADBE

cpu_ticks() {  # user + system clock ticks of a process and all its threads
  awk '{ print $14 + $15 }' "/proc/$1/stat"
}
frames() {
  od -An -t u8 -N 8 "$state/frames" | tr -d ' '
}

# Starts a program with a frame counter and waits for its window and first frames.
start() {
  truncate -s 0 "$state/frames"
  truncate -s 8 "$state/frames"
  XDG_CONFIG_HOME="$state/config" XDG_STATE_HOME="$state/state" XDG_RUNTIME_DIR="$state/runtime" \
    SDL_AUDIODRIVER=dummy "$@" --frame-counter "$state/frames" >/dev/null 2>"$state/stderr" &
  started=$!
  pids+=("$started")
  window=""
  for _ in $(seq 1 1200); do
    window=$(xdotool search --onlyvisible --pid "$started" 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.05
  done
  [ -n "$window" ] || { echo "no window from $1 (running: $(kill -0 "$started" 2>/dev/null && echo yes || echo no))" >&2; cat "$state/stderr" >&2; exit 1; }
  for _ in $(seq 1 1200); do
    [ "$(frames)" -ge 3 ] && break
    sleep 0.05
  done
  # Both programs are measured at the same size: the program's default placement.
  xdotool windowsize --sync "$window" 1480 900 >/dev/null 2>&1 || true
  xdotool windowmove --sync "$window" 0 0 >/dev/null 2>&1 || true
}
stop() {
  kill -TERM "$started" 2>/dev/null || true
  wait "$started" 2>/dev/null || true
}

# Moves the pointer to and fro over the window's middle until killed.
move_pointer() {
  while :; do
    for x in $(seq 300 20 1100); do xdotool mousemove "$x" 450; sleep 0.01; done
  done
}

tick_hz=$(getconf CLK_TCK)
# Prints "ms-per-frame frames" for the started program over FRAME_SECONDS of pointer movement.
measure_frames() {
  move_pointer &
  local mover=$!
  sleep 2
  local cpu0 frames0 cpu1 frames1
  cpu0=$(cpu_ticks "$started")
  frames0=$(frames)
  sleep "$frame_seconds"
  cpu1=$(cpu_ticks "$started")
  frames1=$(frames)
  kill "$mover" 2>/dev/null || true
  wait "$mover" 2>/dev/null || true
  awk -v c=$((cpu1 - cpu0)) -v f=$((frames1 - frames0)) -v hz="$tick_hz" \
    'BEGIN { printf "%.1f %d\n", (f > 0 ? c * 1000 / hz / f : 0), f }'
}
# Prints the started program's CPU as a percentage of one core over the given seconds.
measure_cpu() {
  local cpu0 cpu1 frames0
  xdotool mousemove 1900 1070
  sleep 2
  cpu0=$(cpu_ticks "$started")
  frames0=$(frames)
  sleep "$1"
  cpu1=$(cpu_ticks "$started")
  awk -v c=$((cpu1 - cpu0)) -v s="$1" -v hz="$tick_hz" -v f=$(($(frames) - frames0)) \
    'BEGIN { printf "%.1f %d\n", c * 100 / hz / s, f }'
}

start "$baseline"
read -r baseline_ms baseline_frames < <(measure_frames)
stop

# The test build's instance lock lives in this run's folder, never in the user's.
instance=(--instance-folder "$state/runtime/vantora-ticker")

start "$program" "${instance[@]}" --disclosures-accepted --fixture-quotes "$symbols"
read -r program_ms program_frames < <(measure_frames)
stop

start "$program" "${instance[@]}" --disclosures-accepted --fixture-quotes "$symbols" --fixture-stream 100
read -r stream_cpu stream_frames < <(measure_cpu "$stream_seconds")
stop

start "$program" "${instance[@]}" --disclosures-accepted --fixture-quotes "$symbols" --fixture-stream 0
read -r idle_cpu idle_frames < <(measure_cpu "$idle_seconds")
stop

printf 'plain Dear ImGui table window: %s ms CPU per frame (%s frames)\n' "$baseline_ms" "$baseline_frames"
printf 'full view, 30 fixture symbols: %s ms CPU per frame (%s frames)\n' "$program_ms" "$program_frames"
awk -v a="$program_ms" -v b="$baseline_ms" 'BEGIN { printf "ratio: %.2f (goal at most 1.5)\n", (b > 0 ? a / b : 0) }'
printf '30 symbols changing 100 times a second: %s %% of a core over %s s (%s frames; goal at most 30 %%)\n' \
  "$stream_cpu" "$stream_seconds" "$stream_frames"
printf 'live but silent stream: %s %% of a core over %s s (%s frames; goal at most 1 %%)\n' \
  "$idle_cpu" "$idle_seconds" "$idle_frames"
