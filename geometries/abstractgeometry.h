#pragma once

#include "core/parameter.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/mat.h"
#include "gabletypes/transformation.h"
#include "gabletypes/vec.h"
#include "intersectors/arbor/aabb.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace GableIO {
class Reader;
class Writer;
}
class AbstractMaterial;
class AbstractSceneNode;
class PrepareData;
class Ray;
struct LinkResolver;

// The base of every renderable shape (mesh, sphere, cone, ray set). Not a
// scene node: created by its static reader or directly by importers, placed
// in the world only through instances. Everything it answers is in its own
// local coordinates.
class AbstractGeometry
{
public:
    using NodePtr = std::shared_ptr<AbstractSceneNode>;

    // What a path vertex takes from its primitive at a point (local
    // coordinates): the answers of pos, shadingNormal, geometricNormal, uv,
    // tangentVector and matId at once.
    struct SurfacePoint
    {
        GableMath::Vec3<double> position;
        GableMath::Vec3<float> shadingNormal;
        GableMath::Vec3<float> geometricNormal;
        GableMath::Vec3<float> tangent;
        GableMath::Vec2<float> uv;
        int32_t matId = 0;
        // Set by a shape whose shadingNormal is of unit length (or zero) and
        // whose tangent is a unit vector perpendicular to it: the filler of
        // an untransformed instance then takes the frame as it is instead of
        // normalising it again. (Such a tangent may be tangentVector's made
        // perpendicular to the normal, as the filler would make it.)
        bool orthonormalFrame = false;
        // Set by a shape that keeps the unit geometric normal of the point
        // (unitNormal of geometricNormal, bit for bit): the filler of an
        // untransformed instance then takes it instead of normalising again.
        bool unitGeometricNormalSet = false;
        GableMath::Vec3<float> unitGeometricNormal;
    };

    // The unit vector along v by one square root and one division (v
    // itself when it has no length): the normalisation of an instance's
    // surface frame, and of what a shape keeps for it.
    static GableMath::Vec3<float> unitNormal(const GableMath::Vec3<float>& v)
    {
        const float l = v.length();
        return l > 0.f ? v * (1.f / l) : v;
    }

    AbstractGeometry() = default;
    AbstractGeometry(const AbstractGeometry&) = delete;
    AbstractGeometry& operator=(const AbstractGeometry&) = delete;
    virtual ~AbstractGeometry();

    virtual std::string typeName() const = 0;
    virtual GableMath::Vec3<double> pos(int prim, const GableMath::Vec2<float>& uv) const = 0;
    virtual GableMath::Vec3<float> shadingNormal(int prim, const GableMath::Vec2<float>& uv) const = 0;
    virtual GableMath::Vec3<float> geometricNormal(int prim, const GableMath::Vec2<float>& uv) const = 0;
    virtual GableMath::Vec2<float> uv(int prim, const GableMath::Vec2<float>& uv) const = 0;
    virtual int32_t matId(int prim) const;
    virtual std::vector<int32_t> allMatIds() const;
    virtual GableMath::Mat3<float> uvDifferentialSpace(int prim, const GableMath::Vec2<float>& uv) const = 0;
    virtual GableMath::Vec3<float> tangentVector(int prim, const GableMath::Vec2<float>& uv) const = 0;
    // The six answers above in one call; a shape whose answers share work
    // (the mesh fetches its triangle once) gives them together.
    virtual void surfacePoint(int prim, const GableMath::Vec2<float>& uv, SurfacePoint* out) const;
    // surfacePoint of a hit that the engine's own tree found, given the
    // lane of the leaf whose test gave it (Ray::hitLane, non-zero); called
    // only for instances for which takesHitLanes answered true. The
    // same point bit for bit; base: surfacePoint.
    virtual void surfacePointAtHit(int prim, const GableMath::Vec2<float>& uv, uintptr_t hitLane,
                                   SurfacePoint* out) const
    {
        (void)hitLane;
        surfacePoint(prim, uv, out);
    }
    // Whether the prepared geometry, placed by an instance whose placement
    // is the identity (placedAsIs) or not, fills its hits' points from the
    // tree's lanes: where the lanes hold its own corners bit for bit, and
    // reading them spares reads elsewhere. Base false.
    virtual bool takesHitLanes(bool placedAsIs) const
    {
        (void)placedAsIs;
        return false;
    }
    virtual GableMath::Vec2<float> samplePrimitiveArea(int prim, float u, float v,
                                                       const GableMath::Transformation& transformation,
                                                       float* pdf) const = 0;
    // Whether the density samplePrimitiveArea gives is the same for every
    // (u, v) of a primitive (a uniform draw over a flat primitive), so that
    // a caller may keep it per primitive and pass no pdf. Base false.
    virtual bool uniformPrimitiveAreaDensity() const { return false; }
    virtual float primitiveAreaPdfFactor(int prim, const GableMath::Vec2<float>& uv,
                                         const GableMath::Transformation& transformation) const = 0;
    virtual float primitiveArea(int prim, const GableMath::Transformation& transformation) const = 0;
    virtual float dUVdS(int prim, const GableMath::Vec2<float>& uv, const GableMath::Transformation& transformation,
                        int set) const = 0;
    virtual std::array<float, 4> primitiveUvBBox(int prim, const GableMath::Mat3<float>& uvMatrix,
                                                 const GableMath::Vec2<float>& uvOffset) const = 0;
    virtual double safeDist(int prim) const;
    // True when safeDist gives one distance for every primitive, so that an
    // instance can keep it from its preparation. Base false.
    virtual bool uniformSafeDist() const;
    virtual bool collide(Ray* ray) const = 0;
    // Whether anything lies within the ray's range: stops at the first hit
    // found (written into the ray like collide's), for shadow rays. Base:
    // collide.
    virtual bool occluded(Ray* ray) const { return collide(ray); }
    virtual const AABB<double>& boundingBox() const = 0;
    // A box around the geometry mapped by m (column form) and then moved by
    // t. Base: the box of the eight mapped corners of boundingBox(), which
    // under a rotation can be much larger than the mapped shape.
    virtual AABB<double> placedBoundingBox(const GableMath::Mat3<double>& m, const GableMath::Vec3<double>& t) const;
    virtual std::string stats() const;
    virtual bool prepareType(const PrepareData& data);
    virtual int32_t numPrimitives() const = 0;
    virtual ParameterList parameters() const;
    virtual bool setParameter(const std::string& name, const GableTypes::Value& value);
    virtual void writeData(GableIO::Writer* writer) const;
    virtual bool readData(GableIO::Reader* reader);

    // The material of a material index, as a path vertex uses it: the layer
    // material for that index when there is one, else what the geometry's
    // own material (a link, a multi material or a plain material) gives for
    // the index, else null.
    const AbstractMaterial* material(int materialIndex) const;
    const NodePtr& materialNode() const { return m_material; }
    void setMaterialNode(const NodePtr& node) { m_material = node; }
    void addLayerRef(int materialIndex, const std::vector<std::string>& layerPath);
    const std::unordered_map<int32_t, std::vector<std::string>>& layerRefs() const { return m_layerRefs; }
    // Resolves the material's links and, when the resolver has a scene whose
    // layers are known, builds the layer material: for every material index
    // with a layer path whose layers give a material, a copy of it.
    void resolveLinks(const LinkResolver& resolver);
    bool prepare(const PrepareData& data);

    // Reads a "geometry" element (the reader stands on its start); null on
    // an error, which is raised on the reader.
    static std::unique_ptr<AbstractGeometry> readFromScene(GableIO::Reader* reader);
    void writeToScene(GableIO::Writer* writer) const;

    std::string name;

protected:
    // The corners (x, y) .. (x + 1, y + 1) mapped by the uv placement.
    static std::array<float, 4> unitSquareUvBBox(const GableMath::Mat3<float>& m, const GableMath::Vec2<float>& o);

private:
    NodePtr m_material;
    NodePtr m_layerMaterial;
    std::unordered_map<int32_t, std::vector<std::string>> m_layerRefs;
};
