#include "nodes/bsdfs/abstractbsdf.h"

#include <algorithm>
#include <cmath>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"

bool AbstractBsdf::prepareClass(const PrepareData&) const { return true; }

void AbstractBsdf::samplePdf(Bounce*, AbstractSampler*) const {}

float AbstractBsdf::pdf(const Bounce&, const Vec3f&, const Vec3f&, bool) const { return 0.f; }

float AbstractBsdf::decay(const Bounce&, const Vec3f&, bool) const { return 0.f; }

void AbstractBsdf::multiply(StokesVectors*, const Bounce&) const {}

SSVec AbstractBsdf::dispersionPdfRatios(const Bounce&) const { return SSVec(1.f); }

bool AbstractBsdf::hasDispersedPdf(const Bounce&) const { return false; }

bool AbstractBsdf::polarized() const { return false; }

bool AbstractBsdf::hasZeroTransmission(const Bounce&) const { return true; }

bool AbstractBsdf::isPureSpecular(const Bounce&) const { return false; }

bool AbstractBsdf::mayHavePassthrough(bool) const { return false; }

float AbstractBsdf::passthroughProba(const Bounce&, const Vec3f&) const { return 0.f; }

void AbstractBsdf::setZero(StokesVectors* sv)
{
    const Vec3f zero(0.f, 0.f, 0.f);
    sv->setZero(zero, zero);
}

void AbstractBsdf::setToT(Bounce* b, const Vec3f& v)
{
    if (b->hasFlag(Bounce::EyePath))
        b->setKLt(v);
    else
        b->setKEt(v);
}

void AbstractBsdf::passthroughStep(Bounce* b)
{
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
    if (transmission ? side >= 0.f : side < 0.f)
        v = -v;
    if (eye)
        b->setKL(v);
    else
        b->setKE(v);
    b->directionState = NonSpecular;
}

void AbstractBsdf::cosineStep(Bounce* b, AbstractSampler* sampler, bool transmission)
{
    const Vec3f v = sampler->sampleUnitSphereF();
    const float c = std::fabs(v.z);
    // Shrinks the disc radius sqrt(1 - c^2) to sqrt(1 - |c|): the form
    // (1 - |c|) / (1 - c^2) reduced by (1 - |c|), so the poles c = +-1 give
    // the normal instead of 0 / 0.
    const float s = std::sqrt(1.f / (1.f + c));
    const float z = std::clamp(std::sqrt(c), 0.f, 1.f);
    setToT(b, Vec3f(v.x * s, v.y * s, transmission ? -z : z));
    b->directionState = NonSpecular;
}

void AbstractBsdf::uniformHemisphereStep(Bounce* b, AbstractSampler* sampler)
{
    setToT(b, sampler->sampleUnitHemisphereF());
    b->directionState = NonSpecular;
}
