// The scattering operations of a path vertex that the scene's queries use:
// the media on both sides of an interface, whether the vertex emits,
// whether light may pass straight through and that pass-through itself.
// Each dispatches on the kind of vertex: an irradiance receiver first, then
// an environment vertex, then a volume event, then a surface, which asks its
// material.

#include "core/bounce.h"

#include "core/mediumtracker.h"
#include "core/stokesvectors.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/media/abstractmedium.h"

#include <cmath>

using Vec3f = GableMath::Vec3<float>;

namespace {

// Whether light changes its optical medium between a and b.
bool indexChanges(const AbstractMedium* a, const AbstractMedium* b, uint32_t code)
{
    const uint32_t ia = a ? a->key() : 0u;
    const uint32_t ib = b ? b->key() : 0u;
    if (ia == ib)
        return false;
    if (!a || !b)
        return true;
    if (a->isDispersive() || b->isDispersive())
        return true;
    const float na = a->n(code);
    const float nb = b->n(code);
    return !(na == nb); // a NaN counts as different
}

} // namespace

void Bounce::setFrontAndBackMedium(const MediumTracker& tracker)
{
    frontMedium = tracker.unit.currentMedium();
    if (!interfaceMedium) {
        backMedium = frontMedium;
        flags &= ~uint32_t(IndexChange);
    } else {
        const Vec3f& d = hasFlag(EyePath) ? kEt : kLt;
        backMedium = hasFlag(BackFace) == (d.z > 0.f) ? tracker.unit.mediumIfExiting(interfaceMedium)
                                                       : tracker.unit.mediumIfEntering(interfaceMedium);
        if (indexChanges(frontMedium, backMedium, wavelengthCode))
            flags |= IndexChange;
        else
            flags &= ~uint32_t(IndexChange);
    }
    if (material && !hasFlag(IrradianceReceiver)) {
        if (material->isPureSpecular(*this))
            flags |= PureSpecular;
        else
            flags &= ~uint32_t(PureSpecular);
    }
}

bool Bounce::isLightSource() const
{
    if (hasFlag(IrradianceReceiver) || hasFlag(Volume))
        return false;
    if (hasFlag(Environment))
        return environment ? environment->isLightSource(shaderContext()) : false;
    return material ? material->isLightSource(shaderContext()) : false;
}

bool Bounce::mayHavePassthrough() const
{
    if (hasFlag(IrradianceReceiver) || hasFlag(Volume))
        return false;
    return material ? material->mayHavePassthrough(hasFlag(IndexChange)) : false;
}

float Bounce::setPassthrough(StokesVectors& S)
{
    const Vec3f zero(0.f, 0.f, 0.f);
    if (hasFlag(IrradianceReceiver) || !material) {
        // Nothing passes an ideal receiver, nor a vertex without material.
        S.setZero(zero, zero);
        return 0.f;
    }
    directionState = 3;
    float pdf;
    float z;
    if (hasFlag(EyePath)) {
        kL = -kE;
        kLt = -kEt;
        lightPdfCache = -1.f;
        pdf = eyePdfCache = material->pdf(*this, true);
        z = kLt.z;
    } else {
        kE = -kL;
        kEt = -kLt;
        eyePdfCache = -1.f;
        pdf = lightPdfCache = material->pdf(*this, false);
        z = kEt.z;
    }
    S.scale *= std::fabs(z);
    material->multiplyBsdf(&S, *this);
    return pdf;
}
