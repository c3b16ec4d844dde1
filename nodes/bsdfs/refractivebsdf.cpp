#include "nodes/bsdfs/refractivebsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/media/abstractmedium.h"
#include "nodes/roughnesses/abstractroughness.h"
#include "nodes/scalarshaders/abstractscalarshader.h"

RefractiveBsdf::RefractiveBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild("scalarshader", "tsrotation");
    addChild("roughness", "roughness");
    addChild(std::make_shared<FresnelInterfaceLaw>("intlaw"), false);
}

void RefractiveBsdf::declareParameters(Declaration& d)
{
    // Any value is taken: one that is no boolean reads as false.
    d.customValue(Parameter(Parameter::Bool_t{}, "rereflections", true),
                  [](const RefractiveBsdf& b, Parameter& p) { p.assignBool(b.rereflections); },
                  [](RefractiveBsdf& b, const GableTypes::Value& v) {
                      b.rereflections = v.toBool();
                      return true;
                  });
}

bool RefractiveBsdf::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "polarized")
        return DeclaredNode::setParameter(name, value);
    if (!value.toBool())
        GABLE_LOG_WARN("polarized=\"false\" for specular materials is obsolete and not supported anymore");
    return true;
}

bool RefractiveBsdf::prepareType(const PrepareData&) const
{
    rotation = getEffectiveChild<AbstractScalarShader>("tsrotation").get();
    roughness = getEffectiveChild<AbstractRoughness>("roughness").get();
    intlaw = getEffectiveChild<AbstractInterfaceLaw>("intlaw").get();
    if (roughness && !roughness->isFlatSpecular(Bounce().shaderContext())) {
        GABLE_LOG_ERROR("Refractive BSDF \"{}\": rough refraction is not supported, its roughness must be flat",
                        name());
        return false;
    }
    return intlaw != nullptr;
}

bool RefractiveBsdf::polarized() const { return intlaw && intlaw->polarized(); }

float RefractiveBsdf::indexOf(const AbstractMedium* m, uint32_t code) { return m ? m->n(code) : 1.f; }

bool RefractiveBsdf::isDispersive(const Bounce& b)
{
    const uint32_t front = b.frontMedium ? b.frontMedium->mediumId() : 0u;
    const uint32_t back = b.backMedium ? b.backMedium->mediumId() : 0u;
    if (front == back)
        return false;
    return (b.frontMedium && b.frontMedium->isDispersive()) || (b.backMedium && b.backMedium->isDispersive());
}

float RefractiveBsdf::sheetReflectance(const Bounce& b, const Vec3f& from) const
{
    return intlaw->importanceRefTransRatio(b.shaderContext(), indexOf(b.frontMedium, b.wavelengthCode),
                                           std::min(std::fabs(from.z), 1.f), isBackSide(b, from));
}

float RefractiveBsdf::decay(const Bounce& bounce, const Vec3f& v, bool) const
{
    return intlaw->decay(bounce.shaderContext(), true, std::min(std::fabs(v.z), 1.f), isBackSide(bounce, v));
}

float RefractiveBsdf::passthroughProba(const Bounce& bounce, const Vec3f& v) const
{
    if (bounce.hasFlag(Bounce::IndexChange))
        return 0.f;
    return 1.f - sheetReflectance(bounce, v);
}

void RefractiveBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const ShaderContext ctx = bounce->shaderContext();
    const Vec3f from = fromT(*bounce);
    const Vec3f reflected(-from.x, -from.y, from.z);
    if (!bounce->hasFlag(Bounce::IndexChange)) {
        if (sampler->branchingTest(sheetReflectance(*bounce, from))) {
            setToT(bounce, reflected);
            bounce->directionState = SpecularReflection;
        } else {
            passthroughStep(bounce);
        }
        return;
    }
    const float n1 = indexOf(bounce->frontMedium, bounce->wavelengthCode);
    const float n2 = indexOf(bounce->backMedium, bounce->wavelengthCode);
    float c = std::fabs(from.z);
    float sinT = 0.f;
    if (c > 1.f) {
        c = 1.f;
    } else {
        sinT = n1 * std::sqrt(1.f - c * c) / n2;
        if (sinT >= 1.f) {
            // Total internal reflection: certain, nothing drawn.
            setToT(bounce, reflected);
            bounce->directionState = SpecularReflection;
            return;
        }
    }
    const float cosT = std::sqrt(1.f - sinT * sinT);
    const float R = intlaw->importanceRefTransRatio(ctx, n1, n2, c, cosT, isBackSide(*bounce, from));
    if (sampler->branchingTest(R)) {
        setToT(bounce, reflected);
        bounce->directionState = SpecularReflection;
        return;
    }
    // The refracted direction on the far side of the shading plane, also
    // for a from-direction below it (shading normals).
    const float eta = n1 / n2;
    setToT(bounce, Vec3f(-eta * from.x, -eta * from.y, from.z < 0.f ? cosT : -cosT));
    bounce->directionState = SpecularRefraction;
}

float RefractiveBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f&, bool) const
{
    const uint32_t kind = bounce.directionState;
    if (kind != Passthrough && kind != SpecularReflection && kind != SpecularRefraction)
        return 0.f;
    if (!bounce.hasFlag(Bounce::IndexChange)) {
        const float R = sheetReflectance(bounce, from);
        return kind == SpecularReflection ? R : kind == Passthrough ? 1.f - R : 0.f;
    }
    const bool above = from.z > 0.f;
    const float nf = indexOf(bounce.frontMedium, bounce.wavelengthCode);
    const float nb = indexOf(bounce.backMedium, bounce.wavelengthCode);
    const float n1 = above ? nf : nb;
    const float n2 = above ? nb : nf;
    float c = std::fabs(from.z);
    float sinT = 0.f;
    if (c > 1.f) {
        c = 1.f;
    } else {
        sinT = n1 * std::sqrt(1.f - c * c) / n2;
        if (sinT >= 1.f)
            return kind == SpecularReflection ? 1.f : 0.f;
    }
    const float cosT = std::sqrt(1.f - sinT * sinT);
    const float R =
        intlaw->importanceRefTransRatio(bounce.shaderContext(), n1, n2, c, cosT, isBackSide(bounce, from));
    return kind == SpecularReflection ? R : kind == SpecularRefraction ? 1.f - R : 0.f;
}

void RefractiveBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    const uint32_t kind = bounce.directionState;
    const bool refracting = bounce.hasFlag(Bounce::IndexChange);
    const float z = std::fabs(toT(bounce).z);
    if (!(kind == SpecularReflection || kind == SpecularRefraction || (kind == Passthrough && !refracting)) ||
        z == 0.f) {
        setZero(sv);
        return;
    }
    sv->scale /= z;
    const bool lightAbove = bounce.kLt.z > 0.f;
    const float na = indexOf(lightAbove ? bounce.frontMedium : bounce.backMedium, sv->wavelengthCode);
    const float nb = indexOf(lightAbove ? bounce.backMedium : bounce.frontMedium, sv->wavelengthCode);
    AbstractInterfaceLaw::SDParams sd;
    sd.etaI = SSVec(na);
    sd.etaT = SSVec(nb);
    sd.kx = SSVec(na * bounce.kLt.x);
    sd.ky = SSVec(na * bounce.kLt.y);
    const ShaderContext ctx = bounce.shaderContext();
    const bool inside = isBackSide(bounce, bounce.kLt);
    if (kind == SpecularReflection) {
        sv->multiply(intlaw->muellerR(sd, ctx, inside));
        return;
    }
    sv->multiply(intlaw->muellerT(sd, ctx, inside));
    if (!refracting)
        return;
    // Radiance is compressed into the narrower cone of the denser side.
    if (bounce.hasFlag(Bounce::EyePath))
        sv->scale *= (nb / na) * (nb / na);
    if (isDispersive(bounce))
        sv->keepOnlyLeadWavelength();
}

bool RefractiveBsdf::hasDispersedPdf(const Bounce& bounce) const
{
    return bounce.kEt.z * bounce.kLt.z < 0.f && isDispersive(bounce);
}

SSVec RefractiveBsdf::dispersionPdfRatios(const Bounce& bounce) const
{
    if (!hasDispersedPdf(bounce))
        return SSVec(1.f);
    SSVec r(0.f);
    r.setLane(int(bounce.wavelengthCode >> 29), 1.f);
    return r;
}
