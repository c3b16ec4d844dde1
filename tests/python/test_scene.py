"""Scenes of lyric.gable.nodes: content, ownership, documents and rendering
a scene built in Python."""

import io
import locale
import warnings

import numpy as np
import pytest

from lyric import gable
from conftest import Record, start_when_free

nodes = gable.nodes


def test_new_scene_names_and_setup():
    s = nodes.Scene("a")
    assert s.name() == "a" and s.getActiveSetup() == "default"
    assert s.setActiveSetup("other") is True and s.getActiveSetup() == "other"
    s.setName("b")
    assert s.name() == "b"
    # A scene holding setups, none of the name, warns (the name is kept: a
    # setup added later is found when rendering); no setup yet warns nothing.
    s.add(nodes.setup.Default("main"))
    with pytest.warns(UserWarning, match=r'no setup named "mian" \(its setups: "main"\)'):
        assert s.setActiveSetup("mian") is True
    assert s.getActiveSetup() == "mian"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert s.setActiveSetup("main") is True
        assert nodes.Scene("empty").setActiveSetup("later") is True
    s.remove(s.getNodes()[0])
    assert s.getNodes() == [] and s.getGeometries() == [] and s.getInstances() == []
    assert isinstance(s, nodes.CSceneHandler) and s.isValid()


def test_adding_nodes_copies_them_and_keep_original_decides_ownership():
    s = nodes.Scene("s")
    p = nodes.bsdf.Phong("p")
    stored = s.add(p)
    assert type(stored) is nodes.bsdf.Phong
    assert p.isValid() and not stored.isIdentical(p)
    stored.setIor(2.0)
    p.setIor(3.0)
    listed = s.getNodes()
    assert len(listed) == 1 and listed[0].isIdentical(stored) and listed[0] is not stored
    assert listed[0].getIor() == pytest.approx(2.0)

    q = nodes.bsdf.Phong("q")
    s.add(q, keepOriginal=False)
    assert not q.isValid()
    # A node already handed over cannot be added again.
    with pytest.raises(RuntimeError, match="Scene.add: this node was handed over"):
        s.add(q)
    assert len(s.getNodes()) == 2
    with pytest.raises(TypeError):
        s.add(None)


def test_find_nodes_searches_descendants_and_removes_only_top_level():
    s = nodes.Scene("s")
    m = nodes.material.Generic("m")
    bsdf_name = next(k for k in m.children() if k.className() == "bsdf").name()
    m.setChild(nodes.bsdf.Phong(bsdf_name))
    s.add(m)
    s.add(nodes.bsdf.Lambertian("top"))
    assert s.findNodes() == []
    found = s.findNodes("bsdf")
    assert {n.typeName() for n in found} >= {"phong", "lambertian"}
    phongs = s.findNodes("bsdf", "phong")
    assert [type(n) for n in phongs] == [nodes.bsdf.Phong]
    assert s.findNodes("BSDF") == []
    # The empty material slot of a setup's layer is no material of the scene.
    s.add(nodes.setup.Default("main"))
    assert [n.name() for n in s.findNodes("material")] == ["m"]
    assert [n.parentNode().name() for n in s.findNodes("material", "void")] == ["layers"]
    assert s.remove(phongs[0]) is False
    top = s.findNodes(name="top")
    assert s.remove(top[0]) is True
    assert s.findNodes(name="top") == []
    # An object's pointer is its identity in the scene.
    for n in s.getNodes():
        s.remove(n.getPtr())
    assert s.getNodes() == []


def test_geometries_and_instances():
    s = nodes.Scene("s")
    ball = s.add(nodes.geometries.Sphere("ball", 2.0))
    assert type(ball) is nodes.geometries.Sphere
    cone = s.add(nodes.geometries.Cone("cone", 0.5))
    assert type(cone) is nodes.geometries.Cone
    assert [type(g) for g in s.getGeometries()] == [nodes.geometries.Sphere, nodes.geometries.Cone]
    assert len(s.getSpheres()) == 1 and len(s.getCones()) == 1 and s.getMeshes() == []
    assert [g.name() for g in s.findGeometries("ball")] == ["ball"]
    assert s.findGeometries("") == []

    i = nodes.Instance()
    i.setGeometryName("ball")
    identity = s.add(i)
    assert isinstance(identity, int) and identity != 0
    assert len(s.getInstances()) == 1
    s.add(i, [["l0"], ["l0", "l1"]])
    assert len(s.getInstances()) == 2
    s.remove(identity)
    assert len(s.getInstances()) == 1
    with pytest.raises(TypeError):
        s.add(i, "l0")
    assert s.remove(s.getSpheres()[0]) is True
    assert len(s.getGeometries()) == 1
    s.clear()
    assert s.getGeometries() == [] and s.getInstances() == [] and s.getNodes() == []
    assert s.name() == "s"


def test_copy_is_independent():
    s = nodes.Scene("s")
    s.add(nodes.bsdf.Phong("p"))
    c = s.copy()
    c.add(nodes.bsdf.Phong("q"))
    s.clearNodes()
    assert [n.name() for n in c.getNodes()] == ["p", "q"]
    assert s.getNodes() == []


def filled_scene():
    s = nodes.Scene("doc")
    p = nodes.bsdf.Phong("p")
    p.setIor(1.5)
    s.add(p)
    t = nodes.spectrum.Tabulated("t")
    t.setData({"wl": np.array([400e-9, 700e-9]), "val": np.array([0.25, 0.75])})
    s.add(t)
    s.add(nodes.geometries.Sphere("ball", 2.0))
    i = nodes.Instance()
    i.setGeometryName("ball")
    s.add(i)
    return s


def node_texts(scene):
    return sorted(n.print() for n in scene.getNodes())


def test_documents_in_the_four_formats_read_back_equal(tmp_path):
    numeric_locale = locale.setlocale(locale.LC_NUMERIC)
    s = filled_scene()
    Format = nodes.Scene.Format
    assert nodes.Scene.LYBIN == Format.LYBIN and int(Format.LYBINZ) == 3
    for fmt, mode, suffix in [
        (Format.LYXML, "w", ".lyxml"),
        (Format.LYBIN, "wb", ".lybin"),
        (Format.LYXMLZ, "wb", ".lyxmlz"),
        (Format.LYBINZ, "wb", ".lybinz"),
    ]:
        path = tmp_path / ("scene" + suffix)
        with open(path, mode) as f:
            s.write(f, fmt)
        back = nodes.Scene("back")
        assert back.read(str(path)) is True, fmt
        assert node_texts(back) == node_texts(s), fmt
        assert [g.name() for g in back.getGeometries()] == ["ball"]
        assert len(back.getInstances()) == 1

        stream = io.BytesIO() if mode == "wb" else io.StringIO()
        s.write(stream, fmt)
        data = stream.getvalue()
        # Written where the stream stood: it stands after the document.
        assert data and stream.tell() == len(data)
        again = nodes.Scene("again")
        raw = data.encode() if isinstance(data, str) else data
        assert again.readBytes(raw) is True
        assert node_texts(again) == node_texts(s)
    # Reading never changes the process's locale.
    assert locale.setlocale(locale.LC_NUMERIC) == numeric_locale
    assert s.print() == stream.getvalue() if isinstance(stream, io.StringIO) else True
    text = io.StringIO()
    s.write(text)
    assert text.getvalue() == s.print()


def parameter_values(scene):
    """Every node's name, comment, id and the answer of each of its getters
    that takes no argument (child getters give the child's document)."""
    values = {}
    for node in scene.getNodes():
        got = {"comments": node.comments(), "id": node.getId()}
        for method in dir(node):
            if not method.startswith("get") or method in ("getChild", "getListChild", "getChildList", "getId", "getPtr"):
                continue
            try:
                v = getattr(node, method)()
            except TypeError:
                continue
            if isinstance(v, nodes.Node):
                v = v.print()
            elif isinstance(v, np.ndarray):
                v = (v.dtype.str, v.tolist())
            elif isinstance(v, dict):
                v = {k: (w.tolist() if isinstance(w, np.ndarray) else w) for k, w in v.items()}
            got[method] = v
        values[node.name()] = got
    return values


def test_values_of_every_kind_come_back_exactly_from_the_four_formats(tmp_path):
    s = nodes.Scene("values")
    p = nodes.bsdf.Phong('phong "\u00e9" <&>')
    p.setIor(1.25)
    # Comments are written with their printable ASCII only.
    p.setComments("first line ete\nsecond <line> & more")
    p.setId(42)
    square = nodes.spectrum.Square("square")
    square.setMax(7.125e-07)
    square.setBase(-1e-300)
    square.setTop(1e30)
    cam = nodes.instrument.Idealrectcam("cam")
    cam.setXresolution(4097)
    cam.setAutofocus(False)
    cam.setPos([0.1, -2.5e-8, 1e7])
    cam.setPixelfilter("box")
    channel = nodes.output.Channelimage("channel")
    channel.setChannel('X \u00e9\t"q" <a>')
    image = nodes.image.File("image")
    image.setPath(str(tmp_path / "a folder" / "\u00e9 & <x>.png"))
    # Its image child keeps the empty path of a file not chosen yet.
    bump = nodes.normalshader.Bumpmap("bump")
    bump.setUvtran(np.array([[1, 2, 3], [4, 5, 6.5], [7, 8, 1e-9]]))
    rgb = nodes.spectrum.Rgb("rgb")
    rgb.setRgb([0.1, 0.2, 0.3])
    rgb.setGamma(2.4)
    xyz = nodes.spectrum.Cie_xyz("xyz")
    xyz.setXyz({"space": "XYZ", "coord": [0.1, 0.2, 0.25]})
    embedded = nodes.image.Embedded("embedded")
    embedded.setRaw(b"\x00\x01\xffabc\x00\n")
    inline = nodes.image.Inline("inline")
    inline.setRaw(np.array([0.1, 1.25, 3e-38], dtype=np.float32))
    link = nodes.spectrum.Linked("link")
    link.setTarget("rgb")
    for node in (p, square, cam, channel, image, bump, rgb, xyz, embedded, inline, link):
        s.add(node)
    expected = parameter_values(s)
    assert expected['phong "\u00e9" <&>']["getIor"] == 1.25
    assert expected["bump"]["getImage"].count('path=""') == 1
    for fmt, mode, suffix in [
        (nodes.Scene.LYXML, "w", ".lyxml"),
        (nodes.Scene.LYBIN, "wb", ".lybin"),
        (nodes.Scene.LYXMLZ, "wb", ".lyxmlz"),
        (nodes.Scene.LYBINZ, "wb", ".lybinz"),
    ]:
        path = tmp_path / ("values" + suffix)
        with open(path, mode) as f:
            s.write(f, fmt)
        back = nodes.Scene("back")
        assert back.read(str(path)) is True, fmt
        assert parameter_values(back) == expected, fmt
        # Saving what was loaded gives the same document.
        again = io.StringIO() if mode == "w" else io.BytesIO()
        back.write(again, fmt)
        saved = path.read_bytes()
        assert again.getvalue() == (saved.decode() if mode == "w" else saved), fmt


def test_nodes_of_a_read_document_keep_their_children_to_themselves():
    # Two walls that give their BSDF's diffuse shader straight under the
    # material, and one that keeps the type's default BSDF.
    doc = ('<?xml version="1.0"?><lyricroot version="12.2.8">'
           '<material type="generic" name="red"><filtershader type="constant" name="diffuse" value="0.6"/></material>'
           '<material type="generic" name="green"><filtershader type="constant" name="diffuse" value="0.3"/>'
           '</material><material type="generic" name="plain"/></lyricroot>')
    s = nodes.Scene("walls")
    assert s.readBytes(doc.encode()) is True
    value = {m.name(): m.getBsdf().getDiffuse().getValue() for m in s.findNodes("material")}
    assert value == pytest.approx({"red": 0.6, "green": 0.3, "plain": 0.18})
    # An edit through a child handle of a read node stays in that node.
    [plain] = s.findNodes("material", name="plain")
    assert plain.getBsdf().getDiffuse().setValue(0.9) is True
    again = nodes.Scene("again")
    assert again.readBytes(doc.encode()) is True
    for m in again.findNodes("material") + [nodes.material.Generic("new")]:
        assert m.getBsdf().getDiffuse().getValue() == pytest.approx(value.get(m.name(), 0.18)), m.name()


def test_a_clone_material_read_from_a_document_keeps_its_source():
    # The source named by an attribute, as the engine reads it, or by the
    # linked "target" child the node library writes.
    for clone in ('<material type="clone" name="c" target="steel"/>',
                  '<material type="clone" name="c"><material type="linked" name="target" target="steel"/></material>'):
        s = nodes.Scene("s")
        assert s.readBytes(f'<?xml version="1.0"?><lyricroot version="12.2.8">{clone}</lyricroot>'.encode()) is True
        [c] = s.findNodes("material", "clone")
        assert c.getTarget().getTarget() == "steel", clone
        back = nodes.Scene("back")
        assert back.readBytes(s.print().encode()) is True
        assert back.findNodes("material", "clone")[0].getTarget().getTarget() == "steel", clone


def test_a_material_irradiance_target_list_given_as_one_name_reads_as_one_row():
    s = nodes.Scene("s")
    doc = ('<?xml version="1.0"?><lyricroot version="12.2.8">'
           '<instrument type="materialirrad" name="m" matlist="receptor"/></lyricroot>')
    assert s.readBytes(doc.encode()) is True
    back = nodes.Scene("back")
    assert back.readBytes(s.print().encode()) is True
    for scene in (s, back):
        table = scene.findNodes("instrument", "materialirrad")[0].getMatlist()
        assert table["mat"] == ["receptor"] and table["weight"].tolist() == [1.0]


def test_every_node_type_made_with_its_defaults_comes_back_equal_from_a_document():
    # Some types hold defaults outside their ranges ("not set" marks, such
    # as the sparklify BSDF's density 0) or direction vectors of other than
    # unit length: reading them back must not move them.
    import inspect
    checked = 0
    for category in dir(nodes):
        module = getattr(nodes, category)
        if category.startswith("_") or category == "geometries" or not inspect.ismodule(module):
            continue
        for name in dir(module):
            cls = getattr(module, name)
            if not (inspect.isclass(cls) and issubclass(cls, nodes.Node)):
                continue
            s = nodes.Scene("defaults")
            s.add(cls("x"))
            back = nodes.Scene("back")
            assert back.readBytes(s.print().encode()) is True, (category, name)
            assert back.print() == s.print(), (category, name)
            checked += 1
    assert checked >= 198


def test_an_instance_of_its_own_material_comes_back_from_the_four_formats():
    s = nodes.Scene("own")
    s.add(nodes.geometries.Sphere("ball", 1.0))
    i = nodes.Instance()
    i.setGeometryName("ball")
    steel = nodes.material.Generic("steel")
    steel.setBsdf(nodes.bsdf.Phong("shiny"))
    steel.setComments("polished")
    i.setMaterial(steel)
    s.add(i)
    with pytest.raises(ValueError, match="not a bsdf node"):
        i.setMaterial(nodes.bsdf.Phong("p"))
    assert i.material().getBsdf().typeName() == "phong"
    for fmt, stream in [(nodes.Scene.LYXML, io.StringIO), (nodes.Scene.LYBIN, io.BytesIO),
                        (nodes.Scene.LYXMLZ, io.BytesIO), (nodes.Scene.LYBINZ, io.BytesIO)]:
        written = stream()
        s.write(written, fmt)
        data = written.getvalue()
        back = nodes.Scene("back")
        assert back.readBytes(data.encode() if isinstance(data, str) else data) is True, fmt
        [placed] = back.getInstances()
        assert placed.geometryName() == "ball", fmt
        assert placed.material().print() == s.getInstances()[0].material().print(), fmt
        assert placed.material().comments() == "polished", fmt


def test_the_active_setup_of_an_imported_file_survives_a_save(tmp_path):
    library = nodes.Scene("library")
    for name in ("day", "night"):
        library.add(nodes.setup.Default(name))
    (tmp_path / "setups.lyxml").write_text(library.print())
    s = nodes.Scene("shot")
    assert s.addImport(str(tmp_path / "setups.lyxml"), False, 0xFFFFFFFF, "") is True
    s.setActiveSetup("night")
    back = nodes.Scene("back")
    assert back.readBytes(s.print().encode()) is True
    assert back.getActiveSetup() == "night"
    assert sorted(n.name() for n in back.findNodes("setup")) == ["day", "night"]


def test_a_scene_that_no_document_could_hold_is_refused_with_the_reason():
    s = filled_scene()
    for placeholder in (nodes.Node("material", "void", "v"), nodes.Node("material", "delete", "d")):
        with pytest.raises(ValueError, match="only means something in a parent's child slot"):
            s.add(placeholder)
    assert node_texts(s) == node_texts(filled_scene())
    before = s.print()
    s.add(nodes.Instance())
    for write in (s.print, lambda: s.write(io.StringIO()), lambda: s.write(io.BytesIO(), nodes.Scene.LYBINZ),
                  lambda: gable.Renderer().start(s)):
        with pytest.raises(ValueError, match="an instance names no geometry"):
            write()
    [unnamed] = [i for i in s.getInstances() if not i.geometryName()]
    unnamed.setGeometryName("ball")
    back = nodes.Scene("back")
    assert back.readBytes(s.print().encode()) is True
    assert len(back.getInstances()) == 2 and before != s.print()


def test_write_checks_the_stream_kind():
    s = filled_scene()
    Format = nodes.Scene.Format
    with pytest.raises(TypeError, match="string mode"):
        s.write(io.BytesIO())
    with pytest.raises(TypeError, match="binary mode"):
        s.write(io.StringIO(), Format.LYBINZ)

    class Named(io.BytesIO):
        pass

    with pytest.raises(TypeError, match="binary mode"):
        s.write(Named(), Format.LYBIN)

    class NoFlush:
        def write(self, data):
            pass

    with pytest.raises(TypeError, match="must be a file-like object"):
        s.write(NoFlush())
    with pytest.raises(TypeError):
        s.write(io.StringIO(), None)
    # A number no format has raises and writes nothing (it wrote lyxml).
    for stream in (io.StringIO(), io.BytesIO()):
        with pytest.raises(ValueError, match="7 is no scene format"):
            s.write(stream, Format(7))
        assert stream.getvalue() in ("", b"")
    assert nodes.Scene("bad").readBytes(b"not a scene") is False
    with pytest.raises(TypeError):
        nodes.Scene("bad").readBytes("text")
    assert nodes.Scene("missing").read("/nonexistent/scene.lyxml") is False


def test_documents_resolve_node_classes():
    s = filled_scene()
    back = nodes.Scene("back")
    assert back.readBytes(s.print().encode()) is True
    kinds = {n.name(): type(n) for n in back.getNodes()}
    assert kinds == {"p": nodes.bsdf.Phong, "t": nodes.spectrum.Tabulated}
    assert back.findNodes("spectrum", "tabulated")[0].getData()["val"] == pytest.approx([0.25, 0.75])


SKY = 2.0
ALBEDO = 0.5


def sky_and_ball_scene():
    """A camera at the origin looking down -z at a Lambertian ball of radius 1
    around (0, 0, -5) under a uniform sky of radiance L: a convex body never
    sees itself, so every point of it receives the irradiance pi L and sends
    back the radiance albedo * L in every direction."""
    s = nodes.Scene("render")
    cam = nodes.instrument.Idealrectcam("cam")
    cam.setPos([0, 0, 0])
    cam.setForwards([0, 0, -1])
    cam.setUp([0, 1, 0])
    cam.setSensor_width(0.036)
    cam.setFocallength(0.036)
    cam.setSensor(nodes.sensor.Energy("sensor"))
    s.add(cam)
    sky = nodes.environment.Uniform("sky")
    sky.setNormalize("avgrad")
    sky.setValue(SKY)
    s.add(sky)
    white = nodes.material.Generic("white")
    lambertian = nodes.bsdf.Lambertian("bsdf")
    diffuse = nodes.filtershader.Constant("diffuse")
    assert diffuse.setValue(ALBEDO) is True
    lambertian.setDiffuse(diffuse)
    white.setBsdf(lambertian)
    s.add(white)
    setup = nodes.setup.Default("main")
    setup.setXresolution(9)
    setup.setYresolution(9)
    setup.setHalttime(60)
    setup.setHaltspp(100000)
    link = nodes.instrument.Linked("instrument")
    link.setTarget("cam")
    setup.setInstrument(link)
    env = nodes.environment.Linked("environment")
    env.setTarget("sky")
    setup.setEnvironment(env)
    s.add(setup)
    s.setActiveSetup("main")
    s.add(nodes.geometries.Sphere("ball", 1.0))
    i = nodes.Instance()
    i.setGeometryName("ball")
    link = nodes.material.Linked("white")
    link.setTarget("white")
    i.setMaterial(link)
    i.setTransform(np.array([[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, -5], [0, 0, 0, 1]], dtype=np.float64))
    s.add(i)
    return s


def test_scene_built_in_python_renders_the_sky_around_the_ball():
    scene = sky_and_ball_scene()
    renderer = gable.Renderer()
    record = Record()
    kept = []
    renderer.onChange(record.on_change)
    renderer.onFinish(lambda raw: kept.append(raw.copy()))
    renderer.setParameter("num_threads", 2)
    renderer.addLocalNode()
    renderer.setHaltCondition(0, 3000.0, gable.Renderer.halt_cond.stops)
    start_when_free(lambda: renderer.start(scene))
    assert record.done.wait(180), "the rendering did not end"
    assert len(kept) == 1
    radiance = kept[0].pixels(gable.Raw.quantity.SceneRadiance)
    assert radiance.shape == (9, 9, 1)
    # The ball (tan of its half angle 1/sqrt(24) = 0.20) covers the middle
    # pixels wholly: the image spans tan = +-0.5 over 9 pixels.
    middle = radiance[3:6, 3:6, 0]
    assert np.all(np.abs(middle - ALBEDO * SKY) < 0.1 * ALBEDO * SKY)
    assert middle.mean() == pytest.approx(ALBEDO * SKY, rel=0.04)
    for corner in [(0, 0), (0, 8), (8, 0), (8, 8)]:
        assert radiance[corner[0], corner[1], 0] == pytest.approx(SKY, rel=0.1)
