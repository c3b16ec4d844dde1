/*
 * Reflects light about the surface normal for a mirror, or about a microfacet normal drawn from
 * the roughness. samplePdf records which case applied in the bounce's directionState, and pdf and
 * multiply give zero when the state does not fit. hpdf and pdfBase serve both of them, with a flag
 * that switches from the sampling density to the scattering value. prepareType must have bound the
 * interface law before decay or multiply runs.
 */
#include "nodes/bsdfs/reflectivebsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/drawshaders.h"
#include "nodes/interfacelaws/simpleinterfacelaw.h"
#include "nodes/media/abstractmedium.h"
#include "nodes/roughnesses/phongroughness.h"
#include "nodes/scalarshaders/abstractscalarshader.h"

namespace {

using Vec3f = GableMath::Vec3<float>;

constexpr float twoPi = 6.2831855f;

Vec3f normalizedOrSelf(const Vec3f& v)
{
    const float l = v.length();
    return l > 0.f ? v / l : v;
}

// The half vector turned half way round the normal.
Vec3f twin(const Vec3f& h) { return Vec3f(-h.x, -h.y, h.z); }

} // namespace

ReflectiveBsdf::ReflectiveBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild("scalarshader", "tsrotation");
    addChild(std::make_shared<PhongRoughness>("roughness"), false);
    addChild(std::make_shared<SimpleInterfaceLaw>("intlaw"), false);
}

void ReflectiveBsdf::declareParameters(Declaration& d)
{
    // Any value is taken: one that is no boolean reads as false.
    d.customValue(Parameter(Parameter::Bool_t{}, "rereflections", true),
                  [](const ReflectiveBsdf& b, Parameter& p) { p.assignBool(b.rereflections); },
                  [](ReflectiveBsdf& b, const GableTypes::Value& v) {
                      b.rereflections = v.toBool();
                      return true;
                  });
}

bool ReflectiveBsdf::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "polarized")
        return DeclaredNode::setParameter(name, value);
    if (!value.toBool())
        GABLE_LOG_WARN("polarized=\"false\" for specular materials is obsolete and not supported anymore");
    return true;
}

bool ReflectiveBsdf::prepareType(const PrepareData&) const
{
    rotation = getEffectiveChild<AbstractScalarShader>("tsrotation").get();
    roughness = getEffectiveChild<AbstractRoughness>("roughness").get();
    // Only an anisotropic roughness uses the rotation, as in angle(), so the rotation is examined
    // just in that case. The null test comes first because a missing roughness is allowed.
    if (roughness && roughness->isAnisotropic())
        warnIfDrawReadsDirections(rotation, "Reflective", name());
    warnIfRoughnessReadsDirections(roughness, "Reflective", name());
    intlaw = getEffectiveChild<AbstractInterfaceLaw>("intlaw").get();
    return intlaw != nullptr;
}

bool ReflectiveBsdf::polarized() const { return intlaw != nullptr; }

// A null roughness counts as a mirror, so code that got false from here may use the roughness
// pointer without testing it again.
bool ReflectiveBsdf::isMirror(const ShaderContext& ctx) const { return !roughness || roughness->isFlatSpecular(ctx); }

float ReflectiveBsdf::angle(const ShaderContext& ctx) const
{
    // A rotation value of 0.25 is a quarter turn, about 1.571 radians. samplePdf and hpdf both
    // take the angle from here, so the density describes the same turned lobe that is sampled.
    return roughness && rotation && roughness->isAnisotropic() ? twoPi * rotation->value(ctx) : 0.f;
}

float ReflectiveBsdf::decay(const Bounce& bounce, const Vec3f& v, bool) const
{
    // Rounding can push the cosine of a unit vector slightly above 1, hence the cap.
    return intlaw->decay(bounce.shaderContext(), false, std::min(std::fabs(v.z), 1.f), false);
}

float ReflectiveBsdf::hpdf(const Bounce& bounce, const Vec3f& h, bool value) const
{
    const ShaderContext ctx = bounce.shaderContext();
    if (isMirror(ctx))
        return 0.f;
    // multiply accepts pairs that both lie below the surface, whose half vector points down; the
    // roughness is asked about the upper side either way.
    const Vec3f up(h.x, h.y, std::fabs(h.z));
    return value ? roughness->hvalue(up, angle(ctx), ctx) : roughness->hpdf(up, angle(ctx), ctx);
}

float ReflectiveBsdf::pdfBase(const Bounce& bounce, const Vec3f& fromIn, const Vec3f& toIn, bool value) const
{
    // Seen from the side of the from-direction. A pair whose half vector
    // lies below the tangent plane on that side (the twin of a direction
    // folded back above the surface, for instance) cannot be sampled.
    const float side = fromIn.z < 0.f ? -1.f : 1.f;
    const Vec3f from(fromIn.x, fromIn.y, side * fromIn.z);
    const Vec3f to(toIn.x, toIn.y, side * toIn.z);
    const Vec3f h = normalizedOrSelf(from + to);
    if (!(h.z > 0.f))
        return 0.f;
    const float r1 = std::max(0.f, h.dot(from));
    const float r2 = std::max(0.f, twin(h).dot(from));
    if (r1 == 0.f)
        return 0.f;
    // The half vector's density, its share r1 / (r1 + r2) against its twin
    // and the Jacobian 1 / (4 r1) of the reflection, times 2 for the two
    // half vectors of the pair: hpdf / (2 (r1 + r2)).
    return hpdf(bounce, h, value) * 0.5f / (r1 + r2);
}

void ReflectiveBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const ShaderContext ctx = bounce->shaderContext();
    const Vec3f from = fromT(*bounce);
    if (isMirror(ctx)) {
        setToT(bounce, Vec3f(-from.x, -from.y, from.z));
        bounce->directionState = SpecularReflection;
        return;
    }
    const float u1 = float(sampler->next());
    const float u2 = float(sampler->next());
    const Vec3f m = roughness->sampleHpdf(u1, u2, angle(ctx), ctx);
    const float r1 = std::max(0.f, m.dot(from));
    const float r2 = std::max(0.f, twin(m).dot(from));
    // m or its twin is chosen in proportion to how far each faces from; one turned away has weight
    // 0. pdfBase contains the same share, so the two must change together.
    const Vec3f h = normalizedOrSelf(sampler->branchingTest(r1 / (r1 + r2)) ? m : twin(m));
    Vec3f to = h * (2.f * h.dot(from)) - from;
    if (!(to.z > 0.f)) {
        if (!rereflections) {
            bounce->directionState = Absorbed;
            return;
        }
        // The fold: (0.6, 0, -0.8) leaves as (0.6, 0, 0.8). pdf and multiply each add a term for
        // the unfolded direction, since either route can end here.
        to.z = -to.z;
    }
    setToT(bounce, to);
    bounce->directionState = NonSpecular;
}

float ReflectiveBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    // A mirror has a single possible direction, so this is a discrete probability, not a density.
    if (bounce.directionState == SpecularReflection)
        return isMirror(bounce.shaderContext()) ? 1.f : 0.f;
    if (bounce.directionState != NonSpecular || from.z == 0.f)
        return 0.f;
    float p = pdfBase(bounce, from, to);
    if (rereflections)
        p += pdfBase(bounce, from, Vec3f(to.x, to.y, -to.z));
    return p;
}

void ReflectiveBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const bool mirror = isMirror(ctx);
    if (bounce.directionState != (mirror ? SpecularReflection : NonSpecular) ||
        !(bounce.kEt.z * bounce.kLt.z > 0.f)) {
        setZero(sv);
        return;
    }
    const Vec3f h = normalizedOrSelf(bounce.kEt + bounce.kLt);
    const float c = std::clamp(h.dot(bounce.kLt), 0.f, 1.f);
    sv->scale /= std::fabs(bounce.kLt.z);
    if (!mirror) {
        const float r2 = std::max(0.f, twin(h).dot(bounce.kEt));
        // pdfBase's value for this pair: hvalue / (2 (c + r2)).
        const float D = c > 0.f ? hpdf(bounce, h, true) * 0.5f / (c + r2) : 0.f;
        const float E =
            rereflections ? pdfBase(bounce, bounce.kEt, Vec3f(bounce.kLt.x, bounce.kLt.y, -bounce.kLt.z), true) : 0.f;
        // This test precedes the division by D + E, which would otherwise be 0 / 0 when neither
        // route contributes.
        if (!(double(D) + double(E) > 1e-20)) {
            setZero(sv);
            return;
        }
        sv->scale *= D + E;
        // The folded route counts as depolarised light: D = 3 and E = 1 scale by 4 and depolarise
        // a share of 0.25.
        sv->depolarize(E / (D + E));
    }
    const uint32_t packet = bounce.wavelengthCode & 0x1fffffffu;
    const SSVec n = bounce.frontMedium ? bounce.frontMedium->packedN(packet) : SSVec(1.f);
    AbstractInterfaceLaw::SDParams sd;
    sd.etaI = n;
    sd.etaT = n;
    // The tangential component is n times the sine of the angle between the light direction and
    // the half vector, not the surface normal: c = 0.8 with n = 1 gives 0.6.
    sd.kx = n * std::sqrt(std::max(0.f, 1.f - c * c));
    sd.ky = SSVec(0.f);
    sv->multiply(intlaw->muellerR(sd, ctx, false));
}
