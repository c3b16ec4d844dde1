// The reflective BSDF: a mirror with the law's reflectance, and a rough
// reflector whose samples follow the density it reports and whose white
// furnace returns the law's reflectance.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/reflectivebsdf.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/interfacelaws/simpleinterfacelaw.h"
#include "nodes/roughnesses/ashikhminshirleyroughness.h"
#include "nodes/roughnesses/beckmannroughness.h"
#include "nodes/roughnesses/cosineroughness.h"
#include "nodes/roughnesses/flatroughness.h"
#include "nodes/images/inlineimage.h"
#include "nodes/roughnesses/isotableroughness.h"
#include "nodes/roughnesses/maproughness.h"
#include "nodes/roughnesses/mixroughness.h"
#include "nodes/roughnesses/phongroughness.h"
#include "nodes/roughnesses/trowbridgereitzroughness.h"
#include "nodes/roughnesses/wardroughness.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/nodes/bsdfs/directionchi2.h"
#include "tests/support/logcapture.h"
#include "textures/mono32ftexturedata.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

constexpr double kPi = 3.14159265358979323846;

class Reflective : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// A reflector with a Schlick law of r0 and, for exponent > 0, a Phong
// roughness of that exponent (else no roughness at all).
std::unique_ptr<ReflectiveBsdf> reflector(float r0, float exponent, bool rereflections = true)
{
    auto b = std::make_unique<ReflectiveBsdf>("r");
    auto law = std::make_shared<SimpleInterfaceLaw>("intlaw");
    EXPECT_TRUE(law->setParameter("r0", Value(double(r0))));
    EXPECT_TRUE(b->setChild(law));
    if (exponent > 0.f) {
        auto rough = std::make_shared<PhongRoughness>("roughness");
        EXPECT_TRUE(rough->setChild(std::make_shared<UniformScalarShader>("exponent", exponent)));
        EXPECT_TRUE(b->setChild(rough));
    } else {
        EXPECT_TRUE(b->removeChild("roughness"));
    }
    EXPECT_TRUE(b->setParameter("rereflections", Value(rereflections)));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

double schlick(double r0, double c) { return r0 + (1.0 - r0) * std::pow(1.0 - c, 5.0); }

// A roughness node of type T named "roughness" with uniform children.
template <class T>
std::shared_ptr<AbstractRoughness> roughnessOf(std::initializer_list<std::pair<const char*, float>> children)
{
    auto r = std::make_shared<T>("roughness");
    for (const auto& [name, value] : children)
        EXPECT_TRUE(r->setChild(std::make_shared<UniformScalarShader>(name, value))) << name;
    return r;
}

// A white reflector (reflectance 1 at every angle) over the given
// roughness, folding nothing back: what the lobe sends below the surface
// is lost.
std::unique_ptr<ReflectiveBsdf> whiteReflector(const std::shared_ptr<AbstractRoughness>& roughness)
{
    auto b = std::make_unique<ReflectiveBsdf>("r");
    auto law = std::make_shared<SimpleInterfaceLaw>("intlaw");
    EXPECT_TRUE(law->setParameter("r0", Value(1.0)));
    EXPECT_TRUE(b->setChild(law));
    EXPECT_TRUE(b->setChild(roughness));
    EXPECT_TRUE(b->setParameter("rereflections", Value(false)));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

// The single-scattering albedo at normal incidence of a white microfacet
// mirror with the Trowbridge-Reitz distribution of roughness a and Smith's
// masking: the integral over half vectors of D(h) cos(theta_h) G1(o) with
// o the mirrored normal (theta_o = 2 theta_h), for o above the surface.
double ggxAlbedoAtNormal(double a)
{
    const int n = 200000;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = (i + 0.5) / n * kPi / 4.0; // theta_h up to pi/4: o above
        const double c = std::cos(t), t2 = std::tan(t) * std::tan(t);
        const double d = 1.0 / (kPi * a * a * c * c * c * c * (1.0 + t2 / (a * a)) * (1.0 + t2 / (a * a)));
        const double to = std::tan(2.0 * t);
        const double g1 = 2.0 / (1.0 + std::sqrt(1.0 + a * a * to * to));
        sum += d * c * g1 * 2.0 * kPi * std::sin(t);
    }
    return sum * (kPi / 4.0) / n;
}

TEST_F(Reflective, MirrorReflectsWithTheLawsReflectance)
{
    for (bool flat : {false, true}) {
        SCOPED_TRACE(flat);
        auto b = reflector(0.04f, flat ? 10.f : 0.f);
        if (flat) {
            ASSERT_TRUE(b->setChild(std::make_shared<FlatRoughness>("roughness")));
            ASSERT_TRUE(b->prepare(*context()));
        }
        RandomSampler sampler;
        for (double z : {1.0, 0.6, 0.2}) {
            for (bool eye : {true, false}) {
                Bounce v = vertex(Vec3f(float(std::sqrt(1.0 - z * z)), 0.f, float(z)), eye);
                const Vec3f from = fromOf(v);
                b->samplePdf(&v, &sampler);
                EXPECT_EQ(v.directionState, AbstractBsdf::SpecularReflection);
                EXPECT_EQ(toOf(v), Vec3f(-from.x, -from.y, from.z));
                EXPECT_TRUE(b->isPureSpecular(v));
                EXPECT_EQ(pdfOf(*b, v), 1.f);
                // f |cos| / pdf is the reflectance of the law at this angle.
                StokesVectors sv = unitStokes();
                b->multiply(&sv, v);
                EXPECT_NEAR(intensity(sv) * std::fabs(toOf(v).z), schlick(0.04, z), 1e-5);
                EXPECT_NEAR(b->decay(v, from, eye), schlick(0.04, z), 1e-6);
            }
        }
    }
}

TEST_F(Reflective, RoughSamplesFollowTheReportedDensity)
{
    for (bool rereflections : {true, false}) {
        SCOPED_TRACE(rereflections);
        auto b = reflector(1.f, 12.f, rereflections);
        Bounce v = vertex(Vec3f(0.7f, 0.2f, 0.5f));
        const Vec3f from = v.kEt;
        EXPECT_FALSE(b->isPureSpecular(v));
        constexpr int nz = 10, nphi = 16, sub = 8;
        std::vector<double> expected(nz * nphi, 0.0), observed(nz * nphi, 0.0);
        for (int iz = 0; iz < nz; ++iz)
            for (int ip = 0; ip < nphi; ++ip)
                for (int a = 0; a < sub; ++a)
                    for (int q = 0; q < sub; ++q) {
                        const double z = (iz + (a + 0.5) / sub) / nz;
                        const double phi = 2.0 * kPi * (ip + (q + 0.5) / sub) / nphi;
                        const double r = std::sqrt(1.0 - z * z);
                        const Vec3f to(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
                        const Bounce e = pair(from, to, AbstractBsdf::NonSpecular);
                        expected[iz * nphi + ip] +=
                            b->pdf(e, from, to, true) * (1.0 / (nz * sub)) * (2.0 * kPi / (nphi * sub));
                    }
        RandomSampler sampler(99);
        const int n = 200000;
        double furnace = 0.0;
        for (int i = 0; i < n; ++i) {
            b->samplePdf(&v, &sampler);
            if (v.directionState == AbstractBsdf::Absorbed)
                continue;
            ASSERT_EQ(v.directionState, AbstractBsdf::NonSpecular);
            ASSERT_GT(v.kLt.z, 0.f);
            double phi = std::atan2(v.kLt.y, v.kLt.x) / (2.0 * kPi);
            phi -= std::floor(phi);
            observed[std::min(nz - 1, int(v.kLt.z * nz)) * nphi + std::min(nphi - 1, int(phi * nphi))] += 1.0;
            // With a reflectance of 1 each sample carries exactly 1.
            StokesVectors sv = unitStokes();
            b->multiply(&sv, v);
            const double e = intensity(sv) * v.kLt.z / pdfOf(*b, v);
            ASSERT_NEAR(e, 1.0, 1e-4);
            furnace += e;
        }
        double chi2 = 0.0, pooledE = 0.0, pooledO = 0.0, kept = 0.0;
        int cells = 0;
        for (size_t k = 0; k < expected.size(); ++k) {
            const double e = expected[k] * n;
            kept += observed[k];
            if (e < 20.0) {
                pooledE += e;
                pooledO += observed[k];
                continue;
            }
            chi2 += (observed[k] - e) * (observed[k] - e) / e;
            ++cells;
        }
        chi2 += (pooledO - pooledE) * (pooledO - pooledE) / std::max(pooledE, 1.0);
        ++cells;
        const double dof = cells - 1;
        const double h = 2.0 / (9.0 * dof);
        EXPECT_LT(chi2, dof * std::pow(1.0 - h + 3.09 * std::sqrt(h), 3.0));
        // Folding back keeps every sample; absorbing loses the share of the
        // density that lies below the surface.
        if (rereflections)
            EXPECT_EQ(kept, n);
        else
            EXPECT_LT(kept, n);
        EXPECT_NEAR(furnace / n, kept / n, 1e-4);
    }
}

// A tabulated distribution of (angle in degrees, relative density) rows.
std::shared_ptr<AbstractRoughness> isotableOf(const std::vector<std::pair<float, float>>& rows)
{
    auto r = std::make_shared<IsoTableRoughness>("roughness");
    Value::Table t{"angle", "pdf"};
    t.resizeRows(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        t.set(0u, i, Value(rows[i].first));
        t.set(1u, i, Value(rows[i].second));
    }
    EXPECT_TRUE(r->setParameter("distribution", Value(t)));
    return r;
}

// A mix of two roughnesses of the given weights.
std::shared_ptr<AbstractRoughness> mixOf(std::shared_ptr<AbstractRoughness> a, float wa,
                                         std::shared_ptr<AbstractRoughness> b, float wb)
{
    auto mix = std::make_shared<MixRoughness>("roughness");
    a->setName("roughness1");
    b->setName("roughness2");
    EXPECT_TRUE(mix->setChild(a));
    EXPECT_TRUE(mix->setChild(b));
    Value::Table t{"name", "weight"};
    t.resizeRows(2);
    t.set(1u, 0, Value(wa));
    t.set(1u, 1, Value(wb));
    EXPECT_TRUE(mix->setParameter("weights", Value(t)));
    return mix;
}

// Every roughness model under a white reflector: the sampled directions
// follow the density the BSDF reports (chi-square, with the share lost
// below the surface as one more cell), and the Monte-Carlo albedo of those
// samples, value x cos / density, equals the albedo integrated from the
// value by quadrature. With the masking models the albedo is below 1; at
// normal incidence the Trowbridge-Reitz one is that of single-scattering
// GGX with Smith's masking.
TEST_F(Reflective, EveryRoughnessSamplesTheDensityItReports)
{
    auto isotable = isotableOf({{0.f, 4.f}, {20.f, 3.f}, {45.f, 1.f}, {70.f, 0.2f}});
    auto mix = mixOf(roughnessOf<BeckmannRoughness>({{"roughness", 0.15f}}), 1.f,
                     roughnessOf<TrowbridgeReitzRoughness>({{"nu", 0.4f}}), 1.f);
    // A 4 x 5 map: a lobe near the normal with an azimuthal preference,
    // its heights scaled by 1.5.
    auto map = std::make_shared<MapRoughness>("roughness");
    {
        auto store = std::make_shared<Mono32fTextureData>();
        store->width = 4;
        store->height = 5;
        store->allocate(20);
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                *store->samples(x, y) = float(1 + y * y) * (x == 1 ? 3.f : 1.f + 0.5f * float(x));
        store->loaded = true;
        auto image = std::make_shared<InlineImage>("map");
        image->setTexture(store);
        ASSERT_TRUE(map->setChild(image));
        ASSERT_TRUE(map->setChild(std::make_shared<UniformScalarShader>("zscale", 1.5f)));
    }
    struct Case { const char* label; std::shared_ptr<AbstractRoughness> roughness; };
    const Case cases[] = {
        {"beckmann 0.3", roughnessOf<BeckmannRoughness>({{"roughness", 0.3f}})},
        {"phong 30", roughnessOf<PhongRoughness>({{"exponent", 30.f}})},
        {"cosine", roughnessOf<CosineRoughness>({})},
        {"ashikhmin-shirley 60/8", roughnessOf<AshikhminShirleyRoughness>({{"nu", 60.f}, {"nv", 8.f}})},
        // Exponents below -1 (no normalisable lobe): the lobe sampled, of
        // their absolute values, is the one reported and evaluated.
        {"ashikhmin-shirley -5/-5", roughnessOf<AshikhminShirleyRoughness>({{"nu", -5.f}, {"nv", -5.f}})},
        {"ashikhmin-shirley -5/10", roughnessOf<AshikhminShirleyRoughness>({{"nu", -5.f}, {"nv", 10.f}})},
        {"trowbridge 0.3", roughnessOf<TrowbridgeReitzRoughness>({{"nu", 0.3f}})},
        {"trowbridge 0.15/0.45", roughnessOf<TrowbridgeReitzRoughness>({{"nu", 0.15f}, {"nv", 0.45f}})},
        {"ward 0.3", roughnessOf<WardRoughness>({{"nu", 0.3f}})},
        {"ward 0.15/0.45", roughnessOf<WardRoughness>({{"nu", 0.15f}, {"nv", 0.45f}})},
        {"isotable", isotable},
        {"map", map},
        {"mix beckmann + trowbridge", mix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto bsdf = whiteReflector(c.roughness);
        for (double theta : {0.0, 50.0}) {
            SCOPED_TRACE(theta);
            Bounce v = vertex(dir(theta, 30.0));
            const Vec3f from = v.kEt;
            RandomSampler sampler(17);
            const Chi2Result chi = sampledAgainstPdf(*bsdf, v, sampler, 100000);
            EXPECT_LT(chi.chi2, chi.threshold) << chi.cells << " cells";

            const int n = 100000;
            double sum = 0.0, sumSquares = 0.0;
            for (int i = 0; i < n; ++i) {
                bsdf->samplePdf(&v, &sampler);
                if (v.directionState != AbstractBsdf::NonSpecular)
                    continue;
                StokesVectors sv = unitStokes();
                bsdf->multiply(&sv, v);
                const double e = intensity(sv) * v.kLt.z / pdfOf(*bsdf, v);
                sum += e;
                sumSquares += e * e;
            }
            const double mean = sum / n, error = std::sqrt((sumSquares / n - mean * mean) / n);
            const double quadrature = SphericalChi2::integrate(
                [&](const Vec3f& to) { return double(valueOf(*bsdf, from, to)) * to.z; }, kPi / 2, 1500, 128);
            EXPECT_NEAR(mean, quadrature, 4.0 * error + 2e-3);
            EXPECT_LE(quadrature, 1.0 + 2e-3);
            if (theta == 0.0 && std::string(c.label) == "trowbridge 0.3") {
                EXPECT_NEAR(quadrature, ggxAlbedoAtNormal(0.3), 2e-3);
            }
        }
    }
}

// Folding back what leaves below the surface, a white reflector keeps
// every sample: up to grazing incidence its directions follow the density
// it reports (both halves of a folded pair counted), and each sample
// carries value x cos / density of exactly 1 for the distributions without
// masking, at most 1 for those with (Smith's masking, never above 1). A
// weight above 1 (a sample drawn more rarely than its density says) shows
// in a furnace as rare bright samples.
TEST_F(Reflective, FoldedLobesSampleTheirDensityAndNeverCarryMoreThanOne)
{
    struct Case { const char* label; std::shared_ptr<AbstractRoughness> roughness; bool masked; };
    const Case cases[] = {
        {"isotable two rows", isotableOf({{10.f, 1.f}, {60.f, 0.2f}}), false},
        {"beckmann 0.2", roughnessOf<BeckmannRoughness>({{"roughness", 0.2f}}), false},
        {"mix of isotable and beckmann",
         mixOf(isotableOf({{10.f, 1.f}, {60.f, 0.2f}}), 1.f, roughnessOf<BeckmannRoughness>({{"roughness", 0.2f}}),
               2.f),
         false},
        {"isotable plateau", isotableOf({{30.f, 2.f}}), false},
        {"isotable four rows", isotableOf({{0.f, 5.f}, {20.f, 3.f}, {45.f, 0.5f}, {70.f, 1.f}}), false},
        {"ashikhmin-shirley 10", roughnessOf<AshikhminShirleyRoughness>({{"nu", 10.f}, {"nv", 10.f}}), false},
        {"mix of cosine powers",
         mixOf(roughnessOf<AshikhminShirleyRoughness>({{"nu", 4.f}, {"nv", 4.f}}), 1.f,
               roughnessOf<AshikhminShirleyRoughness>({{"nu", 100.f}, {"nv", 100.f}}), 3.f),
         false},
        {"cosine", roughnessOf<CosineRoughness>({}), false},
        {"ward 0.3", roughnessOf<WardRoughness>({{"nu", 0.3f}}), true},
        {"trowbridge 0.3", roughnessOf<TrowbridgeReitzRoughness>({{"nu", 0.3f}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto bsdf = whiteReflector(c.roughness);
        ASSERT_TRUE(bsdf->setParameter("rereflections", Value(true)));
        ASSERT_TRUE(bsdf->prepare(*context()));
        for (double theta : {0.0, 60.0, 80.0}) {
            SCOPED_TRACE(theta);
            Bounce v = vertex(dir(theta, 30.0));
            RandomSampler sampler(5);
            // (The narrow lobes want the finer quadrature of the cells.)
            const Chi2Result chi = sampledAgainstPdf(*bsdf, v, sampler, 100000, 40);
            EXPECT_LT(chi.chi2, chi.threshold) << chi.cells << " cells";
            double largest = 0.0, smallest = 2.0;
            for (int i = 0; i < 20000; ++i) {
                bsdf->samplePdf(&v, &sampler);
                ASSERT_EQ(v.directionState, AbstractBsdf::NonSpecular);
                StokesVectors sv = unitStokes();
                bsdf->multiply(&sv, v);
                const double e = intensity(sv) * v.kLt.z / pdfOf(*bsdf, v);
                largest = std::max(largest, e);
                smallest = std::min(smallest, e);
            }
            EXPECT_LE(largest, 1.0 + 1e-4);
            if (!c.masked) {
                EXPECT_GE(smallest, 1.0 - 1e-4);
            }
        }
    }
}

TEST_F(Reflective, KindsItCannotProduceAndParameters)
{
    // A rough reflector evaluates no mirror event, and a mirror no lobe.
    auto rough = reflector(0.5f, 20.f);
    auto mirror = reflector(0.5f, 0.f);
    const Bounce specular = pair(Vec3f(0.6f, 0.f, 0.8f), Vec3f(-0.6f, 0.f, 0.8f), AbstractBsdf::SpecularReflection);
    const Bounce lobe = pair(Vec3f(0.6f, 0.f, 0.8f), Vec3f(-0.6f, 0.f, 0.8f), AbstractBsdf::NonSpecular);
    for (const auto& [bsdf, bounce] : {std::pair{rough.get(), specular}, std::pair{mirror.get(), lobe}}) {
        StokesVectors sv = unitStokes();
        bsdf->multiply(&sv, bounce);
        EXPECT_EQ(intensity(sv), 0.f);
        EXPECT_EQ(pdfOf(*bsdf, bounce), 0.f);
    }
    EXPECT_TRUE(rough->hasZeroTransmission(lobe));
    EXPECT_FALSE(rough->mayHavePassthrough(true));
    // With any law the polarisation the light keeps is carried into the
    // reflected ray's frame, also by a law of scalar matrices.
    EXPECT_TRUE(rough->polarized());
    ReflectiveBsdf fresnel("f");
    ASSERT_TRUE(fresnel.setChild(std::make_shared<FresnelInterfaceLaw>("intlaw")));
    ASSERT_TRUE(fresnel.prepare(*context()));
    EXPECT_TRUE(fresnel.polarized());

    ReflectiveBsdf b("b");
    ASSERT_EQ(b.parameters().size(), 1u);
    EXPECT_EQ(b.parameters()[0]->name(), "rereflections");
    EXPECT_TRUE(b.rereflections);
    EXPECT_TRUE(b.setParameter("rereflections", Value(false)));
    EXPECT_FALSE(b.rereflections);
    {
        LogScope log;
        EXPECT_TRUE(b.setParameter("polarized", Value(true)));
        EXPECT_TRUE(log.taken().empty());
        EXPECT_TRUE(b.setParameter("polarized", Value(false)));
        EXPECT_TRUE(log.contains("polarized=\"false\" for specular materials is obsolete and not supported anymore"));
    }
    EXPECT_FALSE(b.setParameter("other", Value(1.0)));
    ASSERT_TRUE(b.removeChild("intlaw"));
    EXPECT_FALSE(b.prepare(*context()));
}

} // namespace
