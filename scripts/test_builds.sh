#!/usr/bin/env bash
# The build-and-test step that ./test runs once per build. Sourced by ./test.
set -euo pipefail

# tarvelon_test_build DIR COMPILER [CMAKE_OPTION...]
# Configures DIR (RelWithDebInfo, ninja) with COMPILER ("default" or
# "clang") and the options, builds it and runs its ctest suite, both with
# TARVELON_JOBS jobs (all cores unless set). The time each build took is
# printed at the end by tarvelon_test_times.
TARVELON_TEST_TIMES=()
tarvelon_test_build() {
  local dir=$1 compiler=$2
  shift 2
  local start=$SECONDS jobs=${TARVELON_JOBS:-$(nproc)}
  local env=()
  if [ "$compiler" = clang ]; then env=(CC=clang CXX=clang++); fi
  env "${env[@]}" cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" --parallel "$jobs"
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 600
  TARVELON_TEST_TIMES+=("$dir: $((SECONDS - start)) s")
}

tarvelon_test_times() {
  local line
  for line in "${TARVELON_TEST_TIMES[@]}"; do echo "time of $line"; done
}
