#!/usr/bin/env python3
"""Renders a scene document to a PNG picture and an EXR file of the result.

    python3 examples/render.py examples/cornell_box.lyxml
    python3 examples/render.py DOCUMENT [--setup NAME] [--spp N] [--threads N] [--out PREFIX]

The PNG is the picture of the instrument's output (its filters applied); the
EXR holds the output's linear RGB picture before its filters, in the
instrument's own quantity (for a camera, its sensor's exposure: dim in an
image viewer). Without --spp the setup's own sample count or time halts the
rendering; a setup that sets neither renders until Ctrl-C, which ends the
rendering and writes the files of what it has. The Python module lyric.gable is taken
from the environment or from build/release/python; when it is in neither,
the release preset is built first (cmake --preset release).
"""

import argparse
import os
import pathlib
import subprocess
import signal
import sys
import threading
from xml.sax.saxutils import quoteattr

ROOT = pathlib.Path(__file__).resolve().parents[1]


def import_module():
    try:
        from lyric import gable
        return gable
    except ImportError:
        pass
    build = ROOT / "build" / "release"
    if not (build / "python" / "lyric").is_dir():
        print("render.py: building the release preset first (this takes a while)", file=sys.stderr)
        for command in (["cmake", "--preset", "release"],
                        ["cmake", "--build", "--preset", "release", "--target", "gable_python"]):
            if subprocess.call(command, cwd=ROOT) != 0:
                sys.exit("render.py: the build failed: " + " ".join(command))
    sys.path.insert(0, str(build / "python"))
    try:
        from lyric import gable
        return gable
    except ImportError as error:
        # The module is built for the Python the build found; run under it.
        cache = build / "CMakeCache.txt"
        built_for = next((line.split("=", 1)[1].strip() for line in cache.read_text().splitlines()
                          if line.startswith("Python3_EXECUTABLE:")), None) if cache.is_file() else None
        if built_for and pathlib.Path(built_for).resolve() != pathlib.Path(sys.executable).resolve():
            os.execv(built_for, [built_for, *sys.argv])
        sys.exit(f"render.py: cannot load the Python module from {build / 'python'}: {error}")


def progress_bar(spp, target, rate, elapsed, remaining, time_target=0.0):
    width = 30
    if target > 0:
        done = min(1.0, spp / target)
    else:
        done = min(1.0, elapsed / time_target) if time_target > 0 else 0.0
    bar = "#" * int(done * width)
    left = f"{remaining:6.1f} s left" if remaining >= 0 else ""
    speed = f"{rate / 1e6:6.2f}" if rate > 0 else "     -"  # no rate before the second status line
    return (f"\r[{bar:<{width}}] {100 * done:5.1f} %  {spp:8.1f} spp  {speed} Msamples/s  "
            f"{elapsed:6.1f} s  {left:<14}")


def main():
    parser = argparse.ArgumentParser(description="Renders a scene document to PNG and EXR.")
    parser.add_argument("document", type=pathlib.Path)
    parser.add_argument("--setup", help="name of the setup to render (the document's default setup otherwise)")
    parser.add_argument("--spp", type=float, default=0.0, help="samples per pixel (the setup's own otherwise)")
    parser.add_argument("--threads", type=int, default=0, help="render threads (all processors otherwise)")
    parser.add_argument("--out", type=pathlib.Path, help="output path without extension (the document's name)")
    args = parser.parse_args()

    document = args.document.resolve()
    if not document.is_file():
        sys.exit(f"render.py: no such document: {args.document}")
    out = args.out if args.out else pathlib.Path(document.stem)
    gable = import_module()

    problems = []
    lock = threading.Lock()

    def on_message(text, kind):
        if kind >= gable.messageType.Warning:
            with lock:
                problems.append(text.strip())

    gable.onMessage(on_message)
    renderer = gable.Renderer()
    done = threading.Event()
    results = []
    R = gable.Renderer.stat_type

    told_endless = []

    def on_statistics():
        spp = renderer.getStatistic(R.spp)
        target = args.spp if args.spp > 0 else renderer.getStatistic(R.haltspp)
        time_target = renderer.getStatistic(R.halttime)
        if target <= 0 and time_target <= 0 and spp > 0 and not told_endless:
            told_endless.append(True)
            print("render.py: the setup sets no halt condition (haltspp, halttime): rendering until Ctrl-C",
                  file=sys.stderr, flush=True)
        line = progress_bar(spp, target, renderer.getStatistic(R.spsaverage), renderer.getStatistic(R.time),
                            renderer.getStatistic(R.remaining), time_target)
        print(line, end="", file=sys.stderr, flush=True)

    renderer.onStatisticsUpdate(on_statistics)
    renderer.onFinish(lambda raw: results.append(raw.copy()))
    renderer.onChange(lambda state: done.set() if state == gable.Renderer.idle else None)
    if args.threads > 0:
        renderer.setParameter("num_threads", args.threads)
    renderer.addLocalNode()
    if args.spp > 0:
        renderer.setHaltCondition(0, args.spp, gable.Renderer.halt_cond.stops)

    # The path and the setup's name are attribute values: a folder named "R&D" or a
    # quote in a name must reach the engine as written.
    setup = f"<prm defaultsetup={quoteattr(args.setup)}/>" if args.setup else ""
    wrapper = (f'<?xml version="1.0"?><lyricroot version="12.2.8"><import path={quoteattr(str(document))}/>'
               f"{setup}</lyricroot>").encode()
    if not renderer.startData(wrapper, len(wrapper)):
        sys.exit("render.py: the rendering did not start:\n  " + "\n  ".join(problems or ["(no message)"]))
    # Ctrl-C only marks the wish here and the loop below stops the rendering:
    # an interrupt raised inside the event's own wait could leave the event's
    # lock held, and the engine's thread that reports the end would wait for
    # it for ever. A second Ctrl-C interrupts as usual.
    interrupted = []

    def on_interrupt(signum, frame):
        interrupted.append(True)
        signal.signal(signal.SIGINT, signal.default_int_handler)

    previous = signal.signal(signal.SIGINT, on_interrupt)
    stopping = False
    try:
        while not done.wait(0.5):
            if interrupted and not stopping:
                stopping = True
                renderer.stop()
    finally:
        signal.signal(signal.SIGINT, previous)
    print(file=sys.stderr)

    raw = results[0] if results else None
    if raw is None or not raw.isValid() or raw.channelCount() == 0:
        sys.exit("render.py: the rendering gave no result:\n  " + "\n  ".join(problems or ["(no message)"]))
    exr = out.with_suffix(".exr")
    if not raw.writeResult(str(exr), "exr"):
        sys.exit(f"render.py: could not write {exr}")
    picture = raw.copy()
    png = out.with_suffix(".png")
    if not picture.filter() or not picture.writeResult(str(png), "png"):
        sys.exit(f"render.py: could not write {png}")
    print(f"{raw.width()} x {raw.height()} pixels, {raw.SPP():.0f} spp, {raw.renderTime():.1f} s: {png}, {exr}")


if __name__ == "__main__":
    main()
