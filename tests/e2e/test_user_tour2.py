"""A lighting engineer's second tour: documents written as a user writes
them, rendered through the Python module and the C API, read against
photometry, and the mistakes a user makes, each told to the host:

- a luminaire's luminous flux read on a sphere of sensors: a small lamp of
  an asymmetric IES web (absolute photometry) off the centre of a black
  sphere, whose wall a material-irradiance meter reads as a power: the
  flux of the web, the integral of I(theta, phi) over the sphere of
  directions, wherever the lamp hangs inside and whatever lumens the file
  rates its lamp at; a light map of the wall reads I cos / s^2 in every
  pixel, as the mean over the pixel's cell of the sphere's (u, v);
- a ceiling panel rated in lumens over a drawing board tilted 30 degrees:
  the panel's luminance is Phi / (pi A), and the board's illuminance the
  integral of L cos cos' / s^2 over the panel, pixel by pixel of an
  irradiance view on the board, through both tracers and the C API;
- the same document written by the node library in the four document forms
  and started by its file's name, the lamp imported from a part beside it;
- names that lead nowhere: a scene file or an import not found is told
  with the folder it was looked for in, never as a bare name;
- a result's file formats: what an RGB picture output lists for its depth
  and what it writes, the others too, converted as their files hold.
"""

import ctypes
import math
import os
import threading
import time

import numpy as np
import pytest

import imagefiles
import scenedoc as sd
from lyric import gable
from test_lights import web_intensity
from test_user_tour import gauss
from transportcheck import expect_physical, measure

Q = gable.Raw.quantity
Y = 1  # the luminous channel of a "ciexyz" sensor


# --- a luminaire's flux on a sphere of sensors ----------------------------------

VERTICAL = list(range(0, 181, 10))
HORIZONTAL = [0, 45, 90, 135, 180, 225, 270, 315]


def candela(v, h):
    """Brighter downwards, towards horizontal angle 0, and in two lobes
    across."""
    t, p = math.radians(v), math.radians(h)
    return 200 + 150 * math.cos(t) + 60 * math.sin(t) * math.cos(p) + 20 * math.sin(t) ** 2 * math.sin(2 * p)


CANDELAS = [[candela(v, h) for v in VERTICAL] for h in HORIZONTAL]
IES_LINES = (["IESNA:LM-63-2002", "[TEST] asymmetric luminaire", "[MANUFAC] tour", "TILT=NONE",
              f"1 -1 1 {len(VERTICAL)} {len(HORIZONTAL)} 1 2 0 0 0", "1 1 60",
              " ".join(map(str, VERTICAL)), " ".join(map(str, HORIZONTAL))]
             + [" ".join(f"{c:.6g}" for c in row) for row in CANDELAS])


def web_flux(n=2000):
    """The flux of the web (lm): its intensities, bilinear in the angles
    between the file's, integrated over the sphere of directions (midpoint
    rule; the smooth function the file samples has 800 pi)."""
    theta = (np.arange(n) + 0.5) / n * 180.0
    phi = (np.arange(2 * n) + 0.5) / (2 * n) * 360.0
    h_angles = HORIZONTAL + [360]
    rows = np.array(CANDELAS + [CANDELAS[0]])
    by_vertical = np.array([np.interp(theta, VERTICAL, row) for row in rows])
    k = np.clip(np.searchsorted(h_angles, phi, side="right") - 1, 0, len(HORIZONTAL) - 1)
    f = (phi - np.take(h_angles, k)) / (np.take(h_angles, k + 1) - np.take(h_angles, k))
    intensity = (1 - f)[:, None] * by_vertical[k] + f[:, None] * by_vertical[k + 1]
    return float((intensity * np.sin(np.radians(theta))[None, :]).sum() * (math.pi / n) * (math.pi / n))


def sphere_of_sensors(lamp_at, rated_lumens=-1, instrument=None):
    """The lamp inside a black sphere of 2 m, whose wall a material
    irradiance meter reads. `rated_lumens` the file's lumens per lamp: -1
    for absolute photometry; a rated lamp (relative photometry) keeps the
    file's candelas times its multiplier, whatever its rating."""
    lines = [line.replace("1 -1 1 ", f"1 {rated_lumens} 1 ", 1) for line in IES_LINES]
    text = '<text name="iesdata">' + "".join(f'<ln v="{line}"/>' for line in lines) + "</text>"
    return sd.document(
        '<material type="generic" name="wall"><bsdf type="black" name="bsdf"/></material>',
        '<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>'
        f'<emitter type="spherical_ies" name="emitter">{text}</emitter></material>',
        sd.sphere("room", 2.0, reverse=True), sd.instance("room", material="wall"),
        sd.sphere("bulb", 0.01), sd.instance("bulb", material="lamp", translate=lamp_at),
        instrument or ('<instrument type="materialirrad" name="cam"><param type="list" name="matlist">'
                       '<row mat="wall" weight="1"/></param><sensor type="ciexyz" name="sensor"/></instrument>'),
        sd.black_sky(), sd.setup(width=MAP_WIDTH if instrument else 1, height=MAP_HEIGHT if instrument else 1),
        setup="main")


LAMPS = {"centred": ((0.0, 0.0, 0.0), -1), "off centre": ((0.5, -0.3, 1.1), -1),
         "rated 1000 lm": ((0.5, -0.3, 1.1), 1000)}


@pytest.mark.parametrize("case", LAMPS)
def test_a_sphere_of_sensors_reads_the_luminous_flux_of_the_web(case):
    flux = web_flux()
    assert abs(flux / (800 * math.pi) - 1) < 1e-3  # the web samples its function closely
    expect_physical(measure(sphere_of_sensors(*LAMPS[case]), Q.SensorPower, Y), flux, relative_floor=1e-5)


MAP_WIDTH, MAP_HEIGHT, ROOM = 16, 8, 2.0
SPHERE_MAP = (f'<instrument type="lightmap" name="cam" material="wall" pixelfilter="box" xresolution="{MAP_WIDTH}" '
              f'yresolution="{MAP_HEIGHT}"><sensor type="ciexyz" name="sensor"/></instrument>')


def sphere_map(lamp_at, sub=12):
    """The light map of the sphere's wall: pixel [i, j] covers u in
    [i, i + 1] / 16 and v in [1 - (j + 1) / 8, 1 - j / 8] of the sphere's
    parameters (longitude 2 pi u, latitude (v - 1/2) pi) and reads the mean
    over that (u, v) cell (not over its area) of I cos / s^2, I the web
    about its default axes (vertical angle 0 down, horizontal angle 0
    along +y, 90 along -x)."""
    intensity = web_intensity(VERTICAL, HORIZONTAL, CANDELAS, np.array([0.0, 0.0, -1.0]), np.array([0.0, 1.0, 0.0]),
                              np.array([-1.0, 0.0, 0.0]))
    steps = (np.arange(sub) + 0.5) / sub
    u = ((np.arange(MAP_WIDTH)[:, None] + steps) / MAP_WIDTH).ravel()
    v = 1 - ((np.arange(MAP_HEIGHT)[:, None] + steps) / MAP_HEIGHT).ravel()
    U, V = np.meshgrid(u, v, indexing="ij")
    phi, lat = 2 * math.pi * U.ravel(), (V.ravel() - 0.5) * math.pi
    wall = ROOM * np.stack([np.cos(lat) * np.cos(phi), np.cos(lat) * np.sin(phi), np.sin(lat)], axis=1)
    d = wall - np.asarray(lamp_at)
    s = np.linalg.norm(d, axis=1)
    ray = d / s[:, None]
    e = intensity(ray) * np.sum(wall / ROOM * ray, axis=1) / s ** 2
    return e.reshape(MAP_WIDTH, sub, MAP_HEIGHT, sub).mean(axis=(1, 3))


@pytest.mark.parametrize("case", ["centred", "off centre"])
def test_a_light_map_of_the_sphere_reads_the_candelas_pixel_by_pixel(case):
    """The two rows at the poles, where a pixel's few samples carry the
    largest weights (a cell of (u, v) spans ever less area), spread widely
    and are left out. A pixel of the other rows spreads by up to about
    0.15 / sqrt(spp), most in the rows next to the poles (the largest of
    the 96 readings 1.1 % off at 1500 samples, 0.4 % at 6000); 5 times 0.2
    / sqrt(spp) and 1e-3 for the quadrature. A web turned about its pole, or
    upside down, reads tens of percent off."""
    result = sd.render(sphere_of_sensors(LAMPS[case][0], instrument=SPHERE_MAP), sd.spp(4000, quick_divisor=1))
    ratio = result.channel("Y", Q.SensorIrradiance)[:, 1:-1] / sphere_map(LAMPS[case][0])[:, 1:-1]
    assert np.all(np.abs(ratio - 1) < 5 * 0.2 / math.sqrt(result.spp) + 1e-3), (result.spp, np.round(ratio, 4))


def test_a_c_host_reads_the_flux_as_the_power_of_the_sphere():
    """One rendering through the C API, read as a power: renderings of the
    sphere spread by about 0.05 / sqrt(spp) of the flux at 2e6 samples
    (ten seeds); at fewer samples their error falls as 1 / spp instead, and
    is larger: 2.4e-3 at 23 100 samples (a sanitizer build on a busy
    machine), up to 4.9e-4 at 175 000 (six seeds). 5 times the first plus
    200 / spp. A reading in watts, or of the irradiance, is off by orders
    of magnitude."""
    result = sd.render_c(sphere_of_sensors(LAMPS["off centre"][0]), sd.spp(20000, quick_divisor=1),
                         quantity="sensorpower", channels=["Y"])
    bound = 5 * 0.05 / math.sqrt(result.spp) + 200.0 / result.spp + 1e-5
    assert abs(result.pixels()[0, 0, 0] / web_flux() - 1) < bound, (result.pixels(), result.spp)


# --- a lumen-rated panel over a tilted drawing board --------------------------------

PANEL = (-0.3, 0.3, -0.15, 0.15, 2.2)  # x0, x1, y0, y1, height; it faces down
PANEL_FLUX = 3000.0  # lm
TILT = math.radians(30)
BOARD_CENTRE = np.array([0.2, 0.3, 0.8])
BOARD_NORMAL = np.array([0.0, -math.sin(TILT), math.cos(TILT)])
BOARD_UP = np.array([0.0, math.cos(TILT), math.sin(TILT)])  # up the slope
BOARD_RIGHT = np.array([1.0, 0.0, 0.0])
BOARD_SIZE, BOARD_PIXELS = 0.4, 6


def board_corners():
    h = BOARD_SIZE / 2
    c, r, u = BOARD_CENTRE, BOARD_RIGHT, BOARD_UP
    return [c - h * r - h * u, c + h * r - h * u, c + h * r + h * u, c - h * r + h * u]


def lamp_part(millimetres=False):
    """The panel and its material, a part of its own that documents import;
    drawn in millimetres, its instance scales it to metres."""
    x0, x1, y0, y1, z = np.array(PANEL) * (1000.0 if millimetres else 1.0)
    return ('<material type="generic" name="lamp"><bsdf type="black" name="bsdf"/>'
            f'<emitter type="lambertian" name="emitter" metric="custom" quantity="lumflux" value="{PANEL_FLUX}"/>'
            '</material>'
            + sd.quad("panel", [(x0, y0, z), (x0, y1, z), (x1, y1, z), (x1, y0, z)])
            + sd.instance("panel", material="lamp", scale=0.001 if millimetres else None))


def board_document(lamp=None, tracer="path"):
    """The board and its irradiance view; the lamp's part given as element
    text (the panel in metres when None)."""
    pos = BOARD_CENTRE + 0.001 * BOARD_NORMAL
    view = (f'<instrument type="irradorthoview" name="cam" pos="{sd.vec(pos)}" forwards="{sd.vec(-BOARD_NORMAL)}" '
            f'up="{sd.vec(BOARD_UP)}" pixelfilter="box" width="{BOARD_SIZE}" height="{BOARD_SIZE}" '
            f'xresolution="{BOARD_PIXELS}" yresolution="{BOARD_PIXELS}"><sensor type="ciexyz" name="sensor"/>'
            '</instrument>')
    return sd.document('<material type="generic" name="black"><bsdf type="black" name="bsdf"/></material>',
                       sd.quad("board", board_corners()), sd.instance("board", material="black"),
                       lamp_part() if lamp is None else lamp, view, sd.black_sky(),
                       sd.setup(width=BOARD_PIXELS, height=BOARD_PIXELS, tracer=tracer), setup="main")


def board_illuminance(sub=6):
    """Pixel [i, j] (i along the board's right, j down its slope from the
    top) of the board's illuminance: L cos(board) cos(panel) / s^2 over the
    panel (Gauss-Legendre), L = Phi / (pi A), averaged over the pixel."""
    x0, x1, y0, y1, z = PANEL
    luminance = PANEL_FLUX / (math.pi * (x1 - x0) * (y1 - y0))
    (qx, wx), (qy, wy) = gauss(x0, x1, 24), gauss(y0, y1, 24)
    QX, QY = np.meshgrid(qx, qy, indexing="ij")
    weights = np.outer(wx, wy)
    offsets = ((np.arange(BOARD_PIXELS * sub) + 0.5) / (BOARD_PIXELS * sub) - 0.5) * BOARD_SIZE
    out = np.zeros((BOARD_PIXELS * sub, BOARD_PIXELS * sub))
    for a, along in enumerate(offsets):
        for b, down in enumerate(offsets):
            p = BOARD_CENTRE + along * BOARD_RIGHT - down * BOARD_UP
            d = np.stack([QX - p[0], QY - p[1], np.full(QX.shape, z - p[2])], axis=-1)
            s2 = np.sum(d * d, axis=-1)
            cos_board = np.maximum(d @ BOARD_NORMAL, 0.0) / np.sqrt(s2)
            cos_panel = d[..., 2] / np.sqrt(s2)
            out[a, b] = luminance * float(np.sum(weights * cos_board * cos_panel / s2))
    return out.reshape(BOARD_PIXELS, sub, BOARD_PIXELS, sub).mean(axis=(1, 3))


def expect_board(measured, spp, label):
    """The map against the view factor's, pixel by pixel and in all. A
    pixel's relative spread is about 0.15 / sqrt(spp) under the
    bidirectional tracer (0.08 under the path tracer; measured over seeds at
    250 to 5e4 samples a pixel): 5 of those and 2e-3 for the quadrature.
    A panel taken for its flux over both faces, or over its area before a
    scale, or a board read as facing up, reads tens of percent off."""
    expected = board_illuminance()
    ratio = np.asarray(measured, dtype=np.float64) / expected
    spread = 0.15 / math.sqrt(spp)
    assert np.all(np.abs(ratio - 1) < 5 * spread + 2e-3), f"{label}, {spp} spp: {np.round(ratio, 4)}"
    assert abs(np.sum(measured) / expected.sum() - 1) < 5 * spread / BOARD_PIXELS + 5e-4, label


@pytest.mark.parametrize("route, tracer, millimetres", [("python", "path", False), ("python", "bidir", False),
                                                       ("python", "path", True), ("c api", "path", False)],
                         ids=["python-path", "python-bidir", "python-path-drawn in millimetres", "c api-path"])
def test_a_lumen_rated_panel_lights_a_tilted_board_as_the_view_factor_says(route, tracer, millimetres):
    doc = board_document(lamp_part(millimetres), tracer=tracer)
    samples = sd.spp(2000)
    if route == "python":
        result = sd.render(doc, samples)
        measured = result.channel("Y", Q.SceneIrradiance)
    else:
        result = sd.render_c(doc, samples, quantity="sceneirradiance", channels=["Y"])
        measured = result.pixels()[:, :, 0]
    expect_board(measured, result.spp, f"{route}, {tracer}")


# --- the document forms, started by file name --------------------------------------

FORMS = {"lyxml": gable.nodes.Scene.LYXML, "lybin": gable.nodes.Scene.LYBIN,
         "lyxmlz": gable.nodes.Scene.LYXMLZ, "lybinz": gable.nodes.Scene.LYBINZ}


@pytest.fixture(scope="module")
def board_files(tmp_path_factory):
    """The board document beside the lamp's part it imports by a relative
    name, and the node library's copies of the whole in every form."""
    folder = tmp_path_factory.mktemp("board")
    (folder / "parts").mkdir()
    (folder / "parts" / "lamp.lyxml").write_text(sd.document(lamp_part()))
    original = folder / "board.lyxml"
    original.write_text(board_document(lamp='<import path="parts/lamp.lyxml"/>'))
    scene = gable.nodes.Scene("board")
    assert scene.read(str(original))
    paths = {"as written": original}
    for form, code in FORMS.items():
        paths[form] = folder / "forms" / f"board.{form}"
        paths[form].parent.mkdir(exist_ok=True)
        with open(paths[form], "w" if form == "lyxml" else "wb") as f:
            scene.write(f, code)
    return folder, paths


def start_by_name(name, samples, work_folder=None):
    """Renders the scene file of that name through Renderer.start; returns
    the board's illuminance map and its samples per pixel, or raises with
    what the host heard."""
    renderer = gable.Renderer()
    done = threading.Event()
    kept, told = [], []
    renderer.onChange(lambda state: done.set() if state == gable.Renderer.idle else None)
    renderer.onFinish(lambda raw: kept.append(raw.copy()))
    renderer.onMessage(lambda node, text, kind: told.append((int(kind), text)))
    renderer.setParameter("num_threads", sd.render_threads(1))
    sd.seed_renderer(renderer)
    renderer.addLocalNode()
    renderer.setHaltCondition(300.0, samples, gable.Renderer.halt_cond.stops)
    gable.setWorkDir(work_folder or "")
    try:
        deadline = time.monotonic() + 180.0
        while not renderer.start(str(name)):
            assert time.monotonic() < deadline, "the render lock stayed taken"
            time.sleep(0.2)
        assert done.wait(360.0), "the rendering did not end"
    finally:
        gable.setWorkDir("")
    assert kept and kept[0].channelCount() > 0, told
    raw = kept[0]
    return raw.pixels(Q.SceneIrradiance)[:, :, raw.channelIndex("Y")], raw.SPP()


@pytest.mark.parametrize("form", ["as written"] + list(FORMS))
def test_every_document_form_started_by_its_file_name_lights_the_board(board_files, form):
    folder, paths = board_files
    # By its name in the host's work folder.
    measured, spp = start_by_name(paths[form].relative_to(folder), sd.spp(2000), work_folder=str(folder))
    expect_board(measured, spp, form)


@pytest.mark.parametrize("form", ["as written", "lybinz"])
def test_a_c_host_starts_a_document_by_its_path(board_files, form):
    _, paths = board_files
    measured, spp = c_start(str(paths[form]), sd.spp(2000))
    expect_board(measured, spp, form)


# --- names that lead nowhere ---------------------------------------------------


def c_start(path, samples, work_folder=None):
    """Renders the scene file `path` through gableRendererStart: the board's
    map (Y of the scene irradiance) and its samples per pixel, or the
    (type, text) messages and states the host heard when the rendering gave
    no result."""
    lib = sd.c_library()
    renderer = ctypes.c_void_p(lib.gableRendererCreate())
    done = threading.Event()
    kept, told, states = [], [], []

    def on_state(user, state):
        states.append(state)
        if state == 0:
            done.set()

    callbacks = (sd._STATE(on_state), sd._RAW(lambda user, raw: kept.append(ctypes.c_void_p(lib.gableRawCopy(raw)))),
                 sd._MESSAGE(lambda user, node, text, kind: told.append((kind, (text or b"").decode(errors="replace")))))
    lib.gableRendererSetStateChangedCallback(renderer, None, ctypes.cast(callbacks[0], ctypes.c_void_p))
    lib.gableRendererSetFinishedCallback(renderer, None, ctypes.cast(callbacks[1], ctypes.c_void_p))
    lib.gableRendererSetMessageCallback(renderer, None, ctypes.cast(callbacks[2], ctypes.c_void_p))
    lib.gableRendererSetParameterInt(renderer, b"num_threads", sd.render_threads(1))
    sd.seed_renderer_c(lib, renderer)
    lib.gableRendererAddLocalNode(renderer)
    lib.gableRendererSetHaltCondition(renderer, 300.0, samples, 1)
    lib.gableGlobalSetWorkdir((work_folder or "").encode())
    try:
        deadline = time.monotonic() + 180.0
        while not lib.gableRendererStart(renderer, path.encode()):
            assert time.monotonic() < deadline, "the render lock stayed taken"
            time.sleep(0.2)
        assert done.wait(360.0), "the rendering did not end"
        raw = kept[0] if kept else None
        if raw is None or lib.gableRawChannelCount(raw) == 0:
            return told, states
        q = lib.gableRawGetQuantityID(b"sceneirradiance")
        names = [lib.gableRawChannelName(raw, c).decode() for c in range(lib.gableRawChannelCount(raw))]
        c = names.index("Y")
        return np.array([[lib.gableRawGetLightQuantity(raw, c, x, y, q) for y in range(lib.gableRawHeight(raw))]
                         for x in range(lib.gableRawWidth(raw))]), lib.gableRawSPP(raw)
    finally:
        lib.gableGlobalSetWorkdir(b"")
        for raw in kept:
            lib.gableRawRelease(ctypes.byref(raw))
        lib.gableRendererRelease(ctypes.byref(renderer))


def failed_start(name, work_folder=None, route="python", cwd=None):
    """Starts a scene file that cannot render: the error texts the host's
    renderer message callback heard."""
    here = os.getcwd()
    if cwd:
        os.chdir(cwd)
    try:
        if route == "c api":
            told, states = c_start(str(name), 4, work_folder)
            assert states[-2:] == [4, 0], states  # failed, then idle
            return [text for kind, text in told if kind >= int(gable.messageType.Error)]
        renderer = gable.Renderer()
        done = threading.Event()
        told, states = [], []
        renderer.onChange(lambda s: (states.append(int(s)), done.set() if s == gable.Renderer.idle else None))
        renderer.onMessage(lambda node, text, kind: told.append((int(kind), text)))
        renderer.addLocalNode()
        gable.setWorkDir(work_folder or "")
        try:
            assert renderer.start(str(name))
            assert done.wait(60.0)
        finally:
            gable.setWorkDir("")
        assert states[-2:] == [int(gable.Renderer.failed), int(gable.Renderer.idle)], states
        return [text for kind, text in told if kind >= int(gable.messageType.Error)]
    finally:
        os.chdir(here)


@pytest.mark.parametrize("route", ["python", "c api"])
def test_a_scene_file_not_found_is_told_with_the_folder_it_was_looked_for_in(route, tmp_path):
    """Started by a relative name, a missing scene file is named with the
    folder it was sought in: the work folder the host set, or without one
    the current folder, as the full path; an absolute name as it is."""
    (tmp_path / "work").mkdir()
    cases = [("plan.lyxml", str(tmp_path / "work"), f"<plan.lyxml> (looked for in {tmp_path / 'work'}/)"),
             (str(tmp_path / "nowhere" / "plan.lyxml"), None, f"<{tmp_path / 'nowhere' / 'plan.lyxml'}>")]
    if route == "python":
        # The module looks a relative name up in the current folder until
        # the host sets a work folder.
        cases.append(("plan.lyxml", None, f"<{tmp_path / 'plan.lyxml'}>"))
    for name, work, named in cases:
        errors = failed_start(name, work, route, cwd=tmp_path)
        assert any("File not found in <import> : " + named in text for text in errors), (name, work, errors)


def test_an_import_not_found_is_told_with_the_folders_it_was_looked_for_in(tmp_path):
    """A document whose part is missing: the import is named as written and
    with the folders searched, the document's own first, then the host's
    work folder."""
    doc, work = tmp_path / "board.lyxml", tmp_path / "work"
    work.mkdir()
    doc.write_text(board_document(lamp='<import path="parts/lamp.lyxml"/>'))
    errors = failed_start(doc, work_folder=str(work))
    assert any(f"File not found in <import> : <parts/lamp.lyxml> (looked for in {tmp_path}/, {work}/)" in text
               for text in errors), errors
    # A document handed over as bytes lies in no folder: without a work
    # folder the name leads nowhere, and the host is told so.
    with pytest.raises(sd.RenderFailed, match=r"<parts/lamp\.lyxml> \(a relative path, and no folder to look in"):
        sd.render(doc.read_text(), 4)


# --- a result's file formats ---------------------------------------------------------

DEPTHS = {"8": ["jpg", "png"], "16": ["png"], "32": ["exr", "hdr"]}


@pytest.fixture(scope="module")
def board_result():
    return sd.render(board_document(), sd.spp(64)).raw


@pytest.mark.parametrize("depth", DEPTHS)
def test_an_rgb_picture_lists_the_formats_of_its_depth_and_writes_all_four(board_result, depth, tmp_path):
    """getOutputFormat lists the formats that suit the output's depth (the
    first the default); writeResult writes each of the four picture formats
    whatever the depth, as the module's help says, and a host that asks for
    another is told the four."""
    result = board_result.copy()
    node = sd.document(f'<output type="rgbimage" name="out" depth="{depth}"/>').encode()
    assert result.setOutput(node, len(node))
    assert result.getOutputFormat() == DEPTHS[depth]
    assert result.getDefaultFormat() == DEPTHS[depth][0]
    help_text = gable.Raw.getOutputFormat.__doc__
    assert "writeResult" in help_text and "whatever" in help_text, help_text
    for fmt in ("jpg", "png", "exr", "hdr"):
        path = tmp_path / f"board.{fmt}"
        assert result.writeResult(str(path), fmt), fmt
        assert picture_size(path) == (BOARD_PIXELS, BOARD_PIXELS), fmt
    # A format it does not write: refused, and the host is told all four,
    # those of its depth first.
    heard = []
    gable.onMessage(lambda text, kind: heard.append(text))
    assert result.writeResult(str(tmp_path / "board.tif"), "tif") is False
    assert not (tmp_path / "board.tif").exists()
    others = ", ".join(f for f in ("jpg", "png", "exr", "hdr") if f not in DEPTHS[depth])
    told = f'could not write the format "tif" (it writes {", ".join(DEPTHS[depth])}), and {others} too'
    deadline = time.monotonic() + 20.0
    while not any(told in text for text in heard) and time.monotonic() < deadline:
        time.sleep(0.02)
    assert any(told in text for text in heard), heard


def picture_size(path):
    """(height, width) of a picture file, read by the format its name says;
    the float files hold some light."""
    data = path.read_bytes()
    if path.suffix == ".png":
        return imagefiles.read_png(data)[0].shape[:2]
    if path.suffix == ".jpg":
        frame = next(body for marker, body in imagefiles.jpeg_markers(data) if marker == 0xC0)
        return int.from_bytes(frame[1:3], "big"), int.from_bytes(frame[3:5], "big")
    if path.suffix == ".exr":
        channels, _ = imagefiles.read_exr(data)
        assert sorted(channels) == ["B", "G", "R"] and channels["G"].max() > 0
        return channels["G"].shape
    pixels, _ = imagefiles.read_hdr(data)
    assert pixels.max() > 0
    return pixels.shape[:2]
