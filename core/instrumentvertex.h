#pragma once

#include <cmath>
#include <cstdint>

#include "core/bounce.h"
#include "nodes/instruments/abstractinstrument.h"

// The first vertex of an eye path: where the instrument sample starts, with
// its frame, its two sensor coordinates as shading coordinates, its flags
// and the density of its direction (state 7 marks a direction that cannot be
// sampled again, 2 one that can). `towardsInstrument` also sets the
// direction back into the instrument. The densities come last: setting a
// direction invalidates them.
inline void setInstrumentVertex(Bounce& v, const InstrumentSample& is, bool towardsInstrument)
{
    v.reset();
    v.shadingCoords[Bounce::TexU] = is.uv.x;
    v.shadingCoords[Bounce::TexV] = is.uv.y;
    v.shadingCoords[Bounce::TexU2] = is.uv.x;
    v.shadingCoords[Bounce::TexV2] = is.uv.y;
    v.shadingCoords[Bounce::TexW] = 1.f;
    v.position = is.position;
    v.normal = is.normal;
    v.geometricNormal = is.normal;
    v.tangent = is.tangent;
    v.bitangent = v.normal.cross(v.tangent);
    v.instance = is.instance;
    v.interfaceMedium = nullptr;
    v.flags |= Bounce::InstrumentHit;
    if (is.atInfinity)
        v.flags |= Bounce::FixedDirection;
    else
        v.flags &= ~uint32_t(Bounce::FixedDirection);
    if (is.offSurface)
        v.flags |= Bounce::NoSafeDistance;
    else
        v.flags &= ~uint32_t(Bounce::NoSafeDistance);
    v.setKL(is.direction);
    if (towardsInstrument)
        v.setKE(-is.direction);
    v.eyePdfCache = std::fabs(is.directionPdf);
    v.directionState = is.directionPdf <= 0.f ? 7u : 2u;
}

// The instrument end of a direct connection to vertex y: the instrument
// sample is pointed at y (along y's direction when y lies at infinity,
// else at its position), and c becomes the first eye vertex v0 moved to the
// sample's origin and frame and connected to y.
inline void connectInstrumentTo(Bounce& c, const Bounce& v0, const AbstractInstrument& instrument,
                                InstrumentSample* is, Bounce& y)
{
    if (y.hasFlag(Bounce::FixedDirection))
        instrument.setDirection(is, y.kL);
    else
        instrument.setLightPoint(is, GableMath::Vec3<float>(y.position));
    c = v0;
    c.normal = is->normal;
    c.geometricNormal = is->normal;
    c.cacheNormalsCosine();
    c.tangent = is->tangent;
    c.bitangent = c.normal.cross(c.tangent);
    c.position = is->position;
    c.connect(&y);
}
