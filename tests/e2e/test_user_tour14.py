"""A tool developer's tour, the one who builds scenes in code rather than by
hand: through the node library's C API from a small C host
(c_scene_host.c, built against the public header and linked with
libgableNode alone) and through the Python module's node classes.

- One scene built through the C API (a floor of a Lambertian material of
  albedo rho, placed by its instance's matrix, under a uniform sky of
  radiance L whose spectrum is a table; an irradiance view and an
  orthographic camera above it),
  written in each encoding the library writes: each file read back by the
  library gives the first XML document again, and the engine reads each
  one to the physics: the floor receives pi L and returns rho L, in every
  encoding alike, bound by the renderings' own spread.
- The same scene built by a C++ host with the typed node classes that the
  library's generator writes (typedNode.hpp, compiled without Python)
  is the same document; their accessors of a choice's parameters read
  what the choice holds.
- The same scene built through the Python module's node classes (numbers,
  vectors, choices by name and by their index in the list of choices,
  a spectrum's table and the raw pairs it makes, children, links, a mesh from numpy arrays with texture coordinates, an
  instance with a matrix) prints the very document the C host wrote, and
  keeps it through a save and a load in each encoding.
- A large mesh (10^6 triangles, 2 x 10^5 in quick mode) given as numpy
  arrays arrives whole, without a Python call per vertex, and comes back
  whole from a saved binary document.
- The mistakes such a developer makes, each told through the library's
  own channel (a false or null result with a message in the library's log,
  a Python exception naming node and parameter): an unknown class, type or
  parameter, a word where a number belongs, a value out of range, a choice
  the parameter lacks, a child of the wrong class, a mesh whose triangles
  name vertices it lacks, a path that cannot be written, and a direction
  (a sun's, a camera's) of length zero, which gives no direction and is
  refused, the direction held kept; a material linked to itself, which the
  engine then refuses naming the loop, and one linked to a material of
  another scene, which the engine says it does not find.
"""

import io
import math
import os
import pathlib
import re
import shutil
import subprocess

import numpy as np
import pytest

import scenedoc as sd
import transportcheck as tc
from lyric import gable
from test_python_scene import linked, white

HERE = pathlib.Path(__file__).resolve().parent
nodes = gable.nodes
RHO, L = 0.4, 2.5
# The sky's spectrum (floor_square.h): wavelengths (m) and relative values.
SKY_TABLE = np.array([(3.8e-7, 1.0), (5.8e-7, 2.0), (7.8e-7, 0.5)])
FORMATS = {"lyxml": nodes.Scene.LYXML, "lybin": nodes.Scene.LYBIN, "lyxmlz": nodes.Scene.LYXMLZ,
           "lybinz": nodes.Scene.LYBINZ}
needs_cc = pytest.mark.skipif(shutil.which("cc") is None, reason="no C compiler")


def node_library():
    """The node library beside the engine library of the build under test."""
    return pathlib.Path(os.environ["GABLE_LIBRARY"]).resolve().parents[1] / "nodelib" / "libgableNode.so"


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    if shutil.which("cc") is None:
        pytest.skip("no C compiler")
    folder = tmp_path_factory.mktemp("host")
    library = node_library()
    sanitize = ["-fsanitize=thread"] if "libtsan" in os.environ.get("LD_PRELOAD", "") else []
    built = subprocess.run(["cc", "-std=c11", "-Wall", "-Werror", *sanitize, f"-I{sd.ROOT / 'nodelib'}",
                            "-o", str(folder / "host"), str(HERE / "c_scene_host.c"), str(library),
                            f"-Wl,-rpath,{library.parent}", "-Wl,--allow-shlib-undefined"],
                           capture_output=True, text=True)
    assert built.returncode == 0, built.stderr
    return folder / "host"


def run(host, *args):
    done = subprocess.run([str(host), *map(str, args)], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, f"the host ended with {done.returncode}:\n{done.stdout[-2000:]}{done.stderr[-2000:]}"
    return done.stdout


@pytest.fixture(scope="module")
def written(host, tmp_path_factory):
    """The C host's scene in the four encodings: {format: path}."""
    folder = tmp_path_factory.mktemp("scene")
    out = run(host, "build", folder, RHO, L)
    assert "refused" not in out, out
    for fmt in FORMATS:
        assert f"wrote {fmt} 1" in out, out
        assert f"same {fmt} 1" in out, f"{fmt} read back is not the document written:\n{out}"
    return {fmt: folder / f"scene.{fmt}" for fmt in FORMATS}


SETUPS = {"meter": (gable.Raw.quantity.SceneIrradiance, math.pi * L),
          "camera": (gable.Raw.quantity.SceneRadiance, RHO * L)}


@pytest.mark.parametrize("setup", SETUPS)
def test_a_scene_built_in_c_reads_its_physics_in_every_encoding(written, setup):
    quantity, expected = SETUPS[setup]
    seeds = tc.seed_set(4)
    readings = {}
    for fmt, path in written.items():
        readings[fmt] = tc.measure(sd.document(sd.importing(path), setup=setup), quantity, seeds=seeds)
        tc.expect_physical(readings[fmt], expected)
    for fmt in ("lybin", "lyxmlz", "lybinz"):
        tc.expect_agreement(readings[fmt], readings["lyxml"])


def test_the_typed_classes_of_a_cpp_host_build_the_document_the_c_host_wrote(written, tmp_path):
    """The generated typed classes (typedNode.hpp of the build) over the
    node wrappers, compiled into a C++ host without Python: its scene,
    whose sky's radiance it reads back through the accessor of a choice's
    parameter, is the C host's document."""
    if shutil.which("c++") is None:
        pytest.skip("no C++ compiler")
    build = node_library().parents[1]
    sanitize = ["-fsanitize=thread"] if "libtsan" in os.environ.get("LD_PRELOAD", "") else []
    host = tmp_path / "typed"
    built = subprocess.run(["c++", "-std=c++17", "-Wall", "-Werror", *sanitize, "-DGABLE_NODE_WRAPPERS_ONLY",
                            f"-I{build / 'python' / 'nodebindings'}", f"-I{sd.ROOT / 'python'}",
                            f"-I{sd.ROOT / 'nodelib'}", f"-I{sd.ROOT / 'api'}", "-o", str(host),
                            str(HERE / "cpp_typed_host.cpp"), str(sd.ROOT / "python" / "py_nodewrappers.cpp"),
                            str(node_library()), f"-Wl,-rpath,{node_library().parent}",
                            "-Wl,--allow-shlib-undefined"], capture_output=True, text=True)
    assert built.returncode == 0, built.stderr[-3000:]
    assert run(host, RHO, L) == written["lyxml"].read_text()


# ---------------------------------------------------------------------------
# The same scene through the Python module


def view(cls, name):
    v = cls(name)
    v.setPos([0, 0, 1])
    v.setForwards([0, 0, -1])
    v.setUp([0, 1, 0])
    v.setWidth(1.0)
    v.setHeight(1.0)
    v.setSensor(nodes.sensor.Energy("sensor"))
    return v


def python_scene():
    s = nodes.Scene("floor under a sky")
    s.add(white("floor", RHO), keepOriginal=False)
    sky = nodes.environment.Uniform("sky")
    # A choice by its index in the list of choices.
    sky.setNormalize(sky.getNormalizeChoices()[4])
    sky.setValue(L)
    shape = nodes.spectrum.Tabulated("spectrum")
    shape.setData({"wl": SKY_TABLE[:, 0], "val": SKY_TABLE[:, 1]})
    sky.setSpectrum(shape)
    s.add(sky)
    s.add(view(nodes.instrument.Irradorthoview, "meter"))
    s.add(view(nodes.instrument.Orthocam, "cam"))
    for name, instrument in (("meter", "meter"), ("camera", "cam")):
        setup = nodes.setup.Default(name)
        setup.setXresolution(4)
        setup.setYresolution(4)
        setup.setLightpathdepth(1)
        setup.setHalttime(600)
        setup.setInstrument(linked(nodes.instrument.Linked, "instrument", instrument))
        setup.setEnvironment(linked(nodes.environment.Linked, "environment", "sky"))
        s.add(setup)
    s.setActiveSetup("meter")
    square = nodes.geometries.Mesh("square", np.array([(-1, -1, 0), (1, -1, 0), (1, 1, 0), (-1, 1, 0)], np.float64),
                                   np.array([(0, 0, 1)] * 4, np.float32), np.array([(0, 1, 2), (0, 2, 3)], np.int32),
                                   np.array([(0, 0), (1, 0), (1, 1), (0, 1)], np.float32))
    s.add(square, keepOriginal=False)
    placed = nodes.Instance()
    placed.setGeometryName("square")
    placed.setTransform(np.array([[2, 0, 0, 0.1], [0, 2, 0, -0.1], [0, 0, 1, 0.25], [0, 0, 0, 1]], np.float64))
    placed.setMaterial(linked(nodes.material.Linked, "material", "floor"))
    s.add(placed, keepOriginal=False)
    return s


def test_the_python_scene_is_the_document_the_c_host_wrote(written, tmp_path):
    scene = python_scene()
    assert scene.print() == written["lyxml"].read_text()
    [sky] = scene.findNodes("environment", "uniform")
    assert sky.getNormalize() == "avgrad" and sky.getValue() == L
    assert np.array_equal(sky.getSpectrum().getRaw(), SKY_TABLE.astype(np.float32).ravel())
    [placed] = scene.getInstances()
    assert np.array_equal(placed.getTransform()[:3], [[2, 0, 0, 0.1], [0, 2, 0, -0.1], [0, 0, 1, 0.25]])
    for fmt, code in FORMATS.items():
        path = tmp_path / f"python.{fmt}"
        with open(path, "w" if code == nodes.Scene.LYXML else "wb") as f:
            scene.write(f, code)
        loaded = nodes.Scene("loaded")
        assert loaded.read(str(path)) is True
        assert loaded.print() == written["lyxml"].read_text(), fmt
        [mesh] = loaded.getMeshes()
        assert np.array_equal(mesh.getUvs(), [(0, 0), (1, 0), (1, 1), (0, 1)]), fmt


# ---------------------------------------------------------------------------
# A large mesh through numpy arrays

class CountedArray(np.ndarray):
    """An array that counts the Python-level item reads made of it."""
    reads = 0

    def __getitem__(self, key):
        CountedArray.reads += 1
        return super().__getitem__(key)


def grid(n):
    """A flat n x n grid of vertices: 2 (n - 1)^2 triangles."""
    g = np.linspace(-1.0, 1.0, n)
    x, y = np.meshgrid(g, g)
    vertices = np.stack([x.ravel(), y.ravel(), np.zeros(n * n)], axis=1)
    normals = np.tile(np.array([0, 0, 1], np.float32), (n * n, 1))
    k = np.arange(n * n).reshape(n, n)
    a, b, c, d = k[:-1, :-1].ravel(), k[:-1, 1:].ravel(), k[1:, 1:].ravel(), k[1:, :-1].ravel()
    triangles = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)]).astype(np.int32)
    return vertices, normals, triangles


def test_a_large_mesh_from_numpy_arrives_whole_and_comes_back_whole(tmp_path):
    n = 318 if sd.QUICK else 709  # 2 x 10^5 or 10^6 triangles
    vertices, normals, triangles = grid(n)
    counted = [a.view(CountedArray) for a in (vertices, normals, triangles)]
    CountedArray.reads = 0
    mesh = nodes.geometries.Mesh("big", *counted)
    assert CountedArray.reads == 0, "the mesh read its arrays item by item through Python"
    assert mesh.numPrimitives() == len(triangles) >= (2 * 10 ** 5 if sd.QUICK else 10 ** 6)
    assert np.array_equal(mesh.getVertices(), vertices) and np.array_equal(mesh.getTriangles(), triangles)
    scene = nodes.Scene("big")
    scene.add(mesh, keepOriginal=False)
    path = tmp_path / "big.lybin"
    with open(path, "wb") as f:
        scene.write(f, nodes.Scene.LYBIN)
    loaded = nodes.Scene("loaded")
    assert loaded.read(str(path)) is True
    [back] = loaded.getMeshes()
    assert np.array_equal(back.getVertices(), vertices) and np.array_equal(back.getTriangles(), triangles)


# ---------------------------------------------------------------------------
# Mistakes


def host_cases(out):
    """{case: (result, [(type, text) heard before it])} from the host's lines."""
    cases, heard = {}, []
    for line in out.splitlines():
        word, _, rest = line.partition(" ")
        if word == "log":
            kind, _, text = rest.partition(" ")
            heard.append((int(kind), text))
        elif word == "case":
            name, _, value = rest.partition(" ")
            cases[name] = (int(value), heard)
            heard = []
    return cases


WARNING, ERROR = 8, 16
# case: (the host's result, words its message must hold)
C_MISTAKES = {
    "unknown_class": (0, ["nosuchclass", "cannot be created"]),
    "unknown_type": (0, ["nosuchtype", "cannot be created"]),
    "unknown_parameter": (0, ['"sky"', '"nosuchparameter"', '"normalize"']),
    "wrong_type": (0, ['"sky"', "value", "bright"]),
    "out_of_range": (1, ['"s"', "xresolution", "lies outside", "0 is taken"]),
    "no_such_choice": (0, ['"sky"', "normalize", "nosuch"]),
    "sun_zero": (0, ['"sun"', "sunpos", "gives no direction", 'keeps "0 0 1"']),
    "camera_zero": (0, ['"cam"', "forwards", "gives no direction"]),
    "wrong_child": (0, ['material "m"', 'instrument "cam"', "no place", 'bsdf "bsdf"']),
    "index_past_vertices": (1, ['"past"', "1 of its 2 triangles", "left out"]),
    "unwritable": (0, ["cannot open", "no-such-folder", "No such file or directory"]),
}


def test_the_c_hosts_mistakes_are_each_told_through_the_library(host, tmp_path):
    cases = host_cases(run(host, "mistakes", tmp_path))
    assert cases["sun_kept"][0] == 1, "a refused sun direction did not keep the one held"
    for name, (expected, words) in C_MISTAKES.items():
        value, heard = cases[name]
        assert value == expected, f"{name}: {value}, heard {heard}"
        told = [text for kind, text in heard if kind >= WARNING and all(w in text for w in words)]
        assert told, f"{name}: no warning holding {words} among {heard}"


@pytest.mark.parametrize("make, setter, value, words", [
    (lambda: nodes.environment.Directsun("sun"), "setSunpos", [0, 0, 0],
     ["Directsun.setSunpos", "sunpos is a direction", "(0, 0, 0)", "keeps (0, 0, 1)"]),
    (lambda: nodes.instrument.Orthocam("cam"), "setForwards", [0.0, -0.0, 0.0],
     ["Orthocam.setForwards", "forwards is a direction", "keeps (1, 0, 0)"]),
    (lambda: nodes.environment.Uniform("sky"), "setNormalize", "average",
     ["Uniform.setNormalize", '"average" is none of the choices', '"avgrad"']),
], ids=["sun", "camera", "choice"])
def test_a_python_value_that_means_nothing_raises_naming_node_and_parameter(make, setter, value, words):
    node = make()
    getter = getattr(node, "g" + setter[1:])
    before = getter()
    with pytest.raises(ValueError) as raised:
        getattr(node, setter)(value)
    assert all(w in str(raised.value) for w in words), str(raised.value)
    after = getter()
    assert np.array_equal(after, before) if isinstance(before, np.ndarray) else after == before


def test_a_direction_given_tiny_keeps_its_direction():
    sun = nodes.environment.Directsun("sun")
    assert sun.setSunpos([0, 1e-30, 1e-30]) is True
    assert np.allclose(sun.getSunpos(), [0, math.sqrt(0.5), math.sqrt(0.5)])


def test_a_material_linked_to_itself_is_refused_by_the_engine_naming_the_loop():
    s = python_scene()
    [floor] = s.findNodes("material", name="floor")
    s.remove(floor)
    s.add(linked(nodes.material.Linked, "floor", "floor"))
    with pytest.raises(sd.RenderFailed) as failed:
        sd.render(s.print(), sd.spp(4))
    assert re.search(r"Circular reference found for material floor > floor", str(failed.value)), str(failed.value)


def test_a_link_to_a_node_of_another_scene_is_told_and_the_floor_takes_the_default():
    # The floor's material lives in another scene only: the engine says
    # that it found no such material and renders the default one.
    other = nodes.Scene("other")
    s = python_scene()
    [floor] = s.findNodes("material", name="floor")
    other.add(floor)
    s.remove(floor)
    assert not s.findNodes("material", name="floor") and other.findNodes("material", name="floor")
    s.setActiveSetup("camera")
    result = sd.render(s.print(), sd.spp(4))
    assert any('material "floor" not found' in m and kind == gable.messageType.Warning
               for m, kind in sd.settled_messages(lambda heard: any("not found" in m for m, _ in heard))), \
        result.messages
