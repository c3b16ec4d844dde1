#include "nodes/materials/nullmaterial.h"

#include <cmath>

#include "core/bounce.h"
#include "core/stokesvectors.h"

NullMaterial::NullMaterial(const std::string& name) : DeclaredNode(name)
{
    clearChildStructure();
}

void NullMaterial::sampleBrdfPdf(Bounce* bounce, AbstractSampler*) const
{
    if (bounce->hasFlag(Bounce::EyePath))
        bounce->setKL(-bounce->kE);
    else
        bounce->setKE(-bounce->kL);
    bounce->directionState = Passthrough;
}

float NullMaterial::pdf(const Bounce& bounce, bool) const
{
    return bounce.directionState == Passthrough ? 1.f : 0.f;
}

float NullMaterial::decay(const Bounce&, const Vec3f&, bool) const { return 1.f; }

void NullMaterial::multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const
{
    if (bounce.directionState != Passthrough)
        sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
    const Vec3f& sampled = bounce.hasFlag(Bounce::EyePath) ? bounce.kLt : bounce.kEt;
    const float cosine = std::fabs(sampled.z);
    // A direction in the tangent plane carries no light through the surface
    // (the pass-through has already scaled it by that zero cosine); dividing
    // by it would turn the path's value into NaN.
    if (cosine > 0.f)
        sv->scale /= cosine;
}

bool NullMaterial::hasZeroTransmission(const Bounce&) const { return false; }

bool NullMaterial::mayHavePassthrough(bool) const { return true; }

float NullMaterial::passthroughProba(const Bounce&, const Vec3f&) const { return 1.f; }

bool NullMaterial::isPureSpecular(const Bounce&) const { return true; }

bool NullMaterial::isNull() const { return true; }
