/*
 * Copies what the CAD bridge reports about components, nodes, textures and placements into plain
 * records that own their strings and matrices. Layers take their attributes from bridge records,
 * which are released once read; a list of layers is then reduced to one colour and one named
 * material. Materials compare and hash by the same fields, so they can key a hash table. A
 * geometry gathers the slots of its fragments, and an entry places a geometry in the world and
 * derives its box from the geometry's box.
 */
#include "files/cad/cadgeometry.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "geometries/mesh.h"

using GableMath::Vec3;

// The current corners take part in the minimum and maximum, so the box never shrinks, and one that
// starts as the origin point goes on containing the origin.
void CADBoundingBox::merge(const Vec3<double>& lo, const Vec3<double>& hi)
{
    min = Vec3<double>(std::min(min.x, lo.x), std::min(min.y, lo.y), std::min(min.z, lo.z));
    max = Vec3<double>(std::max(max.x, hi.x), std::max(max.y, hi.y), std::max(max.z, hi.z));
}

std::string value_or_empty(const char* text)
{
    return text ? std::string(text) : std::string();
}

std::string toUppercase(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool isImageFile(const std::string& path)
{
    static const char* const extensions[] = {".JPG", ".JPEG", ".BMP", ".PNG", ".TIFF"};
    const std::string upper = toUppercase(path);
    for (const char* e : extensions) {
        const std::string ext(e);
        // The size test comes first because the subtraction would wrap around for a path shorter
        // than the extension. Only the ending counts: "a.tiff" passes, "a.tif" does not.
        if (upper.size() >= ext.size() && upper.compare(upper.size() - ext.size(), ext.size(), ext) == 0)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Textures and layers

CADTexture::CADTexture(xcad_TextureInfosPtr texture)
{
    path = value_or_empty(xcad_get_texture_path(texture));
    // Only the path is dropped; the placement below is read all the same, and stays the identity
    // if the texture has none.
    if (!isImageFile(path))
        path.clear();
    // The placement belongs to the texture.
    if (xcad_TextureTransform t = xcad_get_texture_transform(texture))
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                transform[r][c] = xcad_transform_get(t, c, r);
}

// Takes over the record and deletes it at the end, so the caller must not use it afterwards.
// Without a record the colour stays -1, which getHierarchyRenderInfo reads as none.
void CADHierarchyLayer::readInfos(xcad_InfoPtr record, bool readTexture)
{
    // An entity without an attribute record has no colour: the bridge reads
    // colour 0 from an empty record, which would give every part without
    // colours the material of the document's first colour.
    if (!record)
        return;
    colorId = xcad_GetColorId(record);
    renderInfoName = value_or_empty(xcad_GetRenderInfosName(record));
    if (readTexture) {
        if (xcad_TextureInfosPtr texture = xcad_GetTexture(record)) {
            const CADTexture t(texture);
            texturePath = t.path;
            textureTransform = t.transform;
            // The path and placement have been copied into the layer by now, so the handle can go.
            xcad_DeleteTexture(texture);
        }
    }
    xcad_deleteInfo(record);
}

CADHierarchyLayer::CADHierarchyLayer(xcad_ComponentPtr component, bool readTexture)
{
    identifier = xcad_Component_GetID(component);
    name = value_or_empty(xcad_Component_Name(component));
    instance = xcad_ComponentType(component) == 0;
    readInfos(xcad_Component_GetInfos(component), readTexture);
}

CADHierarchyLayer::CADHierarchyLayer(xcad_NodePtr node, bool readTexture)
{
    identifier = xcad_Node_GetID(node);
    name = value_or_empty(xcad_Node_Name(node));
    readInfos(xcad_Node_GetInfos(node), readTexture);
}

// ---------------------------------------------------------------------------
// Materials

bool CADMaterial::operator==(const CADMaterial& other) const
{
    // The placements are compared exactly: matrices that differ by a rounding error make two
    // materials. The colour of a CADRenderInfo takes no part.
    return name == other.name && texturePath == other.texturePath && textureTransform == other.textureTransform;
}

namespace {

void hashCombine(uint64_t& seed, uint64_t h)
{
    // The shifts of the running seed make the result depend on the order, so the same numbers in
    // other matrix cells generally hash differently.
    seed ^= h + 0x9e3779b9ull + (seed << 6) + (seed >> 2);
}

// Both zeros hash alike, as they compare equal.
uint64_t hashDouble(double v)
{
    return v == 0.0 ? 0 : std::hash<double>()(v);
}

} // namespace

// Has to use no field that operator== ignores, or equal materials could land in different buckets.
size_t CADMaterialHash::operator()(const CADMaterial& m) const
{
    uint64_t rows = 0;
    for (const auto& row : m.textureTransform) {
        uint64_t h = 0;
        for (double v : row)
            hashCombine(h, hashDouble(v));
        hashCombine(rows, h);
    }
    uint64_t inner = std::hash<std::string>()(m.texturePath);
    hashCombine(inner, rows);
    uint64_t seed = std::hash<std::string>()(m.name);
    hashCombine(seed, inner);
    return static_cast<size_t>(seed);
}

// The list runs from the outermost layer to the innermost. Colour and name may come from different
// layers: if the outer has colour 5 and no name and the inner colour 7 and the name "steel", an
// outermost-first visit gives 5 with "steel", or 5 without a name under stopAtFirst; innermost
// first gives 7 with "steel" either way.
CADRenderInfo getHierarchyRenderInfo(const std::vector<CADHierarchyLayer>& layers, bool stopAtFirst,
                                     bool outermostFirst)
{
    CADRenderInfo result;
    const size_t n = layers.size();
    for (size_t k = 0; k < n; ++k) {
        const CADHierarchyLayer& layer = layers[outermostFirst ? k : n - 1 - k];
        if (result.colorId < 0 && layer.colorId >= 0)
            result.colorId = layer.colorId;
        if (result.name.empty() && !layer.renderInfoName.empty()) {
            // The texture travels with the name, so a texture on a layer without a render-info
            // name is passed over.
            result.name = layer.renderInfoName;
            result.texturePath = layer.texturePath;
            result.textureTransform = layer.textureTransform;
        }
        const bool haveColor = result.colorId >= 0;
        const bool haveName = !result.name.empty();
        if (stopAtFirst ? (haveColor || haveName) : (haveColor && haveName))
            break;
    }
    return result;
}

// ---------------------------------------------------------------------------
// Fragments, geometries, occurrences

CADGeometryFragment::CADGeometryFragment(std::set<int32_t>&& covered, std::unordered_map<int32_t, int32_t>&& table,
                                         const std::deque<CADHierarchyLayer>& nodeLayers)
    : coveredSlots(std::move(covered)), colorToSlot(std::move(table)), hierarchy(nodeLayers.begin(), nodeLayers.end())
{
}

// Members are initialised in the order of their declaration: the name has to be read from m before
// m is moved into mesh, so name must stay declared ahead of mesh.
CADGeometry::CADGeometry(std::unique_ptr<Mesh> m, const CADHierarchyLayer& l, const CADBoundingBox& b,
                         std::vector<CADGeometryFragment>&& f)
    : name(m ? m->name : std::string()), shortName(name), mesh(std::move(m)), layer(l), box(b),
      fragments(std::move(f))
{
    // Reads the member, as the parameter f has already been moved from. Slots shared by several
    // fragments are kept once.
    for (const CADGeometryFragment& fragment : fragments)
        materialSlots.insert(fragment.coveredSlots.begin(), fragment.coveredSlots.end());
}

// Defined here and not in the header, where Mesh is only declared: deleting through the unique_ptr
// needs the complete type.
CADGeometry::CADGeometry(CADGeometry&&) noexcept = default;
CADGeometry& CADGeometry::operator=(CADGeometry&&) noexcept = default;
CADGeometry::~CADGeometry() = default;

// Keeps a plain pointer to the geometry, which must outlive the entry and stay at its address.
CADEntry::CADEntry(const CADGeometry* g, const std::deque<CADHierarchyLayer>& componentLayers, xcad_transfo t,
                   double unitScale)
    : geometry(g)
{
    // The test guards end() - 1, which is invalid for an empty queue.
    if (!componentLayers.empty())
        hierarchy.assign(componentLayers.begin(), componentLayers.end() - 1);
    // The prototype's own layer was left out above, so its instance flag does not count here.
    instanced = std::any_of(hierarchy.begin(), hierarchy.end(), [](const CADHierarchyLayer& l) { return l.instance; });
    for (int i = 0; i < 3; ++i) {
        linear[0][i] = xcad_getXcomponent(t, i);
        linear[1][i] = xcad_getYcomponent(t, i);
        linear[2][i] = xcad_getZcomponent(t, i);
    }
    double x = 0.0, y = 0.0, z = 0.0;
    xcad_getOrigin(t, &x, &y, &z);
    translation = Vec3<double>(x * unitScale, y * unitScale, z * unitScale);
    // Must follow the linear part and the translation, which it reads; a later change to either,
    // or to the geometry's box, needs another call.
    computeWorldBox();
}

void CADEntry::computeWorldBox()
{
    // The box of the eight mapped corners: mapping only the two extreme
    // corners would turn the box inside out under a rotation, and the scene
    // box that the generated cameras frame is merged from these.
    if (!geometry) {
        // Without a geometry the box shrinks to the point of placement.
        worldBox.min = worldBox.max = translation;
        return;
    }
    const CADBoundingBox& b = geometry->box;
    // Starting inside out lets the first corner set both ends.
    const double inf = std::numeric_limits<double>::infinity();
    Vec3<double> lo(inf, inf, inf), hi(-inf, -inf, -inf);
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of the counter picks one axis: corner 5 (binary 101) is maximum x, minimum y,
        // maximum z.
        const double px = (corner & 1) ? b.max.x : b.min.x;
        const double py = (corner & 2) ? b.max.y : b.min.y;
        const double pz = (corner & 4) ? b.max.z : b.min.z;
        Vec3<double> w = translation;
        // The rows are the images of the axes, so the point multiplies from the left. For a
        // quarter turn with X to (0, 1, 0) and Y to (-1, 0, 0), the box from (0, 0, 0) to (2, 1,
        // 1) becomes (-1, 0, 0) to (0, 2, 1).
        for (int i = 0; i < 3; ++i)
            w[i] += px * linear[0][i] + py * linear[1][i] + pz * linear[2][i];
        lo = Vec3<double>(std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z));
        hi = Vec3<double>(std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z));
    }
    worldBox.min = lo;
    worldBox.max = hi;
}
