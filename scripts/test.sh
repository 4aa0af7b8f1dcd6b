#!/usr/bin/env bash
# Builds with warnings as errors and runs every test: the full build (Linux
# and Windows, with the Wine tests), then the native build once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TOLMARK_BUILD_DIR:-build}
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DTOLMARK_WERROR=ON ${TOLMARK_CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
# The suite is only whole with the DLL and Debian's signed images; without
# them it would pass on less than it claims.
[ -f "$build/win32/tolmark.nbx" ] ||
  { echo "test.sh: the Windows build is missing (is mingw-w64 installed? run scripts/setup.sh)" >&2; exit 1; }
[ -d "$build/debian/root" ] ||
  { echo "test.sh: Debian's signed boot loaders are not unpacked in $build/debian (run scripts/setup.sh)" >&2; exit 1; }
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 900

sanitized="$build-sanitize"
cmake -S . -B "$sanitized" -G Ninja -DTOLMARK_WERROR=ON -DTOLMARK_WINDOWS=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DTOLMARK_SANITIZE=address,undefined \
  -DTOLMARK_DEBIAN_DIR="$PWD/$build/debian" >/dev/null
cmake --build "$sanitized"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$sanitized" -j "$jobs" --output-on-failure --timeout 900 -E '^(style\.|tool\.install)' -LE package

# A short run of every fuzz target, seeded from the generated fixtures.
fuzz="$build-fuzz"
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DTOLMARK_FUZZ=ON -DTOLMARK_TESTS=OFF \
  -DTOLMARK_WINDOWS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$fuzz"
bash fuzz/run.sh "$fuzz" "$build/fixtures/generated" "${TOLMARK_FUZZ_SECONDS:-20}"

# Many threads at once (the tool's workers included), and a file changing
# while it is read, under ThreadSanitizer.
threaded="$build-tsan"
cmake -S . -B "$threaded" -G Ninja -DTOLMARK_WERROR=ON -DTOLMARK_WINDOWS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLMARK_SANITIZE=thread >/dev/null
cmake --build "$threaded" --target tolmark_native_tests fixtures tolmark
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$threaded" --output-on-failure \
  -R '^(Native(Threads|Hostile)\.|tool\.cli$)'
