#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: first a normal build, then the
# same suites under AddressSanitizer + UndefinedBehaviorSanitizer built with Clang, then the threaded
# suites under ThreadSanitizer; last, the Release program as scripts/run.sh builds it is started once.
# Every build here treats warnings as errors. Exits non-zero on any failure.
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
# Each build and each test run prints its time, so a slow stage shows in the CI log.
TIMEFORMAT='   (%1R s wall, %1U s user, %1S s system)'

# The check builds link with lld, keep line tables only and, built with Clang, share precompiled headers (see
# VANTORA_CHECK_BUILD); the Release build at the end stays exactly what scripts/run.sh builds.
check_build_options=(-DVANTORA_WARNINGS_AS_ERRORS=ON -DVANTORA_CHECK_BUILD=ON)

configure_and_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "${check_build_options[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_suites() {
  local dir=$1; shift
  # The sanitizer stages start the suites that took longest in the first stage first.
  if [ "$dir" != build/test ] && [ -f build/test/Testing/Temporary/CTestCostData.txt ]; then
    mkdir -p "$dir/Testing/Temporary"
    cp build/test/Testing/Temporary/CTestCostData.txt "$dir/Testing/Temporary/"
  fi
  bash scripts/test-env.sh ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@"
}

echo "== build and test"
time configure_and_build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
time run_suites build/test

echo "== the benchmark scripts, briefly"
time bash scripts/test-env.sh env FRAME_SECONDS=1 STREAM_SECONDS=1 IDLE_SECONDS=1 bash bench/frame-cost.sh build/test

echo "== AddressSanitizer + UndefinedBehaviorSanitizer, built with Clang"
# The benchmarks are built and their frame-cost script run in the first stage; here they would only be compiled.
time configure_and_build build/asan-clang -DCMAKE_BUILD_TYPE=Debug -DVANTORA_SANITIZERS=address,undefined \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVANTORA_BUILD_BENCHMARKS=OFF
time run_suites build/asan-clang -LE no_asan

echo "== ThreadSanitizer (threaded suites)"
threaded=$(ctest --test-dir build/test -N -L threaded | sed -n 's/^ *Test *#[0-9]*: //p')
if [ -n "$threaded" ]; then
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTORA_SANITIZERS=thread -DVANTORA_BUILD_BENCHMARKS=OFF \
    "${check_build_options[@]}" >/dev/null
  # shellcheck disable=SC2086
  time cmake --build build/tsan -j "$jobs" --target $threaded
  time run_suites build/tsan -L threaded
fi

echo "== Release program, as scripts/run.sh builds it"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTORA_BUILD_TESTS=OFF -DVANTORA_BUILD_BENCHMARKS=OFF \
  -DVANTORA_WARNINGS_AS_ERRORS=ON >/dev/null
time cmake --build build/release -j "$jobs" --target vantora-ticker vantora-kokoro-probe
time bash scripts/test-env.sh bash scripts/release-smoke.sh build/release
echo "== all suites passed"
