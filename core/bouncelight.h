#pragma once

#include "core/bounce.h"
#include "core/mediumtracker.h"
#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/materials/abstractmaterial.h"

#include <algorithm>
#include <cmath>

// b.isLightSource(), without its call at the vertices that answer false at a
// glance: those of a surface whose material has no emitter (most of them).
// Environment vertices and emitting materials are asked as before.
inline bool isLightSourceAt(const Bounce& b)
{
    if (!b.hasFlag(Bounce::Environment) && !(b.material && b.material->emitter))
        return false;
    return b.isLightSource();
}

// b.eyeHaltProba(), without its call where it is 1 at a glance: a surface
// vertex whose material never lets light pass through (asked at every
// connection, of both of its ends).
inline float eyeHaltProbaAt(const Bounce& b)
{
    if (!b.hasFlag(Bounce::InstrumentHit | Bounce::IrradianceReceiver | Bounce::Volume) && b.material &&
        (b.material->fixedAnswers & AbstractBsdf::NeverPassthrough))
        return 1.f;
    return b.eyeHaltProba();
}

// b.mayHavePassthrough(), without its call where the material tells it
// never lets light pass.
inline bool mayHavePassthroughAt(const Bounce& b)
{
    if (b.material && (b.material->fixedAnswers & AbstractBsdf::NeverPassthrough))
        return false;
    return b.mayHavePassthrough();
}

// b.matHasZeroTransmission(), without its call at a surface vertex whose
// material tells it never transmits.
inline bool matHasZeroTransmissionAt(const Bounce& b)
{
    if (!b.hasFlag(Bounce::Volume) && b.material && (b.material->fixedAnswers & AbstractBsdf::NeverTransmits))
        return true;
    return b.matHasZeroTransmission();
}

// b.setFrontAndBackMedium(tracker), without its call at a vertex of a
// material that encloses no medium and is never purely specular (most
// surfaces): both media are the tracker's current one, and neither the
// index nor the surface changes the path's way.
inline void setFrontAndBackMediumAt(Bounce& b, const MediumTracker& tracker)
{
    if (!b.interfaceMedium && b.material && !b.hasFlag(Bounce::IrradianceReceiver) &&
        (b.material->fixedAnswers & AbstractBsdf::NeverPureSpecular)) {
        b.frontMedium = tracker.unit.currentMedium();
        b.backMedium = b.frontMedium;
        b.flags &= ~uint32_t(Bounce::IndexChange | Bounce::PureSpecular);
        return;
    }
    b.setFrontAndBackMedium(tracker);
}

// b.multiplyBsdf(S), calling the BSDF's own multiply directly at a surface
// vertex whose material's BSDF tells it never polarises.
inline void multiplyBsdfAt(const Bounce& b, StokesVectors& S)
{
    const AbstractBsdf* bsdf = b.material ? b.material->bsdf : nullptr;
    if (bsdf && !b.hasFlag(Bounce::IrradianceReceiver | Bounce::Volume) &&
        (bsdf->fixedAnswers & AbstractBsdf::Depolarizing)) {
        bsdf->multiply(&S, b);
        return;
    }
    b.multiplyBsdf(S);
}

// b.multDispersionPdfRatios(S), without its call at a surface vertex whose
// material's BSDF tells it never disperses its draw (S is left as it is).
inline void multDispersionPdfRatiosAt(const Bounce& b, StokesVectors& S)
{
    const AbstractBsdf* bsdf = b.material ? b.material->bsdf : nullptr;
    if (bsdf && !b.hasFlag(Bounce::Volume) && (bsdf->fixedAnswers & AbstractBsdf::NeverDispersedPdf))
        return;
    b.multDispersionPdfRatios(S);
}

// A decay clamped to [0, 1]; a NaN stays a NaN for the tracers to see.
inline float clampDecay(float d)
{
    if (std::isnan(d))
        return d;
    return std::min(1.f, std::max(0.f, d));
}

// b.eyePathPdf(), asking a surface vertex's BSDF directly (and caching its
// answer as the vertex does).
inline float eyePathPdfAt(const Bounce& b)
{
    if (b.eyePdfCache >= 0.f)
        return b.eyePdfCache;
    const AbstractBsdf* bsdf = b.material ? b.material->bsdf : nullptr;
    if (bsdf && !b.hasFlag(Bounce::IrradianceReceiver | Bounce::Volume)) {
        const float pdf = bsdf->pdf(b, b.kEt, b.kLt, true);
        b.eyePdfCache = pdf;
        return pdf;
    }
    return b.eyePathPdf();
}

// b.eyePathDecay(), asking a surface vertex's BSDF directly.
inline float eyePathDecayAt(const Bounce& b)
{
    const AbstractBsdf* bsdf = b.material ? b.material->bsdf : nullptr;
    if (bsdf && !b.hasFlag(Bounce::Environment | Bounce::IrradianceReceiver | Bounce::Volume))
        return clampDecay(bsdf->decay(b, b.kEt, true));
    return b.eyePathDecay();
}
