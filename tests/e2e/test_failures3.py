"""What a host meets at the edges of the engine's own bookkeeping: a process
that ends while other threads make and release renderers (the renderers
still alive are stopped on the way out, never one already being destroyed).

The process runs as a child, so that a crash or a hang there fails the case,
not the session."""

import os
import subprocess
import sys
import textwrap

QUICK = os.environ.get("GABLE_E2E_QUICK") == "1"

# Threads that make and release renderers through the C API (whose calls
# run without the interpreter lock) while the main thread ends the process.
CHURN = textwrap.dedent("""
    import ctypes, os, sys, threading, time
    lib = ctypes.CDLL(os.environ["GABLE_LIBRARY"])
    class Handle(ctypes.Structure):
        _fields_ = [("ptr", ctypes.c_void_p)]
    lib.gableRendererCreate.restype = Handle
    lib.gableRendererRelease.argtypes = [ctypes.POINTER(Handle)]
    made = [0]
    def churn():
        while True:
            h = lib.gableRendererCreate()
            made[0] += 1
            lib.gableRendererRelease(ctypes.byref(h))
    for _ in range({threads}):
        threading.Thread(target=churn, daemon=True).start()
    while made[0] < {least}:
        time.sleep(0.01)
    print("made", made[0], flush=True)
    sys.exit(0)
""")


def test_exit_while_other_threads_make_and_release_renderers():
    # Each round ends the process while its threads are inside creations and
    # releases: the exit stops every renderer still listed, and a renderer
    # whose release began is waited for, not touched after its destruction.
    rounds = 3 if QUICK else 8
    for round_ in range(rounds):
        script = CHURN.format(threads=4, least=40 + 10 * round_)
        child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
        assert child.returncode == 0, f"round {round_}: status {child.returncode}\n{child.stderr[-4000:]}"
        assert child.stdout.startswith("made"), child.stderr[-4000:]
