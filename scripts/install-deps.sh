#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need.
# Idempotent: only packages that are missing are installed.
# Usage: scripts/install-deps.sh [--program]
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config clang-format lld
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  libhowardhinnant-date-dev tzdata
  libboost1.81-dev libboost-url1.81-dev libssl-dev ca-certificates openssl
  libimgui-dev libsdl2-dev libgl-dev libstb-dev libfontconfig-dev fonts-open-sans
  libsecret-1-dev gnome-keyring dbus dbus-bin
  nodejs
  libespeak-ng-dev espeak-ng-data sox
  python3-onnx python3-numpy
  libx11-dev libxtst-dev
  libprotobuf-dev protobuf-compiler
  clang libclang-rt-14-dev xdg-utils
  xvfb xauth libgl1-mesa-dri xfonts-base xdotool imagemagick curl openbox
)

# npm fetches the Kokoro runtime and voices; a Node.js from elsewhere that brings npm is kept.
if ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

# One query for all of them: a start with everything in place costs little.
declare -A installed=()
while read -r name status; do
  if [ "$status" = installed ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  if [ -z "${installed[$package]:-}" ]; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The pinned Kokoro runtime and voices for the tests' voice folder, into the build tree. A registry
# that does not answer is tried again; without the packages the runtime suite is left out with a warning.
# The program alone (--program) needs none of them.
if [ "${1:-}" = --program ]; then
  exit 0
fi
for attempt in 1 2 3; do
  if "$(dirname "${BASH_SOURCE[0]}")/fetch-kokoro-packages.sh"; then
    break
  fi
  if [ "$attempt" -eq 3 ]; then
    echo "install-deps: the Kokoro runtime packages could not be fetched; their suite will be left out" >&2
  else
    sleep $((attempt * 5))
  fi
done
