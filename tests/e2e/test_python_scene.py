"""A scene built node by node through the Python module's scene side renders
the same light as the same scene written as a document, and keeps doing so
after a save and a load."""

import math
import threading
import time
import types
from xml.etree import ElementTree

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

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


def lamp_material(name, base):
    """A black material whose Lambertian emitter radiates the spectral
    radiance `base` (a spectrum node)."""
    lamp = nodes.material.Generic(name)
    lamp.setBsdf(nodes.bsdf.Black("bsdf"))
    emitter = nodes.emitter.Lambertian("emitter")
    emitter.setMetric("basespectrum")
    emitter.setQuantity("specrad")
    emitter.setMultiplier(1.0)
    emitter.setBase(base)
    lamp.setChild(emitter)  # the emitter slot holds no node by default
    return lamp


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

    base = nodes.spectrum.Uniform("base")
    base.setValue(2.0)
    s.add(lamp_material("lamp", base), keepOriginal=False)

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


# ---------------------------------------------------------------------------
# The two sample physics checks built in Python: whatever encoding the scene
# is saved in, the engine measures the same light as from the Python scene.

FORMATS = [(nodes.Scene.LYXML, "w", ".lyxml"), (nodes.Scene.LYBIN, "wb", ".lybin"),
           (nodes.Scene.LYXMLZ, "wb", ".lyxmlz"), (nodes.Scene.LYBINZ, "wb", ".lybinz")]


def white(name, albedo):
    m = nodes.material.Generic(name)
    bsdf = nodes.bsdf.Lambertian("bsdf")
    diffuse = nodes.filtershader.Constant("diffuse")
    diffuse.setValue(albedo)
    bsdf.setDiffuse(diffuse)
    m.setBsdf(bsdf)
    return m


def uniform_sky_and_setup(s, instrument, resolution, depth):
    sky = nodes.environment.Uniform("sky")
    sky.setNormalize("avgrad")
    sky.setValue(1.0)
    s.add(sky)
    setup = nodes.setup.Default("main")
    setup.setXresolution(resolution)
    setup.setYresolution(resolution)
    setup.setLightpathdepth(depth)
    setup.setInstrument(linked(nodes.instrument.Linked, "instrument", instrument))
    setup.setEnvironment(linked(nodes.environment.Linked, "environment", "sky"))
    s.add(setup)
    s.setActiveSetup("main")


def square(name, material):
    """The 2 m square of the plane y = 0, facing +y, with texture coordinates."""
    m = nodes.geometries.Mesh(name, np.array([(-1, 0, -1), (-1, 0, 1), (1, 0, 1), (1, 0, -1)], dtype=np.float64),
                              np.array([(0, 1, 0)] * 4, dtype=np.float32),
                              np.array([[0, 1, 2], [0, 2, 3]], dtype=np.int32),
                              np.array([(0, 0), (0, 1), (1, 1), (1, 0)], dtype=np.float32))
    m.setMaterial(material)
    return m


def irradiance_plane():
    """A light map over a horizontal plane under a uniform sky of radiance
    1: a cosine receiver under it receives pi."""
    s = nodes.Scene("irradiance")
    lightmap = nodes.instrument.Lightmap("map")
    lightmap.setMaterial("receptor")
    lightmap.setSensor(nodes.sensor.Energy("sensor"))
    s.add(lightmap)
    s.add(white("receptor", 0.5))
    s.add(square("plane", "receptor"), keepOriginal=False)
    i = nodes.Instance()
    i.setGeometryName("plane")
    s.add(i, keepOriginal=False)
    uniform_sky_and_setup(s, "map", 8, 1)
    return s


def white_furnace():
    """White balls on a white floor under a uniform sky of radiance 1: no
    surface absorbs, so every pixel reads 1. The balls carry their own
    material node, the floor names its material."""
    s = nodes.Scene("furnace")
    cam = nodes.instrument.Idealrectcam("cam")
    cam.setPos([0, 2, 2.5])
    cam.setForwards([0, -1.7, -2.5])
    cam.setUp([0, 1, 0])
    cam.setSensor_ar(1.0)
    cam.setFocallength(0.035)
    cam.setFnumber(16)
    cam.setSensor(nodes.sensor.Energy("sensor"))
    s.add(cam)
    s.add(white("white", 1.0))
    s.add(square("floor", "white"), keepOriginal=False)
    s.add(nodes.geometries.Sphere("ball", 0.5), keepOriginal=False)
    floor = nodes.Instance()
    floor.setGeometryName("floor")
    s.add(floor, keepOriginal=False)
    for x, z in ((-0.5, 0.0), (0.5, 0.0), (0.0, -0.8660254)):
        ball = nodes.Instance()
        ball.setGeometryName("ball")
        ball.setTransform(np.array([[1, 0, 0, x], [0, 1, 0, 0.5], [0, 0, 1, z], [0, 0, 0, 1]], dtype=np.float64))
        ball.setMaterial(white("own", 1.0))
        s.add(ball, keepOriginal=False)
    uniform_sky_and_setup(s, "cam", 16, 16)
    return s


def render_scene(scene, samples, limit=300.0):
    """Renders a Python scene through Renderer.start; the final result."""
    renderer = gable.Renderer()
    done = threading.Event()
    kept = []
    renderer.onChange(lambda state: done.set() if state == gable.Renderer.idle else None)
    renderer.onFinish(lambda raw: kept.append(raw.copy()))
    renderer.setParameter("num_threads", sd.render_threads(2))
    sd.seed_renderer(renderer)
    renderer.addLocalNode()
    renderer.setHaltCondition(limit, samples, gable.Renderer.halt_cond.stops)
    deadline = time.monotonic() + 180.0
    while not renderer.start(scene):
        assert time.monotonic() < deadline, "the render lock stayed taken"
        time.sleep(0.2)
    assert done.wait(limit + 60.0), "the rendering did not end"
    assert kept and kept[0].channelCount() > 0, "the rendering gave no result"
    return kept[0]


@pytest.mark.parametrize("build, quantity, expected, samples", [
    (irradiance_plane, gable.Raw.quantity.SensorIrradiance, math.pi, 64),
    (white_furnace, gable.Raw.quantity.SceneRadiance, 1.0, 16),
], ids=["irradiance_plane", "white_furnace"])
def test_python_scene_and_its_documents_in_every_encoding_measure_the_same_light(
        tmp_path, build, quantity, expected, samples):
    scene = build()
    images = {"python": render_scene(scene, sd.spp(samples)).pixels(quantity)[:, :, 0]}
    for fmt, mode, suffix in FORMATS:
        path = tmp_path / ("scene" + suffix)
        with open(path, mode) as f:
            scene.write(f, fmt)
        # The engine reads the saved file itself.
        doc = sd.document(sd.importing(path), setup="main")
        images[suffix] = sd.render(doc, sd.spp(samples)).raw.pixels(quantity)[:, :, 0]
    # Blocks of 2 x 2: the irradiance plane's 8 x 8 pixels give 16 estimates
    # (4 of 4 x 4 would leave the Student factor of three degrees of freedom).
    for label, image in images.items():
        sd.expect_within_sigma(sd.block_means(image, 2), expected, label=label)


def test_edits_of_a_loaded_scene_reach_its_document_and_the_rendering(tmp_path):
    path = tmp_path / "plane.lybin"
    with open(path, "wb") as f:
        irradiance_plane().write(f, nodes.Scene.LYBIN)
    s = nodes.Scene("edited")
    assert s.read(str(path)) is True
    # Twice the sky: the plane receives 2 pi.
    [sky] = s.findNodes("environment", "uniform")
    sky.setValue(2.0)
    # Rename the receptor material and follow it in the light map and mesh.
    [receptor] = s.findNodes("material", name="receptor")
    assert receptor.setName("target") is True
    [lightmap] = s.findNodes("instrument", "lightmap")
    lightmap.setMaterial("target")
    s.getMeshes()[0].setMaterial("target")
    # Replace its bsdf child by a blend of two, then remove one of them.
    blend = nodes.bsdf.Blend("bsdf")
    blend.setChild(white("dark", 0.1).getBsdf())
    blend.setChild(nodes.bsdf.Lambertian("other"))
    receptor.setChild(blend)
    stored = receptor.getBsdf()
    assert type(stored) is nodes.bsdf.Blend
    stored.setChild(nodes.Node("bsdf", "delete", "other"))
    # An environment link renamed and relinked to a second sky.
    brighter = nodes.environment.Uniform("brighter")
    brighter.setNormalize("avgrad")
    brighter.setValue(2.0)
    s.add(brighter)
    [setup] = s.findNodes("setup", name="main")
    setup.getEnvironment().setTarget("brighter")
    sky.setValue(5.0)  # no longer rendered
    text = s.print()
    for present in ('name="target"', 'material="target"', 'type="blend"', 'target="brighter"'):
        assert present in text
    assert 'name="other"' not in text and 'receptor' not in text
    written = tmp_path / "edited.lybinz"
    with open(written, "wb") as f:
        s.write(f, nodes.Scene.LYBINZ)
    image = sd.render(sd.document(sd.importing(written), setup="main"), sd.spp(64)).raw.pixels(
        gable.Raw.quantity.SensorIrradiance)[:, :, 0]
    sd.expect_within_sigma(sd.block_means(image, 4), 2.0 * math.pi, label="edited")


# ---------------------------------------------------------------------------
# The Cornell box sample, once built node by node in Python and once read
# by the node library and saved again: both give back its light and the
# image means of two established renderers, as the sample document does.


def cornell_from_nodes():
    """The sample box of cornell_box.lyxml made from Python nodes; only the
    walls' corner coordinates (millimetres) are taken from the sample."""
    def rgb(name, c):
        s = nodes.spectrum.Rgb(name)
        s.setRgb(list(c))
        s.setGamma(1.0)
        return s

    s = nodes.Scene("cornell")
    cam = nodes.instrument.Idealrectcam("camera")
    cam.setPos([0.278, 0.273, -0.8])
    cam.setForwards([0, 0, 1])
    cam.setUp([0, 1, 0])
    cam.setSensor_width(0.025)
    cam.setSensor_ar(1.0)
    cam.setFocallength(0.035)
    cam.setFnumber(1000)
    cam.setShutter(1)
    cam.setPixelfilter("box")
    cam.setSensor(nodes.sensor.Ciexyz("sensor"))
    s.add(cam)
    s.add(nodes.environment.Black("black"))
    for name, albedo in (("white", (0.73,) * 3), ("red", (0.63, 0.065, 0.05)), ("green", (0.14, 0.45, 0.091))):
        m = nodes.material.Generic(name)
        diffuse = nodes.filtershader.Uniform("diffuse")
        diffuse.setSpectrum(rgb("spectrum", albedo))
        bsdf = nodes.bsdf.Lambertian("bsdf")
        bsdf.setDiffuse(diffuse)
        m.setBsdf(bsdf)
        s.add(m)
    s.add(lamp_material("light", rgb("base", (17, 12, 4))))
    for g in ElementTree.parse(sd.sample("cornell_box.lyxml")).getroot().findall("geometry"):
        data = g.find("data")
        mesh = nodes.geometries.Mesh(
            g.get("name"), np.array(data.find("vertices").text.split(), np.float64).reshape(-1, 3),
            np.array(data.find("normals").text.split(), np.float32).reshape(-1, 3),
            np.array(data.find("tris").text.split(), np.int32).reshape(-1, 3))
        mesh.setMaterial(g.get("material"))
        s.add(mesh, keepOriginal=False)
        placed = nodes.Instance()
        placed.setGeometryName(g.get("name"))
        placed.setTransform(np.diag([0.001, 0.001, 0.001, 1.0]))
        s.add(placed, keepOriginal=False)
    return s


def cornell_read_by_the_node_library():
    """The sample as the node library reads it: its walls give their BSDF's
    diffuse shader straight under the material, each its own colour."""
    s = nodes.Scene("cornell")
    assert s.read(str(sd.sample("cornell_box.lyxml"))) is True
    return s


@pytest.fixture(scope="module")
def white_luminance():
    from test_cornell import white_luminance as luminance
    return luminance()


@pytest.mark.parametrize("build", [cornell_from_nodes, cornell_read_by_the_node_library], ids=["built", "read"])
def test_cornell_box_from_the_python_scene_gives_back_the_light_and_the_peers_means(
        tmp_path, build, white_luminance):
    from test_cornell import LIGHT, LIGHT_BOUND, PEERS, SIZE, light_pixels
    path = tmp_path / "cornell.lybin"
    with open(path, "wb") as f:
        build().write(f, nodes.Scene.LYBIN)
    doc = sd.document(sd.importing(path), sd.setup("e2e", "camera", "black", SIZE, SIZE, depth=8), setup="e2e")
    result = sd.render(doc, sd.spp(48, quick_divisor=4), threads=2)
    xyz = np.stack([result.channel(c) for c in ("X", "Y", "Z")], axis=-1).astype(np.float64)
    rgb = sd.xyz_to_linear_srgb(xyz) / white_luminance
    cols, rows = light_pixels()
    light = rgb[cols, rows].reshape(-1, 3).mean(axis=0)
    # The bound of the sample's own test (test_cornell.py).
    assert np.all(np.abs(light / LIGHT - 1) < LIGHT_BOUND), light
    means = rgb.reshape(-1, 3).mean(axis=0)
    assert np.all(np.abs(means / PEERS - 1) < 0.03), means


# ---------------------------------------------------------------------------
# Documents read by the node library and saved again render as they were.


def resaved_by_the_node_library(doc, tmp_path, name):
    """A document that imports the node library's binary copy of `doc`."""
    s = nodes.Scene(name)
    assert s.readBytes(doc.encode()) is True
    path = tmp_path / f"{name}.lybin"
    with open(path, "wb") as f:
        s.write(f, nodes.Scene.LYBIN)
    return sd.document(sd.importing(path), setup="main")


# Tabulated spectra in the forms the engine reads, read by the node library
# and saved again: a uniform sky of each gives the luminance of its integral.


@pytest.mark.parametrize("element, points", [
    ('<spectrum type="tabulated" name="spectrum">5.3e-7 0 5.4e-7 2e9 5.5e-7 3e9 5.6e-7 1e9 5.7e-7 0</spectrum>',
     [(530, 0), (540, 2e9), (550, 3e9), (560, 1e9), (570, 0)]),
    # Values over evenly spaced wavelengths, in nanometres and micrometres.
    ('<spectrum type="tabulated" name="spectrum" start="500" end="600" num="3" unit="nm">1e9 3e9 2e9</spectrum>',
     [(500, 1e9), (550, 3e9), (600, 2e9)]),
    ('<spectrum type="tabulated" name="spectrum" start="0.45" end="0.65" num="5" unit="uM">0 1e9 3e9 1e9 0</spectrum>',
     [(450, 0), (500, 1e9), (550, 3e9), (600, 1e9), (650, 0)]),
], ids=["pairs", "nanometres", "micrometres"])
def test_tabulated_sky_read_and_saved_by_the_node_library_keeps_its_luminance(tmp_path, element, points):
    from test_spectra import RTOL, sky_document, xyz
    r = sd.render(resaved_by_the_node_library(sky_document(element), tmp_path, "sky"), sd.spp(256))
    v = r.pixels().astype(np.float64).reshape(-1, 3).mean(axis=0)
    nm, values = np.array(points, dtype=np.float64).T
    expected = xyz(lambda l: np.interp(l * 1e9, nm, values))
    assert np.allclose(v, expected, rtol=RTOL), f"{v} against {expected}"


def test_clone_material_read_and_saved_by_the_node_library_reads_its_source_albedo(tmp_path):
    """A floor of a clone (its source named by an attribute, as users write
    it) of a Lambertian of albedo 0.45 fills the view of an orthographic
    camera under a uniform sky of radiance 1: it reads 0.45, from the
    document and from the node library's copy of it."""
    cam = ('<instrument type="orthocam" name="cam" pos="0 0 5" forwards="0 0 -1" up="0 1 0" width="1" height="1" '
           'pixelfilter="box"><sensor type="energy" name="sensor"/></instrument>')
    doc = sd.document(cam, sd.uniform_sky(), sd.lambertian("lamb045", 0.45),
                      '<material type="clone" name="floor" target="lamb045"/>',
                      sd.quad("floor", [(-1, -1, 0), (1, -1, 0), (1, 1, 0), (-1, 1, 0)], material="floor"),
                      sd.instance("floor"), sd.setup(width=8, height=8, depth=4), setup="main")
    for label, text in (("document", doc), ("saved", resaved_by_the_node_library(doc, tmp_path, "clone"))):
        image = sd.render(text, sd.spp(64)).pixels()[:, :, 0].astype(np.float64)
        sd.expect_within_sigma(sd.block_means(image, 2), 0.45, label=label)


def test_material_irradiance_of_one_named_target_read_and_saved_by_the_node_library(tmp_path):
    """A material-irradiance instrument whose target list is the one name
    of a plane's material, as users write it, under a uniform sky of
    radiance 1: the plane receives pi, from the document and from the node
    library's copy of it."""
    plane = sd.quad("plane", [(-1, -1, 0), (1, -1, 0), (1, 1, 0), (-1, 1, 0)], material="receptor")
    doc = sd.document('<instrument type="materialirrad" name="inst" matlist="receptor">'
                      '<sensor type="energy" name="sensor"/></instrument>', sd.uniform_sky(),
                      sd.lambertian("receptor", 0.5), plane, sd.instance("plane"),
                      sd.setup(instrument="inst", width=1, height=1, depth=1), setup="main")
    for label, text in (("document", doc), ("saved", resaved_by_the_node_library(doc, tmp_path, "target"))):
        r = sd.render(text, sd.spp(4096, quick_divisor=4))
        irradiance = float(r.raw.pixels(gable.Raw.quantity.SensorIrradiance)[0, 0, 0])
        assert irradiance == pytest.approx(math.pi, rel=0.01), label


# ---------------------------------------------------------------------------
# Every node class of the Python module (its classes are made from the node
# library's registry), every value it offers set to another one, keeps all
# of them through a save and a load in each encoding.

HARD_NUMBERS = [0.1, 1 / 3, 1e-30, 1e30, 5e-324, -0.0, 2 / 3e7]
AWKWARD_TEXT = "Grüße & <tag> \"q\" 'a' €"


def node_classes():
    for category in sorted(dir(nodes)):
        module = getattr(nodes, category)
        if isinstance(module, types.ModuleType) and category != "geometries":
            for name in sorted(dir(module)):
                cls = getattr(module, name)
                if isinstance(cls, type) and issubclass(cls, nodes.Node):
                    yield f"{category}.{name}", cls


def accessors(node):
    """The (name, getter, setter) of every value a node offers, choices first."""
    pairs = [(g[3:], getattr(node, g), getattr(node, "set" + g[3:])) for g in dir(node)
             if g.startswith("get") and g not in ("getId", "getPtr", "getChild") and hasattr(node, "set" + g[3:])]
    return sorted(pairs, key=lambda p: (not hasattr(node, f"get{p[0]}Choices"), p[0]))


def other_value(node, name, value, k):
    if isinstance(value, nodes.Node) or (name == "Raw" and node.className() == "spectrum"):
        return None  # (a tabulated spectrum's pairs are its data table, set as such)
    if isinstance(value, bool):
        return not value
    if isinstance(value, int):
        return value + 1
    if isinstance(value, float):
        return HARD_NUMBERS[k % len(HARD_NUMBERS)]
    if isinstance(value, str):
        choices = getattr(node, f"get{name}Choices", lambda: [])()
        if choices:
            # Another choice; a choice of one has nothing else to take.
            others = [c for c in choices if c != value]
            return others[-1] if others else None
        return AWKWARD_TEXT
    if isinstance(value, bytes):
        return b"\x00<&\xff\x80"
    if isinstance(value, np.ndarray) and name == "Raw" and node.className() == "avspectrum":
        # Only a whole table is written: numwl wavelengths, then rows of an
        # angle and one value per wavelength.
        w = getattr(node, "getNumwl", lambda: 0)()
        return np.array([HARD_NUMBERS[(k + i) % len(HARD_NUMBERS)] for i in range(3 * w + 2)], dtype=value.dtype)
    if isinstance(value, dict) and list(value) == ["space", "coord"]:
        # A colour: its space, other coordinates.
        return {"space": value["space"], "coord": [HARD_NUMBERS[(k + i) % len(HARD_NUMBERS)] for i in range(3)]}
    if isinstance(value, dict):
        # Numbers for the columns of numbers; a table with a column of
        # whole numbers takes whole numbers in every column.
        # (A tabulated spectrum keeps its pairs as floats: give it floats.)
        kind = np.float32 if node.className() == "spectrum" else np.float64
        numbers = {column: np.array([HARD_NUMBERS[(k + c + i) % len(HARD_NUMBERS)] for i in range(2)], kind)
                   .astype(np.float64) for c, column in enumerate(value)}
        try:
            getattr(node, "set" + name)(numbers)
        except (OverflowError, ValueError):
            numbers = {column: np.array([7, 3], dtype=np.int32) for column in value}
            getattr(node, "set" + name)(numbers)
        # A column of labels (text that the description fixes) is no data
        # and is not written: leave it alone.
        held = getattr(node, "get" + name)()
        return {column: items for column, items in numbers.items() if not any(isinstance(v, str) for v in held[column])}
    if isinstance(value, np.ndarray):
        shape = value.shape if value.size else (2,) + value.shape[1:]
        items = [7, -1, 2 ** 31 - 1] if value.dtype.kind in "iu" else HARD_NUMBERS
        flat = [items[(k + i) % len(items)] for i in range(int(np.prod(shape)))]
        return np.array(flat, dtype=value.dtype).reshape(shape)
    return None


def exact(value):
    """A value in a form that compares equal only when every bit does."""
    if isinstance(value, nodes.Node):
        return value.print()
    if isinstance(value, float):
        return value.hex()
    if isinstance(value, np.ndarray):
        return value.dtype.str, value.tobytes()
    if isinstance(value, dict):
        return {column: [exact(v) for v in items] for column, items in value.items()}
    return type(value).__name__, value


def shown(get):
    """The getter's value, or "hidden" for a parameter that the selected
    choices hide (its getter raises)."""
    try:
        return get()
    except ValueError as e:
        if "does not exist for the selected" not in str(e):
            raise
        return "hidden"


def snapshot(node):
    return {name: exact(shown(get)) for name, get, _ in accessors(node)} | {"": node.print()}


def filled_node(cls, i):
    """A node of the class, number i, with every value it offers set to
    another one, a comment and an id."""
    node = cls(f"probe {i} {AWKWARD_TEXT}")
    node.setComments("a comment & <tag>\nits second line")
    node.setId(i)
    for k, (name, get, set_value) in enumerate(accessors(node)):
        current = shown(get)
        if current == "hidden":
            continue  # a parameter of a choice not selected
        value = other_value(node, name, current, k)
        try:
            if value is not None:
                set_value(value)
        except RuntimeError:
            pass  # a parameter of a choice not selected (it gave an empty value)
    return node


def test_every_node_class_keeps_every_value_through_each_encoding(tmp_path):
    scene = nodes.Scene("every")
    made = {}
    for i, (label, cls) in enumerate(node_classes()):
        node = filled_node(cls, i)
        made[label] = (node.className(), node.name(), snapshot(node))
        scene.add(node)
    assert len(made) > 150
    for fmt, mode, suffix in FORMATS:
        path = tmp_path / ("every" + suffix)
        with open(path, mode, encoding=None if "b" in mode else "utf-8") as f:
            scene.write(f, fmt)
        loaded = nodes.Scene("loaded")
        assert loaded.read(str(path)) is True
        changed = []
        for label, (class_name, name, before) in made.items():
            found = loaded.findNodes(class_name, name=name)
            after = snapshot(found[0]) if len(found) == 1 else {}
            changed += [f"{label}.{key}: {before[key]} -> {after.get(key)}"
                        for key in before if after.get(key) != before[key]]
        assert not changed, f"{suffix}:\n" + "\n".join(changed[:40])
