"""A scene built node by node through the Python module's scene side renders
the same light as the same scene written as a document, and keeps doing so
after a save and a load."""

import numpy as np

import scenedoc as sd
from lyric import gable

nodes = gable.nodes
ALBEDO = (0.8, 0.5, 0.2)
FLOOR = [(-1, -1, -3), (1, -1, -3), (1, 1, -3), (-1, 1, -3)]
# Behind the camera, facing the floor.
LAMP = [(-5, 5, 1), (5, 5, 1), (5, -5, 1), (-5, -5, 1)]


def quad_mesh(name, corners):
    p = np.array(corners, dtype=np.float64)
    normal = np.cross(p[1] - p[0], p[2] - p[0])
    normal /= np.linalg.norm(normal)
    return nodes.geometries.Mesh(name, p, np.array([normal] * 4, dtype=np.float32),
                                 np.array([[0, 1, 2], [0, 2, 3]], dtype=np.int32))


def linked(cls, name, target):
    link = cls(name)
    link.setTarget(target)
    return link


def python_scene():
    s = nodes.Scene("studio")
    white = nodes.material.Generic("white")
    bsdf = nodes.bsdf.Lambertian("bsdf")
    diffuse = nodes.filtershader.Uniform("diffuse")
    colour = nodes.spectrum.Rgb("spectrum")
    colour.setRgb(list(ALBEDO))
    colour.setGamma(1.0)
    diffuse.setSpectrum(colour)
    bsdf.setDiffuse(diffuse)
    white.setBsdf(bsdf)
    s.add(white, keepOriginal=False)

    lamp = nodes.material.Generic("lamp")
    lamp.setBsdf(nodes.bsdf.Black("bsdf"))
    emitter = nodes.emitter.Lambertian("emitter")
    emitter.setMetric("basespectrum")
    emitter.setQuantity("specrad")
    emitter.setMultiplier(1.0)
    base = nodes.spectrum.Uniform("base")
    base.setValue(2.0)
    emitter.setBase(base)
    lamp.setChild(emitter)  # the emitter slot holds no node by default
    s.add(lamp, keepOriginal=False)

    cam = nodes.instrument.Idealrectcam("cam")
    cam.setPos([0, 0, 0])
    cam.setForwards([0, 0, -1])
    cam.setUp([0, 1, 0])
    cam.setSensor_width(0.036)
    cam.setFocallength(0.05)
    cam.setFnumber(16)
    cam.setShutter(0.01)
    cam.setSensor(nodes.sensor.Energy("sensor"))
    s.add(cam)
    s.add(nodes.environment.Black("sky"))
    setup = nodes.setup.Default("main")
    setup.setXresolution(16)
    setup.setYresolution(16)
    setup.setHalttime(600)
    setup.setHaltspp(1000000)
    setup.setLightpathdepth(1)
    setup.setBackpathdepth(9)
    setup.setInstrument(linked(nodes.instrument.Linked, "instrument", "cam"))
    setup.setEnvironment(linked(nodes.environment.Linked, "environment", "sky"))
    s.add(setup)
    s.setActiveSetup("main")

    floor = quad_mesh("floor", FLOOR)
    floor.setMaterial("white")
    s.add(floor, keepOriginal=False)
    s.add(quad_mesh("lamp", LAMP), keepOriginal=False)
    for geometry, material in (("floor", None), ("lamp", "lamp")):
        i = nodes.Instance()
        i.setGeometryName(geometry)
        if material:
            i.setMaterial(linked(nodes.material.Linked, "material", material))
        s.add(i, keepOriginal=False)
    return s


def written_document():
    return sd.document(
        sd.lambertian("white", ALBEDO),
        sd.black_emitter("lamp", sd.uniform_spectrum("base", 2.0)),
        sd.camera("cam", sensor="energy"),
        sd.black_sky("sky"),
        sd.setup("main", "cam", "sky", 16, 16),
        sd.quad("floor", FLOOR, material="white"),
        sd.quad("lamp", LAMP),
        sd.instance("floor"),
        sd.instance("lamp", material="lamp"),
        setup="main")


def test_python_built_scene_renders_as_the_written_document(tmp_path):
    built = python_scene()
    path = tmp_path / "studio.lybin"
    with open(path, "wb") as f:
        built.write(f, nodes.Scene.LYBIN)
    loaded = nodes.Scene("loaded")
    assert loaded.read(str(path)) is True
    images = [sd.render(doc, sd.spp(64)).pixels()[:, :, 0].astype(np.float64)
              for doc in (written_document(), built.print(), loaded.print())]
    reference = images[0]
    assert reference.mean() > 0.0
    for image, label in zip(images[1:], ("built", "loaded")):
        sd.expect_within_sigma(sd.block_means(image - reference, 4), 0.0, label=label)
