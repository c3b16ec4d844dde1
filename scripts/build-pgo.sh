#!/usr/bin/env bash
# Builds the profile-guided release (build/release-pgo): an instrumented engine
# and render benchmark first (build/pgo-train), then a training run of the
# benchmark's scenes (a Cornell box, a glossy box and a white furnace, with
# each tracer and intersector, one render thread), whose counts land in
# build/pgo-profile, then the release build compiled from them. Extra
# arguments go to the last configure step (for example -DGABLE_BUILD_TESTS=OFF).
# A profile belongs to the sources it was taken from: after a change, run this
# again rather than rebuilding build/release-pgo alone.
set -euo pipefail
cd "$(dirname "$0")/.."

rm -rf build/pgo-profile
cmake --preset pgo-train
cmake --build --preset pgo-train
echo "build-pgo: training run"
GABLE_BENCH_SAMPLES="${GABLE_PGO_SAMPLES:-20000}" build/pgo-train/bench/render_bench \
  --benchmark_filter='^[a-z]+/[a-z]+/[a-z]+/threads:1/' > build/pgo-train/training.log
if [ -z "$(find build/pgo-profile -name '*.gcda' -print -quit 2>/dev/null)" ]; then
  echo "build-pgo: the training run wrote no profile under build/pgo-profile" >&2
  exit 1
fi
# Objects compiled from an earlier profile would be kept (their flags are the
# same), so the guided build starts from an empty folder.
rm -rf build/release-pgo
cmake --preset release-pgo "$@"
cmake --build --preset release-pgo
echo "build-pgo: done; the engine is build/release-pgo/api/libgable.so"
