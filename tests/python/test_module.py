"""Module start-up, the module-level functions and the message callback."""

import ctypes
import os
import subprocess
import sys

import pytest

from lyric import gable


def engine_library():
    """The engine library the module was loaded with (same process state)."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if os.path.basename(path) == "libgable.so":
                lib = ctypes.CDLL(path)
                lib.gableGetD65Value.restype = ctypes.c_double
                lib.gableGetD65Value.argtypes = [ctypes.c_double]
                return lib
    pytest.fail("libgable.so is not loaded")


def test_import_initialises_the_engine():
    assert gable.__name__ == "lyric.gable"
    assert gable.nodes.__doc__ is None
    # D65 is normalised to 100 at 560 nm; the import loaded the base spectra.
    assert engine_library().gableGetD65Value(560e-9) == pytest.approx(100.0, rel=1e-3)
    assert gable.version()
    assert gable.init() is True


def test_work_dir_is_canonical(tmp_path):
    assert gable.getWorkDir() == ""
    (tmp_path / "sub").mkdir()
    gable.setWorkDir(str(tmp_path / "sub" / ".." / "sub"))
    assert gable.getWorkDir() == os.path.realpath(tmp_path / "sub")


def test_message_type_values_and_operators():
    m = gable.messageType
    assert (m.Info | m.Warning) == 12
    assert m.Error > m.Info
    assert m.Default == 60
    assert gable.Info is m.Info
    assert getattr(gable, "None") is getattr(m, "None")
    assert int(m(1)) == 1 and m(1) not in m.__members__.values()
    assert [int(v) for v in m.__members__.values()] == [0, 2, 4, 8, 16, 32, 63, 60]


def log_an_error():
    """Reading a file that holds no result makes the engine log an error on
    this thread (and the reader raise)."""
    with pytest.raises(ValueError, match="holds no render result"):
        gable.Raw.readLyraw("/dev/null")


def test_message_callback_replacement_clearing_and_errors():
    gable.onMessage(None)  # before any callback: nothing to clear, no error
    log_an_error()

    first, second = [], []
    gable.onMessage(lambda text, kind: first.append((text, kind)))
    gable.onMessage(lambda text, kind: second.append((text, kind)))
    log_an_error()
    assert first == []
    assert len(second) == 1
    text, kind = second[0]
    assert isinstance(text, str) and "readLyric" in text
    assert kind == gable.messageType.Error

    # A callback that raises is reported and the next message still arrives.
    calls = []

    def failing(text, kind):
        calls.append(text)
        raise RuntimeError("callback failure")

    reported = []
    previous_hook = sys.unraisablehook
    sys.unraisablehook = lambda report: reported.append(report.exc_value)
    try:
        gable.onMessage(failing)
        log_an_error()
        log_an_error()
    finally:
        sys.unraisablehook = previous_hook
    assert len(calls) == 2
    assert [str(e) for e in reported] == ["callback failure"] * 2

    gable.onMessage(None)
    log_an_error()
    assert len(calls) == 2 and len(second) == 1

    with pytest.raises(TypeError):
        gable.onMessage(42)


def test_opencl_device_entries_carry_their_kind_flag():
    for device in gable.listOpenCLDevices():
        name, _, flag = device.rpartition(";")
        assert name and flag in ("0", "1")


# Asks for OpenCL on a device that is not there, then initialises without
# OpenCL; prints both answers and the errors heard. In a process of its own,
# since on a machine with a GPU the first call opens that GPU in its place.
MISSING_DEVICE_HOST = """
from lyric import gable
heard = []
gable.onMessage(lambda text, kind: heard.append((text, kind)))
print(gable.init(True, "nosuch device"))
print(gable.init(False, "nosuch device"))
for text, kind in heard:
    if kind == gable.messageType.Error:
        print(text.strip())
"""


def test_init_tells_of_a_device_name_that_no_device_has():
    done = subprocess.run([sys.executable, "-c", MISSING_DEVICE_HOST], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-3000:]
    lines = done.stdout.splitlines()
    assert lines[:2] == ["False", "True"]
    told = [line for line in lines[2:] if '"nosuch device" not found' in line]
    assert len(told) == 1, lines
    names = [device.rpartition(";")[0] for device in gable.listOpenCLDevices()]
    assert all(f'"{name}"' in told[0] for name in names)
    assert names or "there is no OpenCL device" in told[0]
