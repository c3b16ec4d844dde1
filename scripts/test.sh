#!/usr/bin/env bash
# Builds and runs every test: the release preset, then the sanitizer preset,
# whose build also makes the fuzz targets, each of which then runs for a
# bounded time. Exits non-zero on any failure.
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

# A failed suite ends the log with why its tests failed.
workflow() {
  local start=$SECONDS
  if ! cmake --workflow --preset "$1"; then
    python3 scripts/failure-summary.py "build/$1" || true
    return 1
  fi
  echo "workflow $1: $((SECONDS - start)) s"
}

workflow release
prune release
workflow asan
start=$SECONDS
bash scripts/run-fuzzers.sh build/asan "$FUZZ_SECONDS"
echo "fuzz targets: $((SECONDS - start)) s"
prune asan
