#!/usr/bin/env bash
# Builds and runs every test: the release preset, then the sanitizer preset,
# then each fuzz target for a bounded time. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS="${GABLE_FUZZ_SECONDS:-60}"

cmake --workflow --preset release
cmake --workflow --preset asan

if ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  bash scripts/run-fuzzers.sh build/fuzz "$FUZZ_SECONDS"
fi
