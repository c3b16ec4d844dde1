#!/usr/bin/python3
"""Where a render_bench case's samples spend their time, stage by stage.

    /usr/bin/python3 bench/render_split.py RENDER_BENCH [--case spheres/pt/arbordouble/threads:1/ ...]
        [--cpu 3] [--frequency 4000] [--top 4]

Each case is rendered once under `perf record -e cpu-clock` (software
sampling: it needs no hardware counters, which a virtual machine often
lacks), pinned to one processor (--cpu). render_bench renders a case three
times (its smaller budget twice, then four times that); with one render
thread the measured rendering is the thread with the most samples in which
the tracer runs. Its samples are grouped by function into the stages below,
and each stage's share of the thread's time is printed beside the
nanoseconds it takes per sample at the case's own rate (samples/cpu-s), with
the stage's largest functions (--top). Two cases side by side (the default:
the large mesh and the Cornell box) show what one scene adds to a stage.

A stage is named by the first pattern its function's name matches, in the
order of STAGES; a function inlined into another counts in the caller's.
The shares are those of processor time, so a stage that waits on memory (the
tree's traversal, a hit's vertex fetch) weighs more than its instruction
count says; callgrind's instruction counts over the same case
(`valgrind --tool=callgrind --toggle-collect='RenderThread::Internals::renderQMC*'`)
tell the two apart.
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile

RATE = re.compile(r"samples/cpu-s=([0-9.]+)([kM]?)")
ROW = re.compile(r"\s*([0-9.]+)%\s+(\d+):\S+\s+\[.\]\s+(.*\S)")

STAGES = [
    ("scene queries (the tree)", r"Arbor::|ArborIntersector|Embree|rtc|collideHandle"),
    ("hit record (vertex fill, surface point, frame)", r"Instance::setBounce|Mesh::|surfacePoint|flatFace|Sphere::"),
    ("environment (escape vertex, emission, draw)",
     r"fillEnvironmentVertex|Environment|sampleLightSource|settleLightSource|setEmission|placeEnvironment|"
     r"radianceEverywhere|LightPointEmission|lightSourceDensity|isLightSource"),
    ("emitters (light points of surfaces)", r"Emitter|sampleInstancePoint|pickLight"),
    ("BSDF (draw, value, decay)", r"Bsdf|Material::|sampleBrdf|FilterShader|cosineStep|ColorShader"),
    ("camera ray and sensor Stokes", r"sampleLens|setSensorStokes|Lens"),
    ("sampler", r"Sobol|Sampler"),
    ("spectral and Stokes arithmetic", r"Stokes|LightSample|Spectrum|packedValues"),
    ("pixel queue, sensor, render loop", r"queuePixels|mergeEntries|PixQueue|RenderSensor|renderQMC|RenderThread"),
    ("tracer loop (rays, connections, media)",
     r"estimateRadiance|safeRay|connectingRay|Scene::|connect|occlusion|Bounce::|Medium"),
    ("allocation and libc", r"malloc|free|memmove|memset|memcpy|operator new|operator delete|_int_|__GI_"),
]


def rate_of(output):
    m = RATE.search(output)
    if not m:
        return None
    return float(m.group(1)) * {"": 1.0, "k": 1e3, "M": 1e6}[m.group(2)]


def split(binary, case, cpu, frequency, env, folder):
    data = os.path.join(folder, "perf.data")
    run = subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", str(frequency), "-o", data, "--",
                          "taskset", "-c", str(cpu), binary, "--benchmark_filter=^" + re.escape(case)],
                         env=env, capture_output=True, text=True, check=False)
    rate = rate_of(run.stdout)
    if rate is None:
        sys.exit(f"render_split.py: no samples/cpu-s from {binary} for {case}:\n{run.stderr[-2000:]}")
    report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--sort", "pid,sym", "--stdio",
                             "-g", "none"], capture_output=True, text=True, check=False).stdout
    threads = collections.defaultdict(list)
    for line in report.splitlines():
        m = ROW.match(line)
        if m:
            threads[m.group(2)].append((float(m.group(1)), m.group(3)))
    tracing = {t: rows for t, rows in threads.items() if any("estimateRadiance" in s for _, s in rows)}
    if not tracing:
        sys.exit(f"render_split.py: no render thread found in the profile of {case}")
    rows = max(tracing.values(), key=lambda r: sum(p for p, _ in r))
    return rate, rows


def main():
    parser = argparse.ArgumentParser(description="A render_bench case's time split by stage.")
    parser.add_argument("binary")
    parser.add_argument("--case", action="append", help="render_bench case (repeatable)")
    parser.add_argument("--cpu", type=int, default=3, help="processor to pin the rendering to")
    parser.add_argument("--frequency", type=int, default=4000, help="samples a second")
    parser.add_argument("--top", type=int, default=4, help="functions shown per stage")
    args = parser.parse_args()
    cases = args.case or ["spheres/pt/arbordouble/threads:1/", "cornell/pt/arbordouble/threads:1/"]
    if not os.access(args.binary, os.X_OK):
        sys.exit(f"render_split.py: {args.binary} is not an executable")
    env = dict(os.environ)
    env.setdefault("GABLE_DATA_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                  "shared", "data"))
    env["GABLE_BENCH_THREADS"] = "1"
    names = [s for s, _ in STAGES] + ["other"]
    tables = []
    with tempfile.TemporaryDirectory(prefix="render_split.") as folder:
        for case in cases:
            rate, rows = split(args.binary, case, args.cpu, args.frequency, env, folder)
            total = sum(p for p, _ in rows)
            share = collections.Counter()
            members = collections.defaultdict(list)
            for p, symbol in rows:
                stage = next((s for s, rx in STAGES if re.search(rx, symbol)), "other")
                share[stage] += p / total
                members[stage].append((p / total, symbol))
            tables.append((case, rate, share, members))
    width = max(len(n) for n in names)
    print(f"{'stage':<{width}}" + "".join(f"  {c.split('/')[0]:>17}" for c, _, _, _ in tables))
    print(f"{'share, ns a sample (of the whole)':<{width}}" + "".join(f"  {1e9 / r:>14.0f} ns" for _, r, _, _ in tables))
    for n in names:
        if all(share[n] < 0.0005 for _, _, share, _ in tables):
            continue
        print(f"{n:<{width}}" + "".join(f"  {100 * share[n]:5.1f} % {1e9 * share[n] / r:6.1f}"
                                        for _, r, share, _ in tables))
    for case, _, share, members in tables:
        print(f"\n{case}")
        for n in names:
            if members[n]:
                top = sorted(members[n], reverse=True)[:args.top]
                print(f"  {n}: " + ", ".join(f"{s} {100 * p:.1f} %" for p, s in top))


if __name__ == "__main__":
    main()
