"""The Cornell box sample gives its materials on the geometries; the same box
with every material on the instances instead renders the same light."""

import re

import numpy as np

import scenedoc as sd

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True


def materials_on_instances(text):
    """The document with each geometry's material attribute moved to the
    instances of that geometry."""
    of = dict(re.findall(r'<geometry type="mesh" name="(\w+)" material="(\w+)">', text))
    assert len(of) == 8, of
    text = re.sub(r'(<geometry type="mesh" name="\w+") material="\w+">', r"\1>", text)
    return re.sub(r'<instance geometry="(\w+)">', lambda m: f'<instance geometry="{m[1]}" material="{of[m[1]]}">',
                  text)


def test_geometry_and_instance_materials_render_alike(tmp_path):
    text = sd.sample("cornell_box.lyxml").read_text()
    moved = tmp_path / "instances.lyxml"
    moved.write_text(materials_on_instances(text))
    images = []
    for path in (sd.sample("cornell_box.lyxml"), moved):
        doc = sd.document(sd.importing(path), sd.setup("e2e", "camera", "black", 64, 64, depth=8), setup="e2e")
        images.append(sd.render(doc, sd.spp(32)).pixels()[:, :, 1].astype(np.float64))
    lit = images[0].mean()
    assert lit > 0.0
    # The difference of the two pictures, in 8 x 8 tiles, is noise around 0.
    sd.expect_within_sigma(sd.block_means(images[1] - images[0], 8), 0.0, sigmas=4.0, label="difference")
    # The sanitizer build's shorter renders are noisier.
    assert abs(images[1].mean() - lit) < (0.03 if sd.QUICK else 0.01) * lit
