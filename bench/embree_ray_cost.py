#!/usr/bin/python3
"""What a ray costs inside Embree, in the engine and in Blender Cycles, on the same scene.

    sudo /usr/bin/python3 bench/embree_ray_cost.py [--build build/release] [--scene spheres]
        [--spp 16] [--rounds 5] [--cpu 3]

Both renderers hand their triangles to the same installed libembree3 and
call rtcIntersect1 once a ray. This script measures, round after round and
alternating, one rendering of each at one thread pinned to one processor
(`taskset -c`): render_bench's case <scene>/pt/embreefloat/threads:1 in its
picture mode (one rendering of a fixed budget, GABLE_BENCH_PICTURE) and
Blender in the background rendering the same scene with Cycles
(bench/cycles_compare.py's scene builder), each at --spp samples a pixel
on 512 x 512 pixels.

Per rendering it records the processor's clock (perf record -e cpu-clock,
4 kHz) together with a uretprobe on rtcCommitScene: the library samples
after the last commit returned are the traversal (the hierarchy's build,
which also runs in libembree3, comes before), the rest of the process's
samples after it the renderer's own work. A counting run of each (perf stat
on uprobes of rtcIntersect1 and rtcOccluded1) gives the rays traced, so
that the figures are microseconds a ray in Embree and microseconds a
sample in all, per renderer, with the medians and the spread (min-max) of
the rounds. "In all" is everything the process did after the build, the
end of the rendering and the process's exit with it (Cycles does more of
that than render_bench): for a renderer's rate, cycles_compare.py's
difference of two budgets is the figure; here it only shows what share of
a sample Embree has.

The cases run in one go should be on a quiet processor: perf counts the
process's own time, but another program on the same processor between
the rays empties its caches.

With --record DIR it records instead the rays of one rendering of each
(a uprobe on rtcIntersect1 fetching origin, tnear, direction and tfar of
its RTCRayHit) into DIR/engine.rays and DIR/cycles.rays, the files that
bench/embreereplay_bench replays (GABLE_BENCH_RAYS): Cycles' rays turned
to the engine's y-up axes, exactly (Blender's (x, y, z) is the engine's
(x, z, -y)). Cycles starts its rays on the surface they leave at tnear 0
(and rejects its own triangle by other means), the engine a safe distance
beyond it; DIR/cycles-offset.rays holds Cycles' rays with the engine's
rule: those that do not start at the camera (within 0.5 m of the first
ray's origin) get tnear 1.3e-5, about the engine's safe distance there.

It needs perf with uprobes (root, or perf_event_paranoid and tracefs
permissions that allow them); it adds the probes it needs to libembree3
and removes those it added. A uprobe is armed only in the processes that
perf watches, so other programs using the library are not slowed.
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

WIDTH = HEIGHT = 512
LIB = "/usr/lib/x86_64-linux-gnu/libembree3.so.3"
PROBES = {"rtcIntersect1": "rtcIntersect1", "rtcOccluded1": "rtcOccluded1",
          "rtcCommitScene__return": "rtcCommitScene%return",
          "rtcIntersect1_rays": "rtcIntersect1_rays=rtcIntersect1 ox=+0(%dx):x32 oy=+4(%dx):x32 oz=+8(%dx):x32 "
                                "tn=+12(%dx):x32 dx=+16(%dx):x32 dy=+20(%dx):x32 dz=+24(%dx):x32 tf=+32(%dx):x32"}
FIELDS = ("ox", "oy", "oz", "tn", "dx", "dy", "dz", "tf")


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def add_probes():
    have = run(["perf", "probe", "-l"]).stdout + run(["perf", "probe", "-l"]).stderr
    added = []
    for name, spec in PROBES.items():
        if f"probe_libembree3:{name} " not in have:
            run(["perf", "probe", "-q", "-x", LIB, *spec.split(" ")])
            added.append(name)
    return added


def remove_probes(added):
    for name in added:
        subprocess.run(["perf", "probe", "-q", "-d", f"probe_libembree3:{name}"], capture_output=True)


def engine_cmd(a, picture):
    env = dict(os.environ, GABLE_DATA_DIR=a.data, GABLE_BENCH_PICTURE=picture,
               GABLE_BENCH_THREADS="1", GABLE_BENCH_SAMPLES=str(a.spp * WIDTH * HEIGHT))
    bench = os.path.join(a.build, "bench", "render_bench")
    return [bench, f"--benchmark_filter=^{a.scene}/pt/embreefloat/threads:1/"], env


def cycles_cmd(a):
    blender = shutil.which("blender", path="/usr/bin") or "blender"
    env = dict(os.environ, PATH=os.pathsep.join([os.path.dirname(blender), os.environ.get("PATH", "")]))
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cycles_compare.py")
    return [blender, "-b", "--factory-startup", "-noaudio", "-P", script, "--", "--render", str(a.spp),
            "--threads", "1", "--scene", a.scene], env


def rendered(name, picture, spp):
    """The samples of the rendering just made: the engine's threads stop on
    whole runs of their walk, past the budget; its picture's first line
    says how many it drew."""
    if name == "engine":
        with open(picture, "rb") as f:
            return int(f.readline().split()[3])
    return spp * WIDTH * HEIGHT


def count_rays(cmd, env, cpu):
    """(rtcIntersect1 calls, rtcOccluded1 calls) of one run."""
    out = run(["perf", "stat", "-x,", "-e", "probe_libembree3:rtcIntersect1,probe_libembree3:rtcOccluded1",
               "taskset", "-c", str(cpu), *cmd], env=env).stderr
    counts = {}
    for line in out.splitlines():
        f = line.split(",")
        if len(f) > 2 and f[2].startswith("probe_libembree3:"):
            counts[f[2].split(":")[1]] = int(f[0])
    return counts["rtcIntersect1"], counts["rtcOccluded1"]


def profile(cmd, env, cpu, tmp):
    """(seconds in libembree3, seconds in all) after the last rtcCommitScene returned."""
    data = os.path.join(tmp, "perf.data")
    run(["perf", "record", "-q", "-F", "4000", "-e", "cpu-clock", "-e", "probe_libembree3:rtcCommitScene__return",
         "-o", data, "taskset", "-c", str(cpu), *cmd], env=env)
    script = run(["perf", "script", "-i", data, "-F", "time,event,ip,dso"]).stdout
    samples, last_commit = [], None
    for line in script.splitlines():
        f = line.split()
        if len(f) < 2:
            continue
        t = float(f[0].rstrip(":"))
        if "rtcCommitScene__return" in f[1]:
            last_commit = t
        elif f[1].startswith("cpu-clock"):
            samples.append((t, "libembree3" in line))
    if last_commit is None:
        raise RuntimeError("no rtcCommitScene returned in " + " ".join(cmd))
    after = [inside for t, inside in samples if t > last_commit]
    return sum(after) / 4000.0, len(after) / 4000.0


def record(cmd, env, cpu, tmp):
    """The rays of one run: a list of eight 32-bit words each (origin, tnear, direction, tfar)."""
    data = os.path.join(tmp, "rays.data")
    run(["perf", "record", "-q", "-e", "probe_libembree3:rtcIntersect1_rays", "-o", data,
         "taskset", "-c", str(cpu), *cmd], env=env)
    script = subprocess.Popen(["perf", "script", "-i", data], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    rays = []
    for line in script.stdout:
        values = dict(f.split("=", 1) for f in line.split() if "=" in f)
        if all(k in values for k in FIELDS):
            rays.append([int(values[k], 16) for k in FIELDS])
    script.wait()
    os.remove(data)
    return rays


def write_rays(path, rays):
    with open(path, "wb") as f:
        f.write(struct.pack(f"<{8 * len(rays)}I", *(w for r in rays for w in r)))
    print(f"{path}: {len(rays)} rays", flush=True)


def record_main(a, who, tmp):
    os.makedirs(a.record, exist_ok=True)
    engine = record(*who["engine"], a.cpu, tmp)
    write_rays(os.path.join(a.record, "engine.rays"), engine)
    sign = 0x80000000
    # Blender's z up to the engine's y up: (x, y, z) -> (x, z, -y), origin and direction.
    recorded = record(*who["cycles"], a.cpu, tmp)
    cycles = [[r[0], r[2], r[1] ^ sign, r[3], r[4], r[6], r[5] ^ sign, r[7]] for r in recorded]
    write_rays(os.path.join(a.record, "cycles.rays"), cycles)
    as_float = lambda w: struct.unpack("<f", struct.pack("<I", w))[0]
    first = [as_float(w) for w in cycles[0][:3]] if cycles else [0.0] * 3
    offset = struct.unpack("<I", struct.pack("<f", 1.3e-5))[0]
    moved = []
    for r in cycles:
        o = [as_float(w) for w in r[:3]]
        at_camera = sum((x - y) ** 2 for x, y in zip(o, first)) < 0.25
        moved.append(r if at_camera else r[:3] + [offset] + r[4:])
    write_rays(os.path.join(a.record, "cycles-offset.rays"), moved)


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(here, "build", "release"))
    p.add_argument("--data", default=os.environ.get("GABLE_DATA_DIR", "/work/shared/data"))
    p.add_argument("--scene", choices=["cornell", "spheres"], default="spheres")
    p.add_argument("--spp", type=int, default=16)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--cpu", type=int, default=3)
    p.add_argument("--record", metavar="DIR", help="record the rays of both into DIR instead of measuring")
    a = p.parse_args()
    added = add_probes()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            picture = os.path.join(tmp, "picture.bin")
            who = {"engine": engine_cmd(a, picture), "cycles": cycles_cmd(a)}
            if a.record:
                return record_main(a, who, tmp)
            rays, counted = {}, {}
            for name, (cmd, env) in who.items():
                rays[name] = count_rays(cmd, env, a.cpu)
                counted[name] = rendered(name, picture, a.spp)
                print(f"{name}: {counted[name]} samples, {rays[name][0]} rtcIntersect1, {rays[name][1]} "
                      f"rtcOccluded1, {sum(rays[name]) / counted[name]:.4f} rays a sample", flush=True)
            per_ray = {n: [] for n in who}
            per_sample = {n: [] for n in who}
            for r in range(a.rounds):
                for name, (cmd, env) in who.items():
                    embree, total = profile(cmd, env, a.cpu, tmp)
                    samples = rendered(name, picture, a.spp)
                    traced = sum(rays[name]) * samples / counted[name]
                    per_ray[name].append(1e6 * embree / traced)
                    per_sample[name].append(1e6 * total / samples)
                    print(f"round {r + 1} {name}: {per_ray[name][-1]:.4f} us a ray in Embree, "
                          f"{per_sample[name][-1]:.4f} us a sample in all", flush=True)
            for name in who:
                m, s = per_ray[name], per_sample[name]
                print(f"{name}: Embree {statistics.median(m):.4f} us a ray ({min(m):.4f}-{max(m):.4f}), "
                      f"all {statistics.median(s):.4f} us a sample ({min(s):.4f}-{max(s):.4f})")
            ratio = [e / c for e, c in zip(per_ray["engine"], per_ray["cycles"])]
            print(f"engine / cycles, Embree time a ray: median {statistics.median(ratio):.3f} "
                  f"({min(ratio):.3f}-{max(ratio):.3f})")
    finally:
        remove_probes(added)


if __name__ == "__main__":
    sys.exit(main())
