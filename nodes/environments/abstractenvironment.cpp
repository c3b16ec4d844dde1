#include "nodes/environments/abstractenvironment.h"

#include "core/lightsample.h"
#include "core/samplers/abstractsampler.h"
#include "nodes/materials/abstractmaterial.h"

namespace {
constexpr float kInvFourPi = 0.07957747f;

// A generic material with an empty name whose BSDF is black: environment
// vertices answer material queries as a black, non-scattering surface.
std::shared_ptr<AbstractMaterial const> makeEnvironmentMaterial()
{
    auto node = AbstractSceneNode::createObject("material", "generic", "");
    auto material = std::dynamic_pointer_cast<AbstractMaterial const>(node);
    if (!material)
        return nullptr;
    if (auto bsdf = AbstractSceneNode::createObject("bsdf", "black", "bsdf"))
        material->setChild(bsdf);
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

float AbstractEnvironment::sampleProbability(const Vec3f&) const
{
    return kInvFourPi;
}
