#!/usr/bin/env bash
# Runs a command with the services the test suites need: an X server (Xvfb) for the
# window suites and a D-Bus session with an unlocked gnome-keyring for the credential suite.
# Usage: scripts/test-env.sh <command> [args...]
set -euo pipefail

if [ -z "${VANTORA_TEST_ENV_INNER:-}" ]; then
  export VANTORA_TEST_ENV_INNER=1
  # Keyrings, settings, logs and lock files of the tests live in a throw-away folder, never in the
  # user's own: a test must not read or delete real credentials.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  mkdir -m 0700 "$scratch/data" "$scratch/config" "$scratch/state" "$scratch/runtime"
  export XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state"
  export XDG_RUNTIME_DIR="$scratch/runtime"
  # The keyring daemon must start without a display, or an unlock prompt can hang a call.
  status=0
  env -u DISPLAY dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

cleanup() {
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null || true
}
trap cleanup EXIT

if command -v gnome-keyring-daemon >/dev/null; then
  keyring_output=$(echo -n test-pass | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null || true)
  keyring_pid=$(printf '%s\n' "$keyring_output" | sed -n 's/^GNOME_KEYRING_PID=//p')
  export VANTORA_TEST_KEYRING=1
fi

if command -v Xvfb >/dev/null; then
  # Xvfb picks a free display and writes its number to the pipe once it accepts clients: two runs
  # side by side never share a server, and no suite starts before it can connect.
  ready=$(mktemp -u)
  mkfifo "$ready"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -dpi 96 3>"$ready" >/dev/null 2>&1 &
  xvfb_pid=$!
  display_number=
  read -r -t 120 display_number <"$ready" || true
  rm -f "$ready"
  if ! [[ "$display_number" =~ ^[0-9]+$ ]]; then
    echo "test-env.sh: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":${display_number}"
fi

export SDL_AUDIODRIVER=dummy
"$@"
