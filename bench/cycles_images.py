#!/usr/bin/python3
"""The engine's pictures against Blender Cycles, in absolute linear RGB,
region by region, with the noise of both.

Each scene is one description (quads, spheres, materials, lights, a camera,
a world: SCENES below) that this file turns into a scene document for the
engine and, run inside Blender, into a Cycles scene. Both render it
--seeds times with different seeds (--spp samples a pixel each, 128 x 128
pixels, a one-pixel box filter); the regions are the pixels whose every
sub-pixel ray first meets the same surface (or patch of a texture, or
ring of a floor), found by casting the camera's rays through the
description here, so that edges drop out. For each region it prints the
mean of both renderers with the standard error of the mean over the seeds,
their difference in those errors and, where there is one, the closed form.

    /usr/bin/python3 bench/cycles_images.py [--scenes cornell,mirror,...] [--spp 64] [--seeds 4]
        [--threads 6] [--depth N] [--api python|c] [--keep DIR]

The scenes:
- "cornell": the Cornell box of cycles_compare.py (linear RGB albedos, a
  light of radiance (17, 12, 4), black world, 8 scattering vertices).
- "mirror", "glass", "rough": the box's tall block replaced by a sphere of
  a perfect mirror (reflectance 1), of smooth glass of index 1.5 (Cycles'
  Glass BSDF "Sharp"), of a rough reflector of reflectance 1 (Cycles'
  Glossy BSDF "GGX", roughness r, alpha = r^2; the engine's
  Trowbridge-Reitz "nu" = alpha).
- "texture": the box's back wall carries a PNG of six colour patches
  (8-bit sRGB codes: both decode them to linear).
- "sky": a floor of albedo 0.8 under a uniform sky of radiance 1, with a
  diffuse ball on it (the open floor far from the ball reads 0.8; the
  floor's region holds the ball's shadow too).
- "furnace-<ball>": one ball alone under a uniform sky of radiance 1:
  diffuse 0.8 (reads 0.8), a mirror and a smooth glass ball (read 1),
  rough reflectors of reflectance 1 and alpha 0.04 and 0.16 (read their
  directional albedo over the ball, which the microfacet model sets: given
  for Torrance-Sparrow with separable and height-correlated Smith masking
  and for the engine's own reflector).
- "cornell-grey", "mirror-grey", "glass-grey": the box, and the mirror
  and glass ball in it, with every wall grey 0.73 (a flat reflectance in
  the engine), which the engine's RGB colours do not touch.
- "texture-sky": the PNG on an open floor under the sky: each patch
  reads its decoded albedo.
- "point": a small ball light 0.5 m over an open floor of albedo 0.8 in a
  black world: the floor reads 0.8 I cos^3(theta) / (pi h^2).

Units: the engine's camera measures CIE XYZ (cd/m^2), turned into linear
sRGB here; its lights and sky are "rgb" spectra (the sum of its three
display primaries), whose radiance (1, 1, 1) reads K = (K_r, K_g, K_b)
(measured here on a panel filling the picture, about 6.9e-5 each), and
the engine's pictures are divided by K: Cycles' radiance 1 and the
engine's RGB (1, 1, 1) become the same white. Cycles' point light of
power P watts: intensity P / (4 pi) W/sr per unit of colour (what the
"point" scene's closed form checks); the engine's point is a Lambertian
ball of radius R and radiance L, intensity pi R^2 L, and given as a flux
of P W ("enerflux") it has the intensity P / (4 pi) W/sr too (checked
on the engine alone through an energy sensor).

What it shows (6 seeds x 64 spp, 128 x 128 pixels; figures engine against
Cycles):
- Where both model the same thing the pictures agree within their noise
  and a few parts in 10^4: the grey Cornell box (every wall 0.73) region
  by region within 0.2 % (the small faces within 0.5 %) and two to three
  standard errors; a diffuse ball (0.8), a mirror and a glass ball alone
  in the sky at 0.8, 1 and 1 (Cycles' glass 0.9999); the floor and ball
  under the sky alike to 2e-4 (0.7925, 0.7342 against 0.7926, 0.7343);
  the point's floor within 3e-4 of the inverse-square and cosine law in
  both. Cycles' point light of P W and the engine's ball of "enerflux"
  P W both have the intensity P / (4 pi) W/sr (the engine's floor within
  1e-4 of it through an energy sensor). The textures lie alike (the
  picture's top row at the wall's top, its first column at the wall's left
  seen from the front) and both decode the PNG's sRGB codes to linear
  (green of the grey patch 0.2160 against 0.2159). The pictures show the
  same caustics under and in the glass ball, no seams and no leaks; at
  equal samples Cycles' walls carry more fireflies (paths through the
  mirror or the glass to the light).
- The grey box with the glass ball, at 8 scattering vertices (Cycles 7
  bounces), reads 0.6 to 1 % darker in the engine (seven standard errors
  on the back wall), Cycles lying between the engine's depths 8 and 9;
  at 40 both agree within 0.5 % and 2.6 standard errors. Two differences
  of definition, seen on the glass ball alone in the sky (--depth, its
  closed forms the Fresnel sums of the passes): the engine's eye path of
  depth D holds at most D hits, the sky's or a light's among them, so
  through the glass it reaches the sky by at most D - 1 events, where
  Cycles' b bounces reach it by b + 1 (engine at depths 2, 3, 4, 5:
  0.0620, 0.9461, 0.9934, 0.9988; Cycles at 1, 2, 3 bounces: 0.9419,
  0.9957, 0.9995); and the engine carries the light's polarisation
  through the passes, Cycles not: the engine reads the sums per s and p
  part (0.0620, 0.9461, 0.9934, 0.9988 computed), Cycles those of the
  mean reflectance (0.9428, 0.9956, 0.9996 computed; its ball a mesh).
  Both read 1 at full depth.
- The coloured box and the textured wall differ by the engine's RGB
  colours: an "rgb" spectrum is the sum of three fitted primaries, and the
  product of two such spectra (a red wall under the light of (17, 12, 4),
  a texture under a white sky) is not the product of their RGB triples,
  as an RGB renderer takes it (the engine reads its own spectral product,
  given for the "texture-sky" patches, within 0.12 % in the large
  channels and 5e-4 in the small ones). Under a white RGB sky a
  texture's grey patch reads (0.1996, 0.2160, 0.2248) against 0.2159, its
  white (0.884, 0.957, 0.996) against 0.956; in the box the red wall's red
  reads 6.3 % below Cycles', the green wall's green 3.1 % below, the
  coloured walls' blue 40 and 75 % below (of values under 0.005), the
  white walls 1 to 2 % below in red and 2 to 5 % in blue. The light
  itself returns (17, 12, 4.002).
- The rough reflector: Cycles' GGX reads Torrance-Sparrow with Smith's
  masking (1.0000 to 1.0003 of it at alpha 0.04 and 0.16; separable and
  height-correlated masking differ by 2e-4 here); the engine's reflector
  reads its own value, the density of its draw times G1(v) G1(l) (0.9997
  and 1.0001 of that), which is Torrance-Sparrow seen along the normal but
  darker where the draw's mirrored half vector faces away from the eye:
  0.9995 and 0.9955 of Torrance-Sparrow over the ball at alpha 0.04 and
  0.16 (1.8 % below Cycles on the ball in the box at alpha 0.16, mostly
  the walls' colour it reflects). The two are not the same model.

Inside Blender (`blender -b --factory-startup -noaudio -P
bench/cycles_images.py -- --scene NAME --spp N --seeds S --out FILE.npy`)
the file builds the scene with Blender's Python and saves the linear RGB
pictures (seeds x rows from the top x columns x 3).
"""

import argparse
import importlib.util
import math
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cycles_compare as cc  # noqa: E402  (the Cornell box's quads)
import cycles_scenes as cs  # noqa: E402  (the engine's seeded pictures)

RES = 128
SUB = 8  # sub-pixel rays per axis for regions and closed forms
MM = 1e-3

# ---- the descriptions (metres, y up, as the engine's Cornell box) ----------

CORNELL_CAM = dict(pos=(0.278, 0.273, -0.8), forwards=(0.0, 0.0, 1.0), up=(0.0, 1.0, 0.0),
                   focal=0.035, sensor=0.025)
PATCHES = [[(200, 30, 30), (30, 160, 40), (40, 60, 200)],
           [(230, 200, 50), (128, 128, 128), (250, 250, 250)]]
ROUGH_R = 0.4  # Cycles roughness; alpha = 0.16
POINT_HEIGHT, POINT_RADIUS, POINT_INTENSITY = 0.5, 0.01, 1.0


def mm(quads):
    return [[tuple(c * MM for c in p) for p in q] for q in quads]


def cornell(tall="block", back="white", grey=False):
    white = mm(cc.WHITE)
    # The tall block: the last five quads of the white list.
    items = []
    if tall == "block":
        walls = white
    else:
        walls = white[:8]
    for k, q in enumerate(walls):
        mat = "white"
        if k == 2 and back != "white":
            mat = back
        items.append(("quad", f"white{k}", q, mat))
    items += [("quad", "red", mm(cc.RED)[0], "red"), ("quad", "green", mm(cc.GREEN)[0], "green"),
              ("quad", "light", mm(cc.LIGHT)[0], "light")]
    if tall != "block":
        items.append(("sphere", "ball", (0.368, 0.12, 0.351), 0.12, tall))
    red, green = ((0.73, 0.73, 0.73),) * 2 if grey else ((0.63, 0.065, 0.05), (0.14, 0.45, 0.091))
    mats = {"white": ("diffuse", (0.73, 0.73, 0.73)), "red": ("diffuse", red),
            "green": ("diffuse", green), "light": ("emit", (17.0, 12.0, 4.0)),
            "mirror": ("mirror",), "glass": ("glass", 1.5), "rough": ("ggx", ROUGH_R ** 2),
            "patches": ("texture", "patches.png")}
    return dict(items=items, materials=mats, camera=CORNELL_CAM, world=0.0, depth=8)


def sky_scene():
    floor = [(-10.0, 0.0, 10.0), (10.0, 0.0, 10.0), (10.0, 0.0, -10.0), (-10.0, 0.0, -10.0)]
    items = [("quad", "floor", floor, "grey"), ("sphere", "ball", (0.0, 0.3, 1.0), 0.3, "grey")]
    cam = dict(pos=(0.0, 1.0, -1.5), forwards=(0.0, -0.3713907, 0.9284767), up=(0.0, 0.9284767, 0.3713907),
               focal=0.035, sensor=0.036)
    return dict(items=items, materials={"grey": ("diffuse", (0.8, 0.8, 0.8))}, camera=cam, world=1.0, depth=8)


def texture_sky_scene():
    """The patches on an open floor under the sky: each reads its albedo."""
    floor = [(-0.6, 0.0, -0.4), (-0.6, 0.0, 0.4), (0.6, 0.0, 0.4), (0.6, 0.0, -0.4)]
    cam = dict(pos=(0.0, 2.0, 0.0), forwards=(0.0, -1.0, 0.0), up=(0.0, 0.0, 1.0), focal=0.035, sensor=0.024)
    return dict(items=[("quad", "floor", floor, "patches")], materials={"patches": ("texture", "patches.png")},
                camera=cam, world=1.0, depth=2)


def furnace_scene(material):
    """One ball alone under the sky (balls side by side would see each
    other)."""
    mats = {"diffuse": ("diffuse", (0.8, 0.8, 0.8)), "mirror": ("mirror",), "glass": ("glass", 1.5),
            "rough2": ("ggx", 0.2 ** 2), "rough4": ("ggx", 0.4 ** 2)}
    cam = dict(pos=(0.0, 0.0, -4.0), forwards=(0.0, 0.0, 1.0), up=(0.0, 1.0, 0.0), focal=0.035, sensor=0.036)
    return dict(items=[("sphere", material, (0.0, 0.0, 0.0), 0.8, material)], materials={material: mats[material]},
                camera=cam, world=1.0, depth=16)


def point_scene():
    floor = [(-10.0, 0.0, 10.0), (10.0, 0.0, 10.0), (10.0, 0.0, -10.0), (-10.0, 0.0, -10.0)]
    items = [("quad", "floor", floor, "grey"),
             ("point", "lamp", (0.0, POINT_HEIGHT, 0.0), POINT_RADIUS, POINT_INTENSITY)]
    cam = dict(pos=(0.0, 3.0, 0.0), forwards=(0.0, -1.0, 0.0), up=(0.0, 0.0, 1.0), focal=0.035, sensor=0.036)
    return dict(items=items, materials={"grey": ("diffuse", (0.8, 0.8, 0.8))}, camera=cam, world=0.0, depth=2)


def panel_scene():
    """The engine's calibration: an RGB (1, 1, 1) panel filling the view."""
    q = [(-5.0, -5.0, 1.0), (-5.0, 5.0, 1.0), (5.0, 5.0, 1.0), (5.0, -5.0, 1.0)]
    return dict(items=[("quad", "panel", q, "light")], materials={"light": ("emit", (1.0, 1.0, 1.0))},
                camera=dict(pos=(0, 0, 0), forwards=(0, 0, 1), up=(0, 1, 0), focal=0.035, sensor=0.036),
                world=0.0, depth=1)


SCENES = {"cornell": lambda: cornell(), "mirror": lambda: cornell("mirror"), "glass": lambda: cornell("glass"),
          "rough": lambda: cornell("rough"), "texture": lambda: cornell(back="patches"), "sky": sky_scene,
          "point": point_scene, "cornell-grey": lambda: cornell(grey=True), "mirror-grey": lambda: cornell("mirror", grey=True),
          "glass-grey": lambda: cornell("glass", grey=True), "texture-sky": texture_sky_scene}
SCENES.update({f"furnace-{m}": (lambda m=m: furnace_scene(m)) for m in ("diffuse", "mirror", "glass", "rough2",
                                                                         "rough4")})


def to_blender(p):
    """y up -> z up (x stays, y -> z, z -> -y)."""
    x, y, z = p
    return (x, -z, y)


def quad_uvs():
    return [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)]


# ---- inside Blender ----------------------------------------------------------

def blender_main(argv):
    import bpy
    import numpy as np
    from mathutils import Matrix, Vector

    p = argparse.ArgumentParser()
    p.add_argument("--scene", required=True)
    p.add_argument("--spp", type=int, default=64)
    p.add_argument("--seeds", type=int, default=4)
    p.add_argument("--threads", type=int, default=0)
    p.add_argument("--folder", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--depth", type=int)
    a = p.parse_args(argv)
    desc = SCENES[a.scene]()
    if a.depth:
        desc["depth"] = a.depth
    scene = bpy.context.scene
    for o in list(bpy.data.objects):
        bpy.data.objects.remove(o, do_unlink=True)

    def new_material(name):
        m = bpy.data.materials.new(name)
        m.use_nodes = True
        m.node_tree.nodes.clear()
        out = m.node_tree.nodes.new("ShaderNodeOutputMaterial")
        return m, m.node_tree.nodes, m.node_tree.links, out

    mats = {}
    for name, spec in desc["materials"].items():
        m, nodes, links, out = new_material(name)
        kind = spec[0]
        if kind == "diffuse":
            b = nodes.new("ShaderNodeBsdfDiffuse")
            b.inputs["Color"].default_value = (*spec[1], 1.0)
            b.inputs["Roughness"].default_value = 0.0
            links.new(b.outputs["BSDF"], out.inputs["Surface"])
        elif kind == "texture":
            b = nodes.new("ShaderNodeBsdfDiffuse")
            b.inputs["Roughness"].default_value = 0.0
            tex = nodes.new("ShaderNodeTexImage")
            tex.image = bpy.data.images.load(os.path.join(a.folder, spec[1]))
            tex.image.colorspace_settings.name = "sRGB"
            tex.interpolation = "Closest"
            links.new(tex.outputs["Color"], b.inputs["Color"])
            links.new(b.outputs["BSDF"], out.inputs["Surface"])
        elif kind in ("mirror", "ggx"):
            b = nodes.new("ShaderNodeBsdfGlossy")
            b.distribution = "SHARP" if kind == "mirror" else "GGX"
            b.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
            b.inputs["Roughness"].default_value = 0.0 if kind == "mirror" else math.sqrt(spec[1])
            links.new(b.outputs["BSDF"], out.inputs["Surface"])
        elif kind == "glass":
            b = nodes.new("ShaderNodeBsdfGlass")
            b.distribution = "SHARP"
            b.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
            b.inputs["IOR"].default_value = spec[1]
            links.new(b.outputs["BSDF"], out.inputs["Surface"])
        elif kind == "emit":
            # From the front only, reflecting nothing.
            e = nodes.new("ShaderNodeEmission")
            e.inputs["Color"].default_value = (*spec[1], 1.0)
            e.inputs["Strength"].default_value = 1.0
            black = nodes.new("ShaderNodeEmission")
            black.inputs["Strength"].default_value = 0.0
            facing = nodes.new("ShaderNodeNewGeometry")
            mix = nodes.new("ShaderNodeMixShader")
            links.new(facing.outputs["Backfacing"], mix.inputs["Fac"])
            links.new(e.outputs["Emission"], mix.inputs[1])
            links.new(black.outputs["Emission"], mix.inputs[2])
            links.new(mix.outputs["Shader"], out.inputs["Surface"])
        mats[name] = m

    for item in desc["items"]:
        kind, name = item[0], item[1]
        if kind == "quad":
            data = bpy.data.meshes.new(name)
            data.from_pydata([to_blender(c) for c in item[2]], [], [(0, 1, 2, 3)])
            uv = data.uv_layers.new(name="uv")
            for loop, t in zip(uv.data, quad_uvs()):
                loop.uv = t
            data.materials.append(mats[item[3]])
            obj = bpy.data.objects.new(name, data)
            scene.collection.objects.link(obj)
        elif kind == "sphere":
            bpy.ops.mesh.primitive_uv_sphere_add(segments=256, ring_count=128, radius=item[3],
                                                 location=to_blender(item[2]))
            obj = bpy.context.active_object
            obj.name = name
            bpy.ops.object.shade_smooth()
            obj.data.materials.append(mats[item[4]])
        elif kind == "point":
            light = bpy.data.lights.new(name, "POINT")
            light.shadow_soft_size = item[3]
            light.energy = 4.0 * math.pi * item[4]
            obj = bpy.data.objects.new(name, light)
            obj.location = to_blender(item[2])
            scene.collection.objects.link(obj)

    cam = desc["camera"]
    cd = bpy.data.cameras.new("camera")
    cd.lens = cam["focal"] * 1e3
    cd.sensor_width = cam["sensor"] * 1e3
    cd.sensor_fit = "HORIZONTAL"
    cd.clip_start = 1e-3
    obj = bpy.data.objects.new("camera", cd)
    f, u = Vector(to_blender(cam["forwards"])).normalized(), Vector(to_blender(cam["up"])).normalized()
    r = f.cross(u).normalized()
    u = r.cross(f)
    obj.matrix_world = Matrix.Translation(Vector(to_blender(cam["pos"]))) @ Matrix(
        ((r.x, u.x, -f.x, 0), (r.y, u.y, -f.y, 0), (r.z, u.z, -f.z, 0), (0, 0, 0, 1)))
    scene.collection.objects.link(obj)
    scene.camera = obj

    world = bpy.data.worlds.new("world")
    world.use_nodes = True
    bg = world.node_tree.nodes["Background"]
    bg.inputs["Color"].default_value = (1.0, 1.0, 1.0, 1.0)
    bg.inputs["Strength"].default_value = desc["world"]
    scene.world = world

    rs = scene.render
    rs.engine = "CYCLES"
    rs.resolution_x = rs.resolution_y = RES
    rs.resolution_percentage = 100
    rs.film_transparent = False
    if a.threads > 0:
        rs.threads_mode = "FIXED"
        rs.threads = a.threads
    scene.view_settings.view_transform = "Standard"
    c = scene.cycles
    c.device = "CPU"
    c.samples = a.spp
    c.use_adaptive_sampling = False
    c.use_denoising = False
    bounces = desc["depth"] - 1  # Cycles counts bounces after the first vertex
    c.max_bounces = c.diffuse_bounces = c.glossy_bounces = c.transmission_bounces = bounces
    c.transparent_max_bounces = 0
    c.volume_bounces = 0
    c.caustics_reflective = c.caustics_refractive = True
    c.pixel_filter_type = "BOX"
    c.filter_width = 1.0
    c.sample_clamp_direct = c.sample_clamp_indirect = 0.0
    c.blur_glossy = 0.0
    pictures = []
    exr = a.out + ".exr"
    rs.image_settings.file_format = "OPEN_EXR"
    rs.image_settings.color_depth = "32"
    rs.filepath = exr
    for seed in range(a.seeds):
        c.seed = seed + 1
        bpy.ops.render.render(write_still=True)
        img = bpy.data.images.load(exr)
        pictures.append(np.array(img.pixels[:], dtype=np.float64).reshape(RES, RES, 4)[::-1, :, :3])
        bpy.data.images.remove(img)
        os.remove(exr)
    np.save(a.out, np.stack(pictures))


# ---- the engine --------------------------------------------------------------

def engine_document(sd, desc, folder):
    vec = sd.vec
    els = []
    cam = desc["camera"]
    els.append(f'<instrument type="idealrectcam" name="cam" pos="{vec(cam["pos"])}" forwards="{vec(cam["forwards"])}" '
               f'up="{vec(cam["up"])}" sensor_width="{cam["sensor"]}" sensor_ar="1" focallength="{cam["focal"]}" '
               'fnumber="1e6" shutter="1" focusdistance="1" autofocus="false" pixelfilter="box">'
               '<sensor type="ciexyz" name="sensor"/></instrument>')
    if desc["world"] > 0:
        els.append('<environment type="uniform" name="sky" normalize="disabled" value="1">'
                   f'{sd.rgb_spectrum("spectrum", (desc["world"],) * 3)}</environment>')
    else:
        els.append(sd.black_sky())
    for name, spec in desc["materials"].items():
        kind = spec[0]
        if kind == "diffuse":
            # A grey is a flat reflectance (an "rgb" grey is not: it reflects
            # nothing beyond 660 nm); colours are "rgb" spectra.
            grey = spec[1][0] == spec[1][1] == spec[1][2]
            els.append(sd.lambertian(name, spec[1][0] if grey else spec[1]))
        elif kind == "texture":
            els.append(f'<material type="generic" name="{name}"><filtershader type="texture" name="diffuse">'
                       f'{sd.file_image(os.path.join(folder, spec[1]))}</filtershader></material>')
        elif kind in ("mirror", "ggx"):
            rough = ("" if kind == "mirror" else
                     '<roughness type="trowbridge" name="roughness"><scalarshader type="uniform" name="nu" '
                     f'value="{spec[1]}"/></roughness>')
            els.append(f'<material type="generic" name="{name}"><bsdf type="reflective" name="bsdf" '
                       f'rereflections="false"><intlaw type="simple" name="intlaw" r0="1"/>{rough}</bsdf></material>')
        elif kind == "glass":
            els.append(f'<medium type="simple" name="{name}_bulk"><dielectricfunc type="na" name="dielectricfunc">'
                       f'{sd.uniform_spectrum("n", spec[1])}{sd.uniform_spectrum("a", 0.0)}</dielectricfunc></medium>'
                       f'<material type="generic" name="{name}"><bsdf type="refractive" name="bsdf"/>'
                       f'<medium type="linked" name="bulk" target="{name}_bulk"/></material>')
        elif kind == "emit":
            els.append(sd.black_emitter(name, sd.rgb_spectrum("base", spec[1])))
    for item in desc["items"]:
        kind, name = item[0], item[1]
        if kind == "quad":
            p = [tuple(c) for c in item[2]]
            n = sd.np.cross(sd.np.subtract(p[1], p[0]), sd.np.subtract(p[2], p[0]))
            n /= sd.np.linalg.norm(n)
            uvs = " ".join(f"{u} {v}" for u, v in quad_uvs())
            data = (f'<vertices>{" ".join(vec(c) for c in p)}</vertices><normals>{vec(n)}</normals>'
                    f'<numuvsets value="1"/><uvs>{uvs}</uvs>'
                    '<tris type="vnu">0 1 2 0 0 0 0 1 2 0 2 3 0 0 0 0 2 3</tris>')
            els.append(f'<geometry type="mesh" name="{name}"><data>{data}</data></geometry>'
                       + sd.instance(name, material=item[3]))
        elif kind == "sphere":
            els.append(sd.sphere(name, item[3]) + sd.instance(name, material=item[4], translate=item[2]))
        elif kind == "point":
            radiance = item[4] / (math.pi * item[3] ** 2)
            els.append(sd.black_emitter(f"{name}_m", sd.rgb_spectrum("base", (radiance,) * 3)))
            els.append(sd.sphere(name, item[3]) + sd.instance(name, material=f"{name}_m", translate=item[2]))
    return sd.document(*els, sd.setup(instrument="cam", environment="sky", width=RES, height=RES,
                                      depth=desc["depth"]), setup="main")


def engine_point_flux(sd, folder, spp, seeds, threads):
    """The "point" scene's ball given as a flux of 1 W (a flat spectrum) and
    seen through an energy sensor (W/(m^2 sr)): the floor against the
    law of an intensity of 1 / (4 pi) W/sr, as Cycles' point light of 1 W
    has per unit of colour."""
    np = sd.np
    desc = point_scene()
    doc = engine_document(sd, desc, folder).replace('<sensor type="ciexyz" name="sensor"/>',
                                                   '<sensor type="energy" name="sensor"/>')
    start = doc.index('<emitter type="lambertian" name="emitter"')
    end = doc.index("</emitter>", start) + len("</emitter>")
    doc = (doc[:start] + '<emitter type="lambertian" name="emitter" metric="custom" quantity="enerflux" value="1">'
           '<spectrum type="uniform" name="base" value="1"/></emitter>' + doc[end:])
    pics = [sd.render(doc, spp, threads=threads, parameters={"seed": str(seed)})
            .pixels(sd.gable.Raw.quantity.SceneRadiance)[:, :, 0].astype(np.float64).T
            for seed in range(1, seeds + 1)]
    masks = regions(np, desc)
    forms = closed_forms(np, desc, masks)
    print("\npoint given as 1 W (the engine alone, energy sensor): floor / closed form of I = 1 / (4 pi) W/sr")
    for n, m in masks.items():
        if n in forms:
            per_seed = np.array([p[m].mean() for p in pics]) / (forms[n] / (4 * math.pi / desc["items"][1][4]))
            err = per_seed.std(ddof=1) / math.sqrt(len(pics)) if len(pics) > 1 else 0.0
            print(f"  {n:22s} {per_seed.mean():.5f} +- {err:.5f}")


def engine_pictures(sd, desc, folder, spp, seeds, threads, api="python"):
    """The engine's linear sRGB pictures, one per seed, rendered through its
    Python module or its C API."""
    return sd.np.stack(cs.seeded_pictures(sd, engine_document(sd, desc, folder), spp, seeds, threads, api))


# ---- regions and closed forms ------------------------------------------------

def camera_rays(np, cam, sub=SUB):
    f = np.asarray(cam["forwards"], float)
    f /= np.linalg.norm(f)
    up = np.asarray(cam["up"], float)
    r = np.cross(f, up)
    r /= np.linalg.norm(r)
    u = np.cross(r, f)
    half = cam["sensor"] / 2
    k = (np.arange(RES * sub) + 0.5) / (RES * sub)
    sx = (k - 0.5) * 2 * half  # left to right
    sy = (0.5 - k) * 2 * half  # top to bottom
    X, Y = np.meshgrid(sx, sy)  # [row, col]
    d = cam["focal"] * f + X[..., None] * r + Y[..., None] * u
    d /= np.linalg.norm(d, axis=-1, keepdims=True)
    return np.asarray(cam["pos"], float), d


def cast(np, desc, sub=SUB):
    """Per sub-pixel: the label of the first surface met, its distance and
    hit point."""
    o, d = camera_rays(np, desc["camera"], sub)
    best = np.full(d.shape[:2], np.inf)
    label = np.full(d.shape[:2], "", dtype=object)
    uvs = np.zeros(d.shape[:2] + (2,))
    for item in desc["items"]:
        if item[0] == "quad":
            p = [np.asarray(c, float) for c in item[2]]
            for tri, tuv in (((0, 1, 2), (0, 1, 2)), ((0, 2, 3), (0, 2, 3))):
                a, b, c = (p[i] for i in tri)
                e1, e2 = b - a, c - a
                pv = np.cross(d, e2)
                det = pv @ e1
                with np.errstate(divide="ignore", invalid="ignore"):
                    inv = 1.0 / det
                    tv = o - a
                    uu = (pv @ tv) * inv
                    qv = np.cross(tv, e1)
                    vv = (d @ qv) * inv
                    t = (qv @ e2) * inv
                hit = (np.abs(det) > 1e-12) & (uu >= 0) & (vv >= 0) & (uu + vv <= 1) & (t > 1e-6) & (t < best)
                q = quad_uvs()
                ua, ub, uc = (np.asarray(q[i]) for i in tuv)
                uv = (1 - uu - vv)[..., None] * ua + uu[..., None] * ub + vv[..., None] * uc
                best = np.where(hit, t, best)
                label[hit] = item[1]
                uvs[hit] = uv[hit]
        elif item[0] in ("sphere", "point"):  # the engine's point is a small ball
            c, rad = np.asarray(item[2], float), item[3]
            oc = o - c
            bq = d @ oc
            disc = bq ** 2 - (oc @ oc - rad ** 2)
            with np.errstate(invalid="ignore"):
                t = -bq - np.sqrt(disc)
            hit = (disc > 0) & (t > 1e-6) & (t < best)
            best = np.where(hit, t, best)
            label[hit] = item[1]
    label[~np.isfinite(best)] = "world"
    pts = o + d * best[..., None]
    return label, uvs, pts, d


def regions(np, desc):
    """Region name -> boolean pixel mask: pixels whose sub-pixels all meet
    the same surface; textured walls split into their patches, the point's
    floor into rings."""
    label, uvs, pts, _ = cast(np, desc)
    mats = desc["materials"]
    names = label.copy()
    for item in desc["items"]:
        if item[0] == "quad" and mats[item[3]][0] == "texture":
            m = label == item[1]
            col = np.clip((uvs[..., 0] * 3).astype(int), 0, 2)
            row = np.clip(((1 - uvs[..., 1]) * 2).astype(int), 0, 1)  # PNG row 0 at the top (v = 1)
            for i in range(2):
                for j in range(3):
                    names[m & (row == i) & (col == j)] = f"{item[1]}:patch{i}{j}"
    rr = np.hypot(pts[..., 0], pts[..., 2])
    if any(it[0] == "point" for it in desc["items"]):
        m = names == "floor"
        for lo, hi in ((0.0, 0.15), (0.15, 0.35), (0.35, 0.6), (0.6, 0.9)):
            names[m & (rr >= lo) & (rr < hi)] = f"floor r {lo:.2f}-{hi:.2f}"
        names[m & (rr >= 0.9)] = "floor far"
    blocks = names.reshape(RES, SUB, RES, SUB).transpose(0, 2, 1, 3).reshape(RES, RES, SUB * SUB)
    same = np.all(blocks == blocks[..., :1], axis=-1)
    out = {}
    for n in sorted(set(blocks[..., 0][same])):
        mask = same & (blocks[..., 0] == n)
        # Leave out pixels next to another region.
        inner = mask.copy()
        inner[1:, :] &= mask[:-1, :]
        inner[:-1, :] &= mask[1:, :]
        inner[:, 1:] &= mask[:, :-1]
        inner[:, :-1] &= mask[:, 1:]
        if inner.sum() >= 4:
            out[n] = inner
    return out


def smith_g1(np, alpha, z):
    """Smith's masking of a direction of cosine z, Trowbridge-Reitz (GGX)."""
    z = np.clip(np.abs(z), 1e-12, 1.0)
    return 2 * z / (z + np.sqrt(z * z + alpha * alpha * (1 - z * z)))


def ggx_albedo(np, alpha, mu, model, n=600):
    """Directional albedo at view cosine mu of a Trowbridge-Reitz reflector
    of reflectance 1, reflections below the surface lost, by the midpoint
    rule over half vectors (u the fraction of the distribution D cos within
    theta_h, phi the azimuth):
    - "separable": Torrance-Sparrow, D G1(v) G1(l) / (4 cos_v cos_l);
    - "correlated": the same with the height-correlated 1 / (1 + L(v) + L(l));
    - "engine": the engine's reflector, whose value is its draw's density
      times G1(v) G1(l) over cos_l. The draw takes the half vector m from
      D cos, or its image m' = (-m.x, -m.y, m.z), by their cosines with v;
      where m' faces away from v this reads less than Torrance-Sparrow (the
      same seen along the normal)."""
    v = np.array([math.sqrt(max(0.0, 1 - mu * mu)), 0.0, mu])
    u = (np.arange(n) + 0.5) / n
    phi = (np.arange(2 * n) + 0.5) / (2 * n) * 2 * math.pi
    U, P = np.meshgrid(u, phi, indexing="ij")
    c = np.sqrt((1 - U) / (1 + (alpha ** 2 - 1) * U))
    s = np.sqrt(1 - c * c)
    m = np.stack([s * np.cos(P), s * np.sin(P), c], -1)

    def lam(z):
        return (1 / smith_g1(np, alpha, z) - 1)  # G1 = 1 / (1 + L)

    def masked(h):
        l = 2 * (h @ v)[..., None] * h - v
        up = (h @ v > 0) & (l[..., 2] > 0)
        if model == "correlated":
            g = 1 / (1 + lam(mu) + lam(l[..., 2]))
        else:
            g = smith_g1(np, alpha, mu) * smith_g1(np, alpha, l[..., 2])
        return np.where(up, g, 0.0)

    if model == "engine":
        mp = m * np.array([-1, -1, 1])
        r1, r2 = np.maximum(0, m @ v), np.maximum(0, mp @ v)
        tot = np.where(r1 + r2 > 0, r1 + r2, 1)
        return float(((r1 * masked(m) + r2 * masked(mp)) / tot).mean())
    # Torrance-Sparrow: f cos_l / (D cos_h) per unit of the half vectors' measure.
    return float((masked(m) * np.clip(m @ v, 0, None) / (mu * c)).mean())


def closed_forms(np, desc, masks):
    """Region name -> closed-form radiance (grey) where the scene has one."""
    label, _, pts, d = cast(np, desc)
    forms = {}
    world = desc["world"]
    if world > 0:
        forms["world"] = world
    mats = desc["materials"]
    lamp = [it for it in desc["items"] if it[0] == "point"]
    sub_px = lambda a: a.reshape(RES, SUB, RES, SUB).mean(axis=(1, 3))  # noqa: E731
    for item in desc["items"]:
        if item[0] == "sphere" and world > 0 and not any(it[0] == "quad" for it in desc["items"]):
            spec = mats[item[4]]
            if spec[0] == "diffuse":
                forms[item[1]] = spec[1][0] * world
            elif spec[0] in ("mirror", "glass"):
                forms[item[1]] = world
            elif spec[0] == "ggx" and item[1] in masks:
                nrm = (pts - np.asarray(item[2])) / item[3]
                mu = np.clip(-(nrm * d).sum(-1), 0, 1)
                mus = (np.arange(32) + 0.5) / 32
                for model in ("separable", "correlated", "engine"):
                    table = [ggx_albedo(np, spec[1], x, model, n=300) for x in mus]
                    img = sub_px(np.interp(mu, mus, table))
                    forms[f"{item[1]} ({model})"] = (img[masks[item[1]]].mean() * world, item[1])
    if world > 0 and any(it[0] == "quad" and mats[it[3]][0] == "texture" for it in desc["items"]):
        # An open textured floor under the sky alone reads its albedo.
        for n in masks:
            if ":patch" in n:
                i, j = int(n[-2]), int(n[-1])
                code = np.asarray(PATCHES[i][j], float) / 255
                forms[n] = np.where(code <= 0.04045, code / 12.92, ((code + 0.055) / 1.055) ** 2.4) * world
    if lamp:
        _, _, pos, _, inten = lamp[0]
        h = pos[1]
        rr2 = pts[..., 0] ** 2 + pts[..., 2] ** 2
        albedo = mats["grey"][1][0]
        e = albedo / math.pi * inten * h / (rr2 + h * h) ** 1.5
        img = sub_px(np.where(label == "floor", e, 0.0))
        for n, m in masks.items():
            if n.startswith("floor"):
                forms[n] = img[m].mean()
    return forms


def rgb_spectra(np, build):
    """The engine's display primaries and the CIE 1931 functions on 1 nm
    steps over 380 to 780 nm (the tables' first rows skipped, as the
    engine's reader does); None where the tables are not found."""
    folder = os.path.join(build, "generated", "resources", "data")
    cie = os.path.join(os.environ.get("GABLE_DATA_DIR", os.path.join(HERE, "..", "..", "shared", "data")),
                       "cie1931_2deg_xyz_1nm.txt")
    if not all(os.path.exists(p) for p in [cie] + [os.path.join(folder, f"primary_{c}.txt") for c in "rgb"]):
        return None
    lam = np.arange(380, 781) * 1e-9

    def table(path):
        rows = [line.split() for line in open(path).read().replace("\r", "").split("\n") if line.strip()]
        return np.array([(float(a), float(b)) for a, b in rows[1:]])

    primaries = [np.interp(lam, *table(os.path.join(folder, f"primary_{c}.txt")).T) for c in "rgb"]
    cmf = np.array([[float(x) for x in line.split()[:4]] for line in open(cie) if line[:1].isdigit()])
    xyz = np.stack([np.interp(lam * 1e9, cmf[:, 0], cmf[:, k]) for k in (1, 2, 3)], -1)
    return primaries, xyz


def rgb_product(np, sd, spectra, albedo, light=(1.0, 1.0, 1.0)):
    """Linear sRGB, over the light's own, of an "rgb" albedo under an "rgb"
    light as the engine takes them: the product of their spectra."""
    primaries, xyz = spectra
    spec = lambda c: sum(x * p for x, p in zip(c, primaries))  # noqa: E731
    seen = lambda s: sd.XYZ_TO_SRGB @ (s[:, None] * xyz).sum(axis=0)  # noqa: E731
    return seen(spec(albedo) * spec(light)) / seen(spec(light))


# ---- the driver ----------------------------------------------------------------

def region_stats(np, pics, mask):
    """Mean over seeds of the region's mean, and its standard error."""
    per_seed = np.array([p[mask].mean(axis=0) for p in pics])
    mean = per_seed.mean(axis=0)
    err = per_seed.std(axis=0, ddof=1) / math.sqrt(len(pics)) if len(pics) > 1 else np.zeros(3)
    return mean, err


def write_png(np, path, img, scale):
    import zlib
    import struct
    x = np.clip(img / scale, 0, 1)
    x = np.where(x <= 0.0031308, 12.92 * x, 1.055 * x ** (1 / 2.4) - 0.055)
    a = (x * 255 + 0.5).astype(np.uint8)
    h, w, _ = a.shape
    raw = b"".join(b"\x00" + a[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def driver_main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--scenes", default=",".join(SCENES), help="comma-separated scenes (default: all)")
    p.add_argument("--spp", type=int, default=64, help="samples a pixel of each rendering, in both renderers")
    p.add_argument("--seeds", type=int, default=4, help="renderings of each picture with different seeds")
    p.add_argument("--threads", type=int, default=6, help="threads of both renderers")
    p.add_argument("--blender", default=shutil.which("blender"), help="the Blender to run (default: on the path)")
    p.add_argument("--depth", type=int, help="the scattering vertices of a path, for every scene (Cycles: bounces "
                   "one fewer)")
    p.add_argument("--api", choices=("python", "c"), default="python",
                   help="render the engine's pictures through its Python module or its C API")
    p.add_argument("--keep", help="a folder for the pictures (numpy files and PNGs)")
    p.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"),
                   help="the build whose Python module renders (when the path names none)")
    a = p.parse_args()
    if not a.blender:
        print("blender is not installed: nothing to compare with", file=sys.stderr)
        return 0
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
    if importlib.util.find_spec("lyric") is None:  # run from a plain shell: the build's module
        sys.path.insert(0, os.path.join(a.build, "python"))
    os.environ.setdefault("GABLE_LIBRARY", os.path.join(a.build, "api", "libgable.so"))
    import numpy as np
    import scenedoc as sd

    folder = a.keep or tempfile.mkdtemp(prefix="cycles-images-")
    os.makedirs(folder, exist_ok=True)
    sd.write_png(os.path.join(folder, "patches.png"),
                 [[c for c in row for _ in range(8)] for row in PATCHES for _ in range(8)])

    # The engine's RGB (1, 1, 1) radiance in linear sRGB.
    k = engine_pictures(sd, panel_scene(), folder, 4, 1, a.threads)[0].reshape(-1, 3).mean(axis=0)
    print(f"K (engine linear sRGB of RGB radiance 1): {k[0]:.5g} {k[1]:.5g} {k[2]:.5g}")
    spectra = rgb_spectra(np, a.build)
    for name in a.scenes.split(","):
        desc = SCENES[name]()
        if a.depth:
            desc["depth"] = a.depth
        out = os.path.join(folder, f"cycles-{name}.npy")
        cmd = [a.blender, "-b", "--factory-startup", "-noaudio", "-P", os.path.abspath(__file__), "--",
               "--scene", name, "--spp", str(a.spp), "--seeds", str(a.seeds), "--threads", str(a.threads),
               "--folder", folder, "--out", out] + (["--depth", str(a.depth)] if a.depth else [])
        done = subprocess.run(cmd, capture_output=True, text=True)
        if done.returncode != 0 or not os.path.exists(out):
            raise RuntimeError("Blender failed:\n" + done.stdout[-3000:] + done.stderr[-3000:])
        cyc = np.load(out)
        eng = engine_pictures(sd, desc, folder, a.spp, a.seeds, a.threads, a.api) / k
        np.save(os.path.join(folder, f"engine-{name}.npy"), eng)
        scale = max(1e-9, np.percentile(cyc.mean(axis=0), 99))
        write_png(np, os.path.join(folder, f"engine-{name}.png"), eng.mean(axis=0), scale)
        write_png(np, os.path.join(folder, f"cycles-{name}.png"), cyc.mean(axis=0), scale)
        # Side by side: the engine, Cycles, and their difference ten times over on grey.
        diff = 0.5 * scale + 10 * (eng.mean(axis=0) - cyc.mean(axis=0))
        write_png(np, os.path.join(folder, f"pair-{name}.png"),
                  np.concatenate([eng.mean(axis=0), cyc.mean(axis=0), diff], axis=1), scale)
        masks = regions(np, desc)
        forms = closed_forms(np, desc, masks)
        print(f"\n{name}: {a.seeds} seeds x {a.spp} spp each; region, pixels: engine (r g b) +- its standard "
              "error | Cycles | engine / Cycles - 1 | (engine - Cycles) / their joint error")
        for n, m in masks.items():
            me, ee = region_stats(np, eng, m)
            mc, ec = region_stats(np, cyc, m)
            z = (me - mc) / np.maximum(np.hypot(ee, ec), 1e-12)
            rel = np.where(np.abs(mc) > 1e-12, me / np.where(np.abs(mc) > 1e-12, mc, 1) - 1, 0.0)
            f3 = lambda v: " ".join(f"{x:.4g}" for x in v)  # noqa: E731
            line = (f"  {n:22s} {m.sum():5d} px  E {f3(me)} +- {f3(ee)} | C {f3(mc)} +- {f3(ec)} | "
                    f"E/C-1 {' '.join(f'{100 * x:+.2f}%' for x in rel)} | z {' '.join(f'{x:+.1f}' for x in z)}")
            if n in forms and not isinstance(forms[n], tuple):
                line += f" | closed form {' '.join(f'{x:.4g}' for x in np.broadcast_to(forms[n], 3))}"
            print(line)
            if name == "texture-sky" and ":patch" in n and spectra is not None:
                code = np.asarray(PATCHES[int(n[-2])][int(n[-1])], float) / 255
                lin = np.where(code <= 0.04045, code / 12.92, ((code + 0.055) / 1.055) ** 2.4)
                spectral = rgb_product(np, sd, spectra, lin) * desc["world"]
                print(f"  {'':22s} the engine's spectral product {f3(spectral)}: engine / it - 1 "
                      f"{' '.join(f'{100 * x:+.2f}%' for x in me / spectral - 1)}")
        for n, v in forms.items():
            if isinstance(v, tuple):
                val, region = v
                me, _ = region_stats(np, eng, masks[region])
                mc, _ = region_stats(np, cyc, masks[region])
                print(f"  {n:22s} closed form {val:.4g}: engine/closed {me.mean() / val:.4f}, "
                      f"cycles/closed {mc.mean() / val:.4f}")
    if "point" in a.scenes.split(","):
        engine_point_flux(sd, folder, a.spp, a.seeds, a.threads)
    print(f"\npictures in {folder}")
    return 0


if __name__ == "__main__":
    if importlib.util.find_spec("bpy") is None:  # outside Blender
        sys.exit(driver_main())
    blender_main(sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else [])
