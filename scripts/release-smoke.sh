#!/usr/bin/env bash
# Starts the program scripts/run.sh builds once, waits until its window shows, ends it with SIGTERM
# and expects exit code 0. Prints the time from the start to the window.
# Run it inside scripts/test-env.sh (display, session bus, throw-away settings); the instance lock is
# a private one (scripts/private-instance.sh).
# Usage: scripts/release-smoke.sh [build folder, default build/release]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$root/build/release}")/src/shell/vantora-ticker
[ -x "$program" ] || { echo "release-smoke: missing $program" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "release-smoke: needs a display (run it inside scripts/test-env.sh)" >&2; exit 1; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
started=$(date +%s%N)
bash "$root/scripts/private-instance.sh" "$program" >"$log" 2>&1 &
pid=$!

window=""
# Up to two minutes: a loaded machine can be slow to show the first frame.
for _ in $(seq 1 2400); do
  window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
shown=$(date +%s%N)
if [ -z "$window" ]; then
  echo "release-smoke: the program showed no window" >&2
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || true
  cat "$log" >&2
  exit 1
fi
printf 'release-smoke: window after %d ms\n' $(((shown - started) / 1000000))

# The program runs under private-instance.sh, whose last step execs it: $pid is the program.
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ]; then
  echo "release-smoke: the program ended with status $status after SIGTERM" >&2
  cat "$log" >&2
  exit 1
fi
echo "release-smoke: ended with status 0"
