#pragma once

// The records that carry a walked CAD document from the document walk to the
// scene generation: hierarchy layers, textures, materials and render infos,
// the fragments of a tessellated prototype, the prototype's geometry and its
// placed occurrences. All lengths are metres.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "gabletypes/vec.h"
#include "xcad/xcad.h"

class Mesh;

// A row-major 3x3 matrix of doubles (texture placements, linear parts).
using CADMatrix3 = std::array<std::array<double, 3>, 3>;

inline CADMatrix3 cadIdentity()
{
    return CADMatrix3{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
}

// An axis-aligned box, minimum and maximum corner, in metres. Unlike the
// intersector's boxes it has no empty state: the walk starts it as the
// origin point.
struct CADBoundingBox
{
    GableMath::Vec3<double> min{0.0, 0.0, 0.0};
    GableMath::Vec3<double> max{0.0, 0.0, 0.0};

    // Widens the box to hold both corners of another box.
    void merge(const GableMath::Vec3<double>& lo, const GableMath::Vec3<double>& hi);
};

// The text, or the empty text for a null pointer: every text of the bridge
// is read through it.
std::string value_or_empty(const char* text);
// The letters a to z turned into A to Z; every other byte is kept.
std::string toUppercase(const std::string& text);
// True when the path names an image the scene can read (.JPG, .JPEG, .BMP,
// .PNG, .TIFF in any case).
bool isImageFile(const std::string& path);

// The texture of a render-infos record.
struct CADTexture
{
    CADTexture() = default;
    // Reads the path (dropped when it is not an image file) and the
    // placement (rows copied as rows) of a texture handle.
    explicit CADTexture(xcad_TextureInfosPtr texture);

    std::string path;
    CADMatrix3 transform = cadIdentity();
};

// One level above a piece of geometry: an assembly component or a
// construction node.
struct CADHierarchyLayer
{
    CADHierarchyLayer() = default;
    CADHierarchyLayer(xcad_ComponentPtr component, bool readTexture);
    CADHierarchyLayer(xcad_NodePtr node, bool readTexture);

    int32_t identifier = 0;
    std::string name;
    std::string renderInfoName;
    std::string texturePath;
    CADMatrix3 textureTransform = cadIdentity();
    int32_t colorId = -1;
    bool instance = false;

private:
    void readInfos(xcad_InfoPtr record, bool readTexture);
};

// What identifies a CAD material: its render-info name, texture path and
// texture placement.
struct CADMaterial
{
    std::string name;
    std::string texturePath;
    CADMatrix3 textureTransform = cadIdentity();

    bool operator==(const CADMaterial& other) const;
    bool operator!=(const CADMaterial& other) const { return !(*this == other); }
};

struct CADMaterialHash
{
    size_t operator()(const CADMaterial& material) const;
};

// A material plus a colour identifier (-1 for none).
struct CADRenderInfo : CADMaterial
{
    int32_t colorId = -1;
};

// The render info of a list of layers: the first colour identifier of 0 or
// more and the first render-info name (with its texture) met in the visiting
// order. With stopAtFirst the visit ends at the first layer that gave
// either; without, once both were found.
CADRenderInfo getHierarchyRenderInfo(const std::vector<CADHierarchyLayer>& layers, bool stopAtFirst,
                                     bool outermostFirst);

// What one kit mesh contributed to a geometry.
struct CADGeometryFragment
{
    CADGeometryFragment() = default;
    CADGeometryFragment(std::set<int32_t>&& coveredSlots, std::unordered_map<int32_t, int32_t>&& colorToSlot,
                        const std::deque<CADHierarchyLayer>& nodeLayers);

    std::set<int32_t> coveredSlots;
    std::unordered_map<int32_t, int32_t> colorToSlot;
    std::vector<CADHierarchyLayer> hierarchy;
};

// One tessellated prototype component. It owns its mesh until the scene
// generation hands the mesh to the scene.
struct CADGeometry
{
    CADGeometry() = default;
    CADGeometry(std::unique_ptr<Mesh> mesh, const CADHierarchyLayer& layer, const CADBoundingBox& box,
                std::vector<CADGeometryFragment>&& fragments);
    CADGeometry(CADGeometry&&) noexcept;
    CADGeometry& operator=(CADGeometry&&) noexcept;
    ~CADGeometry();

    // The mesh's name: the geometry reference of the instances.
    std::string name;
    // The name without the import's prefix, which instances are named by.
    std::string shortName;
    std::unique_ptr<Mesh> mesh;
    CADHierarchyLayer layer;
    CADBoundingBox box;
    std::vector<CADGeometryFragment> fragments;
    std::set<int32_t> materialSlots;
};

// One placed occurrence of a geometry.
struct CADEntry
{
    CADEntry() = default;
    // The hierarchy is every layer of the queue but the last (the
    // prototype's own); the placement is read from the composed transform,
    // its translation scaled to metres.
    CADEntry(const CADGeometry* geometry, const std::deque<CADHierarchyLayer>& componentLayers,
             xcad_transfo transform, double unitScale);
    // Fills the world box from the linear part and the translation.
    void computeWorldBox();

    const CADGeometry* geometry = nullptr;
    std::vector<CADHierarchyLayer> hierarchy;
    // Rows: the images of the X, Y and Z axes.
    CADMatrix3 linear = cadIdentity();
    GableMath::Vec3<double> translation{0.0, 0.0, 0.0};
    bool instanced = false;
    CADBoundingBox worldBox;
};
