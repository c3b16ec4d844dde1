#!/usr/bin/env bash
# run-fuzzers.sh BUILD_DIR SECONDS: runs every fuzz target of BUILD_DIR/fuzz
# for SECONDS (all targets at once, each on one core) over a copy of its seed
# corpus fuzz/corpus/<target name>/.
# Fails when a target crashes.
set -euo pipefail
build="$(cd "$1" && pwd)"; seconds="$2"  # absolute: the targets run from inside it
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$build/fuzz-work"
mkdir -p "$work"
pids=(); names=()
for exe in "$build"/fuzz/*_fuzz; do
  [ -x "$exe" ] || continue
  name="$(basename "$exe")"
  corpus="$work/$name-corpus"
  mkdir -p "$corpus"
  seeds="$root/fuzz/corpus/$name"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  # An input may take 30 s before it counts as a hang: the instrumented
  # preparation of a Hosek sky takes 4 s alone, and twice that with every
  # target running at once on a few cores.
  ( cd "$work" && "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
      -print_final_stats=0 "$corpus" >"$work/$name.log" 2>&1 ) &
  pids+=($!); names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: no crash in ${seconds}s"
  else
    echo "fuzz ${names[$i]}: FAILED"; tail -40 "$work/${names[$i]}.log"; status=1
  fi
done
exit $status
