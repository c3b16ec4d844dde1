#!/usr/bin/env bash
# Builds and runs every test: the release preset, then the sanitizer preset,
# then each fuzz target for a bounded time. Exits non-zero on any failure.
# GABLE_PRUNE_BUILDS=1 removes each build folder once its tests have passed,
# for machines whose disk holds one build at a time.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS="${GABLE_FUZZ_SECONDS:-60}"
PRUNE="${GABLE_PRUNE_BUILDS:-0}"

prune() {
  if [ "$PRUNE" = 1 ]; then
    echo "removing build/$1 (its tests passed); disk: $(df -h --output=avail . | tail -1)"
    rm -rf "build/$1"
  fi
}

cmake --workflow --preset release
prune release
cmake --workflow --preset asan
prune asan

if ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  bash scripts/run-fuzzers.sh build/fuzz "$FUZZ_SECONDS"
fi
