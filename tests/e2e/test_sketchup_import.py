"""SketchUp models (the JSON model descriptions the SketchUp interface
reads) imported into a scene document as a user writes one, rendered through
the Python module.

Geometry and materials: faces, groups (nested, one of them unnamed) and
component instances (one definition placed twice, turned and moved) keep
their size in metres (the model's lengths are inches) and their placements:
seen from above through an orthographic camera in a uniform sky, each flat
face shadows the area it covers, where the placements put it, and reads its
albedo there: 0.8 times its grey colour, the colour a group hands to its
faces without one, half a texture's albedo for a textured material (its
picture a file next to the model or embedded in it). Hidden faces, hidden
groups and definitions without an instance show nothing.

Cameras and setup: the imported setup renders through the model's camera
and leaves out the faces on a hidden layer (tag), which other setups show; a
scene's perspective camera frames the model by its field of view.

Two models whose meshes have the same entity path keep their own faces.

Failures: a missing file, a file that is no model description, a
description that names a material, layer or definition it does not hold
and a definition placed inside itself fail the rendering with the reason
and the file's name; a model with nothing to draw renders and says so."""

import json

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

INCH = 0.0254
# Element kinds of an import: geometry, instance, material.
GEOMETRY_INSTANCE_MATERIAL = 2 | 4 | 16


def square(x0, y0, edge, **attributes):
    """A face of `edge` inches from (x0, y0) on the ground, facing up."""
    face = {"vertices": [[x0, y0, 0], [x0 + edge, y0, 0], [x0 + edge, y0 + edge, 0], [x0, y0 + edge, 0]],
            "triangles": [[0, 1, 2], [0, 2, 3]]}
    face.update(attributes)
    return face


def grey(name, code):
    return {"name": name, "color": [code, code, code, 255]}


# Turned a quarter about z, then moved: column-major, translation last.
TURNED = [0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0]


def model(white_png):
    """The model, its picture `white_png` (bytes) embedded in one material."""
    return {
        "sketchupModel": 1,
        "layers": [{"name": "Layer0"}, {"name": "Hidden tag", "visible": False}],
        "materials": [grey("White", 255), grey("Grey", 128), grey("Dark", 64), {"name": "Red", "color": [255, 0, 0, 255]},
                      {"name": "*1", "type": 1, "color": [10, 20, 30, 255], "texture": {"file": "white.png"}},
                      {"name": "Embedded", "type": 1, "color": [255, 255, 255, 255],
                       "texture": {"file": "C:\\Users\\someone\\maps\\embedded.png",
                                   "image": white_png.decode("latin-1")}}],
        # A 6 x 3 inch tile; "Unused" has no instance.
        "definitions": [{"name": "Tile", "entities": {"faces": [{"vertices": [[0, 0, 0], [6, 0, 0], [6, 3, 0], [0, 3, 0]],
                                                                 "triangles": [[0, 1, 2], [0, 2, 3]]}]}},
                        {"name": "Unused", "entities": {"faces": [square(-40, 30, 5, front="Dark")]}}],
        "entities": {
            "faces": [square(0, 0, 10, front="White"), square(20, 0, 10, front="Grey", layer="Hidden tag"),
                      square(40, 0, 5, front="Red"), square(40, 20, 5, front="White", hidden=True)],
            "groups": [
                {"id": 7, "name": "Door", "material": "Dark", "transform": {"translate": [0, 20, 0]},
                 "entities": {"faces": [square(0, 0, 10)],
                              "groups": [{"id": 8, "transform": {"translate": [20, 0, 0]},
                                          "entities": {"faces": [square(0, 0, 10, back="Grey")]}}]}},
                {"id": 9, "name": "Away", "hidden": True, "entities": {"faces": [square(-40, 20, 5)]}}],
            "instances": [{"definition": "Tile", "material": "White", "transform": {"translate": [-20, 0, 0]}},
                          {"definition": "Tile", "material": "*1", "transform": TURNED + [-20, -20, 0, 1]},
                          {"definition": "Tile", "material": "Embedded", "transform": TURNED + [-30, -20, 0, 1]}]},
        # The whole model from above, 80 inches high and twice as wide.
        "camera": {"position": [10, 10, 100], "target": [10, 10, 0], "up": [0, 1, 0], "perspective": False,
                   "orthoHeight": 80, "aspect": 2},
        "scenes": [{"name": "Plan", "camera": {"position": [5, 5, 100], "target": [5, 5, 0], "up": [0, 1, 0],
                                               "fov": 40, "aspect": 1}},
                   {"name": "No camera"}],
    }


# What the camera from above sees, in inches: (x0, y0, x1, y1) and the
# material ("ref" the document's own white picture, "red" its RGB red).
SEEN = [((0, 0, 10, 10), 0.8), ((20, 0, 30, 10), 0.8 * 128 / 255), ((0, 20, 10, 30), 0.8 * 64 / 255),
        ((20, 20, 30, 30), 0.8 * 128 / 255), ((-20, 0, -14, 3), 0.8), ((-23, -20, -20, -14), "half ref"),
        ((-33, -20, -30, -14), "half ref"), ((40, 0, 45, 5), "red")]
HIDDEN_TAG = 1
# References of the document, in inches.
REF_WHITE, REF_RED = (-40, -10, -35, -5), (-40, 0, -35, 5)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("sketchup")
    sd.write_png(folder / "white.png", [[[255, 255, 255]]])
    (folder / "model.skp").write_text(json.dumps(model((folder / "white.png").read_bytes())))
    return folder


def ground_quad(name, box):
    x0, y0, x1, y1 = (INCH * v for v in box)
    return sd.quad(name, [(x0, y0, 0), (x1, y0, 0), (x1, y1, 0), (x0, y1, 0)]) + sd.instance(name, material=name)


def pixel_centres(centre, size, pixels):
    """(x, y) of the pixel centres of an orthographic view from above,
    indexed (column, row from the top)."""
    (cx, cy), (w, h), (nx, ny) = centre, size, pixels
    xs = cx - w / 2 + (np.arange(nx) + 0.5) * w / nx
    ys = cy + h / 2 - (np.arange(ny) + 0.5) * h / ny
    return np.meshgrid(xs, ys, indexing="ij")


def face_seen(image, px, py, box, pixel):
    """The albedo, area and centre of an upward face over `box` (metres) in
    a uniform sky of radiance 1 seen from above."""
    x0, y0, x1, y1 = box
    near = (px > x0 - pixel) & (px < x1 + pixel) & (py > y0 - pixel) & (py < y1 + pixel)
    inside = (px > x0 + pixel) & (px < x1 - pixel) & (py > y0 + pixel) & (py < y1 - pixel)
    albedo = float(np.median(image[inside]))
    assert np.all(np.abs(image[inside] - albedo) < 0.05), box
    weight = (1.0 - image[near]) / (1.0 - albedo)
    centre = (np.sum(weight * px[near]) / weight.sum(), np.sum(weight * py[near]) / weight.sum())
    return albedo, weight.sum() * pixel * pixel, centre


def test_entities_keep_their_size_placement_and_material(folder):
    centre, size, pixels = (0.0, 5 * INCH), (100 * INCH, 60 * INCH), (100, 60)
    pixel = size[0] / pixels[0]
    camera = (f'<instrument type="orthocam" name="cam" pos="{centre[0]} {centre[1]} 5" forwards="0 0 -1" up="0 1 0" '
              f'width="{size[0]}" height="{size[1]}"><sensor type="energy" name="sensor"/></instrument>')
    references = (f'<material type="generic" name="ref"><filtershader type="texture" name="diffuse">'
                  f'{sd.file_image(folder / "white.png")}</filtershader></material>'
                  + sd.lambertian("red", (0.8, 0, 0)) + ground_quad("ref", REF_WHITE) + ground_quad("red", REF_RED))
    doc = sd.document(f'<import path="{folder / "model.skp"}" elements="{GEOMETRY_INSTANCE_MATERIAL}"/>', camera,
                      references, sd.uniform_sky(), sd.setup(width=pixels[0], height=pixels[1]), setup="main")
    # The textured tiles are read over a few pixels each, and a textured
    # white reflects unlike a flat one wavelength by wavelength: 128 samples
    # keep their noise within the bounds at the count asked for, which a
    # loaded machine barely passes.
    result = sd.render(doc, sd.spp(128, quick_divisor=1))
    image = result.pixels()[:, :, 0]
    px, py = pixel_centres(centre, size, pixels)
    seen = {}
    for name, box in (("ref", REF_WHITE), ("red", REF_RED)):
        seen[name] = face_seen(image, px, py, [INCH * v for v in box], pixel)[0]
    seen["half ref"] = 0.5 * seen["ref"]
    for box, material in SEEN:
        box = [INCH * v for v in box]
        albedo, area, (x, y) = face_seen(image, px, py, box, pixel)
        expected = seen[material] if isinstance(material, str) else material
        assert albedo == pytest.approx(expected, rel=0.03), (box, material)
        assert area == pytest.approx((box[2] - box[0]) * (box[3] - box[1]), rel=0.05), (box, material)
        assert (x, y) == pytest.approx(((box[0] + box[2]) / 2, (box[1] + box[3]) / 2), abs=0.1 * pixel), box
    # Hidden faces and groups, and the definition without instances, stay
    # away: nothing else darkens the sky (the pixel filter spreads each
    # face's shadow about a pixel beyond it).
    covered = np.zeros(image.shape, dtype=bool)
    for box in [b for b, _ in SEEN] + [REF_WHITE, REF_RED]:
        x0, y0, x1, y1 = (INCH * v for v in box)
        covered |= (px > x0 - 2 * pixel) & (px < x1 + 2 * pixel) & (py > y0 - 2 * pixel) & (py < y1 + 2 * pixel)
    # (A rendering halted in the middle of a pass has given some pixels a
    # sample or two more than others, which shows with the sanitizer build's
    # few samples.)
    assert np.all(image[~covered] > 0.97 - 3.0 / result.raw.SPP()), "nothing else"


def test_the_imported_setup_views_through_the_model_camera_without_hidden_tags(folder):
    doc = sd.document(f'<import path="{folder / "model.skp"}"/>', setup="default")
    result = sd.render(doc, 1)
    image = result.pixels()[:, :, 1]
    # 960 x 480 pixels over 160 x 80 inches around (10, 10).
    assert image.shape == (960, 480)
    px, py = pixel_centres((10 * INCH, 10 * INCH), (160 * INCH, 80 * INCH), image.shape)
    sky = 1000.0 / np.pi
    for k, (box, material) in enumerate(SEEN):
        x0, y0, x1, y1 = (INCH * v for v in box)
        inside = (px > x0 + INCH) & (px < x1 - INCH) & (py > y0 + INCH) & (py < y1 - INCH)
        assert inside.sum() > 100, box
        mean = image[inside].mean() / sky
        if k == HIDDEN_TAG:
            assert mean == pytest.approx(1.0, rel=0.05), "a face on a hidden tag stays out of the imported setup"
        else:
            assert mean < 0.85, box


def test_a_scene_camera_frames_the_model_by_its_field_of_view(folder):
    doc = sd.document(f'<import path="{folder / "model.skp"}"/>',
                      sd.setup(width=64, height=64, instrument="Plan", environment="environment"), setup="main")
    image = sd.render(doc, sd.spp(16, quick_divisor=2)).pixels()[:, :, 1] / (1000.0 / np.pi)
    # 100 inches above the white face's centre, 40 degrees across: the face
    # (albedo 0.8) spans 10 / (200 tan 20 degrees) of the picture's width.
    span = 64 * 10 / (200 * np.tan(np.radians(20)))
    cols, rows = np.meshgrid(np.arange(64) + 0.5 - 32, np.arange(64) + 0.5 - 32, indexing="ij")
    near = (np.abs(cols) < span / 2 + 1) & (np.abs(rows) < span / 2 + 1)
    weight = (1.0 - image[near]) / (1.0 - 0.8)
    assert weight.sum() == pytest.approx(span * span, rel=0.05)
    assert np.sum(weight * cols[near]) / weight.sum() == pytest.approx(0, abs=0.1)
    assert np.sum(weight * rows[near]) / weight.sum() == pytest.approx(0, abs=0.1)


FACE = {"vertices": [[0, 0, 0], [1, 0, 0], [1, 1, 0]], "triangles": [[0, 1, 2]]}


@pytest.mark.parametrize("text, reason", [
    (None, "missing or cannot be read"),
    ("{ this is not JSON", "no JSON model description"),
    ('{"format": "cadkit"}', 'no "sketchupModel" member'),
    (json.dumps({"sketchupModel": 1, "entities": {"faces": [dict(FACE, front="Oak")]}}), 'unknown material "Oak"'),
    (json.dumps({"sketchupModel": 1, "entities": {"faces": [dict(FACE, layer="Walls")]}}), 'unknown layer "Walls"'),
    (json.dumps({"sketchupModel": 1, "entities": {"instances": [{"definition": "Chair"}]}}),
     'unknown definition "Chair"'),
    (json.dumps({"sketchupModel": 1, "entities": {"faces": [dict(FACE, triangles=[[0, 1, 3]])]}}),
     "a triangle names a vertex the face does not have"),
    (json.dumps({"sketchupModel": 1, "definitions": [{"name": "Box", "entities": {
        "faces": [FACE], "instances": [{"definition": "Box"}]}}], "entities": {"instances": [{"definition": "Box"}]}}),
     'component definition "Box" holds an instance of itself'),
    (json.dumps({"sketchupModel": 1, "materials": [{"name": "M", "type": 1, "texture": {"file": "m.png",
                                                                                         "image": "\u20ac"}}]}),
     "beyond U+00FF"),
])
def test_models_that_cannot_be_imported_fail_with_the_reason(tmp_path, text, reason):
    path = tmp_path / "model.skp"
    if text is not None:
        path.write_text(text, encoding="utf-8")
    doc = sd.document(f'<import path="{path}"/>', sd.uniform_sky(), sd.setup(width=4, height=4, instrument="cam"),
                      sd.camera(), setup="main")
    with pytest.raises(sd.RenderFailed) as failure:
        sd.render(doc, sd.spp(4))
    message = str(failure.value)
    assert f"Sketchup Model {path} : " in message and reason in message, message
    assert f'Error while importing "{path}"' in message, message


def test_a_texture_that_cannot_be_found_leaves_the_colour_and_says_so(tmp_path):
    """A textured material whose picture is neither on disk nor embedded
    renders in its plain colour (a textured material's is white); the user
    is told which material and which file."""
    path = tmp_path / "model.skp"
    path.write_text(json.dumps({
        "sketchupModel": 1,
        "materials": [dict(grey("Stone", 255), type=1, texture={"file": str(tmp_path / "maps" / "stone-missing.png")})],
        "entities": {"faces": [square(0, 0, 10, front="Stone")]}}))
    camera = (f'<instrument type="orthocam" name="cam" pos="{5 * INCH} {5 * INCH} 1" forwards="0 0 -1" up="0 1 0" '
              f'width="{4 * INCH}" height="{4 * INCH}" pixelfilter="box"><sensor type="energy" name="sensor"/>'
              '</instrument>')
    doc = sd.document(f'<import path="{path}" elements="{GEOMETRY_INSTANCE_MATERIAL}"/>', camera, sd.uniform_sky(),
                      sd.setup(width=4, height=4), setup="main")
    result = sd.render(doc, sd.spp(16))
    told = [m for m, k in result.messages if k == int(gable.messageType.Warning) and "stone-missing.png" in m]
    assert len(told) == 1 and '"Stone"' in told[0], result.messages
    assert np.allclose(result.pixels()[:, :, 0], 0.8, rtol=0.03)


def test_two_models_keep_their_own_faces(tmp_path):
    """Both models' loose faces make a mesh of the same entity path
    ("root"); the second model's must not replace the first's under the
    first model's instance."""
    for name, face in (("first.skp", square(0, 0, 4, front="Grey")), ("second.skp", square(12, 0, 2, front="Grey"))):
        (tmp_path / name).write_text(json.dumps({"sketchupModel": 1, "materials": [grey("Grey", 128)],
                                                 "entities": {"faces": [face]}}))
    centre, size, pixels = (8 * INCH, 2 * INCH), (20 * INCH, 6 * INCH), (40, 12)
    pixel = size[0] / pixels[0]
    camera = (f'<instrument type="orthocam" name="cam" pos="{centre[0]} {centre[1]} 5" forwards="0 0 -1" '
              f'up="0 1 0" width="{size[0]}" height="{size[1]}"><sensor type="energy" name="sensor"/></instrument>')
    doc = sd.document(*(f'<import path="{tmp_path / n}" elements="{GEOMETRY_INSTANCE_MATERIAL}"/>'
                        for n in ("first.skp", "second.skp")),
                      camera, sd.uniform_sky(), sd.setup(width=pixels[0], height=pixels[1]), setup="main")
    image = sd.render(doc, sd.spp(32, quick_divisor=2)).pixels()[:, :, 0]
    px, py = pixel_centres(centre, size, pixels)
    for box in [(0, 0, 4, 4), (12, 0, 14, 2)]:
        box = [INCH * v for v in box]
        albedo, area, (x, y) = face_seen(image, px, py, box, pixel)
        assert albedo == pytest.approx(0.8 * 128 / 255, rel=0.05), box
        assert area == pytest.approx((box[2] - box[0]) * (box[3] - box[1]), rel=0.05), box
        assert (x, y) == pytest.approx(((box[0] + box[2]) / 2, (box[1] + box[3]) / 2), abs=0.1 * pixel), box


@pytest.mark.parametrize("description, told", [
    ({"sketchupModel": 1}, "the model holds no visible face"),
    ({"sketchupModel": 1, "entities": {"faces": [dict(FACE, hidden=True)]}}, "the model holds no visible face"),
    ({"sketchupModel": 1, "definitions": [{"name": "Chair", "entities": {"faces": [FACE]}}]},
     "no visible entity of the model places its faces"),
])
def test_models_that_give_nothing_to_draw_say_so(tmp_path, description, told):
    path = tmp_path / "model.skp"
    path.write_text(json.dumps(description))
    doc = sd.document(f'<import path="{path}"/>', sd.uniform_sky(), sd.setup(width=4, height=4, instrument="cam"),
                      sd.camera(), setup="main")
    result = sd.render(doc, sd.spp(4))
    warned = [m for m, k in result.messages if k == int(gable.messageType.Warning) and told in m and str(path) in m]
    assert warned, result.messages
    assert np.allclose(result.pixels()[:, :, 0], 1.0, rtol=0.05), "the sky alone"
