#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "nodes/emitters/coneemitter.h"
#include "nodes/emitters/cosexpemitter.h"
#include "nodes/emitters/gaussianemitter.h"
#include "nodes/emitters/lambertianemitter.h"
#include "nodes/emitters/singaussianemitter.h"
#include "nodes/emitters/softconeemitter.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/interfacelaws/polarizerinterfacelaw.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/emitters/emittertesting.h"
#include "tests/support/logcapture.h"

using namespace EmitterTesting;

namespace {

class ParametricEmitters : public Fixture
{
};

void setShader(GenericEmitter& e, const char* slot, float value)
{
    ASSERT_TRUE(e.setChild(std::make_shared<UniformScalarShader>(slot, value))) << slot;
}

// One value at every point, but not of the uniform type: the emitter asks
// it at each point instead of making its shape once.
class PointwiseScalarShader : public DeclaredNode<PointwiseScalarShader, AbstractScalarShader>
{
public:
    static constexpr const char* typeNameStatic = "pointwisetestshader";
    PointwiseScalarShader(const std::string& name, float v) : DeclaredNode(name), m_value(v) {}
    float value(const ShaderContext&) const override { return m_value; }

private:
    float m_value;
};

void setPointwiseShader(GenericEmitter& e, const char* slot, float value)
{
    ASSERT_TRUE(e.setChild(std::make_shared<PointwiseScalarShader>(slot, value))) << slot;
}

struct Kind
{
    std::string label;
    std::function<std::shared_ptr<GenericEmitter>()> make;
};

std::vector<Kind> lobeKinds()
{
    auto cone = [](float t) {
        return [t]() {
            auto e = std::make_shared<ConeEmitter>("e");
            setShader(*e, "tanangle", t);
            return std::static_pointer_cast<GenericEmitter>(e);
        };
    };
    auto soft = [](float full, float fall) {
        return [full, fall]() {
            auto e = std::make_shared<SoftConeEmitter>("e");
            setShader(*e, "tanfull", full);
            setShader(*e, "tanfalloff", fall);
            return std::static_pointer_cast<GenericEmitter>(e);
        };
    };
    auto cosexp = [](float n) {
        return [n]() {
            auto e = std::make_shared<CosExpEmitter>("e");
            setShader(*e, "exponent", n);
            return std::static_pointer_cast<GenericEmitter>(e);
        };
    };
    auto gauss = [](const char* s) {
        return [s]() {
            auto e = std::make_shared<GaussianEmitter>("e");
            EXPECT_TRUE(e->setParameter("stddev", GableTypes::Value(s)));
            return std::static_pointer_cast<GenericEmitter>(e);
        };
    };
    auto singauss = [](float s) {
        return [s]() {
            auto e = std::make_shared<SinGaussianEmitter>("e");
            setShader(*e, "stddev", s);
            return std::static_pointer_cast<GenericEmitter>(e);
        };
    };
    return {
        {"cone 1", cone(1.f)},
        {"cone 0.3", cone(0.3f)},
        {"cone -2", cone(-2.f)},
        {"softcone 0.5 1", soft(0.5f, 1.f)},
        {"softcone 0.2 3", soft(0.2f, 3.f)},
        {"softcone 1 0.5 (hard)", soft(1.f, 0.5f)},
        {"cosexp 0", cosexp(0.f)},
        {"cosexp 1", cosexp(1.f)},
        {"cosexp -10", cosexp(-10.f)},
        {"cosexp 40", cosexp(40.f)},
        {"gaussian 0.5", gauss("0.5")},
        {"gaussian 1", gauss("1")},
        {"singaussian 0.3", singauss(0.3f)},
        {"singaussian 1", singauss(1.f)},
        {"singaussian 40 (large spread)", singauss(40.f)},
    };
}

// The radiant power leaving the surfaces: the integral of the radiance
// against the projected solid angle, over the wavelengths and the area.
double totalPower(const GenericEmitter& e, float area, float width)
{
    Bounce b = surfaceVertex(true, area);
    return SphericalChi2::integrate(
               [&](const Vec3f& d) {
                   b.setKEt(d);
                   return double(emitted(e, b)[0]) * d.z;
               },
               pi / 2, 1500, 64) *
           width * area;
}

// Directions drawn from a lobe on the tilted test frame: each is the Dirac
// beam along the normal or a spread direction, as `beam` says, and where it
// emits its stored density is pdf() of it (within the relative tolerance).
// The mean exitance the draws carry (1 for the whole of it), and the number
// of draws that emit nothing.
struct Draws
{
    double carried = 0.0;
    int dark = 0;
};

Draws drawn(const GenericEmitter& e, bool beam, uint64_t seed, int draws, double pdfTolerance)
{
    TestSampler sampler(seed);
    Draws result;
    for (int i = 0; i < draws; ++i) {
        Bounce b = surfaceVertex(false);
        e.samplePdf(&b, &sampler);
        EXPECT_EQ(b.directionState, beam ? AbstractEmitter::DiracSample : AbstractEmitter::SpreadSample);
        if (beam) {
            EXPECT_EQ(b.kE, b.normal);
        }
        const float D = e.distribFunction(b);
        if (D > 0.f) {
            EXPECT_NEAR(e.pdf(b), b.lightPdfCache, pdfTolerance * b.lightPdfCache);
        } else {
            ++result.dark;
        }
        result.carried += double(D) * b.kEt.z / b.lightPdfCache;
        if (::testing::Test::HasFailure())
            break;
    }
    result.carried /= draws;
    return result;
}

} // namespace

// Every lobe: the density integrates to 1 over the sphere and the
// distribution to 1 against the projected solid angle; sampled directions
// follow the reported density; a setting of 50 W leaves the surfaces as
// 50 W; nothing leaves toward the back or from behind.
TEST_F(ParametricEmitters, LobesAreNormalisedSampledByTheirDensityAndConserveFlux)
{
    uint64_t seed = 7;
    for (const Kind& k : lobeKinds()) {
        SCOPED_TRACE(k.label);
        auto e = k.make();
        ASSERT_TRUE(e->setChild(std::make_shared<UniformSpectrum>("base", 2.f)));
        ASSERT_TRUE(e->setParameter("quantity", GableTypes::Value("enerflux")));
        ASSERT_TRUE(e->setParameter("value", GableTypes::Value("50")));
        {
            LogScope quiet; // the Gaussian's normalisation line
            ASSERT_TRUE(prepared(*e));
        }
        expectNormalised(*e, k.label.rfind("gaussian", 0) == 0 ? 6e-3 : 2e-3);
        expectSamplesFollowPdf(*e, seed++, 60000);
        EXPECT_NEAR(totalPower(*e, 2.f, hi - lo) / 50.0, 1.0, k.label.rfind("gaussian", 0) == 0 ? 6e-3 : 3e-3);

        Bounce b = surfaceVertex(true, 2.f);
        setDirection(&b, -0.9, 0.4);
        EXPECT_EQ(e->pdf(b), 0.f);
        EXPECT_EQ(emitted(*e, b).hmax(), 0.f);
        b.flags |= Bounce::BackFace; // hit from behind: the frame faces the eye
        setDirection(&b, 0.99, 0.4);
        EXPECT_EQ(e->pdf(b), 0.f);
        EXPECT_EQ(emitted(*e, b).hmax(), 0.f);
        // A light-path direction drawn by a Dirac emitter gets nothing.
        Bounce dirac = surfaceVertex(false, 2.f);
        setDirection(&dirac, 1.0, 0.0);
        dirac.directionState = AbstractEmitter::DiracSample;
        EXPECT_EQ(e->pdf(dirac), 0.f);
        EXPECT_EQ(e->distribFunction(dirac), 0.f);
    }
}

TEST_F(ParametricEmitters, ConeValuesAndSupport)
{
    ConeEmitter e("e"); // tangent 1: 45 degrees
    ASSERT_TRUE(prepared(e));
    const double cosA = 1.0 / std::sqrt(2.0);
    Bounce b = surfaceVertex(true);
    setDirection(&b, 0.9, 1.0);
    EXPECT_NEAR(e.pdf(b), 1.0 / (2.0 * pi * (1.0 - cosA)), 1e-5);
    EXPECT_NEAR(e.distribFunction(b), 2.0 / pi, 1e-5);
    setDirection(&b, 0.7, 1.0); // just outside
    EXPECT_EQ(e.pdf(b), 0.f);
    EXPECT_EQ(e.distribFunction(b), 0.f);
    EXPECT_EQ(emitted(e, b).hmax(), 0.f);
    b.kEt.z = static_cast<float>(std::sqrt(1.f / 2.f)); // the edge itself
    EXPECT_EQ(e.pdf(b), 0.f);

    // Sampled directions never leave the cone.
    TestSampler sampler(3);
    for (int i = 0; i < 20000; ++i) {
        Bounce s = surfaceVertex(false);
        e.samplePdf(&s, &sampler);
        ASSERT_GE(s.kEt.z, static_cast<float>(cosA) - 1e-5f);
    }
}

// A cone of uniform tangents, made once at preparation, answers as the
// same cone made at each point from the shader's value there, to the last
// bit: its draws, densities and radiance, for wide, narrow, hemispherical,
// beam-like and empty cones and soft cones, along directions inside, on
// the ramp, outside and behind.
TEST_F(ParametricEmitters, PreparedConesAnswerAsConesMadeAtEachPoint)
{
    const std::vector<std::pair<float, float>> tangents = {{1.f, 2.f},   {0.3f, 0.5f}, {-2.f, 0.1f}, {1e-3f, 2e-3f},
                                                           {1e-4f, 0.f}, {0.f, 0.f},   {1e30f, 1e30f}};
    for (const auto& [t, u] : tangents) {
        SCOPED_TRACE(testing::Message() << "tangents " << t << ' ' << u);
        ConeEmitter cone("c"), pointwiseCone("pc");
        setShader(cone, "tanangle", t);
        setPointwiseShader(pointwiseCone, "tanangle", t);
        SoftConeEmitter soft("s"), pointwiseSoft("ps");
        setShader(soft, "tanfull", t);
        setShader(soft, "tanfalloff", u);
        setPointwiseShader(pointwiseSoft, "tanfull", t);
        setPointwiseShader(pointwiseSoft, "tanfalloff", u);
        const std::pair<const GenericEmitter*, const GenericEmitter*> pairs[] = {{&cone, &pointwiseCone},
                                                                                {&soft, &pointwiseSoft}};
        for (const auto& [a, b] : pairs) {
            ASSERT_TRUE(prepared(*a));
            ASSERT_TRUE(prepared(*b));
            TestSampler sa(11), sb(11);
            for (int i = 0; i < 200; ++i) {
                Bounce x = surfaceVertex(false), y = surfaceVertex(false);
                a->samplePdf(&x, &sa);
                b->samplePdf(&y, &sb);
                ASSERT_EQ(x.kE, y.kE);
                ASSERT_EQ(x.directionState, y.directionState);
                ASSERT_EQ(std::bit_cast<uint32_t>(x.lightPdfCache), std::bit_cast<uint32_t>(y.lightPdfCache));
            }
            for (bool eye : {true, false})
                for (double c : {1.0, 0.99999, 0.999, 0.95, 0.9, 0.8, 0.6, 0.1, -0.5}) {
                    Bounce x = surfaceVertex(eye);
                    x.directionState = AbstractEmitter::SpreadSample;
                    setDirection(&x, c, 0.7);
                    ASSERT_EQ(std::bit_cast<uint32_t>(a->pdf(x)), std::bit_cast<uint32_t>(b->pdf(x))) << c;
                    ASSERT_EQ(std::bit_cast<uint32_t>(a->distribFunction(x)),
                              std::bit_cast<uint32_t>(b->distribFunction(x)))
                        << c;
                    ASSERT_EQ(std::bit_cast<uint32_t>(a->angularFactor(x)),
                              std::bit_cast<uint32_t>(b->distribFunction(x)))
                        << c;
                }
        }
    }
}

// An empty support (a tangent of 0) emits nothing and draws nothing,
// instead of an infinite or NaN sample.
TEST_F(ParametricEmitters, EmptyConesDrawNothing)
{
    ConeEmitter cone("c");
    setShader(cone, "tanangle", 0.f);
    SoftConeEmitter soft("s");
    setShader(soft, "tanfull", 0.f);
    setShader(soft, "tanfalloff", 0.f);
    SinGaussianEmitter nan("g");
    setShader(nan, "stddev", std::nanf(""));
    TestSampler sampler(5);
    for (const GenericEmitter* e : {static_cast<const GenericEmitter*>(&cone),
                                    static_cast<const GenericEmitter*>(&soft),
                                    static_cast<const GenericEmitter*>(&nan)}) {
        SCOPED_TRACE(e->typeName());
        ASSERT_TRUE(prepared(*e));
        Bounce b = surfaceVertex(false);
        setDirection(&b, 0.3, 0.0);
        const Vec3f before = b.kE;
        e->samplePdf(&b, &sampler);
        EXPECT_EQ(b.directionState, AbstractEmitter::NoSample);
        EXPECT_EQ(b.lightPdfCache, 0.f);
        EXPECT_EQ(b.kE.x, before.x);
        Bounce eye = surfaceVertex(true);
        setDirection(&eye, 1.0, 0.0);
        EXPECT_EQ(e->pdf(eye), 0.f);
        EXPECT_EQ(e->distribFunction(eye), 0.f);
    }
}

TEST_F(ParametricEmitters, SoftConeRampIsContinuous)
{
    SoftConeEmitter e("e"); // tangents 0.5 and 1
    ASSERT_TRUE(prepared(e));
    const float b = std::sqrt(1.f / 1.25f);
    Bounce inner = surfaceVertex(true), edge = surfaceVertex(true);
    setDirection(&inner, 0.999, 0.0);
    setDirection(&edge, 0.0, 0.0);
    edge.kEt.z = b; // the ramp's top: full value
    EXPECT_FLOAT_EQ(e.distribFunction(edge), e.distribFunction(inner));
    Bounce mid = surfaceVertex(true);
    mid.kEt.z = 0.5f * (b + std::sqrt(0.5f));
    EXPECT_NEAR(e.distribFunction(mid) / e.distribFunction(inner), 0.5, 1e-5);
}

// Exponent 0 is the Lambertian emitter, direction by direction.
TEST_F(ParametricEmitters, CosExpZeroIsLambertian)
{
    CosExpEmitter c("c");
    setShader(c, "exponent", 0.f);
    LambertianEmitter l("l");
    ASSERT_TRUE(prepared(c));
    ASSERT_TRUE(prepared(l));
    for (double z : {1.0, 0.6, 0.1}) {
        Bounce b = surfaceVertex(true, 3.f);
        setDirection(&b, z, 2.0);
        EXPECT_FLOAT_EQ(c.pdf(b), l.pdf(b));
        EXPECT_FLOAT_EQ(c.distribFunction(b), l.distribFunction(b));
        const SSVec a = emitted(c, b), r = emitted(l, b);
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(a[i], r[i]);
    }
}

// The normalisation of exp(-theta^2/sigma^2): 1 / integral of
// cos theta exp(-theta^2/sigma^2) / pi over the hemisphere.
TEST_F(ParametricEmitters, GaussianNormalisationAndStddev)
{
    for (float sigma : {0.1f, 0.5f, 1.f}) {
        SCOPED_TRACE(sigma);
        GaussianEmitter e("e");
        ASSERT_TRUE(e.setParameter("stddev", GableTypes::Value(std::to_string(sigma))));
        LogScope log;
        ASSERT_TRUE(prepared(e));
        EXPECT_TRUE(log.containsPart("Gaussian normalization"));
        const double a = double(sigma) * sigma;
        double integral = 0.0;
        constexpr int n = 200000;
        for (int i = 0; i < n; ++i) {
            const double theta = (i + 0.5) * (pi / 2) / n;
            integral += std::cos(theta) * std::exp(-theta * theta / a) / pi * std::sin(theta) * 2.0 * pi * (pi / 2) / n;
        }
        EXPECT_NEAR(e.normalization() * integral, 1.0, 3e-3);
    }
    struct Case
    {
        const char* label;
        GableTypes::Value value;
        bool ok;
        float stored;
    };
    // Numbers that are not finite are refused as the text "nan" is, and
    // still stored clamped.
    const Case cases[] = {
        {"0", GableTypes::Value("0"), true, GaussianEmitter::minStddev},
        {"-2", GableTypes::Value("-2"), true, GaussianEmitter::minStddev},
        {"1e9", GableTypes::Value("1e9"), true, GaussianEmitter::maxStddev},
        {"wide", GableTypes::Value("wide"), false, GaussianEmitter::minStddev},
        {"NaN", GableTypes::Value(std::nanf("")), false, GaussianEmitter::minStddev},
        {"+inf", GableTypes::Value(INFINITY), false, GaussianEmitter::maxStddev},
        {"-inf", GableTypes::Value(-INFINITY), false, GaussianEmitter::minStddev},
    };
    for (const Case& c : cases) {
        GaussianEmitter e("e");
        EXPECT_EQ(e.setParameter("stddev", c.value), c.ok) << c.label;
        EXPECT_EQ(e.stddev(), c.stored) << c.label;
    }
}

TEST_F(ParametricEmitters, SinGaussianDiracLimitAndLargeSpread)
{
    SinGaussianEmitter d("d");
    setShader(d, "stddev", 0.f);
    ASSERT_TRUE(prepared(d));
    Bounce eye = surfaceVertex(true);
    setDirection(&eye, 1.0, 0.0);
    EXPECT_EQ(d.pdf(eye), 0.f);
    EXPECT_EQ(d.distribFunction(eye), 0.f);
    Bounce light = surfaceVertex(false);
    d.samplePdf(&light, nullptr);
    EXPECT_EQ(light.directionState, AbstractEmitter::DiracSample);
    EXPECT_EQ(light.kE.x, light.normal.x);
    EXPECT_EQ(d.pdf(light), 1.f);
    EXPECT_EQ(d.distribFunction(light), 1.f);

    // Across sigma^2 = 1000 the distribution stays near the Lambertian 1/pi,
    // and pdf / cos theta is the distribution on both sides.
    for (double z : {0.9, 0.4}) {
        float below = 0.f, above = 0.f;
        for (float sigma : {31.62f, 31.63f}) {
            SinGaussianEmitter e("e");
            setShader(e, "stddev", sigma);
            ASSERT_TRUE(prepared(e));
            Bounce b = surfaceVertex(true);
            setDirection(&b, z, 0.0);
            const float D = e.distribFunction(b);
            EXPECT_NEAR(e.pdf(b) / b.kEt.z, D, 1e-6);
            (sigma < 31.625f ? below : above) = D;
        }
        EXPECT_NEAR(below, above, 2e-5); // the expansion's error at the threshold
        EXPECT_NEAR(below, 1.0 / pi, 1e-3);
    }
}

// A lobe narrower than single precision resolves about the normal (the
// Gaussian's lower bound, which a "stddev" of 0 stores, a sin-Gaussian of
// such a spread, or a cos^n lobe of n above 2^24) is the Dirac beam along the normal: light paths draw it
// and carry the whole exitance, eye paths never meet it, and the emitter
// says so, so that the path tracer's blindness to it is told. A lobe that
// single precision resolves is read in full from both ends, on a tilted
// frame too: the distribution summed over the rounding cells of the float
// cosines an eye path can meet is 1 against the projected solid angle, and
// the directions drawn carry the exitance.
TEST_F(ParametricEmitters, LobeNarrowerThanSinglePrecisionIsTheDiracBeam)
{
    auto gauss = [](const char* s) {
        auto e = std::make_shared<GaussianEmitter>("e");
        EXPECT_TRUE(e->setParameter("stddev", GableTypes::Value(s)));
        return std::static_pointer_cast<GenericEmitter>(e);
    };
    auto singauss = [](float s) {
        auto e = std::make_shared<SinGaussianEmitter>("e");
        setShader(*e, "stddev", s);
        return std::static_pointer_cast<GenericEmitter>(e);
    };
    auto cosexp = [](float n) {
        auto e = std::make_shared<CosExpEmitter>("e");
        setShader(*e, "exponent", n);
        return std::static_pointer_cast<GenericEmitter>(e);
    };
    struct Case
    {
        const char* label;
        std::shared_ptr<GenericEmitter> emitter;
        double a; // sigma^2 (2 / n for cos^n)
        bool beam;
    };
    const Case cases[] = {
        {"gaussian 0, stored as the lower bound", gauss("0"), 1e-10, true},
        {"gaussian 1e-4", gauss("1e-4"), 1e-8, true},
        {"gaussian 5e-4", gauss("5e-4"), 2.5e-7, false},
        {"gaussian 2e-3", gauss("2e-3"), 4e-6, false},
        {"singaussian 1e-5", singauss(1e-5f), 1e-10, true},
        {"singaussian 1e-4", singauss(1e-4f), 1e-8, true},
        {"singaussian 5e-4", singauss(5e-4f), 2.5e-7, false},
        {"singaussian 2e-3", singauss(2e-3f), 4e-6, false},
        {"cosexp 1e8", cosexp(1e8f), 2e-8, true},
        {"cosexp -1e30", cosexp(-1e30f), 2e-30, true},
        {"cosexp 1e6", cosexp(1e6f), 2e-6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const GenericEmitter& e = *c.emitter;
        {
            LogScope quiet; // the Gaussian's normalisation line
            ASSERT_TRUE(prepared(e));
        }
        EXPECT_EQ(e.hasDiracEmission(), c.beam);

        // Float cosines 1 - k 2^-24 down to where the lobe is long gone; the
        // cell of 1 is the half below it.
        const double step = std::ldexp(1.0, -24);
        const int cells = int(std::ceil(40.0 * c.a / step)) + 2;
        double eyeSide = 0.0;
        for (int k = 0; k < cells; ++k) {
            const float mu = float(1.0 - k * step);
            const float sinTheta = float(std::sqrt(1.0 - double(mu) * mu));
            const double width = k == 0 ? step / 2 : step;
            eyeSide += distributionAt(e, Vec3f(sinTheta, 0.f, mu)) * mu * 2.0 * pi * width;
        }
        EXPECT_NEAR(eyeSide, c.beam ? 0.0 : 1.0, 0.02);

        const Draws d = drawn(e, c.beam, 11, 4000, 1e-3);
        EXPECT_EQ(d.dark, 0);
        EXPECT_NEAR(d.carried, 1.0, 0.01);
    }
}

// A narrow cone keeps its flux: the directions drawn lie inside it and
// carry the exitance, and eye paths meet it with unit projected solid angle,
// though its edge is a few float cosines below 1. A cone narrower than
// single precision resolves (but not empty) is the Dirac beam along the
// normal, as the Gaussian kinds' narrowest lobes are.
TEST_F(ParametricEmitters, NarrowConesKeepTheirFluxAndTheNarrowestAreTheDiracBeam)
{
    auto cone = [](float t) {
        auto e = std::make_shared<ConeEmitter>("e");
        setShader(*e, "tanangle", t);
        return std::static_pointer_cast<GenericEmitter>(e);
    };
    auto soft = [](float full, float fall) {
        auto e = std::make_shared<SoftConeEmitter>("e");
        setShader(*e, "tanfull", full);
        setShader(*e, "tanfalloff", fall);
        return std::static_pointer_cast<GenericEmitter>(e);
    };
    struct Case
    {
        const char* label;
        std::shared_ptr<GenericEmitter> emitter;
        double outer; // the outer half-angle's tangent
        bool beam;
    };
    const Case cases[] = {
        {"cone 1e-3", cone(1e-3f), 1e-3, false},
        {"cone 5e-3", cone(5e-3f), 5e-3, false},
        {"cone 2e-4", cone(2e-4f), 2e-4, true},
        {"cone -1e-6", cone(-1e-6f), 1e-6, true},
        {"softcone 1e-5 1e-4", soft(1e-5f, 1e-4f), 1e-4, true},
        {"softcone 2e-4 0", soft(2e-4f, 0.f), 2e-4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const GenericEmitter& e = *c.emitter;
        ASSERT_TRUE(prepared(e));
        EXPECT_EQ(e.hasDiracEmission(), c.beam);

        // Directions at polar angles up to twice the cone's, their
        // components across the normal as precise as the eye's rays give.
        const double top = 2.0 * std::atan(c.outer);
        constexpr int steps = 20000;
        double eyeSide = 0.0;
        for (int k = 0; k < steps; ++k) {
            const double theta = (k + 0.5) / steps * top;
            const Vec3f d(float(std::sin(theta)), 0.f, float(std::cos(theta)));
            eyeSide += distributionAt(e, d) * std::cos(theta) * 2.0 * pi * std::sin(theta) * top / steps;
        }
        EXPECT_NEAR(eyeSide, c.beam ? 0.0 : 1.0, 2e-3);

        // The frame's rounding blurs the edge by a part in 10^4 of the
        // cone's width.
        const Draws d = drawn(e, c.beam, 13, 20000, 0.0);
        EXPECT_LE(d.dark, 20000 / 2000);
        EXPECT_NEAR(d.carried, 1.0, 1e-3);
    }
}

// The position modulation scales the radiance and the estimates; a filter
// law turns the unpolarised emission into the first column of its Mueller
// matrix, with index 1 on both sides where no medium is given.
TEST_F(ParametricEmitters, ModulationAndFilter)
{
    ConeEmitter plain("plain");
    ConeEmitter dim("dim");
    ASSERT_TRUE(dim.setChild(std::make_shared<ConstantFilterShader>("posmod", 0.25f)));
    ConeEmitter filtered("filtered");
    auto law = std::make_shared<PolarizerInterfaceLaw>("filter");
    ASSERT_TRUE(filtered.setChild(law));
    for (const GenericEmitter* e : {static_cast<const GenericEmitter*>(&plain), static_cast<const GenericEmitter*>(&dim),
                                    static_cast<const GenericEmitter*>(&filtered)})
        ASSERT_TRUE(prepared(*e));
    EXPECT_FALSE(plain.polarized());
    EXPECT_EQ(filtered.polarized(), law->polarized());
    EXPECT_NEAR(dim.approxPower(2.f), 0.25f * plain.approxPower(2.f), 1e-6f * plain.approxPower(2.f));

    Bounce b = surfaceVertex(true, 2.f);
    setDirection(&b, 0.95, 0.5);
    const SSVec E = emitted(plain, b);
    const SSVec D = emitted(dim, b);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(D[i], 0.25f * E[i]);

    AbstractInterfaceLaw::SDParams sd;
    sd.etaI = sd.etaT = SSVec(1.f);
    sd.kx = SSVec(b.kEt.x);
    sd.ky = SSVec(b.kEt.y);
    const GableMath::MuellerMatrix T = law->muellerT(sd, b.shaderContext(), true);
    StokesVectors sv(StokesVectors::Radiance, 1);
    sv.resetZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    filtered.addEmission(&sv, b, 1.f);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(sv.vectors[0].x[i] * sv.scale, T(0, 0)[i] * E[i], 1e-6f * E[i]);
        EXPECT_NEAR(sv.vectors[0].y[i] * sv.scale, T(1, 0)[i] * E[i], 1e-6f * E[i]);
    }
    setDirection(&b, -0.95, 0.5); // outside the emitting side: nothing, filter or not
    EXPECT_EQ(emitted(filtered, b).hmax(), 0.f);
}
