#pragma once

#include <memory>
#include <string>
#include <vector>

#include "distributions/areadistribution.h"

class AbstractMaterial;
class AbstractSceneNode;
class Bounce;
class Instance;
class PrepareData;
struct InstrumentSample;
struct LinkResolver;

// What the instruments that measure light on the surfaces of a material
// (light map, material irradiance) share: flagging the material as a
// receptor, the area distribution of its surfaces, the area comment and
// the filling of an eye-path origin on a receptor surface.
namespace ReceptorSurfaces {

// Gives a material that is no receptor yet the next receptor index of the
// process (an atomic counter that is never reset); a material that already
// has one keeps it. Returns the material's index.
int32_t flagReceptor(const AbstractMaterial& material);

// The surface view of one scene instance for an area distribution; it
// keeps the instance, so a chosen primitive can be sampled.
class InstanceSurface : public ReceptorSurface
{
public:
    explicit InstanceSurface(const Instance& instance) : m_instance(instance) {}
    const Instance& instance() const { return m_instance; }

    bool hasReceptorIndex(int receptorIndex) const override;
    uint32_t numPrimitives() const override;
    bool primitiveHasReceptor(uint32_t primitive, int receptorIndex) const override;
    double primitiveArea(uint32_t primitive) const override;
    GableMath::Vec4<float> primitiveUvBBox(uint32_t primitive) const override;

private:
    const Instance& m_instance;
};

// An area distribution together with the instance views it points to
// (shared between copies of an instrument).
struct Receptor
{
    AreaDistribution distribution;
    std::vector<std::shared_ptr<const InstanceSurface>> views;

    // Adds every instance in order, each once its own preparation in the
    // context has finished.
    void build(const PrepareData& data, const std::vector<const Instance*>& instances, int receptorIndex);
    double area() const { return distribution.distribution.totalWeight(); }
    // A uniformly distributed point of the receptor's surfaces from two
    // numbers; the vertex's area density becomes 1 / area. False when the
    // receptor has no surface.
    bool samplePoint(Bounce* vertex, double u1, double u2) const;
};

// The instances of the context's scene, in scene order; none stand-alone.
std::vector<const Instance*> sceneInstances(const PrepareData& data);

// The material named by a link parameter: the scene's lookup, else the
// library's. Null when there is none or it is no material.
std::shared_ptr<const AbstractMaterial> lookupMaterial(const LinkResolver& resolver, const std::string& name);
// The end of a material's link chain; null when it is no material.
std::shared_ptr<const AbstractMaterial> followLinks(const std::shared_ptr<const AbstractMaterial>& material);

// A float printed with 9 significant digits, trailing zeros dropped.
std::string formatArea(float area);
// The float of a comment word; false (with a warning naming the word) when
// it is no number or out of the float range.
bool parseArea(const std::string& word, float* area);

// A sample that measures nothing: weight and point weight 0, so that the
// direction test of a connection gives no weight back (the rest of the
// sample may be an earlier point's).
void rejectSample(InstrumentSample* sample);
// Fills a sample from a vertex on a receptor surface: the sensor point is
// the vertex's texture coordinates, the weight pointWeight. The sample is
// rejected (and nothing else written) when the coordinates lie outside the
// window (bounds inclusive), the vertex has no instance or its light-side
// direction lies behind the geometric normal.
void fillSample(InstrumentSample* sample, const Bounce& vertex, float umin, float vmin, float umax, float vmax,
                float pointWeight);
// The texture-coordinate area per world-space area at the vertex.
float dUVdS(const Bounce& vertex);

} // namespace ReceptorSurfaces
