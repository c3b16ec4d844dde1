/*
 * Turns the scene instances that carry a receptor index into an area-weighted set of primitives,
 * and turns points on them into instrument samples. A material is flagged first, because its index
 * is what build passes to the distribution to pick matching primitives. samplePoint then draws
 * from that distribution and completes a vertex, whose texture coordinates fillSample checks
 * against a window and copies into the sample. The remaining helpers resolve material links and
 * convert areas to and from text.
 */
#include "nodes/instruments/receptorsurfaces.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/bounce.h"
#include "core/instance.h"
#include "core/preparedata.h"
#include "core/scene.h"
#include "gabletypes/gablelog.h"
#include "geometries/abstractgeometry.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/materials/abstractmaterial.h"
#include "platform/numeric.h"

namespace ReceptorSurfaces {

int32_t flagReceptor(const AbstractMaterial& material)
{
    static std::atomic<int32_t> next{0};
    // A negative index means the material is not flagged yet; the first one flagged in the process
    // gets 0, the next 1.
    if (material.receptorIndex < 0)
        material.setReceptorIndex(next.fetch_add(1));
    return material.receptorIndex;
}

bool InstanceSurface::hasReceptorIndex(int receptorIndex) const
{
    return m_instance.hasReceptorIndex(receptorIndex);
}

uint32_t InstanceSurface::numPrimitives() const
{
    const int32_t n = m_instance.numPrimitives();
    // A negative count must not reach the cast, where -1 would become 4294967295 primitives.
    return n > 0 ? static_cast<uint32_t>(n) : 0u;
}

bool InstanceSurface::primitiveHasReceptor(uint32_t primitive, int receptorIndex) const
{
    const AbstractMaterial* m = m_instance.primitiveMaterial(static_cast<int>(primitive));
    return m && m->receptorIndex == receptorIndex;
}

double InstanceSurface::primitiveArea(uint32_t primitive) const
{
    if (!m_instance.geometry)
        return 0.0;
    const double a = m_instance.geometry->primitiveArea(static_cast<int>(primitive), m_instance.transformation);
    // The comparison is false for NaN as well as for negative areas, so either contributes zero
    // weight.
    return a > 0.0 ? a : 0.0;
}

GableMath::Vec4<float> InstanceSurface::primitiveUvBBox(uint32_t primitive) const
{
    const std::array<float, 4> b = m_instance.primitiveUvBBox(static_cast<int>(primitive));
    return GableMath::Vec4<float>(b[0], b[1], b[2], b[3]);
}

void Receptor::build(const PrepareData& data, const std::vector<const Instance*>& instances, int receptorIndex)
{
    for (const Instance* instance : instances) {
        if (!instance)
            continue;
        // The wait has to precede addInstance, which works from the instance's primitives and
        // their areas.
        data.waitInstancePrepare(instance);
        auto view = std::make_shared<const InstanceSurface>(*instance);
        // The distribution refers to the view by address, so shared ownership here keeps it alive,
        // also for copies of the receptor. The view itself only references the instance, which
        // must outlive both.
        views.push_back(view);
        distribution.addInstance(*view, receptorIndex);
    }
}

bool Receptor::samplePoint(Bounce* vertex, double u1, double u2) const
{
    float probability = 0.f;
    // u2 goes in by address, so samplePrimitive below receives whatever value the selection leaves
    // in it; the two calls cannot be swapped.
    const ReceptorPrimitive p = distribution.sample(&u2, &probability);
    if (!p.instance)
        return false;
    // The downcast holds because build adds only InstanceSurface views.
    const Instance& instance = static_cast<const InstanceSurface*>(p.instance)->instance();
    instance.samplePrimitive(vertex, static_cast<int>(p.primitive), u1, u2);
    vertex->instance = &instance;
    // Scales the density within the primitive by the chance of picking it: with areas 1 and 3, the
    // larger is picked with probability 3/4, and 1/3 * 3/4 gives 1/4, one over the total.
    vertex->areaPdfFactor *= probability;
    return true;
}

std::vector<const Instance*> sceneInstances(const PrepareData& data)
{
    std::vector<const Instance*> out;
    if (const Scene* scene = data.scene())
        for (const auto& i : scene->instances)
            out.push_back(i.get());
    return out;
}

std::shared_ptr<const AbstractMaterial> lookupMaterial(const LinkResolver& resolver, const std::string& name)
{
    return std::dynamic_pointer_cast<const AbstractMaterial>(resolver.object("material", name));
}

std::shared_ptr<const AbstractMaterial> followLinks(const std::shared_ptr<const AbstractMaterial>& material)
{
    if (!material)
        return nullptr;
    return std::dynamic_pointer_cast<const AbstractMaterial>(AbstractSceneNode::effectiveNode(material));
}

std::string formatArea(float area)
{
    std::ostringstream s;
    // Nine significant digits are enough for any float to survive the round trip through text;
    // 0.1f prints as 0.100000001.
    s.precision(9);
    s << static_cast<double>(area);
    return s.str();
}

bool parseArea(const std::string& word, float* area)
{
    const char* begin = word.c_str();
    char* end = nullptr;
    // A successful conversion does not clear errno, so a stale ERANGE would reject a good number.
    errno = 0;
    const float v = platform::strtofC(begin, &end);
    if (end == begin) {
        GABLE_LOG_WARN("'{} is not a valid float, skipping.", word);
        return false;
    }
    if (errno == ERANGE) {
        GABLE_LOG_WARN("'{} is out of float range, skipping.", word);
        return false;
    }
    *area = v;
    return true;
}

float dUVdS(const Bounce& vertex)
{
    if (!vertex.instance || !vertex.instance->geometry)
        return 0.f;
    return vertex.instance->geometry->dUVdS(vertex.primitive, vertex.uv, vertex.instance->transformation, 0);
}

void rejectSample(InstrumentSample* sample)
{
    sample->weight = 0.f;
    sample->pointWeight = 0.f;
}

void fillSample(InstrumentSample* sample, const Bounce& vertex, float umin, float vmin, float umax, float vmax,
                float pointWeight)
{
    const float u = vertex.shadingCoords[Bounce::TexU];
    const float v = vertex.shadingCoords[Bounce::TexV];
    // Writing the direction test as a negated comparison also rejects a product of exactly 0 and
    // NaN.
    if (u < umin || u > umax || v < vmin || v > vmax || !vertex.instance || !(vertex.geometricNormal.dot(vertex.kL) > 0.f)) {
        rejectSample(sample);
        return;
    }
    sample->sensorPoint.x = u;
    sample->sensorPoint.y = v;
    sample->uv = GableMath::Vec2<float>(u, v);
    sample->position = vertex.position;
    sample->direction = vertex.kL;
    sample->normal = vertex.geometricNormal;
    sample->tangent = vertex.tangent;
    sample->positionPdf = vertex.areaPdfFactor;
    // One over the hemisphere's 2 pi steradians, about 0.159: the density of a uniform direction
    // on the normal's side.
    sample->directionPdf = static_cast<float>(0.5 / 3.14159265358979323846);
    sample->atInfinity = false;
    sample->offSurface = false;
    sample->instance = const_cast<Instance*>(vertex.instance);
    sample->weight = pointWeight;
    sample->pointWeight = pointWeight;
}

} // namespace ReceptorSurfaces
