#pragma once

// Path vertices, samplers and shaders for the BSDF tests.

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/filtershaders/abstractfiltershader.h"
#include "nodes/interfacelaws/foilinterfacelaw.h"
#include "nodes/media/abstractmedium.h"
#include "tests/support/sphericalchi2.h"

namespace BsdfTest {

using Vec3f = GableMath::Vec3<float>;

inline std::unique_ptr<PrepareData> context() { return PrepareData::prepareNode(3.8e-7f, 7.8e-7f); }

// Independent uniform numbers from a 64-bit LCG (top 53 bits), optionally
// posing as a Metropolis sampler.
class RandomSampler : public AbstractSampler
{
public:
    explicit RandomSampler(uint64_t seed = 12345, bool metropolis = false) : m_state(seed), m_metropolis(metropolis) {}
    double next() override
    {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return double(m_state >> 11) * (1.0 / 9007199254740992.0);
    }
    bool metropolisType() const override { return m_metropolis; }

protected:
    void nextVectorInternal() override {}

private:
    uint64_t m_state;
    bool m_metropolis;
};

// A vertex whose tangent frame is the world frame, with the known direction
// set (kE on an eye path, kL on a light path).
inline Bounce vertex(const Vec3f& known, bool eyePath = true, bool backFace = false, bool metropolis = false)
{
    Bounce b;
    b.tangent = Vec3f(1.f, 0.f, 0.f);
    b.bitangent = Vec3f(0.f, 1.f, 0.f);
    b.normal = Vec3f(0.f, 0.f, 1.f);
    b.geometricNormal = b.normal;
    b.flags = (eyePath ? Bounce::EyePath : 0u) | (backFace ? Bounce::BackFace : 0u) |
              (metropolis ? Bounce::Metropolis : 0u);
    if (eyePath)
        b.setKE(known.normalized());
    else
        b.setKL(known.normalized());
    b.wavelengthCode = 0x10000000u;
    return b;
}

// A vertex with both directions given in tangent space and a sampled kind.
inline Bounce pair(const Vec3f& kEt, const Vec3f& kLt, uint32_t kind, bool eyePath = true, bool backFace = false,
                   bool metropolis = false)
{
    Bounce b = vertex(kEt, eyePath, backFace, metropolis);
    b.setKEt(kEt.normalized());
    b.setKLt(kLt.normalized());
    b.directionState = kind;
    return b;
}

// The known and the written tangent direction of a vertex.
inline const Vec3f& fromOf(const Bounce& b) { return b.hasFlag(Bounce::EyePath) ? b.kEt : b.kLt; }
inline const Vec3f& toOf(const Bounce& b) { return b.hasFlag(Bounce::EyePath) ? b.kLt : b.kEt; }

// The density the material would cache for the written direction.
inline float pdfOf(const AbstractBsdf& bsdf, const Bounce& b)
{
    const bool eye = b.hasFlag(Bounce::EyePath);
    return bsdf.pdf(b, eye ? b.kEt : b.kLt, eye ? b.kLt : b.kEt, eye);
}

// Unpolarised unit light, or fully polarised light when asked.
inline StokesVectors unitStokes(bool polarised = false)
{
    StokesVectors sv(StokesVectors::Radiance, 2);
    sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    if (polarised)
        for (auto& v : sv.vectors) {
            v.y = SSVec(0.6f);
            v.z = SSVec(0.0f);
            v.w = SSVec(0.8f);
        }
    return sv;
}

// The true I of lane k of receptor 0 (pending scale folded in).
inline float intensity(const StokesVectors& sv, int k = 0) { return sv.vectors[0].x[k] * sv.scale; }

// A dispersive glass whose index rises from lane to lane of a packet,
// 1.3 + 0.1 k in lane k (the lead lane's at a full wavelength code).
class LaneIndexMedium : public AbstractMedium
{
public:
    LaneIndexMedium() : AbstractMedium("glass") {}
    static float index(uint32_t lane) { return 1.3f + 0.1f * float(lane); }
    float n(unsigned int code) const override { return index(code >> 29); }
    SSVec packedN(unsigned int) const override
    {
        return SSVec::fromLanes(index(0), index(1), index(2), index(3), index(4), index(5), index(6), index(7));
    }
    bool isDispersive() const override { return true; }
};

// The dielectric reflectances of the s and the p polarisation from the
// Fresnel equations, light in index n1 meeting index n2 at the cosine cosI
// (both 1 beyond the critical angle).
struct SAndP
{
    double s, p;
};
inline SAndP fresnelReflectances(double cosI, double n1, double n2)
{
    const double sinT = n1 * std::sqrt(1.0 - cosI * cosI) / n2;
    if (sinT >= 1.0)
        return {1.0, 1.0};
    const double cosT = std::sqrt(1.0 - sinT * sinT);
    const double rs = (n1 * cosI - n2 * cosT) / (n1 * cosI + n2 * cosT);
    const double rp = (n1 * cosT - n2 * cosI) / (n1 * cosT + n2 * cosI);
    return {rs * rs, rp * rp};
}

// Unpolarised dielectric reflectance from the Fresnel equations.
inline double fresnelReflectance(double cosI, double n1, double n2)
{
    const SAndP r = fresnelReflectances(cosI, n1, n2);
    return 0.5 * (r.s + r.p);
}

// A smooth interface between vacuum (front) and a LaneIndexMedium (back)
// reflects unpolarised light of every lane of the packet with the Fresnel
// reflectance at that lane's index, on eye and light paths, from outside
// and from inside the glass (a reflection keeps every wavelength, whatever
// the lead one).
inline void expectLaneByLaneReflection(const AbstractBsdf& bsdf)
{
    const LaneIndexMedium glass;
    for (const bool eye : {true, false})
        for (const float cosI : {1.f, 0.6f, -0.8f}) { // below 0: light inside the glass
            const float sinI = std::sqrt(1.f - cosI * cosI);
            const Vec3f kLt(sinI, 0.f, cosI), kEt(-sinI, 0.f, cosI);
            Bounce b = pair(kEt, kLt, AbstractBsdf::SpecularReflection, eye);
            b.backMedium = &glass;
            b.flags |= Bounce::IndexChange;
            b.wavelengthCode = (5u << 29) | 0x123456u;
            StokesVectors sv = unitStokes();
            sv.wavelengthCode = b.wavelengthCode;
            bsdf.multiply(&sv, b);
            for (uint32_t k = 0; k < 8; ++k) {
                const double n = LaneIndexMedium::index(k);
                const double R = cosI > 0.f ? fresnelReflectance(cosI, 1.0, n) : fresnelReflectance(-cosI, n, 1.0);
                EXPECT_NEAR(intensity(sv, int(k)) * std::fabs(cosI), R, 1e-5 + 1e-4 * R)
                    << "lane " << k << (eye ? ", eye path" : ", light path") << ", cos " << cosI;
            }
        }
}

// A thin sheet inside a LaneIndexMedium (the same glass on both sides, no
// refraction) whose law is a clear slab of index 2.5 (a foil): light passing
// straight through keeps every wavelength of its packet, and each lane is
// transmitted as the slab does in the glass of that lane's index. With the
// faces' Fresnel reflectance R of each polarisation, the intensities
// reflected back and forth between them sum to (1 - R)^2 / (1 - R^2) =
// (1 - R) / (1 + R). On eye and light paths, from either side. The BSDF
// takes the foil as its "intlaw" child and is prepared here.
inline void expectLaneByLanePassthrough(AbstractBsdf& bsdf)
{
    constexpr float slabIndex = 2.5f;
    auto foil = std::make_shared<FoilInterfaceLaw>("intlaw");
    ASSERT_TRUE(foil->setChild(std::make_shared<NADielectricFunc>("dielectricfunc", slabIndex, 0.f)));
    ASSERT_TRUE(bsdf.setChild(foil));
    ASSERT_TRUE(bsdf.prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f)));
    const LaneIndexMedium glass;
    for (const bool eye : {true, false})
        for (const float cosI : {1.f, 0.6f, -0.8f}) { // below 0: light from the back
            const float sinI = std::sqrt(1.f - cosI * cosI);
            const Vec3f kLt(sinI, 0.f, cosI);
            Bounce b = pair(-kLt, kLt, AbstractBsdf::Passthrough, eye);
            b.frontMedium = &glass;
            b.backMedium = &glass;
            b.wavelengthCode = (5u << 29) | 0x123456u;
            StokesVectors sv = unitStokes();
            sv.wavelengthCode = b.wavelengthCode;
            bsdf.multiply(&sv, b);
            for (uint32_t k = 0; k < 8; ++k) {
                const SAndP R = fresnelReflectances(std::fabs(cosI), LaneIndexMedium::index(k), slabIndex);
                const double T = 0.5 * ((1.0 - R.s) / (1.0 + R.s) + (1.0 - R.p) / (1.0 + R.p));
                EXPECT_NEAR(intensity(sv, int(k)) * std::fabs(cosI), T, 1e-5)
                    << "lane " << k << (eye ? ", eye path" : ", light path") << ", cos " << cosI;
            }
        }
}

// A list parameter of one column, for the tables' settings.
template <class T>
GableTypes::Value column(const char* name, const std::vector<T>& rows)
{
    GableTypes::Value::Table table{name};
    table.resizeRows(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        table.set(0u, i, GableTypes::Value(rows[i]));
    return GableTypes::Value(table);
}
// Numbers written out in braces.
inline GableTypes::Value column(const char* name, const std::vector<double>& rows)
{
    return column<double>(name, rows);
}

// The direction of polar angle thetaDeg and azimuth phiDeg, both in degrees.
inline Vec3f dir(double thetaDeg, double phiDeg)
{
    constexpr double degree = 3.14159265358979323846 / 180.0;
    return SphericalChi2::direction(thetaDeg * degree, phiDeg * degree);
}

// The intensity the BSDF passes of unpolarised unit light for a non-specular
// eye-path pair, on the front face or the back face.
inline float valueOf(const AbstractBsdf& bsdf, const Vec3f& kEt, const Vec3f& kLt, bool backFace = false)
{
    StokesVectors sv = unitStokes();
    bsdf.multiply(&sv, pair(kEt, kLt, AbstractBsdf::NonSpecular, true, backFace));
    return intensity(sv);
}

// The numbers of another sampler, counted: its next() calls, those of the
// sphere, hemisphere and disc maps and those of the branching test.
class CountingSampler : public AbstractSampler
{
public:
    explicit CountingSampler(AbstractSampler* inner) : inner(inner) {}
    double next() override
    {
        ++taken;
        return inner->next();
    }
    bool metropolisType() const override { return inner->metropolisType(); }
    long taken = 0;

protected:
    void nextVectorInternal() override {}

private:
    AbstractSampler* inner;
};

// The weights (value times |cosine| over density) of n draws from a known
// direction on one kind of path: the largest, the least among directions
// drawn more than 0.05 above or below the plane, and how many weigh less
// than `low`; and the fewest and the most numbers a draw took, all from one
// sample vector (a draw that took more or fewer numbers after other
// choices would move the dimensions of every later one). Every draw must be
// a scattering.
struct DrawWeights
{
    double highest = 0.0;
    double lowest = 1e30;
    int below = 0;
    long fewestNumbers = 1L << 40;
    long mostNumbers = 0;
};
inline DrawWeights drawWeights(const AbstractBsdf& bsdf, const Vec3f& known, bool eyePath, int n,
                               AbstractSampler* sampler, double low = 0.0)
{
    DrawWeights w;
    CountingSampler counted(sampler);
    for (int i = 0; i < n; ++i) {
        Bounce b = vertex(known, eyePath);
        const long before = counted.taken;
        bsdf.samplePdf(&b, &counted);
        w.fewestNumbers = std::min(w.fewestNumbers, counted.taken - before);
        w.mostNumbers = std::max(w.mostNumbers, counted.taken - before);
        EXPECT_EQ(b.directionState, AbstractBsdf::NonSpecular);
        if (b.directionState != AbstractBsdf::NonSpecular)
            continue;
        const float z = std::fabs(toOf(b).z);
        const double weight = double(valueOf(bsdf, b.kEt, b.kLt)) * z / double(pdfOf(bsdf, b));
        w.highest = std::max(w.highest, weight);
        if (z > 0.05f)
            w.lowest = std::min(w.lowest, weight);
        w.below += weight < low ? 1 : 0;
    }
    return w;
}

// What the draws of a table from each of the known directions below must
// weigh (see drawWeights): at most `highest`, at least `lowest` more than
// 0.05 from the plane, fewer than `fewerBelowThan` of them under `low`.
struct DrawWeightBounds
{
    double highest = 0.0;
    double lowest = 0.0;
    double low = 0.0;
    int fewerBelowThan = INT_MAX;
};
// n draws of a table from the normal, an oblique and a grazing direction,
// on eye and light paths, within the bounds; each takes three numbers of
// the sampler (one for the draw's choices, two coordinates).
inline void expectDrawsWeigh(const AbstractBsdf& bsdf, int n, AbstractSampler* sampler, const DrawWeightBounds& bounds)
{
    for (const Vec3f& known : {dir(0, 0), dir(38, 15), dir(86, 250)})
        for (bool eyePath : {true, false}) {
            SCOPED_TRACE(eyePath);
            const DrawWeights w = drawWeights(bsdf, known, eyePath, n, sampler, bounds.low);
            EXPECT_LE(w.highest, bounds.highest);
            EXPECT_GE(w.lowest, bounds.lowest);
            EXPECT_LT(w.below, bounds.fewerBelowThan);
            EXPECT_EQ(w.fewestNumbers, 3);
            EXPECT_EQ(w.mostNumbers, 3);
        }
}

// How finely expectDrawsFollowTheDensity integrates the density (polar
// steps, and azimuth steps), how near one the integral must be, and the
// polar bins of the chi-square test of the draws (24 in azimuth).
struct DensityCheck
{
    double grazingDegrees = 82.0;
    int integralThetaSteps = 600;
    int integralPhiSteps = 256;
    double integralTolerance = 1e-2;
    int zBins = 10;
};
// Directions drawn by samplePdf from the normal (eye path), an oblique
// direction (eye path) and a grazing one (light path) follow the density
// pdf reports for them (200000 draws, p above 1e-4), which integrates to
// one over the hemisphere; `more` checks more at each known direction.
inline void expectDrawsFollowTheDensity(const AbstractBsdf& bsdf, const DensityCheck& check,
                                        const std::function<void(const Vec3f&, bool)>& more = {})
{
    struct Case
    {
        const char* name;
        Vec3f known;
        bool eyePath;
    };
    const Case cases[] = {
        {"normal", Vec3f(0.f, 0.f, 1.f), true},
        {"oblique eye", dir(47, 30), true},
        {"grazing light", dir(check.grazingDegrees, 200), false},
    };
    constexpr double halfPi = 1.5707963267948966;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bounce base = pair(c.known, c.known, AbstractBsdf::NonSpecular, c.eyePath);
        auto density = [&](const Vec3f& d) { return double(bsdf.pdf(base, c.known, d, c.eyePath)); };
        EXPECT_NEAR(SphericalChi2::integrate(density, halfPi, check.integralThetaSteps, check.integralPhiSteps), 1.0,
                    check.integralTolerance);
        RandomSampler rng(17);
        auto draw = [&] {
            Bounce b = vertex(c.known, c.eyePath);
            bsdf.samplePdf(&b, &rng);
            EXPECT_EQ(b.directionState, AbstractBsdf::NonSpecular);
            return toOf(b);
        };
        const auto r = SphericalChi2::test(density, draw, 200000, check.zBins, 24, halfPi);
        EXPECT_GT(r.pValue, 1e-4) << r.chi2 << " / " << r.dof;
        if (more)
            more(c.known, c.eyePath);
    }
}

// A shader of constant colour and opacity with an alpha channel.
class AlphaShader : public DeclaredNode<AlphaShader, AbstractFilterShader>
{
public:
    static constexpr const char* typeNameStatic = "testalpha";
    explicit AlphaShader(const std::string& name, float value = 1.f, float opacity = 1.f)
        : DeclaredNode(name), value(value), opacity(opacity)
    {
    }
    SSVec getPackedValues(const ShaderContext&) const override { return SSVec(value); }
    float decay(const ShaderContext&) const override { return value; }
    float alpha(const ShaderContext&) const override { return opacity; }
    float max() const override { return value; }
    float approxAverage() const override { return value; }
    bool hasAlpha() const override { return true; }
    float value;
    float opacity;
};

} // namespace BsdfTest

