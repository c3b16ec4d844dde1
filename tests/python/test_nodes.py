"""Node classes of lyric.gable.nodes: construction, class resolution,
parameter, raw-data and child accessors, and node documents."""

import io
import math
import sys

import numpy as np
import pytest

from lyric import gable

nodes = gable.nodes


def test_category_classes_make_nodes_of_their_class_and_type():
    cases = [
        (nodes.bsdf.Phong, "bsdf", "phong"),
        (nodes.roughness.Phong, "roughness", "phong"),
        (nodes.spectrum.Cie_xyz, "spectrum", "cie-xyz"),
        (nodes.emitter.Lambertian, "emitter", "lambertian"),
        (nodes.bsdf.Oren_nayar, "bsdf", "oren_nayar"),
    ]
    for cls, class_name, type_name in cases:
        n = cls("n1")
        assert type(n) is cls
        assert isinstance(n, nodes.Node) and isinstance(n, nodes.CNodeHandler)
        assert (n.name(), n.className(), n.typeName()) == ("n1", class_name, type_name)
        assert n.isValid()
    assert nodes.bsdf.Phong is not nodes.roughness.Phong
    assert not hasattr(nodes, "postprocessing")
    assert not hasattr(nodes.bsdf, "OrenNayar")
    assert sys.modules["lyric.gable.nodes.bsdf"] is nodes.bsdf
    # The typed constructor takes the name only.
    with pytest.raises(TypeError):
        nodes.bsdf.Phong()
    with pytest.raises(TypeError):
        nodes.bsdf.Phong("bsdf", "phong", "x")
    # No instance dictionary.
    with pytest.raises(AttributeError):
        nodes.bsdf.Phong("p").colour = 1


def test_submodule_and_class_documentation():
    assert nodes.text.__doc__ == ""
    assert nodes.filter.__doc__.endswith("post treatment.")
    assert nodes.bsdf.__doc__.startswith("\n") and nodes.bsdf.__doc__.endswith("\n")
    assert "Lyric\u2122" in nodes.material.__doc__
    assert nodes.material.Clone.__doc__ == "Clone"
    phong = nodes.bsdf.Phong.__doc__
    assert phong.startswith("**Phong**\n\n.. raw:: html\n\n    <iframe id=\"Phong\" src=\"")
    assert "-docs/reference/nodes/bsdf/phong.html\" loading=\"lazy\"" in phong
    assert "reference/nodes/normalshader/blendnormal.html" in nodes.normalshader.Blend.__doc__
    assert "id=\"Blend\"" in nodes.normalshader.Blend.__doc__


def test_node_constructor_gives_a_plain_node_and_clone_resolves_the_class():
    n = nodes.Node("bsdf", "phong", "p")
    assert type(n) is nodes.Node
    c = n.clone()
    assert type(c) is nodes.bsdf.Phong
    assert (c.className(), c.typeName(), c.name()) == ("bsdf", "phong", "p")
    assert type(n.copy()) is nodes.bsdf.Phong
    r = nodes.Node("roughness", "phong", "r").clone()
    assert type(r) is nodes.roughness.Phong
    assert type(nodes.Node("spectrum", "cie-xyz", "c").clone()) is nodes.spectrum.Cie_xyz


def test_invalid_nodes_raise_on_use():
    refused = nodes.Node("bsdf", "no-such-type", "x")
    handed = nodes.bsdf.Phong("p")
    nodes.Scene("s").add(handed, keepOriginal=False)
    scene = nodes.Scene("s")
    removed = scene.add(nodes.bsdf.Phong("q"))
    scene.remove(removed)
    for node, reason in [
        (refused, "does not exist: the node library made or found none"),
        (handed, "was handed over"),
        (removed, "no longer exists: its owner removed, replaced or freed it"),
        # A name with a control character is refused by the library.
        (nodes.bsdf.Phong("bad\tname"), "does not exist: the node library made or found none"),
    ]:
        assert not node.isValid()
        assert node.getPtr() == 0
        assert repr(node) == 'This node has been deleted. You should considerer calling "del" on it.'
        for method, call in {
            "name": node.name, "className": node.className, "children": node.children,
            "getChildList": node.getChildList, "setName": lambda: node.setName("y"),
            "isListType": node.isListType, "getChild": lambda: node.getChild("x"), "print": node.print,
            "write": lambda: node.write(io.BytesIO()), "clone": node.clone, "copy": node.copy,
            "setId": lambda: node.setId(1),
        }.items():
            with pytest.raises(RuntimeError, match=r"Node\." + method + ": this node " + reason):
                call()
    with pytest.raises(RuntimeError, match=r"Phong\.getIor: this node was handed over"):
        handed.getIor()
    with pytest.raises(RuntimeError, match=r"Phong\.setIor: this node no longer exists"):
        removed.setIor(2.0)
    # A missing child is a node that does not exist, not None.
    missing = nodes.material.Generic("m").getChild("no such child")
    assert type(missing) is nodes.Node and not missing.isValid()


def test_naming_comments_ids_and_representation():
    p = nodes.bsdf.Phong("p")
    assert p.setName("q") is True and p.name() == "q"
    assert p.setName("a\tb") is False and p.name() == "q"
    p.setComments("hello")
    assert p.comments() == "hello"
    p.setId(7)
    assert p.getId() == 7
    with pytest.raises(TypeError):
        p.setId(1.5)
    assert repr(p).startswith("<gablenode_ptr: ")
    assert repr(p).endswith(" class: bsdf type: phong name: q>")
    assert p.getPtr() != 0


def test_children_keep_names_that_a_document_can_give_back():
    m = nodes.material.Generic("m")
    bsdf = m.getBsdf()
    # A fixed child is the one of its slot's name.
    assert bsdf.setName("other") is False and bsdf.name() == "bsdf"
    blend = nodes.bsdf.Blend("blend")
    blend.setChild(nodes.bsdf.Lambertian("a"))
    blend.setChild(nodes.bsdf.Phong("b"))
    b = blend.getListChild("b")
    # List children have names of their own.
    assert b.setName("a") is False and [c.name() for c in blend.getChildList()] == ["a", "b"]
    assert b.setName("c") is True and [c.name() for c in blend.getChildList()] == ["a", "c"]
    assert blend.setName("renamed") is True and m.setName("n") is True
    back = nodes.Scene("back")
    s = nodes.Scene("s")
    s.add(blend)
    s.add(m)
    assert back.readBytes(s.print().encode()) is True
    assert back.print() == s.print()


def test_real_parameters_are_kept_in_range_and_type_checked():
    p = nodes.bsdf.Phong("p")
    assert p.getIor() == pytest.approx(1.0)
    assert p.setIor(2.5) is True and p.getIor() == pytest.approx(2.5)
    assert p.setIor(ior=3) is True and p.getIor() == pytest.approx(3.0)
    assert p.setIor(5000.0) is True and p.getIor() == pytest.approx(1000.0)
    with pytest.raises(TypeError):
        p.setIor("high")
    assert nodes.bsdf.Phong.getIor.__doc__.strip().endswith("Get the ior parameter")
    with pytest.raises(TypeError):
        nodes.bsdf.Phong.getIor(nodes.roughness.Phong("r"))


def test_choice_parameters_and_their_mode_dependent_parameters(capsys):
    e = nodes.emitter.Lambertian("e")
    assert e.getMetricChoices() == ["custom", "basespectrum"]
    # A choice the parameter lacks raises, naming the choices; the old one stays.
    with pytest.raises(ValueError, match='"not a metric" is none of the choices of metric: "custom", "basespectrum"'):
        e.setMetric("not a metric")
    assert e.getMetric() == "custom"
    setup = nodes.setup.Default("s")
    kept = setup.getIntersector()
    with pytest.raises(ValueError, match='"bvh" is none of the choices of intersector: "'):
        setup.setIntersector("bvh")
    assert setup.getIntersector() == kept
    # "value" lives only under the custom metric: reading or setting it under
    # another raises rather than answering -1 or False.
    assert e.setMetric("basespectrum") is True and e.getMetric() == "basespectrum"
    hidden = 'value parameter does not exist for the selected metric mode \\(metric is "basespectrum"\\)'
    for call in (e.getValue, lambda: e.setValue(5.0)):
        with pytest.raises(ValueError, match=hidden):
            call()
    assert e.getQuantity() in e.getQuantityChoices()
    assert e.setMetric("custom") is True
    assert e.setValue(5.0) is True and e.getValue() == pytest.approx(5.0)
    # A choice under the selected choice of another (the custom metric's
    # quantity) is refused as a top-level one is, and the one selected stays.
    assert e.setQuantity("enerflux") is True
    with pytest.raises(ValueError, match='"watts" is none of the choices of quantity: "lumflux", '):
        e.setQuantity("watts")
    assert e.getQuantity() == "enerflux"
    assert capsys.readouterr().out == ""
    # A node that does not exist raises; nothing is printed.
    d = nodes.emitter.Lambertian("bad\tname")
    for call in (d.getValue, d.getMetric, d.getMetricChoices, lambda: d.setValue(1.0)):
        with pytest.raises(RuntimeError, match=r"Lambertian\.\w+: this node does not exist"):
            call()
    assert capsys.readouterr().out == ""
    cam = nodes.instrument.Idealrectcam("c")
    filters = cam.getPixelfilterChoices()
    assert filters and cam.getPixelfilter() in filters
    assert cam.setPixelfilter(filters[-1]) is True and cam.getPixelfilter() == filters[-1]
    assert "Get the pixelfilter parameter" in nodes.instrument.Idealrectcam.getPixelfilter.__doc__


def test_vector_and_matrix_parameters_check_their_shapes():
    n = nodes.normalshader.Normalmap("n")
    uvtran = n.getUvtran()
    assert uvtran.shape == (3, 3) and uvtran.dtype == np.float32
    assert np.allclose(uvtran, np.eye(3))
    scale = np.array([[2, 0, 0], [0, 3, 0], [0, 0, 1]], dtype=np.float32)
    assert n.setUvtran(scale) is True
    assert np.allclose(n.getUvtran(), scale)
    with pytest.raises(RuntimeError, match="Expecting a 3x3 mat"):
        n.setUvtran(np.eye(2))
    with pytest.raises(RuntimeError, match="Number of dimensions must be 2"):
        n.setUvtran(np.zeros(9))
    cam = nodes.instrument.Idealrectcam("cam")
    assert cam.setPos([1, 2, 3]) is True
    assert np.allclose(cam.getPos(), [1, 2, 3]) and cam.getPos().dtype == np.float32
    with pytest.raises(RuntimeError, match="Number of element must be 3"):
        cam.setPos([1, 2, 3, 4])
    with pytest.raises(RuntimeError, match="Number of dimensions must be 1"):
        cam.setPos(np.zeros((3, 1)))
    with pytest.raises(TypeError):
        cam.setPos("abc")


def test_integer_and_bool_parameters():
    s = nodes.setup.Default("s")
    assert s.setXresolution(64) is True and s.getXresolution() == 64
    with pytest.raises(OverflowError):
        s.setXresolution(2**31)
    with pytest.raises(TypeError):
        s.setXresolution(2.0)
    assert s.setMetropolis(1) is True and s.getMetropolis() is True
    assert s.setMetropolis(False) is True and s.getMetropolis() is False


def test_table_parameters_read_and_write_dicts_of_columns(capsys):
    t = nodes.spectrum.Tabulated("t")
    assert t.getData() == {"wl": [], "val": []}
    doc = nodes.spectrum.Tabulated.setData.__doc__
    assert doc.rstrip().endswith('table = {"wl": np.array(...), "val": np.array(...)}')
    wl = np.array([380e-9, 780e-9])
    assert t.setData({"wl": wl, "val": np.array([0.1, 0.9])}) is True
    data = t.getData()
    assert list(data) == ["wl", "val"]
    assert data["wl"].dtype == np.float64 and np.allclose(data["wl"], wl)
    assert np.allclose(data["val"], [0.1, 0.9])
    # The returned arrays are copies.
    data["val"][0] = 5
    assert np.allclose(t.getData()["val"], [0.1, 0.9])
    capsys.readouterr()

    refused = [
        ({"wl": np.zeros(3), "val": np.zeros(2)}, 'column "val" holds 2 rows, the columns before it 3'),
        ({"wl": ["a", "b", "c"], "val": ["x", "y"]}, 'column "val" holds 2 rows, the columns before it 3'),
        ({"nope": np.zeros(2)}, r'"nope" is not a valid column name for this parameter \(its columns: "wl", "val"\)'),
        ({"wl": np.zeros(2), "Val": np.zeros(2)}, '"Val" is not a valid column name'),
    ]
    for table, message in refused:
        with pytest.raises(ValueError, match=message):
            t.setData(table)
        assert np.allclose(t.getData()["val"], [0.1, 0.9])
    assert capsys.readouterr().out == ""
    # Columns of a form no cell takes raise (the value table of
    # test_values.py has the rest).
    for table, message in [
        ({"wl": [1.0, 2.0]}, "In column 0 .If you want to pass an array of bool or numbers"),
        ({"wl": np.zeros(2, dtype=np.complex128)}, "This numpy type complex128 is not handle"),
        ({"wl": ["a", b"b"]}, "A given list mixes types, which is not allowed"),
    ]:
        with pytest.raises(TypeError, match=message):
            t.setData(table)
        assert np.allclose(t.getData()["val"], [0.1, 0.9])
    with pytest.raises(IndexError):
        t.setData({"wl": []})


def test_colour_parameters_read_and_write_colour_dicts():
    c = nodes.spectrum.Cie_xyz("c")
    colour = c.getXyz()
    assert list(colour) == ["space", "coord"] and len(colour["coord"]) == 3
    assert c.setXyz(colour) is True
    assert c.getXyz()["space"] == colour["space"]
    assert c.getXyz()["coord"] == pytest.approx(colour["coord"], rel=1e-6)
    assert c.setXyz({"space": "Lab", "coord": [50, 10, -10]}) is True
    back = c.getXyz()
    assert back["space"] == "L*a*b*"
    assert back["coord"] == pytest.approx([50, 10, -10], abs=1e-4)
    # Linear RGB is " RGB" (or "RGB"); another name would be read as linear
    # RGB, so it raises and the colour stays.
    for name in (" RGB", "RGB"):
        assert c.setXyz({"space": name, "coord": [0.1, 0.2, 0.3]}) is True
        assert c.getXyz()["space"] == " RGB"
    for name in ("rgb", "srgb", "sRGB "):
        with pytest.raises(ValueError, match=f'"{name}" is no colour space name'):
            c.setXyz({"space": name, "coord": [0.5, 0.5, 0.5]})
        assert c.getXyz()["coord"] == pytest.approx([0.1, 0.2, 0.3], rel=1e-6)
    with pytest.raises(TypeError):
        c.setXyz([1, 2, 3])
    # The coordinates are any sequence of three numbers; anything else is
    # refused and the colour stays (it was set black without a word).
    for coord in ((0.2, 0.3, 0.4), np.array([0.2, 0.3, 0.4])):
        assert c.setXyz({"space": "XYZ", "coord": coord}) is True
        assert c.getXyz()["coord"] == pytest.approx([0.2, 0.3, 0.4], rel=1e-6)
    for colour, message in [({"space": "XYZ", "coords": [1, 1, 1]}, r'has no "coord"'),
                            ({"space": "XYZ"}, r'has no "coord"'),
                            ({"space": "XYZ", "coord": [1, 1]}, r'"coord" must be three numbers, not \[1, 1\]'),
                            ({"space": "XYZ", "coord": ["a", 1, 1]}, r'"coord" must be three numbers'),
                            ({"space": "XYZ", "coord": "abc"}, r'"coord" must be three numbers'),
                            ({"space": "XYZ", "coord": [math.nan, 1, 1]}, r"must be a finite number, not nan")]:
        with pytest.raises(ValueError, match=r"Cie_xyz\.setXyz: .*" + message):
            c.setXyz(colour)
        assert c.getXyz() == {"space": "XYZ", "coord": pytest.approx([0.2, 0.3, 0.4], rel=1e-6)}


def test_children_are_typed_and_set_as_renamed_copies():
    g = nodes.material.Generic("m")
    kids = g.children()
    assert kids and all(isinstance(k, nodes.Node) for k in kids)
    bsdf = next(k for k in kids if k.className() == "bsdf")
    bsdf_name = bsdf.name()
    getter = "get" + bsdf_name[0].upper() + bsdf_name[1:].replace("-", "_").replace(" ", "_")
    assert type(getattr(g, getter)()) is type(bsdf)
    setter = "s" + getter[1:]
    phong = nodes.bsdf.Phong("other")
    phong.setIor(1.7)
    stored = getattr(g, setter)(phong)
    assert type(stored) is nodes.bsdf.Phong
    assert stored.name() == bsdf_name
    assert stored.getIor() == pytest.approx(1.7)
    phong.setIor(1.2)
    assert getattr(g, getter)().getIor() == pytest.approx(1.7)
    # A node of another class, or one whose name matches no slot of its
    # class, is refused with an exception naming the slot: the material
    # keeps its child, and the script does not render it unawares.
    with pytest.raises(TypeError, match=f'{setter}: the child "{bsdf_name}" is a bsdf node, not a roughness node'):
        getattr(g, setter)(nodes.roughness.Phong("r"))
    with pytest.raises(ValueError, match=f'material "m" has no place for the bsdf "bdsf" .*its bsdf child is named '
                                         f'"{bsdf_name}"'):
        g.setChild(nodes.bsdf.Lambertian("bdsf"))
    with pytest.raises(ValueError, match='material "m" has no place for the spectrum "base"'):
        g.setChild(nodes.spectrum.Uniform("base"))
    assert type(getattr(g, getter)()) is nodes.bsdf.Phong
    assert getattr(g, getter)().getIor() == pytest.approx(1.7)
    with pytest.raises(RuntimeError):
        getattr(g, setter)(None)
    # Node.setChild stores a copy, and the child's parent is the node.
    copy = g.setChild(nodes.bsdf.Phong(bsdf_name))
    assert copy.isValid() and not copy.isIdentical(phong)
    assert copy.parentNode().isIdentical(g)
    missing = g.getChild("no such child")
    assert type(missing) is nodes.Node and not missing.isValid()
    with pytest.raises(RuntimeError):
        g.setChild(None)


def test_clone_shares_children_and_copy_does_not():
    g = nodes.material.Generic("m")
    bsdf_name = next(k for k in g.children() if k.className() == "bsdf").name()
    g.setChild(nodes.bsdf.Phong(bsdf_name))
    clone = g.clone()
    copy = g.copy()
    clone.getChild(bsdf_name).setIor(2.0)
    assert g.getChild(bsdf_name).getIor() == pytest.approx(2.0)
    copy.getChild(bsdf_name).setIor(3.0)
    assert g.getChild(bsdf_name).getIor() == pytest.approx(2.0)


def test_list_children():
    layer = nodes.layer.Generic("main")
    assert layer.isListType()
    assert layer.listClass() == "layer"
    assert layer.getChildList() == []
    stored = layer.setChild(nodes.layer.Generic("sub"))
    assert type(stored) is nodes.layer.Generic
    listed = layer.getChildList()
    assert [c.name() for c in listed] == ["sub"]
    assert layer.getListChild("sub").isIdentical(listed[0])
    assert not layer.getListChild("none").isValid()


def test_raw_data_accessors():
    with_raw = []
    for category in ("image", "rtf", "bsdf", "filter", "instrument", "spectrum"):
        module = getattr(nodes, category)
        for name in dir(module):
            cls = getattr(module, name)
            if isinstance(cls, type) and any(a.startswith("getRaw") for a in dir(cls)):
                with_raw.append(cls)
    assert with_raw, "no node class with raw data"
    checked = 0
    for cls in with_raw:
        node = cls("r")
        for getter in [a for a in dir(cls) if a.startswith("getRaw")]:
            value = getattr(node, getter)()
            setter = getattr(node, "s" + getter[1:])
            if isinstance(value, bytes):
                assert setter(b"a\0b") is True and getattr(node, getter)() == b"a\0b"
                with pytest.raises(TypeError):
                    setter("text")
            elif isinstance(value, str):
                assert setter("text") is True and getattr(node, getter)() == "text"
            elif value.dtype == np.float64:
                assert setter([1, 2]) is True
                got = getattr(node, getter)()
                assert got.dtype == np.float64 and np.allclose(got, [1, 2])
                got[0] = 9
                assert np.allclose(getattr(node, getter)(), [1, 2])
            elif value.dtype == np.float32:
                # An array of any shape is taken whole, row by row.
                assert setter(np.arange(6, dtype=np.float32).reshape(2, 3)) is True
                assert np.allclose(getattr(node, getter)(), [0, 1, 2, 3, 4, 5])
            checked += 1
    assert checked


def test_node_documents_on_text_and_byte_streams(tmp_path):
    p = nodes.bsdf.Phong("p")
    text = p.print()
    assert "lyricroot" in text and "phong" in text
    s = io.StringIO()
    s.write("before\n")
    p.write(s)
    # The document goes where the stream stands: what was there stays.
    assert s.getvalue() == "before\n" + text and s.tell() == len(s.getvalue())
    b = io.BytesIO()
    p.write(b)
    data = b.getvalue()
    assert data and data != text.encode() and b.tell() == len(data)
    with open(tmp_path / "p.lyxml", "w") as f:
        p.write(f)
    assert (tmp_path / "p.lyxml").read_text() == text
    with open(tmp_path / "p.lybin", "wb") as f:
        p.write(f)
    assert (tmp_path / "p.lybin").read_bytes() == data

    class NoFlush:
        def write(self, data):
            pass

        def seek(self, pos):
            pass

    with pytest.raises(TypeError, match="must be a file-like object"):
        p.write(NoFlush())


def test_children_keep_the_node_they_belong_to_alive():
    import gc

    owner = nodes.material.Generic("m").copy()
    listed = owner.children()[0]
    single = owner.getBsdf()
    scene = nodes.Scene("s")
    scene.add(nodes.bsdf.Phong("p"))
    copied = scene.copy()
    in_copy = copied.getNodes()[0]
    del owner, copied
    gc.collect()
    assert (listed.className(), single.className()) == ("bsdf", "bsdf")
    assert listed.parentNode().name() == "m"
    assert in_copy.name() == "p"
