#!/usr/bin/env bash
# Installs what is missing, builds the Release program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Warnings stay warnings here: a newer or older compiler than the project's checks use must not stop a user.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORA_BUILD_TESTS=OFF -DVANTORA_BUILD_BENCHMARKS=OFF \
  -DVANTORA_WARNINGS_AS_ERRORS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target vantora-ticker vantora-kokoro-probe
exec build/release/src/shell/vantora-ticker "$@"
