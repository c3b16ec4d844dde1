/*
 * Checks a purely reflecting law for absorbing media, whose n and k come from a dielectric
 * function child. The helper metal builds and prepares such a law, and metalReflectance works out
 * the expected values separately in double precision. Preparation also estimates an average
 * reflectance, which the scalar decay then uses, so tests of the estimate depend on preparing
 * first. Further tests compare the lossless case with the Fresnel law and cover default children,
 * repeatable estimates, cloning, failed preparation and saving.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>

#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/dielectricfuncs/nkdielectricfunc.h"
#include "nodes/interfacelaws/complexfresnelinterfacelaw.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/interfacelaws/lawtesting.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

using namespace LawTesting;

namespace {

class ComplexFresnel : public RegisteredLaws
{
};

// A prepared complex Fresnel law over a uniform n + ik.
std::shared_ptr<ComplexFresnelInterfaceLaw> metal(float n, float k)
{
    // The spectra go into the n and k slots by name, and the function has to be complete before
    // the law is prepared, since the average reflectance is computed there.
    auto f = std::make_shared<NKDielectricFunc>("dielectricfunc");
    f->setChild(std::make_shared<UniformSpectrum>("n", n));
    f->setChild(std::make_shared<UniformSpectrum>("k", k));
    auto law = std::make_shared<ComplexFresnelInterfaceLaw>("l");
    EXPECT_TRUE(law->setChild(f));
    EXPECT_TRUE(prepared(*law));
    return law;
}

// Rs and Rp of an absorbing medium, in std::complex<double>, from Snell's
// law with a complex refraction angle.
std::pair<double, double> metalReflectance(double n1, std::complex<double> n2, double theta)
{
    const std::complex<double> sinT = n1 * std::sin(theta) / n2;
    // The principal root has a real part of at least 0. With k not negative this selects the wave
    // that decays into the medium and keeps both reflectances at or below 1.
    const std::complex<double> cosT = std::sqrt(1.0 - sinT * sinT);
    const double cosI = std::cos(theta);
    const std::complex<double> rs = (n1 * cosI - n2 * cosT) / (n1 * cosI + n2 * cosT);
    const std::complex<double> rp = (n2 * cosI - n1 * cosT) / (n2 * cosI + n1 * cosT);
    // std::norm is the squared magnitude, so the amplitudes become reflectances without another
    // square.
    return {std::norm(rs), std::norm(rp)};
}

} // namespace

// Normal incidence on a metal: R = ((n - 1)^2 + k^2) / ((n + 1)^2 + k^2),
// unpolarising; at oblique incidence Rs and Rp of the complex Snell law.
TEST_F(ComplexFresnel, MetalReflectance)
{
    Vertex v;
    // The pairs give normal reflectances of about 0.944, 0.04, 0.534 and 0.905, from a strong
    // mirror to a clear medium with k = 0.
    for (auto [n, k] : {std::pair{0.2f, 3.6f}, {1.5f, 0.f}, {2.8f, 3.1f}, {0.05f, 1.f}}) {
        SCOPED_TRACE(testing::Message() << n << " + i " << k);
        auto law = metal(n, k);
        const double r = ((n - 1.0) * (n - 1.0) + k * k) / ((n + 1.0) * (n + 1.0) + k * k);
        const Mueller m = law->muellerR(incidence(1.f, 1.f, 0.0), v.ctx(), false);
        expectDiagonal(m, r, 2e-6);
        // Transmission is exactly zero for each pair, including the one without absorption.
        expectDiagonal(law->muellerT(incidence(1.f, 1.f, 0.3), v.ctx(), false), 0.0, 0.0);
        // The average is a float sum over 4096 packets: a few 1e-5 of
        // rounding.
        EXPECT_NEAR(law->averageReflectance(), r, 1e-4);
        // The decay follows a Schlick curve that starts at the average reflectance for cosine 1
        // and rises to 1 at cosine 0.
        EXPECT_NEAR(law->decay(v.ctx(), true, 1.f, false), r, 1e-4);
        EXPECT_NEAR(law->decay(v.ctx(), false, 0.f, false), 1.0, 1e-6);
        for (double theta : {0.2, 0.6, 1.0, 1.4}) {
            const auto [rs, rp] = metalReflectance(1.0, {n, k}, theta);
            // The second index, 7, must have no effect, because the medium is described by the
            // child; the reference does not take it at all.
            const Mueller o = law->muellerR(incidence(1.f, 7.f, theta), v.ctx(), false);
            EXPECT_NEAR(o(0, 0)[3] + o(0, 1)[3], rs, 1e-5) << theta;
            EXPECT_NEAR(o(0, 0)[3] - o(0, 1)[3], rp, 1e-5) << theta;
            // A non-depolarising matrix: m22^2 + m23^2 = Rs Rp.
            EXPECT_NEAR(o(2, 2)[3] * o(2, 2)[3] + o(2, 3)[3] * o(2, 3)[3], rs * rp, 1e-5);
        }
        // With nothing transmitted, reflection has probability 1 whatever the indices and cosines
        // are.
        EXPECT_EQ(law->importanceRefTransRatio(v.ctx(), 1.f, 2.f, 0.5f, 0.7f, false), 1.f);
        EXPECT_EQ(law->importanceRefTransRatio(v.ctx(), 1.f, 0.5f, false), 1.f);
    }
}

// Without absorption the complex law reflects exactly as the dielectric one.
TEST_F(ComplexFresnel, LosslessEqualsFresnel)
{
    Vertex v;
    auto law = metal(1.5f, 0.f);
    FresnelInterfaceLaw fresnel("f");
    for (double theta = 0.0; theta < 1.55; theta += 0.1) {
        // The 1.5 passed here matches the child's n. Only the Fresnel law needs it.
        const Mueller a = law->muellerR(incidence(1.f, 1.5f, theta), v.ctx(), false);
        const Mueller b = fresnel.muellerR(incidence(1.f, 1.5f, theta), v.ctx(), false);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(a.e[i][0], b.e[i][0], 2e-6) << theta << " entry " << i;
    }
}

TEST_F(ComplexFresnel, DefaultChildPreparationAndFlags)
{
    Vertex v;
    auto law = AbstractSceneNode::createObject<std::shared_ptr<AbstractInterfaceLaw>>("cfresnel", "l");
    ASSERT_TRUE(law);
    auto child = law->getEffectiveChild<AbstractDielectricFunc>("dielectricfunc");
    ASSERT_TRUE(child);
    EXPECT_EQ(child->typeName(), "na");
    // Before preparation the average reflectance is 1.
    EXPECT_EQ(law->decay(v.ctx(), true, 0.5f, false), 1.f);
    // The scope has to be open before the preparation, whose log message is looked for further
    // down.
    LogScope log;
    ASSERT_TRUE(prepared(*law));
    // n = 1, k = 0: nothing is reflected.
    EXPECT_NEAR(law->decay(v.ctx(), true, 0.5f, false), std::pow(0.5, 5), 1e-7);
    expectDiagonal(law->muellerR(incidence(1.f, 1.f, 0.0), v.ctx(), false), 0.0, 1e-7);
    EXPECT_TRUE(law->isWavelengthIndependent());
    EXPECT_TRUE(log.containsPart("ComplexFresnelInterfaceLaw::setMedium average reflectance : 0.000000"));

    // The fixed seed: two preparations give the same estimate.
    auto gold = metal(0.2f, 3.f);
    const float first = gold->averageReflectance();
    ASSERT_TRUE(prepared(*gold));
    EXPECT_EQ(gold->averageReflectance(), first);
    // The clone is owned here and is not prepared, so the estimate has to be copied along with the
    // node.
    std::unique_ptr<AbstractSceneNode> copy(gold->clone());
    EXPECT_EQ(static_cast<ComplexFresnelInterfaceLaw*>(copy.get())->averageReflectance(), first);

    // A dispersive function makes the law wavelength dependent.
    auto f = std::make_shared<NADielectricFunc>("dielectricfunc");
    auto cauchy = AbstractSceneNode::createObject("spectrum", "cauchy", "n");
    ASSERT_TRUE(cauchy);
    ASSERT_TRUE(cauchy->setParameter("b", GableTypes::Value("1.5")));
    // The Cauchy formula adds c divided by the squared wavelength to b, so a nonzero c makes n
    // vary with wavelength.
    ASSERT_TRUE(cauchy->setParameter("c", GableTypes::Value("0.004")));
    {
        f->setChild(cauchy);
        auto dispersive = std::make_shared<ComplexFresnelInterfaceLaw>("l");
        dispersive->setChild(f);
        ASSERT_TRUE(prepared(*dispersive));
        EXPECT_FALSE(dispersive->isWavelengthIndependent());
    }

    // No dielectric function: preparation fails.
    auto broken = std::make_shared<ComplexFresnelInterfaceLaw>("l");
    // Either the placeholder takes the slot or, if it is refused, the child is removed; both ways
    // the law has no dielectric function left.
    ASSERT_TRUE(broken->setChild(std::make_shared<VoidPlaceholderSceneNode>("dielectricfunc", "dielectricfunc")) ||
                broken->removeChild("dielectricfunc"));
    EXPECT_FALSE(prepared(*broken));
}

TEST_F(ComplexFresnel, DocumentRoundTrip)
{
    auto law = metal(0.2f, 3.f);
    for (const char* format : {"lyxml", "lybin"}) {
        auto back = std::dynamic_pointer_cast<ComplexFresnelInterfaceLaw>(readFirstNode(nodeDocument(*law, format)));
        ASSERT_TRUE(back) << format;
        // The average is 1 until the law is prepared, so the comparison below relies on this step
        // giving the same estimate again.
        ASSERT_TRUE(prepared(*back));
        EXPECT_EQ(back->averageReflectance(), law->averageReflectance());
        // The default child would be of type na, so nk shows that the child was really saved and
        // read back.
        EXPECT_EQ(back->getEffectiveChild<AbstractDielectricFunc>("dielectricfunc")->typeName(), "nk");
    }
}
