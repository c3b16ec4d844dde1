/*
 * Gives a material its fallback behaviour: opaque, with a decay of 0, and emitting only through an
 * emitter child. The constructor declares the child slots, prepareClass turns them into raw
 * pointers, and the emission and normal operations then forward to those pointers or give a
 * neutral answer when one is null. Preparation therefore has to come first; until then a bound
 * emitter or normal shader has no effect. Scattering is left to the derived types.
 */
#include "nodes/materials/abstractmaterial.h"

#include "core/bounce.h"
#include "core/lightsample.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/materials/axfsvmaterial.h"
#include "nodes/materials/blendmaterial.h"
#include "nodes/materials/bsdfmaterial.h"
#include "nodes/materials/clonematerial.h"
#include "nodes/materials/doublesidedmaterial.h"
#include "nodes/materials/genericmaterial.h"
#include "nodes/materials/idealreflectionpolarizermaterial.h"
#include "nodes/materials/idealtransmissionpolarizermaterial.h"
#include "nodes/materials/linkedmaterial.h"
#include "nodes/materials/multimaterial.h"
#include "nodes/materials/nullmaterial.h"
#include "nodes/media/abstractmedium.h"
#include "nodes/normalshaders/abstractnormalshader.h"

namespace {
// Density of a uniform direction over a hemisphere, 1 / (2 pi).
constexpr float uniformHemispherePdf = 0.15915494f;
} // namespace

AbstractMaterial::AbstractMaterial(const std::string& name) : SceneNodeFamily(name)
{
    // These names are the keys prepareClass looks up, so a rename has to touch both places.
    addChild(AbstractMedium::classNameStatic(), "bulk");
    addChild("normalshader", "bump");
    addChild(AbstractEmitter::classNameStatic(), "emitter");
}

void AbstractMaterial::registerTypes()
{
    // The family's documented order.
    AbstractSceneNode::registerType<GenericMaterial>();
    AbstractSceneNode::registerType<BlendMaterial>();
    AbstractSceneNode::registerType<CloneMaterial>();
    AbstractSceneNode::registerType<DoubleSidedMaterial>();
    AbstractSceneNode::registerType<NullMaterial>();
    AbstractSceneNode::registerType<MultiMaterial>();
    AbstractSceneNode::registerType<BsdfMaterial>(); // also "tabulatedbsdf"
    AbstractSceneNode::registerType<LinkedMaterial>();
    AbstractSceneNode::registerType<AxfSVMaterial>();
    AbstractSceneNode::registerType<IdealReflectionPolarizerMaterial>();
    AbstractSceneNode::registerType<IdealTransmissionPolarizerMaterial>();
}

bool AbstractMaterial::prepareClass(const PrepareData&) const
{
    // Just the raw pointer is kept, so the child must outlive its use in rendering, and replacing
    // a child calls for a new preparation.
    bulkMedium = getEffectiveChild<AbstractMedium>("bulk").get();
    emitter = getEffectiveChild<AbstractEmitter>("emitter").get();
    normalShader = getEffectiveChild<AbstractNormalShader>("bump").get();
    // Only types that declare a "bsdf" child have one; the others keep null
    // and are asked themselves.
    bsdf = getEffectiveChild<AbstractBsdf>("bsdf").get();
    // Cleared on each preparation, so that answers from an earlier one with a different BSDF
    // cannot survive.
    fixedAnswers = 0;
    return true;
}

void AbstractMaterial::sampleEmissionPdf(Bounce* bounce, AbstractSampler* sampler) const
{
    if (emitter) {
        emitter->samplePdf(bounce, sampler);
        return;
    }
    bounce->setKL(sampler->sampleUnitHemisphereF(bounce->normal));
    // Must stay the density of the draw above: a hemisphere spans 2 pi steradians, and 1 / 6.2832
    // = 0.1592.
    bounce->lightPdfCache = uniformHemispherePdf;
}

float AbstractMaterial::sampleBrdfWithDensity(Bounce* bounce, AbstractSampler* sampler) const
{
    sampleBrdfPdf(bounce, sampler);
    // A density cannot be negative, so -1 is distinct from a true density of 0.
    return -1.f;
}

float AbstractMaterial::edf(const Bounce& bounce) const { return emitter ? emitter->pdf(bounce) : 0.f; }

float AbstractMaterial::decay(const Bounce&, const Vec3f&, bool) const { return 0.f; }

void AbstractMaterial::setEmission(StokesVectors* sv, const Bounce& bounce, float scale) const
{
    // The reset comes before the emitter test, so a material without an emitter still leaves valid
    // zero vectors.
    sv->resetZeroAndPolarization(bounce);
    if (!emitter)
        return;
    // The weight stays 1 and scale is applied afterwards; emitsThroughEmitter promises this very
    // sequence, so the two must change together.
    emitter->addEmission(sv, bounce, 1.0f);
    sv->scale *= scale;
}

bool AbstractMaterial::emitsThroughEmitter() const { return true; }

// Ones are right when the direction was drawn without regard to wavelength; a dispersive type has
// to override this.
SSVec AbstractMaterial::dispersionPdfRatios(const Bounce&) const { return SSVec(1.f); }

// This answer and the two pass-through ones below describe the same opaque surface, so a type that
// lets light through has to override them consistently.
bool AbstractMaterial::hasZeroTransmission(const Bounce&) const { return true; }

bool AbstractMaterial::mayHavePassthrough(bool) const { return false; }

float AbstractMaterial::passthroughProba(const Bounce&, const Vec3f&) const { return 0.f; }

bool AbstractMaterial::isPureSpecular(const Bounce&) const { return false; }

bool AbstractMaterial::isNull() const { return false; }

const AbstractMaterial* AbstractMaterial::effectiveMaterial(int) const { return this; }


AbstractMaterial::Vec3f AbstractMaterial::shadedNormalTS(const Bounce& bounce) const
{
    return normalShader ? normalShader->valueTS(bounce.shaderContext()) : Vec3f(0.f, 0.f, 1.f);
}

AbstractMaterial::Vec3f AbstractMaterial::shadedNormalWS(const Bounce& bounce, const Vec3f& n) const
{
    return normalShader ? normalShader->shadeWS(bounce.shaderContext(), n) : n;
}

// The vertex plays no part: both overloads give the same wavelengths for the same u.
void AbstractMaterial::sampleWavelengths(LightSample* ls, float u, const Bounce&) const { sampleWavelengths(ls, u); }

void AbstractMaterial::sampleWavelengths(LightSample* ls, float u) const { ls->setUniformWavelengths(u); }

bool AbstractMaterial::isLightSource(const ShaderContext& ctx) const
{
    return emitter && emitter->isNonZero(ctx);
}

float AbstractMaterial::approxImportance(float area) const
{
    return emitter ? emitter->approxImportance(area) : 0.f;
}

float AbstractMaterial::approxPower(float area) const { return emitter ? emitter->approxPower(area) : 0.f; }

float AbstractMaterial::approxLuminousEmittance(float area) const
{
    return emitter ? emitter->approxLuminousEmittance(area) : 0.f;
}
