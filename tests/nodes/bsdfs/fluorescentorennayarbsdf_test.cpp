// The fluorescent Oren-Nayar BSDF: its smooth limit against the
// fluorescent Lambertian value, the non-fluorescent limit against the plain
// model, the alpha cut-out and its children.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "nodes/bsdfs/fluorescentorennayarbsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

// Checks the fluorescent model by comparison, against a closed formula when sigma is 0 and against
// the plain Oren-Nayar model when nothing is absorbed. A shared builder makes either model with
// the same diffuse and sigma children and prepares it. The tests then send Stokes vectors through
// multiply and compare the lanes that come back. The last test builds its nodes directly, because
// it needs a cut-out shader or a child taken away before prepare. Node types are registered once,
// ahead of the first test.
class FluoOrenNayar : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// The plain model ignores c, Q and a. No emission is set here, so the fluorescent model keeps the
// one it was constructed with, and the smooth test's formula relies on that being flat.
template <class T>
std::unique_ptr<T> rough(float rho, float sigma, float c, float Q, float a)
{
    auto b = std::make_unique<T>("f");
    EXPECT_TRUE(b->setChild(std::make_shared<ConstantFilterShader>("diffuse", rho)));
    EXPECT_TRUE(b->setChild(std::make_shared<UniformScalarShader>("sigma", sigma)));
    if constexpr (std::is_same_v<T, FluorescentOrenNayarBsdf>) {
        EXPECT_TRUE(b->setParameter("concentrationParameter", Value(double(c))));
        EXPECT_TRUE(b->setParameter("quantumYield", Value(double(Q))));
        EXPECT_TRUE(b->setChild(std::make_shared<UniformSpectrum>("absorption", a)));
    }
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

const Vec3f kE(0.f, 0.6f, 0.8f), kL(0.36f, 0.f, 0.933f);

TEST_F(FluoOrenNayar, SmoothSurfaceFluorescesAsLambertian)
{
    // sigma 0 is Lambertian: I_k = (out_k + (1 - c a) rho I_k) / pi, where a
    // flat emission spreads the absorbed c a sum(I) Q evenly over the bands.
    const float rho = 0.5f, c = 1.f, Q = 0.8f, a = 0.6f;
    auto bsdf = rough<FluorescentOrenNayarBsdf>(rho, 0.f, c, Q, a);
    const SSVec I = SSVec::fromLanes(1.f, 2.f, 0.5f, 0.f, 3.f, 1.f, 0.25f, 2.f);
    double sum = 0.0;
    for (int j = 0; j < 8; ++j)
        sum += I[j];
    // One expected value serves both directions of transport because flat absorption and emission
    // make the band transfer symmetric.
    for (auto type : {StokesVectors::Radiance, StokesVectors::Importance}) {
        StokesVectors sv(type, 2);
        sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        for (auto& v : sv.vectors) {
            v.x = I;
            // Starts non-zero so that the zero expected after multiply shows depolarisation.
            v.y = SSVec(0.2f);
        }
        bsdf->multiply(&sv, pair(kE, kL, AbstractBsdf::NonSpecular));
        for (size_t r = 0; r < sv.vectors.size(); ++r)
            for (int k = 0; k < 8; ++k) {
                const double expected = (c * a * Q * sum / 8 + (1 - c * a) * rho * I[k]) / M_PI;
                EXPECT_NEAR(sv.vectors[r].x[k] * sv.scale, expected, 1e-5 * expected + 1e-7) << k;
                EXPECT_EQ(sv.vectors[r].y[k], 0.f);
            }
    }
}

TEST_F(FluoOrenNayar, WithoutSubstanceItIsOrenNayar)
{
    auto plain = rough<OrenNayarBsdf>(0.7f, 0.6f, 0.f, 0.f, 0.f);
    // Absorption stays at 0.5 on purpose: with concentration 0 the absorbed share c a is still 0.
    auto fluo = rough<FluorescentOrenNayarBsdf>(0.7f, 0.6f, 0.f, 0.f, 0.5f);
    for (const Vec3f& l : {kL, Vec3f(-0.6f, 0.1f, 0.5f), Vec3f(0.f, -0.95f, 0.2f)}) {
        const Bounce b = pair(kE, l, AbstractBsdf::NonSpecular);
        StokesVectors x = unitStokes(), y = unitStokes();
        plain->multiply(&x, b);
        fluo->multiply(&y, b);
        EXPECT_NEAR(intensity(y), intensity(x), 1e-6f);
        // Keeps the comparison above from passing with both models black.
        EXPECT_GT(intensity(x), 0.f);
        // The listed directions are not exactly unit length, hence the normalizing.
        EXPECT_EQ(fluo->pdf(b, kE, l.normalized(), true), plain->pdf(b, kE, l.normalized(), true));
    }
}

TEST_F(FluoOrenNayar, CutOutAndChildren)
{
    auto b = std::make_unique<FluorescentOrenNayarBsdf>("f");
    ASSERT_TRUE(b->setChild(std::make_shared<AlphaShader>("diffuse", 0.5f, 0.f)));
    ASSERT_TRUE(b->prepare(*context()));
    Bounce v = vertex(kE);
    RandomSampler sampler(2);
    // Repeated draws, since a partly opaque surface could pass through once by chance.
    for (int i = 0; i < 100; ++i) {
        b->samplePdf(&v, &sampler);
        EXPECT_EQ(v.directionState, AbstractBsdf::Passthrough);
    }
    EXPECT_TRUE(b->isPureSpecular(v));
    EXPECT_EQ(b->typeName(), "fluo_oren_nayar");
    EXPECT_EQ(b->parameters().size(), 2u);
    // The test owns the raw pointer that clone returns.
    std::unique_ptr<AbstractSceneNode> copy(b->clone());
    EXPECT_NE(dynamic_cast<FluorescentOrenNayarBsdf*>(copy.get()), nullptr);
    for (const char* child : {"absorption", "emission", "diffuse", "sigma"}) {
        SCOPED_TRACE(child);
        FluorescentOrenNayarBsdf missing("m");
        // Successful removal proves the child existed from construction, so the failed prepare is
        // due to its absence.
        ASSERT_TRUE(missing.removeChild(child));
        EXPECT_FALSE(missing.prepare(*context()));
    }
}

} // namespace
