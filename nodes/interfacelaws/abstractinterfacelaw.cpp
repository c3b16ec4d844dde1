/*
 * Gives a law that overrides nothing a boundary that passes no light: both matrices and the kept
 * energy are zero. The propagation mask and the importance sign change are helpers that work from
 * their arguments alone.
 */
#include "nodes/interfacelaws/abstractinterfacelaw.h"

SSVec AbstractInterfaceLaw::SDParams::getTotalReflectionMask(const SSVec& n) const
{
    // The quotient written as a comparison that a NaN fails, so a lane whose
    // quotient is not a number keeps the wave (mask 1).
    const SSVec q = sin2TimesEta2() / (n * n);
    // With kx = 1.2, ky = 0 and n = 1 the quotient is 1.44, giving 0; exactly 1 also gives 0.
    return SSVec::muxGreaterOrEqual(q, SSVec(1.f), SSVec(0.f), SSVec(1.f));
}

GableMath::MuellerMatrix AbstractInterfaceLaw::importanceFrames(GableMath::MuellerMatrix m, bool importance)
{
    if (!importance)
        return m;
    // Entry (0, 2) changes sign while (0, 1) and (2, 3) keep theirs, so a second application
    // restores the matrix.
    const SSVec minus(-1.f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if ((r < 2) != (c < 2))
                m(r, c) = m(r, c) * minus;
    return m;
}

GableMath::MuellerMatrix AbstractInterfaceLaw::muellerT(const SDParams&, const ShaderContext&, bool) const
{
    GableMath::MuellerMatrix m;
    m.setMuellerF(SSVec(0.f));
    return m;
}

GableMath::MuellerMatrix AbstractInterfaceLaw::muellerR(const SDParams&, const ShaderContext&, bool) const
{
    GableMath::MuellerMatrix m;
    m.setMuellerF(SSVec(0.f));
    return m;
}

float AbstractInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, float, float, bool) const
{
    return 0.f;
}

// Zero here leaves a pass-through probability of 1.
float AbstractInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, bool) const { return 0.f; }

float AbstractInterfaceLaw::decay(const ShaderContext&, bool, float, bool) const { return 0.f; }
