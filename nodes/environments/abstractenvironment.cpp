#include "nodes/environments/abstractenvironment.h"

#include "core/lightsample.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/materials/abstractmaterial.h"

namespace {
constexpr float kInvFourPi = 0.07957747f;

// A generic material with an empty name whose BSDF is black: environment
// vertices answer material queries as a black, non-scattering surface.
// Without a black BSDF type no such material can be prepared, so there is
// none (vertices on the environment then carry no material).
std::shared_ptr<AbstractMaterial const> makeEnvironmentMaterial()
{
    auto bsdf = AbstractSceneNode::createObject("bsdf", "black", "bsdf");
    if (!bsdf)
        return nullptr;
    auto material = std::dynamic_pointer_cast<AbstractMaterial const>(
        AbstractSceneNode::createObject("material", "generic", ""));
    if (!material || !material->setChild(bsdf))
        return nullptr;
    return material;
}
} // namespace

AbstractEnvironment::AbstractEnvironment(const std::string& name)
    : SceneNodeFamily(name), material(makeEnvironmentMaterial())
{
}

bool AbstractEnvironment::prepareClass(const PrepareData& data) const
{
    return !material || material->prepare(data);
}

void AbstractEnvironment::addRadiance(StokesVectors*, const Vec3f&, const Vec3f&) const
{
}

bool AbstractEnvironment::radianceEverywhere(uint32_t, SSVec*) const
{
    return false;
}

void AbstractEnvironment::sampleWavelengths(LightSample* sample, float u, const Vec3f&) const
{
    sample->setUniformWavelengths(u);
}

float AbstractEnvironment::approxAverageRadiantImportance() const
{
    return 0.f;
}

bool AbstractEnvironment::isLightSource(const ShaderContext&) const
{
    return true;
}

AbstractEnvironment::Vec3f AbstractEnvironment::sampleDirection(AbstractSampler* sampler, float* pdf) const
{
    *pdf = kInvFourPi;
    return sampler->sampleUnitSphereF();
}

AbstractEnvironment::Vec3f AbstractEnvironment::sampleDirectionOnly(AbstractSampler* sampler) const
{
    float pdf = 0.f;
    return sampleDirection(sampler, &pdf);
}

AbstractEnvironment::Vec3f AbstractEnvironment::directionFromNumbers(double, double) const
{
    return Vec3f(0.f, 0.f, 1.f);
}

float AbstractEnvironment::sampleProbability(const Vec3f&) const
{
    return kInvFourPi;
}
