/*
 * Scatters light at the boundary between two media, either into single mirrored and refracted
 * directions or spread by microfacets. prepareType binds the children that the const methods then
 * read through plain pointers, so it must succeed first. samplePdf writes a direction and an event
 * kind into the bounce, and pdf and multiply read that kind back, so the three must agree on it.
 * Each of the three asks isRough first and hands over to its rough counterpart. The IndexChange
 * flag then separates a refracting interface from a thin sheet that light can cross unbent.
 */
#include "nodes/bsdfs/refractivebsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/drawshaders.h"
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

// Catches the one name that is not declared before the lookup of declared parameters; any other
// name gets the base class's answer unchanged.
bool RefractiveBsdf::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "polarized")
        return DeclaredNode::setParameter(name, value);
    if (!value.toBool())
        GABLE_LOG_WARN("polarized=\"false\" for specular materials is obsolete and not supported anymore");
    return true;
}

// The members are mutable because preparation is const. They are raw pointers taken from shared
// ones, so the children must outlive their use, and a replaced child is seen only after another
// preparation.
bool RefractiveBsdf::prepareType(const PrepareData&) const
{
    rotation = getEffectiveChild<AbstractScalarShader>("tsrotation").get();
    roughness = getEffectiveChild<AbstractRoughness>("roughness").get();
    if (roughness && roughness->isAnisotropic())
        warnIfDrawReadsDirections(rotation, "Refractive", name());
    warnIfRoughnessReadsDirections(roughness, "Refractive", name());
    intlaw = getEffectiveChild<AbstractInterfaceLaw>("intlaw").get();
    // A null roughness means a smooth interface and a null rotation an angle of 0; the law alone
    // is used without a test for null, so it alone decides the result.
    return intlaw != nullptr;
}

bool RefractiveBsdf::polarized() const { return intlaw != nullptr; }

float RefractiveBsdf::indexOf(const AbstractMedium* m, uint32_t code) { return m ? m->n(code) : 1.f; }

bool RefractiveBsdf::isDispersive(const Bounce& b)
{
    // No medium counts as id 0, so a surface with the same medium, or none, on both sides is not
    // dispersive: without an index step nothing spreads the wavelengths.
    const uint32_t front = b.frontMedium ? b.frontMedium->mediumId() : 0u;
    const uint32_t back = b.backMedium ? b.backMedium->mediumId() : 0u;
    if (front == back)
        return false;
    return (b.frontMedium && b.frontMedium->isDispersive()) || (b.backMedium && b.backMedium->isDispersive());
}

float RefractiveBsdf::sheetReflectance(const Bounce& b, const Vec3f& from) const
{
    // One index is enough, since without an index change both sides share it. The cosine is cut to
    // 1 because the z of a normalised vector can round to slightly more.
    return intlaw->importanceRefTransRatio(b.shaderContext(), indexOf(b.frontMedium, b.wavelengthCode),
                                           std::min(std::fabs(from.z), 1.f), isBackSide(b, from));
}

float RefractiveBsdf::decay(const Bounce& bounce, const Vec3f& v, bool) const
{
    return intlaw->decay(bounce.shaderContext(), true, std::min(std::fabs(v.z), 1.f), isBackSide(bounce, v));
}

// The complement of the probability that samplePdf tests for a reflection, so a sheet that
// reflects 0.04 gives 0.96 here.
float RefractiveBsdf::passthroughProba(const Bounce& bounce, const Vec3f& v) const
{
    if (bounce.hasFlag(Bounce::IndexChange))
        return 0.f;
    return 1.f - sheetReflectance(bounce, v);
}

void RefractiveBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const ShaderContext ctx = bounce->shaderContext();
    if (isRough(ctx)) {
        samplePdfRough(bounce, sampler);
        return;
    }
    const Vec3f from = fromT(*bounce);
    // Both directions point away from the surface, so mirroring about the z axis flips x and y:
    // (0.6, 0, 0.8) becomes (-0.6, 0, 0.8).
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
    // A cosine rounded above 1 would put a negative number under the root below; it is taken as
    // normal incidence, with sinT left at 0.
    if (c > 1.f) {
        c = 1.f;
    } else {
        // Snell's law. From index 1.5 into 1 at c = 0.6 the sine is 1.5 * 0.8 = 1.2, a total
        // reflection; the other way it is 0.8 / 1.5 = 0.533.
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
    // Scaling x and y by eta while z takes cosT keeps the length at 1: (0.6, 0, 0.8) going from
    // index 1 to 1.5 becomes (-0.4, 0, -0.917).
    setToT(bounce, Vec3f(-eta * from.x, -eta * from.y, from.z < 0.f ? cosT : -cosT));
    bounce->directionState = SpecularRefraction;
}

// Repeats the branch probabilities of samplePdf for the stored event kind. Here from may be on
// either side, so the indices are ordered by the sign of its z rather than taken front to back.
float RefractiveBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    if (isRough(bounce.shaderContext()))
        return pdfRough(bounce, from, to, bounce.wavelengthCode);
    const uint32_t kind = bounce.directionState;
    if (kind != Passthrough && kind != SpecularReflection && kind != SpecularRefraction)
        return 0.f;
    if (!bounce.hasFlag(Bounce::IndexChange)) {
        const float R = sheetReflectance(bounce, from);
        // A sheet does not refract, so that kind gets 0; with R = 0.1 a reflection gets 0.1 and
        // passing through 0.9.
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
        // The same limit as in the draw: beyond the critical angle reflection is certain, so the
        // law is not asked.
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
    if (isRough(bounce.shaderContext())) {
        multiplyRough(sv, bounce);
        return;
    }
    const uint32_t kind = bounce.directionState;
    const bool refracting = bounce.hasFlag(Bounce::IndexChange);
    const float z = std::fabs(toT(bounce).z);
    // Passing straight through counts only without an index change. The test for a zero z must
    // come before the division by it.
    if (!(kind == SpecularReflection || kind == SpecularRefraction || (kind == Passthrough && !refracting)) ||
        z == 0.f) {
        setZero(sv);
        return;
    }
    sv->scale /= z;
    float na = 1.f, nb = 1.f;
    AbstractInterfaceLaw::SDParams sd =
        smoothInterface(bounce, sv->wavelengthCode, kind != SpecularRefraction, &na, &nb);
    sd.importance = sv->type == StokesVectors::Importance;
    const ShaderContext ctx = bounce.shaderContext();
    const bool inside = isBackSide(bounce, bounce.kLt);
    if (kind == SpecularReflection) {
        sv->multiply(intlaw->muellerR(sd, ctx, inside));
        return;
    }
    sv->multiply(intlaw->muellerT(sd, ctx, inside));
    // A thin sheet has one index on both sides, so neither the radiance factor nor the loss of
    // wavelengths below applies.
    if (!refracting)
        return;
    // Radiance is compressed into the narrower cone of the denser side.
    if (bounce.hasFlag(Bounce::EyePath))
        sv->scale *= (nb / na) * (nb / na);
    // The direction was computed with the lead wavelength's index; the others bend differently and
    // would not have gone this way.
    if (isDispersive(bounce))
        sv->keepOnlyLeadWavelength();
}

bool RefractiveBsdf::hasDispersedPdf(const Bounce& bounce) const
{
    // Opposite signs of z put the two directions on different sides of the surface. A reflection
    // leaves in the same direction at any wavelength, so it has no dispersed density.
    return bounce.kEt.z * bounce.kLt.z < 0.f && isDispersive(bounce);
}

SSVec RefractiveBsdf::dispersionPdfRatios(const Bounce& bounce) const
{
    if (!hasDispersedPdf(bounce))
        return SSVec(1.f);
    // The top three bits of the code hold the lead lane, 0 to 7, and the lower 29 bits the packet
    // of wavelengths.
    const int lead = int(bounce.wavelengthCode >> 29);
    if (!isRough(bounce.shaderContext())) {
        // A smooth interface sends each wavelength into its own single direction, so the lead gets
        // ratio 1 and the other lanes 0.
        SSVec r(0.f);
        r.setLane(lead, 1.f);
        return r;
    }
    const Vec3f& from = fromT(bounce);
    const Vec3f& to = toT(bounce);
    // Keeping the packet and swapping the lane bits asks pdfRough for the density as if lane i
    // were the lead. With 0.5 at the lead and 0.2 in another lane, that lane's ratio is 0.4.
    const uint32_t packet = bounce.wavelengthCode & 0x1fffffffu;
    float p[8];
    for (uint32_t i = 0; i < 8; ++i)
        p[i] = pdfRough(bounce, from, to, (i << 29) | packet);
    // Without a density at the lead wavelength there is nothing to compare.
    if (!(p[lead] > 0.f))
        return SSVec(1.f);
    return SSVec::fromLanes(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]) / p[lead];
}

// --- the rough interface ------------------------------------------------------

namespace {

using Vec3f = GableMath::Vec3<float>;

// A zero vector comes back as it is instead of as NaN; its z of 0 then fails onSideOf.
Vec3f normalizedOrSelf(const Vec3f& v)
{
    const float l = v.length();
    return l > 0.f ? v / l : v;
}

// Half a turn about the z axis, which keeps the height, so a normal and its twin lie on the same
// side of the plane.
Vec3f twin(const Vec3f& h) { return Vec3f(-h.x, -h.y, h.z); }

// Undoes a fold-back: a folded sample now at v first left at this mirror image.
Vec3f mirroredZ(const Vec3f& v) { return Vec3f(v.x, v.y, -v.z); }

// Microfacet normals are drawn above the tangent plane of the vertex that
// samples from a direction, whose frame is turned toward that direction: a
// from-direction below the plane (the light-side direction of an eye vertex
// at a refraction, the eye-side one of a light vertex) is the vertex seen
// from the other side, where the normals lie below. The densities and the
// value of a pair are thus the same whichever end of the path built the
// vertex (hpdf reads the normal's height as its absolute value).
bool onSideOf(const Vec3f& from, const Vec3f& h) { return from.z < 0.f ? h.z < 0.f : h.z > 0.f; }

constexpr float twoPi = 6.2831855f;

} // namespace

// The test takes the shading context, so one node may be smooth at one point and rough at another.
bool RefractiveBsdf::isRough(const ShaderContext& ctx) const { return roughness && !roughness->isFlatSpecular(ctx); }

// Shares the choice by the cosines to m and to its twin, negative ones counted as 0, so a normal
// facing away is not picked. For from and m both (0.6, 0, 0.8) the cosines are 1 and 0.28, giving
// 0.78, and the twin has the remaining 0.22. The test on a also avoids 0 / 0.
float RefractiveBsdf::twinWeight(const Vec3f& from, const Vec3f& m)
{
    const float a = std::max(from.dot(m), 0.f);
    const float b = std::max(from.dot(twin(m)), 0.f);
    return a > 0.f ? a / (a + b) : 0.f;
}

float RefractiveBsdf::hpdf(const ShaderContext& ctx, const Vec3f& h, bool value) const
{
    if (!isRough(ctx))
        return 0.f;
    // The rotation is a fraction of a full turn: 0.25 gives 1.571 radians.
    const float angle = roughness->isAnisotropic() && rotation ? twoPi * rotation->value(ctx) : 0.f;
    const Vec3f up(h.x, h.y, std::fabs(h.z));
    return value ? roughness->hvalue(up, angle, ctx) : roughness->hpdf(up, angle, ctx);
}

// A normal can arise in two ways, drawn directly or as the turned twin of a draw. This is where
// the factor 2 * twinWeight in the base densities comes from, so the two must change together.
Vec3f RefractiveBsdf::sampleNormal(const Bounce& bounce, const Vec3f& from, AbstractSampler* sampler) const
{
    const ShaderContext ctx = bounce.shaderContext();
    // Separate statements fix the order of the two draws; as arguments of one call their order
    // would be unspecified.
    const float u1 = float(sampler->next());
    const float u2 = float(sampler->next());
    const float angle = rotation ? twoPi * rotation->value(ctx) : 0.f;
    const Vec3f h = roughness->sampleHpdf(u1, u2, angle, ctx);
    return normalizedOrSelf(sampler->branchingTest(twinWeight(from, h)) ? h : twin(h));
}

void RefractiveBsdf::writeRough(Bounce* bounce, Vec3f to, bool above) const
{
    if (above ? to.z > 0.f : to.z < 0.f) {
        bounce->directionState = NonSpecular;
    } else if (rereflections) {
        // A reflection that came out at (0.8, 0, -0.6) leaves at (0.8, 0, 0.6) instead. pdfRough
        // adds the density of the mirrored direction to match.
        to.z = -to.z;
        bounce->directionState = NonSpecular;
    } else {
        bounce->directionState = Absorbed;
    }
    // An absorbed sample gets its direction written too; only the event kind tells it apart.
    setToT(bounce, to);
}

// A thin sheet decides between reflecting and passing before a normal is drawn, with the angle to
// the surface. A refracting interface draws the normal first and splits by the angle to the
// microfacet. pdfRough has to follow the same two schemes.
void RefractiveBsdf::samplePdfRough(Bounce* bounce, AbstractSampler* sampler) const
{
    const ShaderContext ctx = bounce->shaderContext();
    const Vec3f from = fromT(*bounce);
    if (!bounce->hasFlag(Bounce::IndexChange)) {
        if (!sampler->branchingTest(sheetReflectance(*bounce, from))) {
            passthroughStep(bounce);
            return;
        }
        const Vec3f m = sampleNormal(*bounce, from, sampler);
        writeRough(bounce, m * (2.f * from.dot(m)) - from, true);
        return;
    }
    const float n1 = indexOf(bounce->frontMedium, bounce->wavelengthCode);
    const float n2 = indexOf(bounce->backMedium, bounce->wavelengthCode);
    const float eta = n1 / n2;
    const Vec3f m = sampleNormal(*bounce, from, sampler);
    const float d = from.dot(m);
    // The squared cosine of the refracted direction on the microfacet, negative for total
    // reflection: eta = 1.5 and d = 0.6 give 1 - 2.25 * 0.64 = -0.44.
    const float k = 1.f - eta * eta * (1.f - d * d);
    float reflection = 1.f;
    float cosT = 0.f;
    if (k > 1.f) {
        cosT = 1.f;
    } else if (k >= 0.f) {
        cosT = std::sqrt(k);
    }
    // For total reflection the probability stays at 1, as there is no refracted direction to take.
    if (k >= 0.f && cosT > 0.f)
        reflection = intlaw->importanceRefTransRatio(ctx, n1, n2, d, cosT, isBackSide(*bounce, from));
    // The refracted direction amounts to eta * (d * m - from) - cosT * m. For from along m both
    // cosines are 1 and the result is -m, straight through.
    if (sampler->branchingTest(reflection))
        writeRough(bounce, m * (2.f * d) - from, true);
    else
        writeRough(bounce, (m * (d * n1 - n2 * cosT) - from * n1) / n2, false);
}

// Rebuilds the half vector and turns its density into one over directions by dividing by 4 times
// its cosine with from, the Jacobian of mirroring. cosI and cosT stay unwritten when no normal
// fits, so callers must check the result first.
float RefractiveBsdf::baseRoughReflection(const Vec3f& from, const Vec3f& to, float eta, float* cosI, float* cosT,
                                          const Bounce& bounce, bool value) const
{
    const Vec3f h = normalizedOrSelf(from + to);
    // A half vector on the other side than from (the twin of a folded-back
    // sample) is no sampled microfacet normal.
    if (!onSideOf(from, h))
        return 0.f;
    // twinWeight is 0 when h faces away from from, so the return on p == 0 also keeps the divisor
    // below positive.
    const float p = 2.f * twinWeight(from, h) * hpdf(bounce.shaderContext(), h, value);
    if (p == 0.f)
        return 0.f;
    *cosI = from.dot(h);
    const float x = eta * eta * (1.f - *cosI * *cosI);
    *cosT = x < 1.f ? std::sqrt(1.f - x) : 0.f;
    return float(double(p) * 0.25 / double(from.dot(h)));
}

float RefractiveBsdf::baseRoughRefraction(const Vec3f& from, const Vec3f& to, float eta, float* cosI, float* cosT,
                                          const Bounce& bounce, bool value) const
{
    // Both directions point away from the surface, so a refraction has them more than a right
    // angle apart.
    if (from.dot(to) >= 0.f)
        return 0.f;
    // By Snell's law this sum is parallel to the microfacet normal. It points to from's side for
    // eta above 1 and away from it below 1: at normal incidence eta = 1.5 gives +0.5 and eta =
    // 0.667 gives -0.333, hence the flip.
    Vec3f h = normalizedOrSelf(from * eta + to);
    if (eta < 1.f)
        h = -h;
    if (!onSideOf(from, h))
        return 0.f;
    const float p = 2.f * twinWeight(from, h) * hpdf(bounce.shaderContext(), h, value);
    if (p == 0.f)
        return 0.f;
    *cosI = std::clamp(from.dot(h), 0.f, 1.f);
    const float t = to.dot(h);
    if (t > 0.f) {
        *cosT = 0.f;
        return 0.f;
    }
    *cosT = t < -1.f ? 1.f : -t;
    if (t == 0.f || *cosI == 0.f)
        return 0.f;
    // The Jacobian from half vector to refracted direction: at normal incidence with eta = 1.5 it
    // is 1 / 0.5^2 = 4. It grows as eta nears 1.
    const float q = eta * *cosI - *cosT;
    return std::fabs(t) * p / (q * q);
}

float RefractiveBsdf::pdfRough(const Bounce& bounce, const Vec3f& from, const Vec3f& to, uint32_t code) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const uint32_t kind = bounce.directionState;
    const bool inside = isBackSide(bounce, from);
    float cosI = 0.f, cosT = 0.f;
    if (!bounce.hasFlag(Bounce::IndexChange)) {
        const float R = sheetReflectance(bounce, from);
        if (kind == Passthrough)
            return 1.f - R;
        if (!(from.z * to.z > 0.f))
            return 0.f;
        // Eta affects only cosT here, which the sheet does not use, so 1 will do.
        float p = baseRoughReflection(from, to, 1.f, &cosI, &cosT, bounce);
        if (rereflections)
            p += baseRoughReflection(from, mirroredZ(to), 1.f, &cosI, &cosT, bounce);
        return R * p;
    }
    const bool above = from.z > 0.f;
    const float nf = indexOf(bounce.frontMedium, code);
    const float nb = indexOf(bounce.backMedium, code);
    const float n1 = above ? nf : nb;
    const float n2 = above ? nb : nf;
    // With equal indices the denominator of the refraction Jacobian vanishes, so no density over
    // directions is formed.
    if (n1 == n2)
        return kind == SpecularRefraction ? 1.f : 0.f;
    if (kind != NonSpecular)
        return 0.f;
    const float eta = n1 / n2;
    const float c = from.z * to.z;
    if (c > 0.f) {
        float total = 0.f;
        // The second round covers samples that were folded back onto to, and is left out when such
        // samples are absorbed.
        for (const Vec3f& t : {to, mirroredZ(to)}) {
            const float p = baseRoughReflection(from, t, eta, &cosI, &cosT, bounce);
            // Total reflection on the microfacet is certain, as drawn, whatever
            // the law would give.
            if (p > 0.f)
                total += cosT > 0.f ? p * intlaw->importanceRefTransRatio(ctx, n1, n2, cosI, cosT, inside) : p;
            if (!rereflections)
                break;
        }
        return total;
    }
    if (c < 0.f) {
        float total = 0.f;
        for (const Vec3f& t : {to, mirroredZ(to)}) {
            const float p = baseRoughRefraction(from, t, eta, &cosI, &cosT, bounce);
            if (p > 0.f)
                total += p * (1.f - intlaw->importanceRefTransRatio(ctx, n1, n2, cosI, cosT, inside));
            if (!rereflections)
                break;
        }
        return total;
    }
    // A direction within the tangent plane lies on neither side and has no density.
    return 0.f;
}

// Evaluates the pair with kE always in the place of from, on eye and light paths alike, which
// keeps the value independent of the end that traced it.
void RefractiveBsdf::multiplyRough(StokesVectors* sv, const Bounce& bounce) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const Vec3f& kE = bounce.kEt;
    const Vec3f& kL = bounce.kLt;
    const bool refracting = bounce.hasFlag(Bounce::IndexChange);
    if (!refracting && kE.z * kL.z < 0.f) {
        if (bounce.directionState != Passthrough || kL.z == 0.f) {
            setZero(sv);
            return;
        }
        // A thin sheet: the medium on both sides, each wavelength of the
        // packet (all of them pass on) with its own index.
        AbstractInterfaceLaw::SDParams sd;
        sd.etaI = bounce.frontMedium ? bounce.frontMedium->packedN(bounce.wavelengthCode & 0x1fffffffu) : SSVec(1.f);
        sd.etaT = sd.etaI;
        // The transverse components are index times direction, taken here from the light direction
        // in the surface's frame; the microfacet case below has only an angle and puts its sine on
        // x.
        sd.kx = sd.etaI * kL.x;
        sd.ky = sd.etaI * kL.y;
        sd.importance = sv->type == StokesVectors::Importance;
        sv->multiply(intlaw->muellerT(sd, ctx, isBackSide(bounce, kL)));
        sv->scale /= std::fabs(kL.z);
        return;
    }
    if (bounce.directionState != NonSpecular || kL.z == 0.f) {
        setZero(sv);
        return;
    }
    const uint32_t packet = bounce.wavelengthCode & 0x1fffffffu;
    const AbstractMedium* eSide = kE.z > 0.f ? bounce.frontMedium : bounce.backMedium;
    const AbstractMedium* oSide = kE.z > 0.f ? bounce.backMedium : bounce.frontMedium;
    const SSVec nE = eSide ? eSide->packedN(packet) : SSVec(1.f);
    const SSVec nO = oSide ? oSide->packedN(packet) : SSVec(1.f);
    const SSVec eta = nE / nO;
    const bool reflection = kE.z * kL.z > 0.f;
    // Without dispersion the lanes share one relative index, so lane 0 is evaluated and copied to
    // the other seven. With it each lane has its own half vector.
    const int lanes = isDispersive(bounce) ? 8 : 1;
    // Radiance is compressed into the narrower cone of the denser side: a
    // refraction carries (n_E / n_L)^2 on either kind of path. Unlike the
    // smooth interface, whose light paths leave the factor out because the
    // Dirac refraction's solid-angle Jacobian (n_L / n_E)^2 cancels it, the
    // value here is one function of the pair (kE, kL) whichever end traced
    // it: the two ends differ in their densities (the half-vector Jacobian
    // is taken on the side of the drawn direction), not in the value.
    auto densities = [&](const Vec3f& to, float* D, float* cosI) {
        float largest = 0.f;
        for (int i = 0; i < lanes; ++i) {
            float cT = 0.f;
            cosI[i] = 0.f;
            const float e = eta[i];
            // The factor e * e on a refraction is the squared index ratio described above, 2.25
            // for an eye side of 1.5 against 1.
            D[i] = reflection ? baseRoughReflection(kE, to, e, &cosI[i], &cT, bounce, true)
                              : baseRoughRefraction(kE, to, e, &cosI[i], &cT, bounce, true) * e * e;
            largest = std::max(largest, D[i]);
        }
        for (int i = lanes; i < 8; ++i) {
            D[i] = D[0];
            cosI[i] = cosI[0];
        }
        return largest;
    };
    auto params = [&](const float* cosI) {
        AbstractInterfaceLaw::SDParams sd;
        sd.etaI = nE;
        sd.etaT = nO;
        // Sines of the microfacet angles; the max guards the root against a cosine rounded above
        // 1.
        SSVec s;
        for (int i = 0; i < 8; ++i)
            s.setLane(i, std::sqrt(std::max(0.f, 1.f - cosI[i] * cosI[i])));
        sd.kx = nE * s;
        sd.ky = SSVec(0.f);
        // The law turns its matrix for the set it acts on, which at an eye
        // vertex may be a light's radiance (next-event estimation).
        sd.importance = sv->type == StokesVectors::Importance;
        return sd;
    };
    // The side is judged by the geometric normal, while kE.z belongs to the shading frame.
    const bool inside = bounce.kE.dot(bounce.geometricNormal) < 0.f;
    float D[8], cosI[8];
    GableMath::MuellerMatrix M;
    if (densities(kL, D, cosI) > 1e-20f) {
        M = reflection ? intlaw->muellerR(params(cosI), ctx, inside) : intlaw->muellerT(params(cosI), ctx, inside);
        const SSVec d = SSVec::fromLanes(D[0], D[1], D[2], D[3], D[4], D[5], D[6], D[7]);
        for (auto& entry : M.e)
            entry = entry * d;
    } else {
        // The matrix must be zeroed even so, because the folded-back part below may still add to
        // it.
        M.setMuellerF(SSVec(0.f));
    }
    if (rereflections) {
        float D2[8], cosI2[8];
        if (densities(mirroredZ(kL), D2, cosI2) > 1e-20f) {
            const GableMath::MuellerMatrix M2 = reflection ? intlaw->muellerR(params(cosI2), ctx, inside)
                                                           : intlaw->muellerT(params(cosI2), ctx, inside);
            // The folded-back part goes into the first entry alone; the other entries keep the
            // direct part.
            M.e[0] = M.e[0] + M2.e[0] * SSVec::fromLanes(D2[0], D2[1], D2[2], D2[3], D2[4], D2[5], D2[6], D2[7]);
        }
    }
    sv->multiply(M);
    sv->scale /= std::fabs(kL.z);
}
