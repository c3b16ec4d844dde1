"""Bad input reaches the host as a failure it can see, never as a silent empty
result, a crash or a hang: through the renderer's states (failed, then idle)
and its message callbacks, a false answer with a logged reason, or a Python
exception naming the cause.

Renderings of bad documents run in a child process (a crash or a hang there
fails the case that was running instead of the whole test session): each case
is a scene document (text or bytes) with the renderer parameters it needs, and
the child reports for each what the host saw. Refused calls of the Python
module and of the engine's C API are asked directly, or in a child process
where a wrong answer could take the process down.
"""

import io
import json
import pathlib
import random
import re
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_textures import write_exr

ERROR = int(gable.messageType.Error)
WARNING = int(gable.messageType.Warning)
FAILED, IDLE = int(gable.Renderer.failed), int(gable.Renderer.idle)

# What the host must see of a case:
#   "fails":   the start is taken, the renderer goes through the failed state
#              to idle, the finished result holds nothing, its message
#              callback carries an error and a message naming the cause
#              (the pattern; a warning of the step that met it will do);
#   "refused": the start answers False and an error message matches;
#   "warns":   the rendering gives a result, and a warning (or an error that
#              does not stop the rendering) matches.
FAILS, REFUSED, WARNS = "fails", "refused", "warns"


def scene(*extra, cam=None, sky=None, material=None, setup=None, default="main", radius="1"):
    """A white ball in a uniform sky seen by an ideal camera, the pieces
    replaceable; `extra` further elements."""
    ball = sd.sphere("ball", 1).replace('radius="1"', f'radius="{radius}"')
    return sd.document(cam if cam is not None else sd.camera(), sky if sky is not None else sd.uniform_sky(),
                       material if material is not None else sd.lambertian("white"), ball,
                       sd.instance("ball", material="white", translate=(0, 0, -3)), *extra,
                       setup if setup is not None else sd.setup(), setup=default)


GOOD = scene()


def textured(path):
    return (f'<material type="generic" name="white"><filtershader type="texture" name="diffuse">'
            f'{sd.file_image(path)}</filtershader></material>')


def mapped_sky(path):
    return (f'<environment type="envmap" name="sky" normalize="avgrad" value="1">{sd.file_image(path)}'
            f'{sd.uniform_spectrum("base", 1.0)}</environment>')


def blended(weight):
    """A white material blending two Lambertian BSDFs by the scalar shader
    `weight` (element text named "blend")."""
    return ('<material type="generic" name="white"><bsdf type="blend" name="bsdf">'
            f'<bsdf type="lambertian" name="bsdf1"/><bsdf type="lambertian" name="bsdf2"/>{weight}</bsdf></material>')


def rough(roughness):
    """A white material reflecting by the roughness (element text)."""
    return f'<material type="generic" name="white"><bsdf type="reflective" name="bsdf">{roughness}</bsdf></material>'


def lamp(text):
    """A ball emitting the photometric web of an IES text (element text),
    the only light."""
    return scene(sky=sd.black_sky(),
                 material=(f'<material type="generic" name="white"><bsdf type="black" name="bsdf"/>'
                           f'<emitter type="spherical_ies" name="emitter">{text}</emitter></material>'))


def panels(*ids):
    """A quad of two triangles of material indices `ids` in front of the
    ball, its material a multi material with sub-materials for 0 and 1."""
    multi = ('<material type="multi" name="panels">'
             + "".join(sd.lambertian(f"p{i}", 0.5).replace(f'name="p{i}"', f'name="p{i}" id="{i}"') for i in (0, 1))
             + "</material>")
    return scene(multi, sd.quad("panel", [(-1, -1, -2), (0, -1, -2), (0, 0, -2), (-1, 0, -2)], material="panels",
                                material_ids=ids), sd.instance("panel"))


def glass(nd, vd):
    """The ball of an Abbe-number glass (index nd at the d line, Abbe
    number vd)."""
    return scene(material=('<material type="generic" name="white"><bsdf type="specular" name="bsdf"/>'
                           '<medium type="simple" name="bulk"><dielectricfunc type="na" name="dielectricfunc">'
                           f'<spectrum type="abbenumber" name="n" nd="{nd}" Vd="{vd}"/>'
                           f'{sd.uniform_spectrum("a", 0)}</dielectricfunc></medium></material>'))


def set_through_nodes(doc, change):
    """The document read by the node library, `change(scene)` made, and
    written back as a document."""
    nodes = gable.nodes.Scene("edited")
    assert nodes.readBytes(doc.encode())
    change(nodes)
    text = io.StringIO()
    nodes.write(text, gable.nodes.Scene.LYXML)
    return text.getvalue()


def abbe_number_zero(nodes):
    white = next(n for n in nodes.getNodes() if n.name() == "white")
    index = white.getChild("bulk").getChild("dielectricfunc").getChild("n")
    # The node library takes the least Abbe number it allows instead.
    assert index.setVd(0) and index.getVd() == pytest.approx(1e-7)


def sky_direction(sky, name, value):
    """A sky whose direction parameter `name` is `value`, the only light."""
    return scene(sky=f'<environment type="{sky}" name="sky" {name}="{value}"/>')


def ies(*lines):
    return '<text name="iesdata">' + "".join(f'<ln v="{line}"/>' for line in lines) + "</text>"


def damaged(data, seed, flips=8):
    """The bytes with `flips` bytes past the header inverted."""
    rnd = random.Random(seed)
    d = bytearray(data)
    for _ in range(flips):
        i = rnd.randrange(16, len(d))
        d[i] ^= 0xFF
    return bytes(d)


def build_cases(folder):
    """The table: name -> (document text or bytes, expectation, pattern,
    renderer parameters)."""
    sd.write_png(folder / "grey.png", [[[40] * 3, [120] * 3], [[200] * 3, [255] * 3]])
    png = (folder / "grey.png").read_bytes()
    (folder / "cut.png").write_bytes(png[:len(png) // 2])
    (folder / "zeros.png").write_bytes(png[:8] + bytes(50))
    (folder / "empty.png").write_bytes(b"")
    (folder / "words.png").write_text("not a picture")
    write_exr(folder / "grey.exr", [[0.25] * 8] * 8)
    exr = (folder / "grey.exr").read_bytes()
    (folder / "cut.exr").write_bytes(exr[:-40])
    (folder / "cuthead.exr").write_bytes(exr[:40])
    sd.write_hdr(folder / "sky.hdr", [[(0.5, 0.5, 0.5)] * 4 for _ in range(2)])
    hdr = (folder / "sky.hdr").read_bytes()
    (folder / "cut.hdr").write_bytes(hdr[:-10])
    sd.write_hdr(folder / "row.hdr", [[(0.5, 0.5, 0.5)] * 4])
    (folder / "huge.hdr").write_bytes(b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n" + bytes(40))
    (folder / "a-file").write_text("a file, not a folder")
    (folder / "self.lyxml").write_text(sd.document(sd.importing(folder / "self.lyxml"), setup="main"))
    (folder / "cut.lyxml").write_text(GOOD[:len(GOOD) // 2])
    missing = folder / "missing"

    # The node library writes the binary and compressed forms of the scene.
    (folder / "good.lyxml").write_text(GOOD)
    nodes = gable.nodes.Scene("scene")
    assert nodes.read(str(folder / "good.lyxml"))
    forms = {}
    for name, form in (("lybin", gable.nodes.Scene.LYBIN), ("lyxmlz", gable.nodes.Scene.LYXMLZ),
                       ("lybinz", gable.nodes.Scene.LYBINZ)):
        stream = io.BytesIO()
        nodes.write(stream, form)
        forms[name] = stream.getvalue()

    cases = {
        # The document as a whole.
        "empty document": (b"", REFUSED, r"no scene document given", {}),
        "not a document": (b"\x00\x01\x02 no document here", FAILS, r"Format error", {}),
        "other root element": ('<?xml version="1.0"?><scene/>', FAILS, r"root node must be <lyricroot>", {}),
        "truncated XML": (GOOD[:len(GOOD) // 2], FAILS, r"At line \d+, column \d+ - Expected", {}),
        "wrongly nested XML": (GOOD.replace("</setup>", "</instrument></setup>", 1), FAILS,
                               r"At line \d+, column \d+ - Opening/Ending tag mismatch", {}),
        "nesting too deep": (scene("<a>" * 1000 + "</a>" * 1000), FAILS, r"nesting deeper than \d+ levels", {}),
        "document of a later version": (GOOD.replace(f'version="{sd.VERSION}"', 'version="99.0.0"'), FAILS,
                                        r"cannot open files written for version 99", {}),
        "entity definitions": ('<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaa">]>'
                               + GOOD[GOOD.index("<lyricroot"):],
                               FAILS, r"At line \d+, column \d+ - Unexpected character", {}),
        # Nodes and their parameters.
        "not a number": (scene(radius="nan"), FAILS, r'Bad parameter : radius="nan"', {}),
        "an infinite number": (scene(radius="1e400"), FAILS, r'Bad parameter : radius="1e400"', {}),
        "a word for a number": (scene(setup=sd.setup().replace('xresolution="8"', 'xresolution="abc"')), WARNS,
                                r'Bad parameter : xresolution="abc"', {}),
        "unknown node class": (scene('<frobnicator type="x" name="f"/>'), WARNS, r"unknown element <frobnicator>", {}),
        "unknown node type": (GOOD.replace('type="sphere"', 'type="dodecahedron"'), FAILS, r"Wrong geometry type", {}),
        "unknown parameter": (scene(radius='1" wobble="3'), FAILS, r'Bad parameter : wobble="3"', {}),
        "negative radius": (scene(radius="-1"), FAILS, r'Bad parameter : radius="-1"', {}),
        "zero focal length": (scene(cam=sd.camera(focal=0)), FAILS, r'Bad parameter : focallength="0"', {}),
        "zero f-number": (scene(cam=sd.camera(fnumber=0)), FAILS, r'Bad parameter : fnumber="0"', {}),
        "camera at infinity": (scene(cam=sd.camera(pos=(float("inf"), 0, 0))), FAILS, r'Bad parameter : pos="inf', {}),
        "light path depth out of range": (scene(setup=sd.setup(tracer="bidir", depth=5000)), WARNS,
                                          r'Bad parameter : lightpathdepth="5000"', {}),
        "negative resolution": (scene(setup=sd.setup().replace('xresolution="8"', 'xresolution="-5"')), WARNS,
                                r'Bad parameter : xresolution="-5"', {}),
        "image too large": (scene(setup=sd.setup(width=65536, height=65536)), FAILS,
                            r"Required image buffers too large", {}),
        "node without a name": (GOOD.replace(' name="ball"', "", 1), FAILS, r"Geometry name not defined", {}),
        "mesh vertex out of range": (scene(sd.mesh("tri", [(0, 0, -1), (1, 0, -1), (0, 1, -1)], [(0, 1, 7)])), FAILS,
                                     r"Vertex index 7 .* outside the 3 vertices", {}),
        # A CDATA section's content reaches no node: the reader says so
        # before the mesh fails for the vertices it never got.
        "mesh vertices in a CDATA section": (scene(sd.mesh("tri", [(0, 0, -1), (1, 0, -1), (0, 1, -1)], [(0, 1, 2)])
                                                   .replace("<vertices>", "<vertices><![CDATA[")
                                                   .replace("</vertices>", "]]></vertices>")), FAILS,
                                             r"CDATA section ignored in the scene document \(line \d+\): write the "
                                             r"content as element text", {}),
        "not a number in a mesh": (scene(sd.mesh("tri", [(0, 0, -1), (1, 0, -1), (0, 1, -1)], [(0, 1, 2)])
                                         .replace("0.0 1.0 -1.0", "nan 1.0 -1.0")), FAILS,
                                   r"numerical values expected", {}),
        "material index no multi material covers": (panels(0, 2), WARNS,
                                                     r'Multi material "panels" has no sub-material for material '
                                                     r'index 2 of geometry "panel"', {}),
        # A flag is one of the words of a boolean (true, false, yes, no, on,
        # off, 1, 0), whatever its node's setter would take.
        "a word for a flag": (scene('<layer type="generic" name="layers"><layer type="generic" name="doors" '
                                    'visible="maybe"/></layer>'), FAILS, r'Bad parameter : visible="maybe"', {}),
        "a phrase for a flag": (sky_direction("preetham", "atmosphere", "yes please"), FAILS,
                                r'Bad parameter : atmosphere="yes please"', {}),
        "a word for a flag of the setup": (scene(setup=sd.setup().replace('metropolis="false"', 'metropolis="maybe"')),
                                           WARNS, r'Bad parameter : metropolis="maybe" \(setup "main" keeps its '
                                           r'value\)', {}),
        # Numbers a spectrum takes at the nearest end of its range, and says
        # so: a gain of 0 or less would leave an emitter black without a word.
        "blackbody gain 0": (scene(material=sd.lambertian(
            "white", emission='<spectrum type="blackbody" name="base" gain="0"/>')), WARNS,
            r'spectrum "base": gain="0" lies outside 1e-30 to 1e\+30, 1e-30 is taken instead', {}),
        "preset spectrum gain below 0": (scene(material=sd.lambertian(
            "white", emission='<spectrum type="preset" name="base" value="D65" gain="-2"/>')), WARNS,
            r'spectrum "base": gain="-2" lies outside 1e-30 to 1e\+30, 1e-30 is taken instead', {}),
        # A colour space name none of the spaces has: read as linear RGB, said.
        "colour space name in lower case": (scene(sky=sd.uniform_sky(
            spectrum='<spectrum type="cie-xyz" name="spectrum" xyz="200 100 50 srgb"/>')), WARNS,
            r'Colour xyz="200 100 50 srgb" \(spectrum "spectrum"\): "srgb" is no colour space name .*read as '
            r'linear RGB',
            {}),
        # Wavelengths a tabulated spectrum cannot mean: 0 or less, or all
        # beyond the band (nanometres where metres are read).
        "negative wavelength in a spectrum": (scene(material=sd.lambertian(
            "white", emission='<spectrum type="tabulated" name="base">-4e-7 1 5e-7 2 7e-7 2</spectrum>')), WARNS,
            r'tabulated spectrum "base": 1 of its 3 points have a wavelength of 0 or less', {}),
        "spectrum in nanometres": (scene(material=sd.lambertian(
            "white", emission='<spectrum type="tabulated" name="base">400 1 700 2</spectrum>')), WARNS,
            r'tabulated spectrum "base": its points lie from 400 m to 700 m, none within the rendered band '
            r'3.8e-07 m to 7.8e-07 m; it takes its value 1 at the nearer end', {}),
        "Perez sky of no light": (scene(sky='<environment type="perezsky" name="sky" dhi="0"/>'), FAILS,
                                  r'Perez sky "sky": dhi="0" is no diffuse horizontal illuminance above 0', {}),
        "Perez sky of negative light": (scene(sky='<environment type="perezsky" name="sky" dhi="-5" '
                                              'dhitype="irradiance"/>'), FAILS,
                                        r'Perez sky "sky": dhi="-5" is no diffuse horizontal irradiance above 0', {}),
        "Abbe number 0": (glass(1.5, 0), FAILS, r'Bad parameter : Vd="0"', {}),
        "Abbe number far too small": (glass(1.5, 1e-7), FAILS, r'the Abbe number Vd="1e-07" with nd="1.5" gives '
                                      r'the refractive index -\d', {}),
        "Abbe number 0 set through the node library": (set_through_nodes(glass(1.5, 25), abbe_number_zero), FAILS,
                                                       r'the Abbe number Vd="1e-07" with nd="1.5"', {}),
        # Numbers a parameter's type takes but its use cannot: lens and pixel
        # areas no float holds, directions that point nowhere, a gain that
        # is no number.
        "f-number far above its range": (scene(cam=sd.camera(fnumber=1e30)), FAILS, r'Bad parameter : fnumber="1e\+30"',
                                         {}),
        "sensor far too wide": (scene(cam=sd.camera(sensor_width=1e30)), FAILS,
                                r'Bad parameter : sensor_width="1e\+30"', {}),
        "focal length far above its range": (scene(cam=sd.camera(focal="1e15")), FAILS,
                                             r'Bad parameter : focallength="1e15"', {}),
        "real camera f-number far above its range": (scene(cam='<instrument type="realrectcam" name="cam" '
                                                     'fnumber="1e30"><sensor type="energy" name="sensor"/>'
                                                     '</instrument>'), FAILS, r'Bad parameter : fnumber="1e30"',
                                                     {}),
        "perspective view of no focal length": (scene(cam='<instrument type="irradperspview" name="cam" '
                                                'focallength="1e-30"><sensor type="energy" name="sensor"/>'
                                                '</instrument>'), FAILS, r'Bad parameter : focallength="1e-30"',
                                                {}),
        "sphere camera far too large": (scene(cam='<instrument type="spherecam" name="cam" radius="1e30">'
                                              '<sensor type="energy" name="sensor"/></instrument>'), FAILS,
                                        r'Bad parameter : radius="1e30"', {}),
        "sun direction not a number": (sky_direction("hosek", "sunpos", "nan 1 0"), FAILS,
                                       r'Bad parameter : sunpos="nan 1 0"', {}),
        "zenith at infinity": (sky_direction("preetham", "zenith", "0 inf 0"), FAILS,
                               r'Bad parameter : zenith="0 inf 0"', {}),
        "direct sun direction not a number": (sky_direction("directsun", "sunpos", "0 nan 1"), FAILS,
                                              r'Bad parameter : sunpos="0 nan 1"', {}),
        "normal direction not a number": (scene(material='<material type="generic" name="white"><normalshader '
                                                'type="uniform" name="bump" direction="nan 0 1"/></material>'), FAILS,
                                          r'Bad parameter : direction="nan 0 1"', {}),
        "texture transform not a number": (scene(material='<material type="axf-svbrdf" name="white" '
                                                 'uvtran="1 0 0 0 nan 0 0 0 1"/>'), FAILS,
                                           r'Bad parameter : uvtran="1 0 0 0 nan 0 0 0 1"', {}),
        "preset spectrum gain not a number": (scene(material=sd.lambertian(
            "white", emission='<spectrum type="preset" name="base" value="D65" gain="nan"/>')), FAILS,
            r'Bad parameter : gain="nan"', {}),
        "Rusinkiewicz table BSDF without a table": (scene(material='<material type="generic" name="white"><bsdf '
                                                          'type="rusinkiewicztable" name="bsdf"/></material>'), FAILS,
                                                    r"Rusinkiewicz table BSDF bsdf has no valid table layout", {}),
        "IES emitter without data": (lamp(""), FAILS, r"Only LM-63-2002 and LM-63-1995 IES formats", {}),
        "IES data cut short": (lamp(ies("IESNA:LM-63-2002", "TILT=NONE", "1 -1 1 3")), FAILS,
                               r"Missing constants in IES data", {}),
        # What the rendering needs.
        "no camera": (scene(cam=""), FAILS, r"No valid instrument in setup", {}),
        "link to a missing camera": (scene(setup=sd.setup(instrument="nocam")), FAILS,
                                     r'instrument "nocam" not found', {}),
        # The message names the setup sought and those the scene holds.
        "no setup": (scene(setup="", default=None), FAILS,
                     r'No setup defined or wrong setup name: the active setup is "default", the scene\'s setups: none',
                     {}),
        "unknown setup name": (scene(default="night"), FAILS,
                               r'wrong setup name: the active setup is "night", the scene\'s setups: "main"', {}),
        "setup parameter names no setup": (GOOD.replace('defaultsetup="main"', 'defaultsetup="day"'), FAILS,
                                           r'wrong setup name: the active setup is "day", the scene\'s setups: "main"',
                                           {}),
        "no light": (scene(sky=sd.black_sky()), FAILS, r"No light source in scene", {}),
        # A geometry never instanced: the picture is the sky alone.
        "geometry without an instance": (sd.document(sd.camera(), sd.uniform_sky(), sd.lambertian("white"),
                                                     sd.sphere("ball", 1), sd.setup(), setup="main"), WARNS,
                                         r"The scene holds geometries but no instance of them: the result "
                                         r"shows the environment alone", {}),
        # Two nodes or geometries of one name (a copy left unrenamed): the
        # later one renders, and the host hears which name was taken twice.
        "two materials of one name": (scene(sd.lambertian("white", 0.2)), WARNS,
                                      r'material "white" is defined more than once: the last definition is used', {}),
        "two geometries of one name": (scene(sd.sphere("ball", 0.5)), WARNS,
                                       r'Geometry "ball" is defined more than once: the last definition is used', {}),
        # Files the document names.
        "missing texture": (scene(material=textured(missing / "wood.png")), FAILS,
                            r"Unable to open image file .*wood\.png", {}),
        "truncated PNG": (scene(material=textured(folder / "cut.png")), FAILS,
                          r"cut\.png is in no format the renderer reads", {}),
        "PNG of zeros": (scene(material=textured(folder / "zeros.png")), FAILS,
                         r"zeros\.png is in no format the renderer reads", {}),
        "empty image file": (scene(material=textured(folder / "empty.png")), FAILS,
                             r"empty\.png is in no format the renderer reads", {}),
        "text as an image": (scene(material=textured(folder / "words.png")), FAILS,
                             r"words\.png is in no format the renderer reads", {}),
        # The picture reader's own reason names the file, not only the
        # messages of the steps that gave up after it.
        "OpenEXR picture cut in its pixels": (scene(material=textured(folder / "cut.exr")), FAILS,
                                              r"OpenEXR - .*cut\.exr", {}),
        "OpenEXR picture cut in its header": (scene(material=textured(folder / "cuthead.exr")), FAILS,
                                              r"Detecting EXR file type of .*cuthead\.exr failed - ", {}),
        "folder as an image": (scene(material=textured(folder)), FAILS, r"is in no format the renderer reads", {}),
        # Shading nodes: a link to nothing, a picture never named, a node of
        # the wrong family in a slot, a mixture of nothing, a value that is
        # no number, a medium a blend cannot carry.
        "blend weight linked to no shader": (scene(material=blended('<scalarshader type="linked" name="blend" '
                                                                    'target="nowhere"/>')), FAILS,
                                             r'Linked scalarshader has no valid target "nowhere"', {}),
        "blend weight read from no picture": (scene(material=blended('<scalarshader type="texture" name="blend"/>')),
                                              FAILS, r"Empty image file path", {}),
        "blend weight from a missing picture": (scene(material=blended(
            f'<scalarshader type="texture" name="blend">{sd.file_image(missing / "w.png")}</scalarshader>')), FAILS,
            r"Unable to open image file .*w\.png", {}),
        "blend weight not a number": (scene(material=blended('<scalarshader type="uniform" name="blend" '
                                                             'value="half"/>')), FAILS,
                                      r'Bad parameter : value="half"', {}),
        "colour linked to no shader": (scene(material='<material type="generic" name="white"><filtershader '
                                             'type="linked" name="diffuse" target="nowhere"/></material>'), FAILS,
                                       r'Linked filtershader has no valid target "nowhere"', {}),
        "angle table of no picture": (scene(material='<material type="generic" name="white"><filtershader '
                                            'type="angletable" name="diffuse"/></material>'), FAILS,
                                      r"Empty image file path", {}),
        "AxF colour of the wrong family": (scene(material='<material type="axf-svbrdf" name="white"><scalarshader '
                                                 'type="uniform" name="diffuse" value="0.5"/></material>'), FAILS,
                                           r'scalarshader "diffuse" not assignable to material', {}),
        "roughness map of no picture": (scene(material=rough('<roughness type="map" name="roughness"/>')), FAILS,
                                        r"Empty image file path", {}),
        "roughness mix of nothing": (scene(material=rough('<roughness type="mix" name="roughness"/>')), FAILS,
                                     r'mix roughness "roughness" has no child with positive weight', {}),
        "blend material over a medium": (scene(material='<medium type="simple" name="glass"/><material type="blend" '
                                               'name="white"><material type="generic" name="material_b"><medium '
                                               'type="linked" name="bulk" target="glass"/></material></material>'),
                                         FAILS, r"Blend material with bulk medium on sub material B is not supported",
                                         {}),
        "missing environment map": (scene(sky=mapped_sky(missing / "sky.hdr")), FAILS,
                                    r"Unable to open image file .*sky\.hdr", {}),
        "truncated environment map": (scene(sky=mapped_sky(folder / "cut.hdr")), FAILS,
                                      r"Error loading image file .*cut\.hdr", {}),
        "environment map of absurd size": (scene(sky=mapped_sky(folder / "huge.hdr")), FAILS,
                                           r"HDR image size is wrong or too large", {}),
        "environment map of one row": (scene(sky=mapped_sky(folder / "row.hdr")), FAILS,
                                       r'image "image" of "sky" is 4 x 1 pixels, an environment map needs at least '
                                       r'1 x 2', {}),
        # A disc of no size would light nothing, and leave the picture black
        # without a word.
        "disc in the sky of no radius": (scene(sky='<environment type="disc" name="sky" radius="0"/>'), WARNS,
                                         r'environment "sky": radius="0" lies outside 1e-10 to 90, 1e-10 is taken '
                                         r'instead', {}),
        "uniform sky beyond its range": (scene(sky=sd.uniform_sky(radiance="1e25")), WARNS,
                                         r'environment "sky": value="1e\+25" lies outside 0 to 1e\+20, 1e\+20 is '
                                         r'taken instead', {}),
        "CIE sky of no zenith luminance": (sky_direction("ciesky", "lz", "0"), WARNS,
                                           r'environment "sky": lz="0" lies outside 1e-30 to 1e\+30, 1e-30 is taken '
                                           r'instead', {}),
        # A sun asked for a negative irradiance shines with its own
        # spectrum; one asked for an irradiance whose radiance no float holds
        # gives estimates of no number, left out of a picture then black.
        "sun of negative irradiance": (sky_direction("directsun", "dni", "-1"), WARNS,
                                       r'environment "sky": dni="-1" lies outside 0 to inf, 0 is taken instead',
                                       {}),
        "sun beyond the range of the numbers": (sky_direction("directsun", "dni", "1e30"), WARNS,
                                                r"\d+(\.\d)?% of the samples were no finite, non-negative numbers "
                                                r"and were left out", {}),
        # Normals of no length point nowhere: the mesh shades wrongly.
        "mesh normals of zero length": (scene(sd.mesh("tri", [(-1, -1, -2), (1, -1, -2), (0, 1, -2)], [(0, 1, 2)],
                                                      normals=[(0, 0, 0)] * 3, material="white"), sd.instance("tri")),
                                        WARNS, r'Mesh "tri" : 3 of its 3 normals have zero length', {}),
        "additive environment of no parts": (scene(sky='<environment type="additive" name="sky"/>'), FAILS,
                                             r"Additive distribution has zero radiance", {}),
        "missing imported document": (sd.document(sd.importing(missing / "scene.lyxml"), setup="main"), FAILS,
                                      r"File not found in <import>", {}),
        "document importing itself": (sd.document(sd.importing(folder / "self.lyxml"), setup="main"), FAILS,
                                      r"Recursive import of", {}),
        "imported document cut short": (sd.document(sd.importing(folder / "cut.lyxml"), setup="main"), FAILS,
                                        r"Error while importing .*cut\.lyxml", {}),
        # Saving the result.
        "result saved under a file": (GOOD, WARNS, r"The result could not be saved as",
                                      {"output_file_name": str(folder / "a-file" / "out.png")}),
        "result saved in an unknown format": (GOOD, WARNS, r"could not be saved as .*out\.zzz",
                                              {"output_file_name": str(folder / "out.zzz")}),
    }
    # The binary and compressed forms, cut short and damaged.
    for name, data in forms.items():
        for share in (0.1, 0.5, 0.9):
            cases[f"{name} cut to {int(share * 100)}%"] = (data[:int(len(data) * share)], FAILS, r".", {})
        for seed in range(2):
            cases[f"{name} damaged ({seed})"] = (damaged(data, seed), FAILS, r".", {})
        cases[f"{name} intact"] = (data, None, None, {})
    # A binary document says where its reader stopped.
    for share in (0.1, 0.5, 0.9):
        cases[f"lybin cut to {int(share * 100)}%"] = (forms["lybin"][:int(len(forms["lybin"]) * share)], FAILS,
                                                      r"Binary Lyric Format - At offset", {})
    return cases


# The child: renders every case of the table read from stdin, one JSON line
# of what the host saw per case, written as soon as the case has ended.
CHILD = textwrap.dedent(r"""
    import json, re, sys, threading, time
    from lyric import gable

    logged = []
    lock = threading.Lock()

    def on_log(text, kind):
        with lock:
            logged.append((int(kind), text))

    gable.onMessage(on_log)
    for case in json.load(sys.stdin):
        with lock:
            logged.clear()
        told, states, results = [], [], []
        done = threading.Event()
        renderer = gable.Renderer()
        renderer.onChange(lambda s: (states.append(int(s)), done.set() if s == gable.Renderer.idle else None))
        renderer.onFinish(lambda raw: results.append(raw.channelCount()))
        renderer.onMessage(lambda node, text, kind: told.append((int(kind), text)))
        renderer.setParameter("num_threads", 1)
        for key, value in case["parameters"].items():
            renderer.setParameter(key, value)
        renderer.addLocalNode()
        renderer.setHaltCondition(30.0, 1.0, gable.Renderer.halt_cond.stops)
        data = bytes.fromhex(case["data"])
        started = renderer.startData(data, len(data))
        ended = done.wait(60.0) if started else True
        # The log thread may hand a message over a moment after the end.
        deadline = time.monotonic() + 5.0
        pattern = case["pattern"]
        while pattern and time.monotonic() < deadline:
            with lock:
                seen = told + logged
            if any(re.search(pattern, text) for kind, text in seen if kind >= %(WARNING)d):
                break
            time.sleep(0.02)
        with lock:
            seen = told + [m for m in logged if m not in told]
        print(json.dumps({"name": case["name"], "started": started, "ended": ended, "states": states,
                          "results": results, "told": told, "messages": seen}), flush=True)
        if not ended:
            renderer.stop()
            break
""" % {"WARNING": WARNING})


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    folder = tmp_path_factory.mktemp("failures")
    return build_cases(folder)


@pytest.fixture(scope="module")
def outcomes(table):
    """What the child process reported per case; a case it did not report
    on is one during or before which it died or hung."""
    request = [{"name": name, "data": (data.encode() if isinstance(data, str) else data).hex(),
                "pattern": pattern, "parameters": parameters}
               for name, (data, _, pattern, parameters) in table.items()]
    try:
        child = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(request), capture_output=True,
                               text=True, timeout=300 + 10 * len(request))
        out, errors, status = child.stdout, child.stderr, child.returncode
    except subprocess.TimeoutExpired as e:
        out, errors, status = text_of(e.stdout), text_of(e.stderr), "timeout"
    return reports_of(out), status, errors


def reports_of(out):
    """The child's reports by case name, from the lines it printed."""
    return {report["name"]: report for report in (json.loads(line) for line in out.splitlines()
                                                   if line.startswith("{"))}


def render_in_child(request, timeout):
    """Renders `request`'s cases in a child process: (its reports by case
    name, the finished process)."""
    child = subprocess.run([sys.executable, "-c", CHILD], input=json.dumps(request), capture_output=True,
                           text=True, timeout=timeout)
    return reports_of(child.stdout), child


def text_of(output):
    return output.decode(errors="replace") if isinstance(output, bytes) else (output or "")


def describe(report):
    return "\n".join(f"  [{kind}] {text.strip()}" for kind, text in report["messages"]) or "  (no message)"


def _case_names():
    # The builder writes the files the cases name: any folder serves for
    # the names alone.
    with tempfile.TemporaryDirectory() as folder:
        return list(build_cases(pathlib.Path(folder)))


@pytest.mark.parametrize("case", _case_names())
def test_bad_document_reaches_the_host(table, outcomes, case):
    data, expected, pattern, _ = table[case]
    reports, status, _ = outcomes
    assert case in reports, (f"the rendering process ended ({status}) before it reported on {case!r}: "
                             "a crash or a hang")
    report = reports[case]
    assert report["ended"], f"{case}: the rendering did not end\n{describe(report)}"
    if expected is None:
        # The intact forms render: the damaged ones fail for their damage.
        assert report["started"] and report["results"] and report["results"][0] > 0, describe(report)
        assert FAILED not in report["states"], describe(report)
        return
    # The cause may be a warning of the step that met it, followed by the
    # error of the step that gave up.
    matching = [text for kind, text in report["messages"] if kind >= WARNING and re.search(pattern, text)]
    assert matching, f"{case}: no warning or error matches {pattern!r}\n{describe(report)}"
    if expected == REFUSED:
        assert not report["started"] and not report["states"], describe(report)
        assert any(kind >= ERROR and re.search(pattern, text) for kind, text in report["messages"]), describe(report)
    elif expected == FAILS:
        assert report["started"], describe(report)
        # The renderer says so through its states, and its own message
        # callback carries the reason (not only the process-wide log).
        assert report["states"][-2:] == [FAILED, IDLE], f"{case}: states {report['states']}\n{describe(report)}"
        assert any(kind >= ERROR for kind, _ in report["told"]), describe(report)
        assert any(re.search(pattern, text) for _, text in report["told"]), describe(report)
        assert report["results"] in ([], [0]), f"{case}: a failed rendering gave a result {report['results']}"
    else:
        assert report["started"] and FAILED not in report["states"], describe(report)
        assert report["results"] and report["results"][0] > 0, f"{case}: no result\n{describe(report)}"


def test_every_message_reached_the_callbacks(outcomes):
    """No callback of the child raised (a message the host never got): the
    interpreter reports such an exception on the standard error."""
    _, _, errors = outcomes
    assert "Exception ignored" not in errors, errors[-3000:]


def test_a_host_of_the_c_api_hears_of_estimates_left_out():
    """A sun whose radiance overflows the single-precision range: its
    estimates are no numbers and are left out, and the C API's message
    callback says so beside a picture of finite pixels."""
    result = sd.render_c(sky_direction("directsun", "dni", "1e30"), 1, threads=1, time_limit=30.0)
    told = [text for text, kind in result.messages if kind == WARNING]
    assert any(re.search(r"of the samples were no finite, non-negative numbers and were left out", text)
               for text in told), result.messages
    assert np.all(np.isfinite(result.pixels()))


# ---------------------------------------------------------------------------
# The Python module's answers


class Messages:
    """The engine's log as the host's global message callback sees it."""

    def __init__(self):
        self.lock = threading.Lock()
        self.seen = []
        gable.onMessage(self.add)

    def add(self, text, kind):
        with self.lock:
            self.seen.append((int(kind), text))

    def clear(self):
        with self.lock:
            self.seen.clear()

    def wait_for(self, pattern, level=ERROR, limit=10.0):
        """The first message of at least `level` matching `pattern`, waited
        for (the log thread hands messages over a moment later)."""
        deadline = time.monotonic() + limit
        while True:
            with self.lock:
                found = [text for kind, text in self.seen if kind >= level and re.search(pattern, text)]
                everything = list(self.seen)
            if found:
                return found[0]
            if time.monotonic() > deadline:
                raise AssertionError(f"no message matches {pattern!r}:\n" +
                                     "\n".join(f"  [{k}] {t.strip()}" for k, t in everything))
            time.sleep(0.02)


@pytest.fixture
def messages():
    log = Messages()
    yield log
    gable.onMessage(None)


class Started:
    """A rendering of a document started in this process (documents that
    load), its renderer's states and its finished results (owned copies)."""

    def __init__(self, doc):
        self.renderer = gable.Renderer()
        self.states, self.kept = [], []
        self.done = threading.Event()
        self.renderer.onChange(self.on_change)
        self.renderer.onFinish(lambda raw: self.kept.append(raw.copy()))
        self.renderer.setParameter("num_threads", 1)
        self.renderer.addLocalNode()
        self.renderer.setHaltCondition(30.0, 1.0, gable.Renderer.halt_cond.stops)
        self.data = doc.encode()
        deadline = time.monotonic() + 180.0
        while not self.renderer.startData(self.data, len(self.data)):
            assert time.monotonic() < deadline, "the render lock stayed taken"
            time.sleep(0.2)

    def on_change(self, state):
        self.states.append(int(state))
        if state == gable.Renderer.idle:
            self.done.set()

    def wait(self):
        assert self.done.wait(90.0), "the rendering did not end"
        return self.states, self.kept[0]


def finish(doc):
    """Renders a document to its end: the states and the finished result."""
    return Started(doc).wait()


@pytest.fixture(scope="module")
def rendered():
    """A result of the plain scene and the result of a failed rendering."""
    states, good = finish(GOOD)
    assert FAILED not in states and good.channelCount() == 1
    states, empty = finish(GOOD[:len(GOOD) // 2])
    assert states[-2:] == [FAILED, IDLE] and empty.channelCount() == 0
    return good, empty


def test_a_result_of_a_failed_rendering_is_written_nowhere_and_says_why(rendered, messages, tmp_path):
    _, empty = rendered
    assert empty.pixels().size == 0
    refusals = [
        (lambda: empty.writeRaw(str(tmp_path / "empty.lyraw"), "lyraw"), "the result is empty, nothing written"),
        (lambda: empty.writeRaw(str(tmp_path / "empty.exr"), "exr"), "the result is empty, nothing written"),
        (lambda: empty.writeResult(str(tmp_path / "empty.png"), "png"), "the result has no output node"),
        (lambda: empty.writeAuto(str(tmp_path / "empty.png")), "the result is empty, nothing written"),
        (lambda: empty.writeResultBytes("png"), "gableRawWriteResultBytes : the result has no output node"),
        (lambda: empty.getImage8bitProfile(), "gableRawGetImage8bitProfile : the result has no output node"),
    ]
    for call, reason in refusals:
        messages.clear()
        assert not call()
        messages.wait_for(re.escape(reason))
    assert list(tmp_path.iterdir()) == [], "a file was written for a result that holds nothing"


def test_saving_a_result_where_no_file_can_be(rendered, messages, tmp_path):
    good, _ = rendered
    (tmp_path / "a-file").write_text("a file, not a folder")
    inside = tmp_path / "a-file"
    cases = [
        (lambda: good.writeResult(str(inside / "out.png"), "png"), r"could not write .*a-file/out\.png"),
        (lambda: good.writeRaw(str(inside / "out.lyraw"), "lyraw"), r"could not write .*a-file/out\.lyraw"),
        (lambda: good.writeAuto(str(inside / "out.png")), r"neither .*out\.png nor .*out\.lyraw could be written"),
        (lambda: good.writeResult(str(tmp_path / "out.zzz"), "zzz"), r'could not write the format "zzz"'),
        (lambda: good.writeResultBytes("zzz"), r'could not write the result in the format "zzz"'),
    ]
    for call, reason in cases:
        messages.clear()
        assert not call()
        messages.wait_for(reason)


RESULT_NODES = {
    # name: (setter, the node bytes: an element in a document, or bytes as they are, the cause)
    "output with a refused depth": ("setOutput", '<output type="rgbimage" name="o"><prm depth="abc"/></output>',
                                    r'Bad parameter : depth="abc"'),
    "output with a refused colour space": ("setOutput",
                                           '<output type="rgbimage" name="o"><prm colorspace="cmyk"/></output>',
                                           r'Bad parameter : colorspace="cmyk"'),
    "output of an unknown type": ("setOutput", '<output type="nosuch" name="o"/>', r'Wrong output type : "nosuch"'),
    "an instrument for the output": ("setOutput", sd.camera(), r"gableRawSetOutput : the data hold no output node"),
    "bytes of no document for the output": ("setOutput", b"no document", r"gableRawSetOutput : the data hold no output"),
    "instrument with a refused f-number": ("setInstrument", sd.camera(fnumber=0), r'Bad parameter : fnumber="0"'),
    "an output for the instrument": ("setInstrument", '<output type="rgbimage" name="o"/>',
                                     r"gableRawSetInstrument : the data hold no instrument node"),
}


@pytest.mark.parametrize("case", RESULT_NODES)
def test_a_node_refused_for_a_result_says_why_and_changes_nothing(case, rendered, messages):
    setter, node, cause = RESULT_NODES[case]
    good, _ = rendered
    result = good.copy()
    data = node if isinstance(node, bytes) else sd.document(node).encode()
    before = (result.getOutput(), result.getInstrument())
    messages.clear()
    assert getattr(result, setter)(data, len(data)) is False
    messages.wait_for(cause)
    assert (result.getOutput(), result.getInstrument()) == before


def test_reading_results_from_missing_or_damaged_files(tmp_path):
    (tmp_path / "damaged.lyraw").write_bytes(b"LYRAW? no" * 20)
    for read in (gable.Raw.readLyraw, gable.Raw.readOpenExr):
        with pytest.raises(FileNotFoundError, match="missing"):
            read(str(tmp_path / "missing"))
        with pytest.raises(ValueError, match=r"damaged\.lyraw\" holds no render result"):
            read(str(tmp_path / "damaged.lyraw"))


SCENE_READS = {
    # name: (file name, its content: text, bytes or a key of the forms, the cause)
    "truncated XML": ("cut.lyxml", GOOD[:len(GOOD) // 2], r"At line \d+, column \d+ - Expected"),
    "wrong nesting": ("nest.lyxml", GOOD.replace("</setup>", "</instrument></setup>", 1), r"tag mismatch"),
    "unknown type": ("type.lyxml", GOOD.replace('type="sphere"', 'type="cube"'), r"Wrong geometry type"),
    "unknown parameter": ("prm.lyxml", scene(radius='1" wobble="3'), r'Bad parameter : wobble="3"'),
    "not a document": ("junk.lyxml", b"\x00\x01junk", r"Format error"),
    "empty file": ("empty.lyxml", b"", r"Format error"),
    "missing import": ("imp.lyxml", sd.document('<import path="/no/such/folder/scene.lyxml"/>'),
                       r"At line \d+, column \d+ - File not found in <import>"),
    "lybin cut short": ("cut.lybin", "lybin", r"Binary Lyric Format .*Unexpected end of Data"),
    "lyxmlz cut short": ("cut.lyxmlz", "lyxmlz", r"Scene root not found|Expected|Format error"),
}


@pytest.mark.parametrize("case", SCENE_READS)
def test_the_node_library_refuses_a_bad_document_with_its_cause(case, messages, tmp_path):
    name, content, cause = SCENE_READS[case]
    if content in ("lybin", "lyxmlz"):
        nodes = gable.nodes.Scene("whole")
        assert nodes.readBytes(GOOD.encode())
        stream = io.BytesIO()
        nodes.write(stream, gable.nodes.Scene.LYBIN if content == "lybin" else gable.nodes.Scene.LYXMLZ)
        content = stream.getvalue()[:len(stream.getvalue()) // 10]
    path = tmp_path / name
    path.write_bytes(content.encode() if isinstance(content, str) else content)
    assert gable.nodes.Scene("read").read(str(path)) is False
    messages.wait_for(cause)
    messages.clear()
    assert gable.nodes.Scene("bytes").readBytes(path.read_bytes()) is False
    if case != "missing import":  # a relative path of the document's own folder
        messages.wait_for(cause)


def test_the_node_library_says_when_it_takes_a_number_at_the_end_of_its_range(messages):
    # An Abbe number of 0 lies below the least the node library keeps: it
    # takes that one instead, read from a document or set.
    assert gable.nodes.Scene("read").readBytes(glass(1.5, 0).encode())
    messages.wait_for(r'spectrum "n": Vd="0" lies outside 1e-07 to 1e\+30, 1e-07 is taken instead', level=WARNING)
    messages.clear()
    set_through_nodes(glass(1.5, 25), abbe_number_zero)
    messages.wait_for(r'spectrum "n": Vd="0" lies outside 1e-07 to 1e\+30, 1e-07 is taken instead', level=WARNING)


def test_reading_a_missing_scene_file_is_refused(messages):
    assert gable.nodes.Scene("none").read("/no/such/folder/scene.lyxml") is False
    messages.wait_for(r'No such file or directory \("/no/such/folder/scene\.lyxml"\)')


def test_renderer_calls_out_of_order_or_out_of_range(messages, tmp_path):
    renderer = gable.Renderer()
    states = []
    renderer.onChange(lambda s: states.append(int(s)))
    renderer.stop()  # nothing to stop
    renderer.updateRaw()
    assert renderer.getStatistic(gable.Renderer.stat_type.spp) == 0.0
    assert states == []
    for time_limit, spp, name in ((float("nan"), 1.0, "time"), (1.0, float("inf"), "spp")):
        with pytest.raises(ValueError, match=f"{name} must be a finite number"):
            renderer.setHaltCondition(time_limit, spp, gable.Renderer.halt_cond.stops)
    data = GOOD.encode()
    with pytest.raises(ValueError, match="larger than the data"):
        renderer.startData(data, len(data) + 100)
    assert renderer.startData(b"", 0) is False
    messages.wait_for(r"no scene document given")
    assert states == []
    # The renderer still renders after all that.
    states, result = finish(GOOD)
    assert FAILED not in states and result.channelCount() == 1


def test_a_parameter_that_nothing_reads_is_kept_and_named(messages):
    renderer, server = gable.Renderer(), gable.Server()
    for owner, name, value in ((renderer, "num_thread", 2), (renderer, "ouput_file_name", "x.png"),
                               (server, "server_secrte", "s")):
        messages.clear()
        owner.setParameter(name, value)
        note = messages.wait_for(f'"{name}" is no parameter that is read', level=WARNING)
        assert "num_threads" in note and "output_file_name" in note
        assert ("server_secret" in note) == (owner is server)
    # Names that are read are set without a word.
    messages.clear()
    for owner, name, value in ((renderer, "num_threads", 1), (renderer, "setup", "main"),
                               (renderer, "output_raw", "false"), (server, "server_secret", "s"),
                               (server, "server_idle_timeout", "300"), (server, "server_auth_timeout", "10"),
                               (server, "library_paths", "/tmp")):
        owner.setParameter(name, value)
    with pytest.raises(AssertionError):
        messages.wait_for("is no parameter that is read", level=WARNING, limit=0.5)


def test_importing_an_output_the_other_result_lacks_says_why(rendered, messages):
    good, empty = rendered
    result = good.copy()
    before = result.getOutput()
    for other, cause in ((good, r'the other result\'s instrument has no output "nosuch" \((its outputs: "|it has none)'),
                         (empty, r'the other result has no instrument, so no output "nosuch"')):
        messages.clear()
        assert result.importOutput(other, "nosuch") is False
        messages.wait_for("gableRawImportOutput : " + cause)
        assert result.getOutput() == before


def test_starting_a_rendering_twice_is_refused(messages):
    rendering = Started(GOOD)
    messages.clear()
    assert rendering.renderer.startData(rendering.data, len(rendering.data)) is False
    messages.wait_for(r"this renderer is rendering already")
    states, _ = rendering.wait()
    assert states == [int(gable.Renderer.running), int(gable.Renderer.stopping), IDLE]


def test_a_missing_scene_file_fails_the_rendering_with_its_name(messages, tmp_path):
    renderer = gable.Renderer()
    done = threading.Event()
    states, told = [], []
    renderer.onChange(lambda s: (states.append(int(s)), done.set() if s == gable.Renderer.idle else None))
    renderer.onMessage(lambda node, text, kind: told.append((int(kind), text)))
    renderer.addLocalNode()
    missing = str(tmp_path / "no-such-scene.lyxml")
    assert renderer.start(missing)
    assert done.wait(60.0)
    assert states[-2:] == [FAILED, IDLE]
    assert any(kind >= ERROR and "File not found in <import>" in text and "no-such-scene.lyxml" in text
               for kind, text in told), told


# ---------------------------------------------------------------------------
# The engine's C API, as a host program drives it


C_HOST = textwrap.dedent(r"""
    import ctypes, json, sys, threading, time
    sys.path.insert(0, sys.argv[1])
    import scenedoc as sd

    lib = sd.c_library()
    P, S = ctypes.c_void_p, ctypes.c_char_p
    for name, result, arguments in (
            ("gableRendererTogglePause", ctypes.c_bool, [P, ctypes.c_bool]),
            ("gableRendererGetStatistic", ctypes.c_double, [P, ctypes.c_uint]),
            ("gableRendererUpdateRaw", None, [P]),
            ("gableRawWriteRaw", ctypes.c_int, [P, S, S]),
            ("gableRawWriteResult", ctypes.c_int, [P, S, S]),
            ("gableRawFromImageNode", P, [S, ctypes.c_size_t]),
            ("addGableLogMessageCallbackSink", None, [P, ctypes.c_uint64, S])):
        getattr(lib, name).restype = result
        getattr(lib, name).argtypes = arguments
    logged = []
    LOG = ctypes.CFUNCTYPE(None, ctypes.c_uint64, ctypes.c_char_p, ctypes.c_int)
    on_log = LOG(lambda user, text, kind: logged.append((kind, text.decode(errors="replace"))))
    lib.addGableLogMessageCallbackSink(ctypes.cast(on_log, P), 0, b"%v")
    STATE = ctypes.CFUNCTYPE(None, P, ctypes.c_int)
    keep = []

    def renderer():
        handle = P(lib.gableRendererCreate())
        states = []
        callback = STATE(lambda user, state: states.append(state))
        keep.append(callback)
        lib.gableRendererSetStateChangedCallback(handle, None, ctypes.cast(callback, P))
        lib.gableRendererSetParameterInt(handle, b"num_threads", 1)
        lib.gableRendererAddLocalNode(handle)
        return handle, states

    def said(piece):
        return any(piece in text for kind, text in logged if kind >= 16)

    def wait(predicate, limit=60.0):
        deadline = time.monotonic() + limit
        while not predicate() and time.monotonic() < deadline:
            time.sleep(0.02)
        return predicate()

    seen = {}
    data = sys.stdin.buffer.read()
    # A null handle: refused, with a reason.
    seen["null start"] = [lib.gableRendererStartData(None, data, len(data)),
                          said("Invalid gable_renderer reference")]
    seen["null statistic"] = lib.gableRendererGetStatistic(None, 0)
    # A halt condition that is no number is refused, as the Python module
    # refuses it: the renderer keeps the one it had.
    h, _ = renderer()
    lib.gableRendererSetHaltCondition(h, 5.0, 7.0, 1)
    time.sleep(0.2)
    del logged[:]
    for bad in ((float("nan"), 1.0), (1.0, float("inf")), (float("-inf"), float("nan"))):
        lib.gableRendererSetHaltCondition(h, bad[0], bad[1], 0)
    wait(lambda: sum("must be finite numbers" in text for kind, text in logged if kind >= 16) == 3, 10.0)
    time.sleep(0.2)
    seen["non-finite halt"] = [sum("must be finite numbers" in text for kind, text in logged if kind >= 16),
                               lib.gableRendererGetStatistic(h, 6), lib.gableRendererGetStatistic(h, 7)]
    lib.gableRendererRelease(ctypes.byref(h))
    seen["null raw"] = [lib.gableRawWidth(None), lib.gableRawChannelCount(None),
                        lib.gableRawWriteRaw(None, b"/dev/null", b"lyraw"),
                        lib.gableRawWriteResult(None, b"/dev/null", b"png")]
    # A parameter name nothing reads is kept, and the host hears that it has
    # no effect and which names are read; a name that is read is not named.
    h, _ = renderer()
    del logged[:]
    lib.gableRendererSetParameter(h, b"num_thread", b"2")
    lib.gableRendererSetParameterInt(h, b"sead", 3)
    lib.gableRendererSetParameter(h, b"setup", b"main")
    wait(lambda: sum("is no parameter that is read" in text for kind, text in logged if kind >= 8) == 2, 10.0)
    time.sleep(0.2)
    seen["unread parameters"] = sorted(text[text.index("gableRenderer"):].split(" : ")[0] + " " + text.split('"')[1]
                                       for kind, text in logged if kind >= 8 and "is no parameter that is read" in text
                                       and "num_threads, output_file_name" in text)
    lib.gableRendererRelease(ctypes.byref(h))
    # Bytes that hold no image node make no result, and say so.
    del logged[:]
    seen["no image node"] = [lib.gableRawFromImageNode(b"no document", 11),
                             wait(lambda: said("gableRawFromImageNode : the data hold no image node"), 10.0)]
    # Calls before any start change nothing.
    a, a_states = renderer()
    lib.gableRendererStop(a)
    lib.gableRendererUpdateRaw(a)
    seen["pause before start"] = lib.gableRendererTogglePause(a, True)
    seen["resume before start"] = lib.gableRendererTogglePause(a, False)
    time.sleep(0.3)
    seen["states before start"] = list(a_states)
    # One rendering holds the machine-wide render lock: a second start on it
    # and a start on another renderer are refused, and stopping a renderer
    # that never started frees nothing.
    lib.gableRendererSetHaltCondition(a, 60.0, 0.0, 1)
    while not lib.gableRendererStartData(a, data, len(data)):
        time.sleep(0.2)
    wait(lambda: 1 in a_states)
    del logged[:]
    seen["second start"] = [lib.gableRendererStartData(a, data, len(data)), said("rendering already")]
    b, b_states = renderer()
    c, c_states = renderer()
    seen["start while locked"] = [lib.gableRendererStartData(b, data, len(data)),
                                  said("Another rendering is already running")]
    lib.gableRendererStop(b)
    time.sleep(0.3)
    seen["start after the other's stop"] = lib.gableRendererStartData(c, data, len(data))
    lib.gableRendererStop(a)
    seen["first ends"] = wait(lambda: a_states[-1:] == [0])
    lib.gableRendererSetHaltCondition(c, 30.0, 1.0, 1)
    seen["start once free"] = lib.gableRendererStartData(c, data, len(data))
    seen["it ends"] = wait(lambda: c_states[-1:] == [0])
    seen["states"] = [a_states, b_states, c_states]
    for handle in (a, b, c):
        lib.gableRendererRelease(ctypes.byref(handle))
    print(json.dumps(seen))
""")


def test_the_c_api_refuses_calls_out_of_order_with_a_reason():
    child = subprocess.run([sys.executable, "-c", C_HOST, str(pathlib.Path(__file__).parent)], input=GOOD.encode(),
                           capture_output=True, timeout=300)
    assert child.returncode == 0, f"the host process ended with {child.returncode}:\n{text_of(child.stderr)[-3000:]}"
    seen = json.loads(text_of(child.stdout).strip().splitlines()[-1])
    assert seen["null start"] == [False, True]
    assert seen["null statistic"] == -1.0
    assert seen["null raw"] == [0, 0, 1, 1]
    assert seen["non-finite halt"] == [3, 5.0, 7.0]
    assert seen["unread parameters"] == ["gableRendererSetParameter num_thread", "gableRendererSetParameterInt sead"]
    assert seen["no image node"] == [None, True]
    # Pausing or resuming an idle renderer posts a request that changes nothing.
    assert seen["pause before start"] and seen["resume before start"]
    assert seen["states before start"] == []
    assert seen["second start"] == [False, True]
    assert seen["start while locked"] == [False, True]
    assert seen["start after the other's stop"] is False, "a renderer that never started freed the render lock"
    assert seen["first ends"] and seen["start once free"] and seen["it ends"]
    a, b, c = seen["states"]
    assert a == [1, 3, 0] and b == [] and c == [1, 3, 0]


def test_a_failed_rendering_through_the_c_api_names_its_cause(tmp_path):
    doc = scene(material=textured(tmp_path / "missing" / "wood.png"))
    with pytest.raises(sd.RenderFailed, match=r"Unable to open image file .*wood\.png"):
        sd.render_c(doc, 1, threads=1, time_limit=30.0)
