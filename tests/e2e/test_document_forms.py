"""One scene written in the XML document form and rewritten by the node
library in the binary and the compressed XML forms renders
the same: a textured floor (the texture set in the generic material, which
hands it to its BSDF; tiled twice by a uv transform) under a luminous disc
in the sky and an emitting sphere."""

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
    doc = sd.document(ortho("orthocam", "0 0 1", "0 0 -1", 1.0, resolution=4), sky, floor,
                      sd.black_emitter("lamp", sd.uniform_spectrum("base", 1e7)), uv_square("q"),
                      sd.instance("q", material="floor"), sd.sphere("ball", 0.1),
                      sd.instance("ball", material="lamp", translate=(0.3, 0.2, 0.6)),
                      sd.setup(instrument="cam", width=4, height=4, depth=3))
    paths = {"lyxml": folder / "scene.lyxml"}
    paths["lyxml"].write_text(doc)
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


@pytest.mark.parametrize("form", list(FORMATS))
def test_every_document_form_renders_alike(files, form):
    expect_agreement(mean_radiance(files[form]), mean_radiance(files["lyxml"]))
