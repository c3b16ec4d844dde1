"""Ownership that scripts cannot break: each script runs in an interpreter
of its own and must end normally (a crash, an abort or a sanitizer report
fails it), with the answers of the node library's shared ownership: a
wrapper whose object its owner removed, replaced or freed is invalid and
raises RuntimeError; giving away (keepOriginal=False) what the wrapper only
borrows raises ValueError and changes nothing; objects made by constructors
go with their last wrapper."""

import copy
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from lyric import gable

PRELUDE = """
import gc
import numpy as np
from lyric import gable
nodes = gable.nodes

def raises(kind, call, part):
    try:
        call()
    except kind as error:
        assert part in str(error), str(error)
    else:
        raise AssertionError("no " + kind.__name__)
"""

SCRIPTS = {
    "node used after its scene removed it": """
        s = nodes.Scene("s")
        stored = s.add(nodes.bsdf.Phong("p"))
        s.remove(stored)
        assert not stored.isValid()
        for _ in range(200):
            nodes.bsdf.Phong("filler")
        raises(RuntimeError, lambda: stored.setIor(2.5), "Phong.setIor: this node no longer exists")
    """,
    "a borrowed child given away": """
        m = nodes.material.Generic("m")
        child = next(k for k in m.children() if k.className() == "bsdf")
        s = nodes.Scene("s")
        raises(ValueError, lambda: s.add(child, keepOriginal=False), "borrowed")
        assert child.isValid() and s.getNodes() == []
        del s
        del m
        gc.collect()
        # The child's wrapper kept its parent alive.
        assert child.className() == "bsdf"
    """,
    "a node of another scene given away": """
        a, b = nodes.Scene("a"), nodes.Scene("b")
        a.add(nodes.bsdf.Phong("p"))
        raises(ValueError, lambda: b.add(a.getNodes()[0], keepOriginal=False), "borrowed")
        assert b.getNodes() == [] and [n.name() for n in a.getNodes()] == ["p"]
        b.add(a.getNodes()[0])  # a copy is fine
        del a
        gc.collect()
        assert [n.name() for n in b.getNodes()] == ["p"]
    """,
    "nodes and their children kept across clearNodes": """
        s = nodes.Scene("s")
        s.add(nodes.material.Generic("m"))
        node = s.getNodes()[0]
        kids = node.children()
        s.clearNodes()
        nodes.material.Generic("reuses the memory")
        for n in [node] + kids:
            assert not n.isValid()
            raises(RuntimeError, n.name, "no longer exists")
    """,
    "a borrowed child kept after its slot was replaced": """
        m = nodes.material.Generic("m")
        old = m.getBsdf()
        m.setBsdf(nodes.bsdf.Phong("other"))
        assert not old.isValid()
        raises(RuntimeError, old.getDiffuse, "Lambertian.getDiffuse: this node no longer exists")
        raises(RuntimeError, old.children, "Node.children")
        assert type(m.getBsdf()) is nodes.bsdf.Phong
    """,
    "wrappers after their scene was dropped or cleared": """
        s = nodes.Scene("s")
        s.add(nodes.bsdf.Phong("p"))
        s.add(nodes.geometries.Sphere("ball", 2.0))
        node, ball = s.getNodes()[0], s.getGeometries()[0]
        del s
        gc.collect()
        # Borrowed wrappers keep the scene they came from alive.
        assert node.name() == "p" and ball.getRadius() == 2.0
        s = nodes.Scene("t")
        g = s.add(nodes.geometries.Sphere("ball", 2.0))
        assert s.remove(g) is True and not g.isValid()
        raises(RuntimeError, g.getRadius, "Sphere.getRadius: this geometry no longer exists")
        g = s.add(nodes.geometries.Sphere("ball", 2.0))
        i = nodes.Instance()
        identity = s.add(i)
        placed = s.getInstances()[0]
        s.clear()
        assert not g.isValid() and not placed.isValid()
        raises(RuntimeError, placed.geometryName, "Instance.geometryName: this instance no longer exists")
        assert s.remove(g) is False and s.remove(placed) is False
        s.remove(identity)  # nothing of that identity any more
    """,
    "materials of geometries and instances once replaced": """
        ball = nodes.geometries.Sphere("ball", 1.0)
        ball.setMaterial(nodes.material.Generic("a"))
        first = ball.getMaterial()
        ball.setMaterial(nodes.material.Generic("b"))
        assert not first.isValid() and ball.getMaterial().name() == "b"
        i = nodes.Instance()
        i.setMaterial(nodes.material.Generic("a"))
        material = i.material()
        copy = i.copy()  # shares the material node
        i.setMaterial(nodes.material.Generic("b"))
        assert material.isValid() and copy.material().isIdentical(material)
        del copy
        gc.collect()
        assert not material.isValid()
        raises(ValueError, lambda: i.setMaterial(i.material(), keepOriginal=False), "borrowed")
        mine = nodes.material.Generic("mine")
        mine.setComments("mine")
        i.setMaterial(mine, keepOriginal=False)
        assert not mine.isValid() and i.material().comments() == "mine"
        raises(RuntimeError, lambda: i.setMaterial(mine), "this node was handed over")
    """,
    "a shared child outlives its parent": """
        m = nodes.material.Generic("m")
        clone = m.clone()  # shares its children with m
        kept = clone.getBsdf()
        assert kept.parentNode().isIdentical(m)
        del m
        gc.collect()
        # The parent is gone: the child, still the clone's, has no parent
        # any more instead of one that was freed.
        assert kept.isValid() and not kept.parentNode().isValid()
        raises(RuntimeError, lambda: kept.parentNode().name(), "Node.name: this node does not exist")
    """,
}


def run_script(body, env=None):
    code = PRELUDE + textwrap.dedent(body)
    return subprocess.run(
        [sys.executable, "-c", code], env=env or dict(os.environ), capture_output=True, text=True, timeout=300
    )


@pytest.mark.parametrize("name", list(SCRIPTS))
def test_script_ends_normally_with_the_honest_answer(name):
    result = run_script(SCRIPTS[name])
    assert result.returncode == 0, f"exit {result.returncode}\n{result.stdout}\n{result.stderr}"


# Builds of whole scenes whose objects all go with their last wrapper:
# 10**5 of them, or GABLE_SCENE_BUILDS (the sanitizer build runs fewer).
RSS_LOOP = """
import resource
V = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0]], dtype=np.float64)
N = np.tile(np.array([0, 0, 1], dtype=np.float32), (3, 1))
T = np.array([[0, 1, 2]], dtype=np.int32)

def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize() // 1024

def build(i):
    s = nodes.Scene("s%d" % i)
    p = nodes.bsdf.Phong("p")
    p.setIor(1.5)
    m = nodes.material.Generic("m")
    m.setBsdf(p)
    m.children()
    s.add(m, keepOriginal=False)
    s.add(nodes.spectrum.Tabulated("t"))
    s.add(nodes.geometries.Sphere("ball", 1.0), keepOriginal=False)
    s.add(nodes.geometries.Mesh("tri", V, N, T))
    inst = nodes.Instance()
    inst.setGeometryName("ball")
    inst.setMaterial(nodes.material.Linked("l"), keepOriginal=False)
    s.add(inst)
    for n in s.getNodes():
        n.children()
    s.getGeometries()
    s.getInstances()
    s.print()

for i in range(1000):
    build(i)
gc.collect()
base = rss_kib()
for i in range(1000, BUILDS):
    build(i)
gc.collect()
end = rss_kib()
print(base, end)
assert end <= 1.10 * base, (base, end)
"""


def test_scene_builds_in_a_loop_keep_the_memory_flat():
    builds = int(os.environ.get("GABLE_SCENE_BUILDS", "100000"))
    env = dict(os.environ)
    if "ASAN_OPTIONS" in env:
        # The address sanitizer holds freed memory back, 256 MiB of it by
        # default; a small hold fills within the first thousand builds.
        env["ASAN_OPTIONS"] += ":quarantine_size_mb=8"
    result = run_script(f"BUILDS = {builds}\n" + RSS_LOOP, env)
    assert result.returncode == 0, f"exit {result.returncode}\n{result.stdout}\n{result.stderr}"


def test_copy_module_and_path_like_file_names(tmp_path, sky_result):
    """copy.copy and copy.deepcopy give independent objects of the same
    class (a node's shallow copy shares its children, as clone does), and
    file names may be any path-like object."""
    nodes = gable.nodes
    for raw in (copy.copy(sky_result), copy.deepcopy(sky_result)):
        assert type(raw) is gable.Raw and not raw.isIdentical(sky_result)
        assert np.array_equal(raw.pixels(), sky_result.pixels())
        raw.removeChannels()
        assert sky_result.channelCount() == 1
    twice = copy.deepcopy([sky_result, sky_result])
    assert twice[0] is twice[1]
    material = nodes.material.Generic("m")
    shallow, deep = copy.copy(material), copy.deepcopy(material)
    assert type(shallow) is type(deep) is nodes.material.Generic
    assert shallow.getBsdf().isIdentical(material.getBsdf())
    assert not deep.getBsdf().isIdentical(material.getBsdf())
    for original in (nodes.Scene("s"), nodes.Instance(), nodes.geometries.Sphere("ball", 1.0)):
        for made in (copy.copy(original), copy.deepcopy(original)):
            assert type(made) is type(original) and not made.isIdentical(original)

    path = tmp_path / "result.lyraw"
    assert sky_result.writeRaw(path, "lyraw") and sky_result.writeAuto(tmp_path / "result.png")
    assert sky_result.writeResult(tmp_path / "result.jpg", "jpg")
    assert np.array_equal(gable.Raw.readLyraw(path).pixels(), sky_result.pixels())
    assert (tmp_path / "result.png").stat().st_size > 0 and (tmp_path / "result.jpg").stat().st_size > 0
    scene = nodes.Scene("s")
    document = tmp_path / "scene.lyxml"
    document.write_text('<?xml version="1.0"?><lyricroot version="10.0.0"/>')
    assert scene.read(document)
    scene.addSearchPath(tmp_path)
    gable.setWorkDir(tmp_path)
    assert gable.getWorkDir() == str(tmp_path.resolve())
    with pytest.raises(TypeError):
        gable.Raw.readLyraw(None)
