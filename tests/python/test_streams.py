"""Documents written into file-like objects go where the object stands (also
into pipes, which cannot seek); number text is read and written the same
whatever the process's numeric locale, which reading never changes; the
node library's reading tells why it fails through the message callback."""

import io
import os
import shutil
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

from lyric import gable

nodes = gable.nodes


def writers():
    """Objects that write a document, with their XML texts."""
    p = nodes.bsdf.Phong("p")
    p.setIor(1.5)
    ball = nodes.geometries.Sphere("ball", 2.5)
    inst = nodes.Instance()
    inst.setGeometryName("ball")
    s = nodes.Scene("s")
    s.add(p)
    s.add(ball)
    return {"node": p, "geometry": ball, "instance": inst, "scene": s}


def write(obj, stream, binary):
    if isinstance(obj, nodes.Scene):
        obj.write(stream, nodes.Scene.LYBIN if binary else nodes.Scene.LYXML)
    else:
        obj.write(stream)


@pytest.mark.parametrize("kind", ["node", "geometry", "instance", "scene"])
@pytest.mark.parametrize("binary", [False, True], ids=["text", "bytes"])
def test_documents_go_through_pipes_after_what_was_written(kind, binary):
    obj = writers()[kind]
    expected = io.BytesIO() if binary else io.StringIO()
    write(obj, expected, binary)
    document = expected.getvalue()
    assert document

    read_end, write_end = os.pipe()
    received = []
    with os.fdopen(read_end, "rb", closefd=True) as source:
        reader = threading.Thread(target=lambda: received.append(source.read()))
        reader.start()
        with os.fdopen(write_end, "wb" if binary else "w") as sink:
            head = b"head\n" if binary else "head\n"
            sink.write(head)
            write(obj, sink, binary)
            write(obj, sink, binary)
        reader.join(60)
    data = received[0]
    encoded = document if binary else document.encode()
    assert data == b"head\n" + encoded + encoded


def test_a_stream_keeps_what_stands_before_and_after_its_position():
    p = writers()["node"]
    stream = io.StringIO("0123456789")
    stream.seek(4)
    p.write(stream)
    text = p.print()
    assert stream.getvalue() == "0123" + text and stream.tell() == 4 + len(text)


LOCALE_SCRIPT = """
import io, locale
from lyric import gable
nodes = gable.nodes
locale.setlocale(locale.LC_NUMERIC, "de_DE.UTF-8")
assert locale.localeconv()["decimal_point"] == ","
assert locale.atof("1,5") == 1.5

s = nodes.Scene("s")
p = nodes.bsdf.Phong("p")
p.setIor(1.5)
s.add(p)
s.add(nodes.geometries.Sphere("ball", 2.5))
text = s.print()
assert 'ior="1.5"' in text and "1,5" not in text, text
path = TMP + "/scene.lyxml"
with open(path, "w") as f:
    s.write(f)
for back in (nodes.Scene("a"), nodes.Scene("b")):
    assert (back.read(path) if back.name() == "a" else back.readBytes(text.encode())) is True
    assert back.getNodes()[0].getIor() == 1.5
    assert back.getSpheres()[0].getRadius() == 2.5
# Reading never changed the locale of the process.
assert locale.setlocale(locale.LC_NUMERIC) == "de_DE.UTF-8"
"""


def test_number_text_is_the_same_in_a_comma_locale(tmp_path):
    """A locale whose decimal separator is a comma, made for the test, beside
    en_US.UTF-8, so that a reader that switched to it would be seen."""
    if not shutil.which("localedef"):
        pytest.skip("localedef is not installed")
    for name in ("de_DE", "en_US"):
        made = subprocess.run(
            ["localedef", "--no-archive", "-i", name, "-f", "UTF-8", str(tmp_path / (name + ".UTF-8"))],
            capture_output=True,
            text=True,
        )
        if not (tmp_path / (name + ".UTF-8") / "LC_NUMERIC").exists():
            pytest.skip(f"the {name} locale cannot be made here: " + made.stderr)
    env = dict(os.environ, LOCPATH=str(tmp_path))
    code = f"TMP = {str(tmp_path)!r}\n" + textwrap.dedent(LOCALE_SCRIPT)
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr


def test_reading_failures_reach_the_message_callback_not_stdout(capfd, tmp_path):
    got = []
    gable.onMessage(lambda text, kind: got.append((text, kind)))
    try:
        capfd.readouterr()
        cases = [
            (lambda s: s.readBytes(b"not a scene"), False, "Format error", gable.messageType.Error),
            (
                lambda s: s.readBytes(b'<?xml version="1.0"?><lyricroot version="12.2.8">'
                                      b'<bsdf type="nosuchtype" name="b"/></lyricroot>'),
                False,
                "Wrong bsdf type",
                gable.messageType.Error,
            ),
            (
                lambda s: s.readBytes(b'<?xml version="1.0"?><lyricroot version="12.2.8">'
                                      b'<bsdf type="phong" name="b" colour="red"/></lyricroot>'),
                True,
                'Bad parameter : colour="red"',
                gable.messageType.Warning,
            ),
            (lambda s: s.read(str(tmp_path / "missing.lyxml")), False, "gableScene_readFromFile : Error: ",
             gable.messageType.Error),
        ]
        for read, answer, part, kind in cases:
            got.clear()
            assert read(nodes.Scene("r")) is answer
            assert any(part in text and k == kind for text, k in got), (part, got)
        out, err = capfd.readouterr()
        assert out == "" and err == ""
    finally:
        gable.onMessage(None)
