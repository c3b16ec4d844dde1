#!/usr/bin/python3
"""The engine's path tracer against Blender Cycles (CPU) on the Cornell box or a large mesh.

Run it with a Python 3 (it needs nothing but the standard library):

    /usr/bin/python3 bench/cycles_compare.py [--build build/release] [--scene cornell|spheres]
        [--intersector arbordouble] [--rounds 5] [--spp N] [--threads N] [--quiet N]

It alternates, round after round, at one thread and at all threads (N,
default every hardware thread): the engine's render benchmark
(`render_bench`, case <scene>/pt/<intersector>) and Blender in the
background rendering the same scene with Cycles. Both measure samples per
second from the difference of two budgets, spp and 4 spp per thread at
512 x 512 (spp 1 on the Cornell box, 2 on the spheres; --spp sets another
for both), so that start-up (Blender's own, scene building, hierarchy
building) drops out (both render the smaller budget once more before
them, since the first rendering in a process takes longer than the next:
Blender's by 35-70 ms, the engine's by up to 10 ms at 15 threads, whose
render threads make the heap arenas that later ones reuse), per second of wall time and per second of processor
time of all the process's threads (less sensitive to a busy machine). Each
of Cycles' renderings is timed only from its first report of sampling
("Sample 0/N") to its end, as the engine's figures leave its preparation
out: the synchronisation and hierarchy build before the sampling vary by
a tenth of a second or more from one rendering to the next, where at all
threads on the spheres the two budgets differ by some 0.7 s. One
thread renders the budgets of all N threads, so that the scaling compares
the same work: Cycles renders a sample faster in a larger budget (on the
Cornell box at one thread some 4 % faster with 15 and 60 spp than with 1
and 4, the engine 0.6 %), which with the same budgets per thread read as
a rate per processor that rose with the threads. Each round also renders
one thread at the budgets of one of N, and the summary gives the scaling
from that as well. It
prints each pair (with the machine's load) and, per thread count, the
medians and the ratio engine / Cycles, with both renderers' scaling from one
thread to all, and that scaling round by round: how far the engine's
scaling over Cycles' spreads from one round to the next tells whether a
difference of the medians is more than the machine's noise. On a machine
that other work shares, --quiet N waits before each measurement until at
most N other tasks are runnable (ten looks over two seconds, for at most
--quiet-wait seconds). Beside them
each round runs render_bench's probe of the machine itself
("machine/fma"): independent fused multiply-adds on every thread, whose
rate per processor second at all threads over that at one is what the
machine's vector units keep when every processor is busy. Where it falls
below 1 (hyperthreads, or a virtual machine's processors sharing cores),
a renderer whose samples keep those units busy cannot keep more.

The spheres take 2 spp for both renderers: there Cycles' rendering starts
with some 1.2 s per thread count of scene and hierarchy building that varies
by a tenth of a second or more, which the larger budget drowns, and the
engine's two budgets at all threads then also differ by some 0.9 s of
rendering. With 1/2 spp for the engine they differed by 0.22 s against
Cycles' 0.76 s, so that whatever a shared virtual machine took from a
rendering for a while (a render thread preempted for some milliseconds, a
burst of the kernel's work) weighed three and a half times as much in the
engine's rate at all threads as in Cycles'. The summary gives each median with the range of
the rounds, and the ratio engine / Cycles round by round: a difference of
the medians inside that range is the machine's noise. Each round's line
also gives the most tasks that were runnable as any of its measurements
started (the kernel's procs_running, these scripts included): more than
one over the threads measured means another program shared the processors.

Inside Blender (`blender -b --factory-startup -P bench/cycles_compare.py --
--render SPP1,SPP2 --threads N [--scene spheres] [--image PATH]`) the same
file builds the scene with Blender's Python and prints one line "cycles
<samples> <wall seconds> <processor seconds>" per budget; --image writes
the last rendering, to look at.

The scene "cornell" (the default) is the public Cornell box in mm, scaled to metres and turned to
Blender's z-up axes; Lambertian albedos 0.73 grey, red (0.63, 0.065, 0.05),
green (0.14, 0.45, 0.091) linear RGB; the light lowered to y = 548.7 mm
and emitting (17, 12, 4) downwards only, reflecting nothing; black world;
camera at (278, 273, -800) mm looking +z, 35 mm focal length on a 25 mm
sensor, a one-pixel box filter; no adaptive sampling, no denoising. Cycles
counts bounces after the first scattering vertex, so 7 bounces give the
engine's 8 scattering vertices (backpathdepth 9).

The scenes "forest1k", "forest10k" and "forest100k" are render_bench's
forests: one tree mesh of 1936 triangles placed 10^3, 10^4 and 10^5 times
(in Blender as linked duplicates of one mesh), at 1 spp per thread.
On forest10k both renderers trace the same rays, counted with uprobes as
on the spheres below: Cycles calls rtcIntersect1 2.36 times a sample and
never rtcOccluded1, the engine's path tracer traces 2.29 rays a sample
(Scene::collide) and 0.001 shadow rays (Scene::occlusionHint); a ray
enters 1.44 trees' boxes, and 0.63 of the rays hit a surface. A ray costs
both about as much, 0.35 us at one thread: Embree takes 63 % of Cycles'
time there (perf record over a steady rendering), the engine's hierarchy
with the instances' ray mapping 59 % of its own.

The scene "spheres" is a large mesh under an open sky, where the traversal
of the hierarchy rather than the shading sets the rate: 20 x 20 UV spheres
of radius 0.4 m centred at (i - 9.5, 0.45, k - 9.5), each 25 rings by 50
segments, a million triangles in one mesh (Blender builds it from numpy
arrays), on a 20 m square floor at y = 0; all Lambertian grey 0.7; a white
world of strength 1 (the engine's uniform environment of radiance 1);
camera at (0, 12, 18) m looking along (0, -0.55, -0.83), 30 mm focal length
on a 36 mm square sensor. The same box filter, bounces and settings. Both
renderers do the same work per sample there: counted with uprobes over
two budgets, Cycles calls Embree's rtcIntersect1 1.83 times a sample and
never rtcOccluded1 (it samples no constant world as a light), the
engine's path tracer traces 1.82 rays a sample (Scene::collide) and 0.003
shadow rays (Scene::occlusionHint, at the paths' last vertices), and the
pictures' light agrees. The rate there is set by the cost of a ray: in
Cycles Embree takes half of a sample's time, about 0.19 us a ray at one
thread (perf record -e cpu-clock over the rendering).
"""

import argparse
import math
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

WIDTH = HEIGHT = 512

# The public Cornell box (mm, y up): quads by material.
WHITE = [
    [(552.8, 0.0, 0.0), (0.0, 0.0, 0.0), (0.0, 0.0, 559.2), (549.6, 0.0, 559.2)],
    [(556.0, 548.8, 0.0), (556.0, 548.8, 559.2), (0.0, 548.8, 559.2), (0.0, 548.8, 0.0)],
    [(549.6, 0.0, 559.2), (0.0, 0.0, 559.2), (0.0, 548.8, 559.2), (556.0, 548.8, 559.2)],
    [(130.0, 165.0, 65.0), (82.0, 165.0, 225.0), (240.0, 165.0, 272.0), (290.0, 165.0, 114.0)],
    [(290.0, 0.0, 114.0), (290.0, 165.0, 114.0), (240.0, 165.0, 272.0), (240.0, 0.0, 272.0)],
    [(130.0, 0.0, 65.0), (130.0, 165.0, 65.0), (290.0, 165.0, 114.0), (290.0, 0.0, 114.0)],
    [(82.0, 0.0, 225.0), (82.0, 165.0, 225.0), (130.0, 165.0, 65.0), (130.0, 0.0, 65.0)],
    [(240.0, 0.0, 272.0), (240.0, 165.0, 272.0), (82.0, 165.0, 225.0), (82.0, 0.0, 225.0)],
    [(423.0, 330.0, 247.0), (265.0, 330.0, 296.0), (314.0, 330.0, 456.0), (472.0, 330.0, 406.0)],
    [(423.0, 0.0, 247.0), (423.0, 330.0, 247.0), (472.0, 330.0, 406.0), (472.0, 0.0, 406.0)],
    [(472.0, 0.0, 406.0), (472.0, 330.0, 406.0), (314.0, 330.0, 456.0), (314.0, 0.0, 456.0)],
    [(314.0, 0.0, 456.0), (314.0, 330.0, 456.0), (265.0, 330.0, 296.0), (265.0, 0.0, 296.0)],
    [(265.0, 0.0, 296.0), (265.0, 330.0, 296.0), (423.0, 330.0, 247.0), (423.0, 0.0, 247.0)],
]
RED = [[(552.8, 0.0, 0.0), (549.6, 0.0, 559.2), (556.0, 548.8, 559.2), (556.0, 548.8, 0.0)]]
GREEN = [[(0.0, 0.0, 559.2), (0.0, 0.0, 0.0), (0.0, 548.8, 0.0), (0.0, 548.8, 559.2)]]
LIGHT = [[(343.0, 548.7, 227.0), (343.0, 548.7, 332.0), (213.0, 548.7, 332.0), (213.0, 548.7, 227.0)]]


def to_blender(p):
    """mm, y up -> m, z up (a rotation: x stays, y -> z, z -> -y)."""
    x, y, z = p
    return (x * 1e-3, -z * 1e-3, y * 1e-3)


# ---- inside Blender ---------------------------------------------------------

def clear_scene(bpy):
    scene = bpy.context.scene
    for o in list(bpy.data.objects):
        bpy.data.objects.remove(o, do_unlink=True)
    return scene


def node_material(bpy, name):
    """A material of shader nodes, with none yet."""
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    m.node_tree.nodes.clear()
    return m, m.node_tree.nodes


def diffuse(bpy, name, rgb):
    m, nodes = node_material(bpy, name)
    bsdf = nodes.new("ShaderNodeBsdfDiffuse")
    bsdf.inputs["Color"].default_value = (*rgb, 1.0)
    bsdf.inputs["Roughness"].default_value = 0.0
    out = nodes.new("ShaderNodeOutputMaterial")
    m.node_tree.links.new(bsdf.outputs["BSDF"], out.inputs["Surface"])
    return m


def add_camera(bpy, scene, lens, sensor_width, location, rotation):
    cam_data = bpy.data.cameras.new("camera")
    cam_data.lens = lens
    cam_data.sensor_width = sensor_width
    cam_data.sensor_fit = "HORIZONTAL"
    cam = bpy.data.objects.new("camera", cam_data)
    cam.location = location
    cam.rotation_euler = rotation
    scene.collection.objects.link(cam)
    scene.camera = cam


def add_world(bpy, scene, value):
    world = bpy.data.worlds.new("world")
    world.use_nodes = True
    world.node_tree.nodes["Background"].inputs["Strength"].default_value = value
    world.node_tree.nodes["Background"].inputs["Color"].default_value = (value, value, value, 1.0)
    scene.world = world


def render_settings(scene, bounces):
    r = scene.render
    r.engine = "CYCLES"
    r.resolution_x, r.resolution_y, r.resolution_percentage = WIDTH, HEIGHT, 100
    r.use_persistent_data = False
    r.threads_mode = "FIXED"
    c = scene.cycles
    c.device = "CPU"
    c.use_adaptive_sampling = False
    c.use_denoising = False
    c.max_bounces = bounces
    c.diffuse_bounces = bounces
    c.glossy_bounces = bounces
    c.transmission_bounces = bounces
    c.volume_bounces = 0
    c.transparent_max_bounces = 0
    c.pixel_filter_type = "BOX"
    c.filter_width = 1.0
    c.seed = 0


def build_cornell(bpy, bounces):
    scene = clear_scene(bpy)

    def light(name, rgb):
        # Emission on the front side only, nothing on the back, no reflection.
        m, nodes = node_material(bpy, name)
        emission = nodes.new("ShaderNodeEmission")
        emission.inputs["Color"].default_value = (*rgb, 1.0)
        emission.inputs["Strength"].default_value = 1.0
        black = nodes.new("ShaderNodeEmission")
        black.inputs["Strength"].default_value = 0.0
        facing = nodes.new("ShaderNodeNewGeometry")
        mix = nodes.new("ShaderNodeMixShader")
        out = nodes.new("ShaderNodeOutputMaterial")
        links = m.node_tree.links
        links.new(facing.outputs["Backfacing"], mix.inputs["Fac"])
        links.new(emission.outputs["Emission"], mix.inputs[1])
        links.new(black.outputs["Emission"], mix.inputs[2])
        links.new(mix.outputs["Shader"], out.inputs["Surface"])
        return m

    def mesh(name, quads, material):
        verts, faces = [], []
        for q in quads:
            faces.append(tuple(range(len(verts), len(verts) + 4)))
            verts.extend(to_blender(p) for p in q)
        data = bpy.data.meshes.new(name)
        data.from_pydata(verts, [], faces)
        data.materials.append(material)
        obj = bpy.data.objects.new(name, data)
        scene.collection.objects.link(obj)

    mesh("white", WHITE, diffuse(bpy, "white", (0.73, 0.73, 0.73)))
    mesh("red", RED, diffuse(bpy, "red", (0.63, 0.065, 0.05)))
    mesh("green", GREEN, diffuse(bpy, "green", (0.14, 0.45, 0.091)))
    mesh("light", LIGHT, light("light", (17.0, 12.0, 4.0)))

    # Blender cameras look down their -z with +y up: turned to look along
    # the box's +z (Blender's -y) with its +y (Blender's +z) up.
    add_camera(bpy, scene, 35.0, 25.0, to_blender((278.0, 273.0, -800.0)),
               (1.5707963267948966, 0.0, 3.141592653589793))
    add_world(bpy, scene, 0.0)
    render_settings(scene, bounces)
    return scene


def uv_sphere(np, centre, radius, rings=25, segments=50):
    """Vertices (rows of `segments` from pole to pole, each pole repeated
    per segment) and triangles of a UV sphere, y up."""
    theta = np.linspace(0.0, np.pi, rings + 1)
    phi = np.linspace(0.0, 2.0 * np.pi, segments, endpoint=False)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    v = np.stack([np.sin(t) * np.cos(p), np.cos(t), np.sin(t) * np.sin(p)], -1).reshape(-1, 3) * radius + centre
    i, j = np.meshgrid(np.arange(rings), np.arange(segments), indexing="ij")
    a = (i * segments + j).ravel()
    b = (i * segments + (j + 1) % segments).ravel()
    c, d = a + segments, b + segments
    tris = np.stack([np.stack([a, c, b], -1), np.stack([b, c, d], -1)], 1).reshape(-1, 3)
    return v, tris


def spheres_geometry(np, grid=20):
    """The spheres and the floor as one mesh: vertices (y up, metres) and
    triangles, in the order of render_bench's document."""
    verts, tris, offset = [], [], 0
    for i in range(grid):
        for k in range(grid):
            v, t = uv_sphere(np, np.array([i - grid / 2 + 0.5, 0.45, k - grid / 2 + 0.5]), 0.4)
            verts.append(v)
            tris.append(t + offset)
            offset += len(v)
    h = grid / 2
    verts.append(np.array([(-h, 0.0, h), (h, 0.0, h), (h, 0.0, -h), (-h, 0.0, -h)]))
    tris.append(np.array([(0, 1, 2), (0, 2, 3)]) + offset)
    return np.concatenate(verts), np.concatenate(tris)


def build_spheres(bpy, bounces):
    import mathutils  # only inside Blender
    import numpy as np

    scene = clear_scene(bpy)
    v, t = spheres_geometry(np)
    v = np.stack([v[:, 0], -v[:, 2], v[:, 1]], -1)  # y up -> z up, as to_blender
    data = bpy.data.meshes.new("spheres")
    data.vertices.add(len(v))
    data.vertices.foreach_set("co", v.astype(np.float32).ravel())
    data.loops.add(3 * len(t))
    data.loops.foreach_set("vertex_index", t.astype(np.int32).ravel())
    data.polygons.add(len(t))
    data.polygons.foreach_set("loop_start", np.arange(0, 3 * len(t), 3, dtype=np.int32))
    data.polygons.foreach_set("loop_total", np.full(len(t), 3, dtype=np.int32))
    data.update()
    data.validate()
    data.materials.append(diffuse(bpy, "grey", (0.7, 0.7, 0.7)))
    obj = bpy.data.objects.new("spheres", data)
    scene.collection.objects.link(obj)

    # Looking along (0, -0.55, -0.83) with y up: Blender's (0, 0.83, -0.55), z up.
    rotation = mathutils.Vector((0.0, 0.83, -0.55)).to_track_quat("-Z", "Y").to_euler()
    add_camera(bpy, scene, 30.0, 36.0, (0.0, -18.0, 12.0), rotation)
    add_world(bpy, scene, 1.0)
    render_settings(scene, bounces)
    return scene


def forest_tree(rings=22, segments=44):
    """render_bench's tree: a cone of rings x segments quads over a
    hexagonal trunk, y up (vertices, triangles)."""
    v, t = [], []
    for r in range(rings + 1):
        h, radius = 1.0 + 2.0 * r / rings, 0.6 * (1.0 - r / rings) + 1e-3
        v += [(radius * math.cos(2 * math.pi * j / segments), h, radius * math.sin(2 * math.pi * j / segments))
              for j in range(segments)]
    for j in range(6):
        a = 2 * math.pi * j / 6
        v += [(0.1 * math.cos(a), 0.0, 0.1 * math.sin(a)), (0.1 * math.cos(a), 1.0, 0.1 * math.sin(a))]
    for r in range(rings):
        for j in range(segments):
            a, b = r * segments + j, r * segments + (j + 1) % segments
            t += [(a, a + segments, b), (b, a + segments, b + segments)]
    trunk = (rings + 1) * segments
    for j in range(6):
        a, b = trunk + 2 * j, trunk + 2 * ((j + 1) % 6)
        t += [(a, a + 1, b), (b, a + 1, b + 1)]
    return v, t


def forest_placements(trees):
    """render_bench's placements: (x, z, turn, scale) from the same
    linear congruential sequence."""
    state, mask = 0x9E3779B97F4A7C15, (1 << 64) - 1
    out = []

    def uniform():
        nonlocal state
        state = (state * 6364136223846793005 + 1442695040888963407) & mask
        return (state >> 11) * 2.0 ** -53

    extent = 2.0 * math.sqrt(trees)
    for _ in range(trees):
        x, z, turn = extent * uniform(), extent * uniform(), 2 * math.pi * uniform()
        out.append((x, z, turn, 0.7 + 0.6 * uniform()))
    return out


def build_forest(bpy, bounces, trees):
    """render_bench's forest of `trees` linked duplicates of one tree mesh."""
    import mathutils  # only inside Blender

    scene = clear_scene(bpy)
    grey = diffuse(bpy, "grey", (0.5, 0.5, 0.5))

    def mesh(name, vertices, triangles):
        data = bpy.data.meshes.new(name)
        data.from_pydata([(x, -z, y) for x, y, z in vertices], [], triangles)
        data.materials.append(grey)
        return data

    v, t = forest_tree()
    tree = mesh("tree", v, t)
    extent = 2.0 * math.sqrt(trees)
    floor = mesh("floor", [(-extent, 0, 2 * extent), (2 * extent, 0, 2 * extent), (2 * extent, 0, -extent),
                           (-extent, 0, -extent)], [(0, 1, 2), (0, 2, 3)])
    scene.collection.objects.link(bpy.data.objects.new("floor", floor))
    for k, (x, z, turn, scale) in enumerate(forest_placements(trees)):
        o = bpy.data.objects.new(f"tree{k}", tree)  # linked: one mesh for all
        o.location = (x, -z, 0.0)
        o.rotation_euler = (0.0, 0.0, turn)
        o.scale = (scale, scale, scale)
        scene.collection.objects.link(o)
    rotation = mathutils.Vector((0.62, -0.62, -0.48)).to_track_quat("-Z", "Z").to_euler()
    add_camera(bpy, scene, 30.0, 36.0, (-0.05 * extent, 0.05 * extent, 0.25 * extent + 10.0), rotation)
    add_world(bpy, scene, 1.0)
    render_settings(scene, bounces)
    return scene


SCENES = {"cornell": build_cornell, "spheres": build_spheres,
          "forest1k": lambda bpy, b: build_forest(bpy, b, 1000),
          "forest10k": lambda bpy, b: build_forest(bpy, b, 10000),
          "forest100k": lambda bpy, b: build_forest(bpy, b, 100000)}


def time_renders(bpy, scene, budgets, threads, pixels):
    """Renders the scene at each of the comma-separated spp budgets on that
    many threads, printing "cycles <samples> <wall seconds> <processor
    seconds>" per rendering and then "cyclesstamps" with the wall and
    processor clocks (from the rendering's start) at each of Blender's
    progress reports in it (what blender_rate reads)."""
    scene.render.threads_mode = "FIXED"
    scene.render.threads = threads
    stamps = []

    # Blender calls this after each progress report it prints ("Fra:1 ... |
    # Sample 0/N" and the like); the reports' text comes on standard output.
    def on_stats(*_):
        stamps.append((time.perf_counter(), time.process_time()))

    bpy.app.handlers.render_stats.append(on_stats)
    for spp in (int(s) for s in budgets.split(",")):
        scene.cycles.samples = spp
        stamps.clear()
        t0, c0 = time.perf_counter(), time.process_time()
        bpy.ops.render.render(write_still=False)
        dt, dc = time.perf_counter() - t0, time.process_time() - c0
        print(f"\ncycles {spp * pixels} {dt:.6f} {dc:.6f}", flush=True)
        print("cyclesstamps " + " ".join(f"{t - t0:.6f},{c - c0:.6f}" for t, c in stamps), flush=True)
    bpy.app.handlers.render_stats.remove(on_stats)


def blender_main(argv):
    import bpy  # noqa: F401  (only inside Blender)

    p = argparse.ArgumentParser()
    p.add_argument("--render", required=True, help="comma-separated spp budgets")
    p.add_argument("--threads", type=int, required=True)
    p.add_argument("--bounces", type=int, default=7)
    p.add_argument("--scene", choices=sorted(SCENES), default="cornell")
    p.add_argument("--image", help="also write the last render here (PNG or OpenEXR by extension)")
    a = p.parse_args(argv)
    scene = SCENES[a.scene](bpy, a.bounces)
    time_renders(bpy, scene, a.render, a.threads, WIDTH * HEIGHT)
    if a.image:
        img = bpy.data.images["Render Result"]
        scene.render.image_settings.file_format = "PNG" if a.image.endswith(".png") else "OPEN_EXR"
        img.save_render(a.image, scene=scene)


# ---- the driver -------------------------------------------------------------

def sampling_spans(out):
    """Wall and processor seconds of each rendering in Blender's output from
    its first report of sampling ("Sample 0/N") to its last ("Finished"):
    the rendering without the scene's synchronisation and its hierarchy's
    build before it. None for a rendering whose reports and stamps do not
    pair up."""
    reports = [m.group(0) for m in re.finditer(r"Fra:\d+ .*?(?=Fra:\d+ |\n|$)", out)]
    renders, current = [], []
    for r in reports:
        current.append(r)
        if "| Finished" in r:
            renders.append(current)
            current = []
    stamps = [[tuple(float(x) for x in pair.split(",")) for pair in line.split()[1:]]
              for line in out.splitlines() if line.startswith("cyclesstamps")]
    spans = []
    for i, marks in enumerate(stamps):
        texts = renders[i] if i < len(renders) else []
        start = next((k for k, t in enumerate(texts) if re.search(r"\| Sample 0/\d+", t)), None)
        if len(texts) != len(marks) or start is None:
            spans.append(None)
            continue
        (ws, cs), (we, ce) = marks[start], marks[-1]
        spans.append((we - ws, ce - cs))
    return spans


def blender_rate(blender, script, args, threads, spp):
    """Samples per second of wall time and per second of processor time of
    Cycles rendering what `script` builds from `args` (after "--") at spp
    and 4 spp on that many threads: the difference of the two budgets,
    each timed from the start of its sampling to its end."""
    # Blender's Python takes its prefix (and so numpy) from the python3
    # found first on PATH: the one beside Blender, not that of a virtual
    # environment or version manager that runs this script.
    env = dict(os.environ, PATH=os.pathsep.join([os.path.dirname(blender), os.environ.get("PATH", "")]))
    out = subprocess.run(
        [blender, "-b", "--factory-startup", "-noaudio", "-P", script, "--",
         "--render", f"{spp},{spp},{4 * spp}", "--threads", str(threads), *args],
        check=True, capture_output=True, text=True, env=env).stdout
    runs = [line.split() for line in out.splitlines() if line.startswith("cycles ")]
    if len(runs) != 3:
        raise RuntimeError("Blender gave no timings:\n" + out[-2000:])
    # The first rendering only warms Blender up: it takes 35-70 ms longer
    # than the same budget again, which would shorten the difference.
    (n1, t1, c1), (n2, t2, c2) = [(int(n), float(t), float(c)) for _, n, t, c in runs[1:]]
    # Each rendering first synchronises the scene and builds its hierarchy
    # (on the spheres some 0.3-1.2 s, varying by a tenth of a second from
    # one rendering to the next: at all threads a seventh of the two
    # budgets' difference). The engine's figures leave its preparation out;
    # Cycles' then leave out what comes before its sampling.
    spans = sampling_spans(out)
    if len(spans) == 3 and None not in spans:
        (t1, c1), (t2, c2) = spans[1:]
    else:
        print("cycles_compare: Blender's progress reports did not pair with their stamps; "
              "timing whole renderings", file=sys.stderr)
    return (n2 - n1) / (t2 - t1), (n2 - n1) / (c2 - c1)


def cycles_rate(blender, script, scene, threads, spp):
    return blender_rate(blender, script, ["--scene", scene], threads, spp)


def bench_case(bench, name, env):
    """Runs one render_bench case and returns its counters."""
    out = subprocess.run(
        [bench, f"--benchmark_filter=^{name}/", "--benchmark_format=json"],
        check=True, capture_output=True, text=True, env=dict(os.environ, **env)).stdout
    runs = [b for b in json.loads(out)["benchmarks"] if b["name"].startswith(name)]
    if not runs or runs[0].get("error_occurred"):
        raise RuntimeError("render_bench did not measure " + name)
    return runs[0]


def engine_rate(bench, scene, intersector, threads, spp):
    run = bench_case(bench, f"{scene}/pt/{intersector}/threads:{threads}",
                     {"GABLE_BENCH_THREADS": str(threads),
                      "GABLE_BENCH_SAMPLES": str(round(spp * WIDTH * HEIGHT))})
    return run["samples/s"], run["samples/cpu-s"]


def probe_rate(bench, threads):
    return bench_case(bench, f"machine/fma/threads:{threads}", {"GABLE_BENCH_THREADS": str(threads)})["fma/cpu-s"]


def runnable_tasks():
    """Tasks the machine runs or has ready to run, this one included (the
    kernel's procs_running)."""
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("procs_running "):
                return int(line.split()[1])
    return 1


def await_quiet(others, give_up):
    """Waits until at most `others` tasks besides this one were runnable at
    each of ten looks over two seconds, or `give_up` seconds have passed;
    returns the seconds waited. On a machine other work shares, a rendering
    at every thread measured while another program runs reads a rate that
    is that program's, not the renderer's."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < give_up:
        for _ in range(10):
            if runnable_tasks() > others + 1:
                break
            time.sleep(0.2)
        else:
            break
        time.sleep(1.0)
    return time.monotonic() - t0


def driver_main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=os.path.join(here, "..", "build", "release"))
    p.add_argument("--scene", choices=["cornell", "spheres", "forest1k", "forest10k", "forest100k"],
                   default="cornell")
    p.add_argument("--intersector", default="arbordouble",
                   choices=["arborfloat", "arbordouble", "embreefloat"])
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--spp", type=int, help="the smaller budget, spp per thread at all threads (one thread "
                   "renders as many samples), for both renderers (default: 1 on the Cornell box, 2 on the spheres)")
    p.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    p.add_argument("--blender", default=shutil.which("blender"))
    p.add_argument("--quiet", type=int, metavar="N",
                   help="before each measurement wait (up to --quiet-wait seconds) until at most N other tasks "
                   "are runnable: on a shared machine, so that no build takes processors from the renderings")
    p.add_argument("--quiet-wait", type=float, default=600.0)
    a = p.parse_args()
    if not a.blender:
        print("blender is not installed: nothing to compare with", file=sys.stderr)
        return 0
    bench = os.path.join(a.build, "bench", "render_bench")
    if not os.access(bench, os.X_OK):
        print(f"{bench} is missing: build the release preset first", file=sys.stderr)
        return 1

    # Smaller budgets, spp per thread at all threads: engine, Cycles. Every
    # thread count renders the same samples in all.
    engine_spp, cycles_spp = (a.spp, a.spp) if a.spp else {"cornell": (1, 1), "spheres": (2, 2)}.get(a.scene, (1, 1))
    counts = [1] if a.threads <= 1 else [1, a.threads]
    top = counts[-1]
    kinds = ("engine", "cycles")
    wall = {n: {k: [] for k in kinds} for n in counts}
    cpu = {n: {k: [] for k in kinds} for n in counts}
    probe = {n: [] for n in counts}
    # One thread at the budgets of one thread of all, a top-th of the work:
    # what a comparison of the same budgets per thread reads.
    small_wall, small_cpu = {k: [] for k in kinds}, {k: [] for k in kinds}

    busiest = []  # per round and thread count: the most tasks runnable as a measurement started

    def rate(who, n, work):
        if a.quiet is not None:
            await_quiet(a.quiet, a.quiet_wait)
        busiest[-1] = max(busiest[-1], runnable_tasks())
        if who == "engine":
            return engine_rate(bench, a.scene, a.intersector, n, engine_spp * work / n)
        return cycles_rate(a.blender, os.path.abspath(__file__), a.scene, n, cycles_spp * work)

    for r in range(a.rounds):
        for n in counts:
            busiest.append(0)
            # Alternate which renderer goes first, so that a slow spell of a
            # shared machine falls on both.
            for who in kinds if r % 2 == 0 else reversed(kinds):
                w, c = rate(who, n, top)
                wall[n][who].append(w)
                cpu[n][who].append(c)
                if n == 1 and top > 1:
                    w, c = rate(who, 1, 1)
                    small_wall[who].append(w)
                    small_cpu[who].append(c)
            if a.quiet is not None:
                await_quiet(a.quiet, a.quiet_wait)
            probe[n].append(probe_rate(bench, n))
            print(f"round {r + 1}, {n:2d} thread(s): engine {wall[n]['engine'][-1] / 1e6:.3f}, "
                  f"Cycles {wall[n]['cycles'][-1] / 1e6:.3f} M samples/s "
                  f"(per processor second: {cpu[n]['engine'][-1] / 1e6:.3f}, {cpu[n]['cycles'][-1] / 1e6:.3f}); "
                  f"probe {probe[n][-1] / 1e9:.2f} G fma per processor second; load {os.getloadavg()[0]:.1f}, "
                  f"at most {busiest[-1]} tasks runnable",
                  flush=True)

    def med(table):
        return {n: {k: statistics.median(v) for k, v in table[n].items()} for n in counts}

    mw, mc = med(wall), med(cpu)
    title = {"cornell": "Cornell box", "spheres": "Spheres (a million triangles, open sky)"}.get(
        a.scene, f"{a.scene} (instances of a tree of 1936 triangles, open sky)")
    print(f"\n{title}, path tracer, {a.intersector}, median of {a.rounds} rounds, M samples per second "
          f"of wall time (and per second of processor time, all threads):")
    print("threads | engine          | Cycles          | engine / Cycles")
    for n in counts:
        e, c = mw[n]["engine"], mw[n]["cycles"]
        ep, cp = mc[n]["engine"], mc[n]["cycles"]
        print(f"{n:7d} | {e / 1e6:6.3f} ({ep / 1e6:6.3f}) | {c / 1e6:6.3f} ({cp / 1e6:6.3f}) | "
              f"{e / c:.2f} ({ep / cp:.2f})")
    # The spread of the rounds beside the medians: a difference of the
    # medians inside it is the machine's, not the renderers'.
    for n in counts:
        ratios = [e / c for e, c in zip(wall[n]["engine"], wall[n]["cycles"])]
        print(f"{n:7d} thread(s), range of the rounds: engine {min(wall[n]['engine']) / 1e6:.3f}-"
              f"{max(wall[n]['engine']) / 1e6:.3f}, Cycles {min(wall[n]['cycles']) / 1e6:.3f}-"
              f"{max(wall[n]['cycles']) / 1e6:.3f} M samples/s; engine / Cycles round by round "
              f"{min(ratios):.2f}-{max(ratios):.2f}")
    if len(counts) == 2:
        n = counts[1]
        print(f"scaling 1 -> {n} threads (wall time): engine {mw[n]['engine'] / mw[1]['engine']:.1f}x, "
              f"Cycles {mw[n]['cycles'] / mw[1]['cycles']:.1f}x; the machine's load: {os.getloadavg()[0]:.1f}")
        # Wall-time scaling is the per-processor-second ratio times the
        # processors each renderer kept busy (its own helper threads count).
        print(f"per processor second: engine {mc[n]['engine'] / mc[1]['engine']:.3f}, "
              f"Cycles {mc[n]['cycles'] / mc[1]['cycles']:.3f} of the one-thread rate; processors busy "
              f"(1 and {n} threads): engine {mw[1]['engine'] / mc[1]['engine']:.2f} and "
              f"{mw[n]['engine'] / mc[n]['engine']:.2f}, Cycles {mw[1]['cycles'] / mc[1]['cycles']:.2f} and "
              f"{mw[n]['cycles'] / mc[n]['cycles']:.2f}")
        # Round by round (both thread counts of a round measured minutes
        # apart at most): the spread of the scaling, which tells whether a
        # difference of the medians is more than the machine's noise.
        per_round = {k: [wall[n][k][r] / wall[1][k][r] for r in range(a.rounds)] for k in kinds}
        ratio = [e / c for e, c in zip(per_round["engine"], per_round["cycles"])]
        print("scaling round by round: " + "; ".join(
            f"engine {e:.2f}x, Cycles {c:.2f}x ({q:.3f})"
            for e, c, q in zip(per_round["engine"], per_round["cycles"], ratio)) +
            f"; engine's over Cycles' scaling from {min(ratio):.3f} to {max(ratio):.3f}, median "
            f"{statistics.median(ratio):.3f}")
        sw = {k: statistics.median(v) for k, v in small_wall.items()}
        sc = {k: statistics.median(v) for k, v in small_cpu.items()}
        print(f"one thread at the budgets of one of {n} (a {n}th of the work): engine {sw['engine'] / 1e6:.3f} "
              f"({sc['engine'] / 1e6:.3f}), Cycles {sw['cycles'] / 1e6:.3f} ({sc['cycles'] / 1e6:.3f}) M samples/s; "
              f"the scaling from it: engine {mw[n]['engine'] / sw['engine']:.1f}x, "
              f"Cycles {mw[n]['cycles'] / sw['cycles']:.1f}x (per processor second "
              f"{mc[n]['engine'] / sc['engine']:.3f}, {mc[n]['cycles'] / sc['cycles']:.3f})")
        print(f"the machine's vector units per processor second at {n} threads: "
              f"{statistics.median(probe[n]) / statistics.median(probe[1]):.3f} of the one-thread rate "
              f"(render_bench machine/fma)")
    return 0


if __name__ == "__main__":
    try:
        import bpy  # noqa: F401
        inside = True
    except ImportError:
        inside = False
    if inside:
        blender_main(sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else [])
    else:
        sys.exit(driver_main())
