#!/usr/bin/env python3
"""How even the host's pictures during a rendering are: each picture update's
block means (squares of --block pixels, the Y channel of a CIE XYZ sensor,
else the sum of the channels) over those of the final picture.

    GABLE_LIBRARY=build/release/api/libgable.so PYTHONPATH=build/release/python \\
        /usr/bin/python3 bench/preview_spread.py examples/cornell_box.lyxml --threads 15 --spp 512

For each update (the first --updates of them) it prints the rendering's time
and samples per pixel, the share of blocks without a sample (ratio 0) and
the 1st, 50th and 99th percentiles of the ratio. Where the rendering takes
its samples evenly over the image, the spread is the noise of a block at
that many samples; a part of the image some samples ahead of the rest widens
it beyond that. Run it against two engines (GABLE_LIBRARY) alternately and
compare. --repeat N renders N times and prints every rendering's table.
--reference FILE.npy takes the block means of the final picture from that
file when it exists (written by an earlier, longer rendering) and writes
them there otherwise, so that renderings halted earlier share one reference.
"""

import argparse
import pathlib
import sys
import threading
import time
from xml.sax.saxutils import quoteattr

import numpy as np


def render(gable, document, threads, spp, block):
    renderer = gable.Renderer()
    done = threading.Event()
    updates = []
    final = []
    lock = threading.Lock()

    def luminance(raw):
        p = raw.pixels()
        names = [raw.channelName(i) for i in range(raw.channelCount())]
        image = p[:, :, names.index("Y")] if "Y" in names else p.sum(axis=2)
        w, h = image.shape
        b = block
        image = image[: w - w % b, : h - h % b].astype(np.float64)
        return image.reshape(w // b, b, h // b, b).mean(axis=(1, 3))

    started = []

    def on_update(raw):
        t = time.monotonic() - started[0]
        blocks = luminance(raw)
        with lock:
            updates.append((t, raw.SPP(), blocks))

    renderer.onUpdate(on_update)
    renderer.onFinish(lambda raw: final.append((raw.SPP(), luminance(raw))))
    renderer.onChange(lambda state: done.set() if state == gable.Renderer.idle else None)
    renderer.setParameter("num_threads", threads)
    renderer.addLocalNode()
    renderer.setHaltCondition(0, spp, gable.Renderer.halt_cond.stops)
    wrapper = (f'<?xml version="1.0"?><lyricroot version="12.2.8"><import path={quoteattr(str(document))}/>'
               f"</lyricroot>").encode()
    started.append(time.monotonic())
    if not renderer.startData(wrapper, len(wrapper)):
        sys.exit("preview_spread.py: the rendering did not start")
    while not done.wait(0.5):
        pass
    if not final:
        sys.exit("preview_spread.py: no final result")
    return updates, final[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("document", type=pathlib.Path)
    parser.add_argument("--threads", type=int, default=15)
    parser.add_argument("--spp", type=float, default=512.0, help="samples per pixel of the final picture")
    parser.add_argument("--block", type=int, default=4)
    parser.add_argument("--updates", type=int, default=8)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--reference", type=pathlib.Path)
    args = parser.parse_args()
    from lyric import gable

    for r in range(args.repeat):
        updates, (final_spp, final) = render(gable, args.document.resolve(), args.threads, args.spp, args.block)
        if args.reference and args.reference.is_file():
            final = np.load(args.reference)
            final_spp = float("nan")
        elif args.reference:
            np.save(args.reference, final)
        lit = final > 0
        print(f"rendering {r + 1}: final {final_spp:.0f} spp, {int(lit.sum())} lit blocks")
        print("   wall s     spp   black %    p1      p50     p99")
        for t, spp, blocks in updates[: args.updates]:
            ratio = blocks[lit] / final[lit]
            black = 100.0 * np.mean(ratio == 0)
            p1, p50, p99 = np.percentile(ratio, [1, 50, 99])
            print(f"  {t:7.2f} {spp:8.2f} {black:8.2f} {p1:7.3f} {p50:7.3f} {p99:7.3f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
