// A C++ host that builds the floor-under-a-sky scene of c_scene_host.c with
// the typed node classes that the node library's generator writes
// (typedNode.hpp, over the node wrappers of the Python module's sources,
// compiled here without Python), the scene, mesh and instance through the
// C API, and prints the scene as an XML document.
//
//   cpp_typed_host RHO L

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "floor_square.h"
#include "typedNode.hpp"

namespace n = GableNode::nodes;

namespace {

// One refusal anywhere sets this for good, and main then returns 1 although the scene is still
// built and printed.
bool failed = false;

// Reports a refused step and goes on, so a single run lists all of them. The lines go to stdout,
// ahead of the XML document.
void check(bool ok, const char* what)
{
    if (!ok) {
        std::cout << "refused " << what << "\n";
        failed = true;
    }
}

// Serves setters that hand back a node instead of a bool, such as setDiffuse: a null live handle
// counts as the refusal.
void checkNode(const n::Node& node, const char* what)
{
    check(node.live() != nullptr, what);
}

// The handle is tested first, so a null one never reaches gableScene_addNode; both failures print
// the same "refused scene node".
void add(gable_scene_t scene, const n::Node& node)
{
    gable_onode_t h = node.live();
    check(h && gableScene_addNode(scene, &h, 1), "scene node");
}

// A template because both instrument classes offer the same setters. The view looks straight down
// from z = 1 at the floor, which the instance matrix lifts to z = 0.25 and stretches to x
// -1.9..2.1 and y -2.1..1.9, so the 1 by 1 picture lies inside it.
template <typename View>
View view(const std::string& name)
{
    View v(name);
    check(v.setPos({0.f, 0.f, 1.f}), "pos");
    check(v.setForwards({0.f, 0.f, -1.f}), "forwards");
    check(v.setUp({0.f, 1.f, 0.f}), "up");
    check(v.setWidth(1.0), "width");
    check(v.setHeight(1.0), "height");
    checkNode(v.setSensor(n::sensor::Energy("sensor")), "sensor");
    return v;
}

// The setup holds links that name its instrument and sky, not the nodes themselves. `instrument`
// must therefore be the name of an instrument in the same scene, and "sky" that of the
// environment.
n::setup::Default setup(const std::string& name, const std::string& instrument)
{
    n::setup::Default s(name);
    // The chain stops at the first setter that refuses, so one "setup" line stands for four
    // values.
    check(s.setXresolution(4) && s.setYresolution(4) && s.setLightpathdepth(1) && s.setHalttime(600), "setup");
    n::instrument::Linked linkedInstrument("instrument");
    check(linkedInstrument.setTarget(instrument), "instrument target");
    checkNode(s.setInstrument(linkedInstrument), "setup instrument");
    n::environment::Linked linkedSky("environment");
    check(linkedSky.setTarget("sky"), "sky target");
    checkNode(s.setEnvironment(linkedSky), "setup environment");
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    // Text that is not a number reads as 0 and does not end the run.
    const double rho = std::strtod(argv[1], nullptr), radiance = std::strtod(argv[2], nullptr);
    gableNode_register();
    gable_scene_t scene = gableScene_create("floor under a sky");

    n::filtershader::Constant diffuse("diffuse");
    check(diffuse.setValue(rho), "albedo");
    n::bsdf::Lambertian bsdf("bsdf");
    checkNode(bsdf.setDiffuse(diffuse), "diffuse");
    n::material::Generic floor("floor");
    checkNode(floor.setBsdf(bsdf), "bsdf");
    add(scene, floor);

    n::environment::Uniform sky("sky");
    // The choice is taken by its index, and the next check ties that index to "avgrad", so a
    // reordered list of choices shows up as a refusal.
    check(sky.setNormalize(sky.getNormalizeChoices().at(4)), "normalize");
    check(sky.getNormalize() == "avgrad", "the choice read back");
    // The comparison is exact: a value stored as float would fail here for 0.1, say.
    check(sky.setValue(radiance) && sky.getValue() == radiance, "radiance");
    n::spectrum::Tabulated shape("spectrum");
    GableNode::Table table;
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t column = 0; column < 2; ++column) {
            GableNode::Value cell(sky_table[row][column]);
            gableTableValue_insert(table.handle, column ? "val" : "wl", row, cell.handle);
        }
    check(shape.setData(table), "sky spectrum table");
    // Reads the table back as flat floats, wavelength then value, row after row.
    check(shape.getRaw() == std::vector<float>{3.8e-7f, 1.f, 5.8e-7f, 2.f, 7.8e-7f, 0.5f}, "the table's pairs");
    checkNode(sky.setSpectrum(shape), "sky spectrum");
    add(scene, sky);

    add(scene, view<n::instrument::Irradorthoview>("meter"));
    add(scene, view<n::instrument::Orthocam>("cam"));
    add(scene, setup("meter", "meter"));
    add(scene, setup("camera", "cam"));
    gableScene_setActiveSetupName(scene, "meter");

    // The instance gets a link to "floor", so the Lambertian material stays one node of the scene.
    n::material::Linked material("material");
    check(material.setTarget("floor"), "material target");
    check(add_floor_square(scene, material.live()), "floor");

    int32_t length = 0;
    char* text = gableScene_writeToChar(scene, 0, &length);
    // Writes by the returned length and does not look for a terminating null; the text goes back
    // to the library only afterwards.
    std::fwrite(text, 1, static_cast<size_t>(length), stdout);
    freeCharArray(text);
    gableScene_release(&scene);
    return failed ? 1 : 0;
}
