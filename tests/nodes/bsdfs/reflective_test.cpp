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
#include "nodes/roughnesses/flatroughness.h"
#include "nodes/roughnesses/phongroughness.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"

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
    // The law decides the polarisation.
    EXPECT_FALSE(rough->polarized());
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
