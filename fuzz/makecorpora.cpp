// Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from
// the project's own writers: scene documents read into a scene and written
// back in the four encodings, every node class as its writer writes it, raw
// results, images of the output nodes and codecs, configuration files of the
// settings store, and the text forms of values. TIFF, which the engine only
// reads, is written through libtiff. Run by hand:
//     makecorpora <folder>        (normally fuzz/corpus)
// It prepares every scene it writes and says which did not prepare (errors
// of the engine are shown).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfTiledOutputFile.h>
#include <tiffio.h>

#include "common/common.h"
#include "common/conf.h"
#include "core/imagebuffer.h"
#include "core/instance.h"
#include "core/renderercontrol.h"
#include "core/scene.h"
#include "files/images/lyricpng.h"
#include "files/images/radiancehdr.h"
#include "gableio/gablebinarywriter.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/tricolor.h"
#include "geometries/abstractgeometry.h"
#include "files/images/exrstreams.h"
#include "nodes/bsdfs/equisolidtablebsdf.h"
#include "nodes/bsdfs/igloomatrixbsdf.h"
#include "nodes/bsdfs/isomapbsdf.h"
#include "nodes/bsdfs/reflectivediffractionmapbrdf.h"
#include "nodes/bsdfs/rusinkiewicztablebsdf.h"
#include "nodes/images/inlineimage.h"
#include "core/preparedata.h"
#include "nodes/spectra/uniformspectrum.h"
#include "textures/mono32ftexturedata.h"
#include "nodes/outputs/channelimageoutput.h"
#include "nodes/outputs/rgbimageoutput.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "renderer/renderconfig.h"

namespace fs = std::filesystem;

namespace {

// Set once by main from the command line before the first writer runs; save() puts its files below
// it and main counts them there at the end.
fs::path g_root;
// Counts recipes that did not read, prepare or encode. A failure does not stop the run: the
// writers go on with the next item and main turns a count above zero into exit code 1.
int g_failures = 0;

// Stores one seed as <root>/<target>/<name>, making the target's folder when it is not there yet.
// A file of the same name is replaced, while files of other names from an earlier run stay, so a
// renamed seed leaves its old file behind.
void save(const std::string& target, const std::string& name, const std::string& bytes)
{
    // A seed of megabytes (the tabulated BSDFs all in one document) slows
    // every run of its target and teaches it little more.
    if (bytes.size() > 300 * 1024) {
        // A skipped seed is reported on standard output but is not a failure. The limit is 307200
        // bytes, and a seed of exactly that size is still written.
        std::cout << "skipped " << target << "/" << name << " (" << bytes.size() << " bytes)\n";
        return;
    }
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    // Binary mode and a std::string keep zero bytes and line ends as they are. The stream is a
    // temporary, so the file is closed when the statement ends and can be read back at once.
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// ---------------------------------------------------------------------------
// Scenes

const char* kHead = "<?xml version=\"1.0\"?>\n<lyricroot version=\"12.2.8\">\n";

// The parts of one scene as XML text, which sceneText() pastes together unchanged. The names "cam"
// and "sky" are fixed because the setup links to them, so a recipe that names its camera otherwise
// leaves the link without its target.
struct SceneRecipe {
    std::string name;
    std::string camera;      // an instrument element named "cam"
    std::string environment; // an environment element named "sky"
    std::string geometry;    // geometries, materials and instances
    // Goes inside the opening tag of the setup element, so it has to be attribute text such as
    // metropolis="true". The empty default lets a recipe stop after its geometry.
    std::string setup = "";  // extra setup attributes
};

// Builds a whole document: head, camera, environment, geometry, then a setup that reaches the
// first two through linked nodes. The setup comes last, after the elements it names. The picture
// is 16 x 12 pixels, which keeps preparing it cheap.
std::string sceneText(const SceneRecipe& r)
{
    return std::string(kHead) + r.camera + "\n" + r.environment + "\n" + r.geometry +
           "\n<setup name=\"default\" xresolution=\"16\" yresolution=\"12\" " + r.setup +
           "><instrument type=\"linked\" name=\"instrument\" target=\"cam\"/>"
           "<environment type=\"linked\" name=\"environment\" target=\"sky\"/></setup>\n</lyricroot>\n";
}

// A 2 x 2 square in the plane z = 0 with its normals up. The index list of type "v" takes three
// numbers a triangle, so 0 1 2 0 2 3 makes two triangles that share the diagonal from vertex 0 to
// vertex 2. The instances refer to it by the name "floor".
const std::string kQuad = R"(<geometry type="mesh" name="floor"><data>
<vertices>-1 -1 0 1 -1 0 1 1 0 -1 1 0</vertices><normals>0 0 1 0 0 1 0 0 1 0 0 1</normals>
<numuvsets value="1"/><uvs>0 0 1 0 1 1 0 1</uvs><tris type="v">0 1 2 0 2 3</tris></data></geometry>)";
// The instances in recipes() mostly move it up by 0.5, its own radius, to set it on the floor.
const std::string kBall = R"(<geometry type="sphere" name="ball" radius="0.5"/>)";

// The order of the list matters to writeScenes(): a recipe's position picks the encodings its
// seeds are stored in, and positions 0, 10 and 19 are fetched by number for the indexed documents.
// A recipe added in the middle shifts both, one added at the end shifts neither.
std::vector<SceneRecipe> recipes()
{
    // The viewing direction need not have length one. From (0, -4, 1) along (0, 1, -0.2) the line
    // of sight has come down to height 0.2 above the origin, so it meets the ball standing on the
    // floor.
    const std::string ideal = R"(<instrument type="idealrectcam" name="cam" pos="0 -4 1" forwards="0 1 -0.2" up="0 0 1" focallength="0.035" fnumber="8"/>)";
    const std::string uniform = R"(<environment type="uniform" name="sky" value="1"/>)";
    const std::string grey = R"(<material type="generic" name="grey"/>)";
    // Both instances ask for a material named "grey". A recipe can therefore change the look of
    // the scene by defining another material under that name and reusing this text, as
    // "lambertian-bsdf" does.
    const std::string place = R"(<instance geometry="floor" material="grey"/>
<instance geometry="ball" material="grey"><transform type="translate" values="0 0 0.5"/></instance>)";
    const std::string basic = kQuad + kBall + grey + place;
    // In "multi-material-mesh" the index list of type "vm" has four numbers a triangle, the fourth
    // being the material: 0 1 2 0 takes the first materialref, grey, and 0 2 3 1 the second, red.
    // That is why its instance names no material.
    std::vector<SceneRecipe> list = {
        {"ideal-uniform", ideal, uniform, basic},
        {"stdcam-equisolid", R"(<instrument type="stdcam" name="cam" pos="0 -4 1" forwards="0 1 0" projection="equisolid" fnumber="4"/>)", uniform, basic},
        {"stdcam-autofocus", R"(<instrument type="stdcam" name="cam" pos="0 -4 1" forwards="0 1 0" autofocus="true" sensor_shift_x="0.1"/>)", uniform, basic},
        {"fisheye", R"(<instrument type="fisheyecam" name="cam" pos="0 0 3" forwards="0 0 -1" up="0 1 0"/>)", uniform, basic},
        {"spherecam", R"(<instrument type="spherecam" name="cam" pos="0 0 2" radius="0.01"/>)", uniform, basic},
        {"orthocam", R"(<instrument type="orthocam" name="cam" pos="0 0 3" forwards="0 0 -1" up="0 1 0"/>)", uniform, basic},
        {"realrect", R"(<instrument type="realrectcam" name="cam" pos="0 -4 1" forwards="0 1 -0.2" focallength="0.05" fnumber="5.6"/>)", uniform, basic},
        {"irradpersp", R"(<instrument type="irradperspview" name="cam" pos="0 -4 1" forwards="0 1 -0.2" focallength="0.035"/>)", uniform, basic},
        {"irradortho", R"(<instrument type="irradorthoview" name="cam" pos="0 0 3" forwards="0 0 -1" up="0 1 0"/>)", uniform, basic},
        {"irradsphere", R"(<instrument type="irradsphereview" name="cam" pos="0 0 2"/>)", uniform, basic},
        {"black-emitter", ideal, R"(<environment type="black" name="sky"/>)",
         kQuad + kBall + grey + R"(<material type="generic" name="lamp"><emitter type="lambertian" name="emitter" value="10"/></material>
<instance geometry="floor" material="grey"/><instance geometry="ball" material="lamp"><transform type="translate" values="0 0 1"/></instance>)"},
        {"perezsky", ideal, R"(<environment type="perezsky" name="sky"/>)", basic},
        {"preetham", ideal, R"(<environment type="preetham" name="sky"/>)", basic},
        {"hosek", ideal, R"(<environment type="hosek" name="sky"/>)", basic},
        {"directsun", ideal, R"(<environment type="directsun" name="sky"/>)", basic},
        {"lambertian-bsdf", ideal, uniform,
         kQuad + kBall + R"(<material type="generic" name="grey"><bsdf type="lambertian" name="bsdf"/></material>)" + place},
        {"specular-and-glossy", ideal, uniform,
         kQuad + kBall + R"(<material type="generic" name="grey"><bsdf type="specular" name="bsdf"/></material>
<material type="generic" name="shiny"><bsdf type="glossy" name="bsdf"/></material>
<instance geometry="floor" material="shiny"/><instance geometry="ball" material="grey"/>)"},
        {"oren-nayar-phong", ideal, uniform,
         kQuad + kBall + R"(<material type="generic" name="grey"><bsdf type="oren_nayar" name="bsdf"/></material>
<material type="generic" name="p"><bsdf type="phong" name="bsdf"/></material>
<instance geometry="floor" material="p"/><instance geometry="ball" material="grey"/>)"},
        {"layers-and-groups", ideal, uniform,
         kQuad + kBall + grey + R"(<group l0="walls"><instance geometry="floor" material="grey"/></group>
<group l0="walls" l1="in"><instance geometry="ball" material="grey"><transform type="scale" values="0.5"/></instance></group>)"},
        {"cone", ideal, uniform,
         kQuad + R"(<geometry type="cone" name="c"/>)" + grey +
             R"(<instance geometry="floor" material="grey"/><instance geometry="c" material="grey"/>)"},
        {"embree", ideal, uniform, basic, R"(intersector="embreefloat")"},
        {"path-tracer-depths", ideal, uniform, basic, R"(lightpathdepth="1" backpathdepth="9" haltspp="4")"},
        {"metropolis", ideal, uniform, basic, R"(metropolis="true" halttime="2")"},
        {"multi-material-mesh", ideal, uniform,
         R"(<geometry type="mesh" name="floor"><data><vertices>-1 -1 0 1 -1 0 1 1 0 -1 1 0</vertices>
<normals>0 0 1 0 0 1 0 0 1 0 0 1</normals><tris type="vm">0 1 2 0 0 2 3 1</tris>
<materialref name="grey"/><materialref name="red"/></data></geometry>)" + grey +
             R"(<material type="generic" name="red"><bsdf type="lambertian" name="bsdf"/></material><instance geometry="floor"/>)"},
    };
    return list;
}

// The scene written back by the project's writers: nodes, geometries, then
// the instances (inside groups for their layer paths).
std::string writeScene(const Scene& scene, const char* format)
{
    // Declared before the writer, which keeps a pointer to it and so has to be gone first.
    std::ostringstream out;
    auto writer = GableIO::Writer::createFromFormat(&out, format);
    writer->openScene("lyricroot");
    // The copy into an ordered map fixes the order of the nodes by their keys, whatever order the
    // scene's own container has, so that repeated runs write them alike. An entry without a node
    // is passed over.
    std::map<std::pair<std::string, std::string>, AbstractSceneNode::Ptr> sorted(scene.objects.begin(), scene.objects.end());
    for (const auto& [key, node] : sorted)
        if (node)
            node->writeToScene(writer.get(), "");
    // Sorted by name for the same reason as the nodes. They come before the instances, which refer
    // to them by name.
    std::map<std::string, std::shared_ptr<AbstractGeometry>> geometries(scene.geometries.begin(), scene.geometries.end());
    for (const auto& [name, geometry] : geometries)
        geometry->writeToScene(writer.get());
    // The key holds the layer paths of a list of instances. One group is opened per path, nested
    // in the one before, and the instances are written once, inside the innermost. The path
    // {walls, in} becomes a group with l0="walls" and l1="in"; with no paths the instances stand
    // directly under the root.
    for (const auto& [paths, list] : scene.pendingInstances) {
        for (const LayerPath& path : paths) {
            writer->startElement("group");
            for (size_t i = 0; i < path.size(); ++i)
                writer->addAttribute("l" + std::to_string(i), GableTypes::Value(path[i]));
        }
        for (const auto& instance : list)
            instance->writeToScene(writer.get());
        // Closes as many elements as the loop over the paths opened; one too few or too many would
        // unbalance the document.
        for (size_t i = 0; i < paths.size(); ++i)
            writer->endElement();
    }
    writer->closeScene();
    // The writer is destroyed before the text is taken, so that bytes it may hold back until then,
    // as a compressing one can, are in the stream.
    writer.reset();
    return out.str();
}

// Reads the written bytes into a new scene, so it is the document that is tested and not the scene
// it was made from. The answer is false both when the document does not read and when the scene
// does not prepare.
bool prepares(const std::string& bytes)
{
    std::istringstream in(bytes);
    Scene scene;
    if (!scene.read(&in))
        return false;
    RenderConfig config;
    RendererControl control;
    return scene.prepareForRendering(1, config, control);
}

// Reads each recipe once, writes it in the four encodings and shares the results out among the
// targets. A recipe that does not read is counted and left out; one that reads but does not
// prepare is counted too, yet its seeds are still saved.
void writeScenes()
{
    const char* formats[] = {"lyxml", "lybin", "lyxmlz", "lybinz"};
    int index = 0;
    for (const SceneRecipe& r : recipes()) {
        std::istringstream in(sceneText(r));
        Scene scene;
        if (!scene.read(&in)) {
            std::cerr << "scene " << r.name << " does not read\n";
            ++g_failures;
            continue;
        }
        // All four encodings are made up front, as the targets below pick different ones from the
        // same scene.
        std::map<std::string, std::string> written;
        for (const char* f : formats)
            written[f] = writeScene(scene, f);
        // Preparing is tried on the plain XML form alone; the other three are written from the
        // same scene.
        if (!prepares(written["lyxml"])) {
            std::cerr << "scene " << r.name << " does not prepare\n";
            ++g_failures;
        }
        // The encodings rotate with the position instead of being multiplied by it. Position 0
        // gives lyxml to the first target and lybin to the second, position 3 gives lybinz and,
        // wrapping round, lyxml.
        const char* f = formats[index % 4];
        save("sceneprepare_fuzz", r.name + "." + f, written[f]);
        save("scenedocument_fuzz", r.name + "." + formats[(index + 1) % 4], written[formats[(index + 1) % 4]]);
        // These two readers each take one encoding, so they get every scene that was read in the
        // form they understand.
        save("xmlreader_fuzz", "scene-" + r.name + ".lyxml", written["lyxml"]);
        save("binaryreader_fuzz", "scene-" + r.name + ".lybin", written["lybin"]);
        // Every fifth recipe, positions 0, 5, 10, 15 and 20, goes to format detection in all four
        // encodings, which makes twenty files when every recipe reads.
        if (index % 5 == 0)
            for (const char* all : formats)
                save("formatdetection_fuzz", r.name + "." + all, written[all]);
        // Reached only by recipes that were read: the continue above skips it, so a failed recipe
        // moves the encodings of those after it.
        ++index;
    }
    // Documents with a root index, which the binary reader jumps through.
    for (const SceneRecipe& r : {recipes()[0], recipes()[10], recipes()[19]}) {
        // The three are "ideal-uniform", "black-emitter" and "cone". The first loop has already
        // read the same texts and reported any that fail.
        std::istringstream in(sceneText(r));
        Scene scene;
        scene.read(&in);
        std::ostringstream out;
        // The second argument asks for the root index. Only the nodes are written here, without
        // geometries or instances, so these are lists of root elements to jump between and not
        // whole scenes.
        GableIO::BinaryWriter writer(&out, true);
        writer.openScene("lyricroot");
        // The sorted map is a temporary, which the range-based for keeps alive until the loop
        // ends.
        for (const auto& [key, node] : std::map<std::pair<std::string, std::string>, AbstractSceneNode::Ptr>(
                 scene.objects.begin(), scene.objects.end()))
            if (node)
                node->writeToScene(&writer, "");
        writer.closeScene();
        save("binaryreader_fuzz", "indexed-" + r.name + ".lybin", out.str());
    }
}

// ---------------------------------------------------------------------------
// Nodes

std::string nodeDocument(const std::vector<AbstractSceneNode::Ptr>& nodes, const char* format)
{
    // Wraps the nodes in a root element, in the order given. Unlike writeScene() it does not test
    // for null, so callers pass only nodes that were really made. The writer is again destroyed
    // before the text is read.
    std::ostringstream out;
    auto writer = GableIO::Writer::createFromFormat(&out, format);
    writer->openScene("lyricroot");
    for (const auto& n : nodes)
        n->writeToScene(writer.get(), "");
    writer->closeScene();
    writer.reset();
    return out.str();
}

// Walks the engine's own registry, so a node class added there gets its seeds without a change
// here. Most of the files hold all the types of one class together; the spectral classes get a
// file for each type as well.
void writeNodes()
{
    // An ordered copy of the registry, so that a class keeps its file format from run to run as
    // long as the set of classes stays the same.
    std::map<std::string, std::vector<std::string>> classes;
    for (const auto& [className, info] : AbstractSceneNode::registeredClasses)
        classes[className] = info.listedTypes;
    int index = 0;
    for (const auto& [className, types] : classes) {
        // One node of each listed type, with the values it is created with and a name such as
        // "uniform_spectrum". "linked" is left out because it stands for the node its target
        // names, and no target is set here. Types for which no object comes back are dropped.
        std::vector<AbstractSceneNode::Ptr> nodes;
        for (const std::string& type : types)
            if (type != "linked")
                if (auto node = AbstractSceneNode::createObject(className, type, type + "_" + className))
                    nodes.push_back(node);
        // Leaves before the counter moves on, so the files that are written alternate strictly
        // between XML and binary.
        if (nodes.empty())
            continue;
        // The first class with nodes gets lyxml, the second lybin, and so on.
        const char* format = index++ % 2 ? "lybin" : "lyxml";
        save("scenenode_fuzz", className + "." + format, nodeDocument(nodes, format));
        // Each type in a document of its own and in both encodings. That keeps the seeds small and
        // lets a change to the input bear on a single node.
        if (className == "spectrum" || className == "sensor" || className == "avspectrum") {
            for (size_t i = 0; i < nodes.size(); ++i)
                for (const char* f : {"lyxml", "lybin"})
                    save("spectrum_fuzz", className + "-" + nodes[i]->typeName() + "." + f, nodeDocument({nodes[i]}, f));
        }
        if (className == "material" || className == "bsdf" || className == "environment")
            save("xmlreader_fuzz", "nodes-" + className + ".lyxml", nodeDocument(nodes, "lyxml"));
        if (className == "instrument" || className == "filter")
            save("binaryreader_fuzz", "nodes-" + className + ".lybin", nodeDocument(nodes, "lybin"));
    }
    // A node alone, as serialize writes it for peers and the C API.
    for (const char* type : {"uniform", "blackbody", "tabulated"}) {
        // No writer is set up and no root element opened here: serialize() is handed the bare
        // stream and its output is the seed as it stands.
        auto node = AbstractSceneNode::createObject("spectrum", type, "s");
        std::ostringstream out;
        node->serialize(&out);
        save("scenenode_fuzz", std::string("serialized-") + type + ".lybin", out.str());
    }
}

// ---------------------------------------------------------------------------
// Measured and tabulated BSDFs, small but complete: each one prepares

GableTypes::Value column(const char* name, const std::vector<double>& rows)
{
    // Makes a table value with a single column. The column must carry the name of the parameter it
    // is meant for, which is why callers give the same name twice. set() takes the column first
    // and then the row.
    GableTypes::Value::Table table{name};
    table.resizeRows(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        table.set(0u, i, GableTypes::Value(rows[i]));
    return GableTypes::Value(table);
}

// Builds a one-channel picture in memory and wraps it in an image node, calling f(x, y) for each
// pixel, row after row. The name matters to the caller, since the BSDF nodes tell their child
// images apart by it.
std::shared_ptr<InlineImage> monoImage(const std::string& name, uint32_t w, uint32_t h,
                                       const std::function<float(uint32_t, uint32_t)>& f)
{
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = w;
    store->height = h;
    // The cast makes the product 64 bits wide before multiplying. Width and height are set first,
    // since samples(x, y) has to find its pixel by them.
    store->allocate(uint64_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            *store->samples(x, y) = f(x, y);
    // The samples were put in by hand and not by a load from a file, so the flag has to be set by
    // hand as well.
    store->loaded = true;
    auto node = std::make_shared<InlineImage>(name);
    node->setTexture(store);
    return node;
}

// The sizes of the tables have to agree with one another for a node to prepare, so the numbers
// below belong together: changing a count of directions means changing the length of the values
// too.
void writeTableBsdfs()
{
    std::vector<AbstractSceneNode::Ptr> nodes;
    {
        // The two direction grids have 1 + 2 + 2 = 5 and 1 + 4 = 5 cells, so the table needs 5 x 5
        // = 25 values.
        auto n = std::make_shared<RusinkiewiczTableBsdf>("rusinkiewicz");
        n->setParameter("theta_h", column("theta_h", {0, 45, 90}));
        n->setParameter("num_phi_h", column("num_phi_h", {1, 2, 2}));
        n->setParameter("num_phi_d", column("num_phi_d", {1, 4}));
        std::vector<double> values;
        // The values repeat 0.05, 0.06 up to 0.11 every seven entries. Seven does not divide the
        // row length of five, so neighbouring rows differ.
        for (int i = 0; i < 5 * 5; ++i)
            values.push_back(0.05 + 0.01 * (i % 7));
        n->setParameter("values", column("values", values));
        n->setChild(std::make_shared<UniformSpectrum>("primary0", 1.f));
        nodes.push_back(n);
    }
    {
        // Here the angles are the limits of the rings: 0, 30, 60 and 90 degrees enclose three
        // rings, of 1, 2 and 2 patches. Five patches in and five out make 25 entries for each of
        // the three matrices.
        auto n = std::make_shared<IglooMatrixBsdf>("igloo");
        n->theta = {0, 30, 60, 90};
        n->numPhi = {1, 2, 2};
        n->brdfFront.assign(25, 0.1f);
        n->brdfBack.assign(25, 0.05f);
        n->btdf.assign(25, 0.02f);
        n->setChild(std::make_shared<UniformSpectrum>("primary0", 1.f));
        nodes.push_back(n);
    }
    {
        // Two polar by two azimuthal steps of the incident direction make four tiles, so the 16 x
        // 16 picture is a 2 x 2 arrangement of tiles of 8 x 8 pixels.
        auto n = std::make_shared<EquisolidTableBsdf>("equisolid");
        n->setParameter("numthetai", GableTypes::Value(2));
        n->setParameter("numphii", GableTypes::Value(2));
        n->setParameter("aniso_sym", GableTypes::Value(1));
        n->setChild(monoImage("r1", 16, 16, [](uint32_t x, uint32_t y) {
            // Maps the pixels 0 to 7 of a tile to -1 to 1 on both axes. Pixel (3, 3) lies at about
            // (-0.14, -0.14), inside the unit circle, and gets 0.1; the corner (0, 0) lies at (-1,
            // -1), outside it, and gets 0.
            const float u = (x % 8) / 3.5f - 1.f, v = (y % 8) / 3.5f - 1.f;
            return u * u + v * v <= 1.f ? 0.1f : 0.f;
        }));
        // This one is not cut to the circles: it rises evenly from 0 at the first pixel to 0.03 at
        // pixel (15, 15).
        n->setChild(monoImage("t1", 16, 16, [](uint32_t x, uint32_t y) { return 0.001f * float(x + y); }));
        nodes.push_back(n);
    }
    {
        // The rows of the table and the child images go together by number: map0 belongs to 0
        // degrees and map1 to 60. Only the theta column is filled in; the "map" column keeps what
        // resizeRows() put there.
        auto n = std::make_shared<IsoMapBsdf>("isomap");
        GableTypes::Value::Table table{"map", "theta"};
        table.resizeRows(2);
        for (int k = 0; k < 2; ++k) {
            n->setChild(monoImage("map" + std::to_string(k), 9, 9, [](uint32_t, uint32_t) { return 0.2f; }));
            table.set(1u, k, GableTypes::Value(k * 60.0));
        }
        n->setParameter("thetas", GableTypes::Value(table));
        nodes.push_back(n);
    }
    {
        // The samples run from 0.1 along the first row and column up to 0.1 x (1 + 7 x 3) = 2.2 in
        // the last corner, so the map also holds values above one.
        auto n = std::make_shared<ReflectiveDiffractionMapBrdf>("diffraction");
        auto map = monoImage("map", 8, 4, [](uint32_t x, uint32_t y) { return 0.1f * float(1 + x * y); });
        n->setChild(map);
        n->setParameter("theta_max", GableTypes::Value(20.0));
        n->setParameter("dispersion_power", GableTypes::Value(1.0));
        nodes.push_back(n);
    }
    // The wavelength range is in metres, 380 to 780 nanometres. One context serves all the nodes.
    const std::unique_ptr<PrepareData> context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    int index = 0;
    for (const auto& n : nodes) {
        // Each node is prepared before it is written. One that does not prepare is reported and
        // counted, but its document is saved all the same.
        if (!n->prepare(*context)) {
            std::cerr << "table BSDF " << n->name() << " does not prepare\n";
            ++g_failures;
        }
        const char* format = index++ % 2 ? "lybin" : "lyxml";
        save("tablebsdf_fuzz", n->name() + "." + format, nodeDocument({n}, format));
    }
    // The isotropic table in the older element layout and in the declared one.
    save("tablebsdf_fuzz", "simpleisotable-legacy.lyxml", std::string(kHead) + R"(<bsdf type="simpleisotable" name="old">
<spectrum type="uniform" name="a" value="1"/>
<flist name="theta_in">0 45 90</flist>
<flist name="theta_out">0 90</flist>
<ilist name="num_phi_out">2</ilist>
<ilist name="phi_out_sym">1</ilist>
<flist name="values">0.1 0.2 0.3 0.1 0.2 0.3 0.1 0.2 0.3 0.1 0.2 0.3</flist>
</bsdf>
</lyricroot>
)");
    // The count of values is the product of the three grids. Two angles in, two out and two
    // azimuths make the 8 rows here; the older layout above has three angles in and so 12 numbers.
    // Both texts are stored as they stand, without being read or prepared first.
    save("tablebsdf_fuzz", "simpleisotable.lyxml", std::string(kHead) + R"(<bsdf type="simpleisotable" name="hand" num_phi_out="2" phi_out_sym="-1">
<param name="theta_in" type="list"><row theta_in="0"/><row theta_in="90"/></param>
<param name="theta_out" type="list"><row theta_out="0"/><row theta_out="90"/></param>
<param name="values" type="list"><row values="0.1"/><row values="0.2"/><row values="0.1"/><row values="0.3"/><row values="0.1"/><row values="0.2"/><row values="0.1"/><row values="0.3"/></param>
<spectrum type="uniform" name="primary0" value="1"/>
</bsdf>
</lyricroot>
)");
}

// ---------------------------------------------------------------------------
// Results and images

ImageBuffer result(const std::vector<std::string>& names, int w, int h, double gain = 1.0)
{
    // A name that begins with "wl" marks a spectral channel. Its wavelength follows from its place
    // in the list and not from the digits in the name: the first is at 400 nm and each further one
    // 50 nm higher, so the eighth is at 750 nm. Other channels get 0.
    std::vector<Gable::ChannelInfo> infos;
    for (size_t i = 0; i < names.size(); ++i)
        infos.emplace_back(names[i].rfind("wl", 0) == 0 ? 4e-7f + 5e-8f * static_cast<float>(i) : 0.f, names[i]);
    // Fills the picture with a repeating pattern between 0 and 1 that depends on column, row and
    // channel, so a mix-up of any of them shows. At x = 1, y = 2 in channel 1 it is (3 + 10 + 7) /
    // 100 = 0.2.
    ImageBuffer b(infos, w, h);
    for (int c = 0; c < b.channelCount(); ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                b.line(c, y)[x] = 0.01f * static_cast<float>((3 * x + 5 * y + 7 * c) % 101);
    b.gain = gain;
    b.samples = 16;
    return b;
}

// writeLyric() puts the result into a document that is already open, so the root element is opened
// and closed around it here.
std::string rawDocument(const ImageBuffer& b, const char* format)
{
    std::ostringstream out;
    auto writer = GableIO::Writer::createFromFormat(&out, format);
    writer->openScene("lyricroot");
    b.writeLyric(writer.get());
    writer->closeScene();
    writer.reset();
    return out.str();
}

void writeResults()
{
    // One result to write: the channel names, the size in pixels and the gain, which rgb seeds
    // leave at 1.
    struct R {
        const char* name;
        std::vector<std::string> channels;
        int w, h;
        double gain;
    };
    // The sizes include a single pixel, a single row, a single column and 129 x 129. The order
    // counts: the position decides on the encoding and the depth data, and entries 0, 3 and 6 are
    // used again for the raw result files.
    const R list[] = {
        {"rgb-4x4", {"R", "G", "B"}, 4, 4, 1.0},     {"xyz-3x2", {"X", "Y", "Z"}, 3, 2, 0.5},
        {"grey-1x1", {"L"}, 1, 1, 1.0},              {"spectral-8", {"wl1", "wl2", "wl3", "wl4", "wl5", "wl6", "wl7", "wl8"}, 5, 3, 2.0},
        {"energy", {"E"}, 7, 5, 1.0},                {"luminous", {"Y"}, 2, 9, 1.0},
        {"rgba", {"R", "G", "B", "A"}, 6, 6, 1.0},   {"wide-row", {"R", "G", "B"}, 130, 1, 1.0},
        {"chunked", {"L"}, 129, 129, 1.0},           {"tall", {"X", "Y", "Z"}, 1, 40, 3.0},
        {"two-channels", {"A", "B"}, 8, 8, 1.0},     {"twelve", {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11"}, 2, 2, 1.0},
    };
    int index = 0;
    for (const R& r : list) {
        ImageBuffer b = result(r.channels, r.w, r.h, r.gain);
        // Positions 1, 4, 7 and 10 carry depth data as well, in a buffer of the same size as the
        // picture.
        if (index % 3 == 1) {
            PixBuffer<float> depth(static_cast<uint32_t>(r.w), static_cast<uint32_t>(r.h));
            b.setDepthInfo(depth);
        }
        // Even positions are written as binary, odd ones as XML. Positions 0, 4 and 8 are stored
        // in the other encoding too, which for them, being even, is XML.
        const char* format = index % 2 ? "lyxml" : "lybin";
        save("rawresult_fuzz", std::string(r.name) + "." + format, rawDocument(b, format));
        if (index % 4 == 0)
            save("rawresult_fuzz", std::string(r.name) + "-other." + (index % 2 ? "lybin" : "lyxml"),
                 rawDocument(b, index % 2 ? "lybin" : "lyxml"));
        // The first four results also serve the plain binary reader, always in the binary
        // encoding, whatever was chosen above.
        if (index < 4)
            save("binaryreader_fuzz", std::string("raw-") + r.name + ".lybin", rawDocument(b, "lybin"));
        ++index;
    }
    // The raw result file as writeLYRAW writes it.
    const fs::path tmp = fs::temp_directory_path() / "makecorpora.lyraw";
    // writeLYRAW() wants a file name, so the bytes take the way through one temporary file that is
    // overwritten in turn. The gain is not passed on here: "spectral-8" has 2.0 in the list but is
    // written with the default of 1.
    for (const R& r : {list[0], list[3], list[6]}) {
        if (!result(r.channels, r.w, r.h).writeLYRAW(tmp.string())) {
            ++g_failures;
            continue;
        }
        std::ifstream in(tmp, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        save("rawresult_fuzz", std::string("file-") + r.name + ".lyraw", bytes.str());
    }
    // Does nothing when no file was written, as fs::remove() only returns false for a missing one.
    fs::remove(tmp);
}

// Three colour channels with the usual pattern, as the RGB output node is used on them.
ImageBuffer colourResult(int w, int h)
{
    return result({"R", "G", "B"}, w, h);
}

// Goes through the output nodes first, which turn a result into a picture as the engine does, and
// then calls the PNG and Radiance codecs directly for forms that the settings used above do not
// reach.
void writeImages()
{
    // The first letter is used below to choose among them, so a further space that begins with "s"
    // or "x" would get Radiance seeds too.
    const char* spaces[] = {"srgb", "adobergb", "prophotorgb", "xyzrgb"};
    const int sizes[][2] = {{1, 1}, {7, 5}, {16, 16}, {33, 17}, {64, 9}, {3, 40}};
    int index = 0;
    for (const auto& size : sizes)
        for (const char* space : spaces) {
            // The counter moves on for each pair of size and space, also for those kept. Only
            // widths above 16 can be dropped: 33 x 17 has the numbers 12 to 15, with remainders 0
            // to 3, and stays; 64 x 9 starts at 16 and loses its first two, srgb and adobergb.
            if ((index++ % 6) >= 4 && size[0] > 16)
                continue;
            ImageBuffer b = colourResult(size[0], size[1]);
            // The node is shared with the picture through b.output, so a parameter set on it later
            // holds for the next writeResult().
            auto out = std::make_shared<RgbImageOutput>("output");
            out->setParameter("colorspace", GableTypes::Value(space));
            b.output = out;
            // Written before any depth is set, so it uses the depth the node starts with.
            std::ostringstream jpg;
            if (b.writeResult(jpg, "jpg"))
                save("jpeg_fuzz", std::string("rgb-") + space + "-" + std::to_string(size[0]) + "x" + std::to_string(size[1]) + ".jpg",
                     jpg.str());
            for (const char* depth : {"8", "16"}) {
                // Leaves out 16 bits for pictures of more than 300 pixels. 16 x 16 has 256 and
                // stays, 33 x 17 has 561 and is dropped.
                if (size[0] * size[1] > 300 && depth[0] == '1')
                    continue;
                out->setParameter("depth", GableTypes::Value(depth));
                std::ostringstream png;
                // The counter was already raised for this pair, so it is even for the second and
                // the fourth space: 16-bit files are kept for adobergb and xyzrgb, 8-bit ones for
                // all four.
                if (b.writeResult(png, "png") && (index % 2 == 0 || depth[0] == '8'))
                    save("png_fuzz", std::string("rgb") + depth + "-" + space + "-" + std::to_string(size[0]) + "x" +
                                         std::to_string(size[1]) + ".png",
                         png.str());
            }
            // Replaces the 8 or 16 left by the loop above, which would otherwise still hold for
            // the Radiance picture.
            out->setParameter("depth", GableTypes::Value("32"));
            std::ostringstream hdr;
            // The test of the space comes first, so for the other two spaces the picture is not
            // even encoded.
            if ((space[0] == 's' || space[0] == 'x') && b.writeResult(hdr, "hdr"))
                save("radiancehdr_fuzz", std::string("rgb-") + space + "-" + std::to_string(size[0]) + "x" +
                                             std::to_string(size[1]) + ".hdr",
                     hdr.str());
        }
    // The channel image output: false colours, logarithmic scales.
    for (const char* colors : {"grey", "hue", "thermal"}) {
        // A single channel named "L", 12 x 10 pixels, whose values the node turns into colours.
        ImageBuffer b = result({"L"}, 12, 10);
        auto out = std::make_shared<ChannelImageOutput>("output");
        out->setParameter("colors", GableTypes::Value(colors));
        // True for "thermal" alone, so one of the three colour scales is tried together with the
        // logarithmic one.
        out->setParameter("logarithmic", GableTypes::Value(colors[0] == 't'));
        b.output = out;
        for (const char* format : {"png", "jpg"}) {
            std::ostringstream s;
            if (b.writeResult(s, format))
                save(format[0] == 'p' ? "png_fuzz" : "jpeg_fuzz", std::string("channel-") + colors + "." + format, s.str());
        }
        std::ostringstream hdr;
        if (b.writeResult(hdr, "hdr"))
            save("radiancehdr_fuzz", std::string("channel-") + colors + ".hdr", hdr.str());
    }
    // PNG with alpha, written by the codec itself.
    for (int bits : {8, 16}) {
        // A width and height that differ and are odd, so a mix-up of rows and columns would change
        // the picture.
        const uint32_t w = 5, h = 3;
        // Four channels of one or two bytes each: 60 bytes at 8 bits and 120 at 16.
        std::vector<uint8_t> pixels(w * h * 4 * (bits / 8));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<uint8_t>(i * 37);
        // The PNG writer takes a pointer to the start of each row. They point into pixels, which
        // must therefore neither change its size nor go away before writePixels() is done. At 16
        // bits a row is 5 x 4 x 2 = 40 bytes long.
        std::vector<const uint8_t*> rows;
        for (uint32_t y = 0; y < h; ++y)
            rows.push_back(pixels.data() + y * w * 4 * (bits / 8));
        std::ostringstream s;
        PngWriter writer(&s);
        // The size, depth and alpha flag have to be known before the header is written, and the
        // calls that follow keep the order of the parts in the file.
        writer.setImageInfo(w, h, bits, true);
        writer.writeHeader();
        writer.writePixels(rows.data(), 0);
        writer.writeEnd();
        // The calls above return nothing that is looked at here, so this one test at the end
        // decides whether the bytes are kept.
        if (!writer.hasError())
            save("png_fuzz", "rgba" + std::to_string(bits) + ".png", s.str());
    }
    // Radiance pictures of every width class the run-length coder meets.
    for (uint32_t w : {1u, 7u, 8u, 9u, 127u, 128u, 129u, 300u}) {
        // The newer run-length form starts at a width of 8, and one code covers at most 127 equal
        // or 128 differing bytes, so the widths lie just below, on and above these limits. The
        // second pixel format is left out for 300, which gives 15 files.
        for (uint32_t format : {0u, 1u}) {
            if (w > 129 && format)
                continue;
            RadianceHdr::Image image(w, 2);
            image.format = format;
            // The exposure changes with the width: 1.5 for 1, 2.5 for 8, 0.5 for 9. It is set,
            // like the format, before encodePixel() is called on the image.
            image.exposure = 0.5f + static_cast<float>(w % 3);
            // Red rises from 0, green stays at 1 and blue falls from 1000. The three share one
            // exponent, set by the largest, so the first pixels lose the small channels almost
            // wholly and the later ones keep them.
            for (uint32_t i = 0; i < w * 2; ++i)
                image.pixels[i] = image.encodePixel(GableMath::Vec3<float>(0.001f * i, 1.f, 1000.f / (1 + i)));
            std::ostringstream s;
            if (image.write(s))
                save("radiancehdr_fuzz", "codec-" + std::to_string(w) + (format ? "-xyze" : "-rgbe") + ".hdr", s.str());
        }
    }
}

// ---------------------------------------------------------------------------
// OpenEXR through the EXR library: the channel sets the texture stores and
// the result import look for, every compression, half and float samples,
// tiles and a data window away from the origin.

struct ExrRecipe {
    // Names the seed file and also the stream it is written through.
    std::string name;
    // A channel whose name begins with "wl" gets a wavelength attribute as well.
    std::vector<std::string> channels;
    Imf::Compression compression;
    Imf::PixelType type;
    // True stores the picture in tiles of 4 x 4 pixels, false in scan lines.
    bool tiled;
    // The size in pixels, then the column and row of the first pixel, which may be negative.
    int w, h, x0, y0;
};

// Writes one picture into memory and returns the file's bytes. The library reports errors by
// exceptions, which are left to writeExrs() to catch.
std::string exrBytes(const ExrRecipe& r)
{
    std::ostringstream s;
    ExrOStream stream(s, r.name);
    // The corners of a window are both inside it, hence the minus one: 9 x 17 pixels from (-3, 2)
    // reach to (5, 18).
    Imath::Box2i window(Imath::V2i(r.x0, r.y0), Imath::V2i(r.x0 + r.w - 1, r.y0 + r.h - 1));
    Imf::Header header(window, window);
    header.compression() = r.compression;
    // The channels have to be in the header before the file object is made from it, as the header
    // is written at that point.
    for (size_t c = 0; c < r.channels.size(); ++c) {
        header.channels().insert(r.channels[c], Imf::Channel(r.type));
        if (r.channels[c].rfind("wl", 0) == 0)
            header.insert(r.channels[c] + ".wavelength", Imf::FloatAttribute(4e-7f + 1e-7f * float(c)));
    }
    const size_t n = size_t(r.w) * r.h;
    // Both kinds of samples are made and one is used. The frame buffer only points to them, so
    // they have to live until the pixels have been written.
    std::vector<std::vector<float>> floats(r.channels.size(), std::vector<float>(n));
    std::vector<std::vector<half>> halves(r.channels.size(), std::vector<half>(n));
    Imf::FrameBuffer frame;
    for (size_t c = 0; c < r.channels.size(); ++c) {
        for (size_t i = 0; i < n; ++i) {
            floats[c][i] = 0.01f * float((i * 7 + c * 13) % 101);
            halves[c][i] = half(floats[c][i]);
        }
        char* base = r.type == Imf::HALF ? reinterpret_cast<char*>(halves[c].data()) : reinterpret_cast<char*>(floats[c].data());
        // The distance between two samples of a row; a row is w times that, as each channel lies
        // in an array of its own without gaps.
        const size_t size = r.type == Imf::HALF ? sizeof(half) : sizeof(float);
        // The first pixel of the data window is the buffer's first.
        frame.insert(r.channels[c], Imf::Slice::Make(r.type, base, window, size, size * r.w));
    }
    if (r.tiled) {
        // Has to be set before the tiled file is opened. A picture of 10 x 6 pixels takes 3 x 2
        // tiles, the last column and row of them only partly filled.
        header.setTileDescription(Imf::TileDescription(4, 4, Imf::ONE_LEVEL));
        Imf::TiledOutputFile file(stream, header);
        file.setFrameBuffer(frame);
        // The tile numbers are inclusive at both ends.
        file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
    } else {
        // The file object ends with this branch and completes its table of line offsets as it
        // goes. That happens before the bytes are taken from the stream below, which a longer life
        // of the object would break.
        Imf::OutputFile file(stream, header);
        file.setFrameBuffer(frame);
        file.writePixels(r.h);
    }
    return s.str();
}

// One recipe for each case that the reader has to tell apart, then two pictures as the output
// nodes write them. An exception costs only the recipe that raised it.
void writeExrs()
{
    const std::vector<std::string> rgb{"R", "G", "B"}, rgba{"R", "G", "B", "A"}, xyz{"X", "Y", "Z"}, mono{"Y"},
        spectral{"wl0", "wl1", "wl2", "wl3"};
    // B44 and B44A pack only half samples and store others as they are, so the rows with these two
    // use HALF.
    const std::vector<ExrRecipe> recipes = {
        {"rgb-none-float", rgb, Imf::NO_COMPRESSION, Imf::FLOAT, false, 5, 3, 0, 0},
        {"rgb-rle-half", rgb, Imf::RLE_COMPRESSION, Imf::HALF, false, 7, 4, 0, 0},
        {"rgba-zips-half", rgba, Imf::ZIPS_COMPRESSION, Imf::HALF, false, 6, 5, 0, 0},
        {"rgb-zip-float-window", rgb, Imf::ZIP_COMPRESSION, Imf::FLOAT, false, 9, 17, -3, 2},
        {"rgb-piz-half", rgb, Imf::PIZ_COMPRESSION, Imf::HALF, false, 8, 8, 0, 0},
        {"xyz-pxr24-float", xyz, Imf::PXR24_COMPRESSION, Imf::FLOAT, false, 4, 6, 0, 0},
        {"xyz-b44-half", xyz, Imf::B44_COMPRESSION, Imf::HALF, false, 8, 4, 0, 0},
        {"mono-b44a-half", mono, Imf::B44A_COMPRESSION, Imf::HALF, false, 5, 5, 1, 1},
        {"rgb-dwaa-float", rgb, Imf::DWAA_COMPRESSION, Imf::FLOAT, false, 16, 3, 0, 0},
        {"mono-dwab-half", mono, Imf::DWAB_COMPRESSION, Imf::HALF, false, 3, 7, 0, 0},
        {"spectral-zip-float", spectral, Imf::ZIP_COMPRESSION, Imf::FLOAT, false, 4, 3, 0, 0},
        {"spectral-none-half", spectral, Imf::NO_COMPRESSION, Imf::HALF, false, 2, 2, 0, 0},
        {"rgb-tiled-zip-half", rgb, Imf::ZIP_COMPRESSION, Imf::HALF, true, 10, 6, 0, 0},
        {"mono-tiled-none-float", mono, Imf::NO_COMPRESSION, Imf::FLOAT, true, 5, 9, 2, -1},
    };
    for (const ExrRecipe& r : recipes) {
        try {
            save("exr_fuzz", r.name + ".exr", exrBytes(r));
        } catch (const std::exception& e) {
            std::cerr << "EXR " << r.name << ": " << e.what() << "\n";
            ++g_failures;
        }
    }
    // The pictures of the output nodes.
    ImageBuffer b = colourResult(6, 4);
    // Keeps the parameters it is made with, unlike the node in writeImages().
    auto out = std::make_shared<RgbImageOutput>("output");
    b.output = out;
    std::ostringstream rgbExr;
    if (b.writeResult(rgbExr, "exr"))
        save("exr_fuzz", "output-rgb.exr", rgbExr.str());
    // The channel names give these three wavelengths of 400, 450 and 500 nm, see result().
    ImageBuffer c = result({"wl0", "wl1", "wl2"}, 5, 3);
    c.output = std::make_shared<ChannelImageOutput>("output");
    std::ostringstream channelExr;
    if (c.writeResult(channelExr, "exr"))
        save("exr_fuzz", "output-channels.exr", channelExr.str());
}

// ---------------------------------------------------------------------------
// TIFF through libtiff

void writeTiffs()
{
    // One TIFF variant: samples a pixel, bits a sample, the sample format and compression as
    // libtiff's constants, strips or tiles.
    struct T {
        const char* name;
        uint16_t samples, bits, format, compression;
        bool tiled;
        // The meaning of the sample after the colours; 0 writes no such tag.
        uint16_t extra;
    };
    const T list[] = {
        {"grey8", 1, 8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false, 0},
        {"grey16", 1, 16, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false, 0},
        {"grey32f", 1, 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, false, 0},
        {"rgb8", 3, 8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false, 0},
        {"rgb8-lzw", 3, 8, SAMPLEFORMAT_UINT, COMPRESSION_LZW, false, 0},
        {"rgb8-deflate", 3, 8, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, false, 0},
        {"rgb8-packbits", 3, 8, SAMPLEFORMAT_UINT, COMPRESSION_PACKBITS, false, 0},
        {"rgb16", 3, 16, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false, 0},
        {"rgb16-lzw", 3, 16, SAMPLEFORMAT_UINT, COMPRESSION_LZW, false, 0},
        {"rgb32f", 3, 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, false, 0},
        {"rgb32f-deflate", 3, 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_ADOBE_DEFLATE, false, 0},
        {"rgba8", 4, 8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false, EXTRASAMPLE_ASSOCALPHA},
        {"rgba8-unassoc", 4, 8, SAMPLEFORMAT_UINT, COMPRESSION_LZW, false, EXTRASAMPLE_UNASSALPHA},
        {"rgba16", 4, 16, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false, EXTRASAMPLE_ASSOCALPHA},
        {"rgb8-tiled", 3, 8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, true, 0},
        {"rgb16-tiled-deflate", 3, 16, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, true, 0},
        {"grey8-tiled-lzw", 1, 8, SAMPLEFORMAT_UINT, COMPRESSION_LZW, true, 0},
        {"rgb32f-tiled", 3, 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, true, 0},
        {"rgba32f", 4, 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, false, EXTRASAMPLE_ASSOCALPHA},
        {"greyalpha8", 2, 8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, false, EXTRASAMPLE_UNASSALPHA},
    };
    // libtiff is given a file name here, so the variants are written one after the other to the
    // same temporary file, which mode "w" empties each time.
    const fs::path tmp = fs::temp_directory_path() / "makecorpora.tif";
    for (const T& t : list) {
        TIFF* tif = TIFFOpen(tmp.c_str(), "w");
        if (!tif) {
            ++g_failures;
            continue;
        }
        // One column more than a tile is wide, so the tiled files have a second tile of which a
        // single column belongs to the picture. The 11 rows make strips of 4, 4 and 3.
        const uint32_t w = 17, h = 11;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, t.format);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // One or two samples are grey, the second being alpha; three or four are colours.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        if (t.extra) {
            // This tag takes a count and a pointer to that many values, so the single value is put
            // in an array.
            uint16_t extra[] = {t.extra};
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        // Multiplied before it is divided: 3 samples of 16 bits make 6 bytes, and a row of 17
        // pixels 102.
        const size_t bytesPerPixel = static_cast<size_t>(t.samples) * t.bits / 8;
        auto fill = [&](std::vector<unsigned char>& buffer, uint32_t y0) {
            for (size_t i = 0; i < buffer.size(); ++i)
                buffer[i] = static_cast<unsigned char>((i * 31 + y0 * 7) & 0xFF);
            // The byte pattern read as floats could give infinities or NaNs, so float files are
            // filled again with real numbers from 0 to 1.49. They are copied in with memcpy
            // because the buffer holds plain bytes.
            if (t.format == SAMPLEFORMAT_IEEEFP)
                for (size_t i = 0; i + 4 <= buffer.size(); i += 4) {
                    const float v = 0.01f * static_cast<float>((i / 4 + y0) % 150);
                    std::memcpy(&buffer[i], &v, 4);
                }
        };
        bool ok = true;
        if (t.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
            // libtiff takes whole tiles, also at the edge, so the buffer always has room for 16 x
            // 16 pixels, 768 bytes for 8-bit RGB.
            std::vector<unsigned char> tile(16 * 16 * bytesPerPixel);
            for (uint32_t y = 0; y < h && ok; y += 16)
                for (uint32_t x = 0; x < w && ok; x += 16) {
                    // The position is the seed of the pattern, so the tiles at x = 0 and x = 16
                    // differ.
                    fill(tile, y + x);
                    ok = TIFFWriteTile(tif, tile.data(), x, y, 0, 0) >= 0;
                }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u);
            std::vector<unsigned char> row(w * bytesPerPixel);
            for (uint32_t y = 0; y < h && ok; ++y) {
                fill(row, y);
                // Rows are written from the top down, as compressed strips need it. The first
                // failure ends the loop.
                ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
            }
        }
        // Closing writes the directory of the file, so the bytes can only be read back after it.
        TIFFClose(tif);
        std::ifstream in(tmp, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (ok)
            save("tiff_fuzz", std::string(t.name) + ".tif", bytes.str());
        else
            ++g_failures;
    }
    fs::remove(tmp);
}

// ---------------------------------------------------------------------------
// Settings and value texts

const char* const kLongText = "\"qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"
                               "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq\"";

// Points the settings store at a folder of its own, so the user's settings are neither read nor
// changed, and collects the files it writes there. The variable stays set for the rest of the
// process. The folder is cleared at the start as well, in case an earlier run left one.
void writeConfigurations()
{
    const fs::path home = fs::temp_directory_path() / "makecorpora-conf";
    fs::remove_all(home);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    struct C {
        const char* name;
        // Pairs of a path and a JSON text, set in this order. It is a list and not a map because a
        // path may come twice, as in "merged-twice" and "replace-kind", where the second set meets
        // the value of the first.
        std::vector<std::pair<const char*, const char*>> settings;
    };
    const C list[] = {
        {"cad-defaults", {{"settings/2024/enableTesselation", "true"}, {"settings/2024/tessellineartolerance", "0.05"}}},
        {"cad-all",
         {{"settings/2024/enableTesselation", "false"}, {"settings/2024/importColorAsMaterial", "true"},
          {"settings/2024/importMaterials", "false"}, {"settings/2024/importTextures", "true"},
          {"settings/2024/UseHierarchyAsNamePrefix", "true"}, {"settings/2024/HierarchyNamingLevel", "3"},
          {"settings/2024/tesselangulartolerance", "0.174533"}, {"settings/2024/tesseltriangleratio", "2.0"}}},
        {"document-limits", {{"settings/2024/documentMaxValueSize", "1073741824"}, {"settings/2024/documentMaxInflatedSize", "4294967296"}}},
        {"empty-object", {{"a", "{}"}}},
        {"nested", {{"a/b/c/d", "1"}, {"a/b/e", "\"text\""}}},
        {"array", {{"list", "[1, 2, 3, \"x\", null, true]"}}},
        {"array-of-objects", {{"jobs", "[{\"name\": \"a\", \"spp\": 16}, {\"name\": \"b\", \"spp\": 64}]"}}},
        {"numbers", {{"n/int", "-42"}, {"n/big", "18446744073709551615"}, {"n/real", "6.02214076e23"}, {"n/small", "1e-300"}}},
        {"unicode", {{"names/cafe", "\"caf\xc3\xa9\""}, {"names/escaped", "\"tab\\tquote\\\"\\u00e9\""}}},
        {"booleans", {{"flags/on", "true"}, {"flags/off", "false"}, {"flags/none", "null"}}},
        {"deep", {{"a/b/c/d/e/f/g/h/i/j", "\"deep\""}}},
        {"work-folder", {{"paths/work", "\"/tmp/work\""}, {"paths/libraries", "[\"/a\", \"/b\"]"}}},
        {"render", {{"render/threads", "8"}, {"render/opencl", "false"}, {"render/device", "\"cpu\""}}},
        {"server", {{"server/port", "6379"}, {"server/secret", "\"s3cret\""}, {"server/address", "\"127.0.0.1\""}}},
        {"mixed", {{"x", "1"}, {"y", "[[1, 2], [3, 4]]"}, {"z", "{\"k\": {\"v\": [true]}}"}}},
        {"long-string", {{"text", kLongText}}},
        {"merged-twice", {{"m", "{\"a\": 1}"}, {"m", "{\"b\": 2}"}}},
        {"replace-kind", {{"r", "1"}, {"r", "\"now text\""}}},
        {"spaces in keys", {{"with space/and more", "1"}}},
        {"colours", {{"ui/colour", "[0.2, 0.4, 0.6]"}, {"ui/white", "{\"x\": 0.3127, \"y\": 0.329}"}}},
    };
    for (const C& c : list) {
        const std::string file = std::string(c.name) + ".json";
        fs::remove(home / "Lyric" / file);
        Conf conf(file);
        for (const auto& [path, json] : c.settings) {
            // Null again for each setting. An error message is owned by the caller and given back
            // with std::free().
            char* error = nullptr;
            conf.set(path, json, std::strlen(json), &error);
            if (error) {
                std::cerr << "conf " << c.name << ": " << error << "\n";
                std::free(error);
                ++g_failures;
            }
        }
        // The store is still open here, so this relies on each set having reached the file
        // already.
        std::ifstream in(home / "Lyric" / file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        save("conf_fuzz", file, bytes.str());
    }
    fs::remove_all(home);
}

// Writes values as text for the parser of value texts. The files have no extension; their name
// tells the type.
void writeValueTexts()
{
    using GableTypes::Value;
    using GableTypes::TriColor;
    // Includes the ends of the ranges, such as 2^64 - 1. The smallest int is written as
    // -2147483647 - 1 because 2147483648 by itself does not fit an int.
    const std::vector<std::pair<std::string, Value>> values = {
        {"int", Value(42)},
        {"ints", Value(std::vector<int>{1, -2, 3, 2147483647, -2147483647 - 1})},
        {"uint64", Value(18446744073709551615ull)},
        {"uint64s", Value(std::vector<unsigned long long>{0, 1, 4294967296ull})},
        {"float", Value(0.1f)},
        {"floats", Value(std::vector<float>{1.5f, -0.f, 3.4e38f, 1e-38f})},
        {"double", Value(3.141592653589793)},
        {"doubles", Value(std::vector<double>{1e-300, 2.5, -1e300})},
        {"bool-true", Value(true)},
        {"bool-false", Value(false)},
        {"binary", Value(std::vector<char>{'\0', '\x01', '\xff', 'a', 'b', 'c', 'd'})},
        {"binary-long", Value(std::vector<char>(100, '\x5a'))},
        {"vec3", Value(std::array<float, 3>{0.f, 0.f, 1.f})},
        {"mat3", Value(std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1})},
        {"string", Value("a text with blanks")},
        {"path", Value("/some/folder/file name.lyxml")},
        {"hostport", Value("127.0.0.1:6379")},
        {"many-floats", Value(std::vector<float>(45, 0.25f))},
    };
    for (const auto& [name, v] : values)
        save("valuetext_fuzz", name, v.toString(nullptr, 20, "\n"));
    int i = 0;
    for (const char* text : {"1 0.5 0.25 RGB", "0.3127 0.329 1 xyY", "0.2 0.3 0.4 XYZ", "1 1 1 sRGB"}) {
        // A text that is not understood as a colour is stored as it is, so four files are made in
        // either case.
        bool ok = false;
        const TriColor c = TriColor::fromString(text, &ok);
        save("valuetext_fuzz", "colour-" + std::to_string(i++), ok ? c.toString() : std::string(text));
    }
}

} // namespace

// Returns 2 for a wrong call, 1 when an item could not be made and 0 otherwise. With 1 the other
// seeds have still been written.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: makecorpora <folder>\n";
        return 2;
    }
    g_root = argv[1];
    // Comes before the writers, which create nodes and scenes.
    Common::initialize(false, "");
    GableLog::getInstance()->setGableLogLevelLogger(GableMessageType_t::Error);
    // Prints the engine's errors, indented, so the reason appears next to the line that names the
    // recipe it belongs to.
    GableLog::getInstance()->addGableLogMessageCallbackSink(
        [](unsigned long long, const char* text, int) { std::cerr << "  " << (text ? text : "") << "\n"; }, 0, "%v",
        GableMessageType_t::Error);
    // The writers share only the root folder and the failure count, so one can be left out while
    // working on another. writeConfigurations() changes the environment and therefore runs after
    // those that build scenes.
    writeScenes();
    writeNodes();
    writeResults();
    writeImages();
    writeTiffs();
    writeExrs();
    writeTableBsdfs();
    writeConfigurations();
    writeValueTexts();
    // Expects nothing but folders in the root, since opening a plain file as a directory throws.
    // The counts include seeds left from earlier runs.
    for (const auto& e : fs::directory_iterator(g_root)) {
        size_t n = 0;
        for (const auto& f : fs::directory_iterator(e.path()))
            n += f.is_regular_file();
        std::cout << e.path().filename().string() << ": " << n << " files\n";
    }
    if (g_failures)
        std::cerr << g_failures << " items could not be made\n";
    return g_failures == 0 ? 0 : 1;
}
