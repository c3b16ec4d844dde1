#pragma once

// Helpers shared by the interface-law tests: SDParams from angles and
// indices, a vertex to evaluate at, and matrix comparisons.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "nodes/dielectricfuncs/abstractdielectricfunc.h"
#include "nodes/interfacelaws/abstractinterfacelaw.h"
#include "nodes/spectra/abstractspectrum.h"

namespace LawTesting {

using SD = AbstractInterfaceLaw::SDParams;
using Mueller = GableMath::MuellerMatrix;

constexpr double pi = 3.14159265358979323846;
constexpr float lo = 4e-7f, hi = 8e-7f;

inline SD sd(SSVec etaI, SSVec etaT, SSVec kx, SSVec ky = SSVec(0.f))
{
    return SD{etaI, etaT, kx, ky};
}

// Incidence at theta (radians) from a side of index etaI, in the x-z plane.
inline SD incidence(float etaI, float etaT, double theta)
{
    return sd(SSVec(etaI), SSVec(etaT), SSVec(static_cast<float>(etaI * std::sin(theta))));
}

// The families the laws build their children from, then the laws.
class RegisteredLaws : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AbstractSpectrum::registerTypes();
        AbstractDielectricFunc::registerTypes();
        AbstractInterfaceLaw::registerTypes();
    }
};

// A default path vertex with the given wavelength code.
struct Vertex
{
    explicit Vertex(uint32_t code = 0x10200000u) { b.wavelengthCode = code; }
    Bounce b;
    ShaderContext ctx() const { return ShaderContext(b); }
};

inline bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(lo, hi);
    return node.prepare(*data);
}

// Every lane of entry (r, c) within tol of v.
inline void expectEntry(const Mueller& m, int r, int c, double v, double tol)
{
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(m(r, c)[k], v, tol) << "entry (" << r << ", " << c << ") lane " << k;
}

// m equals f times the identity on every lane.
inline void expectDiagonal(const Mueller& m, double f, double tol)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            expectEntry(m, r, c, r == c ? f : 0.0, tol);
}

// Lane k of entry (r, c).
inline float lane(const Mueller& m, int r, int c, int k) { return m(r, c)[k]; }

} // namespace LawTesting
