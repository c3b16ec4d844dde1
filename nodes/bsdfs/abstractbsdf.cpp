/*
 * Supplies the answers a BSDF gives when it defines nothing more, which are mostly zero, neutral
 * or false, together with helpers for concrete BSDFs. The helpers check a refractive index, set up
 * the two sides of a smooth interface and sample directions. The sampling steps fill in the
 * direction still wanted at a bounce and then record in directionState what kind of step it was.
 * multiplyAtVertex wraps multiply with the polarization frame changes when they are needed.
 */
#include "nodes/bsdfs/abstractbsdf.h"

#include <algorithm>
#include <cmath>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/media/abstractmedium.h"

bool AbstractBsdf::prepareClass(const PrepareData&) const
{
    // Clears the flags that multiplyAtVertex reads, so bits from an earlier preparation do not
    // persist; any bit must be set after this call.
    fixedAnswers = 0;
    return true;
}

void AbstractBsdf::samplePdf(Bounce*, AbstractSampler*) const {}

float AbstractBsdf::sampleWithDensity(Bounce* bounce, AbstractSampler* sampler) const
{
    samplePdf(bounce, sampler);
    // A density cannot be negative, so -1 tells the caller that a direction was sampled but its
    // density was not computed.
    return -1.f;
}

float AbstractBsdf::pdf(const Bounce&, const Vec3f&, const Vec3f&, bool) const { return 0.f; }

float AbstractBsdf::decay(const Bounce&, const Vec3f&, bool) const { return 0.f; }

void AbstractBsdf::multiply(StokesVectors*, const Bounce&) const {}

SSVec AbstractBsdf::dispersionPdfRatios(const Bounce&) const { return SSVec(1.f); }

bool AbstractBsdf::hasDispersedPdf(const Bounce&) const { return false; }

bool AbstractBsdf::polarized() const { return false; }

void AbstractBsdf::multiplyAtVertex(StokesVectors* sv, const Bounce& bounce) const
{
    // With the Depolarizing bit set, polarized() is not even called and the plain product is
    // enough.
    if ((fixedAnswers & Depolarizing) || !polarized()) {
        multiply(sv, bounce);
        return;
    }
    sv->bouncePolarization(bounce);
    multiply(sv, bounce);
    // The z components have equal signs when both directions lie on one side of the surface: 0.5
    // and 0.3 mean reflection and need the frame change, 0.5 and -0.3 mean transmission and do
    // not.
    if (bounce.kLt.z * bounce.kEt.z > 0.f)
        sv->reflectedIntoRightHandedFrame();
}

bool AbstractBsdf::hasZeroTransmission(const Bounce&) const { return true; }

bool AbstractBsdf::isPureSpecular(const Bounce&) const { return false; }

bool AbstractBsdf::mayHavePassthrough(bool) const { return false; }

float AbstractBsdf::passthroughProba(const Bounce&, const Vec3f&) const { return 0.f; }

void AbstractBsdf::setZero(StokesVectors* sv)
{
    const Vec3f zero(0.f, 0.f, 0.f);
    sv->setZero(zero, zero);
}

bool AbstractBsdf::usableCoatIndex(const char* kind, float ior, bool atLeastOne) const
{
    // The finite test rejects NaN and infinity. An index of 0.9 passes as a positive number but
    // fails when at least 1 is asked for.
    if (std::isfinite(ior) && (atLeastOne ? ior >= 1.f : ior > 0.f))
        return true;
    GABLE_LOG_ERROR("{} BSDF \"{}\": the index of refraction ior is {}; it must be {}", kind, name(), ior,
                    atLeastOne ? "a number of at least 1" : "a positive number");
    return false;
}

AbstractInterfaceLaw::SDParams AbstractBsdf::smoothInterface(const Bounce& b, uint32_t code, bool laneByLane,
                                                             float* nLight, float* nOther)
{
    // A light direction exactly in the surface plane, with z equal to 0, counts as coming from the
    // back. A side without a medium gets index 1.
    const bool lightAbove = b.kLt.z > 0.f;
    const AbstractMedium* lightSide = lightAbove ? b.frontMedium : b.backMedium;
    const AbstractMedium* otherSide = lightAbove ? b.backMedium : b.frontMedium;
    *nLight = lightSide ? lightSide->n(code) : 1.f;
    *nOther = otherSide ? otherSide->n(code) : 1.f;
    AbstractInterfaceLaw::SDParams sd;
    if (laneByLane) {
        // Keeps the low 29 bits of the code and drops the top three: 0x20000005 becomes 5.
        const uint32_t packet = code & 0x1fffffffu;
        sd.etaI = lightSide ? lightSide->packedN(packet) : SSVec(1.f);
        sd.etaT = otherSide ? otherSide->packedN(packet) : SSVec(1.f);
    } else {
        sd.etaI = SSVec(*nLight);
        sd.etaT = SSVec(*nOther);
    }
    // By Snell's law the index times the tangential component is the same on both sides. With etaI
    // 1.5 and kLt.x 0.4, kx is 0.6, which is also the tangential component in a medium of index 1.
    sd.kx = sd.etaI * b.kLt.x;
    sd.ky = sd.etaI * b.kLt.y;
    return sd;
}

void AbstractBsdf::passthroughStep(Bounce* b)
{
    // The direction already known is kE on an eye path and kL otherwise; the other becomes its
    // exact opposite, so the path continues straight on.
    if (b->hasFlag(Bounce::EyePath))
        b->setKL(-b->kE);
    else
        b->setKE(-b->kL);
    b->directionState = Passthrough;
}

void AbstractBsdf::metropolisHemisphereStep(Bounce* b, AbstractSampler* sampler, bool transmission)
{
    const bool eye = b->hasFlag(Bounce::EyePath);
    const Vec3f& from = eye ? b->kE : b->kL;
    const Vec3f n = b->normal.dot(from) > 0.f ? b->normal : -b->normal;
    Vec3f v = sampler->sampleUnitSphereF();
    const float side = v.dot(n);
    // The normal faces the known direction, so a draw on the wrong side is mirrored through the
    // origin instead of being rejected. One draw is always enough, and the result stays uniform
    // over the wanted hemisphere.
    if (transmission ? side >= 0.f : side < 0.f)
        v = -v;
    if (eye)
        b->setKL(v);
    else
        b->setKE(v);
    b->directionState = NonSpecular;
}

void AbstractBsdf::metropolisCosineStep(Bounce* b, AbstractSampler* sampler, bool transmission)
{
    const bool eye = b->hasFlag(Bounce::EyePath);
    const Vec3f& from = eye ? b->kE : b->kL;
    const Vec3f n = b->normal.dot(from) > 0.f ? b->normal : -b->normal;
    // The side is chosen by the axis given to the sampler, so the drawn direction needs no flip.
    const Vec3f v = sampler->sampleCosineHemisphereF(transmission ? -n : n);
    if (eye)
        b->setKL(v);
    else
        b->setKE(v);
    b->directionState = NonSpecular;
}

void AbstractBsdf::cosineStep(Bounce* b, AbstractSampler* sampler, bool transmission)
{
    // The same two numbers in the same order as a sphere direction of the
    // sampler: the height 2 u1 - 1 folded to c = |2 u1 - 1|, uniform in
    // [0, 1], and the azimuth 2 pi u2; with cos^2 theta = c the direction
    // follows the cosine law (density cos theta / pi), drawn directly as
    // z = sqrt(c) on the radius sqrt(1 - c).
    // Both numbers in one call and one register (the pair next() twice
    // gives), made floats in one conversion.
    const __m128 u = _mm_cvtpd_ps(sampler->nextPair());
    const float u1 = _mm_cvtss_f32(u);
    const float u2 = _mm_cvtss_f32(_mm_movehdup_ps(u));
    // For u1 = 0.25, c is 0.5, and both the radius and z become about 0.707, so the direction has
    // unit length.
    const float c = std::fabs(2.0f * u1 - 1.0f);
    float sinPhi, cosPhi;
    FastMath::sincos(FastMath::Constants<float>::twoPi * u2, &sinPhi, &cosPhi);
    // The clamps here and on z keep rounding from producing a negative square root argument or a z
    // above 1.
    const float r = std::sqrt(std::max(0.f, 1.f - c));
    const float x = r * cosPhi;
    const float y = r * sinPhi;
    const float z = std::min(std::sqrt(c), 1.f);
    setToT(b, Vec3f(x, y, transmission ? -z : z));
    b->directionState = NonSpecular;
}

void AbstractBsdf::uniformHemisphereStep(Bounce* b, AbstractSampler* sampler)
{
    setToT(b, sampler->sampleUnitHemisphereF());
    b->directionState = NonSpecular;
}
