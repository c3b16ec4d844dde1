/*
 * Joins a reflecting and a transmitting child, telling the sides apart by the sign of the product
 * of the two directions' z: positive is reflection, negative transmission. refTransRatio supplies
 * the share for both sampleBrdfPdf and pdf, which must stay in step. Sampling mirrors a btdf's
 * direction across the surface, and btdfAnswer undoes that before value and dispersion are asked
 * for. prepareType binds the children first, and either may stay null.
 */
#include "nodes/materials/bsdfmaterial.h"

#include <algorithm>
#include <cmath>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/bsdfs/drawchoices.h"

namespace {

using Vec3f = AbstractMaterial::Vec3f;

// Flips z only, so applying it twice restores the direction: (0.6, 0, 0.8) becomes (0.6, 0, -0.8)
// and back.
Vec3f mirrored(const Vec3f& v) { return Vec3f(v.x, v.y, -v.z); }

// The vertex with one direction mirrored to the other side of the surface:
// kLt when lightSide (the direction an eye path samples), else kEt.
Bounce mirroredBounce(const Bounce& b, bool lightSide)
{
    Bounce m = b;
    if (lightSide)
        m.setKLt(mirrored(b.kLt));
    else
        m.setKEt(mirrored(b.kEt));
    return m;
}

} // namespace

BsdfMaterial::BsdfMaterial(const std::string& name) : DeclaredNode(name)
{
    addChild("bsdf", "brdf");
    addChild("bsdf", "btdf");
}

bool BsdfMaterial::prepareType(const PrepareData&) const
{
    brdf = getEffectiveChild<AbstractBsdf>("brdf").get();
    btdf = getEffectiveChild<AbstractBsdf>("btdf").get();
    return true;
}

float BsdfMaterial::refTransRatio(const Bounce& bounce, const Vec3f& direction, bool eyePath) const
{
    if (!brdf)
        return 0.f;
    if (!btdf)
        return 1.f;
    const float dR = brdf->decay(bounce, direction, eyePath);
    const float dT = btdf->decay(bounce, direction, eyePath);
    const float sum = dR + dT;
    // Decays of 0.6 and 0.2 give 0.75. The test avoids 0 / 0 when both children absorb everything.
    return sum > 0.f ? dR / sum : 0.5f;
}

const Bounce& BsdfMaterial::btdfAnswer(const Bounce& bounce, bool eyePath, Bounce* scratch) const
{
    *scratch = mirroredBounce(bounce, eyePath);
    // Both directions are read from scratch, so the density is asked for the mirrored pair. The
    // result refers to either scratch or bounce, so both must outlive its use; btdf must not be
    // null.
    const Vec3f& i = eyePath ? scratch->kEt : scratch->kLt;
    const Vec3f& o = eyePath ? scratch->kLt : scratch->kEt;
    return btdf->pdf(*scratch, i, o, eyePath) > 0.f ? *scratch : bounce;
}

int BsdfMaterial::drawNumbers() const
{
    const int r = brdf ? brdf->drawNumbers() : 0;
    const int t = btdf ? btdf->drawNumbers() : 0;
    // The extra number pays for the choice, drawn only when both children exist: needs of 2 and 3
    // make 4.
    return std::max(r, t) + (brdf && btdf ? 1 : 0);
}

void BsdfMaterial::sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const
{
    if (!brdf && !btdf)
        return;
    const bool eye = bounce->hasFlag(Bounce::EyePath);
    bool reflect = btdf == nullptr;
    if (brdf && btdf) {
        const Vec3f& known = eye ? bounce->kEt : bounce->kLt;
        const Vec3f d(known.x, known.y, std::fabs(known.z));
        // A number of its own for the choice (see DrawChoices).
        DrawChoices choice(sampler);
        reflect = choice.choose(refTransRatio(*bounce, d, eye));
    }
    if (reflect) {
        brdf->samplePdf(bounce, sampler);
        return;
    }
    btdf->samplePdf(bounce, sampler);
    // An answer on the side of the known direction goes to the other side;
    // one already there (a btdf that transmits by itself) stays.
    const Vec3f& known = eye ? bounce->kEt : bounce->kLt;
    // Refers into the vertex, so it must be read after samplePdf has written the new direction.
    const Vec3f& sampled = eye ? bounce->kLt : bounce->kEt;
    if (known.z * sampled.z > 0.f) {
        if (eye)
            bounce->setKLt(mirrored(bounce->kLt));
        else
            bounce->setKEt(mirrored(bounce->kEt));
    }
}

float BsdfMaterial::pdf(const Bounce& bounce, bool eyePath) const
{
    const Vec3f& i = eyePath ? bounce.kEt : bounce.kLt;
    const Vec3f& o = eyePath ? bounce.kLt : bounce.kEt;
    const float c = i.z * o.z;
    if (c > 0.f) {
        if (!brdf)
            return 0.f;
        const float p = brdf->pdf(bounce, i, o, eyePath);
        return btdf ? p * refTransRatio(bounce, i, eyePath) : p;
    }
    if (c < 0.f) {
        if (!btdf)
            return 0.f;
        // Sampling reaches o from both of its pre-images: the reflected twin
        // of o, which it mirrored, and o itself.
        const float p = btdf->pdf(mirroredBounce(bounce, eyePath), i, mirrored(o), eyePath) +
                        btdf->pdf(bounce, i, o, eyePath);
        // The transmitted share is what reflection leaves: a summed density of 0.8 with a ratio of
        // 0.75 gives 0.2.
        return brdf ? p * (1.f - refTransRatio(bounce, i, eyePath)) : p;
    }
    // A direction lying exactly in the surface belongs to neither side; multiplyBsdf likewise
    // yields zero there.
    return 0.f;
}

bool BsdfMaterial::hasZeroTransmission(const Bounce&) const { return btdf == nullptr; }

float BsdfMaterial::decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const
{
    float d = 0.f;
    if (brdf)
        d += brdf->decay(bounce, known, eyePath);
    if (btdf)
        d += btdf->decay(bounce, known, eyePath);
    // The cap affects this result only; refTransRatio uses the uncapped decays, so 0.9 and 0.6
    // still split as 0.6 to 0.4.
    return std::min(d, 1.f);
}

void BsdfMaterial::multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const
{
    const Vec3f zero(0.f, 0.f, 0.f);
    if (bounce.directionState != Scattered) {
        sv->setZero(zero, zero);
        return;
    }
    sv->bouncePolarization(bounce);
    const float c = bounce.kLt.z * bounce.kEt.z;
    // Declared outside the branches because btdfAnswer may return a reference to it, which
    // multiply then reads.
    Bounce scratch;
    if (c > 0.f && brdf) {
        brdf->multiply(sv, bounce);
        // Follows the brdf's product and applies to reflection alone; the transmitted branch
        // leaves the frame as it is.
        sv->reflectedIntoRightHandedFrame();
    } else if (c < 0.f && btdf)
        btdf->multiply(sv, btdfAnswer(bounce, bounce.hasFlag(Bounce::EyePath), &scratch));
    else
        sv->setZero(zero, zero);
}

SSVec BsdfMaterial::dispersionPdfRatios(const Bounce& bounce) const
{
    const float c = bounce.kEt.z * bounce.kLt.z;
    if (c > 0.f && brdf)
        return brdf->dispersionPdfRatios(bounce);
    if (c < 0.f && btdf) {
        Bounce scratch;
        return btdf->dispersionPdfRatios(btdfAnswer(bounce, bounce.hasFlag(Bounce::EyePath), &scratch));
    }
    // Reached for a grazing pair or a side without a child; ratios of one leave the density
    // uncorrected.
    return SSVec(1.f);
}
