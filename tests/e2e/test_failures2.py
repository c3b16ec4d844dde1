"""More of what a host meets when a scene, a file or a call goes wrong, and
what it must hear: a compressed document cut in its check sum, files the
document names that are empty, folders or of another format than their name
says, results saved where no file can be, one mistake repeated over many
instances, a sensor too large for a result, a log file that cannot be opened,
a host of the node library that set no log of its own; and a mesh read
without normals, written back by the node library without the normals it made
for itself (they are its triangles' own, made again when read).

The bad documents render in a child process of test_failures (a crash or a
hang there fails the case that was running, not the session)."""

import io
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import scenedoc as sd
import test_failures as tf
from test_failures import messages  # noqa: F401 (a fixture)
from lyric import gable

ERROR, WARNING = tf.ERROR, tf.WARNING
FAILED, IDLE = tf.FAILED, tf.IDLE
FAILS, WARNS, RENDERS = "fails", "warns", "renders"


def compressed(doc):
    nodes = gable.nodes.Scene("whole")
    assert nodes.readBytes(doc.encode())
    stream = io.BytesIO()
    nodes.write(stream, gable.nodes.Scene.LYXMLZ)
    return stream.getvalue()


def cases(folder):
    """name -> (document, expectation, pattern, renderer parameters)."""
    sd.write_png(folder / "grey.png", [[[40] * 3, [120] * 3], [[200] * 3, [255] * 3]])
    (folder / "grey.hdr").write_bytes((folder / "grey.png").read_bytes())
    (folder / "empty.lyxml").write_bytes(b"")
    (folder / "folder.lyxml").mkdir()
    (folder / "folder.png").mkdir()
    missing = (folder / "missing" / "deeper" / "out.png")
    many = "".join(sd.instance("bulb", translate=(0.1 * i, 0, -5)) for i in range(40))
    return {
        # A compressed document whose content is whole but whose file ends
        # inside its check sum: read, and said to be cut short.
        "compressed document cut in its check sum": (compressed(tf.GOOD)[:-5], WARNS,
                                                     r"the compressed document ends before its check sum: the file "
                                                     r"was cut short", {}),
        # A picture is read by its content: a PNG under the name of another
        # format is the PNG it is.
        "PNG named .hdr": (tf.scene(material=tf.textured(folder / "grey.hdr")), RENDERS, None, {}),
        "PNG named .hdr as the sky": (tf.scene(sky=tf.mapped_sky(folder / "grey.hdr")), RENDERS, None, {}),
        "empty imported document": (sd.document(sd.importing(folder / "empty.lyxml"), setup="main"), FAILS,
                                    r'File type could not be detected : ".*empty\.lyxml"', {}),
        "folder as an imported document": (sd.document(sd.importing(folder / "folder.lyxml"), setup="main"), FAILS,
                                           r'File type could not be detected : ".*folder\.lyxml"', {}),
        # The result: saved in folders made for it, or said where it could
        # not be saved (and, for a folder, saved beside it as a raw result).
        "result saved in folders that do not exist": (tf.GOOD, RENDERS, None, {"output_file_name": str(missing)}),
        "result saved on a full disk": (tf.GOOD, WARNS, r'could not write /dev/full : No space left on device',
                                        {"output_file_name": "/dev/full"}),
        "result saved as a folder": (tf.GOOD, WARNS, r'folder\.png was not written; the result is saved as '
                                     r'.*folder-[-_0-9]+\.lyraw instead',
                                     {"output_file_name": str(folder / "folder.png")}),
        # A resolution the instrument takes but whose sensor no result could
        # hold: the rendering fails, it does not run on without a sensor.
        "sensor too large for a result": (tf.scene(setup=sd.setup(width=16000, height=16000)), FAILS,
                                          r"Could not create render sensor, 16000 x 16000 pixels with 1 channel is "
                                          r"too large \(a result holds at most 65536 pixels a side and 2\^31 bytes\)", {}),
        # One geometry name missing for many instances: one warning, with the
        # count, not one for each instance.
        "many instances of a missing geometry": (tf.scene(many), WARNS,
                                                 r"Geometry bulb used in instance does not exist \(40 instances of "
                                                 r"it are left out\)", {}),
    }


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    folder = tmp_path_factory.mktemp("failures2")
    table = cases(folder)
    request = [{"name": name, "data": (doc.encode() if isinstance(doc, str) else doc).hex(), "pattern": pattern,
                "parameters": parameters}
               for name, (doc, _, pattern, parameters) in table.items()]
    reports, child = tf.render_in_child(request, 600)
    return folder, table, reports, child


def test_files_and_results_reach_the_host(table):
    folder, cases, reports, child = table
    for name, (_, expected, pattern, _) in cases.items():
        assert name in reports, f"the child ended ({child.returncode}) before {name!r}:\n{child.stderr[-3000:]}"
        report = reports[name]
        seen = tf.describe(report)
        assert report["started"] and report["ended"], f"{name}\n{seen}"
        if expected == FAILS:
            assert report["states"][-2:] == [FAILED, IDLE], f"{name}: {report['states']}\n{seen}"
            assert any(kind >= ERROR and re.search(pattern, text) for kind, text in report["told"]), f"{name}\n{seen}"
            continue
        assert FAILED not in report["states"] and report["results"][0] > 0, f"{name}\n{seen}"
        if expected == WARNS:
            found = [text for kind, text in report["messages"] if kind >= WARNING and re.search(pattern, text)]
            assert found, f"{name}: nothing matches {pattern!r}\n{seen}"
            if name.startswith("many instances"):
                said = [text for kind, text in report["told"] if "used in instance does not exist" in text]
                assert len(said) == 1, said
    assert (folder / "missing" / "deeper" / "out.png").is_file()
    assert list(folder.glob("folder-*.lyraw")), "the raw result beside the folder was not written"
    assert "Exception ignored" not in child.stderr, child.stderr[-3000:]


CUT_SHORT = r"the compressed document ends before its check sum: the file was cut short"


def test_a_compressed_document_cut_in_its_check_sum_is_read_and_said_to_be_cut(messages):
    data = compressed(tf.GOOD)
    for cut in range(1, 9):  # the gzip trailer: check sum and length
        messages.clear()
        assert gable.nodes.Scene("cut").readBytes(data[:-cut]), cut
        messages.wait_for(CUT_SHORT, level=WARNING)
    messages.clear()
    assert gable.nodes.Scene("whole").readBytes(data)
    with pytest.raises(AssertionError):
        messages.wait_for(CUT_SHORT, level=WARNING, limit=0.5)


# ---------------------------------------------------------------------------
# A mesh read without normals, written back by the node library


def grid(n=4, half=0.4, z=-2.0):
    """A square of 2 n^2 triangles facing the camera, no normals given."""
    points = [(-half + 2 * half * i / n, -half + 2 * half * j / n, z) for j in range(n + 1) for i in range(n + 1)]
    triangles = []
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i
            triangles += [(a, a + 1, a + n + 2), (a, a + n + 2, a + n + 1)]
    return points, triangles


ALBEDO = 0.5


def bare_mesh_scene():
    points, triangles = grid()
    return sd.document(sd.camera(), sd.uniform_sky(), sd.lambertian("grey", ALBEDO),
                       sd.mesh("square", points, triangles, material="grey"), sd.instance("square"),
                       sd.setup(), setup="main")


def test_a_mesh_read_without_normals_is_written_without_them_and_renders_alike(tmp_path):
    source = tmp_path / "bare.lyxml"
    source.write_text(bare_mesh_scene())
    nodes = gable.nodes.Scene("bare")
    assert nodes.read(str(source))
    text = io.StringIO()
    nodes.write(text, gable.nodes.Scene.LYXML)
    assert "<normals" not in text.getvalue() and 'type="vn' not in text.getvalue(), text.getvalue()
    written = tmp_path / "bare.lybin"
    with open(written, "wb") as out:
        nodes.write(out, gable.nodes.Scene.LYBIN)
    # Read back, the mesh is the one read first, its normals those of its
    # triangles' winding (all facing the camera).
    again = gable.nodes.Scene("again")
    assert again.read(str(written))
    first, back = nodes.getMeshes()[0], again.getMeshes()[0]
    for getter in ("getVertices", "getTriangles", "getVertexNormals", "getTriangleNormals"):
        assert np.array_equal(np.asarray(getattr(first, getter)()), np.asarray(getattr(back, getter)())), getter
    assert np.allclose(np.asarray(back.getVertexNormals()).reshape(-1, 3), (0, 0, 1))
    # Under a uniform sky of radiance 1 a Lambertian square facing it
    # reflects its albedo: the pixels whose filter (the bilinear default,
    # reaching a pixel beyond the pixel's own) takes samples of the square
    # alone, and the sky's (the outer columns), in the document read and
    # the one written. The 3:2 frame spans 8 pixels of 0.18 m across the
    # square (+-0.4 m) and 8 of 0.12 m down it: the square covers columns
    # 1.8 to 6.2 and rows 0.7 to 7.3, so columns 3 and 4 of rows 2 to 5 see
    # only it. (Columns 2 and 5 take 4 % of their filter's weight from the
    # sky and read 0.518: the middle 4 x 4 read 0.509, 3.9 of the standard
    # errors of their own spread from 0.5.)
    for doc in (source.read_text(), sd.document(sd.importing(written), setup="main")):
        image = sd.render(doc, sd.spp(64, 4)).pixels()[:, :, 0]
        sd.expect_within_sigma(image[[0, -1], :], 1.0, label="sky", floor=1e-4)
        sd.expect_within_sigma(image[3:5, 2:6], ALBEDO, label="square under the sky", floor=1e-4)


# ---------------------------------------------------------------------------
# A C host's log file that cannot be opened

LOG_HOST = textwrap.dedent(r"""
    import ctypes, sys, time
    sys.path.insert(0, sys.argv[1])
    import scenedoc as sd
    lib = sd.c_library()
    lib.addGableLogFileSink(sys.argv[2].encode(), b"%v")
    data = b"no document"
    lib.gableRendererStartData(ctypes.c_void_p(lib.gableRendererCreate()), data, len(data))
    time.sleep(1.0)
""")


def test_a_log_file_that_cannot_be_opened_leaves_the_messages_on_standard_error(tmp_path):
    (tmp_path / "a-file").write_text("a file, not a folder")
    blocked = tmp_path / "a-file" / "engine.log"
    child = subprocess.run([sys.executable, "-c", LOG_HOST, str(sd.ROOT / "tests" / "e2e"), str(blocked)],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr[-3000:]
    assert re.search(r"addGableLogFileSink : cannot open .*a-file/engine\.log", child.stderr), child.stderr
    # The messages after it still reach the host.
    assert "Format error" in child.stderr or "no scene document" in child.stderr, child.stderr


# ---------------------------------------------------------------------------
# A C host of the node library that set no log sink of its own

NODE_HOST = textwrap.dedent(r"""
    import ctypes, json, sys, time
    lib = ctypes.CDLL(sys.argv[1])
    P, S = ctypes.c_void_p, ctypes.c_char_p
    lib.gableScene_create.restype, lib.gableScene_create.argtypes = P, [S]
    lib.gableScene_readFromFile.restype, lib.gableScene_readFromFile.argtypes = ctypes.c_bool, [P, S]
    lib.gableScene_writeToFile.restype, lib.gableScene_writeToFile.argtypes = ctypes.c_bool, [P, S, ctypes.c_uint32]
    scene = lib.gableScene_create(b"host")
    folder = sys.argv[2]
    answers = [lib.gableScene_readFromFile(scene, (folder + "/no-such.lyxml").encode()),
               lib.gableScene_readFromFile(scene, (folder + "/good.lyxml").encode()),
               lib.gableScene_writeToFile(scene, b"/dev/full", 1),
               lib.gableScene_writeToFile(scene, (folder + "/no-folder/out.lyxml").encode(), 0)]
    time.sleep(0.5)
    print(json.dumps(answers))
""")


def test_a_host_of_the_node_library_without_a_log_hears_why_on_standard_error(tmp_path):
    (tmp_path / "good.lyxml").write_text(tf.GOOD)
    # The node library beside the engine library of the build under test.
    library = pathlib.Path(os.environ["GABLE_LIBRARY"]).resolve().parents[1] / "nodelib" / "libgableNode.so"
    child = subprocess.run([sys.executable, "-c", NODE_HOST, str(library.resolve()), str(tmp_path)],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr[-3000:]
    assert json.loads(child.stdout.strip().splitlines()[-1]) == [False, True, False, False]
    for reason in (r'No such file or directory \(".*no-such\.lyxml"\)',
                   r'could not write "/dev/full": No space left on device',
                   r'cannot open ".*no-folder/out\.lyxml": No such file or directory'):
        assert re.search(reason, child.stderr), f"{reason!r} not in:\n{child.stderr}"
