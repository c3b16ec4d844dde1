"""Meshes from numpy arrays, spheres, cones and instances of the node
library, as the Python module hands them to scripts."""

import io

import numpy as np
import pytest

from lyric import gable

G = gable.nodes.geometries

QUAD_VERTICES = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], dtype=np.float64)
QUAD_NORMALS = np.tile(np.array([0, 0, 1], dtype=np.float32), (4, 1))
QUAD_TRIANGLES = np.array([[0, 1, 2], [0, 2, 3]], dtype=np.int32)


def quad(**kwargs):
    return G.Mesh("floor", QUAD_VERTICES, QUAD_NORMALS, QUAD_TRIANGLES, **kwargs)


def strided(a):
    """The same values in memory that is not C-contiguous."""
    wide = np.zeros((a.shape[0], 2 * a.shape[1]), dtype=a.dtype)
    wide[:, ::2] = a
    return wide[:, ::2]


def handed_over(geometry):
    """The geometry after a scene took it over: its wrapper no longer has it."""
    gable.nodes.Scene("taker").add(geometry, keepOriginal=False)
    return geometry


@pytest.mark.parametrize(
    "vertices, normals, triangles",
    [
        (QUAD_VERTICES, QUAD_NORMALS, QUAD_TRIANGLES),
        (QUAD_VERTICES.astype(np.float32), QUAD_NORMALS.astype(np.float64), QUAD_TRIANGLES.astype(np.int64)),
        (strided(QUAD_VERTICES), np.asfortranarray(QUAD_NORMALS), QUAD_TRIANGLES[:, ::-1].copy()[:, ::-1]),
        (QUAD_VERTICES.astype(int).tolist(), QUAD_NORMALS.tolist(), QUAD_TRIANGLES.tolist()),
    ],
    ids=["native", "converted", "non-contiguous", "lists"],
)
def test_mesh_reads_back_its_arrays(vertices, normals, triangles):
    mesh = G.Mesh("floor", vertices, normals, triangles)
    assert mesh.isValid() and isinstance(mesh, G.Geometry)
    assert mesh.typeName() == "mesh" and mesh.numPrimitives() == 2 and mesh.name() == "floor"

    got = mesh.getVertices()
    assert got.dtype == np.float64 and got.shape == (4, 3)
    np.testing.assert_array_equal(got, QUAD_VERTICES)
    tri = mesh.getTriangles()
    assert tri.dtype == np.int32
    np.testing.assert_array_equal(tri, QUAD_TRIANGLES)
    np.testing.assert_array_equal(mesh.getVertexNormals(), QUAD_NORMALS)
    # Triangle normals are half cross products: their length is the area.
    np.testing.assert_allclose(mesh.getTriangleNormals(), [[0, 0, 0.5], [0, 0, 0.5]])
    uvs = mesh.getUvs()
    assert uvs.shape == (0, 2) and uvs.dtype == np.float32

    # The arrays are private copies.
    got[0, 0] = 42.0
    assert mesh.getVertices()[0, 0] == 0.0


def test_mesh_with_texture_coordinates_and_material_indices():
    uvs = np.array([[0, 0], [1, 0], [1, 1], [0, 1]], dtype=np.float32)
    mesh = quad(uvs=uvs, mat_indices=np.array([0, 1], dtype=np.int32))
    assert mesh.isValid()
    np.testing.assert_array_equal(mesh.getUvs(), uvs)


def with_nan(a, row, col, value=np.nan):
    changed = a.astype(np.float64)
    changed[row, col] = value
    return changed


@pytest.mark.parametrize(
    "change, error, message",
    [
        ({"vertices": QUAD_VERTICES[:, :2]}, ValueError, r"vertices must have the shape \(n, 3\), not \(4, 2\)"),
        ({"vertices": QUAD_VERTICES.ravel()}, ValueError, r"vertices must have the shape \(n, 3\), not \(12,\)"),
        ({"vertices": np.zeros((0, 3)), "normals": np.zeros((0, 3))}, ValueError, "at least one vertex"),
        ({"normals": QUAD_NORMALS[:3]}, ValueError, r"normals \(one a vertex\) must have the shape \(4, 3\)"),
        ({"normals": np.vstack([QUAD_NORMALS, QUAD_NORMALS])}, ValueError, r"must have the shape \(4, 3\)"),
        ({"uvs": np.zeros((3, 2))}, ValueError, r"uvs \(one pair a vertex\) must have the shape \(4, 2\)"),
        ({"uvs": np.zeros((1, 2))}, ValueError, r"must have the shape \(4, 2\), not \(1, 2\)"),
        ({"mat_indices": np.zeros(3)}, ValueError, r"mat_indices must have the shape \(2,\)"),
        ({"vertices": with_nan(QUAD_VERTICES, 1, 2)}, ValueError, "vertices must hold finite numbers"),
        ({"normals": with_nan(QUAD_NORMALS, 0, 0, np.inf)}, ValueError, "normals must hold finite numbers"),
        ({"uvs": with_nan(np.zeros((4, 2)), 3, 1)}, ValueError, "uvs must hold finite numbers"),
        ({"triangles": [[0, 1, 2], [0, 2, 4]]}, ValueError, "triangle 1 names the vertex 4, outside the 4 vertices"),
        ({"triangles": [[0, -1, 2]]}, ValueError, "triangle 0 names the vertex -1"),
        ({"triangles": [[0, 1, 2**31 - 1]]}, ValueError, "names the vertex 2147483647"),
        ({"triangles": [[0, 1, 2**32 + 2]]}, OverflowError, "does not fit in 32 bits"),
        ({"triangles": [[0, 1, 2.5]]}, ValueError, "whole numbers"),
        ({"mat_indices": np.array([0, 2**40])}, OverflowError, "does not fit in 32 bits"),
    ],
    ids=[
        "two columns", "flat vertices", "no vertices", "few normals", "more normals", "uvs rows", "one uv row",
        "material count", "nan vertex", "infinite normal", "nan uv", "index past the vertices", "negative index",
        "largest int32 index", "index beyond 32 bits", "fractional index", "material beyond 32 bits",
    ],
)
def test_bad_mesh_arrays_raise_and_print_nothing(capfd, change, error, message):
    arrays = {"vertices": QUAD_VERTICES, "normals": QUAD_NORMALS, "triangles": QUAD_TRIANGLES}
    arrays.update(change)
    with pytest.raises(error, match=message):
        G.Mesh("floor", **arrays)
    assert capfd.readouterr().out == ""


def test_arrays_that_cannot_be_converted_raise():
    with pytest.raises(TypeError):
        G.Mesh("floor", [["a", "b", "c"]], QUAD_NORMALS, QUAD_TRIANGLES)
    with pytest.raises(IndexError):
        quad(uvs=0)
    with pytest.raises(IndexError):
        quad(mat_indices=0)
    with pytest.raises(TypeError):
        G.Geometry()


def test_a_mesh_handed_over_raises_on_use():
    mesh = handed_over(quad())
    assert not mesh.isValid()
    assert repr(mesh).startswith("This geometry has been deleted.")
    assert mesh.getPtr() == 0
    calls = {
        "typeName": mesh.typeName, "name": mesh.name, "print": mesh.print, "numPrimitives": mesh.numPrimitives,
        "getVertices": mesh.getVertices, "getTriangles": mesh.getTriangles, "getUvs": mesh.getUvs,
        "getVertexNormals": mesh.getVertexNormals, "getTriangleNormals": mesh.getTriangleNormals,
        "copy": mesh.copy, "getMaterial": mesh.getMaterial, "getMaterialName": mesh.getMaterialName,
        "setName": lambda: mesh.setName("x"), "setMaterial": lambda: mesh.setMaterial("steel"),
        "addLayerRef": lambda: mesh.addLayerRef(0, ["a"]), "write": lambda: mesh.write(io.StringIO()),
    }
    for method, call in calls.items():
        with pytest.raises(RuntimeError, match=r"\." + method + ": this geometry was handed over"):
            call()
    with pytest.raises(RuntimeError, match="Geometry.copy"):
        G.Geometry.copy(mesh)


def test_geometry_identity_names_and_text():
    mesh = quad()
    assert repr(mesh) == f"<gablegeometry_ptr: {mesh.getPtr()} name: floor type: mesh primitives: 2>"
    assert mesh.getPtr() > 0
    mesh.setName("ground")
    assert mesh.name() == "ground"
    assert "lyricroot" in mesh.print()

    text, binary = io.StringIO(), io.BytesIO()
    mesh.write(text)
    mesh.write(binary)
    assert text.getvalue() == mesh.print()
    # A byte stream gets the binary encoding; writes go where the stream
    # stands, so a second document follows the first.
    document = binary.getvalue()
    assert document != text.getvalue().encode() and binary.tell() == len(document)
    mesh.write(binary)
    assert binary.getvalue() == 2 * document
    with pytest.raises(TypeError):
        mesh.write(object())


def test_material_by_name_or_node():
    sphere = G.Sphere("ball", 1.0)
    sphere.setMaterial("steel")
    assert sphere.getMaterialName() == "steel"
    sphere.setMaterial("")
    assert sphere.getMaterialName() == ""
    sphere.setMaterial(None)  # nothing happens

    node = gable.nodes.Node("material", "generic", "copper")
    sphere.setMaterial(node)
    assert sphere.getMaterialName() == ""  # a node of its own, not a link
    material = sphere.getMaterial()
    assert material.isValid() and not material.isIdentical(node)
    assert material.name() == "copper" and isinstance(material, gable.nodes.Node)
    assert type(material) is not gable.nodes.Node  # presented under its typed class

    sphere.addLayerRef(0, ["walls", "north"])
    with pytest.raises(TypeError):
        sphere.addLayerRef(0, "walls")
    with pytest.raises(TypeError):
        sphere.addLayerRef(0.5, ["walls"])


def test_copies_are_separate_geometries():
    sphere = G.Sphere("ball", 2.0)
    copy = sphere.copy()
    assert isinstance(copy, G.Sphere)
    assert not copy.isIdentical(sphere) and copy.name() == "ball"
    copy.setRadius(3.0)
    assert sphere.getRadius() == 2.0
    cone = G.Cone("c", 0.5).copy()
    assert isinstance(cone, G.Cone) and cone.getRtop() == 0.5
    mesh = quad().copy()
    assert isinstance(mesh, G.Mesh) and mesh.numPrimitives() == 2


def test_sphere_and_cone_parameters():
    sphere = G.Sphere("ball", 2.0)
    assert sphere.getRadius() == 2.0 and sphere.getReverse() is False
    assert sphere.typeName() == "sphere" and sphere.numPrimitives() == 1
    assert G.Sphere("ball", -1.0).getRadius() == 1.0  # refused: the default stays
    assert sphere.setRadius(0.0) is False and sphere.getRadius() == 2.0
    assert sphere.setRadius(0.1) is True and sphere.getRadius() == pytest.approx(np.float32(0.1), abs=0)
    assert sphere.setReverse(True) is True and sphere.getReverse() is True
    assert G.Sphere(name="b", radius=1.0, reverse=True).getReverse() is True

    assert G.Cone("c", 1.5).getRtop() == 1.0  # clamped to 0..1
    assert G.Cone("c", -0.2).getRtop() == 0.0
    cone = G.Cone("c", 0.5, True)
    assert cone.getReverse() is True and G.Cone("c", 0.5).getReverse() is False
    assert cone.setRtop(0.25) is True and cone.getRtop() == 0.25
    assert cone.typeName() == "cone" and cone.numPrimitives() == 1
    with pytest.raises(TypeError):
        G.Cone(name="c", rtop=0.5)


# --- instances -----------------------------------------------------------------


def test_new_instance():
    inst = gable.nodes.Instance()
    assert inst.isValid() and inst.geometryName() == ""
    np.testing.assert_array_equal(inst.getTransform(), np.eye(4))
    assert not inst.material().isValid()
    assert repr(inst) == f"<gableInstance_ptr: {inst.getPtr()} geometry: >"
    inst.setGeometryName("floor")
    assert inst.geometryName() == "floor"
    with pytest.raises(TypeError):
        gable.nodes.Instance("floor")


def test_transform_round_trip_by_index():
    inst = gable.nodes.Instance()
    m = np.array([[0, -1, 0, 1], [1, 0, 0, 2], [0, 0, 2, 3], [9, 9, 9, 9]], dtype=np.float64)
    assert inst.setTransform(m) is True
    expected = m.copy()
    expected[3] = [0, 0, 0, 1]  # the last row is not part of the placement
    np.testing.assert_array_equal(inst.getTransform(), expected)

    # Elements are taken by index, whatever the memory order.
    linear = np.array([[1, 2, 3, 0], [4, 5, 6, 0], [7, 8, 9, 0], [0, 0, 0, 1]], dtype=np.float64)
    assert inst.setTransform(linear.T)
    np.testing.assert_array_equal(inst.getTransform()[:3, :3], linear.T[:3, :3])

    assert inst.setTransform(np.eye(4, dtype=np.int32))
    assert inst.setTransform([[1, 0, 0, 5], [0, 1, 0, 6], [0, 0, 1, 7], [0, 0, 0, 1]])
    np.testing.assert_array_equal(inst.getTransform()[:3, 3], [5, 6, 7])

    # A returned array is a copy.
    inst.getTransform()[0, 3] = 100
    assert inst.getTransform()[0, 3] == 5


@pytest.mark.parametrize(
    "m, message",
    [
        (np.zeros((3, 4)), r"Expecting a 4x4 matrix, got shape \(3, 4\)"),
        (np.zeros((4, 3)), r"Expecting a 4x4 matrix, got shape \(4, 3\)"),
        (np.zeros(16), "Number of dimensions must be 2, got: 1"),
    ],
)
def test_wrong_transform_shapes_raise_and_change_nothing(m, message):
    inst = gable.nodes.Instance()
    inst.setTransform(np.diag([2.0, 2.0, 2.0, 1.0]))
    with pytest.raises(RuntimeError, match=message):
        inst.setTransform(m)
    np.testing.assert_array_equal(inst.getTransform(), np.diag([2.0, 2.0, 2.0, 1.0]))


def test_instance_material_and_copies(capfd):
    inst = gable.nodes.Instance()
    node = gable.nodes.Node("material", "generic", "steel")
    inst.setMaterial(node)
    assert node.isValid()
    material = inst.material()
    assert material.isValid() and not material.isIdentical(node) and material.name() == "material"
    assert type(material) is not gable.nodes.Node

    copy = inst.copy()
    assert not copy.isIdentical(inst) and copy.material().isIdentical(inst.material())
    copy.setGeometryName("other")
    copy.setTransform(2 * np.eye(4))
    assert inst.geometryName() == "" and inst.getTransform()[0, 0] == 1

    given = gable.nodes.Node("material", "generic", "given")
    given.setComments("given")
    inst.setMaterial(given, keepOriginal=False)
    assert not given.isValid() and inst.material().comments() == "given"
    inst.setMaterial(node, True)
    assert node.isValid() and 'matfb' in inst.print()
    assert ".lyxml" in capfd.readouterr().out
    with pytest.raises(RuntimeError):
        inst.setMaterial(None)

    binary = io.BytesIO()
    inst.write(file=binary)
    assert binary.getvalue() and ".lybin" in capfd.readouterr().out


def test_objects_handed_to_a_scene_are_no_longer_the_callers():
    scene = gable.nodes.Scene("handover")
    sphere = G.Sphere("ball", 2.0)
    stored = scene.add(sphere, keepOriginal=False)
    assert not sphere.isValid() and stored.isValid() and stored.getRadius() == 2.0
    for call in (sphere.getRadius, lambda: sphere.setReverse(True), sphere.getReverse, sphere.copy):
        with pytest.raises(RuntimeError, match="this geometry was handed over"):
            call()

    inst = gable.nodes.Instance()
    inst.setGeometryName("ball")
    scene.add(inst, keepOriginal=False)
    assert not inst.isValid() and inst.getPtr() == 0
    assert repr(inst).startswith("This Instance has been deleted.")
    calls = {
        "geometryName": inst.geometryName, "getTransform": inst.getTransform,
        "setTransform": lambda: inst.setTransform(np.eye(4)), "copy": inst.copy, "material": inst.material,
        "print": inst.print, "setGeometryName": lambda: inst.setGeometryName("x"),
        "setMaterial": lambda: inst.setMaterial(gable.nodes.Node("material", "generic", "m")),
    }
    for method, call in calls.items():
        with pytest.raises(RuntimeError, match=r"Instance\." + method + ": this instance was handed over"):
            call()
    # Handing it over again is refused the same way.
    with pytest.raises(RuntimeError, match="Scene.add"):
        scene.add(inst)

    # A geometry kept by the caller stays the caller's own.
    mesh = quad()
    scene.add(mesh)
    assert mesh.isValid() and mesh.numPrimitives() == 2
