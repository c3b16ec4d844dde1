/*
 * Models a perfectly smooth surface by reducing each bounce to an event kind. samplePdf draws that
 * kind together with its one direction and stores it in directionState; pdf and multiply read it
 * back rather than compare directions, so it must be set before they are called. The IndexChange
 * flag separates a refracting interface, handled with Snell's law, from a sheet with one index on
 * both sides. The reflection probability and the Mueller matrices come from the interface law that
 * prepareType binds, so preparation has to succeed first.
 */
#include "nodes/bsdfs/specularbsdf.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/media/abstractmedium.h"

SpecularBsdf::SpecularBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<FresnelInterfaceLaw>("intlaw"), false);
}

void SpecularBsdf::declareParameters(Declaration& d)
{
    // A value that is no number stores 0 and is refused; any number is
    // clamped into the range and taken.
    d.customValue(Parameter(Parameter::Real_t{}, "irtrmin_tweak", 0.0, 0.0, 0.5, 2, "", 0.05, 0.0),
                  [](const SpecularBsdf& b, Parameter& p) { p.assignReal(b.irtrmin_tweak); },
                  [](SpecularBsdf& b, const GableTypes::Value& v) {
                      bool ok = false;
                      const float t = v.toNumber<float>(&ok, 0.f);
                      // NaN is no usable probability floor either.
                      b.irtrmin_tweak = std::isnan(t) ? 0.f : std::clamp(t, 0.f, 0.5f);
                      return ok;
                  });
}

bool SpecularBsdf::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name == "transparent") {
        if (!value.toBool())
            GABLE_LOG_WARN(
                "transparent=\"false\" for specular materials is not supported anymore, use Reflective BSDF instead");
        return true;
    }
    if (name == "polarized") {
        if (!value.toBool())
            GABLE_LOG_WARN("polarized=\"false\" for specular materials is obsolete and not supported anymore");
        return true;
    }
    return DeclaredNode::setParameter(name, value);
}

bool SpecularBsdf::prepareType(const PrepareData&) const
{
    intlaw = getEffectiveChild<AbstractInterfaceLaw>("intlaw").get();
    return intlaw != nullptr;
}

// False until prepareType has bound a law; from then on true, because multiply applies the law's
// Mueller matrices.
bool SpecularBsdf::polarized() const { return intlaw != nullptr; }

float SpecularBsdf::clampBranch(float r) const
{
    const float t = irtrmin_tweak;
    // The negated test also lets a NaN through unchanged. Exact 0 and 1 must stay as they are, or
    // an impossible branch would be given some probability.
    if (!(r > 0.f && r < 1.f && t > 0.f))
        return r;
    // With a tweak of 0.05, r = 0.02 becomes 0.05 and r = 0.98 becomes 0.95, so reflection and its
    // complement both keep the floor. The tweak is at most 0.5, so the two limits cannot cross.
    return r > 1.f - t ? 1.f - t : std::max(t, r);
}

float SpecularBsdf::indexOf(const AbstractMedium* m, uint32_t code) { return m ? m->n(code) : 1.f; }

bool SpecularBsdf::isDispersive(const Bounce& b)
{
    // A side without a medium counts as id 0. Equal ids end the test early, since the same medium
    // on both sides bends no wavelength.
    const uint32_t front = b.frontMedium ? b.frontMedium->mediumId() : 0u;
    const uint32_t back = b.backMedium ? b.backMedium->mediumId() : 0u;
    if (front == back)
        return false;
    return (b.frontMedium && b.frontMedium->isDispersive()) || (b.backMedium && b.backMedium->isDispersive());
}

float SpecularBsdf::sheetReflection(const Bounce& b, const Vec3f& from) const
{
    // Only the front index is passed, as a sheet has the same one behind it. The cosine is cut at
    // 1 because rounding can leave a unit vector's z slightly above it.
    return clampBranch(intlaw->importanceRefTransRatio(b.shaderContext(), indexOf(b.frontMedium, b.wavelengthCode),
                                                       std::min(std::fabs(from.z), 1.f), isBackSide(b, from)));
}

float SpecularBsdf::decay(const Bounce& bounce, const Vec3f& v, bool) const
{
    return intlaw->decay(bounce.shaderContext(), true, std::min(std::fabs(v.z), 1.f), isBackSide(bounce, v));
}

float SpecularBsdf::passthroughProba(const Bounce& bounce, const Vec3f& v) const
{
    // A refracting interface has no straight continuation. For a sheet the result is the
    // complement of the same clamped probability that samplePdf and pdf use, which keeps the three
    // consistent.
    if (bounce.hasFlag(Bounce::IndexChange))
        return 0.f;
    return 1.f - sheetReflection(bounce, v);
}

void SpecularBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const Vec3f from = fromT(*bounce);
    // In the tangent frame the normal is the z axis, so mirroring a direction that points away
    // from the surface negates x and y and keeps z.
    const Vec3f reflected(-from.x, -from.y, from.z);
    if (!bounce->hasFlag(Bounce::IndexChange)) {
        if (sampler->branchingTest(sheetReflection(*bounce, from))) {
            setToT(bounce, reflected);
            bounce->directionState = SpecularReflection;
        } else {
            setToT(bounce, -from);
            bounce->directionState = Passthrough;
        }
        return;
    }
    const float nI = indexOf(bounce->frontMedium, bounce->wavelengthCode);
    const float nT = indexOf(bounce->backMedium, bounce->wavelengthCode);
    float a = std::fabs(from.z);
    float s = 0.f;
    // Snell's law gives the sine s on the far side. For a = 0.6 the incident sine is 0.8: going
    // from index 1 to 1.5 gives s = 0.533, while going from 1.5 to 1 gives 1.2, which no refracted
    // direction can satisfy. A cosine above 1 is treated as normal incidence with s = 0, which
    // avoids the root of a negative number.
    if (a > 1.f)
        a = 1.f;
    else
        s = nI * std::sqrt(1.f - a * a) / nT;
    if (s >= 1.f) {
        // Total internal reflection: certain, nothing drawn.
        setToT(bounce, reflected);
        bounce->directionState = SpecularReflection;
        return;
    }
    const float cosT = std::sqrt(1.f - s * s);
    const float r = clampBranch(
        intlaw->importanceRefTransRatio(bounce->shaderContext(), nI, nT, a, cosT, isBackSide(*bounce, from)));
    if (sampler->branchingTest(r)) {
        setToT(bounce, reflected);
        bounce->directionState = SpecularReflection;
        return;
    }
    // The refracted direction lies on the far side of the shading plane,
    // also for a from-direction below it (shading normals).
    const float eta = nI / nT;
    // The tangential part is scaled by eta and reversed, and cosT supplies the rest of the unit
    // length. With from = (0.8, 0, 0.6) and indices 1 and 1.5 this gives (-0.533, 0, -0.846).
    setToT(bounce, Vec3f(-eta * from.x, -eta * from.y, from.z < 0.f ? cosT : -cosT));
    bounce->directionState = SpecularRefraction;
}

// Returns the discrete probability of the stored event, not a density over solid angle. It must
// repeat samplePdf's arithmetic, including the clamp, because any difference would weight the
// drawn branches wrongly.
float SpecularBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f&, bool) const
{
    const uint32_t kind = bounce.directionState;
    if (kind != Passthrough && kind != SpecularReflection && kind != SpecularRefraction)
        return 0.f;
    if (!bounce.hasFlag(Bounce::IndexChange)) {
        const float r = sheetReflection(bounce, from);
        return kind == SpecularReflection ? r : kind == Passthrough ? 1.f - r : 0.f;
    }
    // The from-direction may lie on either side, so the incident index is chosen by the sign of
    // its z.
    const bool above = from.z > 0.f;
    const float nf = indexOf(bounce.frontMedium, bounce.wavelengthCode);
    const float nb = indexOf(bounce.backMedium, bounce.wavelengthCode);
    const float nI = above ? nf : nb;
    const float nT = above ? nb : nf;
    float a = std::fabs(from.z);
    float s = 0.f;
    if (a > 1.f)
        a = 1.f;
    else
        s = nI * std::sqrt(1.f - a * a) / nT;
    // Under total reflection the mirror event is certain, matching samplePdf, which makes no
    // branching test there.
    if (s >= 1.f)
        return kind == SpecularReflection ? 1.f : 0.f;
    const float cosT = std::sqrt(1.f - s * s);
    const float r = clampBranch(
        intlaw->importanceRefTransRatio(bounce.shaderContext(), nI, nT, a, cosT, isBackSide(bounce, from)));
    return kind == SpecularReflection ? r : kind == SpecularRefraction ? 1.f - r : 0.f;
}

void SpecularBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    const uint32_t kind = bounce.directionState;
    const bool refracting = bounce.hasFlag(Bounce::IndexChange);
    const float z = std::fabs(toT(bounce).z);
    // Other kinds, and a pass-through where the index changes, carry nothing. The test for z also
    // protects the division that follows.
    if (!(kind == SpecularReflection || kind == SpecularRefraction || (kind == Passthrough && !refracting)) ||
        z == 0.f) {
        setZero(sv);
        return;
    }
    // A BSDF concentrated in a single direction carries a factor of one over the outgoing cosine,
    // which cancels the cosine of the scattering integral.
    sv->scale /= z;
    float nL = 1.f, nX = 1.f;
    // Reflection and pass-through both ask for the unrefracted setup; only refraction passes
    // false. The call also receives nL and nX by pointer, and their ratio scales the transmitted
    // radiance below.
    AbstractInterfaceLaw::SDParams sd =
        smoothInterface(bounce, sv->wavelengthCode, kind != SpecularRefraction, &nL, &nX);
    sd.importance = sv->type == StokesVectors::Importance;
    const ShaderContext ctx = bounce.shaderContext();
    const bool back = isBackSide(bounce, bounce.kLt);
    if (kind == SpecularReflection) {
        sv->multiply(intlaw->muellerR(sd, ctx, back));
        return;
    }
    sv->multiply(intlaw->muellerT(sd, ctx, back));
    // Radiance is compressed into the narrower cone of the denser side.
    if (bounce.hasFlag(Bounce::EyePath))
        sv->scale *= (nX / nL) * (nX / nL);
    // Each wavelength refracts at its own angle, so the single direction of this bounce is right
    // for the lead wavelength alone.
    if (refracting && isDispersive(bounce))
        sv->keepOnlyLeadWavelength();
}

bool SpecularBsdf::hasDispersedPdf(const Bounce& bounce) const
{
    // Directions on opposite sides of the surface have z of opposite sign, so a negative product
    // means the light was transmitted. Reflection does not depend on wavelength in its direction.
    return bounce.kEt.z * bounce.kLt.z < 0.f && isDispersive(bounce);
}

SSVec SpecularBsdf::dispersionPdfRatios(const Bounce& bounce) const
{
    // Without dispersion all wavelengths share one direction, hence a ratio of 1 in every lane.
    if (!(bounce.kEt.z * bounce.kLt.z < 0.f && bounce.hasFlag(Bounce::IndexChange) && isDispersive(bounce)))
        return SSVec(1.f);
    SSVec r(0.f);
    // The top three bits of the wavelength code number the lead lane: a code of 0xA0000000 selects
    // lane 5. The other lanes stay 0, as they could not have produced this direction.
    r.setLane(int(bounce.wavelengthCode >> 29), 1.f);
    return r;
}
