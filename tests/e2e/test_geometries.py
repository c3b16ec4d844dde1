"""Every kind of geometry a scene document holds, and the instances that
place them, measured as a user measures them and checked against closed
forms.

- Projected areas: black shapes in front of a uniform sky of radiance 1 seen
  through an orthographic camera. Each shape sits in a square cell of its
  own on one contact sheet; the darkness summed over a cell (1 - radiance,
  a pixel's mean coverage) times the cell's area is the shape's projected
  area, and its darkness-weighted centre the centre of that projection.
  Meshes with and without normals and texture coordinates, discs, boxes,
  spheres, cylinders, cones and frusta, rays, a mesh from a CAD-kit file and
  a geometry from an imported scene file; translations, scales, rotations,
  non-uniform scales, mirrors, shears and their composition order.
- Orientation: one-sided emitters under a black sky, mirrored, rotated and
  turned inside out, show their light only where their front faces the
  camera.
- Irradiance at a point from Lambertian emitters of radiance L: L times the
  projected solid angle the emitter covers (a sphere pi L R^2 / d^2, an
  ellipsoid and polygons in closed form, the insides of open tubes and
  cones between the discs of their rims), with mirrored, rotated and
  stretched placements, through the path tracer and the bidirectional one.
- The same shapes built through the node library (gable.nodes) give the same
  areas as the written document.
- Bad geometry (indices out of range, non-finite numbers, repeated
  vertices, empty meshes, zero radii, singular placements, triangles too
  large for their normals) is an error or a warning through the message
  channel, or a Python exception; never a crash or a shape that vanishes
  without a word.
"""

import json
import math
import time

import numpy as np
import pytest

import scenedoc as sd
from lyric import gable

nodes = gable.nodes
IRRADIANCE = gable.Raw.quantity.SceneIrradiance
BAND = (3.8e-7, 7.8e-7)  # the rendered wavelength band (m): an energy sensor integrates over it
BLACK = '<material type="generic" name="black"><bsdf type="black" name="bsdf"/></material>'
RADIANCE = 1.0  # W/(m^2 sr) of the lamps over the band
LAMP = sd.black_emitter("lamp", sd.uniform_spectrum("base", RADIANCE / (BAND[1] - BAND[0])))
CELL = 4.0  # side of a contact-sheet cell (m)
CELL_PIXELS = 24

# ---------------------------------------------------------------------------
# Shapes (element text of geometries named `name`)

RECT = [(0, 0, 0), (1, 0, 0), (1, 0.5, 0), (0, 0.5, 0)]  # area 0.5, centre (0.5, 0.25), facing +z
RECT_UVS = [(0, 0), (1, 0), (1, 1), (0, 1)]


def mesh(name, vertices, triangles, normals=None, uv_sets=(), extra=""):
    """A mesh data element written out by hand: `uv_sets` lists per-vertex
    texture coordinate sets (triangles index them like vertices)."""
    data = f"<vertices>{' '.join(sd.vec(v) for v in vertices)}</vertices>"
    if normals is not None:
        data += f"<normals>{' '.join(sd.vec(n) for n in normals)}</normals>"
    if uv_sets:
        data += f'<numuvsets value="{len(uv_sets)}"/><uvs>'
        data += " ".join(" ".join(f"{u} {v}" for s in uv_sets for u, v in [s[k]]) for k in range(len(vertices)))
        data += "</uvs>"
    data += f'<tris type="v">{" ".join(f"{a} {b} {c}" for a, b, c in triangles)}</tris>'
    return f'<geometry type="mesh" name="{name}"{extra}><data>{data}</data></geometry>'


def rect(name, normals=True, uv_sets=(), extra=""):
    return mesh(name, RECT, [(0, 1, 2), (0, 2, 3)], [(0, 0, 1)] * 4 if normals else None, uv_sets, extra)


def fan(radius, sides):
    """A regular polygon about the origin in the plane z = 0, facing +z."""
    corners = [(radius * math.cos(2 * math.pi * k / sides), radius * math.sin(2 * math.pi * k / sides), 0.0)
               for k in range(sides)]
    return [(0.0, 0.0, 0.0)] + corners, [(0, 1 + k, 1 + (k + 1) % sides) for k in range(sides)]


def disc(name, radius=1.0, sides=48):
    vertices, triangles = fan(radius, sides)
    return mesh(name, vertices, triangles, [(0, 0, 1)] * len(vertices))


def polygon_area(radius, sides):
    return 0.5 * sides * radius * radius * math.sin(2 * math.pi / sides)


def box(name):
    """The unit cube about the origin, its faces turning outwards, with flat
    normals (a normal column per triangle)."""
    v = [(x - 0.5, y - 0.5, z - 0.5) for z in (0, 1) for y in (0, 1) for x in (0, 1)]
    faces = [((0, 2, 3, 1), (0, 0, -1)), ((4, 5, 7, 6), (0, 0, 1)), ((0, 1, 5, 4), (0, -1, 0)),
             ((2, 6, 7, 3), (0, 1, 0)), ((0, 4, 6, 2), (-1, 0, 0)), ((1, 3, 7, 5), (1, 0, 0))]
    records = []
    for k, ((a, b, c, d), _) in enumerate(faces):
        records += [a, b, c, k, k, k, a, c, d, k, k, k]
    data = (f"<vertices>{' '.join(sd.vec(p) for p in v)}</vertices>"
            f"<normals>{' '.join(sd.vec(n) for _, n in faces)}</normals>"
            f'<tris type="vn">{" ".join(map(str, records))}</tris>')
    return f'<geometry type="mesh" name="{name}"><data>{data}</data></geometry>'


def cone(name, rtop, reverse=False):
    return f'<geometry type="cone" name="{name}" rtop="{rtop}" reverse="{"true" if reverse else "false"}"/>'


def rays(name):
    return (f'<geometry type="rays" name="{name}"><data><origins>0 0 0 0.5 0 0</origins>'
            f'<directions>0 0 1 0 0 1</directions><intensities>1 2</intensities></data></geometry>')


# ---------------------------------------------------------------------------
# Placements (transform elements, applied in document order)


def translate(*t):
    return f'<transform type="translate" values="{sd.vec(t)}"/>'


def scale(s):
    return f'<transform type="scale" values="{s}"/>'


def matrix(m):
    """A linear placement given as the usual matrix that maps column vectors
    (a "matrix" transform lists it row by row)."""
    return f'<transform type="matrix" values="{sd.vec(np.asarray(m, dtype=float).ravel())}"/>'


def rotation(axis, degrees):
    """The rotation by `degrees` about `axis` (right-handed)."""
    a = np.asarray(axis, dtype=float)
    a /= np.linalg.norm(a)
    t = math.radians(degrees)
    k = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    return np.eye(3) + math.sin(t) * k + (1 - math.cos(t)) * k @ k


def onto_z(direction):
    """A rotation that turns `direction` onto +z."""
    d = np.asarray(direction, dtype=float)
    d /= np.linalg.norm(d)
    axis = np.cross(d, (0, 0, 1))
    return rotation(axis, math.degrees(math.acos(d[2])))


MIRROR_X = np.diag([-1.0, 1.0, 1.0])
MIRROR_Z = np.diag([1.0, 1.0, -1.0])


def lens(distance):
    """The overlap of two unit discs whose centres are `distance` apart."""
    if distance >= 2.0:
        return 0.0
    return 2 * math.acos(distance / 2) - distance / 2 * math.sqrt(4 - distance * distance)


def tilted_tube(degrees):
    """Projected area of the open tube of radius 1 and length 2 whose axis
    leans `degrees` from the view: the hull of its two rim ellipses, less the
    part where one sees through both open ends."""
    t = math.radians(degrees)
    return math.pi * math.cos(t) + 4 * math.sin(t) - math.cos(t) * lens(2 * math.tan(t))


# ---------------------------------------------------------------------------
# Contact sheets: one cell per case, seen from +z by an orthographic camera


class Case:
    """A shape (`geometry(name)` gives its elements, `instance(name,
    placement, material)` the instance text, by default an instance of the
    geometry `name`) placed by `placement` (transform elements), with its
    expected projected area and centre in its cell."""

    def __init__(self, label, geometry, placement=(), area=0.0, centre=(0.0, 0.0), instance=None):
        self.label, self.geometry, self.placement = label, geometry, "".join(placement)
        self.area, self.centre = area, centre
        self.instance = instance or (lambda name, placement, material: sd.instance(name, material=material,
                                                                                     children=placement))


def cell_centres(count):
    columns = math.ceil(math.sqrt(count))
    rows = math.ceil(count / columns)
    centres = [((k % columns - (columns - 1) / 2) * CELL, ((rows - 1) / 2 - k // columns) * CELL)
               for k in range(count)]
    return centres, columns, rows


def sheet(cases, material="black", sky=None):
    """The document of a contact sheet of the cases: each case's instance is
    moved to its cell's centre after its own placement."""
    centres, _, _ = cell_centres(len(cases))
    body = []
    for k, (case, (cx, cy)) in enumerate(zip(cases, centres)):
        name = f"g{k}"
        body.append(case.geometry(name))
        body.append(case.instance(name, case.placement + translate(cx, cy, 0.0), material))
    return sheet_document("\n".join(body), len(cases), sky)


def sheet_document(body, count, sky=None):
    """The camera, sky and setup of a contact sheet of `count` cells around
    the shapes of `body`."""
    _, columns, rows = cell_centres(count)
    w, h = columns * CELL, rows * CELL
    camera = (f'<instrument type="orthocam" name="cam" pos="0 0 20" forwards="0 0 -1" up="0 1 0" width="{w}" '
              f'height="{h}" xresolution="{columns * CELL_PIXELS}" yresolution="{rows * CELL_PIXELS}">'
              f'<sensor type="energy" name="sensor"/></instrument>')
    return sd.document(BLACK, LAMP, camera, sky or sd.uniform_sky("sky"), body,
                       sd.setup("main", "cam", "sky", columns * CELL_PIXELS, rows * CELL_PIXELS), setup="main")


def measure_sheet(doc, count, dark=True, samples=64):
    """Per cell: (area, centre x, centre y, bound of the area's error, bound
    of the centre's error) of the darkness (or of the light, `dark` False)
    seen in it."""
    result = sd.render(doc, sd.spp(samples), threads=4)
    light = result.pixels()[:, :, 0].astype(np.float64)  # (x, y)
    weight = 1.0 - light if dark else light
    _, columns, rows = cell_centres(count)
    c = (np.arange(CELL_PIXELS) + 0.5) / CELL_PIXELS * CELL - CELL / 2
    x, y = np.meshgrid(c, -c, indexing="ij")
    pixel = CELL * CELL / (CELL_PIXELS * CELL_PIXELS)
    cells = []
    for k in range(count):
        i, j = k % columns, k // columns
        w = weight[i * CELL_PIXELS:(i + 1) * CELL_PIXELS, j * CELL_PIXELS:(j + 1) * CELL_PIXELS]
        area = w.sum() * pixel
        centre = ((w * x).sum() * pixel / area, (w * y).sum() * pixel / area) if area > 1e-3 else (0.0, 0.0)
        # Four standard errors. A partly covered pixel's coverage is a
        # fraction whose variance is at most 1/4 per sample; every pixel also
        # carries the noise seen where nothing is (the sky's, and that of the
        # pixel filter's weights).
        edges = max(int(np.count_nonzero((w > 0.05) & (w < 0.95))), 1)
        empty = w[np.abs(w) < 0.05]
        noise = float(empty.std()) if empty.size > 10 else 0.05
        area_variance = pixel * pixel * (edges * 0.25 / result.spp + w.size * noise * noise)
        r2 = (x - centre[0]) ** 2 + (y - centre[1]) ** 2
        centre_error = pixel * noise * math.sqrt(r2.sum()) / max(area, 1e-3)
        cells.append((area, centre[0], centre[1], 4.0 * math.sqrt(area_variance) + 1e-4 * CELL * CELL,
                      0.02 + 4.0 * centre_error))
    return cells, result


def expect_cells(cases, cells, label):
    failures = []
    for case, (area, cx, cy, bound, centre_bound) in zip(cases, cells):
        if abs(area - case.area) > bound:
            failures.append(f"{case.label}: area {area:.5f}, expected {case.area:.5f} (bound {bound:.2g})")
        elif case.area > 0.05 and math.hypot(cx - case.centre[0], cy - case.centre[1]) > centre_bound:
            failures.append(f"{case.label}: centre ({cx:.4f}, {cy:.4f}), expected {case.centre} "
                            f"(bound {centre_bound:.2g})")
    assert not failures, f"{label}:\n" + "\n".join(failures)


def cad_box_file(folder):
    """A CAD-kit document: one part "Box", the unit cube about the origin in
    metres (one design unit is 1000 mm)."""
    v = [[x - 0.5, y - 0.5, z - 0.5] for z in (0, 1) for x, y in ((0, 0), (1, 0), (1, 1), (0, 1))]
    t = [[0, 2, 1], [0, 3, 2], [4, 5, 6], [4, 6, 7], [0, 1, 5], [0, 5, 4], [1, 2, 6], [1, 6, 5], [2, 3, 7],
         [2, 7, 6], [3, 0, 4], [3, 4, 7]]
    doc = {"format": "cadkit", "version": 1,
           "root": {"kind": 1, "name": "Box", "unitScale": 1000,
                    "nodes": {"kind": "group", "children": [
                        {"kind": "mesh", "name": "cube", "mesh": {"vertices": v, "faces": [{"triangles": t}]}}]}}}
    path = folder / "box.cadkit"
    path.write_text(json.dumps(doc))
    return path


def scene_file(folder):
    """A scene document that holds only a disc geometry "disc"."""
    path = folder / "shapes.lyxml"
    path.write_text(sd.document(disc("disc", 0.75)))
    return path


def imported(path, kinds="", geometry_name=""):
    """A case whose geometry comes from an imported file: the import's
    prefix is the case's geometry name, the instance names the file's
    geometry under that prefix."""
    return (lambda name: f'<import path="{path.resolve()}" prefix="{name}_" {kinds}/>',
            lambda name, placement, material: sd.instance(f"{name}_{geometry_name}", material=material,
                                                          children=placement))


def geometry_cases(folder):
    cad_geometry, cad_instance = imported(cad_box_file(folder), 'geometry="true"', "Box")
    file_geometry, file_instance = imported(scene_file(folder), "", "disc")
    centre = (0.5, 0.25)
    return [
        Case("mesh with normals", rect, area=0.5, centre=centre),
        Case("mesh without normals", lambda n: rect(n, normals=False), area=0.5, centre=centre),
        Case("mesh with texture coordinates", lambda n: rect(n, uv_sets=[RECT_UVS]), area=0.5, centre=centre),
        Case("mesh with two uv sets", lambda n: rect(n, uv_sets=[RECT_UVS, RECT_UVS[::-1]]), area=0.5,
             centre=centre),
        Case("mesh with flat shading", lambda n: rect(n, extra=' smoothing="false"'), area=0.5, centre=centre),
        Case("disc", disc, area=polygon_area(1.0, 48)),
        Case("box", box, area=1.0),
        Case("sphere", lambda n: sd.sphere(n, 1.0), area=math.pi),
        Case("small sphere", lambda n: sd.sphere(n, 0.25), area=math.pi / 16),
        Case("sphere turned inside out", lambda n: sd.sphere(n, 1.0, reverse=True), area=math.pi),
        Case("cylinder seen along its axis", lambda n: cone(n, 1.0), area=0.0),
        Case("cone seen from its apex", lambda n: cone(n, 0.0), area=math.pi),
        Case("frustum seen from its narrow end", lambda n: cone(n, 0.5), area=math.pi * (1 - 0.25)),
        Case("rays", rays, area=0.0),
        Case("CAD-kit file", cad_geometry, area=1.0, instance=cad_instance),
        Case("imported scene file", file_geometry, area=polygon_area(0.75, 48), instance=file_instance),
    ]


def transform_cases():
    sphere = lambda n: sd.sphere(n, 1.0)  # noqa: E731
    half = lambda n: sd.sphere(n, 0.5)  # noqa: E731
    tube = lambda n: cone(n, 1.0)  # noqa: E731
    shear = [[1, 0.5, 0], [0, 1, 0], [0, 0, 1]]
    return [
        Case("translation", rect, [translate(0.3, -0.2, 0.7)], 0.5, (0.8, 0.05)),
        Case("uniform scale", sphere, [scale(0.5)], math.pi / 4),
        Case("non-uniform scale", sphere, [matrix(np.diag([1.2, 0.5, 2.0]))], math.pi * 0.6),
        Case("rotation about the view", rect, [matrix(rotation((0, 0, 1), 90))], 0.5, (-0.25, 0.5)),
        Case("rotation laying a tube down", tube, [matrix(rotation((1, 0, 0), 90))], 4.0),
        Case("tube leaning 30 degrees", tube, [matrix(rotation((1, 0, 0), 30))], tilted_tube(30)),
        Case("tube leaning 60 degrees", tube, [matrix(rotation((0, 1, 0), -60))], tilted_tube(60)),
        Case("box on its diagonal", box, [matrix(onto_z((1, 1, 1)))], math.sqrt(3)),
        Case("mirror", rect, [matrix(MIRROR_X)], 0.5, (-0.5, 0.25)),
        Case("mirror and stretch", rect, [matrix(np.diag([-1.5, 1.0, 1.0]))], 0.75, (-0.75, 0.25)),
        Case("shear", rect, [matrix(shear)], 0.5, (0.625, 0.25)),
        Case("scale then translate", half, [scale(2), translate(0.5, 0, 0)], math.pi, (0.5, 0.0)),
        Case("translate then scale", half, [translate(0.25, 0, 0), scale(2)], math.pi, (0.5, 0.0)),
        Case("translate then rotate", rect, [translate(0.5, 0, 0), matrix(rotation((0, 0, 1), 90))], 0.5,
             (-0.25, 1.0)),
        Case("rotate then stretch", rect, [matrix(rotation((0, 0, 1), 90)), matrix(np.diag([2.0, 1.0, 1.0]))],
             1.0, (-0.5, 0.5)),
    ]


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    return tmp_path_factory.mktemp("geometries")


@pytest.mark.parametrize("table", ["geometries", "placements"])
def test_projected_areas(folder, table):
    cases = geometry_cases(folder) if table == "geometries" else transform_cases()
    cells, result = measure_sheet(sheet(cases), len(cases))
    expect_cells(cases, cells, table)
    warnings = [m for m, kind in result.messages if kind >= gable.messageType.Warning]
    assert not warnings, warnings


# ---------------------------------------------------------------------------
# One-sided emitters: which way they face after their placement


def orientation_cases():
    rect_up = rect  # faces +z, towards the camera
    sphere = lambda n: sd.sphere(n, 1.0)  # noqa: E731
    inside_out = lambda n: sd.sphere(n, 1.0, reverse=True)  # noqa: E731
    apex_up = lambda n: cone(n, 0.0)  # noqa: E731
    inner = lambda n: cone(n, 0.0, reverse=True)  # noqa: E731
    return [
        Case("facing the camera", rect_up, (), 0.5, (0.5, 0.25)),
        Case("mirrored across the view", rect_up, [matrix(MIRROR_X)], 0.5, (-0.5, 0.25)),
        Case("mirrored along the view", rect_up, [matrix(MIRROR_Z)], 0.0),
        Case("turned over", rect_up, [matrix(rotation((1, 0, 0), 180))], 0.0),
        Case("turned over and mirrored back", rect_up, [matrix(rotation((1, 0, 0), 180)), matrix(MIRROR_Z)], 0.5,
             (0.5, -0.25)),
        Case("sphere", sphere, (), math.pi),
        Case("mirrored sphere", sphere, [matrix(MIRROR_X)], math.pi),
        Case("sphere mirrored and stretched", sphere, [matrix(np.diag([-0.5, 1.0, 2.0]))], math.pi * 0.5),
        Case("sphere turned inside out", inside_out, (), 0.0),
        Case("inside-out sphere mirrored", inside_out, [matrix(MIRROR_Z)], 0.0),
        Case("cone, apex up", apex_up, (), math.pi),
        Case("cone mirrored apex down", apex_up, [matrix(MIRROR_Z)], 0.0),
        Case("inside-out cone mirrored apex down", inner, [matrix(MIRROR_Z)], math.pi),
        Case("inside-out cone turned apex down", inner, [matrix(rotation((1, 0, 0), 180))], math.pi),
    ]


def test_one_sided_emitters_face_the_way_their_placement_turns_them():
    cases = orientation_cases()
    cells, _ = measure_sheet(sheet(cases, material="lamp", sky=sd.black_sky()), len(cases), dark=False)
    expect_cells(cases, cells, "emitting front sides")


# ---------------------------------------------------------------------------
# Irradiance at a point: L times the projected solid angle of the emitter


def receiver(facing):
    """A black square at the origin facing +z (`facing` 1) or -z (-1), and an
    irradiance view of a small square of it."""
    corners = [(-0.1, -0.1, 0), (0.1, -0.1, 0), (0.1, 0.1, 0), (-0.1, 0.1, 0)]
    if facing < 0:
        corners = corners[::-1]
    view = (f'<instrument type="irradorthoview" name="cam" pos="0 0 {0.001 * facing}" forwards="0 0 {-facing}" '
            f'up="0 1 0" pixelfilter="box" width="0.01" height="0.01" xresolution="4" yresolution="4">'
            f'<sensor type="energy" name="sensor"/></instrument>')
    return BLACK + sd.quad("receiver", corners) + sd.instance("receiver", material="black") + view


def disc_solid_angle(radius, distance):
    """Projected solid angle of a disc seen on its axis."""
    return math.pi * radius * radius / (radius * radius + distance * distance)


def polygon_solid_angle(corners, normal=(0, 0, 1)):
    """Projected solid angle, seen from the origin by a receiver facing
    `normal`, of a flat polygon (the contour integral of Lambert)."""
    r = [np.asarray(c, dtype=float) / np.linalg.norm(c) for c in corners]
    total = 0.0
    for a, b in zip(r, r[1:] + r[:1]):
        cross = np.cross(a, b)
        total += math.acos(np.clip(np.dot(a, b), -1.0, 1.0)) * np.dot(cross / np.linalg.norm(cross), normal)
    return abs(total) / 2


def ellipsoid_solid_angle(a, b, c, d):
    """Projected solid angle of the ellipsoid of semi-axes a, b, c seen from
    the distance d along its c axis: the tangent cone has the half-angle
    tangents p = a / sqrt(d^2 - c^2), q = b / sqrt(d^2 - c^2)."""
    p, q = a / math.sqrt(d * d - c * c), b / math.sqrt(d * d - c * c)
    return math.pi * p * q / math.sqrt((1 + p * p) * (1 + q * q))


SQUARE = [(-0.5, -0.5, 0), (0.5, -0.5, 0), (0.5, 0.5, 0), (-0.5, 0.5, 0)]  # faces +z


def square_lamp(z, facing, offset=(0.0, 0.0)):
    corners = [(x + offset[0], y + offset[1], z) for x, y, _ in SQUARE]
    return sd.quad("lamp_shape", corners if facing > 0 else corners[::-1])


def placed(corners, m, t=(0, 0, 0)):
    return [tuple(np.asarray(m, dtype=float) @ np.asarray(c, dtype=float) + t) for c in corners]


H = 1.0  # the gap between the receiver and the nearest rim of tubes and cones
DOWN = (0, 0, -1)  # a receiver facing down, the emitter below it


def lamp_instance(placement):
    return sd.instance("lamp_shape", material="lamp", children="".join(placement))


SPHERE_AT_3 = disc_solid_angle(0.5, math.sqrt(9 - 0.25))  # pi R^2 / d^2 of a sphere of radius 0.5 at 3 m
SQUARE_AT_1 = polygon_solid_angle(placed(SQUARE, np.eye(3), (0, 0, 1)))

IRRADIANCE_CASES = [
    # label, receiver facing, emitter elements, expected projected solid angle
    ("sphere", 1, sd.sphere("lamp_shape", 0.5) + lamp_instance([translate(0, 0, 3)]), SPHERE_AT_3),
    ("mirrored sphere", 1, sd.sphere("lamp_shape", 0.5) + lamp_instance([matrix(MIRROR_X), translate(0, 0, 3)]),
     SPHERE_AT_3),
    ("ellipsoid", 1,
     sd.sphere("lamp_shape", 1.0) + lamp_instance([matrix(np.diag([0.6, 0.3, 0.4])), translate(0, 0, 2)]),
     ellipsoid_solid_angle(0.6, 0.3, 0.4, 2.0)),
    ("ellipsoid turned about the view", 1,
     sd.sphere("lamp_shape", 1.0) + lamp_instance([matrix(np.diag([0.6, 0.3, 0.4])), matrix(rotation((0, 0, 1), 35)),
                                                   translate(0, 0, 2)]),
     ellipsoid_solid_angle(0.6, 0.3, 0.4, 2.0)),
    ("inside-out sphere", 1, sd.sphere("lamp_shape", 0.5, reverse=True) + lamp_instance([translate(0, 0, 3)]), 0.0),
    ("inside of a tube", -1, cone("lamp_shape", 1.0, reverse=True) + lamp_instance([translate(0, 0, -1 - H)]),
     disc_solid_angle(1, H) - disc_solid_angle(1, H + 2)),
    ("cone from its apex", -1, cone("lamp_shape", 0.0) + lamp_instance([translate(0, 0, -1 - H)]),
     disc_solid_angle(1, H + 2)),
    ("inside of a frustum", -1, cone("lamp_shape", 0.5, reverse=True) + lamp_instance([translate(0, 0, -1 - H)]),
     disc_solid_angle(0.5, H) - disc_solid_angle(1, H + 2)),
    ("elliptic cone turned about its axis", -1,
     cone("lamp_shape", 0.0) + lamp_instance([matrix(np.diag([0.5, 0.8, 2.0])), matrix(rotation((0, 0, 1), 40)),
                                              translate(0, 0, -2 - H)]),
     ellipsoid_solid_angle(0.5, 0.8, 0.0, H + 4)),
    ("square facing down", 1, square_lamp(1.0, -1) + lamp_instance([]), SQUARE_AT_1),
    ("square facing away", 1, square_lamp(1.0, 1) + lamp_instance([]), 0.0),
    ("square mirrored to face down", 1, square_lamp(-1.0, 1) + lamp_instance([matrix(MIRROR_Z)]), SQUARE_AT_1),
    ("square turned over to face down", 1,
     square_lamp(-1.0, 1) + lamp_instance([matrix(rotation((1, 0, 0), 180))]), SQUARE_AT_1),
    ("offset square mirrored across", 1, square_lamp(1.0, -1, (0.6, 0.2)) + lamp_instance([matrix(MIRROR_X)]),
     polygon_solid_angle(placed(SQUARE, np.eye(3), (-0.6, 0.2, 1)))),
    ("square stretched and tilted", 1,
     square_lamp(0.0, -1) + lamp_instance([matrix(np.diag([2.0, 0.5, 1.0])), matrix(rotation((1, 0, 0), 30)),
                                           translate(0.2, 0, 1.2)]),
     polygon_solid_angle(placed(SQUARE, rotation((1, 0, 0), 30) @ np.diag([2.0, 0.5, 1.0]), (0.2, 0, 1.2)))),
]


# Every case through the path tracer; a stretched and turned sphere and
# square, whose emission leaves along normals and from densities that only a
# placement of that kind tests, through the bidirectional tracer too.
BIDIRECTIONAL = ("ellipsoid turned about the view", "square stretched and tilted")
IRRADIANCE_RUNS = [c + ("path",) for c in IRRADIANCE_CASES] + [c + ("bidir",) for c in IRRADIANCE_CASES
                                                                  if c[0] in BIDIRECTIONAL]


@pytest.mark.parametrize("label, facing, body, solid_angle, tracer", IRRADIANCE_RUNS,
                         ids=[f"{c[0]}-{c[-1]}" for c in IRRADIANCE_RUNS])
def test_irradiance_of_emitters(label, facing, body, solid_angle, tracer):
    doc = sd.document(LAMP, receiver(facing), sd.black_sky(), body,
                      sd.setup("main", "cam", "sky", 4, 4, tracer=tracer), setup="main")
    result = sd.render(doc, sd.spp(4096))
    measured = result.pixels(IRRADIANCE)[:, :, 0].astype(np.float64).ravel()
    expected = RADIANCE * solid_angle
    if expected == 0.0:
        # Nothing but rounding at the silhouette, where the cosine is 0.
        assert measured.max() < 1e-9, f"{label}: {measured.max():.3g} from the back of the emitter"
        return
    # A 1 cm square seen from 1 m gives irradiance that varies by less than
    # 1e-4 over it.
    sd.expect_within_sigma(measured, expected, label=label, floor=2e-4)


# ---------------------------------------------------------------------------
# Nested groups and their layers


@pytest.mark.parametrize("layers, area", [
    ("", math.pi * (1 + 0.25)),
    ('<layer type="generic" name="outer"><layer type="generic" name="inner" visible="false"/></layer>', math.pi),
    ('<layer type="generic" name="outer" visible="false"/>', 0.0),
], ids=["all visible", "inner layer hidden", "outer layer hidden"])
def test_nested_groups_place_instances_on_their_layers(layers, area):
    inner = sd.instance("small", material="black", translate=(1, 0, 0))
    outer = sd.instance("large", material="black", translate=(-1, 0, 0))
    groups = f'<group layer="outer">{outer}<group layer="inner">{inner}</group></group>'
    layer_set = f'<layer type="generic" name="layers">{layers}</layer>' if layers else ""
    doc = sheet_document(sd.sphere("large", 1.0) + sd.sphere("small", 0.5) + groups, 1)
    doc = doc.replace("</setup>", layer_set + "</setup>")
    [(measured, _, _, bound, _)], _ = measure_sheet(doc, 1)
    assert abs(measured - area) <= bound, (measured, area)


def linked_material(target):
    return f'<material type="linked" name="material" target="{target}"/>'


# The root layer set's own content (element text) and the area that stays
# black: a sphere given the lamp's material glows as bright as the sky
# behind it, so only black ones are seen as darkness. The inner layer's material replaces the outer
# one's, which replaces the root's; a linked child layer answers for its
# target.
@pytest.mark.parametrize("layers, area", [
    ('<layer type="generic" name="outer"><layer type="generic" name="inner">' + linked_material("lamp") +
     '</layer></layer>', math.pi),
    (linked_material("lamp") + '<layer type="generic" name="outer"><layer type="generic" name="inner">' +
     linked_material("black") + '</layer></layer>', math.pi * 0.25),
    (linked_material("lamp"), 0.0),
    ('<layer type="linked" name="outer" target="hidden"/>', 0.0),
    ('<layer type="generic" name="outer"><layer type="linked" name="inner" target="lit"/></layer>', math.pi),
], ids=["inner layer lit", "root lit, inner layer black", "root lit", "outer layer a link to a hidden one",
        "inner layer a link to a lit one"])
def test_layers_replace_the_materials_of_their_instances(layers, area):
    inner = sd.instance("small", material="black", translate=(1, 0, 0))
    outer = sd.instance("large", material="black", translate=(-1, 0, 0))
    groups = f'<group layer="outer">{outer}<group layer="inner">{inner}</group></group>'
    shared = ('<layer type="generic" name="hidden" visible="false"/>'
              f'<layer type="generic" name="lit">{linked_material("lamp")}</layer>')
    doc = sheet_document(shared + sd.sphere("large", 1.0) + sd.sphere("small", 0.5) + groups, 1)
    doc = doc.replace("</setup>", f'<layer type="generic" name="layers">{layers}</layer></setup>')
    [(measured, _, _, bound, _)], _ = measure_sheet(doc, 1)
    assert abs(measured - area) <= bound, (measured, area)


def test_the_setup_rendered_decides_by_its_layers_what_is_seen():
    """Two setups of one scene, one hiding the small sphere's layer and
    one giving the large sphere's the lamp's material: each shows what its
    layers say."""
    inner = sd.instance("small", material="black", translate=(1, 0, 0))
    outer = sd.instance("large", material="black", translate=(-1, 0, 0))
    groups = f'<group layer="outer">{outer}</group><group layer="inner">{inner}</group>'
    doc = sheet_document(sd.sphere("large", 1.0) + sd.sphere("small", 0.5) + groups, 1)
    main = doc[doc.index("<setup "):doc.index("</setup>") + len("</setup>")]
    other = main.replace('name="main"', 'name="other"', 1).replace(
        "</setup>", '<layer type="generic" name="layers"><layer type="generic" name="outer">' +
        linked_material("lamp") + '</layer></layer></setup>')
    main_hiding = main.replace("</setup>", '<layer type="generic" name="layers"><layer type="generic" name="inner" '
                               'visible="false"/></layer></setup>')
    doc = doc.replace(main, main_hiding + other)
    for setup, area in [("main", math.pi), ("other", math.pi * 0.25)]:
        [(measured, _, _, bound, _)], _ = measure_sheet(doc.replace('defaultsetup="main"', f'defaultsetup="{setup}"'), 1)
        assert abs(measured - area) <= bound, (setup, measured, area)


# ---------------------------------------------------------------------------
# Closed spheres of any size


@pytest.mark.parametrize("radius", [1.0, 1e4, 1e7, 1e12])
def test_closed_spheres_of_any_size_keep_their_light(radius):
    """A camera at the centre of a closed sphere, its path vertices on the
    surface as exact as the radius lets their coordinates be. A white sphere
    (Lambert, reflectance 1) under a uniform sky lets none of the sky in:
    every pixel reads 0, through both tracers. A furnace, the inside of a
    sphere emitting L and reflecting half, reads L (1 + 1/2 + ... + 1/2^8)
    through the path tracer of 8 scattering vertices."""
    white = sd.sphere("ball", radius, material="white") + sd.instance("ball")
    for tracer in ("path", "bidir"):
        doc = sd.document(sd.camera(), sd.uniform_sky(), sd.lambertian("white", 1.0), white,
                          sd.setup(tracer=tracer), setup="main")
        leaked = sd.render(doc, sd.spp(64)).pixels()[:, :, 0]
        assert leaked.max() < 1e-7, f"{tracer}: {leaked.max():.3g} of the sky inside a sphere of radius {radius}"
    glow = ('<material type="generic" name="glow"><filtershader type="constant" name="diffuse" value="0.5"/>'
            f'{sd.emitter(sd.uniform_spectrum("base", RADIANCE / (BAND[1] - BAND[0])))}</material>')
    doc = sd.document(sd.camera(), sd.black_sky(), glow,
                      sd.sphere("ball", radius, material="glow", reverse=True) + sd.instance("ball"),
                      sd.setup(tracer="path", depth=8), setup="main")
    result = sd.render(doc, sd.spp(64))
    off = result.pixels()[:, :, 0] / (RADIANCE * (2.0 - 0.5 ** 8)) - 1.0
    # A pixel's noise is about 5.4e-3 / sqrt(samples) (6e-5 at 8000 samples,
    # over 15 seeds and three radii); the render stops at 64 samples or a
    # little after, so on a busy machine its worst pixel takes 5 of those
    # deviations. The mean over the picture reads within 3e-6 of 1. The
    # sanitizer build's one thread spreads its pixels 2.5 times as much per
    # sample (4.2e-4 to 8.3e-4 at 800 to 880 samples, worst pixel 1.8e-3, mean
    # within 8e-6, two seeds).
    # Over more seeds the sanitizer build's worst pixel read 3.9e-3 at a
    # spread the figures above put under 1e-3: the pixels, each an
    # estimate of the same value, bound their worst by their own spread too
    # (5 sigma for each of them, at the Student factor of their count).
    pixel_noise = (1.5e-2 if sd.QUICK else 6e-3) / np.sqrt(result.spp)
    spread = sd.student_factor(off.size - 1, 5.0) * float(off.std(ddof=1))
    bound = max(5e-3 if sd.QUICK else 1e-3, 5.0 * pixel_noise, spread)
    assert np.abs(off).max() < bound, (off.min(), off.max(), result.spp)
    assert abs(off.mean()) < max(1e-4, 5.0 * pixel_noise / np.sqrt(off.size)), (off.mean(), result.spp)


# Triangles far beyond any scene's size


@pytest.mark.parametrize("intersector", ["arborfloat", "arbordouble", "embreefloat"])
@pytest.mark.parametrize("far, scale", [(1e18, 1.0), (1e30, 1.0), (1e300, 1.0), (1e8, 1e5), (1e8, 1e6)])
def test_far_vertices_render_or_are_told(far, scale, intersector):
    """A triangle filling the view of a camera, one of its corners `far`
    away, its instance scaled by `scale`, white of reflectance 0.5 under a
    uniform sky of radiance 1: every pixel reads 0.5 (the sky over the plane
    is unobstructed). A triangle whose area vector no float holds (above
    sqrt(FLT_MAX) = 1.8e19), in the mesh's own coordinates or where its
    instance places it, has no normal and renders wrongly: the host is told,
    naming the mesh."""
    tri = sd.mesh("far", [(-10, -10, -2), (10, -10, -2), (0, far, -2)], [(0, 1, 2)], material="white")
    doc = sd.document(sd.camera(), sd.uniform_sky(), sd.lambertian("white", 0.5), tri,
                      sd.instance("far", scale=None if scale == 1.0 else scale),
                      sd.setup(extra=f'intersector="{intersector}"'), setup="main")
    result = sd.render(doc, 4)
    told = [m for m, k in result.messages if k == gable.messageType.Warning and '"far"' in m]
    if 10 * far * scale ** 2 < 1.8e19:
        assert not told, told
        pixels = result.pixels()[:, :, 0]
        # Only the wavelengths' sampling spreads the pixels (by 2e-5 at 4
        # samples); a triangle lost or without a normal reads 1 or 0.
        assert np.abs(pixels - 0.5).max() < 1e-3, (pixels.min(), pixels.max())
    else:
        assert any('Mesh "far" : 1 of its 1 triangles have an area beyond 1.84e+19' in m for m in told), \
            result.messages


# ---------------------------------------------------------------------------
# The node library: the same shapes built in Python


def placement_matrix(linear=np.eye(3), t=(0, 0, 0)):
    m = np.eye(4)
    m[:3, :3] = linear
    m[:3, 3] = t
    return m


def python_geometries():
    G = nodes.geometries
    vertices = np.array(RECT, dtype=np.float64)
    normals = np.array([(0, 0, 1)] * 4, dtype=np.float32)
    triangles = np.array([[0, 1, 2], [0, 2, 3]], dtype=np.int32)
    fan_vertices, fan_triangles = fan(1.0, 48)
    return [
        G.Mesh("rect", vertices, normals, triangles),
        G.Mesh("rect_uv", vertices, normals, triangles, uvs=np.array(RECT_UVS, dtype=np.float32)),
        G.Mesh("disc", np.array(fan_vertices), np.array([(0, 0, 1)] * len(fan_vertices), dtype=np.float32),
               np.array(fan_triangles, dtype=np.int32)),
        G.Sphere("sphere", 1.0),
        G.Sphere("inside_out", 1.0, True),
        G.Cone("tube", 1.0),
        G.Cone("cone", 0.0),
        G.Cone("frustum", 0.5),
    ]


# The same geometries written out by hand.
WRITTEN = {"rect": rect, "rect_uv": lambda n: rect(n, uv_sets=[RECT_UVS]), "disc": disc,
           "sphere": lambda n: sd.sphere(n, 1.0), "inside_out": lambda n: sd.sphere(n, 1.0, reverse=True),
           "tube": lambda n: cone(n, 1.0), "cone": lambda n: cone(n, 0.0), "frustum": lambda n: cone(n, 0.5)}

PYTHON_CASES = [
    # label, geometry, placement (4 x 4, column vectors), area, centre
    ("mesh", "rect", placement_matrix(), 0.5, (0.5, 0.25)),
    ("mesh with uvs", "rect_uv", placement_matrix(), 0.5, (0.5, 0.25)),
    ("disc", "disc", placement_matrix(), polygon_area(1.0, 48), (0.0, 0.0)),
    ("sphere", "sphere", placement_matrix(), math.pi, (0.0, 0.0)),
    ("inside-out sphere", "inside_out", placement_matrix(), math.pi, (0.0, 0.0)),
    ("tube along its axis", "tube", placement_matrix(), 0.0, (0.0, 0.0)),
    ("cone", "cone", placement_matrix(), math.pi, (0.0, 0.0)),
    ("frustum", "frustum", placement_matrix(), 0.75 * math.pi, (0.0, 0.0)),
    ("translated", "rect", placement_matrix(t=(0.3, -0.2, 0.7)), 0.5, (0.8, 0.05)),
    ("rotated", "rect", placement_matrix(rotation((0, 0, 1), 90)), 0.5, (-0.25, 0.5)),
    ("tube laid down", "tube", placement_matrix(rotation((1, 0, 0), 90)), 4.0, (0.0, 0.0)),
    ("tube leaning", "tube", placement_matrix(rotation((1, 0, 0), 30)), tilted_tube(30), (0.0, 0.0)),
    ("stretched sphere", "sphere", placement_matrix(np.diag([1.2, 0.5, 2.0])), 0.6 * math.pi, (0.0, 0.0)),
    ("mirrored and stretched", "rect", placement_matrix(np.diag([-1.5, 1.0, 1.0])), 0.75, (-0.75, 0.25)),
]


def test_node_library_shapes_render_as_the_written_document(folder):
    count = len(PYTHON_CASES)
    centres, _, _ = cell_centres(count)
    scene = nodes.Scene("shapes")
    black = nodes.material.Generic("black")
    black.setBsdf(nodes.bsdf.Black("bsdf"))
    scene.add(black, keepOriginal=False)
    for g in python_geometries():
        scene.add(g, keepOriginal=False)
    for (_, geometry, m, _, _), (cx, cy) in zip(PYTHON_CASES, centres):
        i = nodes.Instance()
        i.setGeometryName(geometry)
        link = nodes.material.Linked("material")
        link.setTarget("black")
        i.setMaterial(link)
        placement = m.copy()
        placement[:2, 3] += (cx, cy)
        assert i.setTransform(placement) is True
        scene.add(i, keepOriginal=False)
    path = folder / "python_shapes.lybin"
    with open(path, "wb") as f:
        scene.write(f, nodes.Scene.LYBIN)

    cases = [Case(label, WRITTEN[g], [matrix(m[:3, :3]), translate(*m[:3, 3])], area, centre)
             for label, g, m, area, centre in PYTHON_CASES]
    written, _ = measure_sheet(sheet(cases), count)
    built, _ = measure_sheet(sheet_document(sd.importing(path), count), count)
    expect_cells(cases, written, "written")
    expect_cells(cases, built, "built by the node library")
    for case, a, b in zip(cases, written, built):
        assert abs(a[0] - b[0]) <= math.hypot(a[3], b[3]), (case.label, a[0], b[0])


# ---------------------------------------------------------------------------
# Bad geometry


def bad_document(*body):
    """A document around the bad elements that also holds a good sphere, so
    that a rendering that goes on is seen to render what is right."""
    return sheet_document(sd.sphere("good", 0.5) + sd.instance("good", material="black") + "".join(body), 1)


SQUARE_CORNERS = [(-0.5, -0.5, 0.5), (0.5, -0.5, 0.5), (0.5, 0.5, 0.5), (-0.5, 0.5, 0.5)]
UP = [(0, 0, 1)] * 4


def square_data(vertices="", normals=None, tris="0 1 2 0 2 3", kind="v", extra=""):
    vertices = vertices or " ".join(sd.vec(v) for v in SQUARE_CORNERS)
    normals = " ".join(sd.vec(n) for n in UP) if normals is None else normals
    normal_element = f"<normals>{normals}</normals>" if normals else ""
    return (f'<geometry type="mesh" name="bad"><data><vertices>{vertices}</vertices>{normal_element}{extra}'
            f'<tris type="{kind}">{tris}</tris></data></geometry>' + sd.instance("bad", material="black"))


NAN_VERTICES = " ".join(sd.vec(v) for v in SQUARE_CORNERS).replace("-0.5", "nan", 1)
HUGE_VERTICES = " ".join(sd.vec(v) for v in SQUARE_CORNERS).replace("-0.5", "1e999", 1)

# label, elements, the message's kind, a text the message holds (and, for a
# warning, the area then seen: the good sphere's, or with the triangle that is
# kept, which covers half of the square and an eighth of the sphere's disc)
BAD_DOCUMENTS = [
    ("vertex index beyond the vertices", square_data(tris="0 1 4"), "error", "Vertex index 4"),
    ("negative vertex index", square_data(tris="0 -1 2"), "error", "Vertex index -1"),
    ("normal index beyond the normals", square_data(tris="0 1 2 0 0 9", kind="vn"), "error", "Normal index 9"),
    ("not a number as a vertex", square_data(NAN_VERTICES), "error", "numerical values expected"),
    ("an infinite vertex", square_data(HUGE_VERTICES), "error", "numerical values expected"),
    ("not a number as a normal", square_data(normals="nan 0 1 0 0 1 0 0 1 0 0 1"), "error",
     "numerical values expected"),
    ("triangle records cut short", square_data(tris="0 1 2 0 2"), "error", "must be a multiple of 3"),
    ("coordinates cut short", square_data(vertices="0 0 0 1 0 0 1 1"), "error", "multiple of 3"),
    ("texture coordinates without their count", square_data(extra="<uvs>0 0 1 0 1 1 0 1</uvs>"), "error",
     "number of uv sets"),
    ("unknown data element", square_data(extra="<faces>0 1 2</faces>"), "error", "Unknown element in <data>"),
    ("triangles naming a vertex twice", square_data(tris="0 0 1 1 2 2 0 1 2"), "warning",
     '"bad" : 2 of its 3 triangles name one vertex twice', math.pi / 8 + 0.5),
    ("only triangles naming a vertex twice", square_data(tris="0 0 1 1 2 2"), "warning",
     '"bad" has no triangles'),
    ("triangles of no area", square_data(vertices="0 0 0 1 0 0 2 0 0 3 0 0"), "warning",
     '"bad" : none of its 2 triangles has an area'),
    ("mesh without data", '<geometry type="mesh" name="bad"/>' + sd.instance("bad"), "warning",
     '"bad" has no triangles'),
    ("zero radius", sd.sphere("bad", 0) + sd.instance("bad"), "error", 'Bad parameter : radius="0"'),
    ("negative radius", sd.sphere("bad", -1) + sd.instance("bad"), "error", 'Bad parameter : radius="-1"'),
    ("radius not a number", sd.sphere("bad", "nan") + sd.instance("bad"), "error", 'Bad parameter : radius="nan"'),
    ("data in a sphere", '<geometry type="sphere" name="bad" radius="1"><data/></geometry>', "error",
     'Unexpected <data> in <geometry type="sphere">'),
    ("unknown geometry type", '<geometry type="torus" name="bad"/>', "error", "Wrong geometry type"),
    ("geometry without a name", '<geometry type="sphere" radius="1"/>', "error", "Geometry name not defined"),
    ("rays of unequal counts", '<geometry type="rays" name="bad"><data><origins>0 0 0</origins>'
     '<directions>0 0 1</directions><intensities>1 2</intensities></data></geometry>', "error",
     "Mismatching number of origins, directions and intensities"),
    ("instance of a missing geometry", sd.instance("missing", material="black"), "warning",
     "Geometry missing used in instance does not exist"),
    ("instance without a geometry", "<instance/>", "error", "No geometry name specified in <instance>"),
    # A singular placement is kept as given, uniform or not, and named.
    ("singular placement", sd.sphere("bad", 1) + sd.instance("bad", scale=0), "warning",
     'Instance of geometry "bad" : the transform type=scale values="0" makes its placement singular'),
    ("singular placement matrix", sd.sphere("bad", 1) + sd.instance(
        "bad", children='<transform type="matrix" values="0 0 0 0 1 0 0 0 1"/>'), "warning",
     'Instance of geometry "bad" : the transform type=matrix values="0 0 0 0 1 0 0 0 1" makes its placement singular'),
    ("placement matrix of eight numbers", sd.sphere("bad", 1) + sd.instance(
        "bad", children='<transform type="matrix" values="1 0 0 0 1 0 0 0"/>'), "error", "Wrong matrix format"),
    ("translation not a number", sd.sphere("bad", 1) + sd.instance(
        "bad", children='<transform type="translate" values="nan 0 0"/>'), "error", "Wrong translate format"),
    ("unknown transform", sd.sphere("bad", 1) + sd.instance(
        "bad", children='<transform type="rotate" values="1 0 0 90"/>'), "error", "Unknown transform type=rotate"),
]


@pytest.mark.parametrize("label, body, kind, text, area", [c + (math.pi / 4,) * (5 - len(c)) for c in BAD_DOCUMENTS],
                         ids=[c[0] for c in BAD_DOCUMENTS])
def test_bad_geometry_is_reported(label, body, kind, text, area):
    doc = bad_document(body)
    if kind == "error":
        with pytest.raises(sd.RenderFailed) as failure:
            sd.render(doc, sd.spp(4))
        assert text in str(failure.value), f"{label}: the error says\n{failure.value}"
        return
    [(measured, _, _, bound, _)], result = measure_sheet(doc, 1, samples=8)
    warnings = [m for m, k in result.messages if k == gable.messageType.Warning]
    assert any(text in m for m in warnings), f"{label}: the warnings are {warnings}"
    # What is right still renders.
    assert abs(measured - area) <= bound, f"{label}: {measured}, expected {area}"


# The node library: bad arrays are exceptions; what it still makes of
# doubtful input (triangles it leaves out, a radius it does not take) it
# says through the message callback.
RECT_VERTICES = np.array(RECT, dtype=np.float64)
RECT_NORMALS = np.array(UP, dtype=np.float32)
G = nodes.geometries
NAN = float("nan")

PYTHON_ERRORS = [
    ("triangle beyond the vertices", lambda: G.Mesh("m", RECT_VERTICES, RECT_NORMALS, np.array([[0, 1, 4]], np.int32)),
     "names the vertex 4"),
    ("negative triangle index", lambda: G.Mesh("m", RECT_VERTICES, RECT_NORMALS, np.array([[0, -1, 2]], np.int32)),
     "names the vertex -1"),
    ("vertex not a number", lambda: G.Mesh("m", np.where(RECT_VERTICES == 1, NAN, RECT_VERTICES), RECT_NORMALS,
                                           np.array([[0, 1, 2]], np.int32)), "vertices must hold finite numbers"),
    ("infinite normal", lambda: G.Mesh("m", RECT_VERTICES, np.full((4, 3), np.inf, np.float32),
                                       np.array([[0, 1, 2]], np.int32)), "normals must hold finite numbers"),
    ("texture coordinate not a number", lambda: G.Mesh("m", RECT_VERTICES, RECT_NORMALS,
                                                       np.array([[0, 1, 2]], np.int32),
                                                       uvs=np.full((4, 2), NAN, np.float32)), "uvs must hold finite"),
    ("no vertices", lambda: G.Mesh("m", np.zeros((0, 3)), np.zeros((0, 3), np.float32), np.zeros((0, 3), np.int32)),
     "needs at least one vertex"),
    ("a normal short", lambda: G.Mesh("m", RECT_VERTICES, RECT_NORMALS[:3], np.array([[0, 1, 2]], np.int32)),
     "normals (one a vertex) must have the shape (4, 3)"),
    ("triangles of two corners", lambda: G.Mesh("m", RECT_VERTICES, RECT_NORMALS, np.array([[0, 1]], np.int32)),
     "triangles must have the shape"),
    ("radius not a number", lambda: G.Sphere("s", NAN), "radius must be a finite number"),
    ("top radius not a number", lambda: G.Cone("c", NAN), "rtop must be a finite number"),
    ("placement not a number", lambda: nodes.Instance().setTransform(np.full((4, 4), NAN)), "must be a finite number"),
]


@pytest.mark.parametrize("label, make, text", PYTHON_ERRORS, ids=[c[0] for c in PYTHON_ERRORS])
def test_bad_python_geometry_raises(label, make, text):
    with pytest.raises(ValueError, match=None) as error:
        make()
    assert text in str(error.value), f"{label}: {error.value}"


def messages_of(make):
    """What the message callback hears while `make` runs, and its result."""
    heard = []
    gable.onMessage(lambda text, kind: heard.append((text, kind)))
    made = make()
    deadline = time.monotonic() + 5.0
    while not heard and time.monotonic() < deadline:
        time.sleep(0.02)
    return made, [text for text, kind in heard if kind == gable.messageType.Warning]


PYTHON_WARNINGS = [
    ("triangle naming a vertex twice",
     lambda: G.Mesh("twice", RECT_VERTICES, RECT_NORMALS, np.array([[0, 0, 1], [0, 1, 2]], np.int32)),
     '"twice" : 1 of its 2 triangles', 1),
    ("only triangles naming a vertex twice",
     lambda: G.Mesh("none", RECT_VERTICES, RECT_NORMALS, np.array([[0, 0, 1], [2, 2, 3]], np.int32)),
     '"none" : 2 of its 2 triangles', 0),
    ("sphere of radius 0", lambda: G.Sphere("flat", 0.0), 'Sphere "flat" : the radius 0 is not greater than 0', 1),
    ("sphere of negative radius", lambda: G.Sphere("neg", -2.0), 'Sphere "neg" : the radius -2', 1),
]


@pytest.mark.parametrize("label, make, text, primitives", PYTHON_WARNINGS, ids=[c[0] for c in PYTHON_WARNINGS])
def test_doubtful_python_geometry_is_told(label, make, text, primitives):
    made, warnings = messages_of(make)
    assert made.numPrimitives() == primitives
    assert any(text in m for m in warnings), f"{label}: the warnings are {warnings}"
