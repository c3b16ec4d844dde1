"""Helpers of the light-transport end-to-end tests: scene documents built
from a few parts, renderings through the Python module with independent
seeds, and checks of a measured image mean against a physical value or
against another tracer, with the spread taken from independent renderings
(not from pixel scatter, which misses the correlation of their noise)."""

import functools
import math
import threading
import time

import numpy as np
import pytest

from lyric import gable

import margins
import scenedoc as sd

# Independent renderings per measurement, each stopped after a short while:
# a busy machine or a sanitizer build renders fewer samples in that time,
# and the spread of the renderings widens with them. A rendering that ends
# with fewer samples per pixel than MIN_SPP is made again, until it has them.
# GABLE_E2E_SEED (sd.SEED) moves them to another seven, to measure how
# a check's reading spreads from one set of seeds to the next.
def seed_set(count):
    """`count` seeds, moved to another `count` by GABLE_E2E_SEED."""
    return tuple(range(1, count + 1)) if sd.SEED is None else tuple(count * int(sd.SEED) + k
                                                                    for k in range(1, count + 1))


SEEDS = seed_set(7)
RENDER_SECONDS = 0.3
MIN_SPP = 200.0
QUICK = sd.QUICK
# How often a rendering's intermediate result is asked for while it runs.
POLL_SECONDS = 0.02

# The tracers: the light-path depth below 2 selects the path tracer.
TRACERS = {
    "path": (1, False),
    "bidirectional": (16, False),
    "path+metropolis": (1, True),
    "bidirectional+metropolis": (16, True),
}
# The sanitizer build runs both tracers' loops and a Metropolis one.
if QUICK:
    TRACERS = {k: v for k, v in TRACERS.items() if k in ("path", "bidirectional+metropolis")}

# Float accumulation of a result: a relative floor under every bound.
FLOAT_FLOOR = 2e-6
# The processor's reciprocal estimate (relative error up to 1.5 * 2^-12),
# which layered interface laws, complex reciprocals and Mueller inverses
# divide by: its error is the same in every sample, so no spread shows it,
# and it differs from one processor model to the next. Readings through such
# arithmetic are held to this relative floor.
RCP_FLOOR = 1.5 * 2.0 ** -12
# A Metropolis rendering is consistent, not unbiased: what it owes to its
# start (the normalisation estimated from its first large steps, the state
# the chain starts in) shrinks with the samples and is shared by all seeds,
# so their spread does not show it. Measured on the cases here at these
# short renderings, 40 seeds each, the Metropolis means lie within two
# standard errors of the physical values (or of the path tracer), the
# largest offsets a few parts in 10^4; this relative floor leaves room for
# what the spread of seven renderings cannot show.
METROPOLIS_FLOOR = 1e-3


# The suite makes about a thousand such checks per run (some five hundred in
# the BSDF, sky, environment-map and irradiance files alone): at 4 sigma
# (6.3e-5 each) one run in sixteen would fail by chance alone; at 4.75 sigma
# (2e-6 each) about one in five hundred. The faults these checks are for
# move readings by many standard errors.
SIGMAS = 4.75


def two_sided_t(dof):
    """The bound that a Student-t variable of `dof` degrees of freedom
    exceeds in magnitude with the probability a normal variable exceeds
    SIGMAS sigma: the SIGMAS-sigma test when sigma itself is estimated."""
    return sd.student_factor(dof, SIGMAS)


# --- scene documents -----------------------------------------------------


def spectrum(value, name="spectrum"):
    return f'<spectrum type="uniform" name="{name}" value="{value}"/>'


def mesh(name, vertices, triangles, normals):
    """A mesh geometry; triangles are (a, b, c, normal index)."""
    v = " ".join("%.9g %.9g %.9g" % p for p in vertices)
    n = " ".join("%.9g %.9g %.9g" % p for p in normals)
    t = " ".join("%d %d %d %d %d %d" % (a, b, c, k, k, k) for a, b, c, k in triangles)
    return (f'<geometry type="mesh" name="{name}"><data><vertices>{v}</vertices>'
            f'<normals>{n}</normals><tris type="vn">{t}</tris></data></geometry>')


def quad(name, corners, normal):
    return mesh(name, corners, [(0, 1, 2, 0), (0, 2, 3, 0)], [normal])


def square(name, z, half, up=True):
    """A horizontal square at height z, facing up (or down)."""
    c = [(-half, -half, z), (half, -half, z), (half, half, z), (-half, half, z)]
    if not up:
        c = c[::-1]
    return quad(name, c, (0, 0, 1 if up else -1))


def instance(geometry, material, translate=None):
    place = f'<transform type="translate" values="{translate}"/>' if translate else ""
    return f'<instance geometry="{geometry}" material="{material}">{place}</instance>'


def ortho(kind, pos, forwards, size, sensor="energy", resolution=4):
    """An orthographic camera ("orthocam") or irradiance view
    ("irradorthoview"): every pixel weighs the same."""
    s = f'<sensor type="{sensor}" name="sensor"/>' if sensor else ""
    return (f'<instrument type="{kind}" name="cam" pos="{pos}" forwards="{forwards}" up="0 1 0" '
            f'width="{size}" height="{size}" xresolution="{resolution}" yresolution="{resolution}">{s}'
            f'</instrument>')


FURNACE = f'<environment type="uniform" name="sky" normalize="avgrad" value="1">{spectrum(1)}</environment>'
BLACK_SKY = '<environment type="black" name="sky"/>'


def document(body, instrument, environment, tracer, resolution=4):
    depth, metropolis = TRACERS[tracer]
    return f"""<?xml version="1.0"?><lyricroot version="12.0.0">
    {body}
    {instrument}
    {environment}
    <setup type="default" name="main" xresolution="{resolution}" yresolution="{resolution}"
           halttime="600" haltspp="100000000" lightpathdepth="{depth}"
           metropolis="{'true' if metropolis else 'false'}">
      <instrument type="linked" name="instrument" target="cam"/>
      <environment type="linked" name="environment" target="sky"/>
    </setup><prm defaultsetup="main"/></lyricroot>"""


# --- rendering -------------------------------------------------------------


class Rendering:
    """What a reading owes to one rendering: its seed, its samples per pixel
    and its seconds (from its start to its stop, the wait for the render
    lock left out). A check that fails says them: whether its renderings had
    the samples and the time they were meant to, and which seeds read what."""

    def __init__(self, seed, spp, seconds):
        self.seed = seed
        self.spp = float(spp)
        self.seconds = seconds

    def __repr__(self):
        return f"seed {self.seed}: {self.spp:.4g} spp in {self.seconds:.2f} s"


# The engine's answer to a start while another rendering holds the
# machine-wide render lock: the start is made again, and the message is no
# word of the rendering that then runs.
LOCK_REFUSAL = "Another rendering is already running"


def render_once(scene, seed, seconds, limit, min_spp=0.0):
    """The final result of a rendering of `scene` with `seed`, and its
    Rendering: stopped after `seconds` (and not before its first samples),
    or once it has `min_spp` samples per pixel if that takes longer. Both are read off the intermediate results,
    asked for every POLL_SECONDS: the renderer's own count of samples comes
    only once a second and would keep every rendering that long, and a
    stopped rendering's final result holds every sample of the last
    intermediate one."""
    renderer = gable.Renderer()
    done = threading.Event()
    kept = []
    shown = [0.0]  # samples per pixel of the last intermediate result
    renderer.onChange(lambda state: state == gable.Renderer.idle and done.set())
    renderer.onFinish(lambda raw: kept.append(raw.copy()))
    renderer.onUpdate(lambda raw: shown.__setitem__(0, raw.SPP()))
    renderer.setParameter("num_threads", 2)
    renderer.setParameter("seed", str(seed))
    renderer.addLocalNode()
    renderer.setHaltCondition(limit, 0, gable.Renderer.halt_cond.stops)
    # Other test processes may hold the machine-wide render lock a while.
    deadline = time.monotonic() + limit
    while not renderer.startData(scene, len(scene)):
        if time.monotonic() > deadline:
            pytest.fail("the render lock stayed taken")
        time.sleep(0.2)
    started = time.monotonic()
    done.wait(seconds)
    # Not before the first samples: stopped while the scene still loads (a
    # busy machine), the rendering would end as an aborted preparation.
    while not done.is_set() and time.monotonic() < deadline and (shown[0] <= 0.0 or shown[0] < min_spp):
        renderer.updateRaw()
        done.wait(POLL_SECONDS)
    stopped = time.monotonic()
    renderer.stop()
    assert done.wait(limit), "the rendering did not end"
    assert len(kept) == 1
    return kept[0], Rendering(seed, kept[0].SPP(), stopped - started)


def rendering(scene, seed, limit=300.0, min_spp=MIN_SPP, seconds=RENDER_SECONDS):
    """The final result, and its Rendering, of a rendering with `seed` that
    has at least `min_spp` samples per pixel and ran for at least `seconds`.
    One that falls short is made again and goes on until it has them (asked
    of the first one, the intermediate results, which come a tenth of a
    second into a rendering and then half a second or more apart, would keep
    many a rendering past `seconds` that the final result shows had them)."""
    raw, record = render_once(scene, seed, seconds, limit)
    while record.spp < min_spp and seconds <= limit:
        raw, record = render_once(scene, seed, seconds, limit, min_spp)
        seconds *= 4.0
    return raw, record


def render(scene, seed, limit=300.0, min_spp=MIN_SPP, seconds=RENDER_SECONDS):
    """The final result of rendering(...)."""
    return rendering(scene, seed, limit, min_spp, seconds)[0]


# The degrees of freedom of an error that is known, not read off the seeds
# (a Student factor of so many is the normal one to three digits).
KNOWN_DOF = 1000.0


class Measurement:
    """The image means of independent renderings of one scene, and the
    Renderings they came from where they are known.

    `spread`, where given, is the standard deviation of one rendering's
    mean measured beforehand over many seeds at the sample count these
    renderings have: the error is then at least spread / sqrt(seeds), taken
    as known. Renderings whose means spread skewed (a Metropolis chain's
    rare long stays in bright states) make a few seeds agree more closely
    than the renderings do, and a bound read off their own spread then
    fails far more often than its sigmas say."""

    def __init__(self, means, metropolis=False, renderings=(), spread=None):
        self.metropolis = metropolis
        self.means = np.asarray(means, dtype=float)
        self.mean = float(self.means.mean())
        self.error = float(self.means.std(ddof=1) / math.sqrt(len(self.means)))
        self.dof = len(self.means) - 1
        if spread is not None and spread / math.sqrt(len(self.means)) > self.error:
            self.error = float(spread) / math.sqrt(len(self.means))
            self.dof = KNOWN_DOF
        self.renderings = list(renderings)

    def __repr__(self):
        text = f"{self.mean:.7g} +- {self.error:.2g} from {np.array2string(self.means, precision=7)}"
        if self.renderings:
            text += " (" + ", ".join(map(repr, self.renderings)) + ")"
        return text


@functools.lru_cache(maxsize=None)
def measure(scene, quantity, channel=0, seeds=SEEDS):
    """Renders the scene once per seed and keeps the mean of one channel of
    one quantity over the image."""
    means, renderings = [], []
    for seed in seeds:
        raw, record = rendering(scene, seed)
        pixels = raw.pixels(quantity)
        assert pixels.ndim == 3 and pixels.shape[2] > channel, "the result has no such channel"
        means.append(float(pixels[:, :, channel].mean()))
        renderings.append(record)
    return Measurement(means, 'metropolis="true"' in scene, renderings)


def expect_physical(m, expected, relative_floor=None):
    """The measured mean within the SIGMAS-sigma bound of the physical value,
    plus `relative_floor` of it where one is given."""
    if relative_floor is None:
        relative_floor = METROPOLIS_FLOOR if m.metropolis else FLOAT_FLOOR
    floor = relative_floor * abs(expected)
    bound = two_sided_t(m.dof) * m.error + floor
    margins.record(abs(m.mean - expected), bound, "student", m.means, expected)
    assert abs(m.mean - expected) <= bound, f"{m} against {expected:.7g} (bound {bound:.2g})"


def expect_agreement(a, b, relative_floor=None):
    """Two measurements within the SIGMAS-sigma bound of their difference
    (Welch's degrees of freedom), plus `relative_floor` times the larger mean
    where one is given."""
    se = math.hypot(a.error, b.error)
    if relative_floor is None:
        relative_floor = METROPOLIS_FLOOR if a.metropolis or b.metropolis else FLOAT_FLOOR
    floor = relative_floor * max(abs(a.mean), abs(b.mean))
    if se > 0.0:
        dof = se ** 4 / (a.error ** 4 / a.dof + b.error ** 4 / b.dof) if a.error or b.error else 1
        bound = two_sided_t(min(KNOWN_DOF, max(1.0, dof))) * se + floor
    else:
        bound = floor
    # The spread of the noisier one's estimates about the other's mean.
    noisier, other = (a, b) if a.error >= b.error else (b, a)
    margins.record(abs(a.mean - b.mean), bound, "student" if se > 0.0 else "fixed", noisier.means, other.mean)
    assert abs(a.mean - b.mean) <= bound, f"{a} against {b} (bound {bound:.2g})"


def glass_slab(top_bsdf, n, top=0.0):
    """A slab of glass of index n (no absorption) 1 m thick and 200 m wide
    whose top face, at height top, has the given BSDF; the black floor and
    sides close the same glass medium, so what the top face sends up is what
    it makes of the sky's light. `n` is a number or the element text of a
    spectrum named "n" (an index that varies over the spectrum)."""
    s, h = 100.0, 1.0
    index = n if isinstance(n, str) else spectrum(n, "n")
    medium = ('<medium type="simple" name="glass"><dielectricfunc type="na" name="dielectricfunc">'
              f'{index}{spectrum(0, "a")}</dielectricfunc></medium>')
    materials = (f'<material type="generic" name="top">{top_bsdf}<medium type="linked" name="bulk" target="glass"/>'
                 '</material><material type="generic" name="black"><bsdf type="black" name="bsdf"/>'
                 '<medium type="linked" name="bulk" target="glass"/></material>')
    b = top - h
    v = [(-s, -s, b), (s, -s, b), (s, s, b), (-s, s, b), (-s, -s, top), (s, -s, top), (s, s, top), (-s, s, top)]
    normals = [(0, 0, -1), (0, 0, 1), (0, -1, 0), (1, 0, 0), (0, 1, 0), (-1, 0, 0)]
    faces = [(4, 5, 6, 1), (4, 6, 7, 1)]
    rest = [(0, 2, 1, 0), (0, 3, 2, 0), (0, 1, 5, 2), (0, 5, 4, 2), (1, 2, 6, 3), (1, 6, 5, 3), (2, 3, 7, 4),
            (2, 7, 6, 4), (3, 0, 4, 5), (3, 4, 7, 5)]
    return (medium + materials + mesh("top", v, faces, normals) + mesh("box", v, rest, normals) +
            instance("top", "top") + instance("box", "black"))
