#!/usr/bin/env bash
# Runs one display suite on an X server of its own, so that display suites can run side by side:
# each has its own pointer, keyboard focus and clipboard. Without Xvfb the suite takes the DISPLAY
# it was given, one suite at a time.
# Usage: scripts/own-display.sh <command> [args...]
set -euo pipefail

if ! command -v Xvfb >/dev/null; then
  exec flock "${XDG_RUNTIME_DIR:-/tmp}/vantora-display.lock" "$@"
fi

folder=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Xvfb writes its display number to the pipe once it accepts clients; -noreset keeps it up when its
# last client leaves, as a window manager may connect just then.
mkfifo "$folder/ready"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -dpi 96 3>"$folder/ready" 2>/dev/null &
server=$!
number=
read -r -t 120 number <"$folder/ready" || true
if ! [[ "$number" =~ ^[0-9]+$ ]]; then
  echo "own-display.sh: Xvfb did not start" >&2
  exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
