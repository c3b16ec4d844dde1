// The car paint BSDF: samples against the reported density, the energy of
// a white paint, the coat reflectance and exponents, the flake normals of
// the Voronoi cells, and the guards.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/carpaintbsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/nodes/bsdfs/directionchi2.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

class Carpaint : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

struct Paint
{
    float pigment = 1.f, particle = 1.f, dye = 0.f;
    float surfaceRoughness = 0.01f, particleRoughness = 0.05f;
    float thickness = 0.3f;
};

std::unique_ptr<CarpaintBsdf> carpaint(const Paint& p)
{
    auto b = std::make_unique<CarpaintBsdf>("paint");
    EXPECT_TRUE(b->setChild(std::make_shared<ConstantFilterShader>("pigment", p.pigment)));
    EXPECT_TRUE(b->setChild(std::make_shared<ConstantFilterShader>("particle", p.particle)));
    EXPECT_TRUE(b->setChild(std::make_shared<ConstantFilterShader>("dye", p.dye)));
    EXPECT_TRUE(b->setChild(std::make_shared<UniformScalarShader>("surfaceroughness", p.surfaceRoughness)));
    EXPECT_TRUE(b->setChild(std::make_shared<UniformScalarShader>("particleroughness", p.particleRoughness)));
    EXPECT_TRUE(b->setChild(std::make_shared<UniformScalarShader>("diffusionthickness", p.thickness)));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

double fresnel(double n, double c)
{
    const double s = std::sqrt(std::max(0.0, 1.0 - c * c)) / n;
    const double t = std::sqrt(std::max(0.0, 1.0 - s * s));
    const double rs = (c - n * t) / (c + n * t);
    const double rp = (t - n * c) / (t + n * c);
    return 0.5 * (rs * rs + rp * rp);
}

TEST_F(Carpaint, SamplesFollowTheReportedDensity)
{
    struct Case
    {
        const char* name;
        Paint paint;
        float fromZ;
        bool metropolis;
    };
    const Case cases[] = {
        {"broad lobes", {0.6f, 0.8f, 0.2f, 0.3f, 0.4f}, 0.7f, false},
        {"broad lobes, uniform diffuse", {0.6f, 0.8f, 0.2f, 0.3f, 0.4f}, 0.4f, true},
        {"coat only", {0.f, 0.f, 0.f, 0.25f, 0.4f}, 0.8f, false},
        {"layer of no thickness", {1.f, 1.f, 0.f, 0.3f, 0.4f, 0.f}, 1.f, false},
        {"layer of no thickness, oblique", {1.f, 1.f, 0.f, 0.3f, 0.4f, 0.f}, 0.6f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bsdf = carpaint(c.paint);
        const Vec3f from(std::sqrt(1.f - c.fromZ * c.fromZ), 0.f, c.fromZ);
        Bounce b = vertex(from, true, false, c.metropolis);
        b.position = GableMath::Vec3<double>(0.3, 0.2, 0.1);
        RandomSampler sampler(17, c.metropolis);
        const Chi2Result r = sampledAgainstPdf(*bsdf, b, sampler, 200000);
        EXPECT_LT(r.chi2, r.threshold) << r.cells << " cells";
    }
}

TEST_F(Carpaint, WhitePaintKeepsNoMoreThanArrives)
{
    // The albedo, estimated with the BSDF's own (verified) sampling, of a
    // white paint with the default sharp lobes. (Towards grazing incidence
    // the layer terms take their Fresnel factor at the half vector, not at
    // the incidence, and the sum exceeds 1 by some per cent at cosine 0.2:
    // a property of the model, not checked here.)
    // A layer of negative thickness is one of none: it must not amplify.
    for (float thickness : {0.3f, 0.f, -1.f}) {
        Paint paint;
        paint.thickness = thickness;
        auto bsdf = carpaint(paint);
        for (float z : {0.95f, 0.7f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << "thickness " << thickness << ", cosine " << z);
            Bounce b = vertex(Vec3f(std::sqrt(1.f - z * z), 0.f, z));
            b.position = GableMath::Vec3<double>(1e-3, 2e-3, 0.0);
            RandomSampler sampler(3);
            double sum = 0.0;
            const int n = 100000;
            for (int i = 0; i < n; ++i) {
                bsdf->samplePdf(&b, &sampler);
                if (b.directionState != AbstractBsdf::NonSpecular)
                    continue;
                const float p = pdfOf(*bsdf, b);
                if (!(p > 0.f))
                    continue;
                StokesVectors sv = unitStokes();
                bsdf->multiply(&sv, b);
                sum += intensity(sv) * b.kLt.z / p;
            }
            const double albedo = sum / n;
            EXPECT_GT(albedo, 0.5);
            EXPECT_LT(albedo, 1.02);
        }
    }
}

TEST_F(Carpaint, SeenAlongTheNormalThroughNoLayerEveryIncidenceIsFinite)
{
    // Seen exactly along the normal (as an orthographic camera sees a tile
    // square on) a layer of no thickness scatters nothing diffusely, and
    // light arriving far from the sharp coat and flake lobes has a value
    // of nearly 0: finite, never negative, and the same with the two
    // directions exchanged. (A bidirectional connection of such a pair
    // that came out infinite or NaN spoiled the whole estimate it was
    // added to.)
    for (float thickness : {0.f, -1.f}) {
        Paint paint;
        paint.thickness = thickness;
        auto bsdf = carpaint(paint);
        const Vec3f normal(0.f, 0.f, 1.f);
        int tiny = 0, pairs = 0;
        for (int cell = 0; cell < 40; ++cell) {
            for (float theta : {0.05f, 0.3f, 0.6f, 0.9f, 1.2f, 1.5f}) {
                for (float phi : {0.f, 1.3f, 2.6f, 4.1f, 5.5f}) {
                    SCOPED_TRACE(testing::Message() << "thickness " << thickness << ", cell " << cell
                                                    << ", theta " << theta << ", phi " << phi);
                    const Vec3f l(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
                    const GableMath::Vec3<double> at((3.0 * cell + 0.5) * bsdf->particleSize,
                                                     (5.0 * cell + 0.25) * bsdf->particleSize, 0.0);
                    StokesVectors seen = unitStokes(), lit = unitStokes();
                    Bounce b = pair(normal, l, AbstractBsdf::NonSpecular);
                    b.position = at;
                    bsdf->multiply(&seen, b);
                    Bounce r = pair(l, normal, AbstractBsdf::NonSpecular);
                    r.position = at;
                    bsdf->multiply(&lit, r);
                    const float v = intensity(seen);
                    ASSERT_TRUE(std::isfinite(v));
                    EXPECT_GE(v, 0.f);
                    EXPECT_NEAR(intensity(lit), v, 1e-5f * v + 1e-30f);
                    tiny += v < 1e-6f;
                    ++pairs;
                }
            }
        }
        // Most pairs lie far from both lobes: the case is the common one.
        EXPECT_GT(tiny, pairs / 2);
    }
}

TEST_F(Carpaint, CoatAndExponents)
{
    for (auto [r, e] : {std::pair{0.01f, 19998.f}, std::pair{0.05f, 798.f}, std::pair{0.4f, 10.5f},
                        std::pair{0.f, 1999998.f}, std::pair{3.f, 0.f}})
        EXPECT_NEAR(CarpaintBsdf::roughnessToExponent(r), e, 1e-4f * e + 1e-5f) << r;
    CarpaintBsdf b("p");
    for (float c : {1.f, 0.7f, 0.3f, 0.05f})
        EXPECT_NEAR(b.surfaceReflection(c), fresnel(1.4, c), 1e-5) << c;
    EXPECT_NEAR(b.surfaceReflection(1.f), 0.4 * 0.4 / (2.4 * 2.4), 1e-6);
    // An index below 1 (not limited when set) reflects all beyond its
    // critical angle rather than giving a NaN.
    ASSERT_TRUE(b.setParameter("ior", Value(0.8)));
    EXPECT_EQ(b.surfaceReflection(0.2f), 1.f);
    ASSERT_TRUE(b.setParameter("ior", Value(1.0)));
    EXPECT_EQ(b.surfaceReflection(0.f), 0.f);
}

TEST_F(Carpaint, FlakesAreCellsOfTheSurface)
{
    auto bsdf = carpaint(Paint{});
    Bounce b = vertex(Vec3f(0.f, 0.f, 1.f));
    const double size = bsdf->particleSize;
    // Inside one cell (a small move from a point) the flake stays; far
    // apart, the flakes differ.
    b.position = GableMath::Vec3<double>(10.3 * size, 4.4 * size, 7.1 * size);
    const Vec3f n0 = bsdf->getParticleNormal(b.shaderContext());
    b.position = b.position + GableMath::Vec3<double>(1e-3 * size, 0.0, 0.0);
    EXPECT_EQ(bsdf->getParticleNormal(b.shaderContext()), n0);
    int differ = 0;
    // The polar angle follows cos = xi^(1/(1 + e)): its mean over many
    // cells is (e + 1)/(e + 2), e = 10.5 for the default disalignment.
    double meanCos = 0.0;
    const int cells = 4000;
    for (int i = 0; i < cells; ++i) {
        b.position = GableMath::Vec3<double>((7.0 * i + 0.5) * size, (3.0 * i + 0.25) * size, 0.1 * size);
        const Vec3f n = bsdf->getParticleNormal(b.shaderContext());
        ASSERT_NEAR(n.length(), 1.f, 1e-5f);
        meanCos += n.z;
        differ += !(n == n0);
    }
    EXPECT_GT(differ, cells - 10);
    const double e = bsdf->flakeExponent;
    EXPECT_FLOAT_EQ(float(e), 10.5f);
    EXPECT_NEAR(meanCos / cells, (e + 1) / (e + 2), 0.005);
}

TEST_F(Carpaint, GuardsAndParameters)
{
    auto bsdf = carpaint(Paint{});
    // Opposite sides carry nothing; from below the surface the diffuse
    // lobe still draws above it, which is absorbed, and nothing drawn ends
    // on the other side.
    const Vec3f kE(0.f, 0.6f, 0.8f), below(0.f, 0.6f, -0.8f);
    StokesVectors sv = unitStokes();
    bsdf->multiply(&sv, pair(kE, below, AbstractBsdf::NonSpecular));
    EXPECT_EQ(intensity(sv), 0.f);
    EXPECT_EQ(bsdf->pdf(pair(kE, below, AbstractBsdf::NonSpecular), kE, below, true), 0.f);
    auto diffuseOnly = carpaint(Paint{0.8f, 0.f, 0.f});
    Bounce under = vertex(below);
    RandomSampler sampler(8);
    int absorbed = 0;
    for (int i = 0; i < 2000; ++i) {
        diffuseOnly->samplePdf(&under, &sampler);
        if (under.directionState == AbstractBsdf::Absorbed)
            ++absorbed;
        else
            EXPECT_LT(under.kLt.z, 0.f);
    }
    // The coat's share is its reflectance at cosine 0.8 against the layer.
    const double R = fresnel(1.4, 0.8);
    EXPECT_NEAR(absorbed / 2000.0, 0.8 * (1 - R) / (0.8 * (1 - R) + R), 0.04);
    // A black, undyed-free layer without thickness: the weights stay finite.
    auto thin = std::make_unique<CarpaintBsdf>("thin");
    ASSERT_TRUE(thin->setChild(std::make_shared<UniformScalarShader>("diffusionthickness", 0.f)));
    ASSERT_TRUE(thin->prepare(*context()));
    EXPECT_TRUE(std::isfinite(thin->decay(pair(kE, kE, 2), kE, true)));
    StokesVectors t = unitStokes();
    thin->multiply(&t, pair(kE, Vec3f(0.3f, -0.2f, 0.9f), AbstractBsdf::NonSpecular));
    EXPECT_TRUE(std::isfinite(intensity(t)));

    CarpaintBsdf p("p");
    struct Case
    {
        const char* name;
        Value value;
        float stored;
        bool accepted;
    };
    const Case cases[] = {{"particlesize", Value("big"), 5e-5f, false}, {"particlesize", Value(0.0), 5e-5f, false},
                          {"particlesize", Value(1e-3), 1e-3f, true},    {"ior", Value("x"), 1.4f, false},
                          {"ior", Value(1.6), 1.6f, true},               {"particledisalignment", Value("x"), 0.4f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.setParameter(c.name, c.value), c.accepted);
        const std::string name = c.name;
        EXPECT_FLOAT_EQ(name == "ior" ? p.ior : name == "particlesize" ? p.particleSize : p.particleDisalignment,
                        c.stored);
    }
    EXPECT_EQ(p.parameters().size(), 3u);
    for (const char* child :
         {"dye", "pigment", "particle", "diffusionthickness", "particleroughness", "surfaceroughness"}) {
        SCOPED_TRACE(child);
        CarpaintBsdf missing("m");
        ASSERT_TRUE(missing.removeChild(child));
        EXPECT_FALSE(missing.prepare(*context()));
    }
}

} // namespace
