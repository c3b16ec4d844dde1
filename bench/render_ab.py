#!/usr/bin/python3
"""Two render_bench binaries against each other, case by case, in one run.

    /usr/bin/python3 bench/render_ab.py OLD NEW [--case spheres/pt/arbordouble/threads:1/ ...]
        [--copies 6] [--rounds 1] [--cpu 3]

OLD and NEW are two render_bench executables (an old build and a new one of
the same configuration). Each is copied --copies times into a temporary
folder, and each round renders every case once with every pair of copies
(copy i of OLD beside copy i of NEW), pinned to one processor (--cpu), the
pair's order turning from one pair to the next. It prints the rate
(samples/cpu-s) of every rendering, then per case both sides' medians with
their range and the median, quartiles and range of the pairs' ratios new /
old, with how many pairs the new binary won.

Why copies: the bytes of one binary copied to two files rendered the
spheres 3.5 % apart, pair after pair (the files' pages lie at different
physical addresses, which the caches index by), about as much as moving the
code by a few cache lines (which an aligned build, -falign-functions=64,
only partly pins down: a change of code size still moves every function
linked after it). Over several copies of each side these placements vary
instead of taking one side's luck for the change's effect.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

RATE = re.compile(r"samples/cpu-s=([0-9.]+)([kM]?)")


def rate(binary, case, cpu, env):
    """One rendering of `case`: its samples per processor second."""
    out = subprocess.run(["taskset", "-c", str(cpu), binary, "--benchmark_filter=^" + re.escape(case)],
                         env=env, capture_output=True, text=True, check=False).stdout
    m = RATE.search(out)
    if not m:
        sys.exit(f"render_ab.py: no samples/cpu-s from {binary} for {case}")
    return float(m.group(1)) * {"": 1.0, "k": 1e3, "M": 1e6}[m.group(2)]


def main():
    parser = argparse.ArgumentParser(description="Two render_bench binaries against each other.")
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--case", action="append", help="render_bench case (repeatable)")
    parser.add_argument("--copies", type=int, default=6, help="copies of each binary (pairs a round)")
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--cpu", type=int, default=3, help="processor to pin the renderings to")
    args = parser.parse_args()
    cases = args.case or ["spheres/pt/arbordouble/threads:1/", "cornell/pt/arbordouble/threads:1/"]
    if args.copies < 1 or args.rounds < 1:
        sys.exit("render_ab.py: --copies and --rounds take a positive number")
    for path in (args.old, args.new):
        if not os.access(path, os.X_OK):
            sys.exit(f"render_ab.py: {path} is not an executable")
    env = dict(os.environ)
    env.setdefault("GABLE_DATA_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                  "shared", "data"))
    with tempfile.TemporaryDirectory(prefix="render_ab.") as folder:
        copies = {}
        for side, path in (("old", args.old), ("new", args.new)):
            for i in range(args.copies):
                target = os.path.join(folder, f"{side}{i}", "render_bench")
                os.makedirs(os.path.dirname(target))
                shutil.copy2(path, target)
                copies[side, i] = target
        results = {case: [] for case in cases}
        pair = 0
        for r in range(args.rounds):
            for case in cases:
                for i in range(args.copies):
                    order = ("old", "new") if pair % 2 == 0 else ("new", "old")
                    pair += 1
                    got = {}
                    for side in order:
                        got[side] = rate(copies[side, i], case, args.cpu, env)
                        print(f"{r + 1} {case} copy{i} {side} {got[side] / 1e6:.4f} M", flush=True)
                    results[case].append((got["old"], got["new"]))
    print()
    for case, pairs in results.items():
        old = [p[0] / 1e6 for p in pairs]
        new = [p[1] / 1e6 for p in pairs]
        ratios = sorted(p[1] / p[0] for p in pairs)
        quartiles = statistics.quantiles(ratios, n=4, method="inclusive") if len(ratios) > 1 else [ratios[0]] * 3
        won = sum(1 for x in ratios if x > 1.0)
        print(f"{case}: old {statistics.median(old):.4f} M ({min(old):.3f}-{max(old):.3f}), "
              f"new {statistics.median(new):.4f} M ({min(new):.3f}-{max(new):.3f}); new/old median "
              f"{statistics.median(ratios):.4f}, quartiles {quartiles[0]:.3f}-{quartiles[2]:.3f}, "
              f"range {ratios[0]:.3f}-{ratios[-1]:.3f}, new faster in {won} of {len(ratios)} pairs")


if __name__ == "__main__":
    main()
