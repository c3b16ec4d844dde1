"""One scene written in the XML document form and rewritten by the node
library in the binary and the compressed XML forms renders
the same: a textured floor (the texture set in the generic material, which
hands it to its BSDF; tiled twice by a uv transform) under a luminous disc
in the sky, an emitting sphere, a rough coloured one and one of glass. The XML form also reads behind the UTF-8
byte-order mark some editors write. Documents that import others find each
its own imports, and a damaged compressed document says so, naming its file.
Types named by their former names read as the types they became."""

import io
import re
import time

import pytest

import scenedoc as sd
from lyric import gable
from transportcheck import expect_agreement, measure, ortho

# The binary and the compressed forms (the compressed binary form joins the two).
FORMATS = {"lybin": gable.nodes.Scene.LYBIN, "lyxmlz": gable.nodes.Scene.LYXMLZ}


def uv_square(name):
    data = ('<vertices>-0.5 -0.5 0 0.5 -0.5 0 0.5 0.5 0 -0.5 0.5 0</vertices><normals>0 0 1</normals>'
            '<numuvsets value="1"/><uvs>0 0 1 0 1 1 0 1</uvs>'
            '<tris type="vnu">0 1 2 0 0 0 0 1 2 0 2 3 0 0 0 0 2 3</tris>')
    return f'<geometry type="mesh" name="{name}"><data>{data}</data></geometry>'


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("forms")
    sd.write_png(folder / "grey.png", [[[40] * 3, [120] * 3], [[200] * 3, [255] * 3]])
    floor = (f'<material type="generic" name="floor"><filtershader type="texture" name="diffuse" '
             f'uvtran="2 0 0 0 2 0 0 0 1">{sd.file_image(folder / "grey.png")}</filtershader></material>')
    sky = (f'<environment type="disc" name="sky" direction="0.3 0 1" radius="10">'
           f'{sd.uniform_spectrum("spectrum", 1e6)}</environment>')
    # A rough sphere of an RGB colour and a glass one whose body is a linked
    # medium of a dielectric function.
    rough = ('<material type="generic" name="rough"><bsdf type="oren_nayar" name="bsdf">'
             '<filtershader type="uniform" name="diffuse">'
             '<spectrum type="rgb" name="spectrum" rgb="0.7 0.4 0.2" gamma="1"/></filtershader>'
             '<scalarshader type="uniform" name="sigma" value="0.3"/></bsdf></material>')
    glass = ('<medium type="simple" name="glass"><dielectricfunc type="na" name="dielectricfunc">'
             f'{sd.uniform_spectrum("n", 1.5)}{sd.uniform_spectrum("a", 0)}</dielectricfunc></medium>'
             '<material type="generic" name="glassy"><bsdf type="refractive" name="bsdf"/>'
             '<medium type="linked" name="bulk" target="glass"/></material>')
    doc = sd.document(ortho("orthocam", "0 0 1", "0 0 -1", 1.0, resolution=4), sky, floor, rough, glass,
                      sd.black_emitter("lamp", sd.uniform_spectrum("base", 1e7)), uv_square("q"),
                      sd.instance("q", material="floor"), sd.sphere("ball", 0.1),
                      sd.instance("ball", material="lamp", translate=(0.3, 0.2, 0.6)),
                      sd.sphere("pebble", 0.12), sd.instance("pebble", material="rough", translate=(-0.25, -0.2, 0.15)),
                      sd.instance("pebble", material="glassy", translate=(0.2, -0.25, 0.2)),
                      sd.setup(instrument="cam", width=4, height=4, depth=3))
    paths = {"lyxml": folder / "scene.lyxml", "lyxml after a byte-order mark": folder / "marked.lyxml"}
    paths["lyxml"].write_text(doc)
    paths["lyxml after a byte-order mark"].write_bytes(b"\xEF\xBB\xBF" + doc.encode())
    scene = gable.nodes.Scene("scene")
    assert scene.read(str(paths["lyxml"]))
    for ext, fmt in FORMATS.items():
        paths[ext] = folder / f"scene.{ext}"
        with open(paths[ext], "wb") as f:
            scene.write(f, fmt)
    return paths


def mean_radiance(path):
    return measure(sd.document(sd.importing(path), setup="main"),
                   gable.Raw.quantity.SceneRadiance)


@pytest.mark.parametrize("form", list(FORMATS) + ["lyxml after a byte-order mark"])
def test_every_document_form_renders_alike(files, form):
    expect_agreement(mean_radiance(files[form]), mean_radiance(files["lyxml"]))


def test_a_scene_read_again_takes_each_documents_own_imports(tmp_path):
    # Two documents of one name in two folders, each importing its own
    # part.lyxml: a scene that read the first keeps its folder among its
    # search paths, and must still take the second's part from the second.
    for folder in ("a", "b"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "part.lyxml").write_text(sd.document(sd.uniform_spectrum(f"from_{folder}", 1)))
        (tmp_path / folder / "main.lyxml").write_text(sd.document('<import path="part.lyxml"/>'))
    scene = gable.nodes.Scene("again")
    for folder in ("a", "b"):
        scene.clear()
        assert scene.read(str(tmp_path / folder / "main.lyxml"))
        assert [n.name() for n in scene.getNodes()] == [f"from_{folder}"]


def logged_while(action, *patterns, limit=10.0):
    """The result of `action()`, once the engine's log has told of every
    pattern (its log thread hands messages over a moment later)."""
    seen = []
    gable.onMessage(lambda text, kind: seen.append(text))
    try:
        result = action()
        deadline = time.monotonic() + limit
        while missing := [p for p in patterns if not any(re.search(p, text) for text in list(seen))]:
            assert time.monotonic() < deadline, f"no message matches {missing}:\n" + "".join(seen)
            time.sleep(0.02)
        return result
    finally:
        gable.onMessage(None)


IMPORT_SELECTIONS = {
    # attributes of the import: (names read, the warning; None for none)
    "everything": ("", ["lamp", "ball"], None),
    "a number of element kinds": (' elements="2"', ["ball"], None),
    "a kind's name for a number": (' elements="geometry"', [],
                                   r'elements="geometry" is no number of element kinds, it selects none'),
    "a word for a flag": (' material="maybe"', [], r'material="maybe" is no boolean, it is taken as false'),
    "one kind left out, nothing asked for": (' material="false"', [], r'selects no element kind, nothing is read'),
    "all but one kind": (' all="true" material="false"', ["ball"], None),
}


@pytest.mark.parametrize("case", IMPORT_SELECTIONS)
def test_an_import_that_selects_nothing_says_so(tmp_path, case):
    attributes, names, warning = IMPORT_SELECTIONS[case]
    part = tmp_path / "part.lyxml"
    part.write_text(sd.document(sd.lambertian("lamp"), sd.sphere("ball", 1)))
    scene = gable.nodes.Scene("selected")
    patterns = [warning] if warning else []
    assert logged_while(lambda: scene.readBytes(sd.document(f'<import path="{part}"{attributes}/>').encode()),
                        *patterns)
    assert sorted(n.name() for n in scene.getNodes()) + [g.name() for g in scene.getGeometries()] == names


def with_bad_check_sum(data):
    """Gzip data whose CRC-32 in the trailer no longer matches."""
    d = bytearray(data)
    d[-8] ^= 0x5A
    return bytes(d)


@pytest.mark.parametrize("size", ["small", "large"])
def test_a_damaged_compressed_document_says_so_with_its_file(tmp_path, size):
    # The large one inflates past the decompressor's first 64 KiB before the
    # check fails, the small one not at all: either way the damage is named,
    # not taken for a document cut short or in no known format.
    ball = sd.lambertian("white", 0.5) + sd.sphere("ball", 1) + sd.instance("ball", material="white")
    spheres = "".join(sd.sphere(f"s{i}", 1) for i in range(2000 if size == "large" else 0))
    nodes = gable.nodes.Scene("whole")
    assert nodes.readBytes(sd.document(ball, spheres).encode())
    stream = io.BytesIO()
    nodes.write(stream, gable.nodes.Scene.LYXMLZ)
    path = tmp_path / "scene.lyxmlz"
    path.write_bytes(with_bad_check_sum(stream.getvalue()))
    damage = (r"Compressed document is damaged \(incorrect data check\), its data end there" if size == "large"
              else r"Compressed data damaged \(incorrect data check\)")
    assert logged_while(lambda: gable.nodes.Scene("read").read(str(path)), damage,
                        re.escape(f'"{path}" could not be read')) is False
    with pytest.raises(sd.RenderFailed) as failed:
        sd.render(sd.document(sd.camera(), sd.uniform_sky(), sd.importing(path), sd.setup(), setup="main"), 1,
                  time_limit=30.0)
    assert re.search(damage, str(failed.value)) and str(path) in str(failed.value)


# Older documents name a few types by their former names: each reads as the
# type it became. A plane of tiles in a furnace, written once with the older
# names and once with the current ones: each tile reads the closed form of
# the type it stands for (5 standard errors of its pixels' spread).
def _tile_materials(older):
    import test_bsdfs as tb
    refractive = "roughtransparent" if older else "refractive"
    peak = "peak" if older else "square"
    table = "tabulatedbsdf" if older else "bsdf"
    flat = "zero" if older else "flat"
    return [
        # name: (material text of m<k>, albedo)
        (f'<material type="{table}" name="m0">{tb.lambert(0.6, "brdf")}<bsdf type="black" name="btdf"/></material>',
         0.6),
        # Glass without a medium behind it: nothing to refract into, all
        # passes (index 1 on both sides).
        (f'<material type="generic" name="m1"><bsdf type="{refractive}" name="bsdf"/></material>', 1.0),
        (f'<material type="generic" name="m2"><bsdf type="lambertian" name="bsdf"><filtershader type="uniform" '
         f'name="diffuse"><spectrum type="{peak}" name="spectrum" min="3e-7" max="9e-7" top="0.3"/></filtershader>'
         '</bsdf></material>', 0.3),
        (f'<material type="generic" name="m3"><bsdf type="reflective" name="bsdf">{tb.simple_law(1.0)}'
         f'<roughness type="{flat}" name="roughness"/></bsdf></material>', 1.0),
    ]


def test_older_type_names_read_as_the_types_they_became():
    import test_bsdfs as tb
    import test_more_nodes as mn
    for older in (True, False):
        tiles = _tile_materials(older)
        doc = mn.tile_document([(text, 0) for text, _ in tiles], 0, "path")
        result = sd.render(doc, sd.spp(16))
        assert not result.errors(), result.errors()
        picture = result.pixels()[:, :, 0]
        for k, (_, albedo) in enumerate(tiles):
            pixels = tb.tile_pixels(picture, k)
            assert abs(float(pixels.mean()) - albedo) < 1e-3 * albedo + 5 * float(pixels.std()) / pixels.size ** 0.5, (
                older, k, float(pixels.mean()), albedo)


def test_an_output_under_its_older_class_name_writes_its_table():
    """An instrument of an older document holds its output as a
    "postprocessing": the table it names is what the result writes, the
    sky's radiance 1 in every pixel."""
    sensor = ('<sensor type="energy" name="sensor"/>'
              '<postprocessing type="table" name="o" quantity="sceneradiance" channel="E"/>')
    doc = sd.document(sd.camera(sensor=sensor), sd.uniform_sky(), sd.setup(width=4, height=3), setup="main")
    result = sd.render(doc, sd.spp(8))
    assert result.raw.getDefaultFormat() == "csv"
    rows = result.raw.writeResultBytes("csv").decode().split("\n")
    cells = [[float(v) for v in row.split("\t")] for row in rows if row]
    assert len(cells) == 3 and all(len(row) == 4 for row in cells)
    # Every sample reads 1; the float sums of many drift by parts in 10^5.
    assert all(abs(v - 1.0) < 1e-4 for row in cells for v in row), cells
