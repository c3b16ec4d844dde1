/*
 * Picks the name of the scene material that imported content links to and builds the node trees
 * behind such names. selectMaterial tries the cases in a fixed order: a numbered textured record,
 * then a generated colour or the default name, then the plain extracted name. Its numbers come
 * from tables in the selection object that grow with each new record, so names depend on the order
 * of the calls. The two material builders create their nodes first, check them and then link them,
 * so a refused node gives null and not half a tree.
 */
#include "files/cad/cadmaterials.h"

#include <array>
#include <cmath>

#include "common/statictables.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/gablevalue.h"
#include "nodes/scenenode/abstractscenenode.h"

using GableMath::Vec3;

CADMaterial CADMaterialSelection::selectMaterial(const CADMaterial& m, int32_t colorId, const std::string& defaultName)
{
    CADMaterial result;
    // A texture path equal to the record's name does not count as a texture here; such a record
    // goes on to the cases below.
    if (settings.importTextures && !m.texturePath.empty() && m.texturePath != m.name) {
        const std::string prefix =
            settings.importMaterials ? std::string(CADNames::extractedMaterials) + m.name : defaultName;
        auto it = texturedRecords.find(m);
        // The counter starts at 0 and is raised before use, so the first distinct record of a name
        // gets 1. A record seen before keeps its number, and the counter stays put.
        if (it == texturedRecords.end())
            it = texturedRecords.emplace(m, ++renderInfoCounters[m.name]).first;
        const int32_t k = it->second;
        // The first record of a name has no suffix, the second is built from 1 and the third from
        // 2.
        result.name = k == 1 ? prefix : prefix + " (" + numToStr(k - 1, 2) + ")";
        result.texturePath = m.texturePath;
        result.textureTransform = m.textureTransform;
        return result;
    }
    if (!settings.importMaterials || (m.name.empty() && m.texturePath.empty())) {
        // Only -1 means no colour; another negative identifier would get a generated name.
        if (settings.importColorAsMaterial && colorId != -1) {
            auto it = colorNames.find(colorId);
            if (it == colorNames.end()) {
                // The number is the order of first appearance, not the identifier: with two
                // colours known, the next new one gets 3. This holds because entries are not
                // erased.
                const std::string name = std::string(CADNames::generatedColors) + "Color #" +
                                         numToStr(static_cast<int>(colorNames.size()) + 1, 3);
                it = colorNames.emplace(colorId, name).first;
            }
            result.name = it->second;
        } else {
            result.name = defaultName;
        }
        return result;
    }
    // The path is copied whatever importTextures says, so a result can carry a texture path with
    // that setting off.
    result.name = std::string(CADNames::extractedMaterials) + m.name;
    result.texturePath = m.texturePath;
    result.textureTransform = m.textureTransform;
    return result;
}

std::string CADMaterialSelection::defaultMaterialName(const std::vector<CADHierarchyLayer>& hierarchy,
                                                      const std::string& suffix) const
{
    const char* separator = settings.useHierarchyAsNamePrefix ? " - " : "/";
    const int32_t level = settings.hierarchyNamingLevel;
    const size_t n = hierarchy.size();
    // A level beyond the hierarchy is cut to its size, which keeps n - count from wrapping below
    // zero. For layers A, B, C and level 2 the loop starts at 1 and gives "B/C/" before the
    // suffix; level 0 adds no layer.
    const size_t count = (level < 0 || static_cast<size_t>(level) > n) ? n : static_cast<size_t>(level);
    std::string out = CADNames::generatedGeometries;
    for (size_t k = n - count; k < n; ++k)
        out += hierarchy[k].name + separator;
    return out + suffix;
}

// ---------------------------------------------------------------------------
// Material trees

namespace {

using NodePtr = std::shared_ptr<AbstractSceneNode>;

// The tree's material and BSDF were made; warns when not.
bool hasMaterialAndBsdf(const CADDiffuseTree& tree, const std::string& name)
{
    // The shader is not tested here; the builders check it together with their colour source.
    if (!tree.material || !tree.bsdf) {
        GABLE_LOG_WARN("CAD Importer: could not make the material \"{}\"", name);
        return false;
    }
    return true;
}

} // namespace

CADDiffuseTree make_diffuse_tree(const std::string& name, const std::string& shaderType)
{
    CADDiffuseTree tree;
    tree.material = AbstractSceneNode::createObject("material", "generic", name);
    tree.bsdf = AbstractSceneNode::createObject("bsdf", "lambertian", "bsdf");
    tree.shader = AbstractSceneNode::createObject("filtershader", shaderType, "diffuse");
    return tree;
}

std::shared_ptr<AbstractSceneNode> CADDiffuseTree::link(const std::shared_ptr<AbstractSceneNode>& source) const
{
    // Needs all three nodes to be non-null, so callers run their checks first.
    shader->setChild(source);
    bsdf->setChild(shader);
    material->setChild(bsdf);
    return material;
}

void add_material_slot(AbstractSceneNode& multi, int32_t id, const std::string& materialName)
{
    auto link = AbstractSceneNode::createLinked("material", multi.appendName(), materialName);
    if (!link)
        return;
    link->setId(id);
    multi.setChild(link);
}

std::shared_ptr<AbstractSceneNode> make_lambertian(const std::string& name, const Vec3<float>& colour)
{
    const CADDiffuseTree tree = make_diffuse_tree(name, "uniform");
    if (!hasMaterialAndBsdf(tree, name))
        return nullptr;
    NodePtr spectrum = AbstractSceneNode::createObject("spectrum", "rgb", "spectrum");
    if (!tree.shader || !spectrum) {
        GABLE_LOG_WARN("CAD Importer: could not make the material \"{}\"", name);
        return nullptr;
    }
    Vec3<float> c = colour;
    // Scaling the whole vector keeps the ratio of the channels: (0.6, 0, 0.8) has length 1 and
    // becomes (0.3, 0, 0.4). Black stays below the limit, so there is no division by zero.
    const float length = c.length();
    if (length > 0.5f)
        c = c * (0.5f / length);
    spectrum->setParameter("rgb", GableTypes::Value(std::array<float, 3>{c.x, c.y, c.z}));
    return tree.link(spectrum);
}

std::shared_ptr<AbstractSceneNode> make_texture(const std::string& name, const CADTexture& texture,
                                                const std::string& imageName)
{
    const CADDiffuseTree tree = make_diffuse_tree(name, "texture");
    if (!hasMaterialAndBsdf(tree, name))
        return nullptr;
    NodePtr image = AbstractSceneNode::createLinked("image", "image", imageName);
    if (!tree.shader || !image) {
        GABLE_LOG_WARN("CAD Importer: could not make the textured material \"{}\"", name);
        return nullptr;
    }
    // The target index is 3 * column + row, so t[0][2] and t[1][2] land at 6 and 7.
    const CADMatrix3& t = texture.transform;
    std::array<float, 9> uv{};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            uv[static_cast<size_t>(3 * c + r)] = static_cast<float>(t[r][c]);
    tree.shader->setParameter("uvtran", GableTypes::Value(uv));
    return tree.link(image);
}
