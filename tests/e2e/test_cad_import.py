"""CAD assemblies imported into a scene document as a user writes one: an
import element naming a CAD-exchange assembly (".cadkit"), rendered through
the Python module.

Geometry: parts keep their size in metres (design units in millimetres or
inches) and their placements (translation, rotation): seen from above
through an orthographic camera in a uniform sky, each part's shadow on the
picture has the area of its top face, where its placement puts it.

Generated scene: the seven orthographic views that the import makes frame
the whole model (its silhouette fills most of the frame, and the six axis
views leave a margin on every side), and the uniform environment it makes
gives every pixel outside the model the luminance of a sky of 1000 lx.

Names: parts of one name in two files (and a geometry of the document of
that name) each keep their own mesh.

Settings: the user's configuration switches tessellation, textures and
materials as they say; a setting of the wrong type fails the import.

Failures: a malformed assembly, a file of a CAD system the kit cannot read,
a missing file and an unavailable component fail the rendering with the
kit's reason and "Error while importing", never as an empty picture; a file
with nothing to draw renders and says so; a texture that cannot be read is
looked for beside the file, else its part gets a plain colour, with a
warning."""

import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

CUBE_TRIANGLES = [[0, 2, 1], [0, 3, 2], [4, 5, 6], [4, 6, 7], [0, 1, 5], [0, 5, 4], [1, 2, 6], [1, 6, 5], [2, 3, 7],
                  [2, 7, 6], [3, 0, 4], [3, 4, 7]]


def cube_part(ident, name, edge, unit_mm):
    """A prototype: a cube of `edge` design units from its origin, one
    design unit `unit_mm` millimetres."""
    e = edge
    vertices = [[0, 0, 0], [e, 0, 0], [e, e, 0], [0, e, 0], [0, 0, e], [e, 0, e], [e, e, e], [0, e, e]]
    return {"id": ident, "name": name, "kind": 1, "unitScale": unit_mm,
            "nodes": {"id": ident * 10, "name": name + " body", "kind": "mesh",
                      "mesh": {"vertices": vertices, "faces": [{"triangles": CUBE_TRIANGLES}]}}}


def placed(ident, name, key, origin=(0, 0, 0), x=(1, 0, 0), y=(0, 1, 0)):
    z = np.cross(x, y).tolist()
    return {"id": ident, "name": name, "kind": 0,
            "placement": {"x": list(x), "y": list(y), "z": z, "origin": list(origin)},
            "children": [{"ref": key}]}


# A placement's origin is in the design units of the part it places. Each
# entry of TOPS: the part's top face as (centre x, centre y, edge) in metres.
ASSEMBLY = {
    "format": "cadkit", "version": 1,
    "prototypes": {"cube": cube_part(10, "Cube", 200, 1.0), "block": cube_part(20, "Block", 4, 25.4)},
    "root": {"id": 1, "name": "Assembly", "kind": 3, "children": [
        placed(2, "Cube:1", "cube"),
        # Turned a quarter about z: it covers x from -200 to 0 mm.
        placed(3, "Cube:2", "cube", origin=(0, 400, 0), x=(0, 1, 0), y=(-1, 0, 0)),
        placed(4, "Cube:3", "cube", origin=(400, 0, 0)),
        # A 4-inch block, 12 inches off.
        placed(5, "Block:1", "block", origin=(-12, -12, 0)),
    ]},
}
TOPS = [(0.1, 0.1, 0.2), (-0.1, 0.5, 0.2), (0.5, 0.1, 0.2), (-0.3048 + 0.0508, -0.3048 + 0.0508, 0.1016)]
# The orthographic view from above over x -0.5 .. 1.1, y -0.4 .. 0.8.
VIEW_CENTRE, VIEW_SIZE, PIXELS = (0.3, 0.2), (1.6, 1.2), (80, 60)

VIEWS = ["Top View", "Bottom View", "Left View", "Right View", "Front View", "Back View", "Isometric View"]
GENERATED = "CAD Instruments/Generated/"
# Element kinds of an import: instrument, geometry, instance, material, environment.
GEOMETRY_INSTANCE_MATERIAL = 2 | 4 | 16
ALL_BUT_SETUP = 1 | 2 | 4 | 16 | 32


@pytest.fixture(scope="module")
def assembly(tmp_path_factory):
    path = tmp_path_factory.mktemp("cad") / "assembly.cadkit"
    path.write_text(json.dumps(ASSEMBLY))
    return path


def importing(path, elements):
    return f'<import path="{path}" elements="{elements}"/>'


def top_view(name, centre, size):
    (cx, cy), (w, h) = centre, size
    return (f'<instrument type="orthocam" name="{name}" pos="{cx} {cy} 5" forwards="0 0 -1" up="0 1 0" '
            f'width="{w}" height="{h}"><sensor type="energy" name="sensor"/></instrument>')


def pixel_centres(centre, size, pixels):
    """(x, y) in metres of the pixel centres of a view from above, indexed
    (column, row from the top)."""
    (cx, cy), (w, h), (nx, ny) = centre, size, pixels
    xs = cx - w / 2 + (np.arange(nx) + 0.5) * w / nx
    ys = cy + h / 2 - (np.arange(ny) + 0.5) * h / ny
    return np.meshgrid(xs, ys, indexing="ij")


def top_face_seen(image, px, py, x0, y0, edge):
    """The albedo, area and centre of a square top face of `edge` around
    (x0, y0) in a uniform sky of radiance 1, seen from above."""
    pw, ph = px[1, 0] - px[0, 0], py[0, 0] - py[0, 1]
    # The part's own pixels and a margin of one pixel around its face.
    near = (np.abs(px - x0) < edge / 2 + pw) & (np.abs(py - y0) < edge / 2 + ph)
    inside = (np.abs(px - x0) < edge / 2 - pw) & (np.abs(py - y0) < edge / 2 - ph)
    # The top face is a Lambertian surface of one colour in a furnace: it
    # reads its albedo, alike over the face.
    albedo = float(np.median(image[inside]))
    assert 0.005 < albedo < 0.99 and np.all(np.abs(image[inside] - albedo) < 0.05), (x0, y0)
    weight = (1.0 - image[near]) / (1.0 - albedo)
    centre = (np.sum(weight * px[near]) / weight.sum(), np.sum(weight * py[near]) / weight.sum())
    return albedo, weight.sum() * pw * ph, centre


def test_parts_keep_their_size_and_placement(assembly):
    (w, h), (nx, ny) = VIEW_SIZE, PIXELS
    doc = sd.document(importing(assembly, GEOMETRY_INSTANCE_MATERIAL), top_view("cam", VIEW_CENTRE, VIEW_SIZE),
                      sd.uniform_sky(), sd.setup(width=nx, height=ny), setup="main")
    image = sd.render(doc, sd.spp(64, quick_divisor=1)).pixels()[:, :, 0]
    px, py = pixel_centres(VIEW_CENTRE, VIEW_SIZE, PIXELS)
    pixel_area = w * h / (nx * ny)
    shadow = 1.0 - image
    assert np.all(np.abs(shadow[np.hypot(px - 0.3, py - 0.75) < 0.04]) < 0.02), "the sky reads 1"
    for x0, y0, edge in TOPS:
        _, area, centre = top_face_seen(image, px, py, x0, y0, edge)
        assert area == pytest.approx(edge * edge, rel=0.03), (x0, y0, edge)
        assert centre == pytest.approx((x0, y0), abs=0.1 * w / nx), (x0, y0)
    # The sky's pixels spread by about 1 % (3 % at most seen on a loaded
    # machine); the parts' faces darken theirs by a tenth or more.
    assert np.sum(shadow > 0.06) * pixel_area < 1.05 * sum(e * e for _, _, e in TOPS) + 0.1, "nothing else"


@pytest.mark.parametrize("view", VIEWS)
def test_generated_views_frame_the_whole_model(assembly, view):
    doc = sd.document(importing(assembly, ALL_BUT_SETUP),
                      sd.setup(width=64, height=64, instrument=GENERATED + view, environment="environment"),
                      setup="main")
    # Enough samples for the sky's pixels to read within 5 % (each sample
    # draws its own wavelengths) at the count asked for, since a slow
    # machine renders little more than that.
    image = sd.render(doc, sd.spp(64, quick_divisor=1)).pixels()[:, :, 1]
    # The generated environment is a uniform sky of the default brightness,
    # 1000 lx on a horizontal surface: luminance 1000 / pi.
    sky = 1000.0 / np.pi
    model = image < 0.9 * sky
    assert model.any(), view
    cols, rows = np.nonzero(model.any(axis=1))[0], np.nonzero(model.any(axis=0))[0]
    # The six axis views give the box an eighth of margin on each side (1.25
    # times its size). The isometric view's width is 2.5 times the box's
    # extent along (0, 1, 0) x forwards, a vector of length sqrt(2/3): its
    # silhouette fills the width up to about a pixel on each side.
    margin = 0 if view == "Isometric View" else 3
    assert min(cols.min(), rows.min()) >= margin and max(cols.max(), rows.max()) <= 63 - margin, (view, cols, rows)
    span = max(cols.max() - cols.min() + 1, rows.max() - rows.min() + 1) / 64
    assert span > 0.7, (view, span)
    # Pixels away from the model (partly covered ones left out) see the sky
    # alike.
    near = model.copy()
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            near |= np.roll(np.roll(model, dx, axis=0), dy, axis=1)
    background = image[~near]
    assert np.all(np.abs(background - sky) < 0.05 * sky), view
    assert np.mean(background) == pytest.approx(sky, rel=0.01), view


def flat_part(ident, name, edge, unit_mm=1.0, infos=None):
    """A prototype: a flat square of `edge` design units on the ground,
    facing up, its body's attributes `infos`."""
    mesh = {"vertices": [[0, 0, 0], [edge, 0, 0], [edge, edge, 0], [0, edge, 0]],
            "uvs": [[0, 0], [1, 0], [1, 1], [0, 1]], "faces": [{"triangles": [[0, 1, 2], [0, 2, 3]]}]}
    node = {"id": ident * 10, "name": name + " body", "kind": "mesh", "mesh": mesh}
    if infos:
        node["infos"] = infos
    return {"id": ident, "name": name, "kind": 1, "unitScale": unit_mm, "nodes": node}


def file_camera(ident, name, projection):
    """A camera 1 m above (0.25, 0.15) looking down, its window 0.8 x 0.6 m
    (at its focus distance, 1 m, for a perspective one)."""
    return {"id": ident, "name": name, "kind": "camera",
            "camera": {"projection": projection, "origin": [250, 150, 1000], "target": [250, 150, 0],
                       "up": [0, 1, 0], "semiWidth": 400, "semiHeight": 300, "focus": 1000}}


# Parts on the ground from (0, 0) to (0.5, 0.3) m: the model's box has its
# centre below the file's cameras. Colour 1 goes to the bodies of the
# plates and of a part designed in metres, colour 2 to the body of another;
# the painted plate's texture lies next to the file.
PARTS = {
    "format": "cadkit", "version": 1, "colors": [[0, 0, 0], [200, 30, 30], [30, 30, 200]],
    "prototypes": {
        "plate": flat_part(10, "Plate", 100, infos={"colorId": 1}),
        "other": flat_part(11, "Other", 100, infos={"colorId": 2}),
        "metre": flat_part(12, "Metre", 0.1, unit_mm=1000.0, infos={"colorId": 1}),
        "painted": flat_part(13, "Painted", 100, infos={"renderInfos": {"name": "Paint",
                                                                        "texture": {"path": "grey.png"}}}),
        "empty": {"id": 14, "name": "Empty", "kind": 1},
        "degenerate": {"id": 15, "name": "Degenerate", "kind": 1, "nodes": {
            "id": 150, "kind": "mesh", "mesh": {"vertices": [[0, 0, 0]] * 3, "faces": [{"triangles": [[0, 1, 2]]}]}}},
        "views": {"id": 16, "name": "Views", "kind": 1, "nodes": {"id": 160, "kind": "group", "children": [
            file_camera(161, "Plan", "perspective"), file_camera(162, "* Elevation", "parallel")]}},
    },
    "root": {"id": 1, "name": "Parts", "kind": 3, "children": [
        placed(2, "Plate:1", "plate"), placed(3, "Plate:2", "plate", origin=(200, 0, 0)),
        placed(4, "Other:1", "other", origin=(400, 0, 0)), placed(5, "Metre:1", "metre", origin=(0.2, 0.2, 0)),
        placed(6, "Painted:1", "painted", origin=(400, 200, 0)), placed(7, "Empty:1", "empty"),
        placed(8, "Degenerate:1", "degenerate", origin=(50, 50, 0)), placed(9, "Views:1", "views")]},
}
# (centre x, centre y, what it shows) of each 0.1 m top face, and the
# document's own grey picture on the ground beside them.
PART_TOPS = [(0.05, 0.05, "colour 1"), (0.25, 0.05, "colour 1"), (0.45, 0.05, "colour 2"), (0.25, 0.25, "colour 1"),
             (0.45, 0.25, "grey picture")]
PICTURE = (-0.07, 0.35)
PARTS_CENTRE, PARTS_SIZE, PARTS_PIXELS = (0.25, 0.15), (0.8, 0.6), (80, 60)


@pytest.fixture(scope="module")
def parts(tmp_path_factory):
    folder = tmp_path_factory.mktemp("parts")
    sd.write_png(folder / "grey.png", [[[128, 128, 128]]])
    (folder / "parts.cadkit").write_text(json.dumps(PARTS))
    return folder / "parts.cadkit"


def test_parts_show_their_colours_and_textures(parts):
    x, y = PICTURE
    picture = (f'<material type="generic" name="picture"><filtershader type="texture" name="diffuse">'
               f'{sd.file_image(parts.parent / "grey.png")}</filtershader></material>'
               + sd.quad("ground", [(x - 0.05, y - 0.05, 0), (x + 0.05, y - 0.05, 0), (x + 0.05, y + 0.05, 0),
                                    (x - 0.05, y + 0.05, 0)]) + sd.instance("ground", material="picture"))
    doc = sd.document(importing(parts, GEOMETRY_INSTANCE_MATERIAL), top_view("cam", PARTS_CENTRE, PARTS_SIZE),
                      picture, sd.uniform_sky(), sd.setup(width=PARTS_PIXELS[0], height=PARTS_PIXELS[1]),
                      setup="main")
    result = sd.render(doc, sd.spp(64, quick_divisor=2))
    image = result.pixels()[:, :, 0]
    px, py = pixel_centres(PARTS_CENTRE, PARTS_SIZE, PARTS_PIXELS)
    albedos = {"grey picture": [top_face_seen(image, px, py, x, y, 0.1)[0]]}
    for x0, y0, shows in PART_TOPS:
        albedo, area, centre = top_face_seen(image, px, py, x0, y0, 0.1)
        assert area == pytest.approx(0.01, rel=0.03), (x0, y0)
        assert centre == pytest.approx((x0, y0), abs=0.001), (x0, y0)
        albedos.setdefault(shows, []).append(albedo)
    # One colour, one material (whatever its unit); two colours, two.
    one = albedos["colour 1"]
    assert max(one) == pytest.approx(min(one), rel=0.02), one
    assert abs(albedos["colour 2"][0] / one[0] - 1) > 0.1, albedos
    # The painted plate shows the picture beside the file.
    assert albedos["grey picture"][1] == pytest.approx(albedos["grey picture"][0], rel=0.02), albedos
    # The empty and the degenerate part show nothing: the sky reads 1 two
    # pixels away from the faces.
    covered = np.zeros(image.shape, dtype=bool)
    for x0, y0 in [t[:2] for t in PART_TOPS] + [PICTURE]:
        covered |= (np.abs(px - x0) < 0.07) & (np.abs(py - y0) < 0.07)
    # (A rendering halted in the middle of a pass has given some pixels a
    # sample or two more than others, which shows with the sanitizer build's
    # few samples.)
    floor = 0.97 - 3.0 / result.raw.SPP()
    assert np.all(image[~covered] > floor), ("nothing else", px[~covered][image[~covered] <= floor],
                                             py[~covered][image[~covered] <= floor], image[~covered].min())


@pytest.mark.parametrize("camera", ["Plan", "Elevation"])
def test_the_cameras_of_the_file_frame_what_they_say(parts, camera):
    """Perspective or parallel, a file's camera shows its window where it
    says, every pixel reading the scene's radiance (the sky's outside the
    parts), with the whole flat model sharp."""
    doc = sd.document(importing(parts, ALL_BUT_SETUP),
                      sd.setup(width=PARTS_PIXELS[0], height=PARTS_PIXELS[1], instrument=GENERATED.replace(
                          "Generated", "Extracted") + camera, environment="environment"), setup="main")
    result = sd.render(doc, sd.spp(16, quick_divisor=2))
    image = result.pixels()[:, :, 1] / (1000.0 / np.pi)
    px, py = pixel_centres(PARTS_CENTRE, PARTS_SIZE, PARTS_PIXELS)
    covered = np.zeros(image.shape, dtype=bool)
    for x0, y0, _ in PART_TOPS:
        _, area, centre = top_face_seen(image, px, py, x0, y0, 0.1)
        assert area == pytest.approx(0.01, rel=0.03), (camera, x0, y0)
        assert centre == pytest.approx((x0, y0), abs=0.001), (camera, x0, y0)
        covered |= (np.abs(px - x0) < 0.07) & (np.abs(py - y0) < 0.07)
    # A rendering halted in the middle of a pass has given some pixels a
    # sample or two more than others: with the sanitizer build's 30 samples
    # a pixel that shows in single pixels, not in the mean.
    tolerance = 0.03 + 3.0 / result.raw.SPP()
    assert np.all(np.abs(image[~covered] - 1.0) < tolerance), camera
    assert np.mean(image[~covered]) == pytest.approx(1.0, rel=0.01), camera


@pytest.mark.parametrize("name, text, reason", [
    ("malformed.cadkit", '{"format": "cadkit", "version": 1, "root": {"id": 1, "kind": 3, '
                         '"children": [{"ref": "nothing"}]}}', 'unknown reference "nothing"'),
    ("part.step", "ISO-10303-21;\nHEADER;\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n", "Unknown file format"),
    ("missing.cadkit", None, "File not found"),
    ("unavailable.cadkit", json.dumps({"format": "cadkit", "version": 1, "root": {"id": 1, "kind": 3, "children": [
        dict(cube_part(10, "Bracket", 100, 1.0), availability=0)]}}),
     'the component "Bracket" (identifier 10) is not available'),
])
def test_files_that_cannot_be_imported_fail_with_the_reason(tmp_path, name, text, reason):
    path = tmp_path / name
    if text is not None:
        path.write_text(text)
    doc = sd.document(f'<import path="{path}"/>', sd.uniform_sky(), sd.setup(width=4, height=4, instrument="cam"),
                      sd.camera(), setup="main")
    with pytest.raises(sd.RenderFailed) as failure:
        sd.render(doc, sd.spp(4))
    message = str(failure.value)
    assert reason in message and f'Error while importing "{path}"' in message, message


def plate_file(folder, name, edge, origin):
    """A CAD file of one part named "Part": a flat square of `edge` mm on
    the ground, placed at `origin` (mm)."""
    path = folder / name
    path.write_text(json.dumps({"format": "cadkit", "version": 1, "prototypes": {"part": flat_part(10, "Part", edge)},
                                "root": {"id": 1, "name": "Root", "kind": 3,
                                         "children": [placed(2, "Part:1", "part", origin=origin)]}}))
    return path


def test_parts_of_one_name_in_two_files_and_the_document_keep_their_own_shapes(tmp_path):
    """The scene keeps one geometry per name: a part named as one of an
    earlier file (or as one of the document's own geometries) must still
    show its own mesh, and leave the earlier one its own."""
    first = plate_file(tmp_path, "first.cadkit", 100, (0, 0, 0))
    second = plate_file(tmp_path, "second.cadkit", 50, (300, 0, 0))
    own = (sd.lambertian("grey", 0.5) + sd.quad("Part", [(-0.2, 0, 0), (-0.1, 0, 0), (-0.1, 0.1, 0), (-0.2, 0.1, 0)])
           + sd.instance("Part", material="grey"))
    centre, size, pixels = (0.1, 0.05), (0.7, 0.2), (70, 20)
    doc = sd.document(own, importing(first, GEOMETRY_INSTANCE_MATERIAL), importing(second, GEOMETRY_INSTANCE_MATERIAL),
                      top_view("cam", centre, size), sd.uniform_sky(), sd.setup(width=pixels[0], height=pixels[1]),
                      setup="main")
    image = sd.render(doc, sd.spp(32, quick_divisor=2)).pixels()[:, :, 0]
    px, py = pixel_centres(centre, size, pixels)
    for x0, y0, edge in [(-0.15, 0.05, 0.1), (0.05, 0.05, 0.1), (0.325, 0.025, 0.05)]:
        _, area, seen = top_face_seen(image, px, py, x0, y0, edge)
        assert area == pytest.approx(edge * edge, rel=0.05), (x0, y0)
        assert seen == pytest.approx((x0, y0), abs=0.001), (x0, y0)


def body_part(ident, name, edge):
    """A prototype whose construction node is an exact body, which the
    kit's tessellator turns into a flat square of `edge` mm."""
    mesh = {"vertices": [[0, 0, 0], [edge, 0, 0], [edge, edge, 0], [0, edge, 0]],
            "faces": [{"triangles": [[0, 1, 2], [0, 2, 3]]}]}
    return {"id": ident, "name": name, "kind": 1,
            "nodes": {"id": ident * 10, "name": name + " body", "kind": "body", "body": {"meshes": [mesh]}}}


def blanked(part):
    part["nodes"]["infos"] = {"blanked": 1}
    return part


@pytest.mark.parametrize("name, text, told", [
    ("empty.cadkit", {"format": "cadkit", "version": 1, "root": {"id": 1, "name": "Nothing", "kind": 3}},
     "holds no geometry"),
    ("blanked.cadkit", {"format": "cadkit", "version": 1, "root": blanked(cube_part(1, "Hidden", 100, 1.0))},
     "holds no geometry"),
    ("strange.cadkit", {"format": "cadkit", "version": 1, "prototypes": {"cube": cube_part(10, "Cube", 100, 1.0)},
                        "root": {"id": 1, "name": "Root", "kind": 3, "children": [
                            {"id": 2, "name": "Odd", "kind": 7, "children": [{"ref": "cube"}]}]}},
     '"Odd" is of an unknown kind'),
])
def test_files_that_give_nothing_to_draw_say_so(tmp_path, name, text, told):
    """A file without a part to draw renders (its scene is empty) and the
    host hears why, rather than meeting an empty picture without a word."""
    path = tmp_path / name
    path.write_text(json.dumps(text))
    doc = sd.document(importing(path, GEOMETRY_INSTANCE_MATERIAL), sd.uniform_sky(),
                      sd.setup(width=4, height=4, instrument="cam"), sd.camera(), setup="main")
    result = sd.render(doc, sd.spp(4))
    warned = [m for m, k in result.messages if k == int(gable.messageType.Warning) and told in m]
    assert warned, result.messages
    assert np.allclose(result.pixels()[:, :, 0], 1.0, rtol=0.05), "the sky alone"


def test_textures_from_another_machine_are_found_beside_the_file_or_left_out(tmp_path):
    """A render info names its texture where the file's author kept it. The
    picture of that name beside the file is used; a texture found nowhere
    leaves its part in a plain colour, and the host is told which texture
    and which material, rather than the whole scene failing to load."""
    # Black on the left half, white on the right: a part showing the
    # picture reads both, a plain colour one value across.
    sd.write_png(tmp_path / "halves.png", [[[0, 0, 0], [255, 255, 255]]])
    infos = {"found": {"renderInfos": {"name": "Found", "texture": {"path": "C:\\Users\\author\\maps\\halves.png"}}},
             "lost": {"renderInfos": {"name": "Lost", "texture": {"path": "D:\\maps\\lost-texture.png"}}}}
    path = tmp_path / "maps.cadkit"
    path.write_text(json.dumps({
        "format": "cadkit", "version": 1,
        "prototypes": {"found": flat_part(10, "Found", 100, infos=infos["found"]),
                       "lost": flat_part(11, "Lost", 100, infos=infos["lost"])},
        "root": {"id": 1, "name": "Root", "kind": 3, "children": [placed(2, "Found:1", "found"),
                                                                    placed(3, "Lost:1", "lost", origin=(200, 0, 0))]}}))
    centre, size, pixels = (0.15, 0.05), (0.4, 0.2), (40, 20)
    doc = sd.document(importing(path, GEOMETRY_INSTANCE_MATERIAL), top_view("cam", centre, size), sd.uniform_sky(),
                      sd.setup(width=pixels[0], height=pixels[1]), setup="main")
    result = sd.render(doc, sd.spp(32, quick_divisor=2))
    image = result.pixels()[:, :, 0]
    px, py = pixel_centres(centre, size, pixels)
    inside = (np.abs(py - 0.05) < 0.04)
    left, right = inside & (px > 0.01) & (px < 0.04), inside & (px > 0.06) & (px < 0.09)
    # (The picture is read through a bilinear lookup: its black half stays
    # dark a pixel away from the middle.)
    assert np.max(image[left]) < 0.2 and np.min(image[right]) > 0.5, (image[left], image[right])
    plain = inside & (px > 0.21) & (px < 0.29)
    assert 0.005 < np.median(image[plain]) < 0.99 and np.ptp(image[plain]) < 0.05
    told = [m for m, k in result.messages if k == int(gable.messageType.Warning) and "lost-texture.png" in m]
    assert len(told) == 1 and "CAD Materials/Extracted/Lost" in told[0], result.messages


# Renders the document on standard input in a process of its own, whose
# configuration folder the caller chooses: prints the first channel's
# pixels and the warnings and errors heard, or why the rendering failed.
SETTINGS_CHILD = textwrap.dedent("""
    import ctypes, json, os, sys
    import scenedoc as sd
    from lyric import gable
    # Settings a host makes through the C API before it renders.
    engine = ctypes.CDLL(os.environ["GABLE_LIBRARY"])
    for key, value in json.loads(sys.argv[2]).items():
        text, error = json.dumps(value).encode(), ctypes.c_char_p()
        engine.gableConfSet(key.encode(), text, ctypes.c_size_t(len(text)), ctypes.byref(error))
        assert not error.value, error.value
    try:
        result = sd.render(sys.stdin.read(), int(sys.argv[1]))
        print(json.dumps({"pixels": result.pixels()[:, :, 0].tolist(),
                          "told": [m for m, k in result.messages if k >= int(gable.messageType.Warning)]}))
    except sd.RenderFailed as failure:
        print(json.dumps({"failed": str(failure)}))
""")

SETTINGS_PARTS = {
    "format": "cadkit", "version": 1, "colors": [[0, 0, 0], [200, 30, 30]],
    "prototypes": {"plate": flat_part(10, "Plate", 100, infos={"colorId": 1}), "body": body_part(11, "Body", 100),
                   "painted": flat_part(12, "Painted", 100,
                                        infos={"renderInfos": {"name": "Paint", "texture": {"path": "halves.png"}}})},
    "root": {"id": 1, "name": "Root", "kind": 3, "children": [
        placed(2, "Plate:1", "plate"), placed(3, "Plate:2", "plate", origin=(200, 0, 0)),
        placed(4, "Body:1", "body", origin=(400, 0, 0)), placed(5, "Painted:1", "painted", origin=(600, 0, 0))]},
}


@pytest.mark.parametrize("settings, through_c_api, expected", [
    ({}, {}, "all"),
    ({"enableTesselation": False}, {}, "no bodies"),
    ({"importTextures": False}, {}, "no textures"),
    ({"importMaterials": False, "importColorAsMaterial": False}, {}, "one material per instance"),
    ({"importTextures": "no"}, {}, "failed"),
    ({}, {"settings/2024/enableTesselation": False}, "no bodies"),
])
def test_settings_of_the_configuration_change_what_is_imported(tmp_path, settings, through_c_api, expected):
    """The CAD settings of the user's configuration ("settings/2024/...",
    in the configuration file or set by a host through the C API): without
    tessellation exact bodies are left out, without textures a textured
    part gets a plain colour, without materials and colours every instance
    gets a material of its own; a setting of the wrong type fails the
    import and names the setting."""
    sd.write_png(tmp_path / "halves.png", [[[0, 0, 0], [255, 255, 255]]])
    path = tmp_path / "settings.cadkit"
    path.write_text(json.dumps(SETTINGS_PARTS))
    (tmp_path / "config" / "Lyric").mkdir(parents=True)
    (tmp_path / "config" / "Lyric" / "lyric_core.json").write_text(json.dumps({"settings": {"2024": settings}}))
    centre, size, pixels = (0.35, 0.05), (0.8, 0.2), (80, 20)
    doc = sd.document(importing(path, GEOMETRY_INSTANCE_MATERIAL), top_view("cam", centre, size), sd.uniform_sky(),
                      sd.setup(width=pixels[0], height=pixels[1]), setup="main")
    environment = dict(os.environ, XDG_CONFIG_HOME=str(tmp_path / "config"),
                       PYTHONPATH=os.pathsep.join([str(sd.ROOT / "tests" / "e2e"), os.environ.get("PYTHONPATH", "")]))
    child = subprocess.run([sys.executable, "-c", SETTINGS_CHILD, str(sd.spp(32, quick_divisor=2)),
                            json.dumps(through_c_api)], input=doc,
                           capture_output=True, text=True, env=environment, timeout=300)
    assert child.returncode == 0 and child.stdout.strip(), child.stderr
    report = json.loads(child.stdout.strip().splitlines()[-1])
    if expected == "failed":
        assert "failed" in report, report
        assert '"settings/2024/importTextures"' in report["failed"] and "Error while importing" in report["failed"]
        return
    assert "failed" not in report, report["failed"]
    image = np.asarray(report["pixels"])
    px, py = pixel_centres(centre, size, pixels)

    def part(x0, x1):
        return image[(np.abs(py - 0.05) < 0.04) & (px > x0) & (px < x1)]

    plates = [np.median(part(0.01, 0.09)), np.median(part(0.21, 0.29))]
    body = part(0.41, 0.49)
    # The painted part's left and right halves.
    dark, bright = part(0.61, 0.64), part(0.66, 0.69)
    assert all(0.005 < p < 0.99 for p in plates), plates
    if expected == "no bodies":
        assert np.all(body > 0.95), "no tessellator, no body"
    else:
        assert np.all(body < 0.99) and np.ptp(body) < 0.05, body
    if expected == "no textures":
        assert abs(np.median(dark) - np.median(bright)) < 0.05, (dark, bright)
    else:
        assert np.max(dark) < 0.2 and np.min(bright) > 0.5, (dark, bright)
    if expected == "one material per instance":
        assert abs(plates[1] / plates[0] - 1) > 0.1, plates
    else:
        # One colour, one material.
        assert plates[1] == pytest.approx(plates[0], rel=0.03), plates
