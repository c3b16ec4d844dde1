/*
 * Supplies the base medium, which behaves like vacuum: index 1, no absorption, no scattering. Each
 * medium gets an id from a process-wide counter or from its creator, and a key that setPrecedence
 * rebuilds from precedence and id. The optical queries are neutral defaults, so a derived medium
 * needs to override only what differs.
 */
#include "nodes/media/abstractmedium.h"

#include <atomic>

#include "core/stokesvectors.h"

namespace {
std::atomic<uint32_t>& idCounter()
{
    // Starts at 1 because id 0 belongs to the default medium.
    static std::atomic<uint32_t> counter{1};
    return counter;
}
} // namespace

// The key equals the bare id, the same value that precedence 0 would give.
AbstractMedium::AbstractMedium(const std::string& name) : SceneNodeFamily(name), m_mediumId(getNewId())
{
    m_key = m_mediumId;
}

AbstractMedium::AbstractMedium(const std::string& name, const unsigned int& id)
    : SceneNodeFamily(name), m_key(id), m_mediumId(id)
{
}

const std::shared_ptr<AbstractMedium>& AbstractMedium::defaultMedium()
{
    // Built on the first call and shared by all later ones; the explicit id 0 bypasses the
    // counter.
    static const std::shared_ptr<AbstractMedium> medium = std::make_shared<AbstractMedium>("default", 0u);
    return medium;
}

// The atomic increment gives concurrent callers different ids; relaxed order is enough since no
// other data is published through the counter.
uint32_t AbstractMedium::getNewId() { return idCounter().fetch_add(1, std::memory_order_relaxed); }

void AbstractMedium::declareParameters(NodeDeclaration<AbstractMedium>& d)
{
    d.customValue(Parameter(Parameter::Integer_t{}, "precedence", 0, 0, 255),
                  [](const AbstractMedium& m, Parameter& p) { p.assignInt(static_cast<int32_t>(m.m_precedence)); },
                  [](AbstractMedium& m, const GableTypes::Value& value) {
                      bool ok = false;
                      const int number = value.toNumber<int>(&ok);
                      // A value that is not a number fails before the precedence or the key is
                      // touched.
                      return ok && m.setPrecedence(static_cast<uint32_t>(number));
                  });
}

bool AbstractMedium::setPrecedence(uint32_t precedence)
{
    // Taken as unsigned, a negative number is far above 255 and refused.
    if (precedence > 255u)
        return false;
    m_precedence = precedence;
    // The precedence fills the top 8 bits, so it outweighs the id when keys are compared, for ids
    // below 2^24: precedence 2 with id 5 gives 33554432 + 5 = 33554437.
    m_key = (precedence << 24) + m_mediumId;
    return true;
}

float AbstractMedium::n(unsigned int) const { return 1.f; }
float AbstractMedium::a(unsigned int) const { return 0.f; }
float AbstractMedium::k(unsigned int) const { return 0.f; }
SSVec AbstractMedium::packedN(unsigned int) const { return SSVec(1.f); }
SSVec AbstractMedium::packedA(unsigned int) const { return SSVec(0.f); }
SSVec AbstractMedium::packedK(unsigned int) const { return SSVec(0.f); }
SSVec AbstractMedium::packedScattering(unsigned int) const { return SSVec(0.f); }
float AbstractMedium::scatterProbaDensity(unsigned int) const { return 0.f; }
float AbstractMedium::averageN() const { return 1.f; }
float AbstractMedium::averageAbsorbance() const { return 0.f; }
bool AbstractMedium::isDispersive() const { return false; }
bool AbstractMedium::isColoring() const { return false; }
bool AbstractMedium::isScattering() const { return false; }
void AbstractMedium::attenuate(StokesVectors*, float) const {}

AbstractMedium::Vec3f AbstractMedium::sampleScatterPdf(AbstractSampler*, const Vec3f& direction, unsigned int) const
{
    // The direction goes on unchanged and the sampler is not used, in keeping with a scattering
    // density of 0.
    return direction;
}

float AbstractMedium::scatterPdf(const Vec3f&, const Vec3f&, unsigned int) const { return 0.f; }
void AbstractMedium::multiplyScatterVbsdf(StokesVectors*, const Vec3f&, const Vec3f&) const {}
void AbstractMedium::multDispersionPdfRatios(StokesVectors*, unsigned int) const {}
void AbstractMedium::multPassthroughSlaveWlFactors(StokesVectors*, float, unsigned int) const {}
