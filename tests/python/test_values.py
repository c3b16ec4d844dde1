"""How values cross from Python into nodes, tables, raw data, meshes and
placements: each case keeps every bit it is given or raises, and a value
that raises changes nothing; nothing is silently wrapped, dropped or
clamped from NaN."""

import io
import math
import re

import numpy as np
import pytest

from lyric import gable

nodes = gable.nodes
NAN, INF = float("nan"), float("inf")


def tabulated():
    return nodes.spectrum.Tabulated("t")


def igloo():
    """A node with a table of one integer column, "numphi"."""
    return nodes.bsdf.Igloomatrix("i")


def matlist():
    """A table of a text column "mat" and a real column "weight" (default 1)."""
    return nodes.instrument.Materialirrad("m")


# (what, node, setter, value, the answer: a result to read back, or an
# exception with a part of its message)
TABLES = [
    # int64 and uint32 cells keep all their bits.
    ("int64 into a real column", tabulated, "setData", {"wl": np.array([1, 2**32 + 5], dtype=np.int64)},
     ("getData", "wl", [1, 2**32 + 5])),
    ("uint32 into a real column", tabulated, "setData", {"wl": np.array([2**32 - 1], dtype=np.uint32)},
     ("getData", "wl", [2**32 - 1])),
    ("int64 into an integer column", igloo, "setNumphi", {"numphi": np.array([-5, 7], dtype=np.int64)},
     ("getNumphi", "numphi", [-5, 7])),
    ("int64 beyond 32 bits into an integer column", igloo, "setNumphi",
     {"numphi": np.array([1, 2**32 + 5], dtype=np.int64)}, (OverflowError, "holds 32-bit integers")),
    ("uint32 beyond int32 into an integer column", igloo, "setNumphi",
     {"numphi": np.array([2**32 - 1], dtype=np.uint32)}, (OverflowError, "holds 32-bit integers")),
    ("int64 beyond 2**53 into a real column", tabulated, "setData", {"wl": np.array([2**60])},
     (OverflowError, "exactly up to 2**53")),
    # Columns of forms no cell takes.
    ("tuple column", tabulated, "setData", {"wl": (1.0, 2.0), "val": np.array([1.0, 2.0])},
     (TypeError, "a tuple is no table column")),
    ("text columns", tabulated, "setData", {"wl": "a", "val": "b"}, (TypeError, "a str is no table column")),
    ("scalar column", tabulated, "setData", {"wl": 1.0}, (TypeError, "a float is no table column")),
    ("list of numbers", tabulated, "setData", {"wl": [1.0, 2.0]}, (TypeError, "please use a numpy array")),
    ("complex array", tabulated, "setData", {"wl": np.zeros(2, dtype=np.complex128)},
     (TypeError, "This numpy type complex128 is not handle")),
    ("bools for a real column", tabulated, "setData", {"wl": np.array([True, False])},
     (TypeError, "a bool array is no column of numbers")),
    # Dicts that leave a column out: it holds its default in every row.
    ("unnamed real column", matlist, "setMatlist", {"mat": ["a", "b"]}, ("getMatlist", "weight", [1.0, 1.0])),
    ("unnamed text column", matlist, "setMatlist", {"weight": np.array([0.5, 2.0])},
     ("getMatlist", "weight", [0.5, 2.0])),
    # N-D arrays: one value a row is taken whole, several are refused.
    ("column of shape (n, 1)", tabulated, "setData", {"wl": np.array([[1.0], [2.0]])}, ("getData", "wl", [1.0, 2.0])),
    ("column of shape (n, 2)", tabulated, "setData", {"wl": np.zeros((2, 2))},
     (ValueError, "holds several values a row")),
    # NaN where the parameter has a range.
    ("nan in a real column", tabulated, "setData", {"wl": np.array([1.0, NAN])}, (ValueError, "nan")),
    ("infinity in an integer column", igloo, "setNumphi", {"numphi": np.array([INF])},
     (ValueError, "infinite")),
]


@pytest.mark.parametrize("what, make, setter, value, answer", TABLES, ids=[t[0] for t in TABLES])
def test_table_values(what, make, setter, value, answer):
    node = make()
    if isinstance(answer[0], type) and issubclass(answer[0], Exception):
        before = getattr(node, "get" + setter[3:])()
        with pytest.raises(answer[0], match=re.escape(answer[1])):
            getattr(node, setter)(value)
        after = getattr(node, "get" + setter[3:])()
        assert {k: list(v) for k, v in after.items()} == {k: list(v) for k, v in before.items()}
        return
    assert getattr(node, setter)(value) is True
    getter, column, expected = answer
    got = getattr(node, getter)()[column]
    assert [float(v) for v in got] == [float(v) for v in expected]
    if column == "wl" and what.startswith("int64"):
        assert int(got[1]) == 2**32 + 5  # every bit kept


def mesh_node():
    return nodes.geometries.Mesh("m", np.eye(3), np.eye(3, dtype=np.float32), [[0, 1, 2]])


# (what, call, the answer: a value the call returns, or an exception)
SCALARS = [
    ("real setter, nan", lambda: nodes.bsdf.Phong("p").setIor(NAN), (ValueError, "ior must be a finite number")),
    ("real setter, 1e400", lambda: nodes.bsdf.Phong("p").setIor(1e400), (ValueError, "not inf")),
    ("real setter above its range", lambda: nodes.bsdf.Phong("p").setIor(5000.0), True),
    ("integer setter, 2**31", lambda: nodes.setup.Default("s").setXresolution(2**31),
     (OverflowError, "does not fit in 32 bits")),
    ("integer setter, -2**31", lambda: nodes.setup.Default("s").setXresolution(-(2**31)), True),
    ("integer setter, numpy int64", lambda: nodes.setup.Default("s").setXresolution(np.int64(64)), True),
    ("integer setter, 2**70", lambda: nodes.setup.Default("s").setXresolution(2**70), (OverflowError, "32 bits")),
    ("node id, 2**40", lambda: nodes.bsdf.Phong("p").setId(2**40), (OverflowError, "Node.setId")),
    ("sphere of radius nan", lambda: nodes.geometries.Sphere("b", NAN), (ValueError, "Sphere: radius")),
    ("sphere radius set to inf", lambda: nodes.geometries.Sphere("b", 1.0).setRadius(INF),
     (ValueError, "Sphere.setRadius")),
    ("cone of top radius nan", lambda: nodes.geometries.Cone("c", NAN), (ValueError, "Cone: rtop")),
    ("placement of NaNs", lambda: nodes.Instance().setTransform(np.full((4, 4), NAN)),
     (ValueError, "Instance.setTransform: the matrix must be a finite number")),
    ("layer index 2**31", lambda: mesh_node().addLayerRef(2**31, ["a"]), (OverflowError, "addLayerRef")),
    ("negative identity", lambda: nodes.Scene("s").remove(-1), (OverflowError, "Scene.remove")),
    ("identity of 64 bits", lambda: nodes.Scene("s").remove(2**64 - 1), None),
    ("halt time nan", lambda: gable.Renderer().setHaltCondition(NAN, NAN, gable.Renderer.stops),
     (ValueError, "Renderer.setHaltCondition: time must be a finite number, not nan")),
    ("halt spp inf", lambda: gable.Renderer().setHaltCondition(0, INF, gable.Renderer.stops),
     (ValueError, "spp must be a finite number, not inf")),
    ("halt condition disabled", lambda: gable.Renderer().setHaltCondition(-1, 0, gable.Renderer.stops), None),
]


@pytest.mark.parametrize("what, call, answer", SCALARS, ids=[s[0] for s in SCALARS])
def test_scalar_values(what, call, answer):
    if isinstance(answer, tuple):
        with pytest.raises(answer[0], match=re.escape(answer[1])):
            call()
    else:
        assert call() is answer


def test_a_refused_value_leaves_the_parameter_as_it_was():
    p = nodes.bsdf.Phong("p")
    assert p.setIor(2.5) is True
    for bad in (NAN, INF, -INF):
        with pytest.raises(ValueError):
            p.setIor(bad)
    assert p.getIor() == 2.5
    t = nodes.Instance()
    m = np.eye(4)
    m[0, 3] = INF
    with pytest.raises(ValueError):
        t.setTransform(m)
    np.testing.assert_array_equal(t.getTransform(), np.eye(4))
    # Vectors and matrices refuse them as reals do.
    cam = nodes.instrument.Idealrectcam("c")
    cam.setPos([1, 2, 3])
    with pytest.raises(ValueError, match="Idealrectcam.setPos: pos must be a finite number, not nan"):
        cam.setPos([NAN, 0, 0])
    np.testing.assert_array_equal(cam.getPos(), [1, 2, 3])
    bump = nodes.normalshader.Bumpmap("b")
    with pytest.raises(ValueError, match="not inf"):
        bump.setUvtran(np.diag([1.0, INF, 1.0]))
    np.testing.assert_array_equal(bump.getUvtran(), np.eye(3))


def raw_double_class():
    for category in ("image", "rtf", "bsdf", "filter", "instrument", "spectrum"):
        module = getattr(nodes, category)
        for name in dir(module):
            cls = getattr(module, name)
            if not isinstance(cls, type):
                continue
            for getter in (a for a in dir(cls) if a.startswith("getRaw")):
                value = getattr(cls("r"), getter)()
                if isinstance(value, np.ndarray) and value.dtype in (np.float64, np.int32):
                    yield cls, getter, value.dtype


def test_raw_arrays_are_taken_whole_and_integers_exactly():
    seen = set()
    for cls, getter, dtype in raw_double_class():
        if dtype in seen:
            continue
        seen.add(dtype)
        node = cls("r")
        setter = getattr(node, "s" + getter[1:])
        block = np.arange(6).reshape(2, 3)
        assert setter(block) is True
        np.testing.assert_array_equal(getattr(node, getter)(), np.arange(6))
        if dtype == np.int32:
            with pytest.raises(OverflowError, match="does not fit in 32 bits"):
                setter(np.array([2**31]))
            with pytest.raises(ValueError, match="whole numbers"):
                setter([1.5])
            with pytest.raises(ValueError, match="finite numbers"):
                setter([NAN])
            np.testing.assert_array_equal(getattr(node, getter)(), np.arange(6))
    assert seen, "no raw-data entry of numbers"


def test_readers_of_files_that_hold_no_result_raise(tmp_path):
    with pytest.raises(ValueError, match="holds no render result"):
        gable.Raw.readLyraw("/dev/null")
    with pytest.raises(FileNotFoundError):
        gable.Raw.readLyraw(str(tmp_path / "missing.lyraw"))
    assert math.isnan(NAN)  # the table above relies on Python's nan


def test_values_that_cross_fine_keep_their_meaning():
    t = tabulated()
    wl = np.array([380e-9, 780e-9])
    assert t.setData({"wl": wl.astype(np.float32), "val": np.array([1, 0], dtype=np.uint8)}) is True
    got = t.getData()
    np.testing.assert_allclose(got["wl"], wl, rtol=1e-6)
    np.testing.assert_array_equal(got["val"], [1.0, 0.0])
    # Node documents keep the numbers too.
    text = io.StringIO()
    t.write(text)
    assert "3.8e-07" in text.getvalue() or "3.80000" in text.getvalue()
