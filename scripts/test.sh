#!/usr/bin/env bash
# Builds everything and runs every test: the unit, view and end-to-end suites (offscreen, each
# end-to-end suite starts its own zelvora-server on loopback), the same under sanitizers, then the
# fuzzers for a short run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
# Compiler cache shared between checkouts: paths are hashed relative to the checkout.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

# The same suites again with AddressSanitizer and UndefinedBehaviorSanitizer: memory errors and
# undefined behaviour fail the test that meets them. (Leak checks are off: Qt and FFmpeg keep
# process-lifetime allocations that would drown our own.)
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# libFuzzer targets need clang with AddressSanitizer: a separate, smaller build.
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
ctest --test-dir build/fuzz --output-on-failure
