/*
 * Draws and evaluates reflection from three lobes: a glossy coat, a diffuse layer under it and
 * tilted mirror flakes. prepareType has to run first, because it caches the child shader pointers
 * and the flake exponent that the other const methods read. samplePdf picks one lobe by the shares
 * from weights and writes a direction and a state; pdf recomputes the same shares for the density
 * of the mixture, and multiply evaluates the reflected value on its own. The flake normal is not
 * stored but regenerated from the hit position, so all three see the same one.
 */
#include "nodes/bsdfs/carpaintbsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/voronoi.h"
#include "nodes/bsdfs/drawshaders.h"
#include "nodes/filtershaders/uniformcolorshader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {

using Vec3f = GableMath::Vec3<float>;

constexpr float invEightPi = 0.125f * 0.31830987f;

Vec3f normalizedOrSelf(const Vec3f& v)
{
    const float l = v.length();
    return l > 0.f ? v / l : v;
}

// The Phong lobe (e + 1) / (8 pi) cos^e over the projection factor; 0 where
// the factor is not positive (a grazing pair).
float phongLobe(float e, float cosine, float denominator)
{
    if (!(denominator > 0.f))
        return 0.f;
    // (e + 1) / (2 pi) cos^e is the density of a half vector; mirroring about it divides by 4
    // times a cosine, hence the 8 pi. The absolute value lets a normal serve both of its sides.
    return (e + 1.f) * invEightPi * std::pow(std::min(std::fabs(cosine), 1.f), e) / denominator;
}

// The thickness of the layer from the shader's value: a negative one (or
// one that is not a number) is no layer, which must not amplify what it
// carries as exp(-Q t) would.
float layerThickness(float t) { return t > 0.f ? t : 0.f; }

// t / (dye + t), the share of the layer that scatters rather than absorbs;
// a layer without thickness scatters nothing, even without dye.
SSVec scatteringShare(const SSVec& dye, float t)
{
    // With dye 0.1 and t 0.3 the share is 0.3 / 0.4 = 0.75. The floor under the divisor keeps a
    // lane with a zero sum from computing 0 / 0 before the select drops it.
    const SSVec sum = dye + SSVec(t);
    return SSVec::muxGreater(sum, SSVec(0.f), SSVec(t) / SSVec::max(sum, SSVec(1e-30f)), SSVec(0.f));
}

} // namespace

CarpaintBsdf::CarpaintBsdf(const std::string& name) : DeclaredNode(name)
{
    // prepareType looks the children up by these names, so both places must change together.
    addChild(std::make_shared<UniformColorShader>("dye", 0.f), false);
    addChild(std::make_shared<UniformColorShader>("pigment", 1.f), false);
    addChild(std::make_shared<UniformColorShader>("particle", 1.f), false);
    addChild(std::make_shared<UniformScalarShader>("diffusionthickness", 0.3f), false);
    addChild(std::make_shared<UniformScalarShader>("particleroughness", 0.05f), false);
    addChild(std::make_shared<UniformScalarShader>("surfaceroughness", 0.01f), false);
}

void CarpaintBsdf::declareParameters(Declaration& d)
{
    // The setters go through assignParameter, so a declared value meets the same fallback and size
    // check as a direct call.
    d.customValue(Parameter(Parameter::Real_t{}, "ior", defaultIor, 1.0, 1000.0, 4),
                  [](const CarpaintBsdf& b, Parameter& p) { p.assignReal(b.ior); },
                  [](CarpaintBsdf& b, const GableTypes::Value& v) { return b.assignParameter("ior", v); });
    d.customValue(Parameter(Parameter::Real_t{}, "particlesize", defaultParticleSize, 1e-6, 1e6, 2, "m"),
                  [](const CarpaintBsdf& b, Parameter& p) { p.assignReal(b.particleSize); },
                  [](CarpaintBsdf& b, const GableTypes::Value& v) { return b.assignParameter("particlesize", v); });
    d.customValue(Parameter(Parameter::Real_t{}, "particledisalignment", defaultDisalignment, 1e-6, 1e6, 2),
                  [](const CarpaintBsdf& b, Parameter& p) { p.assignReal(b.particleDisalignment); },
                  [](CarpaintBsdf& b, const GableTypes::Value& v) {
                      return b.assignParameter("particledisalignment", v);
                  });
}

bool CarpaintBsdf::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    // An unknown name returns before anything is written, whereas a failed conversion still
    // replaces the old value with the default.
    float* field = nullptr;
    float fallback = 0.f;
    if (name == "ior") {
        field = &ior;
        fallback = defaultIor;
    } else if (name == "particlesize") {
        field = &particleSize;
        fallback = defaultParticleSize;
    } else if (name == "particledisalignment") {
        field = &particleDisalignment;
        fallback = defaultDisalignment;
    } else {
        return false;
    }
    bool ok = false;
    const float v = value.toNumber<float>(&ok);
    // The cell size divides the hit position: zero, negative or non-finite
    // sizes are no cells at all and keep the default, like a non-number.
    if (ok && field == &particleSize && !(std::isfinite(v) && v > 0.f))
        ok = false;
    *field = ok ? v : fallback;
    return ok;
}

bool CarpaintBsdf::prepareType(const PrepareData&) const
{
    dye = getEffectiveChild<AbstractFilterShader>("dye").get();
    pigment = getEffectiveChild<AbstractFilterShader>("pigment").get();
    particle = getEffectiveChild<AbstractFilterShader>("particle").get();
    diffusionThickness = getEffectiveChild<AbstractScalarShader>("diffusionthickness").get();
    particleRoughness = getEffectiveChild<AbstractScalarShader>("particleroughness").get();
    surfaceRoughness = getEffectiveChild<AbstractScalarShader>("surfaceroughness").get();
    // samplePdf reads these three before the new direction is set. A shader whose value depended
    // on the directions could give pdf a different number from the one the draw used.
    for (const AbstractScalarShader* s : {diffusionThickness, particleRoughness, surfaceRoughness})
        warnIfDrawReadsDirections(s, "Car paint", name());
    // Derived here only, so a later change of particleDisalignment needs another preparation to
    // take effect. The default 0.4 gives 2 / 0.16 - 2 = 10.5.
    flakeExponent = roughnessToExponent(particleDisalignment);
    // The layer under the coat is reached through it by refraction at every
    // angle (cosines inside the coat): a coat thinner than the outside has
    // no such layer model.
    return dye && pigment && particle && diffusionThickness && particleRoughness && surfaceRoughness &&
           usableCoatIndex("Car paint", ior, true);
}

float CarpaintBsdf::surfaceReflection(float c) const
{
    const float a = std::fabs(c);
    // An index below 1 (refused at preparation) would reflect everything
    // beyond its critical angle.
    const float radicand = 1.f - (1.f - a * a) / (ior * ior);
    if (radicand < 0.f)
        return 1.f;
    const float cT = std::sqrt(radicand);
    // Grazing on an index of exactly 1: no interface, nothing reflected.
    if (a + ior * cT == 0.f || cT + ior * a == 0.f)
        return 0.f;
    // At c = 1 and index 1.4 both amplitudes are -0.4 / 2.4, which gives a reflectance of 0.028;
    // at c = 0 they are -1 and 1, so everything is reflected.
    const float rs = (a - ior * cT) / (a + ior * cT);
    const float rp = (cT - ior * a) / (cT + ior * a);
    return 0.5f * (rs * rs + rp * rp);
}

float CarpaintBsdf::roughnessToExponent(float r)
{
    // The upper bound keeps the exponent from going negative (1 gives 0, a flat lobe), the lower
    // one keeps it finite (0.001 gives about 2 million).
    const float c = std::clamp(r, 0.001f, 1.f);
    return 2.f / (c * c) - 2.f;
}

GableMath::Vec3<float> CarpaintBsdf::getParticleNormal(const ShaderContext& ctx) const
{
    // A hit 1 m from the origin with size 5e-5 lands at coordinate 20000, so the quotient stays in
    // double to keep the place within a cell precise.
    const GableMath::Vec3<double> p = ctx.position() * (1.0 / double(particleSize));
    uint64_t s = Voronoi::voronoi(p);
    // The cell's id is the only source of randomness here: every hit in a cell gets the same
    // normal. Each of these shift steps is invertible, so distinct ids keep distinct seeds.
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    Voronoi::Sampler cell(s);
    Vec3f v = cell.sampleUnitSphereF();
    const float u = v.z;
    v.z = 0.f;
    // The height of a uniform point on the sphere is itself uniform, so this power turns it into a
    // cos^flakeExponent lobe about the surface normal. With exponent 10.5, u = 0.5 becomes 0.94, a
    // tilt of about 20 degrees; x and y then supply only the azimuth.
    const float z = std::min(std::pow(std::fabs(u), 1.f / (1.f + flakeExponent)), 1.f);
    const float r = float(std::sqrt(1.0 - double(z) * double(z)));
    const float l = std::sqrt(v.x * v.x + v.y * v.y);
    if (l > 0.f) {
        v.x = v.x / l * r;
        v.y = v.y / l * r;
    }
    v.z = z;
    return normalizedOrSelf(v);
}

// Splits what arrives along d: the coat takes R, and the diffuse and flake parts are each scaled
// by the remaining 1 - R. With index 1.4 at normal incidence, thickness 0.3, no dye and white
// colours, R is 0.028, wd 0.972 and wf 0.972 exp(-0.3) = 0.720. The total of 1.72 exceeds 1, so
// these are relative weights and users divide by it.
CarpaintBsdf::Weights CarpaintBsdf::weights(const ShaderContext& ctx, const Vec3f& d) const
{
    Weights w;
    const float c = std::min(std::fabs(d.z), 1.f);
    w.R = surfaceReflection(c);
    const float t = layerThickness(diffusionThickness->value(ctx));
    const SSVec dyeV = dye->getPackedValues(ctx);
    w.Wd = pigment->getPackedValues(ctx) * (1.f - w.R) * scatteringShare(dyeV, t);
    w.Wf = particle->getPackedValues(ctx) * (1.f - w.R) * SSVec::exp(SSVec(0.f) - (dyeV + SSVec(t)));
    w.wd = w.Wd.hmax();
    w.wf = w.Wf.hmax();
    w.total = w.wd + w.R + w.wf;
    return w;
}

float CarpaintBsdf::decay(const Bounce& bounce, const Vec3f& v, bool) const
{
    const Weights w = weights(bounce.shaderContext(), v);
    // The lanes are added before the maximum is taken, and the clamp is needed because the parts
    // can sum to more than 1.
    return std::clamp((SSVec(w.R) + w.Wd + w.Wf).hmax(), 0.f, 1.f);
}

void CarpaintBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const ShaderContext ctx = bounce->shaderContext();
    const bool eye = bounce->hasFlag(Bounce::EyePath);
    const Vec3f from = fromT(*bounce);
    const Weights w = weights(ctx, from);
    Vec3f to;
    // The negated test also catches a NaN total, and it guards the divisions by the total below.
    if (!(w.total > 0.f)) {
        if (eye)
            bounce->setKL(Vec3f(0.f, 0.f, 0.f));
        else
            bounce->setKE(Vec3f(0.f, 0.f, 0.f));
        bounce->directionState = Absorbed;
        return;
    }
    // The second test is conditional on this one failing, so wd / (wd + wf) there amounts to wd /
    // total overall, the share pdf uses.
    if (sampler->branchingTest(w.R / w.total)) {
        const float e = roughnessToExponent(surfaceRoughness->value(ctx));
        const Vec3f v = sampler->sampleUnitHemisphereF();
        Vec3f h = v;
        const float q = v.x * v.x + v.y * v.y;
        if (v.z > 0.f && q > 0.f) {
            // Same power law as for the flakes, about the surface normal. At exponent 19998 a
            // height of 0.5 becomes 0.999965, so 1 - z^2 is tiny and is formed in double.
            h.z = std::pow(v.z, 1.f / (e + 1.f));
            const float f = float(std::sqrt((1.0 - double(h.z) * double(h.z)) / double(q)));
            h.x = v.x * f;
            h.y = v.y * f;
        }
        // Mirrors from about h. The sign of h cancels out, so an upward h also serves a
        // from-direction below the surface.
        to = h * (2.f * from.dot(h)) - from;
    } else if (sampler->branchingTest(w.wd / (w.wd + w.wf))) {
        // This step writes the direction itself, so the branch must return before setToT
        // overwrites it.
        if (sampler->metropolisType()) {
            metropolisCosineStep(bounce, sampler, false);
            bounce->directionState = bounce->kLt.z * bounce->kEt.z > 0.f ? NonSpecular : Absorbed;
            return;
        }
        const Vec3f v = sampler->sampleUnitSphereF();
        const float az = std::fabs(v.z);
        const float denom = 1.f - v.z * v.z;
        const float s = denom > 0.f ? std::sqrt((1.f - az) / denom) : 0.f;
        // The square root of a uniform height gives the cosine law that pdf assumes: |v.z| = 0.64
        // yields z = 0.8, and s scales x and y to radius 0.6.
        to = Vec3f(v.x * s, v.y * s, std::min(std::sqrt(az), 1.f));
    } else {
        const float e = roughnessToExponent(particleRoughness->value(ctx));
        const Vec3f n = getParticleNormal(ctx);
        const Vec3f v = sampler->sampleUnitSphereF();
        const float b = v.dot(n);
        const Vec3f t = normalizedOrSelf(v - n * b);
        // The lobe is built about the flake normal n, with t as the unit direction across it. When
        // v lies along n, t is zero and h is simply n.
        const float z = std::min(std::pow(std::fabs(b), 1.f / (e + 1.f)), 1.f);
        const float s = float(std::sqrt(1.0 - double(z) * double(z)));
        const Vec3f h = t * s + n * z;
        to = h * (2.f * from.dot(h)) - from;
    }
    setToT(bounce, to);
    // Mirroring about a tilted half vector can send the direction through the surface. Such a draw
    // is absorbed, in line with the zero that pdf returns for it.
    bounce->directionState = bounce->kLt.z * bounce->kEt.z > 0.f ? NonSpecular : Absorbed;
}

float CarpaintBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    if (bounce.directionState != NonSpecular || !(from.z * to.z > 0.f))
        return 0.f;
    const ShaderContext ctx = bounce.shaderContext();
    const Weights w = weights(ctx, from);
    if (!(w.total > 0.f))
        return 0.f;
    // Any lobe could have produced this pair, so all three densities are summed. The glossy ones
    // divide by hf alone, the true density of the draw, unlike the projection in multiply.
    const Vec3f h = normalizedOrSelf(from + to);
    const float hf = h.dot(from);
    const float pCoat = phongLobe(roughnessToExponent(surfaceRoughness->value(ctx)), h.z, hf);
    const float pFlake = phongLobe(roughnessToExponent(particleRoughness->value(ctx)), h.dot(getParticleNormal(ctx)), hf);
    const float pDiffuse = std::min(std::fabs(to.z), 1.f) * invPi;
    return (w.R * pCoat + w.wd * pDiffuse + w.wf * pFlake) / w.total;
}

void CarpaintBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    const Vec3f& e = bounce.kEt;
    const Vec3f& l = bounce.kLt;
    if (bounce.directionState != NonSpecular || !(e.z * l.z > 0.f)) {
        setZero(sv);
        return;
    }
    const ShaderContext ctx = bounce.shaderContext();
    const float cE = std::min(std::fabs(e.z), 1.f);
    const float cL = std::min(std::fabs(l.z), 1.f);
    const float sE2 = 1.f - cE * cE;
    const float sL2 = 1.f - cL * cL;
    const Vec3f h = normalizedOrSelf(e + l);
    const float d = h.dot(e);
    const float F = surfaceReflection(d);
    // The larger of the two cosines, like h and Q, is unchanged when e and l are swapped, which
    // keeps the formula reciprocal.
    const float projection = std::max(cL, cE) * d;
    const float spec = F * phongLobe(roughnessToExponent(surfaceRoughness->value(ctx)), h.z, projection);
    const float flake =
        (1.f - F) * phongLobe(roughnessToExponent(particleRoughness->value(ctx)), h.dot(getParticleNormal(ctx)), projection);

    const float t = layerThickness(diffusionThickness->value(ctx));
    // Refracted cosines inside the coat. With index 1.4 they stay at or above 0.70 even at
    // grazing, which bounds the path factor Q by about 2.86.
    const float muE = std::sqrt(std::max(0.f, 1.f - sE2 / (ior * ior)));
    const float muL = std::sqrt(std::max(0.f, 1.f - sL2 / (ior * ior)));
    const float Q = 1.f / muE + 1.f / muL;
    // P is the part that reaches the flakes; the rest goes to the diffuse term. Along the normal
    // at thickness 0.3, Q is 2 and P is exp(-0.6) = 0.55.
    const float P = std::max(muL, muE) * std::exp(-Q * t);
    const float total = spec + flake * P + (1.f - P) * (1.f - F) * invPi;
    // At index 1 a grazing direction makes Q infinite, and times a zero thickness that is NaN; the
    // pair then carries nothing.
    if (!(total > 0.f) || !std::isfinite(total)) {
        setZero(sv);
        return;
    }
    const SSVec dyeV = dye->getPackedValues(ctx);
    const SSVec A = SSVec::absorb(dyeV, Q);
    // Schlick's weight pulls the flake colour towards white at grazing angles: d = 0.5 gives
    // 0.031, which lifts a colour of 0.2 to 0.225.
    const float S = std::pow(std::max(0.f, 1.f - d), 5.f);
    const SSVec diffuse =
        pigment->getPackedValues(ctx) * (SSVec(1.f) - A * P) * ((1.f - F) * invPi) * scatteringShare(dyeV, t);
    const SSVec flakes = (particle->getPackedValues(ctx) * (1.f - S) + SSVec(S)) * A * (flake * P);
    const SSVec value = SSVec(spec) + flakes + diffuse;
    // The quotient, not the product with 1 / total: seen along the normal
    // through a layer of no thickness the diffuse term vanishes, and the two
    // lobes far from the pair's half vector leave a total so small that its
    // reciprocal is infinite.
    sv->scale *= total;
    sv->multiplyDepolarized(value / total);
}
