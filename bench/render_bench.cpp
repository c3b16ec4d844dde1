// Whole renderings through the engine's render loop: a scene document read
// and prepared as a core render node does it, then render threads over the
// instrument's render sensor until a sample budget is reached. Samples per
// second come from the difference of two budgets (the larger minus the
// smaller, in samples and in wall time), so that thread start, tracer set-up
// and the first touch of the sensor's pages drop out.
//
// Scenes, 512 x 512 (GABLE_BENCH_SIDE pixels square if set: the sensor's
// sums grow with it, so it shows what their memory traffic costs), an ideal
// camera with a one-pixel box filter, a CIE XYZ sensor, at most 8 scattering
// vertices:
//  - "cornell": the public Cornell box (16 quads, 32 triangles), Lambertian
//    walls and blocks, the light lowered to y = 548.7 mm and emitting
//    downwards only, black environment; camera at (278, 273, -800) mm looking
//    +z, 35 mm focal length on a 25 mm square sensor;
//  - "glossy": the same box with both blocks under a glossy coat (polarising
//    Fresnel reflection over the grey base);
//  - "furnace": the camera inside a closed sphere whose inside reflects half
//    and emits a uniform radiance, so every path runs to the depth limit;
//  - "spheres": a large mesh under an open sky, where the traversal rather
//    than the shading sets the rate: 20 x 20 UV spheres (a million
//    triangles in one mesh) on a floor, Lambertian grey 0.7, a uniform
//    environment of radiance 1; camera at (0, 12, 18) m looking down at
//    them, 30 mm focal length on a 36 mm square sensor. Path tracer only;
//  - "forest1k", "forest10k", "forest100k": one tree mesh (a cone of 1936
//    triangles on a 0.1 m trunk) placed 10^3, 10^4 and 10^5 times at random
//    on a floor, each turned about the vertical and scaled 0.7 to 1.3, one
//    tree per 4 m^2, Lambertian grey 0.5 under a uniform sky of radiance 1,
//    seen from above the forest's corner. The thousand trees are flattened
//    into the scene's tree (their triangles fit its budget), the larger
//    forests stay instances. Path tracer only. Its counters "load-s" and
//    "prepare-s" are the wall times of reading the document and of
//    preparing the scene (every hierarchy built, on GABLE_BENCH_THREADS).
//  - "panorama": a spherical camera at the origin looking into a
//    latitude-longitude map of 256 x 128 float RGB texels (a radiance linear
//    in the direction plus a bright blob), nothing else in the scene: one
//    camera ray and one look-up of the map per sample, so what it measures
//    is the fixed cost of a sample (wavelengths, sampler, camera, sensor).
//    The picture is GABLE_BENCH_SIDE pixels wide and half that high, the
//    camera's own pixel filter, one scattering vertex. Path tracer only.
//  - "document": the scene document in the file GABLE_BENCH_DOCUMENT (only
//    when that is set), rendered with its own setup: e.g. the small scenes
//    of cycles_scenes.py, whose fixed cost per sample this shows in a
//    profiler. Its intersector and loop are the document's own.
// "cornell/pt/arbordouble/copies:N" and ".../sensors:N" (and the same of
// "glossy") render N threads at once in one process as N renderings of one
// thread each: copies gives each thread a prepared copy of the scene of its
// own, sensors one scene for all; neither shares a sensor or the run
// counter. Their "samples/cpu-s" beside that of "threads:N" and "threads:1"
// tells what the threads of one rendering lose to what they share (sensor,
// run counter, scene) from what they lose to the process and the machine.
// GABLE_BENCH_HOLD_ARENAS=N has N idle threads take the heap arenas left
// free before the first rendering (ArenaHolders), so that the render
// threads allocate in arenas no thread used before. The scene's own
// preparation workers stay with the scene and keep theirs (Scene), so the
// arenas left free are those of threads that ended (renderings before).
// Loops: the path tracer ("pt"), the bidirectional tracer ("bdpt") and the
// Metropolis loop over the path tracer ("mlt"); intersectors "arborfloat",
// "arbordouble" and "embreefloat"; one thread and all threads
// (GABLE_BENCH_THREADS, default every hardware thread).
//
// The budgets are GABLE_BENCH_SAMPLES samples per thread (default 2^17) and
// four times that, or four times the samples of the first rendering where
// its threads, stopping on whole runs of their walk, drew more. The counter "samples/s" is what a case measures; the
// manual time is the difference of the two wall times, and "samples/cpu-s"
// the same samples over the difference in processor time of all threads.
// The smaller budget is rendered once more before the two, since the first
// rendering of a process starts slower (its threads make the heap arenas
// later ones reuse). "fixed-ms" is the wall time of the smaller rendering
// less its samples at the measured rate: what starting and stopping the
// threads costs; "first-fixed-ms" the same of that first rendering.
// "preempted/s" counts the process's involuntary context switches per
// second of the measured time: a figure taken while other programs kept
// the processors busy shows thousands, and its rates read low. While the
// threads render, the benchmark's own thread sleeps until the budget is
// due (a few wake-ups a rendering and one a second for the fetch;
// GABLE_BENCH_POLL_US=N polls every N microseconds instead).
//
// "machine/fma/threads:N" measures no rendering but the machine itself:
// every thread runs the same independent chains of fused multiply-adds on
// eight floats, enough of them to keep one processor's vector units busy.
// Its "fma/cpu-s" at N threads over that at one falls below 1 only where
// the processors share those units (hyperthreads of one core, or a virtual
// machine's processors placed on them): the most that a rendering whose
// samples keep the vector units busy can keep per processor there.
#include "bench/forestplacements.h"
#include "common/common.h"
#include "core/renderercontrol.h"
#include "core/rendersensor.h"
#include "core/scene.h"
#include "gabletypes/gablelog.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/misc/basesetup.h"
#include "renderer/corerendernode.h"
#include "renderer/renderconfig.h"
#include "renderer/renderthread.h"
#include "spheresmesh.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A positive whole number from the environment variable, or the fallback.
long long positiveSetting(const char* name, long long fallback)
{
    const char* v = std::getenv(name);
    const long long asked = v ? std::atoll(v) : 0;
    return asked > 0 ? asked : fallback;
}

int allThreads()
{
    static const int n =
        int(positiveSetting("GABLE_BENCH_THREADS", std::max(1, int(std::thread::hardware_concurrency()))));
    return n;
}

uint64_t samplesPerThread()
{
    static const uint64_t n = uint64_t(positiveSetting("GABLE_BENCH_SAMPLES", 1 << 17));
    return n;
}

// Side of the rendered image in pixels, GABLE_BENCH_SIDE (default 512).
int side()
{
    static const int n = int(positiveSetting("GABLE_BENCH_SIDE", 512));
    return n;
}

// ---- scene documents ------------------------------------------------------

// A quad as four corners in mm, in the order of the public data (wound so
// that the front faces into the box).
struct Quad
{
    double c[4][3];
};

// The public Cornell box, light lowered to 548.7 mm.
const Quad kWhiteWalls[] = {
    {{{552.8, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 559.2}, {549.6, 0.0, 559.2}}},         // floor
    {{{556.0, 548.8, 0.0}, {556.0, 548.8, 559.2}, {0.0, 548.8, 559.2}, {0.0, 548.8, 0.0}}}, // ceiling
    {{{549.6, 0.0, 559.2}, {0.0, 0.0, 559.2}, {0.0, 548.8, 559.2}, {556.0, 548.8, 559.2}}}, // back wall
};
const Quad kShortBlock[] = {
    {{{130.0, 165.0, 65.0}, {82.0, 165.0, 225.0}, {240.0, 165.0, 272.0}, {290.0, 165.0, 114.0}}},
    {{{290.0, 0.0, 114.0}, {290.0, 165.0, 114.0}, {240.0, 165.0, 272.0}, {240.0, 0.0, 272.0}}},
    {{{130.0, 0.0, 65.0}, {130.0, 165.0, 65.0}, {290.0, 165.0, 114.0}, {290.0, 0.0, 114.0}}},
    {{{82.0, 0.0, 225.0}, {82.0, 165.0, 225.0}, {130.0, 165.0, 65.0}, {130.0, 0.0, 65.0}}},
    {{{240.0, 0.0, 272.0}, {240.0, 165.0, 272.0}, {82.0, 165.0, 225.0}, {82.0, 0.0, 225.0}}},
};
const Quad kTallBlock[] = {
    {{{423.0, 330.0, 247.0}, {265.0, 330.0, 296.0}, {314.0, 330.0, 456.0}, {472.0, 330.0, 406.0}}},
    {{{423.0, 0.0, 247.0}, {423.0, 330.0, 247.0}, {472.0, 330.0, 406.0}, {472.0, 0.0, 406.0}}},
    {{{472.0, 0.0, 406.0}, {472.0, 330.0, 406.0}, {314.0, 330.0, 456.0}, {314.0, 0.0, 456.0}}},
    {{{314.0, 0.0, 456.0}, {314.0, 330.0, 456.0}, {265.0, 330.0, 296.0}, {265.0, 0.0, 296.0}}},
    {{{265.0, 0.0, 296.0}, {265.0, 330.0, 296.0}, {423.0, 330.0, 247.0}, {423.0, 0.0, 247.0}}},
};
const Quad kRedWall[] = {{{{552.8, 0.0, 0.0}, {549.6, 0.0, 559.2}, {556.0, 548.8, 559.2}, {556.0, 548.8, 0.0}}}};
const Quad kGreenWall[] = {{{{0.0, 0.0, 559.2}, {0.0, 0.0, 0.0}, {0.0, 548.8, 0.0}, {0.0, 548.8, 559.2}}}};
const Quad kLight[] = {
    {{{343.0, 548.7, 227.0}, {343.0, 548.7, 332.0}, {213.0, 548.7, 332.0}, {213.0, 548.7, 227.0}}}};

// A mesh geometry of quads (two triangles each), in metres, each corner
// with the normal of its quad's winding.
template <std::size_t N>
void meshGeometry(std::ostringstream& s, const char* name, const Quad (&quads)[N])
{
    s << R"(<geometry type="mesh" name=")" << name << R"("><data><vertices>)";
    for (const Quad& q : quads)
        for (const auto& c : q.c)
            s << c[0] * 1e-3 << ' ' << c[1] * 1e-3 << ' ' << c[2] * 1e-3 << ' ';
    s << "</vertices><normals>";
    for (const Quad& q : quads) {
        double a[3], b[3], n[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = q.c[1][k] - q.c[0][k];
            b[k] = q.c[2][k] - q.c[0][k];
        }
        n[0] = a[1] * b[2] - a[2] * b[1];
        n[1] = a[2] * b[0] - a[0] * b[2];
        n[2] = a[0] * b[1] - a[1] * b[0];
        const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int corner = 0; corner < 4; ++corner)
            s << n[0] / l << ' ' << n[1] / l << ' ' << n[2] / l << ' ';
    }
    s << R"(</normals><tris type="v">)";
    for (std::size_t i = 0; i < N; ++i) {
        const std::size_t b = 4 * i;
        s << b << ' ' << b + 1 << ' ' << b + 2 << ' ' << b << ' ' << b + 2 << ' ' << b + 3 << ' ';
    }
    s << "</tris></data></geometry>\n";
}

void lambertian(std::ostringstream& s, const char* name, const char* rgb)
{
    s << R"(<material type="generic" name=")" << name << R"("><bsdf type="lambertian" name="bsdf">)"
      << R"(<filtershader type="uniform" name="diffuse"><spectrum type="rgb" name="spectrum" rgb=")" << rgb
      << R"(" gamma="1"/></filtershader></bsdf></material>)" << '\n';
}

void emitter(std::ostringstream& s, const char* name, const char* rgb, const char* bsdf)
{
    s << R"(<material type="generic" name=")" << name << R"("><bsdf type=")" << bsdf << R"(" name="bsdf"/>)"
      << R"(<emitter type="lambertian" name="emitter" metric="basespectrum" quantity="specrad" multiplier="1">)"
      << R"(<spectrum type="rgb" name="base" rgb=")" << rgb << R"(" gamma="1"/></emitter></material>)" << '\n';
}

void instance(std::ostringstream& s, const char* geometry, const char* material)
{
    s << R"(<instance geometry=")" << geometry << R"(" material=")" << material << R"("/>)" << '\n';
}

enum class Loop
{
    PathTracer,
    Bidirectional,
    Metropolis,
};

const char* loopName(Loop l)
{
    switch (l) {
    case Loop::PathTracer: return "pt";
    case Loop::Bidirectional: return "bdpt";
    case Loop::Metropolis: return "mlt";
    }
    return "";
}

// An ideal camera with a one-pixel box filter, `attributes` its position,
// orientation and lens, in metres.
void camera(std::ostringstream& s, const char* attributes)
{
    s << R"(<instrument type="idealrectcam" name="cam" )" << attributes << R"( fnumber="1000000" xresolution=")"
      << side() << R"(" yresolution=")" << side() << R"(" pixelfilter="box"/>)" << '\n';
}

// The setup over the camera "cam" and, if `environment` is given, the
// environment of that name.
void setup(std::ostringstream& s, const char* intersector, Loop loop, const char* environment = nullptr)
{
    const std::string resolution =
        " xresolution=\"" + std::to_string(side()) + "\" yresolution=\"" + std::to_string(side()) + "\"";
    s << R"(<setup type="default" name="main")" << resolution << R"( backpathdepth="9" lightpathdepth=")"
      << (loop == Loop::Bidirectional ? 9 : 1) << R"(" metropolis=")" << (loop == Loop::Metropolis ? "true" : "false")
      << R"(" intersector=")" << intersector << R"("><instrument type="linked" name="instrument" target="cam"/>)";
    if (environment)
        s << R"(<environment type="linked" name="environment" target=")" << environment << R"("/>)";
    s << "</setup>\n";
}

// The camera of the box scenes at `pos`, looking +z, and the setup.
void boxSetup(std::ostringstream& s, const char* intersector, Loop loop, const char* pos)
{
    const std::string attributes = std::string(R"(pos=")") + pos +
                                   R"(" forwards="0 0 1" up="0 1 0" sensor_width="0.025" focallength="0.035")";
    camera(s, attributes.c_str());
    setup(s, intersector, loop);
}

std::string cornellDocument(const char* intersector, Loop loop, bool glossy)
{
    std::ostringstream s;
    s << R"(<?xml version="1.0"?><lyricroot version="12.0.0">)" << '\n';
    boxSetup(s, intersector, loop, "0.278 0.273 -0.8");
    lambertian(s, "white", "0.73 0.73 0.73");
    lambertian(s, "red", "0.63 0.065 0.05");
    lambertian(s, "green", "0.14 0.45 0.091");
    emitter(s, "light", "17 12 4", "black");
    s << R"(<material type="generic" name="coated"><bsdf type="glossy" name="bsdf" ior="1.5">)"
      << R"(<filtershader type="uniform" name="diffuse"><spectrum type="rgb" name="spectrum" rgb="0.73 0.73 0.73")"
      << R"( gamma="1"/></filtershader></bsdf></material>)" << '\n';
    meshGeometry(s, "walls", kWhiteWalls);
    meshGeometry(s, "shortblock", kShortBlock);
    meshGeometry(s, "tallblock", kTallBlock);
    meshGeometry(s, "redwall", kRedWall);
    meshGeometry(s, "greenwall", kGreenWall);
    meshGeometry(s, "light", kLight);
    instance(s, "walls", "white");
    instance(s, "shortblock", glossy ? "coated" : "white");
    instance(s, "tallblock", glossy ? "coated" : "white");
    instance(s, "redwall", "red");
    instance(s, "greenwall", "green");
    instance(s, "light", "light");
    s << R"(<prm defaultsetup="main"/></lyricroot>)";
    return s.str();
}

// A sphere of radius 1 m, normals inward, reflecting half and emitting
// radiance 1 (flat spectrum) from its inside, the camera at its centre.
std::string furnaceDocument(const char* intersector, Loop loop)
{
    std::ostringstream s;
    s << R"(<?xml version="1.0"?><lyricroot version="12.0.0">)" << '\n';
    boxSetup(s, intersector, loop, "0 0 0");
    s << R"(<material type="generic" name="furnace"><bsdf type="lambertian" name="bsdf">)"
      << R"(<filtershader type="constant" name="diffuse" value="0.5"/></bsdf>)"
      << R"(<emitter type="lambertian" name="emitter" metric="basespectrum" quantity="specrad" multiplier="1">)"
      << R"(<spectrum type="uniform" name="base" value="1"/></emitter></material>)" << '\n'
      << R"(<geometry type="sphere" name="enclosure" radius="1" reverse="true"/>)" << '\n';
    instance(s, "enclosure", "furnace");
    s << R"(<prm defaultsetup="main"/></lyricroot>)";
    return s.str();
}

// The spheres scene's geometry (bench/spheresmesh.h) in one mesh, and a
// 20 m square floor at y = 0. Some 30 MB of text: built once.
const std::string& spheresGeometry()
{
    static const std::string text = [] {
        std::ostringstream s, t;
        s << R"(<geometry type="mesh" name="balls"><data><vertices>)";
        bench::forEachSpheresElement([&](double x, double y, double z) { s << x << ' ' << y << ' ' << z << ' '; },
                                     [&](unsigned a, unsigned b, unsigned c) { t << a << ' ' << b << ' ' << c << ' '; });
        s << R"(</vertices><tris type="v">)" << t.str();
        s << "</tris></data></geometry>\n";
        s << R"(<geometry type="mesh" name="floor"><data><vertices>-10 0 10 10 0 10 10 0 -10 -10 0 -10</vertices>)"
          << R"(<normals>0 1 0 0 1 0 0 1 0 0 1 0</normals><tris type="v">0 1 2 0 2 3</tris></data></geometry>)"
          << '\n';
        return s.str();
    }();
    return text;
}

// The spheres under a uniform white sky of radiance 1, all Lambertian of
// albedo 0.7, seen from (0, 12, 18) m looking down at them, a 30 mm lens on
// a 36 mm square sensor.
std::string spheresDocument(const char* intersector, Loop loop)
{
    std::ostringstream s;
    s << R"(<?xml version="1.0"?><lyricroot version="12.0.0">)" << '\n';
    camera(s, R"(pos="0 12 18" forwards="0 -0.55 -0.83" up="0 1 0" sensor_width="0.036" sensor_ar="1")"
              R"( focallength="0.03")");
    setup(s, intersector, loop, "sky");
    s << R"(<environment type="uniform" name="sky" normalize="avgrad" value="1"/>)" << '\n'
      << R"(<material type="generic" name="grey"><bsdf type="lambertian" name="bsdf">)"
      << R"(<filtershader type="constant" name="diffuse" value="0.7"/></bsdf></material>)" << '\n'
      << spheresGeometry();
    instance(s, "balls", "grey");
    instance(s, "floor", "grey");
    s << R"(<prm defaultsetup="main"/></lyricroot>)";
    return s.str();
}

// The forest of `trees` instances of one tree mesh (see the header).
std::string forestDocument(const char* intersector, Loop loop, int trees)
{
    constexpr int rings = 22, segments = 44;
    constexpr double pi = 3.14159265358979323846;
    std::ostringstream s;
    s.precision(9);
    const double extent = forestExtent(trees);
    s << R"(<?xml version="1.0"?><lyricroot version="12.0.0">)" << '\n';
    s << R"(<instrument type="idealrectcam" name="cam" pos=")" << -0.05 * extent << ' ' << 0.25 * extent + 10.0 << ' '
      << -0.05 * extent << R"(" forwards="0.62 -0.48 0.62" up="0 1 0" sensor_width="0.036" sensor_ar="1")"
      << R"( focallength="0.03" fnumber="1000000" xresolution=")" << side() << R"(" yresolution=")" << side()
      << R"(" pixelfilter="box"/>)" << '\n';
    setup(s, intersector, loop, "sky");
    s << R"(<environment type="uniform" name="sky" normalize="avgrad" value="1"/>)" << '\n'
      << R"(<material type="generic" name="grey"><bsdf type="lambertian" name="bsdf">)"
      << R"(<filtershader type="constant" name="diffuse" value="0.5"/></bsdf></material>)" << '\n';
    s << R"(<geometry type="mesh" name="tree"><data><vertices>)";
    for (int r = 0; r <= rings; ++r) {
        const double h = 1.0 + 2.0 * r / rings, radius = 0.6 * (1.0 - double(r) / rings) + 1e-3;
        for (int j = 0; j < segments; ++j) {
            const double a = 2.0 * pi * j / segments;
            s << radius * std::cos(a) << ' ' << h << ' ' << radius * std::sin(a) << ' ';
        }
    }
    for (int j = 0; j < 6; ++j) {
        const double a = 2.0 * pi * j / 6;
        s << 0.1 * std::cos(a) << " 0 " << 0.1 * std::sin(a) << ' ' << 0.1 * std::cos(a) << " 1 "
          << 0.1 * std::sin(a) << ' ';
    }
    s << R"(</vertices><tris type="v">)";
    for (int r = 0; r < rings; ++r)
        for (int j = 0; j < segments; ++j) {
            const int a = r * segments + j, b = r * segments + (j + 1) % segments;
            s << a << ' ' << a + segments << ' ' << b << ' ' << b << ' ' << a + segments << ' ' << b + segments << ' ';
        }
    const int trunk = (rings + 1) * segments;
    for (int j = 0; j < 6; ++j) {
        const int a = trunk + 2 * j, b = trunk + 2 * ((j + 1) % 6);
        s << a << ' ' << a + 1 << ' ' << b << ' ' << b << ' ' << a + 1 << ' ' << b + 1 << ' ';
    }
    s << "</tris></data></geometry>\n";
    s << R"(<geometry type="mesh" name="floor"><data><vertices>)" << -extent << " 0 " << 2 * extent << ' ' << 2 * extent
      << " 0 " << 2 * extent << ' ' << 2 * extent << " 0 " << -extent << ' ' << -extent << " 0 " << -extent
      << R"(</vertices><normals>0 1 0 0 1 0 0 1 0 0 1 0</normals><tris type="v">0 1 2 0 2 3</tris></data></geometry>)"
      << '\n';
    instance(s, "floor", "grey");
    for (const TreePlacement& p : forestPlacements(trees)) {
        const double c = p.scale * std::cos(p.turn), sn = p.scale * std::sin(p.turn);
        s << R"(<instance geometry="tree" material="grey"><transform type="matrix" values=")" << c << " 0 " << -sn
          << " 0 " << p.scale << " 0 " << sn << " 0 " << c << R"("/><transform type="translate" values=")" << p.x
          << " 0 " << p.z << R"("/></instance>)" << '\n';
    }
    s << R"(<prm defaultsetup="main"/></lyricroot>)";
    return s.str();
}

// The panorama scene (see the header): the map's radiance is
// 1 + x / 2 + y / 4 + z / 8 towards the unit direction (x, y, z) of its
// texel's centre, plus 20 exp(-(a / 8 deg)^2) at the angle a from the
// blob's direction (azimuth 60, elevation 30 degrees).
std::string panoramaDocument(const char* intersector, Loop loop)
{
    constexpr int width = 256, height = 128;
    constexpr double pi = 3.14159265358979323846, degree = pi / 180.0;
    const double blob[3] = {std::cos(30 * degree) * std::cos(60 * degree),
                            std::cos(30 * degree) * std::sin(60 * degree), std::sin(30 * degree)};
    std::ostringstream s;
    s << R"(<?xml version="1.0"?><lyricroot version="12.0.0">)" << '\n';
    s << R"(<instrument type="spherecam" name="cam" pos="0 0 0" forwards="1 0 0" up="0 0 1">)"
      << R"(<sensor type="ciexyz" name="sensor"/></instrument>)" << '\n';
    s << R"(<setup type="default" name="main" xresolution=")" << side() << R"(" yresolution=")"
      << std::max(1, side() / 2) << R"(" backpathdepth="2" lightpathdepth="1" metropolis=")"
      << (loop == Loop::Metropolis ? "true" : "false") << R"(" intersector=")" << intersector
      << R"("><instrument type="linked" name="instrument" target="cam"/>)"
      << R"(<environment type="linked" name="environment" target="sky"/></setup>)" << '\n';
    s << R"(<environment type="envmap" name="sky" normalize="disabled" value="1" up="0 0 1" front="-1 0 0">)"
      << R"(<image type="inline" name="image" format="rgb32f" width=")" << width << R"(" height=")" << height
      << R"(">)";
    for (int i = 0; i < height; ++i)
        for (int j = 0; j < width; ++j) {
            const double az = (0.5 - (j + 0.5) / width) * 2.0 * pi, el = (0.5 - (i + 0.5) / height) * pi;
            const double d[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
            const double c = std::clamp(d[0] * blob[0] + d[1] * blob[1] + d[2] * blob[2], -1.0, 1.0);
            const double a = std::acos(c) / (8.0 * degree);
            const double L = 1.0 + 0.5 * d[0] + 0.25 * d[1] + 0.125 * d[2] + 20.0 * std::exp(-a * a);
            s << L << ' ' << L << ' ' << L << ' ';
        }
    s << R"(</image><spectrum type="uniform" name="base" value="1"/></environment>)" << '\n';
    s << R"(<prm defaultsetup="main"/></lyricroot>)";
    return s.str();
}

// ---- rendering --------------------------------------------------------------

// A scene read and prepared as a core render node does it, with the loop
// settings of its setup.
struct PreparedScene
{
    std::unique_ptr<Scene> scene;
    RenderThread::Sampler sampler = RenderThread::QMC;
    unsigned lightDepth = 1;
    unsigned eyeDepth = 1;
    // Wall times of reading the document and of preparing the scene.
    double loadSeconds = 0.0;
    double prepareSeconds = 0.0;
};

std::unique_ptr<PreparedScene> prepare(const std::string& document)
{
    static const bool initialized = [] {
        // Errors of reading and preparing reach standard error; with
        // GABLE_BENCH_LOG set, everything from information up.
        if (std::getenv("GABLE_BENCH_LOG"))
            GableLog::getInstance()->addGableLogConsoleSink("%v", GableMessageType_t::Info);
        else
            GableLog::getInstance()->addGableLogStderrSink("%v");
        return Common::initialize(false, "");
    }();
    if (!initialized)
        return nullptr;
    auto p = std::make_unique<PreparedScene>();
    p->scene = std::make_unique<Scene>();
    std::istringstream in(document);
    const auto t0 = std::chrono::steady_clock::now();
    if (!p->scene->read(&in))
        return nullptr;
    const auto t1 = std::chrono::steady_clock::now();
    if (!p->scene->prepareForRendering(allThreads(), RenderConfig(), RendererControl()) || !p->scene->instrument ||
        !p->scene->setup)
        return nullptr;
    p->loadSeconds = std::chrono::duration<double>(t1 - t0).count();
    p->prepareSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    const BaseSetup& setup = *p->scene->setup;
    p->sampler = setup.metropolis ? RenderThread::MLT : RenderThread::QMC;
    p->lightDepth = CoreRenderNode::lightDepthFor(setup.lightPathDepth, setup.maxLightPathDepth());
    p->eyeDepth = unsigned(std::max(0, setup.backPathDepth));
    return p;
}

struct Run
{
    uint64_t samples = 0;
    double seconds = 0.0;
    // Processor time of the whole process, every thread.
    double cpuSeconds = 0.0;
    // Times a thread of the process was taken off its processor for
    // another that was ready (a crowded machine).
    double preemptions = 0.0;
};

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double processPreemptions()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_nivcsw);
}

// Stops the render threads and waits for them; the samples their queues
// still count (merged into no sensor).
uint64_t stopAndJoin(std::vector<RenderThread>& workers)
{
    for (RenderThread& w : workers)
        w.stop();
    uint64_t queued = 0;
    for (RenderThread& w : workers) {
        w.wait(60000);
        queued += w.internals()->queue.sampleCount;
    }
    return queued;
}

// Waits from t0 until the samples fetched and those `counted()` (merged,
// not yet fetched) reach `budget`, and empties the sensor once a second
// through `fetch()` (the samples it took) as the core node does; returns
// the samples fetched. The samples past the budget are counted, so the rate
// does not depend on how soon the wait sees it. It wakes as seldom as it
// can: with every processor rendering, each wake-up takes a processor from
// a render thread (a poll every 0.5 ms cost some 2 % of the rate at all
// threads), while the core node's own threads wake some six times a second
// in all. So it sleeps half the time the rest of the budget takes at the
// rate so far (at least 1 ms, and no later than the next fetch), and no
// longer than the rendering has taken so far: the samples counted lag the
// samples drawn by what the threads' queues hold, most of them in the first
// milliseconds, and a rate read from the first merges alone had the wait
// sleep a second into a budget of a quarter of one (at 15 threads the
// smaller budget drew four to five times its samples). That makes a dozen
// sleeps a rendering and one a second, where a poll every 5 ms made 200 a
// second. GABLE_BENCH_POLL_US=N polls every N microseconds instead, to
// measure what the wake-ups cost.
template <class Counted, class Fetch>
uint64_t awaitBudget(uint64_t budget, std::chrono::steady_clock::time_point t0, Counted counted, Fetch fetch)
{
    using namespace std::chrono;
    static const long long pollMicroseconds = positiveSetting("GABLE_BENCH_POLL_US", 0);
    uint64_t fetched = 0;
    auto lastFetch = t0;
    for (;;) {
        const uint64_t done = fetched + counted();
        if (done >= budget)
            return fetched;
        const auto now = steady_clock::now();
        if (now - lastFetch >= seconds(1)) {
            fetched += fetch();
            lastFetch = now;
            continue;
        }
        duration<double> wait = milliseconds(5);
        if (pollMicroseconds > 0)
            wait = microseconds(pollMicroseconds);
        else if (done > 0)
            wait = std::max<duration<double>>(
                milliseconds(1), std::min<duration<double>>(now - t0, 0.5 * (now - t0) *
                                                                          (double(budget - done) / double(done))));
        std::this_thread::sleep_for(std::min<duration<double>>(wait, lastFetch + seconds(1) - now));
    }
}

// From the start of `threads` render threads to the last one joined, once the
// sensor counted at least `budget` samples; the sensor is emptied once a
// second as the core node does.
// The channel sums of every fetch, added up (pixels row by row, channels
// side by side), and their names.
struct Picture
{
    int width = 0, height = 0;
    std::vector<std::string> names;
    std::vector<double> sums;
    void add(const ImageBuffer& b)
    {
        if (b.channelCount() == 0)
            return;
        const PixBuffer<float>* first = b.constChannel(0);
        if (sums.empty()) {
            width = int(first->width);
            height = int(first->height);
            for (int c = 0; c < b.channelCount(); ++c)
                names.emplace_back(b.channelName(c));
            sums.assign(std::size_t(width) * std::size_t(height) * names.size(), 0.0);
        }
        for (int c = 0; c < int(names.size()) && c < b.channelCount(); ++c) {
            const PixBuffer<float>* ch = b.constChannel(c);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    sums[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * names.size() + std::size_t(c)] +=
                        ch->row(uint32_t(y))[x];
        }
    }
};

// GABLE_BENCH_HOLD_ARENAS=N: before the first rendering, N idle threads
// each take a heap arena, and keep it until the process ends. The arenas
// that threads which ended left free (the preparation pool's, full of the
// scene's data) go to them first, so that the render threads start with
// arenas of their own: what they allocate then shares no cache line with
// the scene's data. A diagnosis of what the render threads' allocations
// near the scene cost.
class ArenaHolders
{
public:
    static void holdOnce()
    {
        static ArenaHolders* holders = new ArenaHolders(int(positiveSetting("GABLE_BENCH_HOLD_ARENAS", 0)));
        (void)holders;
    }

private:
    explicit ArenaHolders(int n)
    {
        std::atomic<int> ready{0};
        for (int i = 0; i < n; ++i)
            std::thread([&ready] {
                void* volatile block = std::malloc(64);
                ++ready;
                for (;;)
                    std::this_thread::sleep_for(std::chrono::seconds(3600));
                std::free(block);
            }).detach();
        while (ready.load() < n)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

Run render(const PreparedScene& p, int threads, uint64_t budget, Picture* picture = nullptr)
{
    ArenaHolders::holdOnce();
    std::unique_ptr<RenderSensor> sensor = p.scene->instrument->createRenderSensor(threads);
    const double cpu0 = processCpuSeconds();
    const double preempted0 = processPreemptions();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<RenderThread> workers;
    workers.reserve(std::size_t(threads));
    // The threads share one run counter of the sample sequence, as a core
    // render node's do.
    auto runs = std::make_shared<std::atomic<uint64_t>>(0);
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back(p.scene.get(), sensor.get(), i, threads, p.sampler, p.lightDepth, p.eyeDepth, 0);
        workers.back().shareSampleRuns(runs);
        // GABLE_BENCH_SEED: another sample stream (default 0).
        if (const char* seed = std::getenv("GABLE_BENCH_SEED"))
            workers.back().setSeed(uint32_t(std::strtoul(seed, nullptr, 10)));
        workers.back().start();
    }
    uint64_t fetched = awaitBudget(
        budget, t0, [&sensor] { return sensor->sampleCounter.load(); },
        [&sensor, picture] {
            const ImageBuffer b = sensor->fetchAndClearBuffer();
            if (picture)
                picture->add(b);
            return uint64_t(b.samples);
        });
    const uint64_t queued = stopAndJoin(workers);
    const auto t1 = std::chrono::steady_clock::now();
    if (picture) {
        const ImageBuffer b = sensor->fetchAndClearBuffer();
        fetched += uint64_t(b.samples);
        picture->add(b);
    }
    Run r;
    r.seconds = std::chrono::duration<double>(t1 - t0).count();
    r.cpuSeconds = processCpuSeconds() - cpu0;
    r.preemptions = processPreemptions() - preempted0;
    r.samples = fetched + sensor->sampleCounter.load() + queued;
    return r;
}

// `threads` render threads as that many renderings of one thread each, in one
// process: thread i renders the scene of scenes[i % scenes.size()] into a
// sensor of its own and takes its sample runs from a counter of its own.
// With a prepared copy of the scene per thread the threads share nothing
// of a rendering (only the process: its heap, its address space); with one
// scene for all they share what the scene holds, but no sensor and no run
// counter. Measured as render() measures.
Run renderApart(const std::vector<const PreparedScene*>& scenes, int threads, uint64_t budget)
{
    ArenaHolders::holdOnce();
    std::vector<std::unique_ptr<RenderSensor>> sensors;
    for (int i = 0; i < threads; ++i)
        sensors.push_back(scenes[std::size_t(i) % scenes.size()]->scene->instrument->createRenderSensor(1));
    const double cpu0 = processCpuSeconds();
    const double preempted0 = processPreemptions();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<RenderThread> workers;
    workers.reserve(std::size_t(threads));
    for (int i = 0; i < threads; ++i) {
        const PreparedScene& p = *scenes[std::size_t(i) % scenes.size()];
        workers.emplace_back(p.scene.get(), sensors[std::size_t(i)].get(), 0, 1, p.sampler, p.lightDepth, p.eyeDepth,
                             0);
        workers.back().shareSampleRuns(std::make_shared<std::atomic<uint64_t>>(0));
        workers.back().start();
    }
    auto counted = [&sensors] {
        uint64_t n = 0;
        for (const auto& sensor : sensors)
            n += sensor->sampleCounter.load();
        return n;
    };
    const uint64_t fetched = awaitBudget(budget, t0, counted, [&sensors] {
        uint64_t n = 0;
        for (const auto& sensor : sensors)
            n += uint64_t(sensor->fetchAndClearBuffer().samples);
        return n;
    });
    const uint64_t queued = stopAndJoin(workers);
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpuSeconds = processCpuSeconds() - cpu0;
    r.preemptions = processPreemptions() - preempted0;
    r.samples = fetched + counted() + queued;
    return r;
}

enum class SceneKind
{
    Cornell,
    Glossy,
    Furnace,
    Spheres,
    Forest1k,
    Forest10k,
    Forest100k,
    Panorama,
    Document,
};

const char* sceneName(SceneKind k)
{
    switch (k) {
    case SceneKind::Cornell: return "cornell";
    case SceneKind::Glossy: return "glossy";
    case SceneKind::Furnace: return "furnace";
    case SceneKind::Spheres: return "spheres";
    case SceneKind::Forest1k: return "forest1k";
    case SceneKind::Forest10k: return "forest10k";
    case SceneKind::Forest100k: return "forest100k";
    case SceneKind::Panorama: return "panorama";
    case SceneKind::Document: return "document";
    }
    return "";
}

// The scene document of a case.
std::string caseDocument(SceneKind kind, const std::string& intersector, Loop loop)
{
    std::string fromFile;
    if (kind == SceneKind::Document) {
        std::ifstream in(std::getenv("GABLE_BENCH_DOCUMENT"));
        std::ostringstream text;
        text << in.rdbuf();
        fromFile = text.str();
    }
    const std::string document =
        kind == SceneKind::Document     ? fromFile
        : kind == SceneKind::Forest1k   ? forestDocument(intersector.c_str(), loop, 1000)
        : kind == SceneKind::Forest10k  ? forestDocument(intersector.c_str(), loop, 10000)
        : kind == SceneKind::Forest100k ? forestDocument(intersector.c_str(), loop, 100000)
        : kind == SceneKind::Panorama   ? panoramaDocument(intersector.c_str(), loop)
        : kind == SceneKind::Furnace    ? furnaceDocument(intersector.c_str(), loop)
        : kind == SceneKind::Spheres    ? spheresDocument(intersector.c_str(), loop)
                                        : cornellDocument(intersector.c_str(), loop, kind == SceneKind::Glossy);
    // GABLE_BENCH_DOCUMENTS=DIR writes each document there, to look at or
    // render by other means.
    if (const char* dir = std::getenv("GABLE_BENCH_DOCUMENTS"))
        std::ofstream(std::string(dir) + "/" + sceneName(kind) + "-" + loopName(loop) + "-" + intersector + ".lyxml")
            << document;
    return document;
}

const PreparedScene* preparedScene(SceneKind kind, const std::string& intersector, Loop loop)
{
    static std::map<std::string, std::unique_ptr<PreparedScene>> cache;
    const std::string key = std::string(sceneName(kind)) + intersector + loopName(loop);
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, prepare(caseDocument(kind, intersector, loop))).first;
    return found->second.get();
}

// The counters of a case from renderings of two budgets, `small` samples
// and four times that (see the header).
void measureRenders(benchmark::State& state, const std::function<Run(uint64_t)>& renderOnce, uint64_t small,
                    const PreparedScene& p)
{
    uint64_t samples = 0;
    double seconds = 0.0, cpuSeconds = 0.0, fixedSeconds = 0.0, preemptions = 0.0;
    // The first rendering of a process starts slower than the next ones:
    // its threads make the heap arenas that later threads find left free
    // (growing each under the lock of the address space, while the others
    // take it to touch their first pages): on the Cornell box at 15 threads
    // some 0 to 10 ms more, median 7 ("first-fixed-ms" less "fixed-ms" on
    // a quiet machine, more on a busy one). Measured first, it would shorten
    // the difference of the two wall times by as much: at 15 threads and the
    // budgets cycles_compare.py gives (a difference of some 0.8 s) a rate
    // about 1 % too high. So the smaller budget is rendered once before the
    // pair.
    const Run first = renderOnce(small);
    for (auto _ : state) {
        const Run a = renderOnce(small);
        // Four times what the first rendering drew: threads that walk the
        // image stop on whole runs, which at one thread can hold more
        // samples than the smaller budget.
        const Run b = renderOnce(4 * std::max(small, a.samples));
        const double dt = b.seconds - a.seconds;
        state.SetIterationTime(std::max(dt, 1e-9));
        const uint64_t ds = b.samples - std::min(a.samples, b.samples);
        samples += ds;
        seconds += dt;
        cpuSeconds += b.cpuSeconds - a.cpuSeconds;
        preemptions += b.preemptions - a.preemptions;
        // The wall time of a rendering that its samples at the steady rate
        // do not account for: the threads' start (sampler, tracer, sample
        // arrays), the sensor's first touch, the stop and the join.
        if (ds > 0 && dt > 0.0)
            fixedSeconds += a.seconds - double(a.samples) * dt / double(ds);
    }
    state.counters["samples/s"] = seconds > 0.0 ? double(samples) / seconds : 0.0;
    // Per second of processor time over all threads: what one thread
    // delivers when it has a processor to itself, so less sensitive to a
    // busy machine, and falling with threads only through contention.
    state.counters["samples/cpu-s"] = cpuSeconds > 0.0 ? double(samples) / cpuSeconds : 0.0;
    // Involuntary context switches per second of the measured time: near 0
    // when every render thread had a processor to itself; in the thousands
    // when others (or the threads themselves) share them, and then the
    // figures above read low.
    state.counters["preempted/s"] = seconds > 0.0 ? preemptions / seconds : 0.0;
    state.counters["fixed-ms"] = 1e3 * fixedSeconds / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    // The same of the process's first rendering (its start's extra cost).
    state.counters["first-fixed-ms"] =
        samples > 0 ? 1e3 * (first.seconds - double(first.samples) * seconds / double(samples)) : 0.0;
    state.counters["load-s"] = p.loadSeconds;
    state.counters["prepare-s"] = p.prepareSeconds;
}

void renderCase(benchmark::State& state, SceneKind kind, std::string intersector, Loop loop, int threads)
{
    const PreparedScene* p = preparedScene(kind, intersector, loop);
    if (!p) {
        state.SkipWithError("the scene did not prepare");
        return;
    }
    const uint64_t small = samplesPerThread() * uint64_t(threads);
    // GABLE_BENCH_PICTURE=FILE renders one picture of the smaller budget
    // instead, to compare pictures: the line "width height channels
    // samples", the channel names, then the channel sums as doubles.
    if (const char* file = std::getenv("GABLE_BENCH_PICTURE")) {
        for (auto _ : state) {
            Picture picture;
            const Run a = render(*p, threads, small, &picture);
            state.SetIterationTime(std::max(a.seconds, 1e-9));
            std::ofstream out(file, std::ios::binary);
            out << picture.width << ' ' << picture.height << ' ' << picture.names.size() << ' ' << a.samples << '\n';
            for (const std::string& n : picture.names)
                out << n << '\n';
            out.write(reinterpret_cast<const char*>(picture.sums.data()),
                      std::streamsize(picture.sums.size() * sizeof(double)));
            state.counters["samples"] = double(a.samples);
        }
        return;
    }
    measureRenders(state, [p, threads](uint64_t budget) { return render(*p, threads, budget); }, small, *p);
    state.counters["threads"] = threads;
}

// A case of renderApart: `threads` threads, each its own rendering, over a
// prepared copy of the scene each (`copies`) or one scene for all.
void apartCase(benchmark::State& state, SceneKind kind, std::string intersector, Loop loop, int threads, bool copies)
{
    static std::map<std::string, std::vector<std::unique_ptr<PreparedScene>>> extra;
    const PreparedScene* p = preparedScene(kind, intersector, loop);
    if (!p) {
        state.SkipWithError("the scene did not prepare");
        return;
    }
    std::vector<const PreparedScene*> scenes{p};
    if (copies) {
        std::vector<std::unique_ptr<PreparedScene>>& more =
            extra[std::string(sceneName(kind)) + intersector + loopName(loop)];
        while (int(more.size()) + 1 < threads) {
            more.push_back(prepare(caseDocument(kind, intersector, loop)));
            if (!more.back()) {
                state.SkipWithError("a copy of the scene did not prepare");
                return;
            }
        }
        for (const auto& q : more)
            scenes.push_back(q.get());
    }
    measureRenders(state, [&scenes, threads](uint64_t budget) { return renderApart(scenes, threads, budget); },
                   samplesPerThread() * uint64_t(threads), *p);
    state.counters["threads"] = threads;
}

// Ten chains of dependent fused multiply-adds, `steps` long: with four to
// five cycles per step and two vector units, enough chains to fill them.
constexpr int kChains = 10;

float fmaChains(uint64_t steps, float seed)
{
    __m256 a[kChains];
    for (int k = 0; k < kChains; ++k)
        a[k] = _mm256_set1_ps(seed + float(k));
    const __m256 m = _mm256_set1_ps(0.999f), b = _mm256_set1_ps(1e-3f);
    for (uint64_t i = 0; i < steps; ++i)
        for (int k = 0; k < kChains; ++k)
            a[k] = _mm256_fmadd_ps(a[k], m, b);
    float sum = 0.0f;
    for (int k = 0; k < kChains; ++k)
        sum += _mm256_cvtss_f32(a[k]);
    return sum;
}

void fmaProbeCase(benchmark::State& state, int threads)
{
    constexpr uint64_t kSteps = uint64_t(1) << 27;
    double seconds = 0.0, cpuSeconds = 0.0, preemptions = 0.0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        const double preempted0 = processPreemptions();
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        std::vector<float> sums(static_cast<std::size_t>(threads));
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([&sums, i] { sums[std::size_t(i)] = fmaChains(kSteps, float(i)); });
        for (std::thread& w : workers)
            w.join();
        benchmark::DoNotOptimize(sums.data());
        const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(dt);
        seconds += dt;
        cpuSeconds += processCpuSeconds() - cpu0;
        preemptions += processPreemptions() - preempted0;
    }
    // Counted in instructions, each eight multiply-adds.
    const double fmas = double(kSteps) * kChains * double(threads) * double(state.iterations());
    state.counters["fma/s"] = seconds > 0.0 ? fmas / seconds : 0.0;
    state.counters["fma/cpu-s"] = cpuSeconds > 0.0 ? fmas / cpuSeconds : 0.0;
    state.counters["threads"] = threads;
    state.counters["preempted/s"] = seconds > 0.0 ? preemptions / seconds : 0.0;
}

void registerCases()
{
    const SceneKind scenes[] = {SceneKind::Cornell,  SceneKind::Glossy,    SceneKind::Furnace,   SceneKind::Spheres,
                                SceneKind::Forest1k, SceneKind::Forest10k, SceneKind::Forest100k,
                                SceneKind::Panorama};
    const Loop loops[] = {Loop::PathTracer, Loop::Bidirectional, Loop::Metropolis};
    const std::vector<int> threadCounts = allThreads() > 1 ? std::vector<int>{1, allThreads()} : std::vector<int>{1};
    for (SceneKind scene : scenes)
        for (Loop loop : loops)
            for (const std::string& intersector : BaseSetup::intersectorChoices())
                for (int threads : threadCounts) {
                    // The large mesh is there for the path tracer's
                    // traversal; the other loops add nothing to it.
                    if ((scene == SceneKind::Spheres || scene >= SceneKind::Forest1k) && loop != Loop::PathTracer)
                        continue;
                    // The panorama has no geometry to traverse.
                    if (scene == SceneKind::Panorama && intersector != BaseSetup::intersectorChoices().front())
                        continue;
                    const std::string name = std::string(sceneName(scene)) + "/" + loopName(loop) + "/" +
                                             intersector + "/threads:" + std::to_string(threads);
                    benchmark::RegisterBenchmark(name.c_str(), renderCase, scene, intersector, loop, threads)
                        ->UseManualTime()
                        ->Iterations(1)
                        ->Unit(benchmark::kSecond);
                }
    // Renderings apart in one process (renderApart), of the box scenes under
    // the path tracer at all threads: beside "threads:N", what the threads
    // of one rendering lose to each other.
    if (allThreads() > 1)
        for (SceneKind scene : {SceneKind::Cornell, SceneKind::Glossy})
            for (bool copies : {true, false}) {
                const std::string intersector = "arbordouble";
                const std::string name = std::string(sceneName(scene)) + "/pt/" + intersector +
                                         (copies ? "/copies:" : "/sensors:") + std::to_string(allThreads());
                benchmark::RegisterBenchmark(name.c_str(), apartCase, scene, intersector, Loop::PathTracer,
                                             allThreads(), copies)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kSecond);
            }
    if (std::getenv("GABLE_BENCH_DOCUMENT"))
        for (int threads : threadCounts)
            benchmark::RegisterBenchmark(("document/threads:" + std::to_string(threads)).c_str(), renderCase,
                                         SceneKind::Document, std::string(), Loop::PathTracer, threads)
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
    for (int threads : threadCounts)
        benchmark::RegisterBenchmark(("machine/fma/threads:" + std::to_string(threads)).c_str(), fmaProbeCase,
                                     threads)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kSecond);
}

} // namespace

int main(int argc, char** argv)
{
    registerCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
