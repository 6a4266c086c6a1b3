#!/usr/bin/env bash
# Starts the program under its own Xvfb with the given configuration folder (used as
# XDG_CONFIG_HOME, so settings.v1 lives in <folder>/Vantora/VantoraTicker/) and writes a PNG of
# its window.
# Usage: scripts/screenshot.sh <config-folder> <output.png> [seconds to wait] [program [arguments...]]
set -euo pipefail
config=$(realpath "$1")
output=$2
wait_seconds=${3:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
program=${4:-$root/build/test/tests/shell/vantora-ticker-test}

state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
mkdir -m 0700 "$state/runtime"

# Xvfb picks a free display and writes its number to the pipe once it accepts clients: other
# X servers may be starting beside this one.
mkfifo "$state/ready"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -dpi 96 3>"$state/ready" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$state"' EXIT
display_number=
read -r -t 120 display_number <"$state/ready" || true
if ! [[ "$display_number" =~ ^[0-9]+$ ]]; then
  echo "Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display_number"

# The test build counts its presented frames into a file; the picture is taken once the first
# frames (a modal appears a frame after it is opened) are on the screen, however slow the machine.
# The instance lock is never the user's: the test build takes a folder, the program a private mount.
counter_arguments=()
private=(bash "$root/scripts/private-instance.sh")
if [[ $(basename "$program") == *-test ]]; then
  truncate -s 8 "$state/frames"
  counter_arguments=(--frame-counter "$state/frames" --instance-folder "$state/runtime/vantora-ticker")
  private=()
fi
XDG_CONFIG_HOME="$config" XDG_STATE_HOME="$state/state" XDG_RUNTIME_DIR="$state/runtime" \
  SDL_AUDIODRIVER=dummy "${private[@]}" "$program" "${counter_arguments[@]}" "${@:5}" >/dev/null 2>"$state/stderr" &
program_pid=$!
window=""
# A sanitizer build on a loaded machine can take many seconds to show its window.
for _ in $(seq 1 1200); do
  window=$(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  sleep 0.05
done
if [ -z "$window" ]; then
  echo "the program showed no window" >&2
  kill -TERM "$program_pid" 2>/dev/null || true
  wait "$program_pid" || true
  cat "$state/stderr" >&2
  exit 1
fi
if [ ${#counter_arguments[@]} -gt 0 ]; then
  for _ in $(seq 1 1200); do
    frames=$(od -An -t u8 -N 8 "$state/frames" | tr -d ' ')
    [ "${frames:-0}" -ge 3 ] && break
    sleep 0.05
  done
fi
sleep "$wait_seconds"
if ! timeout 60 import -window "$window" "$output"; then
  echo "the window could not be captured" >&2
  kill -KILL "$program_pid" 2>/dev/null || true
  exit 1
fi
# A program that does not end on SIGTERM is a fault to see, not a wait without end.
kill -TERM "$program_pid"
for _ in $(seq 1 600); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$program_pid" 2>/dev/null; then
  echo "the program did not end within 30 s of SIGTERM" >&2
  kill -KILL "$program_pid" 2>/dev/null || true
  wait "$program_pid" || true
  cat "$state/stderr" >&2
  exit 1
fi
wait "$program_pid" || true
echo "wrote $output"
