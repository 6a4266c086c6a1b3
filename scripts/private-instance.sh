#!/usr/bin/env bash
# Runs a command with an empty runtime folder of its own for the program's single-instance lock and
# sign-in socket, so a scripted run never meets, or hands off to, the user's own running program.
# The program keeps them in /run/user/<uid>/vantora-ticker, or in /tmp/vantora-ticker-<uid> without
# a usable /run/user/<uid>; the command sees a fresh tmpfs there, in a mount namespace of its own.
# Usage: scripts/private-instance.sh <command> [args...]
set -euo pipefail

if [ -z "${VANTORA_PRIVATE_INSTANCE_INNER:-}" ]; then
  namespace=(unshare --mount --propagation private)
  if [ "$(id -u)" -ne 0 ]; then
    # Capabilities in a user namespace of its own, kept across exec for the mount below.
    namespace=(unshare --user --map-current-user --keep-caps --mount --propagation private)
  fi
  if ! VANTORA_PRIVATE_INSTANCE_INNER=1 "${namespace[@]}" true 2>/dev/null; then
    echo "private-instance: no mount namespace (unshare) here; refusing to share the user's instance lock" >&2
    exit 1
  fi
  VANTORA_PRIVATE_INSTANCE_INNER=1 exec "${namespace[@]}" "$0" "$@"
fi
unset VANTORA_PRIVATE_INSTANCE_INNER

uid=$(id -u)
folder=/run/user/$uid
# The program's own test for a usable user runtime folder: a real folder of the user, not group or
# world writable.
if [ -L "$folder" ] || [ ! -d "$folder" ] || [ "$(stat -c %u "$folder")" != "$uid" ] ||
  [ $((0$(stat -c %a "$folder") & 022)) -ne 0 ]; then
  folder=/tmp/vantora-ticker-$uid
  [ -e "$folder" ] || mkdir -m 0700 "$folder"
  if [ -L "$folder" ] || [ ! -d "$folder" ]; then
    echo "private-instance: $folder is not a folder" >&2
    exit 1
  fi
fi
mount -t tmpfs -o "mode=0700,uid=$uid,gid=$(id -g),size=1m" vantora-instance "$folder"
if [ "$uid" -ne 0 ]; then
  # The command itself runs without the namespace's capabilities.
  exec setpriv --inh-caps=-all --ambient-caps=-all -- "$@"
fi
exec "$@"
