#include "nodes/materials/genericmaterial.h"

#include "core/stokesvectors.h"

// Every scattering slot below answers for the BSDF bound by prepareClass.
// No BSDF type can be bound yet (the BSDF family is not part of the engine),
// so a generic material never prepares and the slots keep the answers of a
// material without a BSDF: nothing sampled, zero density, decay and product,
// no transmission, no pass-through.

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

bool GenericMaterial::prepareType(const PrepareData&) const { return bsdf != nullptr; }

void GenericMaterial::sampleBrdfPdf(Bounce*, AbstractSampler*) const {}

float GenericMaterial::pdf(const Bounce&, bool) const { return 0.f; }

float GenericMaterial::decay(const Bounce&, const Vec3f&, bool) const { return 0.f; }

void GenericMaterial::multiplyBsdf(StokesVectors* sv, const Bounce&) const
{
    sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
}

SSVec GenericMaterial::dispersionPdfRatios(const Bounce&) const { return SSVec(1.f); }

bool GenericMaterial::hasZeroTransmission(const Bounce&) const { return true; }

bool GenericMaterial::mayHavePassthrough(bool) const { return false; }

float GenericMaterial::passthroughProba(const Bounce&, const Vec3f&) const { return 0.f; }

bool GenericMaterial::isPureSpecular(const Bounce&) const { return false; }

void GenericMaterial::multDispersionPdfRatios(StokesVectors* sv, const Bounce& bounce) const
{
    sv->spectralFactor = sv->spectralFactor * dispersionPdfRatios(bounce);
}
