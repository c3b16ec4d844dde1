#pragma once

#include "intersectors/arbor/abstractintersector.h"
#include "intersectors/embree/embreeshape.h"

#include <embree3/rtcore.h>

#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

class AbstractGeometry;
class Instance;
class PrepareData;
class Ray;

// The process-wide Embree device, made on first use and never released.
RTCDevice embreeDevice();

// Analytic shapes as Embree user geometries: the placement and size of one
// sphere or cone, in single precision, the user pointer of its callbacks.
struct EmbreeAnalyticData
{
    float radius = 1.0f;
    float rtop = 1.0f;
    GableMath::Mat3<float> matrix;
    GableMath::Mat3<float> inverse;
    GableMath::Vec3<float> translation{0.0f, 0.0f, 0.0f};
    // The placement's inverse and translation in double, to hold a hit
    // found in float to the range of the engine's ray.
    GableMath::Mat3<double> inverseDouble;
    GableMath::Vec3<double> translationDouble{0.0, 0.0, 0.0};
};

// The context of one query: Embree's own first, so that the callbacks and
// filters, which are handed its address, reach the engine's ray through it.
// A ray whose origin is rounded to float may start on the other side of
// the surface it leaves: a ray that leaves nearly along the surface from
// just behind it meets that surface again past its lower bound. The
// callbacks therefore keep only hits where the ray, in double precision,
// crosses the surface past `lower`.
struct EmbreeQuery
{
    RTCIntersectContext context;
    const Ray* ray = nullptr;
    const std::vector<EmbreeShape>* shapes = nullptr;
    // The ray's lower bound; hits are checked only when it is positive.
    double lower = 0.0;
};

void sphereBoundsFunction(const RTCBoundsFunctionArguments* args);
void sphereIntersectFunction(const RTCIntersectFunctionNArguments* args);
void sphereOccludedFunction(const RTCOccludedFunctionNArguments* args);
void coneBoundsFunction(const RTCBoundsFunctionArguments* args);
void coneIntersectFunction(const RTCIntersectFunctionNArguments* args);
void coneOccludedFunction(const RTCOccludedFunctionNArguments* args);

// Ray intersection through Embree 3 in single precision. Meshes that the
// scene flattened (deinstanced) stand in world space in the top-level scene;
// every other mesh has one scene of its own, placed by one Embree instance
// per scene instance; spheres and cones are user geometries. Geometry ID i of
// the top-level scene stands for shape (instance) i.
class EmbreeIntersector : public AbstractIntersector
{
public:
    EmbreeIntersector();
    ~EmbreeIntersector() override;
    EmbreeIntersector(const EmbreeIntersector&) = delete;
    EmbreeIntersector& operator=(const EmbreeIntersector&) = delete;

    // Builds the scene of the given instances (once; a second build fails).
    bool build(const std::vector<std::unique_ptr<Instance>>* instances, const PrepareData& context) override;
    // Builds the scene of shapes already described (once).
    bool buildShapes(std::vector<EmbreeShape> shapes);

    // Shortens the ray to its nearest hit beyond its lower bound; false
    // (ray unchanged) when nothing nearer than its current hit was found.
    bool collide(Ray* ray) const override;
    // True when anything lies within the ray's range, as collide would find
    // it; the ray is left unchanged (Embree reports no hit record here).
    bool occluded(Ray* ray) const override;

    // The Embree geometry of one shape, committed, or null for a type that
    // is not supported.
    RTCGeometry createEmbreeGeometry(RTCDevice device, const EmbreeShape& shape);

    // The description of one placed geometry (instance null: the geometry
    // in its own space).
    static EmbreeShape describe(const AbstractGeometry* geometry, const Instance* instance);

    bool isBuilt() const { return built; }
    // The number of per-mesh scenes made (one per shared mesh).
    size_t meshSceneCount() const { return scenes.size(); }

    // The largest geometry ID Embree offers.
    static constexpr unsigned long long maxInstances = 4294967295ull;

private:
    // The context of a query of the ray.
    EmbreeQuery query(const Ray& ray) const;
    RTCGeometry createTriangleGeometry(RTCDevice device, const EmbreeShape& shape, bool toWorld);
    RTCGeometry createAnalyticGeometry(RTCDevice device, const EmbreeShape& shape);

    RTCScene scene = nullptr;
    bool built = false;
    std::vector<EmbreeShape> shapes;
    std::unordered_map<const void*, RTCScene> meshScenes;
    std::vector<RTCScene> scenes;
    std::vector<RTCGeometry> geometries;
    std::deque<EmbreeAnalyticData> analytic;
};
