"""Three instruments that measure light by direction, checked against closed
forms as a user renders with them:

- the BSDF capture in transmission: a Lambertian transmitter of
  transmittance tau reads tau / pi (1/sr) in every outgoing direction of
  every incident row of the symmetrical layout; a lossless diffuse sample
  (a reflector plus a transmitter) read in the asymmetrical layout (two
  reflection blocks, four transmission blocks: light from either side,
  tiles chosen by the light or by the detector) gives each block the value
  of its side, and with a clear sheet that mirrors some light and lets the
  rest through undeviated, the reflected and transmitted directional
  albedos sum to 1; the equisolid table BSDF made from such a capture (the capture's
  BSDF output, read back as a material) gives in a furnace the albedo the
  capture measured; a BSDF output written in the capture names that table
  and previews a Lambertian reflector as rho / pi over its range;
- the Fourier camera: its image is the angular distribution of the light
  leaving its spot; a uniform sky of radiance 1 reads 1 in the unit circle
  of every projection and 0 outside it, and a small distant lamp lands at
  the radius the projection gives its direction, with a flux (radiance times
  the pixels' solid angles) of its radiance times its solid angle;
- the imported camera with the ray-transfer polynomials of a focal-plane
  lens (every ray from one sensor point leaves in one direction, its
  components across the axis the sensor point over the focal length): the
  sky reads radiance 1 across the image circle and the irradiance of a
  pupil disc, pi sin^2(alpha), at its centre, whatever the size and shape
  of the sensor around the circle; a lamp lands where the polynomials send
  it;
- bad parameters of these instruments fail the rendering with the reason.
"""

import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

# Its bounds count only on the samples each rendering asks for (conftest.py).
RENDERS_STOP_AT_COUNT = True

Q = gable.Raw.quantity
# The rendered band (m): a flat spectrum of 1 / BAND is a band radiance of 1.
BAND = 7.8e-7 - 3.8e-7


def unit(v):
    v = np.asarray(v, dtype=np.float64)
    return v / np.linalg.norm(v)


def lamp_ball(centre, radius, radiance):
    """A black sphere emitting the band radiance `radiance`."""
    return (sd.black_emitter("lamp", sd.uniform_spectrum("base", radiance / BAND))
            + sd.sphere("ball", radius, material="lamp") + sd.instance("ball", translate=tuple(centre)))


def centroid(image):
    """Light-weighted (column, row) of an image, pixel units from the top
    left corner."""
    w, h = image.shape
    x, y = np.meshgrid(np.arange(w) + 0.5, np.arange(h) + 0.5, indexing="ij")
    total = image.sum()
    assert total > 0, "no light in the image"
    return (image * x).sum() / total, (image * y).sum() / total


# ---------------------------------------------------------------------------
# BSDF capture in transmission

# The "tiny" photometric layout: tiles of C x C outgoing directions, one row
# of tiles per incident elevation (cos theta = t / (ROWS - 1)).
C = ROWS = 48
TAU = 0.6


def capture_document(material, reflection, transmission, tracer="path"):
    instrument = ('<instrument type="bsdfcapture" name="inst" pos="0 0 0" normal="0 0 1" tangent="1 0 0" '
                  f'resolution="tiny" spotradius="0.001" reflection="{reflection}" transmission="{transmission}">'
                  '<sensor type="energy" name="sensor"/></instrument>')
    square = sd.quad("sample", [(-0.01, -0.01, 0), (0.01, -0.01, 0), (0.01, 0.01, 0), (-0.01, 0.01, 0)])
    return sd.document(instrument, material, square, sd.instance("sample", material="sample"),
                       sd.setup(instrument="inst", environment=None, tracer=tracer), setup="main")


def capture(material, reflection, transmission, tracer="path"):
    """The rendering and its blocks, each a list of the ROWS tiles (C x C,
    indexed [px, py]) of its incident rows."""
    # One sample per pixel in the sanitizer build (110592 pixels a block).
    result = sd.render(capture_document(material, reflection, transmission, tracer), sd.spp(4, quick_divisor=4))
    values = result.pixels(Q.ComputedBSDF)[:, :, 0].astype(np.float64)
    assert values.shape[1] == C * ROWS and values.shape[0] % C == 0, values.shape
    blocks = [[values[b * C:(b + 1) * C, t * C:(t + 1) * C] for t in range(ROWS)]
              for b in range(values.shape[0] // C)]
    return result, blocks


def outgoing_xy():
    i = np.arange(C)
    return np.meshgrid(2 * i / (C - 1) - 1, 2 * i / (C - 1) - 1, indexing="ij")


def pixel_solid_angles():
    """Projected solid angle of each tile pixel: 4 / (C - 1)^2 inside, half
    of it on the tile's border (the border pixels hold twice the value of
    their half-size cell)."""
    w = np.full((C, C), 4.0 / (C - 1) ** 2)
    w[0, :] *= 0.5
    w[-1, :] *= 0.5
    w[:, 0] *= 0.5
    w[:, -1] *= 0.5
    # A corner is doubled once, not twice.
    for corner in ((0, 0), (0, -1), (-1, 0), (-1, -1)):
        w[corner] *= 2.0
    return w


def albedo(tile):
    """The directional albedo of a tile: the integral of f cos over the
    outgoing hemisphere."""
    return float((tile * pixel_solid_angles()).sum())


def transmitter(tau=TAU):
    return ('<material type="generic" name="sample"><bsdf type="lambertian_transmitter" name="bsdf">'
            f'<filtershader type="constant" name="diffuse" value="{tau}"/></bsdf></material>')


def reflector_and_transmitter(rho, tau):
    return ('<material type="generic" name="sample"><bsdf type="additive" name="bsdf">'
            f'<bsdf type="lambertian" name="a"><filtershader type="constant" name="diffuse" value="{rho}"/></bsdf>'
            '<bsdf type="lambertian_transmitter" name="b">'
            f'<filtershader type="constant" name="diffuse" value="{tau}"/></bsdf></bsdf></material>')


DISC = (lambda x, y: x ** 2 + y ** 2 < 0.8)(*outgoing_xy())
CHECKED_ROWS = (6, 24, 44)


@pytest.mark.parametrize("tracer", ["path", "bidir"])
def test_capture_of_a_lambertian_transmitter_reads_tau_over_pi(tracer):
    """The one block of a symmetrical transmission (after a disabled
    reflection) reads tau / pi at grazing, oblique and near-normal
    incidence, and each row's transmitted albedo is tau."""
    _, blocks = capture(transmitter(), "disabled", "symmetrical", tracer)
    assert len(blocks) == 1
    for t in CHECKED_ROWS:
        sd.expect_within_sigma(blocks[0][t][DISC], TAU / math.pi, label=f"{tracer}, row {t}")
        assert abs(albedo(blocks[0][t]) / TAU - 1) < 0.02, (t, albedo(blocks[0][t]))


def test_a_lossless_diffuse_sample_reflects_and_transmits_all_the_light():
    """A diffuse reflector of albedo rho plus a diffuse transmitter of
    1 - rho, both modes asymmetrical: the two reflection blocks (light on
    the front, light on the back) read rho / pi and the four transmission
    blocks (light from either side, tiles chosen by the light or by the
    detector) (1 - rho) / pi, as the symmetrical layout reads them; for
    every incident row and side the reflected and transmitted albedos sum
    to 1."""
    rho = 0.35
    _, blocks = capture(reflector_and_transmitter(rho, 1 - rho), "asymmetrical", "asymmetrical")
    reflections = 2
    assert len(blocks) == reflections + 4
    for t in CHECKED_ROWS:
        for b, block in enumerate(blocks):
            expected = rho if b < reflections else 1 - rho
            sd.expect_within_sigma(block[t][DISC], expected / math.pi, label=f"block {b}, row {t}")
        # Light from the front: reflection block 0 and the transmission
        # block chosen by the light direction; from the back: block 1 (when
        # reflected asymmetrically) and the next transmission block.
        for r, tr in ((0, reflections), (1, reflections + 1)):
            total = albedo(blocks[r][t]) + albedo(blocks[tr][t])
            assert abs(total - 1) < 0.02, (t, r, tr, total)


def test_a_clear_sheet_mirrors_and_passes_its_light_undeviated():
    """A thin sheet of reflectance R(theta) (a Schlick curve from r0 = 0.3)
    and no medium: the reflected light lies at the mirror direction, the
    transmitted light straight through (the same point of the tile once the
    direction behind is mirrored to the front), and at every incident row
    the two albedos sum to 1, the grazing row's on the tile's border
    included."""
    sheet = ('<material type="generic" name="sample"><bsdf type="specular" name="bsdf">'
             '<intlaw type="simple" name="intlaw" r0="0.3"/></bsdf></material>')
    # The sanitizer build's short renderings take the path tracer only.
    for tracer in ("path",) if sd.QUICK else ("path", "bidir"):
        _, (reflected, transmitted) = capture(sheet, "symmetrical", "symmetrical", tracer)
        for t in (3, 16, 30, 44):
            cos_theta = t / (ROWS - 1)
            sin_theta = math.sqrt(1 - cos_theta ** 2)
            peak = int(np.floor((1 - sin_theta) * 0.5 * (C - 1) + 0.5))
            for tile in (reflected[t], transmitted[t]):
                total = tile.sum()
                near = tile[max(peak - 2, 0):peak + 3, (C - 1) // 2 - 2:(C - 1) // 2 + 4].sum()
                assert near / total > 0.99, (tracer, t, near / total)
            r, tr = albedo(reflected[t]), albedo(transmitted[t])
            assert abs(r + tr - 1) < 0.02, (tracer, t, r, tr)
            assert r > 0.29 and tr > 0.0, (tracer, t, r, tr)


def furnace_document(bsdf_document, tracer):
    """A square of the captured BSDF facing a camera, lit from both sides by
    a uniform sky of radiance 1: each pixel it fills reads the directional
    reflectance towards the camera plus the directional transmittance."""
    start = bsdf_document.index("<bsdf ")
    end = bsdf_document.rindex("</bsdf>") + len("</bsdf>")
    # The output names its table after its "matname" parameter ("material").
    material = ('<material type="generic" name="captured"><bsdf type="linked" name="bsdf" target="material"/>'
                '</material>')
    square = sd.quad("square", [(-1, -1, 0), (1, -1, 0), (1, 1, 0), (-1, 1, 0)])
    camera = sd.camera(pos=(0, 0.8, 3), forwards=(0, -0.8, -3), focal=0.1)
    return sd.document(camera, sd.uniform_sky(), bsdf_document[start:end], material, square, sd.instance("square", material="captured"),
                       sd.setup(width=16, height=16, tracer=tracer), setup="main")


@pytest.mark.parametrize("tracer", ["path"] if sd.QUICK else ["path", "bidir"])
def test_the_table_made_from_a_capture_gives_the_captured_albedo_in_a_furnace(tracer):
    """The capture's BSDF output (the equisolid table it fills) read back
    as a material: the diffuse reflector of 0.35 plus transmitter of 0.3
    reads the albedo that was captured, 0.65, where it fills the image, but
    for what the table's bilinear look-up loses in the ring of pixels that
    the rim of the hemisphere cuts (under 0.8 / (C - 1) of it: 1.5 % at
    this tile size, 0.9 % at C = 80)."""
    rho, tau = 0.35, 0.3
    result, blocks = capture(reflector_and_transmitter(rho, tau), "symmetrical", "symmetrical")
    # The view's row (cos theta = 0.97) of the capture holds the albedo.
    assert abs(albedo(blocks[0][45]) + albedo(blocks[1][45]) - (rho + tau)) < 0.005
    document = result.raw.writeResultBytes("lyxml").decode()
    assert 'type="equisolidtable"' in document, document[:400]
    image = sd.render(furnace_document(document, tracer), sd.spp(64)).pixels(Q.SceneRadiance)[:, :, 0]
    mean, _ = sd.mean_and_error(sd.block_means(image[4:12, 4:12], 2))
    loss = 1 - mean / (rho + tau)
    # The path tracer's loss read 0.01458 +- 0.00033 over 7 seeds (release
    # build); at the sanitizer build's counts, 0.0146 +- 0.0005 over 24 (the
    # capture's one sample per pixel sets that spread, the furnace's samples
    # do not), its worst seed 0.0155: there the cap is 2 %.
    cap = 0.02 if sd.QUICK else 0.8 / (C - 1)
    assert -0.002 < loss < cap, (tracer, mean)


def srgb_to_linear(codes):
    c = np.asarray(codes, dtype=np.float64) / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def test_a_bsdf_output_names_its_table_and_previews_the_lambertian_it_captured():
    """A BSDF output written in the capture (its table's name and the range
    of its preview given): the result's document holds the table under that
    name, and the preview's reflection disc shows a Lambertian reflector of
    0.35 as 0.35 / pi over the range, sRGB-encoded and truncated to bytes
    (within one 8-bit step, 1.2 % here; the inner disc's mean read 0.55 % +-
    0.04 % low over four seeds in both builds), its transmission disc
    black."""
    rho, value_range = 0.35, 0.2
    material = ('<material type="generic" name="sample"><bsdf type="lambertian" name="bsdf">'
                f'<filtershader type="constant" name="diffuse" value="{rho}"/></bsdf></material>')
    output = f'<output type="bsdf" name="output" matname="paint" range="{value_range}"/>'
    doc = capture_document(material, "symmetrical", "symmetrical").replace("</instrument>", output + "</instrument>")
    result = sd.render(doc, sd.spp(4, quick_divisor=4))
    assert 'type="equisolidtable" name="paint"' in result.raw.writeResultBytes("lyxml").decode()
    preview = np.asarray(result.raw.getImage8bit())
    assert preview.shape == (512, 1024, 4)
    y, x = np.mgrid[0:512, 0:512]
    inner = (x - 255.5) ** 2 + (y - 255.5) ** 2 < (0.8 * 256) ** 2
    shown = srgb_to_linear(preview[:, :512, 0][inner]).mean() * value_range
    assert shown == pytest.approx(rho / math.pi, rel=0.015)
    assert not preview[:, 512:, :3].any()


# ---------------------------------------------------------------------------
# Fourier camera

FOURIER_POS = np.array([1.0, 2.0, 0.5])
FORWARD, UP = np.array([0.0, 1.0, 0.0]), np.array([0.0, 0.0, 1.0])
RIGHT = np.cross(FORWARD, UP)
FW = 64
# Normalised radius of a direction at cosine c from the axis, and the area
# of the normalised plane per unit solid angle there.
PROJECTIONS = {
    "equisolid": (lambda c: math.sqrt(1 - c), lambda c: 0.5),
    "orthographic": (lambda c: math.sqrt(1 - c * c), lambda c: c),
    "equidistant": (lambda c: math.acos(c) * 2 / math.pi,
                    lambda c: (2 / math.pi) ** 2 * math.acos(c) / math.sqrt(1 - c * c)),
    "stereographic": (lambda c: math.sqrt((1 - c) / (1 + c)), lambda c: 1 / (1 + c) ** 2),
}


def fourier_document(projection, sky, body=""):
    camera = (f'<instrument type="fouriercam" name="cam" pos="{sd.vec(FOURIER_POS)}" forwards="{sd.vec(FORWARD)}" '
              f'up="{sd.vec(UP)}" projection="{projection}" shutter="0.01" spotradius="0.001" lensradius="0.01">'
              '<sensor type="energy" name="sensor"/></instrument>')
    return sd.document(camera, sky, body, sd.setup(width=FW, height=FW), setup="main")


def plane_radius():
    x = (np.arange(FW) + 0.5) / FW * 2 - 1
    u, v = np.meshgrid(x, -x, indexing="ij")
    return np.hypot(u, v)


@pytest.mark.parametrize("projection", PROJECTIONS)
def test_the_fourier_camera_reads_a_uniform_sky_in_its_unit_circle(projection):
    image = sd.render(fourier_document(projection, sd.uniform_sky()), sd.spp(32, quick_divisor=4))
    radiance = image.pixels(Q.SceneRadiance)[:, :, 0]
    rho = plane_radius()
    assert np.isfinite(radiance).all()
    # The blocks' scatter understates the reading's spread over seeds (the
    # stereographic sky read 1.000000 +- 1.6e-5 over 8 seeds, release build,
    # against bounds from 4.0e-5; 1.000000 +- 3.0e-5 in one thread): a
    # relative floor of 1e-4, far below what a wrong projection or weight
    # would put the sky out by.
    sd.expect_within_sigma(sd.block_means(np.where(rho < 0.95, radiance, 1.0), 8), 1.0, label=projection,
                           floor=1e-4)
    assert (radiance[rho > 1.05] == 0).all(), projection


@pytest.mark.parametrize("projection", ["equisolid", "stereographic"])
def test_a_distant_lamp_lands_at_its_direction_with_its_solid_angle(projection):
    """A lamp of radiance L seen under the angular radius alpha, 45 degrees
    off the axis: its light is centred on the point of the plane its
    direction maps to, and the radiance summed over the pixels' solid angles
    is L times its solid angle 2 pi (1 - cos alpha)."""
    radius_of, area_per_sr = PROJECTIONS[projection]
    d = unit(FORWARD + 0.8 * RIGHT + 0.6 * UP)
    distance, alpha, radiance = 5.0, 0.02, 3.0
    lamp = lamp_ball(FOURIER_POS + distance * d, alpha * distance, radiance)
    result = sd.render(fourier_document(projection, sd.black_sky(), lamp), sd.spp(64, quick_divisor=4))
    image = result.pixels(Q.SceneRadiance)[:, :, 0].astype(np.float64)
    c = float(d @ FORWARD)
    rho = radius_of(c)
    across = math.hypot(d @ RIGHT, d @ UP)
    px, py = rho * (d @ RIGHT) / across, rho * (d @ UP) / across
    expected = ((px + 1) / 2 * FW, (1 - py) / 2 * FW)
    cx, cy = centroid(image)
    assert math.hypot(cx - expected[0], cy - expected[1]) < 0.1, ((cx, cy), expected)
    flux = image.sum() * (2.0 / FW) ** 2 / area_per_sr(c)
    solid_angle = 2 * math.pi * (1 - math.cos(math.asin(alpha)))
    assert abs(flux / (radiance * solid_angle) - 1) < 0.02, (flux, radiance * solid_angle)


# ---------------------------------------------------------------------------
# Imported camera

F_MM = 50.0  # focal length
APERTURE_MM = 4.0  # radius of the pass disc, on the lens plane
IMAGE_MM = 10.0  # radius of the image circle
IW = 48


def focal_plane_lens(f=F_MM, aperture=APERTURE_MM, image=IMAGE_MM):
    """The ray-transfer polynomials of a lens at z = 0 with its input plane
    (the sensor) f behind it: a ray from height y with direction (dx, dy)
    reaches the lens at (f dx, y + f dy) and leaves with the components
    (0, -y / f) across the axis. Rays pass through the disc of radius
    `aperture` on the lens plane."""
    return ('<rtf type="spectralrtfs" name="rtfs"><rtf type="rtf" name="lens">'
            '<termr>0 0 1</termr><termdx>1 0 0</termdx><termdy>0 1 0</termdy>'
            f'<outx>{f} 0 0</outx><outy>0 {f} 1</outy><outdx>0 0 0</outdx><outdy>0 0 {-1 / f}</outdy>'
            f'<isPlanar>0</isPlanar><zInput>{-f}</zInput><isOutputDirZUniformByPart>0</isOutputDirZUniformByPart>'
            f'<thresholdRtf>0 {image} {2 * image}</thresholdRtf><yref>0 {image} {2 * image}</yref>'
            f'<rx>{aperture} {aperture} {aperture}</rx><ry>{aperture} {aperture} {aperture}</ry>'
            f'<cx>0 0 0</cx><cy>0 0 0</cy><yMaxInput>{image}</yMaxInput><passPlaneDistance>{f}</passPlaneDistance>'
            '</rtf></rtf>')


def imported_document(sky, body="", sensor_width=0.024, extra=f'sensor_offset="{F_MM / 1000}"', lens=None):
    camera = (f'<instrument type="imported" name="cam" pos="{sd.vec(FOURIER_POS)}" forwards="{sd.vec(FORWARD)}" '
              f'up="{sd.vec(UP)}" shutter="0.01" sensor_width="{sensor_width}" {extra}>'
              f'<sensor type="energy" name="sensor"/>{focal_plane_lens() if lens is None else lens}</instrument>')
    return sd.document(camera, sky, body, sd.setup(width=IW, height=IW), setup="main")


def sensor_radius_mm(sensor_width, aspect=1.0):
    x = ((np.arange(IW) + 0.5) / IW * 2 - 1) * sensor_width * 500
    u, v = np.meshgrid(x, x / aspect, indexing="ij")
    return np.hypot(u, v)


# (sensor width, aspect ratio): the image circle (20 mm across) inside the
# sensor, covering it, and cutting it (the rectangle larger or smaller than
# the circle).
SENSORS = [(0.024, 1.0), (0.012, 1.5), (0.017, 1.0), (0.024, 1.5), (0.017, 1.3)]


@pytest.mark.parametrize("sensor_width,aspect", SENSORS)
def test_the_imported_camera_reads_the_sky_through_its_pupil(sensor_width, aspect):
    """Whether the image circle lies inside the sensor, covers it or cuts it,
    square or not, the sky reads radiance 1 (to the small-aperture
    approximation of the pupil's projected solid angle, 0.6 % at f/6) and
    the centre's sensor irradiance is that of the pupil disc seen from the
    axis, pi a^2 / (a^2 + f^2); nothing lands outside the image circle."""
    extra = f'sensor_offset="{F_MM / 1000}" sensor_ar="{aspect}"'
    result = sd.render(imported_document(sd.uniform_sky(), sensor_width=sensor_width, extra=extra),
                       sd.spp(32, quick_divisor=4))
    radiance = result.pixels(Q.SceneRadiance)[:, :, 0]
    irradiance = result.pixels(Q.SensorIrradiance)[:, :, 0]
    r = sensor_radius_mm(sensor_width, aspect)
    inside = r < 0.95 * IMAGE_MM
    assert abs(radiance[inside].mean() - 1) < 0.012, radiance[inside].mean()
    exact = math.pi * APERTURE_MM ** 2 / (APERTURE_MM ** 2 + F_MM ** 2)
    centre = irradiance[r < 2.0]
    sd.expect_within_sigma(centre, exact, label="centre irradiance", floor=0.005)
    outside = r > 1.05 * IMAGE_MM
    if outside.any():
        assert (radiance[outside] == 0).all()


def test_the_imported_camera_images_a_lamp_where_its_polynomials_send_it():
    """Rays from the sensor point p leave with the components p / f across
    the axis (the image is inverted on the sensor and the camera turns it
    upright): a lamp in the direction d lands at f (d . right, d . up)."""
    d = unit(FORWARD + 0.12 * RIGHT - 0.07 * UP)
    lamp = lamp_ball(FOURIER_POS + 5.0 * d, 0.01 * 5.0, 5.0)
    result = sd.render(imported_document(sd.black_sky(), lamp), sd.spp(64, quick_divisor=4))
    image = result.pixels(Q.SensorIrradiance)[:, :, 0].astype(np.float64)
    half = 0.024 / 2
    sx, sy = F_MM / 1000 * float(d @ RIGHT), F_MM / 1000 * float(d @ UP)
    expected = ((sx + half) / (2 * half) * IW, (half - sy) / (2 * half) * IW)
    cx, cy = centroid(image)
    assert math.hypot(cx - expected[0], cy - expected[1]) < 0.15, ((cx, cy), expected)


# ---------------------------------------------------------------------------
# Failures

CAPTURE = ('<instrument type="bsdfcapture" name="cam" normal="0 0 1" tangent="1 0 0" resolution="tiny" {}>'
           '<sensor type="energy" name="sensor"/></instrument>')
FOURIER = ('<instrument type="fouriercam" name="cam" {}><sensor type="energy" name="sensor"/></instrument>')


def imported(extra="", lens=None):
    return imported_document(sd.uniform_sky(), extra=extra, lens=lens)


FAILURES = {
    "capture of an unknown transmission mode": (CAPTURE.format('transmission="both"'),
                                                 ['Bad parameter : transmission="both"']),
    "capture of an unknown resolution": (CAPTURE.format('resolution="giant"'), ['Bad parameter : resolution="giant"']),
    "fourier camera of an unknown projection": (FOURIER.format('projection="fisheye"'),
                                                ['Bad parameter : projection="fisheye"']),
    "imported camera without a lens": (imported(lens='<rtf type="spectralrtfs" name="rtfs"/>'),
                                       ["Can't find any rtf"]),
    "imported camera with its sensor a metre behind": (imported(extra='sensor_offset="1.5"'),
                                                       ["Sensor placed too far of rear lens"]),
    "imported camera of a lens without an image height": (
        imported(lens=focal_plane_lens().replace(f"<yMaxInput>{IMAGE_MM}</yMaxInput>", "<yMaxInput>0</yMaxInput>")),
        ["its largest input height (yMaxInput) is 0, not a positive number"]),
    "imported camera of a lens without its direction polynomial": (
        imported(lens=focal_plane_lens().replace("<outdx>0 0 0</outdx>", "")),
        ['cannot be evaluated: no "outdx" coefficients']),
}


def failing_document(case):
    instrument = FAILURES[case][0]
    if instrument.startswith("<?xml"):
        return instrument
    return sd.document(instrument, sd.uniform_sky(), sd.lambertian("m", 0.5), sd.sphere("ball", 0.1, material="m"),
                       sd.instance("ball"), sd.setup(width=8, height=8), setup="main")


@pytest.mark.parametrize("case", FAILURES)
def test_bad_parameters_fail_the_rendering_with_the_reason(case):
    with pytest.raises(sd.RenderFailed) as failure:
        sd.render(failing_document(case), 4)
    for message in FAILURES[case][1]:
        assert message in str(failure.value), str(failure.value)
