#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: first a normal build, then the
# same suites under AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded suites
# under ThreadSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

echo "== source checks"
bash scripts/check-sources.sh

jobs=$(nproc)
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=${root}/tests/lsan.supp:print_suppressions=0
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${root}/tests/tsan.supp
export GTEST_COLOR=no

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_suites() {
  local dir=$1; shift
  bash scripts/test-env.sh ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@"
}

echo "== build and test"
configure_and_build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suites build/test

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug -DVANTORA_SANITIZERS=address,undefined -DVANTORA_BUILD_BENCHMARKS=OFF
run_suites build/asan -LE no_asan

echo "== ThreadSanitizer (threaded suites)"
threaded=$(ctest --test-dir build/test -N -L threaded | sed -n 's/^ *Test *#[0-9]*: //p')
if [ -n "$threaded" ]; then
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTORA_SANITIZERS=thread -DVANTORA_BUILD_BENCHMARKS=OFF >/dev/null
  # shellcheck disable=SC2086
  cmake --build build/tsan -j "$jobs" --target $threaded
  run_suites build/tsan -L threaded
fi
echo "== all suites passed"
