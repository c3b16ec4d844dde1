#include "nodes/materials/bsdfmaterial.h"

#include "core/bounce.h"
#include "core/stokesvectors.h"

// The BSDF family is not part of the engine yet, so no child can be bound:
// brdf and btdf stay null and every slot takes the path of a material with
// both children absent (nothing sampled, zero density, decay and product,
// ratios of one).

BsdfMaterial::BsdfMaterial(const std::string& name) : DeclaredNode(name)
{
    addChild("bsdf", "brdf");
    addChild("bsdf", "btdf");
}

bool BsdfMaterial::prepareType(const PrepareData&) const
{
    brdf = nullptr;
    btdf = nullptr;
    return true;
}

void BsdfMaterial::sampleBrdfPdf(Bounce*, AbstractSampler*) const {}

float BsdfMaterial::pdf(const Bounce&, bool) const { return 0.f; }

float BsdfMaterial::decay(const Bounce&, const Vec3f&, bool) const { return 0.f; }

void BsdfMaterial::multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const
{
    const Vec3f zero(0.f, 0.f, 0.f);
    if (bounce.directionState != Scattered) {
        sv->setZero(zero, zero);
        return;
    }
    sv->bouncePolarization(bounce);
    // Neither the reflecting nor the transmitting child is bound.
    sv->setZero(zero, zero);
}

SSVec BsdfMaterial::dispersionPdfRatios(const Bounce&) const { return SSVec(1.f); }

float BsdfMaterial::refTransRatio(const Bounce&, const Vec3f&, bool) const
{
    // 0 without brdf.
    return 0.f;
}
