// The coated diffuse BSDF: the branch split against the Fresnel reflectance
// of the coat, samples against the reported density, the energy of an
// uncoated and a coated white base, absorption in the coat, and its
// parameter and children.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/coateddiffusebsdf.h"
#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

class CoatedDiffuse : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// Unpolarised Fresnel reflectance from index 1 into index n at cosine c.
double fresnel(double n, double c)
{
    const double s = std::sqrt(std::max(0.0, 1.0 - c * c)) / n;
    const double t = std::sqrt(std::max(0.0, 1.0 - s * s));
    const double rs = (c - n * t) / (c + n * t);
    const double rp = (t - n * c) / (t + n * c);
    return 0.5 * (rs * rs + rp * rp);
}

// A prepared coated diffuse BSDF; rho < 0 keeps the default base, index and
// absorbance < 0 keep the default coat.
std::unique_ptr<CoatedDiffuseBsdf> coated(float rho, float index = -1.f, float absorbance = 0.f, float thickness = 0.f)
{
    auto b = std::make_unique<CoatedDiffuseBsdf>("c");
    if (rho >= 0.f) {
        EXPECT_TRUE(b->setChild(std::make_shared<ConstantFilterShader>("diffuse", rho)));
    }
    if (index >= 0.f) {
        EXPECT_TRUE(b->setChild(std::make_shared<NADielectricFunc>("dielectricfunc", index, absorbance)));
    }
    EXPECT_TRUE(b->setParameter("coatingthickness", Value(double(thickness))));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

// The light a from-direction sends back, for unit irradiance-free radiance:
// the mirror share plus the integral of the diffuse value times the cosine.
double albedo(const CoatedDiffuseBsdf& bsdf, const Vec3f& from)
{
    const Vec3f mirror(-from.x, -from.y, from.z);
    StokesVectors s = unitStokes();
    bsdf.multiply(&s, pair(from, mirror, AbstractBsdf::SpecularReflection));
    double total = intensity(s) * mirror.z;
    constexpr int nz = 64, nphi = 64;
    for (int iz = 0; iz < nz; ++iz)
        for (int ip = 0; ip < nphi; ++ip) {
            const double z = (iz + 0.5) / nz;
            const double phi = 2.0 * M_PI * (ip + 0.5) / nphi;
            const double r = std::sqrt(1.0 - z * z);
            const Vec3f to(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
            StokesVectors sv = unitStokes();
            bsdf.multiply(&sv, pair(from, to, AbstractBsdf::NonSpecular));
            total += intensity(sv) * z * (1.0 / nz) * (2.0 * M_PI / nphi);
        }
    return total;
}

TEST_F(CoatedDiffuse, BranchesFollowTheCoatReflectance)
{
    struct Case
    {
        const char* name;
        float rho, index, fromZ;
    };
    const Case cases[] = {
        {"default node at normal incidence", -1.f, -1.f, 1.f},
        {"grey base, oblique", 0.3f, 1.52f, 0.4f},
        {"black base: only the coat is sampled", 0.f, 1.8f, 0.7f},
        {"no coat: only the base is sampled", 0.6f, 1.f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bsdf = coated(c.rho, c.index);
        const double n = c.index < 0.f ? 1.52 : c.index;
        const double d = c.rho < 0.f ? 0.5 : c.rho;
        const double R = fresnel(n, c.fromZ);
        const double ps = R + (1 - R) * d > 0 ? R / (R + (1 - R) * d) : 0.0;
        const Vec3f from(std::sqrt(1.f - c.fromZ * c.fromZ), 0.f, c.fromZ);
        const Vec3f mirror(-from.x, -from.y, from.z);
        EXPECT_NEAR(bsdf->pdf(pair(from, mirror, AbstractBsdf::SpecularReflection), from, mirror, true), ps, 1e-5);
        const Vec3f other(0.3f, 0.5f, 0.6f);
        EXPECT_NEAR(bsdf->pdf(pair(from, other, AbstractBsdf::NonSpecular), from, other.normalized(), true),
                    (1 - ps) * other.normalized().z / M_PI, 1e-5);
        // Opposite sides have no density; the default Fresnel law keeps all light.
        const Vec3f below(0.3f, 0.5f, -0.6f);
        EXPECT_EQ(bsdf->pdf(pair(from, below, AbstractBsdf::NonSpecular), from, below.normalized(), true), 0.f);
        EXPECT_FLOAT_EQ(bsdf->decay(pair(from, other, AbstractBsdf::NonSpecular), from, true), 1.f);

        // Sampling: mirror events in the share ps, diffuse ones by the
        // cosine law on the from-side (z^2 uniform), also from a mutating
        // sampler's sphere directions. Drawn uniformly over the hemisphere,
        // a bounce off the nearly Lambertian base weighed about 2 rho cos
        // against the roulette's survival of about rho.
        for (bool metropolis : {false, true}) {
            SCOPED_TRACE(metropolis);
            Bounce b = vertex(from, true, false, metropolis);
            RandomSampler sampler(99, metropolis);
            const int total = 100000;
            constexpr int bins = 10;
            std::vector<double> counts(bins, 0.0);
            int mirrors = 0;
            for (int i = 0; i < total; ++i) {
                bsdf->samplePdf(&b, &sampler);
                if (b.directionState == AbstractBsdf::SpecularReflection) {
                    ++mirrors;
                    EXPECT_NEAR((b.kLt - mirror).length(), 0.f, 1e-6f);
                    continue;
                }
                ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
                ASSERT_GT(b.kLt.z, 0.f);
                ASSERT_NEAR(pdfOf(*bsdf, b), (1 - ps) * b.kLt.z / M_PI, 1e-5);
                counts[std::min(bins - 1, int(b.kLt.z * b.kLt.z * bins))] += 1.0;
            }
            EXPECT_NEAR(mirrors / double(total), ps, 4.0 * std::sqrt(ps * (1 - ps) / total) + 1e-9);
            const int diffuseCount = total - mirrors;
            if (diffuseCount > 1000) {
                double chi2 = 0.0;
                for (double o : counts) {
                    const double e = diffuseCount / double(bins);
                    chi2 += (o - e) * (o - e) / e;
                }
                EXPECT_LT(chi2, 30.0); // 9 degrees of freedom, p about 4e-4
            }
        }
    }
}

TEST_F(CoatedDiffuse, EnergyOfTheBase)
{
    // Without a coat (index 1) the base is Lambertian: its albedo is rho at
    // every incidence. Under a clear coat nothing is lost: a white base
    // gives back all that arrives, what the coat traps by total reflection
    // included. A grey base under the coat loses more than it would bare
    // (the inner bounces meet it again), yet keeps the mirror share.
    for (float z : {0.95f, 0.6f, 0.25f}) {
        SCOPED_TRACE(z);
        const Vec3f from(std::sqrt(1.f - z * z), 0.f, z);
        EXPECT_NEAR(albedo(*coated(0.7f, 1.f), from), 0.7, 2e-3);
        EXPECT_NEAR(albedo(*coated(1.f, 1.52f), from), 1.0, 5e-3);
        const double grey = albedo(*coated(0.5f, 1.52f), from);
        EXPECT_GT(grey, fresnel(1.52, z));
        EXPECT_LT(grey, fresnel(1.52, z) + (1 - fresnel(1.52, z)) * 0.5);
    }
}

TEST_F(CoatedDiffuse, AbsorbingCoatAttenuatesAlongBothPaths)
{
    // Without refraction (index 1) the path through the coat is the
    // thickness over each cosine: the value is rho/pi times
    // exp(-a t (1/cE + 1/cL)). A clear coat or thickness 0 changes nothing.
    const float a = 0.5f, t = 0.8f;
    const Vec3f kE(0.6f, 0.f, 0.8f), kL(0.f, 0.8f, 0.6f);
    struct Case
    {
        const char* name;
        float absorbance, thickness;
    };
    const Case cases[] = {{"absorbing", a, t}, {"clear", 0.f, t}, {"thin", a, 0.f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bsdf = coated(0.5f, 1.f, c.absorbance, c.thickness);
        StokesVectors sv = unitStokes();
        bsdf->multiply(&sv, pair(kE, kL, AbstractBsdf::NonSpecular));
        const double tau = double(c.absorbance) * c.thickness * (1.0 / kE.z + 1.0 / kL.z);
        const double expected = 0.5 / M_PI * std::exp(-tau);
        // The cosines in the coat come through the processor's reciprocal
        // estimate of its index, whose error lengthens or shortens both
        // paths by up to (1 - z^2) / z^2 of it.
        const double slant = std::max((1.0 - kE.z * kE.z) / (kE.z * kE.z), (1.0 - kL.z * kL.z) / (kL.z * kL.z));
        const double tol = (tau * slant * SSVec::rcpRelativeError + 1e-5) * expected;
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(intensity(sv, k), expected, tol) << "lane " << k;
    }
}

TEST_F(CoatedDiffuse, ImpossiblePairsCarryNothing)
{
    auto bsdf = coated(0.5f);
    const Vec3f kE(0.f, 0.f, 1.f);
    for (uint32_t kind : {uint32_t(AbstractBsdf::NonSpecular), uint32_t(AbstractBsdf::Passthrough)}) {
        StokesVectors sv = unitStokes();
        bsdf->multiply(&sv, pair(kE, Vec3f(0.f, 0.6f, -0.8f), kind));
        EXPECT_EQ(intensity(sv), 0.f) << kind;
    }
}

TEST_F(CoatedDiffuse, ThicknessChildrenAndWarnings)
{
    CoatedDiffuseBsdf b("c");
    struct Case
    {
        Value value;
        float stored;
        bool accepted;
    };
    const Case cases[] = {{Value(2000.0), 1000.f, true}, {Value(-1.0), 0.f, false}, {Value(12.5), 12.5f, true},
                          {Value("thick"), 0.f, false}};
    for (const Case& c : cases) {
        b.thickness = 3.f;
        EXPECT_EQ(b.setParameter("coatingthickness", c.value), c.accepted);
        EXPECT_FLOAT_EQ(b.thickness, c.stored);
    }
    EXPECT_FALSE(b.setParameter("other", Value(1.0)));
    ASSERT_EQ(b.parameters().size(), 1u);

    for (const char* child : {"intlaw", "diffuse", "dielectricfunc"}) {
        SCOPED_TRACE(child);
        CoatedDiffuseBsdf missing("m");
        ASSERT_TRUE(missing.removeChild(child));
        EXPECT_FALSE(missing.prepare(*context()));
    }

    {
        LogScope log;
        CoatedDiffuseBsdf bright("b");
        ASSERT_TRUE(bright.setChild(std::make_shared<ConstantFilterShader>("diffuse", 1.2f)));
        EXPECT_TRUE(bright.prepare(*context()));
        EXPECT_TRUE(log.contains("Coated diffuse BSDF may have unphysical diffuse values above 1"));
    }

    // Preparing again gives the same table.
    auto once = coated(0.5f, 1.6f, 0.3f, 2.f);
    const auto table = once->innerReflection;
    ASSERT_TRUE(once->prepare(*context()));
    for (size_t k = 0; k < table.size(); ++k)
        for (int l = 0; l < 8; ++l)
            EXPECT_EQ(once->innerReflection[k][l], table[k][l]);
    // The coat's mean inner reflectance lies strictly between 0 and 1.
    EXPECT_GT(table[64][0], 0.f);
    EXPECT_LT(table[64][0], 1.f);
}

TEST_F(CoatedDiffuse, RefractionHelpers)
{
    const SSVec eta = SSVec::fromLanes(0.5f, 0.66f, 1.f, 1.2f, 1.5f, 2.f, 0.9f, 1.1f);
    const SSVec normal = CoatedDiffuseBsdf::refractedCosTheta(1.f, eta);
    const SSVec oblique = CoatedDiffuseBsdf::refractedCosTheta(0.6f, eta);
    for (int k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(normal[k], 1.f);
        const double s = eta[k] * 0.8;
        EXPECT_NEAR(oblique[k], s < 1 ? std::sqrt(1 - s * s) : 0.0, 1e-6);
    }
    const Vec3f straight = CoatedDiffuseBsdf::refractedRay(Vec3f(0.f, 0.f, 1.f), 0.7f);
    EXPECT_NEAR((straight - Vec3f(0.f, 0.f, -1.f)).length(), 0.f, 1e-6f);
    // Snell: the tangential part scales by eta, the ray is a unit vector on
    // the far side, from either side.
    for (float side : {1.f, -1.f}) {
        const Vec3f v(0.6f, 0.f, 0.8f * side);
        const Vec3f t = CoatedDiffuseBsdf::refractedRay(v, 1.f / 1.5f);
        EXPECT_NEAR(t.x, -0.4f, 1e-6f);
        EXPECT_NEAR(t.length(), 1.f, 1e-6f);
        EXPECT_LT(t.z * side, 0.f);
    }
}

} // namespace
