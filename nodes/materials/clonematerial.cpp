/*
 * Stands in for another material by passing each scattering and emission call on to the one its
 * "target" link resolves to. prepareType looks that material up and keeps it in source, which the
 * operations then read, so preparation has to come before rendering. With source null, sampling
 * and the Stokes calls do nothing and the density calls give 0. The remaining queries then fall
 * back to the AbstractMaterial answers.
 */
#include "nodes/materials/clonematerial.h"

#include <memory>

#include "core/stokesvectors.h"
#include "nodes/materials/linkedmaterial.h"

// Before a successful preparation there is no source; the operations then
// answer as an inert linked material does instead of following a null
// pointer.

CloneMaterial::CloneMaterial(const std::string& name) : DeclaredNode(name)
{
    // Drops the child slots set up by the base, so that "target" is the one child declared here.
    clearChildStructure();
    // The link is made directly rather than by type name, so that it is the
    // family's link whatever else a process registered as "linked".
    addChild(std::make_shared<LinkedMaterial>("target"), true);
}

bool CloneMaterial::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name == "target") {
        // The new link is filled before it is installed: if it refuses the value, the && stops and
        // the present child stays in place.
        auto link = std::make_shared<LinkedMaterial>("target");
        return link->setParameter("target", value) && setChild(link);
    }
    if (name == "softlink")
        return value.toBool();
    return DeclaredNode::setParameter(name, value);
}

bool CloneMaterial::prepareType(const PrepareData&) const
{
    // Only a raw pointer is kept, so the target must be owned elsewhere for as long as the clone
    // is used. It is stored before the test, so a failed lookup also clears a source bound
    // earlier.
    source = getEffectiveChild<AbstractMaterial>("target").get();
    if (!source)
        return false;
    // These are copies of the pointers as they stand now; a later change in the source reaches the
    // clone only through another preparation.
    bulkMedium = source->bulkMedium;
    normalShader = source->normalShader;
    emitter = source->emitter;
    return true;
}

void CloneMaterial::sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const
{
    if (source)
        source->sampleBrdfPdf(bounce, sampler);
}

void CloneMaterial::sampleEmissionPdf(Bounce* bounce, AbstractSampler* sampler) const
{
    if (source)
        source->sampleEmissionPdf(bounce, sampler);
}

float CloneMaterial::edf(const Bounce& bounce) const { return source ? source->edf(bounce) : 0.f; }

float CloneMaterial::pdf(const Bounce& bounce, bool eyePath) const
{
    return source ? source->pdf(bounce, eyePath) : 0.f;
}

float CloneMaterial::decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const
{
    return source ? source->decay(bounce, known, eyePath) : 0.f;
}

// Without a source the vectors keep the value they came with; they are not set to zero.
void CloneMaterial::multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const
{
    if (source)
        source->multiplyBsdf(sv, bounce);
}

void CloneMaterial::setEmission(StokesVectors* sv, const Bounce& bounce, float scale) const
{
    if (source)
        source->setEmission(sv, bounce, scale);
}

SSVec CloneMaterial::dispersionPdfRatios(const Bounce& bounce) const
{
    // The qualified name calls the base version directly. An unqualified call would dispatch back
    // to this override and recurse without end.
    return source ? source->dispersionPdfRatios(bounce) : AbstractMaterial::dispersionPdfRatios(bounce);
}

bool CloneMaterial::hasZeroTransmission(const Bounce& bounce) const
{
    return source ? source->hasZeroTransmission(bounce) : AbstractMaterial::hasZeroTransmission(bounce);
}

bool CloneMaterial::mayHavePassthrough(bool mediaDiffer) const
{
    return source ? source->mayHavePassthrough(mediaDiffer) : AbstractMaterial::mayHavePassthrough(mediaDiffer);
}

float CloneMaterial::passthroughProba(const Bounce& bounce, const Vec3f& known) const
{
    return source ? source->passthroughProba(bounce, known) : AbstractMaterial::passthroughProba(bounce, known);
}

bool CloneMaterial::isPureSpecular(const Bounce& bounce) const
{
    return source ? source->isPureSpecular(bounce) : AbstractMaterial::isPureSpecular(bounce);
}

bool CloneMaterial::isNull() const { return source ? source->isNull() : AbstractMaterial::isNull(); }

AbstractMaterial::Vec3f CloneMaterial::shadedNormalTS(const Bounce& bounce) const
{
    return source ? source->shadedNormalTS(bounce) : AbstractMaterial::shadedNormalTS(bounce);
}

AbstractMaterial::Vec3f CloneMaterial::shadedNormalWS(const Bounce& bounce, const Vec3f& n) const
{
    return source ? source->shadedNormalWS(bounce, n) : AbstractMaterial::shadedNormalWS(bounce, n);
}
