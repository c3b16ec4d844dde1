"""The tone-mapping, colour-vision and image-processing filters on renders of
known content, applied the way a host applies them (a copy of the result
given an output whose chain holds the filter, run through Raw.filter). An
orthographic camera (every pixel weighs the same) looks at a uniform sky or
at a lamp on a black sky; a spherical camera at a sky with a lamp overhead.
Each rendering serves every filter, and every filter is held to what its
own formula gives for the unfiltered pixels:

- Drago: every colour channel divided by the display value Ld of the
  pixel's luminance (log-average adaptation, bias b, display luminance ld);
- histogram auto-gain: the densest range of (high - low) stops of log2
  luminance lands on "low" + "evadjust" (a uniform picture at its low end);
- local Reinhard: a uniform picture, away from the left and right borders,
  gets the global operator's factor of its luminance, as the global filter
  gives it;
- Purkinje: cone and rod channels L, M, S, R become XYZ, the rods fed in
  as the vision mode falls from photopic (1) to scotopic (0);
- noise killer: every mode keeps a uniform picture uniform and a lamp's
  flux, and leaves the black around the lamp black;
- sphere-resolution fix: each latitude row smoothed around its circle over
  about 0.9 / cos(latitude) pixels, rows near the equator untouched;
- merge: a region render pasted into a saved result where its snr is not
  lower, clipped to the saved result;
- watermark: the stamp's grey level pulls the pixels under it toward
  strength x their mean, the rest stays.

Bad parameter values stop the rendering with the reader's message; a filter
given what it cannot work on says so and leaves the result as it was."""

import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

RAW = gable.Raw.quantity.Raw
# Single pixels of the sanitizer build's one-second renders keep a spread of
# a few per cent; the release build's of well under one.
PIXEL_RTOL = 0.05 if sd.QUICK else 0.01
LAMP_CORNERS = [(-0.15, -0.15, -1), (0.15, -0.15, -1), (0.15, 0.15, -1), (-0.15, 0.15, -1)]
LMSR = {"L": 1.0, "M": 0.8, "S": 0.5, "R": 2.0}


def ortho(sensor, width, height, elements, filters="", samples=64):
    camera = (f'<instrument type="orthocam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0" width="1.2" '
              f'height="0.9">{sensor}<output type="rgbimage" name="out">{filters}</output></instrument>')
    # The pictures are small: the sanitizer build renders them at full
    # samples too, so that the lamp's partly covered pixels are measured
    # and not left to how far a slow machine overshoots the count asked for.
    return sd.render(sd.document(camera, *elements, sd.setup(width=width, height=height, depth=1), setup="main"),
                     sd.spp(samples, quick_divisor=1))


XYZ = '<sensor type="ciexyz" name="sensor"/>'
SKY = [sd.uniform_sky(radiance=1.0)]
LAMP = [sd.black_sky(), sd.black_emitter("lamp", sd.uniform_spectrum("base", 1e7)), sd.quad("q", LAMP_CORNERS, "lamp"),
        sd.instance("q")]


@pytest.fixture(scope="module")
def sky():
    # Wide enough for pixels beyond the local Reinhard filter's largest
    # kernel radius (18) from the left and right borders.
    return ortho(XYZ, 64, 16, SKY)


@pytest.fixture(scope="module")
def lamp():
    # A square lamp of 8 x 8 pixels in the middle of a black picture. The
    # noise killer moves its flux by how noisy its partly covered edge
    # pixels are: at full strength 2.2 to 2.6 % in the sanitizer build's
    # first second (the bound is 3 %), so the count is asked for.
    return ortho(XYZ, 32, 24, LAMP, samples=1000)


@pytest.fixture(scope="module")
def cones():
    """Channels L, M, S, R of a uniform equal-energy sky: each a uniform
    response, so every pixel holds the sky's radiance times LMSR[name]."""
    channels = "".join(sd.uniform_spectrum(name, value) for name, value in LMSR.items())
    return ortho(f'<sensor type="custom" name="sensor">{channels}</sensor>', 8, 6,
                 [sd.uniform_sky(radiance=1.0, spectrum=sd.uniform_spectrum("spectrum", 1.0))])


def messages_of(action):
    """Runs action() and returns its answer and the warnings and errors
    logged meanwhile."""
    with sd._messages_lock:
        sd._messages.clear()
    answer = action()
    told = sd.settled_messages(lambda heard: any(kind >= gable.messageType.Warning for _, kind in heard))
    told = [m for m, kind in told if kind >= gable.messageType.Warning]
    return answer, told


class Filtered:
    """A copy of a result run through an output holding `filters`: its raw
    pixels before and after, its channel names and the messages logged."""

    def __init__(self, result, filters, fast=False, quiet=True):
        raw = result.raw.copy()
        data = sd.document(f'<output type="rgbimage" name="o">{filters}</output>').encode()
        assert raw.setOutput(data, len(data)), filters
        self.raw = raw
        self.before = raw.pixels(RAW).astype(np.float64)
        if quiet:
            assert raw.filter(fast)
            self.messages = []
        else:
            ok, self.messages = messages_of(lambda: raw.filter(fast))
            assert ok
        self.after = raw.pixels(RAW).astype(np.float64)
        self.names = [raw.channelName(i) for i in range(raw.channelCount())]
        assert np.all(np.isfinite(self.after)), f"{filters}: {np.count_nonzero(~np.isfinite(self.after))} non-finite"

    def unchanged(self):
        return self.after.shape == self.before.shape and np.array_equal(self.after, self.before)


# ---------------------------------------------------------------------------
# Tone mapping


def drago(before, b=0.85, ld=100):
    """The Drago filter's result for raw pixels (width, height, X Y Z)."""
    Y = before[..., 1]
    law = Y.mean() / (b + 1 - 0.85) ** 5
    lw_max = Y.max() / law
    s = 0.01 * ld / math.log10(1 + lw_max)
    e = math.log(b) / math.log(0.5)
    lw = 10 * ld * Y / law
    display = s * np.log(lw + 1) / np.log(8 * (lw / lw_max) ** e + 2)
    display[display == 0] = 1
    return before / display[..., None]


@pytest.mark.parametrize("scene", ["sky", "lamp"])
@pytest.mark.parametrize("params", [{}, {"b": 0.5, "ld": 50}, {"b": 1.0, "ld": 300}, {"ld": 0}])
def test_drago_divides_by_the_display_value(request, scene, params):
    attrs = " ".join(f'{k}="{v}"' for k, v in params.items())
    f = Filtered(request.getfixturevalue(scene), f'<filter type="drago" name="f" {attrs}/>')
    expected = drago(f.before, **params)
    assert np.allclose(f.after, expected, rtol=1e-4, atol=0), \
        np.max(np.abs(f.after / np.where(expected > 0, expected, 1) - 1))
    if params.get("ld") == 0:
        assert f.unchanged()


@pytest.fixture(scope="module")
def grey_sky():
    """The uniform sky through an energy sensor: one channel, "E"."""
    return ortho('<sensor type="energy" name="sensor"/>', 64, 16, SKY)


def test_tone_mappers_map_a_one_channel_result_as_the_grey_it_shows(grey_sky):
    """The picture draws an energy sensor's one channel as a grey: Drago
    divides it by the display value of its own luminance, and the local
    Reinhard filter maps this uniform picture by the global curve (stops 3,
    strength 1), up to the pixels' spread, away from the borders."""
    f = Filtered(grey_sky, '<filter type="drago" name="f"/>')
    assert f.names == ["E"]
    expected = drago(np.repeat(f.before, 3, axis=-1))[..., :1]
    assert np.allclose(f.after, expected, rtol=1e-4, atol=0), np.max(np.abs(f.after / expected - 1))
    local = Filtered(grey_sky, '<filter type="reinhardlocal" name="f"/>')
    E = local.before[..., 0]
    spread = np.max(np.abs(E / E.mean() - 1))
    inner = slice(18, E.shape[0] - 18)
    expected = local.before * sd.reinhard_factor(E.mean(), 3, 1)
    assert not np.allclose(expected, local.before, rtol=1e-2)  # the curve moves this picture
    assert np.allclose(local.after[inner], expected[inner], rtol=2e-3 + spread), \
        np.max(np.abs(local.after[inner] / expected[inner] - 1))


def densest_offset(lum, low, high):
    """How many 1/30-stop bins above the target range (from min(low, high))
    the densest range of the target's width starts, on equal counts the
    highest: the histogram auto-gain filter's rule."""
    lum = lum[(lum > 0) & np.isfinite(lum)].astype(np.float32)
    bins = np.clip(np.floor((30 * np.log2(lum.astype(np.float64))).astype(np.float32)).astype(int) + 3001, 1, 6000)
    counts = np.bincount(bins, minlength=6001)
    c = np.cumsum(counts)
    lo, hi = min(low, high), max(low, high)
    t = int(np.clip(math.floor(30 * lo) + 3001, 1, 6000))
    o = max(int(np.clip(math.ceil(30 * hi) + 3000, 1, 6000)), t)
    w = o - t + 1
    j = np.arange(0, 5999 - o + t + 1)
    n = c[j + w] - c[j]
    best = int(j[np.flatnonzero(n == n.max())[-1]])
    return best + 1 - t


@pytest.mark.parametrize("scene", ["sky", "lamp"])
@pytest.mark.parametrize("evadjust, low, high", [(0, -7, 1), (7, -7, 1), (0, 1, -7), (0, 0, 0), (-2, -3, 2)])
def test_histogram_auto_gain_lands_the_densest_range_on_low(request, scene, evadjust, low, high):
    f = Filtered(request.getfixturevalue(scene),
                 f'<filter type="histogramautogain" name="f" evadjust="{evadjust}" low="{low}" high="{high}"/>')
    Y = f.after[..., 1] / 2.0 ** evadjust
    assert densest_offset(Y, low, high) == 0
    # Only the gain changes: every value is scaled alike.
    ratio = f.after[..., 1][f.before[..., 1] > 0] / f.before[..., 1][f.before[..., 1] > 0]
    assert np.allclose(ratio, ratio[0], rtol=1e-6)
    if scene == "sky" and low != high:
        # Every pixel within the range: the dimmest lands at its low end.
        lo = min(low, high)
        assert 2.0 ** lo <= Y.min() < 2.0 ** (lo + 1 / 30)


@pytest.mark.parametrize("stops, strength", [(3, 1), (1, 0.8), (5, 0.5), (0, 1)])
def test_local_reinhard_on_a_uniform_picture_is_the_global_operator(sky, stops, strength):
    params = f'stops="{stops}" strength="{strength}"'
    local = Filtered(sky, f'<filter type="reinhardlocal" name="f" {params}/>')
    global_ = Filtered(sky, f'<filter type="reinhardglobal" name="f" {params}/>')
    Y = local.before[..., 1]
    assert np.allclose(global_.after, global_.before * sd.reinhard_factor(Y, stops, strength)[..., None], rtol=1e-4)
    # The local average of a uniform picture is its luminance, up to the
    # pixels' own spread.
    spread = np.max(np.abs(Y / Y.mean() - 1))
    inner = slice(18, Y.shape[0] - 18)
    expected = local.before * sd.reinhard_factor(Y.mean(), stops, strength)
    assert np.allclose(local.after[inner], expected[inner], rtol=2e-3 + spread), \
        np.max(np.abs(local.after[inner] / expected[inner] - 1))
    assert np.allclose(local.after[inner], global_.after[inner], rtol=2e-3 + 2 * spread)
    if stops == 0:
        assert local.unchanged()


def test_local_reinhard_keeps_black_black_and_its_fast_pass_only_flags_a_draft(lamp):
    f = Filtered(lamp, '<filter type="reinhardlocal" name="f"/>')
    black = f.before[..., 1] == 0
    assert np.all(f.after[black] == 0) and np.all(f.after[~black] > 0)
    fast = Filtered(lamp, '<filter type="reinhardlocal" name="f"/>', fast=True)
    assert fast.raw.isDraft() and fast.unchanged()


HPE = np.array([[0.4002, 0.7076, -0.0808], [-0.2263, 1.1653, 0.0457], [0, 0, 0.9182]])


@pytest.mark.parametrize("vision", [1.0, 0.5, 0.0])
def test_purkinje_feeds_the_rods_in_as_the_light_falls(cones, vision):
    f = Filtered(cones, f'<filter type="purkinje" name="f" visionmode="{vision}"/>')
    assert f.names == ["X", "Y", "Z"] and f.raw.isChannelLuminous(1)
    L, M, S, R = (f.before[..., i] for i in range(4))
    cone, rod = vision * (2 - vision), 1 - vision ** 2
    lms = 683 * np.stack([0.8501095 * (cone * L + 2.5 * rod * R), cone * M + 2.5 * rod * R,
                          1.6043639 * (cone * S + 4 * rod * R)], axis=-1)
    assert np.allclose(f.after, lms @ np.linalg.inv(HPE).T, rtol=1e-4)
    if vision == 0:
        # Scotopic: only the rods, so the colour is fixed whatever L, M, S.
        rods = np.linalg.inv(HPE) @ (683 * 2.0 * np.array([0.8501095 * 2.5, 2.5, 1.6043639 * 4]))
        assert np.allclose(f.after / f.before[..., 3:4], rods / 2.0, rtol=1e-4)


# ---------------------------------------------------------------------------
# Image processing


@pytest.mark.parametrize("mode, edge", [
    # The TV flow pairs each pixel's south and east differences, and its
    # north and west ones: two opposite corners of the lamp lose a third to
    # all of their light along the diagonal, by how noisy the render is.
    ('method="fuser"', True), ('method="tenser"', False), ('method="blaster"', True),
    ('method="blaster" quality="medium"', True), ('method="snr"', True),
    # At full strength the noisy corners of the lamp (a sliver of it in
    # their pixels) take much of their brighter neighbours' level.
    ('method="fuser" strength="10"', False),
])
def test_noise_killer_keeps_a_uniform_picture_and_a_lamps_flux(sky, lamp, mode, edge):
    f = Filtered(sky, f'<filter type="noisekiller" name="f" {mode}/>')
    for c in range(3):
        before, after = f.before[..., c], f.after[..., c]
        # The tensor-driven diffusion moves the mean within the picture's own
        # sampling error (up to 1.4 standard errors of the mean seen in the
        # sanitizer build's short, noisy renders, where it once moved by 1.2e-4).
        error = before.std() / math.sqrt(before.size)
        assert after.mean() == pytest.approx(before.mean(), rel=1e-4, abs=4.0 * error)
        assert after.std() <= before.std() * 1.01 + 1e-7 * before.mean(), (c, after.std(), before.std())
    assert not f.raw.hasMetaChannel("variance") and not f.raw.hasMetaChannel("spp")

    f = Filtered(lamp, f'<filter type="noisekiller" name="f" {mode}/>')
    Y0, Y1 = f.before[..., 1], f.after[..., 1]
    # The partly covered pixels along the lamp's edge are noisy and are
    # smoothed with one another (by some 10 % in the sanitizer build's short
    # renders); the lamp's light stays where it was.
    assert Y1.sum() == pytest.approx(Y0.sum(), rel=0.03)
    black = Y0 == 0
    assert np.all(Y1[black] < 1e-6 * Y0.max()), f"the dark gains {Y1[black].sum() / Y0.sum():.3g} of the flux"
    assert not edge or np.allclose(Y1[~black], Y0[~black], rtol=0.2, atol=0.02 * Y0.max()), \
        np.max(np.abs(Y1[~black] / Y0[~black] - 1))


def test_noise_killer_without_opencl_runs_ultra_as_fuser(sky):
    ultra = Filtered(sky, '<filter type="noisekiller" name="f" method="ultra"/>', quiet=False)
    fuser = Filtered(sky, '<filter type="noisekiller" name="f" method="fuser"/>')
    assert np.array_equal(ultra.after, fuser.after)
    assert any("Using Fuser mode instead" in m for m in ultra.messages), ultra.messages


@pytest.fixture(scope="module")
def sphere():
    """A spherical camera under a uniform sky with a lamp overhead, near the
    top rows' pole."""
    camera = ('<instrument type="spherecam" name="cam" pos="0 0 0" forwards="0 0 -1" up="0 1 0">'
              f'{XYZ}</instrument>')
    corners = [(-0.3, 1, -0.1), (0.1, 1, -0.1), (0.1, 1, 0.3), (-0.3, 1, 0.3)]  # facing down
    doc = sd.document(camera, sd.uniform_sky(radiance=1.0), sd.black_emitter("lamp", sd.uniform_spectrum("base", 1e9)),
                      sd.quad("q", corners, "lamp"), sd.instance("q"), sd.setup(width=32, height=16, depth=1),
                      setup="main")
    return sd.render(doc, sd.spp(4))


def sphere_fix(before):
    """Each row of a (width, height, channels) picture smoothed around its
    circle with the row's taps."""
    out = before.copy()
    W, H = before.shape[:2]
    for i in range(H):
        r = min(i, H - 1 - i)
        c = math.cos(((r + 0.5) / H - 0.5) * math.pi)
        if c >= 0.89:
            continue
        taps = [0.5]
        for n in range(1, W):
            t = n * c
            w = (1 - math.pi / 2 * t ** 2 + (math.pi / 2 - 1) * t ** 4) ** 2
            if t > 1 or w <= 0.01:
                break
            taps.append(w)
        row = before[:, i]
        out[:, i] = sum(w * (np.roll(row, n, axis=0) + np.roll(row, -n, axis=0)) for n, w in enumerate(taps)) \
            / (2 * sum(taps))
    return out


def test_sphere_resolution_fix_smooths_each_latitude_around_its_circle(sphere):
    f = Filtered(sphere, '<filter type="sphereresolutionfix" name="f"/>')
    assert f.before[:, 0, 1].max() > 10 * f.before[:, 8, 1].max(), "the lamp is not in the top row"
    assert np.allclose(f.after, sphere_fix(f.before), rtol=1e-5, atol=0)
    # Every row keeps its sum; rows near the equator keep every value.
    assert np.allclose(f.after.sum(axis=0), f.before.sum(axis=0), rtol=1e-5)
    assert np.array_equal(f.after[:, 6:10], f.before[:, 6:10])
    assert not np.array_equal(f.after[:, 0], f.before[:, 0])


@pytest.fixture(scope="module")
def region():
    """A small render of the sky, to paste into the saved lamp picture."""
    return ortho(XYZ, 8, 6, SKY)


@pytest.mark.parametrize("x, y", [(0, 0), (28, 20), (24, 2), (31, 23)])
def test_merge_pastes_a_region_into_the_saved_result(lamp, region, tmp_path, x, y):
    saved = tmp_path / "saved.lyraw"
    assert lamp.raw.writeRaw(str(saved), "lyraw")
    f = Filtered(region, f'<filter type="merge" name="f" raw_path="{saved}" x_offset="{x}" y_offset="{y}"/>')
    expected = lamp.pixels(RAW).astype(np.float64)
    # The saved picture is black there (no snr): the region wins its overlap.
    w, h = min(8, 32 - x), min(6, 24 - y)
    expected[x:x + w, y:y + h] = f.before[:w, :h]
    assert f.after.shape == expected.shape
    assert np.allclose(f.after, expected, rtol=1e-5, atol=0)


@pytest.fixture(scope="module")
def stamp(tmp_path_factory):
    """A 4 x 3 watermark, rows top first: white, mid grey and black pixels."""
    folder = tmp_path_factory.mktemp("watermark")
    grey = np.array([[255, 0, 128, 255], [0, 255, 255, 0], [128, 128, 0, 255]])
    sd.write_png(folder / "mark.png", np.repeat(grey[..., None], 3, axis=2))
    sd.write_png(folder / "white.png", np.full((2, 2, 3), 255))
    (folder / "text.png").write_text("not an image")
    return folder, grey


def stamped(before, grey, tiles, strength):
    """The picture (width, height, channels) with the grey stamp (rows,
    columns) at each top-left corner of `tiles`."""
    out = before.copy()
    W, H = before.shape[:2]
    ch, cw = grey.shape
    for tx, ty in tiles:
        x0, x1, y0, y1 = max(tx, 0), min(tx + cw, W), max(ty, 0), min(ty + ch, H)
        if x0 >= x1 or y0 >= y1:
            continue
        a = (grey[y0 - ty:y1 - ty, x0 - tx:x1 - tx] / 255.0).T[..., None]
        area = before[x0:x1, y0:y1]
        target = strength * area.mean(axis=(0, 1))
        out[x0:x1, y0:y1] = np.where(a > 0, (1 - a) * area + a * target, area)
    return out


def tiling(x, y, cw, ch, W, H):
    """Top-left corners of the repeated stamp: columns side by side, a copy
    every four copy heights down a column, odd columns two heights lower."""
    x, y = math.fmod(x, 2 * cw) - 2 * cw, math.fmod(y, 4 * ch) - 4 * ch
    corners = []
    for k, tx in enumerate(range(int(x), W + cw, cw)):
        corners += [(tx, ty) for ty in range(int(y) + (2 * ch if k % 2 else 0), H + ch, 4 * ch)]
    return corners


@pytest.mark.parametrize("scene, x, y, strength", [("lamp", 11, 7, 0.5), ("lamp", 18, 14, 2), ("sky", -2, 14, 1.5),
                                                 ("sky", 62, -1, 0.01)])
def test_watermark_pulls_the_stamped_pixels_toward_their_mean(request, stamp, scene, x, y, strength):
    folder, grey = stamp
    f = Filtered(request.getfixturevalue(scene), f'<filter type="watermark" name="f" filepath="{folder / "mark.png"}" '
                                                 f'X="{x}" Y="{y}" strength="{strength}" repeat="false"/>')
    assert not f.unchanged()
    assert np.allclose(f.after, stamped(f.before, grey, [(x, y)], strength), rtol=1e-5, atol=1e-7)


def test_repeated_watermark_tiles_the_picture(sky, stamp):
    folder, _ = stamp
    f = Filtered(sky, f'<filter type="watermark" name="f" filepath="{folder / "white.png"}" X="3" Y="1" scale="2" '
                      'strength="0.5"/>')
    white = np.full((4, 4), 255)
    expected = stamped(f.before, white, tiling(3, 1, 4, 4, 64, 16), 0.5)
    assert np.allclose(f.after, expected, rtol=1e-5)
    assert 0.2 < np.mean(f.after[..., 1] < 0.75 * f.before[..., 1]) < 0.3  # a quarter of the picture


# ---------------------------------------------------------------------------
# Refusals


def test_bad_parameter_values_stop_the_rendering_with_the_readers_message(stamp):
    folder, _ = stamp
    for element in ['<filter type="drago" name="f" b="bright"/>', '<filter type="drago" name="f" ld="x"/>',
                    '<filter type="histogramautogain" name="f" evadjust="up"/>',
                    '<filter type="reinhardlocal" name="f" stops="many"/>',
                    '<filter type="purkinje" name="f" visionmode="dim"/>',
                    '<filter type="noisekiller" name="f" method="median"/>',
                    '<filter type="noisekiller" name="f" method="blaster" quality="ultra"/>',
                    '<filter type="noisekiller" name="f" strength="strong"/>',
                    '<filter type="merge" name="f" x_offset="left"/>',
                    f'<filter type="watermark" name="f" filepath="{folder / "mark.png"}" scale="big"/>',
                    '<filter type="illuminance" name="f"><param type="list" name="illuminance">'
                    '<row yInput="0" iInput="1.5"/></param></filter>']:
        with pytest.raises(sd.RenderFailed, match="Bad (table )?parameter"):
            ortho(XYZ, 4, 4, SKY, filters=element)


@pytest.mark.parametrize("scene, element, told", [
    ("sky", '<filter type="purkinje" name="f"/>', "must contain LMSR channels"),
    ("cones", '<filter type="watermark" name="f" filepath="{mark}"/>', "No XYZ Channels"),
    ("sky", '<filter type="watermark" name="f" filepath="{folder}/missing.png"/>', "can't read file"),
    ("sky", '<filter type="watermark" name="f" filepath="{folder}/text.png"/>', "format not supported"),
    ("sky", '<filter type="watermark" name="f" filepath="{mark}" scale="0"/>', "scale is too small"),
    ("sky", '<filter type="watermark" name="f" filepath="{mark}" scale="1e9"/>', "too large"),
    ("region", '<filter type="merge" name="f" raw_path="{folder}/mark.png"/>', "File format error"),
    ("region", '<filter type="merge" name="f" raw_path="{folder}/missing.lyraw"/>', "there is no saved result"),
    ("region", '<filter type="merge" name="f" raw_path="{saved}" x_offset="33"/>', "outside the result"),
    ("cones", '<filter type="merge" name="f" raw_path="{saved}"/>', "could not be merged"),
    ("sky", '<filter type="illuminance" name="f"><param type="list" name="illuminance"><row yInput="0" '
            'iInput="1"/><row yInput="20" iInput="0.5"/></param></filter>', "other instrument than an Imported"),
])
def test_a_filter_that_cannot_work_says_so_and_leaves_the_result(request, lamp, stamp, tmp_path, scene, element,
                                                                   told):
    folder, _ = stamp
    saved = tmp_path / "saved.lyraw"
    assert lamp.raw.writeRaw(str(saved), "lyraw")
    element = element.format(folder=folder, mark=folder / "mark.png", saved=saved)
    f = Filtered(request.getfixturevalue(scene), element, quiet=False)
    assert any(told in m for m in f.messages), f.messages
    assert f.unchanged()


# ---------------------------------------------------------------------------
# Glare


GLARE_W, GLARE_H = 33, 25


@pytest.fixture(scope="module")
def small_lamp():
    """An ideal camera (sensor 36 mm wide, aspect 1.3333, focal length 5 cm)
    looking at a lamp of 8 mm, a metre away, on a black sky: a few bright
    pixels in the middle of the picture."""
    camera = sd.camera(sensor="ciexyz").replace("</instrument>", '<output type="rgbimage" name="out"/></instrument>')
    s = 0.004
    corners = [(-s, -s, -1), (s, -s, -1), (s, s, -1), (-s, s, -1)]
    doc = sd.document(camera, sd.black_sky(), sd.black_emitter("lamp", sd.uniform_spectrum("base", 1e4)),
                      sd.quad("q", corners, "lamp"), sd.instance("q"),
                      sd.setup(width=GLARE_W, height=GLARE_H, depth=1), setup="main")
    return sd.render(doc, sd.spp(16, quick_divisor=1))


def pixel_angle(rows):
    """Degrees per row of the camera above: its vertical field of view over
    its rows, in the filter's single precision."""
    f32 = np.float32
    fov = f32(2 * math.atan(0.5 * 0.036 / float(f32(1.3333) * f32(0.05))))
    return float(fov * f32(57.29578) / f32(rows))


def photopic_psf(width, delta, age=20):
    """The photopic point-spread function of the eye for a picture `width`
    pixels wide with pixels of `delta` degrees: the central peak and the two
    veiling terms, each integrated over the angles of a pixel's ring and
    normalised, weighted by the age, the whole normalised."""
    n = 2 * width + 1
    i, j = np.mgrid[0:n, 0:n]
    t1 = np.hypot(i - width, j - width) * delta
    t2 = t1 + delta
    erf = np.frompyfunc(math.erf, 1, 1)
    f0 = (erf(50 * t2) - erf(50 * t1)).astype(np.float64)
    f1 = 1 / (t1 + 0.02) ** 2 - 1 / (t2 + 0.02) ** 2
    f2 = 1 / (t1 + 0.02) - 1 / (t2 + 0.02)
    u = age ** 4 * 6.9e-9
    psf = max(0.0, 0.384 - u) * f0 / f0.sum() + 0.478 * f1 / f1.sum() + (0.138 + u) * f2 / f2.sum()
    return psf / psf.sum()


def spread_sources(sources, psf):
    """The light of the source pixels (width, height) spread by the PSF,
    centred on each source; what falls outside the picture is lost."""
    W, H = sources.shape
    c = psf.shape[0] // 2
    out = np.zeros_like(sources)
    for x, y in np.argwhere(sources > 0):
        out += sources[x, y] * psf[np.ix_(c + np.arange(W) - x, c + np.arange(H) - y)]
    return out


@pytest.mark.parametrize("age", [20, 70])
@pytest.mark.parametrize("resize", [None, (11, 8)])
def test_glare_adds_the_eyes_point_spread_of_the_bright_pixels(small_lamp, age, resize):
    # The pixels above ten times the mean luminance are the sources; their
    # light, spread by the PSF of the pixels' angle, is added on top. A
    # picture resized first has rows that each span 25 / 8 of the camera's.
    sized = f'<filter type="resize" name="r" width="{resize[0]}" height="{resize[1]}"/>' if resize else ""
    f = Filtered(small_lamp, sized)
    g = Filtered(small_lamp, sized + f'<filter type="glare" name="g" luminance="photopic" age="{age}"/>')
    before = f.after
    W, H = before.shape[:2]
    sources = np.where(before[..., 1] > 10 * before[..., 1].mean(), 1.0, 0.0)
    assert 0 < sources.sum() <= 12
    spread = spread_sources(sources * before[..., 1], photopic_psf(W, pixel_angle(H if resize else GLARE_H), age))
    for c in range(3):
        expected = before[..., c] + spread_sources(sources * before[..., c], photopic_psf(
            W, pixel_angle(H if resize else GLARE_H), age))
        assert np.allclose(g.after[..., c], expected, rtol=1e-4, atol=1e-5 * spread.max()), \
            np.max(np.abs(g.after[..., c] - expected)) / spread.max()


def test_glare_of_dim_vision_sums_to_the_sources_light_in_each_channel(small_lamp):
    # With the halo spread over wavelengths every channel of the PSF sums to
    # one: the light added in X, Y and Z is that of the sources, less what
    # falls beyond the picture's borders.
    for luminance in ("mesopic", "scotopic"):
        g = Filtered(small_lamp, f'<filter type="glare" name="g" luminance="{luminance}"/>')
        sources = g.before[..., 1] > 10 * g.before[..., 1].mean()
        added = g.after - g.before
        assert np.all(added >= 0)
        for c in range(3):
            share = added[..., c].sum() / g.before[..., c][sources].sum()
            assert 0.95 < share <= 1.0 + 1e-5, (luminance, c, share)


@pytest.mark.parametrize("element, told", [
    ('<filter type="gaussianblur" name="f" sigma="-3"/>', "sigma -3 is outside 0 to 64 pixels; 0 is used"),
    ('<filter type="gaussianblur" name="f" sigma="100"/>', "sigma 100 is outside 0 to 64 pixels; 64 is used"),
    ('<filter type="resize" name="f" width="-5" height="8"/>', "a side of -5 is outside 0 to 65536 pixels; 0 is used"),
    ('<filter type="resize" name="f" unit="percent" width="500"/>', "a side of 500 is outside 0 to 400 percent"),
    ('<filter type="resize" name="f" unit="percent" width="1" height="1"/>', "leaves no whole pixel"),
    ('<filter type="merge" name="f" x_offset="-3"/>', "-3 is outside 0 to 65536 pixels; 0 is used"),
    ('<filter type="glare" name="f" age="-5"/>', "age -5 is outside 0 to 120 years; 120 is used"),
])
def test_an_out_of_range_value_is_said_and_the_nearest_one_used(sky, element, told):
    # Scene documents written with such values still render; the user is
    # told what the filter does instead of what was asked.
    raw = sky.raw.copy()
    data = sd.document(f'<output type="rgbimage" name="o">{element}</output>').encode()
    (accepted, _), messages = messages_of(lambda: (raw.setOutput(data, len(data)), raw.filter(False)))
    assert accepted and any(told in m for m in messages), messages
