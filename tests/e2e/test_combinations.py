"""Features that have end-to-end tests of their own, several at once in one
scene, against physics and through every tracer:

- a shaded floor: a white grey-scale picture as albedo, a uniform normal
  shader tilting the shading normal by t, the floor placed by a rotated and
  scaled instance and seen through a lens, under a uniform sky of radiance
  1: a Lambertian surface lit through its shading cosine over the sky above
  its own plane sends up (1 + cos t) / 2 (the view factor of a plane tilted
  by t to that hemisphere);
- a closed room: the inside of a ball whose wall reflects half and emits
  radiance 1/2 holds radiance 1 everywhere (L = Le / (1 - albedo)) whatever
  lossless things stand in it: a fog of albedo 1 behind an index-matched
  boundary, a glass ball (n = 1.5) placed by a scale, a stretched and
  rotated box of a linked blend of a white diffuser and a mirror, a
  switch BSDF on a pad; a camera with a lens (f / 1.4) reads 1 in every
  pixel, a light map on the textured pad the irradiance pi;
- a receptor in fog: a light map on a white pad inside a ball of lossless
  fog under a uniform sky reads pi (light paths meet the receptor inside
  the fog);
- several lights at once over a black receiver: a uniform sky and a
  luminous disc in it (one additive environment), a scaled emitting ball
  and a rotated, stretched emitting panel: the irradiance is the sum of
  each one's radiance times the projected solid angle it covers (the sky
  less what the others hide), in closed form.

The last scene also goes through the document forms, an edit through the
Python scene API and the C API, and reads the edited light."""

import math

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable
from test_geometries import matrix, polygon_solid_angle, rotation
from test_textures import write_tiff
from transportcheck import TRACERS, expect_physical, measure, mesh, spectrum

RADIANCE = gable.Raw.quantity.SceneRadiance
SCENE_IRRADIANCE = gable.Raw.quantity.SceneIrradiance
SENSOR_IRRADIANCE = gable.Raw.quantity.SensorIrradiance
BAND = 4e-7  # the rendered band (m), 380 to 780 nm: spectral values are band values over it


def placed(geometry, material, m, translate):
    return (f'<instance geometry="{geometry}" material="{material}">{matrix(m)}'
            f'<transform type="translate" values="{sd.vec(translate)}"/></instance>')


def uv_square(name, half):
    data = (f'<vertices>{-half} {-half} 0 {half} {-half} 0 {half} {half} 0 {-half} {half} 0</vertices>'
            '<normals>0 0 1</normals><numuvsets value="1"/><uvs>0 0 1 0 1 1 0 1</uvs>'
            '<tris type="vnu">0 1 2 0 0 0 0 1 2 0 2 3 0 0 0 0 2 3</tris>')
    return f'<geometry type="mesh" name="{name}"><data>{data}</data></geometry>'


def lambert(albedo, name="bsdf"):
    return (f'<bsdf type="lambertian" name="{name}">'
            f'<filtershader type="constant" name="diffuse" value="{albedo}"/></bsdf>')


def white_picture(path):
    """The spectrum a picture holds, as the diffuse factor: a grey picture's
    is flat (the "texture" shader's RGB white is the display primaries' sum,
    no flat spectrum)."""
    return (f'<filtershader type="image" name="diffuse"><image type="file" name="image" path="{path}"/>'
            '</filtershader>')


def setup_for(tracer, instrument="cam", environment="sky", width=8, height=6, depth=64):
    light, metropolis = TRACERS[tracer]
    return sd.setup(instrument=instrument, environment=environment, width=width, height=height,
                    tracer="path" if light == 1 else "bidir", depth=depth, metropolis=metropolis)


# --- the shaded floor ------------------------------------------------------

SHADING_NORMAL = (0.6, 0.0, 0.8)  # in the tangent frame: tilted by acos 0.8


def shaded_floor(tracer, picture):
    m = rotation((1, 1, 0), 50) * 3.0
    centre = np.array([1.0, 2.0, 3.0])
    normal = m @ (0, 0, 1.0)
    normal /= np.linalg.norm(normal)
    up = m @ (0, 1.0, 0)
    material = (f'<material type="generic" name="floor">{white_picture(picture)}'
                f'<normalshader type="uniform" name="bump" direction="{sd.vec(SHADING_NORMAL)}"/></material>')
    # The lens (f / 1.4) sees 0.7 m of the 3 m floor, out of focus: it is
    # focused at infinity, where every ray through it meets the cos^4 law of
    # its pixel's chief ray. (Focused at a distance d, the rays through its
    # rim leave at angles of up to a / d to the chief ray, and their own
    # cos^4 makes a uniform scene read about (a / d)^2 less: 7e-5 here.)
    camera = sd.camera(pos=centre + 2 * normal, forwards=-normal, up=up / np.linalg.norm(up), sensor_width=0.018,
                       fnumber=1.4).replace(" shutter=", ' autofocus="false" focusdistance="1e9" shutter=')
    return sd.document(material, uv_square("floor", 0.5), placed("floor", "floor", m, centre), camera,
                       sd.uniform_sky(spectrum=spectrum(1)), setup_for(tracer), setup="main")


# --- the closed room -------------------------------------------------------


def box(name):
    v = [(x, y, z) for z in (-.5, .5) for y in (-.5, .5) for x in (-.5, .5)]
    faces = [((0, 2, 3, 1), (0, 0, -1)), ((4, 5, 7, 6), (0, 0, 1)), ((0, 1, 5, 4), (0, -1, 0)),
             ((2, 6, 7, 3), (0, 1, 0)), ((0, 4, 6, 2), (-1, 0, 0)), ((1, 3, 7, 5), (1, 0, 0))]
    triangles = [t for k, ((a, b, c, d), _) in enumerate(faces) for t in ((a, b, c, k), (a, c, d, k))]
    return mesh(name, v, triangles, [n for _, n in faces])


def medium_in(name, n, density=0.0):
    """A lossless medium of index n and isotropic scattering `density`
    behind a smooth boundary material of the same name."""
    scattering = (f'<scattering type="isotropic" name="scattering">{spectrum(density, "density")}</scattering>'
                  if density else "")
    return (f'<medium type="simple" name="{name}"><dielectricfunc type="na" name="dielectricfunc">'
            f'{spectrum(n, "n")}{spectrum(0, "a")}</dielectricfunc>{scattering}</medium>'
            f'<material type="generic" name="{name}"><bsdf type="refractive" name="bsdf"/>'
            f'<medium type="linked" name="bulk" target="{name}"/></material>')


def closed_room(tracer, instrument, picture):
    wall = (f'<material type="generic" name="wall">{lambert(0.5)}'
            f'{sd.emitter(sd.uniform_spectrum("base", 0.5 / BAND))}</material>')
    mirror = ('<bsdf type="reflective" name="bsdf2"><intlaw type="simple" name="intlaw" r0="1"/>'
              '<roughness type="phong" name="roughness"><scalarshader type="uniform" name="exponent" value="1e6"/>'
              '</roughness></bsdf>')
    shared = (f'<bsdf type="blend" name="sharedblend">{lambert(1, "bsdf1")}{mirror}'
              '<scalarshader type="uniform" name="blend" value="0.4"/></bsdf>')
    shiny = '<material type="generic" name="shiny"><bsdf type="linked" name="bsdf" target="sharedblend"/></material>'
    pad = (f'<material type="generic" name="pad"><bsdf type="switch" name="bsdf">{lambert(0.3, "a")}'
           f'<bsdf type="lambertian" name="b">{white_picture(picture)}</bsdf>'
           '<scalarshader type="uniform" name="switch" value="0.75"/></bsdf></material>')
    body = [wall, sd.sphere("room", 3.0, reverse=True), sd.instance("room", material="wall"),
            shared, shiny, box("box"),
            placed("box", "shiny", rotation((1, 2, 3), 35) @ np.diag([1.2, 0.6, 0.9]), (0.6, -0.4, -1.5)),
            medium_in("fog", 1.0, 3.0), sd.sphere("fogball", 0.5),
            sd.instance("fogball", material="fog", translate=(-0.7, 0.3, -1.6)),
            medium_in("glass", 1.5), sd.sphere("glassball", 0.4),
            sd.instance("glassball", material="glass", scale=1.5, translate=(0.2, 0.8, -2.0)),
            pad, uv_square("pad", 0.3), placed("pad", "pad", rotation((0, 1, 0), 70), (-0.5, -1.0, -0.8)),
            sd.camera(pos=(0, 0, 1), focal=0.035, fnumber=1.4), sd.lightmap(material="pad"), sd.black_sky()]
    return sd.document(*body, setup_for(tracer, instrument=instrument), setup="main")


def receptor_in_fog(tracer):
    """A white light-map receptor inside a ball of lossless fog behind an
    index-matched boundary, under a uniform sky of radiance 1: the fog
    keeps the radiance 1 everywhere, and the receptor reads pi."""
    pad = f'<material type="generic" name="pad">{lambert(1.0)}</material>'
    body = [medium_in("fog", 1.0, 0.5), sd.sphere("fogball", 1.0), sd.instance("fogball", material="fog"),
            pad, uv_square("pad", 0.2), placed("pad", "pad", rotation((0, 1, 0), 30), (0.1, 0.0, 0.0)),
            sd.lightmap(material="pad"), sd.uniform_sky(spectrum=spectrum(1))]
    return sd.document(*body, setup_for(tracer, instrument="map"), setup="main")


# --- several lights --------------------------------------------------------

SKY, BALL, PANEL, DISC = 0.5, 20.0, 5.0, 2000.0  # band radiances
DISC_DIRECTION = np.array([0.4, 0.2, 1.0]) / np.linalg.norm([0.4, 0.2, 1.0])
DISC_RADIUS = 3.0  # degrees
BALL_AT, BALL_RADIUS = np.array([-1.0, 0.5, 2.0]), 0.4  # scaled by 0.5 where it is placed
PANEL_AT, PANEL_PLACEMENT = np.array([1.0, -0.8, 1.5]), rotation((1, 0, 0), 160) @ np.diag([2.0, 0.5, 1.0])
PANEL_CORNERS = [(-0.25, -0.25, 0), (0.25, -0.25, 0), (0.25, 0.25, 0), (-0.25, 0.25, 0)]


def several_lights(tracer):
    black = '<material type="generic" name="black"><bsdf type="black" name="bsdf"/></material>'
    receiver = [(-0.1, -0.1, 0), (0.1, -0.1, 0), (0.1, 0.1, 0), (-0.1, 0.1, 0)]
    view = ('<instrument type="irradorthoview" name="cam" pos="0 0 0.001" forwards="0 0 -1" up="0 1 0" '
            'pixelfilter="box" width="0.01" height="0.01" xresolution="4" yresolution="4">'
            '<sensor type="energy" name="sensor"/></instrument>')
    sky = ('<environment type="additive" name="sky">'
           f'<environment type="uniform" name="env1" normalize="avgrad" value="{SKY}">{spectrum(1)}</environment>'
           f'<environment type="disc" name="env2" direction="{sd.vec(DISC_DIRECTION)}" radius="{DISC_RADIUS}">'
           f'{spectrum(DISC / BAND)}</environment></environment>')
    return sd.document(black, sd.quad("receiver", receiver), sd.instance("receiver", material="black"), view, sky,
                       sd.black_emitter("ball", sd.uniform_spectrum("base", BALL / BAND)),
                       sd.black_emitter("panel", sd.uniform_spectrum("base", PANEL / BAND)),
                       sd.sphere("ball", BALL_RADIUS), sd.instance("ball", material="ball", scale=0.5,
                                                                    translate=tuple(BALL_AT)),
                       sd.quad("panel", PANEL_CORNERS), placed("panel", "panel", PANEL_PLACEMENT, PANEL_AT),
                       setup_for(tracer, width=4, height=4, depth=4), setup="main")


def several_lights_irradiance(sky=SKY, ball=BALL, panel=PANEL, disc=DISC):
    d = np.linalg.norm(BALL_AT)
    ball_psa = math.pi * (0.5 * BALL_RADIUS / d) ** 2 * BALL_AT[2] / d
    panel_psa = polygon_solid_angle([tuple(PANEL_PLACEMENT @ c + PANEL_AT) for c in PANEL_CORNERS])
    disc_psa = math.pi * math.sin(math.radians(DISC_RADIUS)) ** 2 * DISC_DIRECTION[2]
    # The disc adds to the sky; the ball and the panel hide it.
    return sky * math.pi + (ball - sky) * ball_psa + (panel - sky) * panel_psa + disc * disc_psa


# --- the table -------------------------------------------------------------

SCENES = {
    "shaded floor": (lambda t, p: shaded_floor(t, p), RADIANCE, (1 + SHADING_NORMAL[2]) / 2),
    "closed room": (lambda t, p: closed_room(t, "cam", p), RADIANCE, 1.0),
    "closed room light map": (lambda t, p: closed_room(t, "map", p), SENSOR_IRRADIANCE, math.pi),
    "receptor in fog": (lambda t, p: receptor_in_fog(t), SENSOR_IRRADIANCE, math.pi),
    "several lights": (lambda t, p: several_lights(t), SCENE_IRRADIANCE, several_lights_irradiance()),
}


@pytest.fixture(scope="module")
def picture(tmp_path_factory):
    path = tmp_path_factory.mktemp("combinations") / "white.tif"
    write_tiff(path, [[255, 255], [255, 255]], grey=True)
    return path


@pytest.mark.parametrize("tracer", list(TRACERS))
@pytest.mark.parametrize("scene", list(SCENES))
def test_combined_scenes_read_their_closed_forms(scene, tracer, picture):
    build, quantity, expected = SCENES[scene]
    expect_physical(measure(build(tracer, picture), quantity), expected)


def test_several_lights_through_the_document_forms_an_edit_and_the_c_api(tmp_path):
    """The scene of several lights read by the node library, written in the
    binary and compressed forms, read back and edited (the ball twice as
    bright, the panel three times), saved again: the Python module renders
    the compressed form's light and the C API the edited one's."""
    source = tmp_path / "lights.lyxml"
    source.write_text(several_lights("path"))
    scene = gable.nodes.Scene("lights")
    assert scene.read(str(source))
    for name, form in (("lights.lybin", gable.nodes.Scene.LYBIN), ("lights.lyxmlz", gable.nodes.Scene.LYXMLZ)):
        with open(tmp_path / name, "wb") as f:
            scene.write(f, form)
    edited = gable.nodes.Scene("edited")
    assert edited.read(str(tmp_path / "lights.lybin"))
    for material, factor in (("ball", 2.0), ("panel", 3.0)):
        [node] = edited.findNodes("material", name=material)
        node.getChild("emitter").setMultiplier(factor)
    with open(tmp_path / "edited.lybinz", "wb") as f:
        edited.write(f, gable.nodes.Scene.LYBINZ)

    samples = sd.spp(256)
    compressed = sd.render(sd.document(sd.importing(tmp_path / "lights.lyxmlz"), setup="main"), samples)
    sd.expect_within_sigma(compressed.pixels(SCENE_IRRADIANCE)[:, :, 0], several_lights_irradiance(),
                           label="compressed form, Python module")
    changed = sd.render_c(sd.document(sd.importing(tmp_path / "edited.lybinz"), setup="main"), samples,
                          quantity="sceneirradiance")
    sd.expect_within_sigma(changed.pixels()[:, :, 0], several_lights_irradiance(ball=2 * BALL, panel=3 * PANEL),
                           label="edited, C API")


def test_a_filter_chain_scales_the_closed_rooms_picture(picture):
    """The camera's output gains one stop over the lens camera's picture of
    the room: every pixel's scene radiance doubles, and the picture reads
    twice the room's radiance."""
    camera_sensor = '<sensor type="energy" name="sensor"/></instrument>'
    doc = closed_room("path", "cam", picture).replace(
        camera_sensor, '<sensor type="energy" name="sensor"/><output type="rgbimage" name="out">'
        '<filter type="gain" name="gain" gainev="1"/></output></instrument>', 1)
    result = sd.render(doc, sd.spp(64))
    plain = np.array(result.pixels(RADIANCE)[:, :, 0], dtype=np.float64)
    assert result.raw.filter(False)
    gained = np.array(result.pixels(RADIANCE)[:, :, 0], dtype=np.float64)
    assert np.allclose(gained, 2.0 * plain, rtol=1e-6, atol=0.0), gained / plain
    sd.expect_within_sigma(gained, 2.0, label="gained room")
