"""A lighting engineer's third tour: a lamp in a hazy room, read through the
Python module and the C API, renderings added up, and a scene file started
by a name that leads nowhere:

- a bare lamp (an IES web of equal candelas, a small black ball) over a
  floor in a room full of absorbing haze: a light map of the floor reads
  I cos exp(-sigma_a s) / s^2 in every pixel, s the way through the haze;
- the same light map through the C API: the quantities it offers, its
  pixels one by one, the receptor's area in the instrument it hands back;
- the lamp at the centre of a ball of haze that scatters and does not
  absorb, inside a black sphere of sensors: all the lamp's flux reaches the
  wall, however often it scattered on the way;
- two renderings of the hazy floor saved and read back, added up from
  nothing: one reading of all their samples; a result that does not fit is
  refused with a warning;
- a scene file started by a name that is not there: the host hears that
  the file was not found and where it was looked for, not a place in the
  document the renderer wrote to start it.
"""

import ctypes
import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_user_tour2 import failed_start

RENDERS_STOP_AT_COUNT = True

Q = gable.Raw.quantity
CANDELA = 100.0  # the web's intensity in every direction (cd)
BULB = 0.005  # the lamp's radius (m)


def lamp(at):
    lines = ["IESNA:LM-63-2002", "TILT=NONE", "1 1000 1 3 1 1 2 0 0 0", "1 1 100", "0 90 180", "0",
             f"{CANDELA} {CANDELA} {CANDELA}"]
    text = '<text name="iesdata">' + "".join(f'<ln v="{line}"/>' for line in lines) + "</text>"
    return ('<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>'
            f'<emitter type="spherical_ies" name="emitter">{text}</emitter></material>'
            + sd.sphere("bulb", BULB) + sd.instance("bulb", material="lamp", translate=at))


def haze(absorption, scattering=0.0):
    """The haze and the material of the (invisible) surface that bounds it:
    index 1 on both sides, so that light crosses it unbent and unreflected."""
    flat = lambda name, value: f'<spectrum type="uniform" name="{name}" value="{value}"/>'
    phase = (f'<scattering type="isotropic" name="scattering">{flat("density", scattering)}</scattering>'
             if scattering else "")
    return (f'<medium type="simple" name="haze"><dielectricfunc type="na" name="dielectricfunc">{flat("n", 1.0)}'
            f'{flat("a", absorption)}</dielectricfunc>{phase}</medium>'
            '<material type="generic" name="air"><bsdf type="refractive" name="bsdf"/>'
            '<medium type="linked" name="bulk" target="haze"/></material>')


def through_haze(sigma, s):
    """What reaches a point at a distance s from the lamp's centre: the
    light of a point at the lamp's centre, exp(-sigma s), times the mean of
    exp(sigma BULB mu) over the ball's disc as the point sees it (a point of
    the disc at mu = cos of its angle off the axis lies BULB mu nearer, and
    the disc's light is spread as 2 mu d mu)."""
    x = sigma * BULB
    return np.exp(-sigma * np.asarray(s)) * (2 * (math.exp(x) * (x - 1) + 1) / x ** 2 if x else 1.0)


# --- a lamp over the floor of a hazy room --------------------------------------------------

SIGMA_A = 0.4  # the haze's absorption (1/m)
LAMP_AT = (0.3, 0.2, 1.0)
FLOOR, MAP = 2.0, 8  # the floor's side (m), centred on the origin, and the map's pixels along it


def hazy_room():
    """The floor (its texture spanning it once, u along x, v along y) and
    the lamp inside a ball of haze of 3 m about them, under a black sky."""
    h = FLOOR / 2
    floor = ('<material type="generic" name="floor"><bsdf type="black" name="bsdf"/></material>'
             f'<geometry type="mesh" name="floor"><data><vertices>{-h} {-h} 0 {h} {-h} 0 {h} {h} 0 {-h} {h} 0'
             '</vertices><normals>0 0 1</normals><numuvsets value="1"/><uvs>0 0 1 0 1 1 0 1</uvs>'
             '<tris type="vnum">0 1 2 0 0 0 0 1 2 0 0 2 3 0 0 0 0 2 3 0</tris></data></geometry>'
             + sd.instance("floor", material="floor"))
    light_map = (f'<instrument type="lightmap" name="cam" material="floor" pixelfilter="box" xresolution="{MAP}" '
                 f'yresolution="{MAP}"><sensor type="ciexyz" name="sensor"/></instrument>')
    return sd.document(haze(SIGMA_A), floor, lamp(LAMP_AT), sd.sphere("room", 3.0),
                       sd.instance("room", material="air", translate=(0, 0, 0.5)), light_map, sd.black_sky(),
                       sd.setup(width=MAP, height=MAP), setup="main")


def floor_illuminance(sub=16):
    """Pixel [i, j]: the mean over u in [i, i + 1] / MAP, v in [1 - (j + 1)
    / MAP, 1 - j / MAP] of I cos / s^2 through the haze."""
    steps = (np.arange(sub) + 0.5) / sub
    u = ((np.arange(MAP)[:, None] + steps) / MAP).ravel()
    v = 1 - u
    X, Y = np.meshgrid(FLOOR * (u - 0.5), FLOOR * (v - 0.5), indexing="ij")
    lx, ly, lz = LAMP_AT
    s = np.sqrt((X - lx) ** 2 + (Y - ly) ** 2 + lz ** 2)
    e = CANDELA * (lz / s) / s ** 2 * through_haze(SIGMA_A, s)
    return e.reshape(MAP, sub, MAP, sub).mean(axis=(1, 3))


def expect_floor(measured, spp, label):
    """Pixel by pixel and over the whole map. A pixel spreads by up to about
    0.45 / sqrt(spp) of its value (0.1 to 0.45 over the map; measured over
    16 seeds at 9000 samples a pixel), the map's mean by 0.006 / sqrt(spp)
    (its pixels' errors make up for one another); 5 of those, and 1e-4 for
    the quadrature. Haze taken for clear air reads 40 % high under the lamp,
    a cosine missed tens of percent off at the edges; the haze over the
    whole way from the lamp's centre, or from the edge of its disc, reads
    the mean 0.13 % low."""
    expected = floor_illuminance()
    ratio = np.asarray(measured, dtype=np.float64) / expected
    assert np.all(np.abs(ratio - 1) < 5 * 0.45 / math.sqrt(spp) + 1e-4), f"{label}, {spp} spp: {np.round(ratio, 4)}"
    mean = float(np.mean(ratio))
    assert abs(mean - 1) < 5 * 0.006 / math.sqrt(spp) + 1e-4, f"{label}, {spp} spp: the map's mean reads {mean:.6f}"


def test_a_light_map_of_a_hazy_floor_reads_the_lamp_through_the_haze():
    result = sd.render(hazy_room(), sd.spp(4000, quick_divisor=4))
    expect_floor(result.channel("Y", Q.SensorIrradiance), result.spp, "python")


def test_a_c_host_reads_the_light_map_as_the_module_does():
    """The C API offers the light map's quantities (the receptor's
    irradiance, and the raw values), its pixels one by one, NaN for a
    quantity a light map has not (no scene radiance), and the instrument
    with the receptor's area (the floor's 4 m^2) in its comment."""
    lib = sd.c_library()
    write = ctypes.CFUNCTYPE(ctypes.c_bool, ctypes.c_void_p, ctypes.c_char)

    def inspect(lib, raw):
        quantities = [lib.gableRawGetQuantity(raw, k) for k in range(lib.gableRawGetQuantityCount(raw))]
        # Channel 1: Y of the "ciexyz" sensor.
        radiance = lib.gableRawGetLightQuantity(raw, 1, 3, 3, lib.gableRawGetQuantityID(b"sceneradiance"))
        written = []
        keep = write(lambda user, c: written.append(c) or True)
        assert lib.gableRawGetInstrument(raw, None, ctypes.cast(keep, ctypes.c_void_p))
        return quantities, radiance, b"".join(written)

    result = sd.render_c(hazy_room(), sd.spp(4000, quick_divisor=4), quantity="sensorirradiance", channels=["Y"],
                         inspect=inspect)
    quantities, radiance, instrument = result.inspected
    assert quantities == [lib.gableRawGetQuantityID(b"sensorirradiance"), lib.gableRawGetQuantityID(b"raw")]
    assert math.isnan(radiance)
    assert b"area: 4" in instrument, instrument
    expect_floor(result.channel("Y"), result.spp, "c api")


# --- all the flux through a scattering haze -------------------------------------------------

FLUX = 4 * math.pi * CANDELA  # lm


def sensor_sphere(scattering, tracer):
    """The lamp at the centre of a ball of haze (radius 1.5 m) that scatters
    `scattering` per metre and absorbs nothing, a black sphere of sensors
    just outside it; the wall's flux read by a material-irradiance meter."""
    meter = ('<instrument type="materialirrad" name="cam"><param type="list" name="matlist">'
             '<row mat="wall" weight="1"/></param><sensor type="ciexyz" name="sensor"/></instrument>')
    return sd.document(haze(0.0, scattering), '<material type="generic" name="wall"><bsdf type="black" name="bsdf"/>'
                       '</material>', lamp((0, 0, 0)), sd.sphere("ball", 1.5), sd.instance("ball", material="air"),
                       sd.sphere("wall", 1.51, reverse=True), sd.instance("wall", material="wall"), meter,
                       sd.black_sky(), sd.setup(width=1, height=1, tracer=tracer, depth=40), setup="main")


def test_a_scattering_haze_loses_none_of_the_lamps_flux():
    """Under the bidirectional tracer. Of the lamp's flux 0.166 % comes back
    to the black lamp, scattered (a photon simulation of the ball: 0.1657 +-
    0.003 %), the rest reaches the wall. Renderings spread by 0.5 to 2.1 /
    sqrt(spp) of the flux (over 15 seeds at 6e5 to 8e5 samples); 5 times 2.
    Light that scattered once read alone is 44 % of the flux, up to eight
    times 97 %. (The path tracer's renderings spread about 25 / sqrt(spp)
    here, their mean 0.986 +- 0.02 of the flux over 4 seeds at 4e5 samples:
    from the points of the haze next to a small lamp its connections are
    rare and large.)"""
    result = sd.render(sensor_sphere(1.0, "bidir"), sd.spp(500000))
    reading = float(result.channel("Y", Q.SensorPower)[0, 0])
    assert abs(reading / (FLUX * (1 - 0.00166)) - 1) < 5 * 2.0 / math.sqrt(result.spp), (reading, result.spp)


# --- a scene file that is not there -----------------------------------------------------------


@pytest.mark.parametrize("route", ["python", "c api"])
def test_a_scene_file_not_there_is_told_as_not_found_with_the_folder(route, tmp_path):
    """Started by its name, a missing file is told as not found, with the
    work folder it was looked for in, and not as a fault at a place of the
    document the renderer wrote to start it ("Binary Lyric Format - At
    offset 68 - ...")."""
    errors = failed_start("hazy room.lyxml", str(tmp_path), route)
    told = f"File not found in <import> : <hazy room.lyxml> (looked for in {tmp_path}/)"
    assert any(text.startswith(told) for text in errors), errors
    assert not any("Binary Lyric Format" in text or "At offset" in text for text in errors), errors


# --- two nights of rendering, added up ------------------------------------------------------


def test_two_nights_of_rendering_add_up_to_one_reading(tmp_path):
    """The hazy floor rendered twice (other seeds, as two machines or two
    nights would), each saved as a result file and read back the next
    morning: added, the map holds the samples of both and reads the mean
    weighted by each one's samples, which the physics bounds then hold
    more tightly. Through the C API a host adds them up from nothing (the
    sum's file not there yet reads as an empty result). A result of another
    instrument does not add: refused, with a warning that says so."""
    nights = []
    for seed in (1, 2):
        result = sd.render(hazy_room(), sd.spp(2000, quick_divisor=4), parameters={"seed": str(seed)})
        path = tmp_path / f"night{seed}.lyraw"
        assert result.raw.writeRaw(str(path), "lyraw")
        nights.append((path, result.spp, result.channel("Y", Q.SensorIrradiance)))
    total = gable.Raw.readLyraw(str(nights[0][0]))
    assert total.add(gable.Raw.readLyraw(str(nights[1][0])))
    (_, n1, e1), (_, n2, e2) = nights
    assert total.SPP() == n1 + n2
    measured = total.pixels(Q.SensorIrradiance)[:, :, total.channelIndex("Y")]
    assert np.allclose(measured, (n1 * e1 + n2 * e2) / (n1 + n2), rtol=1e-5)
    expect_floor(measured, total.SPP(), "two nights")

    lib = sd.c_library()
    handles = [ctypes.c_void_p(lib.gableRawReadLyraw(str(p).encode())) for p in
               (tmp_path / "sum.lyraw", nights[0][0], nights[1][0])]
    try:
        assert lib.gableRawChannelCount(handles[0]) == 0
        assert lib.gableRawAdd(handles[0], handles[1]) and lib.gableRawAdd(handles[0], handles[2])
        assert lib.gableRawSPP(handles[0]) == n1 + n2
        y = 1  # Y of the "ciexyz" sensor
        q = lib.gableRawGetQuantityID(b"sensorirradiance")
        assert abs(lib.gableRawGetLightQuantity(handles[0], y, 2, 5, q) / float(measured[2, 5]) - 1) < 1e-5
    finally:
        for handle in handles:
            lib.gableRawRelease(ctypes.byref(handle))

    # The module's messages reach scenedoc's handler, which its rendering set.
    sphere = sd.render(sensor_sphere(1.0, "bidir"), 16).raw
    assert total.add(sphere) is False
    assert total.SPP() == n1 + n2
    refused = lambda text, kind: "Incompatible buffers" in text and kind == gable.messageType.Warning
    heard = sd.settled_messages(lambda messages: any(refused(*m) for m in messages))
    assert any(refused(*m) for m in heard), heard
