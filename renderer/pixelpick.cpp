// Pixel picking of the core render node: what the scene shows under one pixel
// of the instrument's image, as a "pixelpick" document sent upward in a
// "geominfo" feedback line.

#include "renderer/corerendernode.h"

#include "core/bounce.h"
#include "core/instance.h"
#include "core/ray.h"
#include "core/scene.h"
#include "gableio/gablebinarywriter.h"
#include "gabletypes/gablevalue.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/materials/abstractmaterial.h"

#include <array>
#include <sstream>

std::vector<char> CoreRenderNode::pixelPickDocument(const Scene& scene, int x, int y, uint64_t id)
{
    Bounce vertex;
    Ray ray = scene.instrument ? scene.instrument->pixRay(x, y) : Ray();

    std::ostringstream stream;
    GableIO::BinaryWriter writer(&stream, true);
    writer.openScene("pixelpick");
    writer.addAttribute("x", GableTypes::Value(int(x)));
    writer.addAttribute("y", GableTypes::Value(int(y)));
    writer.addAttribute("ref", GableTypes::Value(static_cast<unsigned long long>(id)));

    for (int round = 0; round < maxPickedHits; ++round) {
        scene.collide(&vertex, &ray);
        if (vertex.hasFlag(Bounce::Environment))
            break;
        if (!vertex.material)
            continue;
        const bool back = (vertex.kEt.z > 0.f) == vertex.hasFlag(Bounce::BackFace);
        writer.startElement("hit");
        writer.addAttribute("distance", GableTypes::Value(ray.tNum / ray.hitDen));
        writer.addAttribute("material", GableTypes::Value(vertex.material->name()));
        writer.addAttribute("back", GableTypes::Value(back));
        writer.addAttribute("geometry",
                            GableTypes::Value(vertex.instance ? vertex.instance->geometryName : std::string()));
        writer.addAttribute("uv", GableTypes::Value(std::array<float, 2>{vertex.uv.x, vertex.uv.y}));
        writer.addAttribute("worldpos", GableTypes::Value(std::array<double, 3>{
                                            vertex.position.x, vertex.position.y, vertex.position.z}));
        writer.addAttribute("normal", GableTypes::Value(std::array<float, 3>{
                                          vertex.normal.x, vertex.normal.y, vertex.normal.z}));
        writer.addAttribute("gnormal",
                            GableTypes::Value(std::array<float, 3>{vertex.geometricNormal.x,
                                                                   vertex.geometricNormal.y,
                                                                   vertex.geometricNormal.z}));
        writer.endElement();
        // On past the hit: the next round looks beyond it.
        ray.tMinNum = ray.tNum;
        ray.tMinDen = ray.hitDen;
        ray.tNum = 1.0;
        ray.hitDen = 0.0;
    }
    writer.closeScene();
    const std::string bytes = stream.str();
    return std::vector<char>(bytes.begin(), bytes.end());
}

std::string CoreRenderNode::geominfoLine(const std::vector<char>& document)
{
    std::ostringstream line;
    line << "core geominfo ";
    GableTypes::Value(document).writeString(&line, nullptr, 0, "\n");
    return line.str();
}

void CoreRenderNode::pixelPick(int32_t x, int32_t y, uint64_t id)
{
    // Only a loaded and prepared scene can be asked. The host hears that the
    // rendering runs as soon as loading starts, so a pick asked while the
    // scene loads waits for it rather than being lost.
    if (!m_initFinished && state() == Loading) {
        m_picksWhileLoading.push_back({x, y, id});
        return;
    }
    if (!m_initFinished || !m_scene)
        return;
    const std::string line = geominfoLine(pixelPickDocument(*m_scene, x, y, id));
    if (feedbackHandler)
        feedbackHandler(line);
}
