#include "core/lightpointemission.h"

#include "core/bounce.h"
#include "core/stokesvectors.h"
#include "nodes/materials/abstractmaterial.h"

#include <cmath>

void LightPointEmission::prepare(const Bounce& point)
{
    m_emitter = nullptr;
    const AbstractMaterial* m = point.material;
    // An emitter that may polarise offers no split.
    if (point.hasFlag(Bounce::IrradianceReceiver) || point.hasFlag(Bounce::Environment) || !m || !m->emitter ||
        !m->emitsThroughEmitter())
        return;
    if (m->emitter->pointEmission(point, &m_point))
        m_emitter = m->emitter;
}

void LightPointEmission::set(StokesVectors& S, const Bounce& point, float w, bool projected) const
{
    if (!m_emitter || S.type != StokesVectors::Radiance) {
        point.setEmission(S, w, projected);
        return;
    }
    // The steps of the material's setEmission: radiance of an emitter that
    // does not polarise starts without a frame.
    const float d = m_emitter->angularFactor(point);
    if (d > 0.f) {
        S.resetToSource(0, m_point.spectrum * (d * m_point.factor));
    } else {
        const GableMath::Vec3<float> zero(0.f, 0.f, 0.f);
        S.resetZero(zero, zero);
    }
    S.scale *= w;
    if (projected)
        S.scale *= std::fabs(point.kE.dot(point.geometricNormal) / point.kEt.z);
}
