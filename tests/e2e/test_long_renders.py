"""Long renders into few pixels: an instrument of one pixel takes every
sample of the rendering, tens of millions a second at all threads, far past
the 2^24 equal additions after which a single-precision sum stops growing
and the 2^31 of a signed 32-bit count.

A one-pixel orthographic camera inside a uniform sky of radiance 1 reads
exactly 1 with every sample, so its pixel holds no noise at all: whatever
the accumulation loses on the way (the sensor's sums, the deltas added up,
the result file written and read back) shows as a departure from 1, and its
weight sum must equal the samples counted. A halt by samples per pixel ends
the rendering a status tick after the count is passed, however large.
"""

import time

import numpy as np

import scenedoc as sd
from lyric import gable

# Relative error that a pixel of the sky may show: the deltas of a rendering
# are added up in single precision, and each of a few hundred additions
# rounds by half a unit in the last place (6e-8) at most.
PIXEL_TOLERANCE = 2e-5


def one_pixel_sky():
    camera = ('<instrument type="orthocam" name="cam" pos="0 0 5" forwards="0 0 -1" up="0 1 0" '
              'width="0.01" height="0.01"><sensor type="energy" name="sensor"/></instrument>')
    return sd.document(camera, sd.uniform_sky(), sd.setup(width=1, height=1), setup="main")


def test_a_pixel_that_takes_every_sample_reads_the_sky_exactly(tmp_path):
    seconds = 2.0 if sd.QUICK else 12.0
    result = sd.render(one_pixel_sky(), 0, threads=15, time_limit=seconds)
    samples = result.spp
    if not sd.QUICK:
        # Far past the 2^24 additions that a single-precision sum of equal
        # values stops growing at.
        assert samples > 2.0**26
    value = float(result.pixels()[0, 0, 0])
    assert abs(value - 1.0) < PIXEL_TOLERANCE, value
    # The pixel's weight sum: the same whole number of light samples, each
    # of weight 1, for every estimate.
    per_estimate = float(result.raw.metaPixels("spp")[0, 0]) / samples
    assert round(per_estimate) >= 1
    assert abs(per_estimate / round(per_estimate) - 1.0) < PIXEL_TOLERANCE, per_estimate

    # Written to a raw result file and read back: the same count and value.
    path = tmp_path / "sky.lyraw"
    assert result.raw.writeRaw(str(path), "lyraw")
    back = gable.Raw.readLyraw(str(path))
    assert back.SPP() == samples
    assert float(back.pixels(gable.Raw.quantity.SceneRadiance)[0, 0, 0]) == value


def test_a_high_halt_in_samples_per_pixel_stops_a_tick_after_it():
    """Through the C API: a halt of 3 * 10^8 samples in the one pixel (by
    hand, one of 5 * 10^9, past 2^32, stopped at 5.025 * 10^9 with the
    pixel at 1 to nine places)."""
    halt = 1e6 if sd.QUICK else 3e8
    started = time.monotonic()
    result = sd.render_c(one_pixel_sky(), halt, threads=15, time_limit=300.0)
    seconds = time.monotonic() - started
    assert result.spp > halt
    # A status tick after the count was passed, and the last delta: a few
    # seconds' samples at most of a rendering that took `seconds`.
    assert result.spp < halt * (1.0 + 4.0 / max(seconds - 3.0, 1.0)), (result.spp, seconds)
    assert abs(result.pixels()[0, 0, 0] - 1.0) < PIXEL_TOLERANCE
