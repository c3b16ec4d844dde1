#!/usr/bin/python3
"""Compares two builds of arbor_bench on the traversal cases, and both with
Embree, the way a change to the engine's hierarchy is judged on a machine
that other work shares: one thread pinned to one processor (taskset), the
threads' processor time (GABLE_BENCH_CPU_TIME), the old and the new binary
run in turn, round after round, and the medians of the rounds compared.

    /usr/bin/python3 bench/arbor_bench_compare.py OLD NEW [--cpu 5]
        [--rounds 5] [--tris 100000,1000000,4000000] [--precision double]
        [--scenes Soup,Spheres]

For each triangle count it prints, per case (scene, primary or random rays,
closest hit or occlusion), the rays per second of the old and the new tree,
new over old, the lowest and the highest new over old of one round (a
round's old and new runs follow each other and see about the same load:
the range is the spread a claimed difference has to stand out of), and the
new tree's ratio to Embree's default and to Embree held to four-wide robust
nodes (the Embree figures are the medians of all runs of both binaries: the
same library on the same scene), and the machine's load average once the
rounds are done. Either binary may be the same file (an old-against-old
run shows the noise).
"""

import argparse
import csv
import io
import os
import statistics
import subprocess
import sys
from collections import defaultdict

CASES = ["PrimaryClosest", "PrimaryOcclusion", "RandomClosest", "RandomOcclusion"]
EMBREE = ["Embree", "Embree4Robust"]


def run(binary, cpu, tris, pattern):
    env = dict(os.environ, GABLE_BENCH_THREADS="1", GABLE_BENCH_CPU_TIME="1", GABLE_BENCH_TRIS=str(tris))
    cmd = ["taskset", "-c", str(cpu), binary, "--benchmark_filter=" + pattern,
           "--benchmark_min_time=0.3", "--benchmark_format=csv"]
    out = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True).stdout
    # Google Benchmark's CSV follows any lines the program printed first.
    start = out.find("name,")
    rates = {}
    if start < 0:
        return rates
    for row in csv.DictReader(io.StringIO(out[start:])):
        if row.get("items_per_second"):
            rates[row["name"].split("/")[0][len("BM_"):]] = float(row["items_per_second"])
    return rates


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("old")
    p.add_argument("new")
    p.add_argument("--cpu", type=int, default=5, help="the processor both binaries are pinned to")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--tris", default="100000,1000000,4000000")
    p.add_argument("--precision", choices=["double", "single"], default="double")
    p.add_argument("--scenes", default="Soup,Spheres")
    a = p.parse_args()
    if a.rounds < 1:
        p.error("--rounds must be at least 1")
    for b in (a.old, a.new):
        if not os.access(b, os.X_OK):
            p.error(f"{b} is not an executable")
    arbor = "ArborDouble" if a.precision == "double" else "Arbor"
    scenes = a.scenes.split(",")
    # The names go on with "/min_warmup_time:...": matched up to the slash.
    pattern = "BM_(%s|%s)(%s)(%s)/" % (arbor, "|".join(EMBREE), "|".join(scenes), "|".join(CASES))
    for tris in [int(t) for t in a.tris.split(",")]:
        rates = {"old": defaultdict(list), "new": defaultdict(list)}
        for r in range(a.rounds):
            for side, binary in (("old", a.old), ("new", a.new)):
                for name, v in run(binary, a.cpu, tris, pattern).items():
                    rates[side][name].append(v)
            print(f"# {tris} triangles: round {r + 1} of {a.rounds}", file=sys.stderr)
        med = lambda xs: statistics.median(xs) if xs else float("nan")
        load = " ".join(f"{v:.1f}" for v in os.getloadavg())
        print(f"\n{tris} triangles, {arbor}, Mrays/s (medians of {a.rounds} rounds; "
              f"load average {load} after them, {os.cpu_count()} processors)")
        print(f"{'case':28s} {'old':>7s} {'new':>7s} {'new/old':>8s} {'rounds':>11s} {'old/E':>6s} {'new/E':>6s} "
              f"{'old/E4R':>8s} {'new/E4R':>8s}")
        for scene in scenes:
            for case in CASES:
                key = arbor + scene + case
                old, new = med(rates["old"][key]), med(rates["new"][key])
                # Round by round.
                pairs = [n / o for o, n in zip(rates["old"][key], rates["new"][key]) if o > 0]
                spread = f"{min(pairs):.3f}-{max(pairs):.3f}" if pairs else "-"
                e = med(rates["old"]["Embree" + scene + case] + rates["new"]["Embree" + scene + case])
                r4 = med(rates["old"]["Embree4Robust" + scene + case] + rates["new"]["Embree4Robust" + scene + case])
                print(f"{scene + case:28s} {old / 1e6:7.3f} {new / 1e6:7.3f} {new / old:8.3f} {spread:>11s} "
                      f"{old / e:6.3f} {new / e:6.3f} {old / r4:8.3f} {new / r4:8.3f}")


if __name__ == "__main__":
    main()
