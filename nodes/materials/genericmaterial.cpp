#include "nodes/materials/genericmaterial.h"

#include "core/bounce.h"
#include "core/stokesvectors.h"
#include "nodes/bsdfs/abstractbsdf.h"

// Every scattering slot below answers for the BSDF bound by prepareClass
// (the "bsdf" child, links followed), exactly as light transport's shortcut
// through the base member bsdf does. A material that did not prepare has no
// BSDF and answers as one that scatters nothing: nothing sampled, zero
// density, decay and product, no transmission, no pass-through.

GenericMaterial::GenericMaterial(const std::string& name) : DeclaredNode(name)
{
    if (Ptr lambertian = createObject("bsdf", "lambertian", "bsdf"))
        addChild(lambertian, true);
    else
        addChild("bsdf", "bsdf");
}

AbstractSceneNode::ConstPtr GenericMaterial::bsdfNode() const
{
    for (const ConstPtr& c : fixedChildren())
        if (c && c->name() == "bsdf")
            return effectiveNode(c);
    return nullptr;
}

bool GenericMaterial::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (DeclaredNode::setParameter(name, value))
        return true;
    ConstPtr node = bsdfNode();
    if (!node)
        return false;
    // Children are shared between copies of a material: the BSDF is changed
    // for every material that holds it, as when it is set directly.
    return const_cast<AbstractSceneNode*>(node.get())->setParameter(name, value);
}

bool GenericMaterial::setBsdfChild(const ConstPtr& child) const
{
    ConstPtr node = bsdfNode();
    return node && node->setChild(child);
}

bool GenericMaterial::prepareType(const PrepareData&) const
{
    // Passthrough, pure specularity and transmission are the BSDF's answers.
    fixedAnswers = bsdf ? bsdf->fixedAnswers : 0;
    return bsdf != nullptr;
}

void GenericMaterial::sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const
{
    if (bsdf)
        bsdf->samplePdf(bounce, sampler);
}

int GenericMaterial::drawNumbers() const { return bsdf ? bsdf->drawNumbers() : 0; }

float GenericMaterial::sampleBrdfWithDensity(Bounce* bounce, AbstractSampler* sampler) const
{
    return bsdf ? bsdf->sampleWithDensity(bounce, sampler) : -1.f;
}

float GenericMaterial::pdf(const Bounce& bounce, bool eyePath) const
{
    if (!bsdf)
        return 0.f;
    return eyePath ? bsdf->pdf(bounce, bounce.kEt, bounce.kLt, true) : bsdf->pdf(bounce, bounce.kLt, bounce.kEt, false);
}

float GenericMaterial::decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const
{
    return bsdf ? bsdf->decay(bounce, known, eyePath) : 0.f;
}

void GenericMaterial::multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const
{
    if (!bsdf) {
        sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
        return;
    }
    bsdf->multiplyAtVertex(sv, bounce);
}

SSVec GenericMaterial::dispersionPdfRatios(const Bounce& bounce) const
{
    return bsdf ? bsdf->dispersionPdfRatios(bounce) : SSVec(1.f);
}

bool GenericMaterial::hasZeroTransmission(const Bounce& bounce) const
{
    return bsdf ? bsdf->hasZeroTransmission(bounce) : true;
}

bool GenericMaterial::mayHavePassthrough(bool mediaDiffer) const
{
    return bsdf ? bsdf->mayHavePassthrough(mediaDiffer) : false;
}

float GenericMaterial::passthroughProba(const Bounce& bounce, const Vec3f& known) const
{
    return bsdf ? bsdf->passthroughProba(bounce, known) : 0.f;
}

bool GenericMaterial::isPureSpecular(const Bounce& bounce) const
{
    return bsdf ? bsdf->isPureSpecular(bounce) : false;
}

void GenericMaterial::multDispersionPdfRatios(StokesVectors* sv, const Bounce& bounce) const
{
    sv->spectralFactor = sv->spectralFactor * dispersionPdfRatios(bounce);
}
