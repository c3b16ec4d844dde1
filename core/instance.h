#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "distributions/discretedistribution.h"
#include "gabletypes/mat.h"
#include "gabletypes/transformation.h"
#include "gabletypes/vec.h"
#include "intersectors/arbor/aabb.h"

namespace GableIO {
class Reader;
class Writer;
} // namespace GableIO

class AbstractSceneNode;
class AbstractGeometry;
class AbstractMaterial;
class Bounce;
class PrepareData;
class Ray;
struct LinkResolver;

// One placed use of a geometry: the geometry's name, its placement in the
// world, the placement of its texture coordinates and an optional material
// that goes before the geometry's own materials or stands in where it has
// none.
//
// Placement uses row vectors: a local point p goes to the world point
// p * L + T, L being the linear part and T the translation. transformation
// keeps that map in the column form of GableMath (world = M * p), so
// M is the transpose of L; linear() gives L.
//
// The node library keeps its instances in shared pointers; weak_from_this()
// tells its C API whether an instance is the caller's to free.
class Instance : public std::enable_shared_from_this<Instance>
{
public:
    Instance() = default;

    // What a hit's vertex reads of its instance comes first, on the object's
    // first cache lines.
    GableMath::Vec3<double> translation{0.0, 0.0, 0.0};
    GableMath::Transformation transformation;
    std::shared_ptr<AbstractGeometry> geometry;
    // The rotation of the tangent frame that follows the uv placement
    // (r00, r01, r10, r11).
    float uvRotation[4] = {1.f, 0.f, 0.f, 1.f};

private:
    // The linear part is exactly the identity (fixed by prepare): vertices
    // skip the products by it and its float copies, which leave finite
    // vectors as they are.
    bool m_linearIdentity = false;
    // The geometry fills a hit's point from the corners in the tree's
    // lane that gave it (takesHitLanes, fixed by prepare).
    bool m_hitLanes = false;
    // The entry of material index 0 of m_materialTable and m_zeroUvPlaced
    // (when the table has one), kept here beside the placement: an
    // instance's primitives mostly share that index, and its vertex then
    // reads no table of its own elsewhere in memory.
    bool m_firstTabled = false;
    const AbstractMaterial* m_firstMaterial = nullptr;
    GableMath::Vec2<float> m_firstZeroUv{0.f, 0.f};

public:

    // Applies m (a matrix in the row-vector notation) after the current
    // placement: L becomes L * m and T becomes T * m. False (and logged)
    // when m is singular or not finite; it is composed all the same.
    bool transform(const GableMath::Mat3<double>& m);
    // uvMatrix becomes uvMatrix * m and uvOffset is mapped by m as a point.
    void uvTransform(const GableMath::Mat3<float>& m);
    void setGeometry(const std::shared_ptr<AbstractGeometry>& geometry)
    {
        this->geometry = geometry;
        m_uniformSafeDist = false;
    }

    // The linear part L in the row-vector notation.
    GableMath::Mat3<double> linear() const;

    // --- world-space queries over the geometry (engine only) ---------------
    // The box of the eight mapped corners of the geometry's box; the empty
    // box for an empty one (or without a geometry).
    AABB<double> boundingBox() const;
    // A box around the placed geometry that may be closer than boundingBox
    // (and costs more): the geometry's placedBoundingBox.
    AABB<double> closeBoundingBox() const;
    // The self-intersection offset of rays leaving the primitive, never
    // below 1e-6. Asked by every ray that leaves a path vertex: the
    // geometry's own distance is kept from preparation when it is one for
    // all primitives.
    double safeDist(int primitive) const
    {
        const double local = m_uniformSafeDist ? m_geometrySafeDist : geometrySafeDist(primitive);
        const double d = local * static_cast<double>(safeScale) + static_cast<double>(safeOffset);
        return d > 1e-6 ? d : 1e-6;
    }
    // Intersects a world ray with the geometry in its local space; on a hit
    // the ray's hit record is updated (its origin, direction and bounds are
    // not).
    bool collide(Ray* ray) const;
    // collide for a geometry placed by the inverse of a linear part and a
    // translation.
    static bool collideLocal(const AbstractGeometry& geometry, const GableMath::Mat3<double>& inverse,
                             const GableMath::Vec3<double>& translation, Ray* ray);
    // The same for a shadow ray: stops at the first hit in the ray's range
    // (the geometry's occluded).
    static bool occludedLocal(const AbstractGeometry& geometry, const GableMath::Mat3<double>& inverse,
                              const GableMath::Vec3<double>& translation, Ray* ray);
    std::array<float, 4> primitiveUvBBox(int primitive) const;
    // Resolves the links of the instance material.
    void resolveLinks(const LinkResolver& resolver);

    // --- materials (engine only) ------------------------------------------
    // The material of a material index: the instance material first (unless
    // it is a fallback), then the geometry's, then the fallback, then the
    // scene's default material; null when there is none of these.
    const AbstractMaterial* materialFromId(int materialIndex) const;
    // The material of a primitive (of its material index).
    const AbstractMaterial* primitiveMaterial(int primitive) const;
    // True when a material of the geometry's material indices is the
    // receptor of that index.
    bool hasReceptorIndex(int receptor) const;
    // The geometry's primitive count, or 0 when every material index
    // resolves to a null material that is no receptor (an invisible
    // instance, left out of the hierarchy).
    int32_t numPrimitives() const;

    // --- preparation (engine only) ----------------------------------------
    // The instance's preparation job: self-intersection offsets, default
    // material, uv rotation and the light distribution over the emitting
    // primitives. False only when the geometry's preparation failed.
    bool prepare(const PrepareData& data);

    // --- path vertices (engine only; const, called from render threads) ---
    // Fills a vertex that holds its primitive index and surface parameters.
    // hitLane: the hit's lane in the tree (Ray::hitLane) when the
    // geometry reads the hit triangle's corners there, else 0.
    void setBounceData(Bounce* b, uintptr_t hitLane = 0) const;
    // Fills a vertex from a ray's hit on this instance.
    void setBounceCollided(Bounce* b, const Ray& ray) const;
    // Draws a point on the emitting primitives (u2 picks the primitive and is
    // reused inside it); the vertex's light-sampling density is set.
    void sampleEmitter(Bounce* b, double u1, double u2) const;
    // Draws a point on one primitive; its area density goes to the vertex's
    // receptor density.
    void samplePrimitive(Bounce* b, int primitive, double u1, double u2) const;
    // uv quantities in the vertex's tangent frame, for normal shaders.
    GableMath::Vec2<float> uvDiffTS(const Bounce& b, GableMath::Vec2<float> d) const;
    GableMath::Vec2<float> uvBumpTS(const Bounce& b, GableMath::Vec2<float> g) const;

    // The light importance of the instance (the total weight of its light
    // distribution).
    double lightWeight() const { return lightDistribution.totalWeight(); }

    // The light-sampling density of a hit on an emitting point: its
    // importance over the instance's total light weight, and 0 when the
    // instance carries no light weight at all.
    static float lightSamplingFactor(float importance, double totalLightWeight);

    // The "instance" element. Reading reports through the reader's error
    // state and always returns an instance.
    static Instance readFromScene(GableIO::Reader* reader);
    void writeToScene(GableIO::Writer* writer) const;

    int32_t seed = 0;
    // Applied to row vectors (u, v, 1).
    GableMath::Mat3<float> uvMatrix;
    GableMath::Vec2<float> uvOffset{0.f, 0.f};
    float safeScale = 1.f;
    float safeOffset = 0.f;
    std::string geometryName;
    // A node of the material family (possibly a link or a multi material).
    std::shared_ptr<AbstractSceneNode> material;
    // 0: the instance material goes first; 1: it only stands in.
    int32_t materialFallback = 0;
    // The scene's default material, set by prepare; not owned.
    const AbstractMaterial* defaultMaterial = nullptr;
    // The emitting primitives with their importance weights; its total is
    // the instance's light importance. Set by prepare.
    DiscreteDistribution<int32_t> lightDistribution;
    // Per emitting material, the summed world area of its primitives.
    std::unordered_map<const AbstractMaterial*, double> emittingArea;

private:
    void buildLightDistribution();
    double geometrySafeDist(int primitive) const;
    const AbstractMaterial* ownMaterial() const;
    const AbstractMaterial* resolveMaterial(int materialIndex) const;

    // Fixed by prepare: the instance material as a material (for the node
    // it was taken from) and the resolved material of each material index.
    const AbstractSceneNode* m_ownMaterialFor = nullptr;
    const AbstractMaterial* m_ownMaterial = nullptr;
    std::vector<const AbstractMaterial*> m_materialTable;
    // Per entry of m_materialTable, the texture coordinates of a surface
    // point whose UV is (+0, +0) (every point of a mesh without UVs), placed
    // as every vertex's are: fixed by prepare.
    std::vector<GableMath::Vec2<float>> m_zeroUvPlaced;
    // The geometry's safeDist, when uniformSafeDist (fixed by prepare).
    bool m_uniformSafeDist = false;
    double m_geometrySafeDist = 0.0;
    // emittingArea as a short list for the render threads (an instance has
    // one or a few emitting materials), fixed by prepare.
    std::vector<std::pair<const AbstractMaterial*, float>> m_emittingAreaList;
    // Per element of lightDistribution, the area density the geometry gives
    // a point drawn on it, when that density is uniform over a primitive
    // (empty otherwise); fixed by prepare.
    std::vector<float> m_emitterAreaDensity;
};
