#pragma once

// Choosing and building the scene materials of imported CAD content. The
// selection turns a render info (name, texture) and a colour identifier into
// the name of the scene material an instance or slot links to; the builders
// make the Lambertian and the image-textured material trees. Importers that
// share these rules (CAD, SketchUp) use the selection object and the builders
// directly.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/cad/cadgeometry.h"
#include "gabletypes/vec.h"

class AbstractSceneNode;

// The fixed folders of the names that the CAD import makes.
namespace CADNames {
inline constexpr const char* extractedMaterials = "CAD Materials/Extracted/";
inline constexpr const char* generatedColors = "CAD Materials/Generated/Colors/";
inline constexpr const char* generatedGeometries = "CAD Materials/Generated/Geometries/";
inline constexpr const char* generatedInstruments = "CAD Instruments/Generated/";
inline constexpr const char* extractedInstruments = "CAD Instruments/Extracted/";
inline constexpr const char* extractedImages = "CAD Images/Extracted/";
} // namespace CADNames

// The import settings that the material rules read.
struct CADMaterialSettings
{
    bool importMaterials = true;
    bool importColorAsMaterial = false;
    bool importTextures = true;
    bool useHierarchyAsNamePrefix = false;
    int32_t hierarchyNamingLevel = 0;
};

// The material selection of one import. Its tables live as long as the
// object, so the numbering of colours and textured records runs across all
// instances of the import.
class CADMaterialSelection
{
public:
    CADMaterialSelection() = default;
    explicit CADMaterialSelection(const CADMaterialSettings& settings) : settings(settings) {}

    // The material to link to: its name is the scene material's name, its
    // texture path and placement describe what to build (an empty path:
    // a uniform colour). colorId -1 stands for no colour.
    CADMaterial selectMaterial(const CADMaterial& material, int32_t colorId, const std::string& defaultName);
    // "CAD Materials/Generated/Geometries/" then the innermost
    // hierarchyNamingLevel layer names (all of them for a negative level),
    // each followed by the separator, then suffix.
    std::string defaultMaterialName(const std::vector<CADHierarchyLayer>& hierarchy, const std::string& suffix) const;

    CADMaterialSettings settings;
    // Colour identifier to material name.
    std::unordered_map<int32_t, std::string> colorNames;
    // Textured record to its number within its render-info name (from 1).
    std::unordered_map<CADMaterial, int32_t, CADMaterialHash> texturedRecords;
    // Render-info name to the number of distinct textured records seen.
    std::unordered_map<std::string, int32_t> renderInfoCounters;
};

// The nodes every imported diffuse material is made of: a generic material
// named name over a Lambertian BSDF whose "diffuse" filter shader (of
// shaderType: "uniform", "texture") holds the colour source. A node that
// cannot be made is null; the caller checks and reports.
struct CADDiffuseTree
{
    std::shared_ptr<AbstractSceneNode> material;
    std::shared_ptr<AbstractSceneNode> bsdf;
    std::shared_ptr<AbstractSceneNode> shader;

    // Hangs source under the shader and the shader, BSDF and material into
    // one another; gives the material.
    std::shared_ptr<AbstractSceneNode> link(const std::shared_ptr<AbstractSceneNode>& source) const;
};
CADDiffuseTree make_diffuse_tree(const std::string& name, const std::string& shaderType);

// Adds to a "multi" material a link to the material named materialName for
// the faces of slot id; a link the node factory refuses is left out.
void add_material_slot(AbstractSceneNode& multi, int32_t id, const std::string& materialName);

// A generic material named name over a Lambertian BSDF with a uniform colour
// shader; a colour longer than 0.5 is scaled to length 0.5. Null when a node
// cannot be made (names come from CAD files).
std::shared_ptr<AbstractSceneNode> make_lambertian(const std::string& name, const GableMath::Vec3<float>& colour);
// The same tree with an image-texture shader whose image is a link to
// imageName; the texture placement becomes the shader's "uvtran" (column by
// column). Null when a node cannot be made.
std::shared_ptr<AbstractSceneNode> make_texture(const std::string& name, const CADTexture& texture,
                                                const std::string& imageName);
