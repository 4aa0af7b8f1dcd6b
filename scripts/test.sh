#!/usr/bin/env bash
# Builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TOLMARK_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DTOLMARK_WERROR=ON ${TOLMARK_CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 900
