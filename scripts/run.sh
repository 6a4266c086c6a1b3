#!/usr/bin/env bash
# Installs what is missing, builds the Release program and starts it.
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --program
build=build/release
# Warnings stay warnings here: a newer or older compiler than the project's checks use must not stop a user.
options=(-DCMAKE_BUILD_TYPE=Release -DVANTORA_BUILD_TESTS=OFF -DVANTORA_BUILD_BENCHMARKS=OFF
  -DVANTORA_WARNINGS_AS_ERRORS=OFF)
# A configured tree with these options is configured again only by the build itself, when a CMake file changed.
configured=1
[ -f "$build/build.ninja" ] || configured=0
for option in "${options[@]}"; do
  # -DNAME=VALUE is cached as NAME:TYPE=VALUE
  name=${option#-D}
  name=${name%%=*}
  grep -qx "${name}:[A-Z]*=${option#*=}" "$build/CMakeCache.txt" 2>/dev/null || configured=0
done
if [ "$configured" -eq 0 ]; then
  cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
fi
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target vantora-ticker vantora-kokoro-probe
exec "$build/src/shell/vantora-ticker" "$@"
