/*
 * Checks a layer law with two replaceable faces against separate references: the foil law, a
 * single Fresnel face, energy sums, a mirrored layer and hand-computed estimates. Most tests build
 * the layer with slab, which attaches the dielectric function and thickness as children and
 * prepares the law; setAnisotropy adds three more children and prepares it again. The tests keep
 * that order, preparing after children change and before evaluating. Matrix results are read lane
 * by lane, with Xs and Xp separating the two polarisations. The last test leaves the matrices
 * aside and covers parameters, default children and saving.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/interfacelaws/advfoilinterfacelaw.h"
#include "nodes/interfacelaws/foilinterfacelaw.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/interfacelaws/simpleinterfacelaw.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/interfacelaws/lawtesting.h"
#include "tests/support/nodedocuments.h"

using namespace LawTesting;

namespace {

class AdvFoil : public RegisteredLaws
{
protected:
    static void SetUpTestSuite()
    {
        // This static method hides the one of the base class and GoogleTest calls only the most
        // derived one, so the base registration has to be invoked by hand before the scalar
        // shaders are added.
        RegisteredLaws::SetUpTestSuite();
        AbstractScalarShader::registerTypes();
    }
};

// The inverse of the round-trip sum uses the reciprocal estimate.
constexpr double tol = 2e-3;

// The node names choose the slots the children go into. No face is set here, so both stay at their
// defaults. EXPECT is used because ASSERT returns without a value and so compiles only in void
// functions; after a failure the law is still returned.
std::shared_ptr<AdvFoilInterfaceLaw> slab(float n, float a, float d)
{
    auto law = std::make_shared<AdvFoilInterfaceLaw>("intlaw");
    EXPECT_TRUE(law->setChild(std::make_shared<NADielectricFunc>("dielectricfunc", n, a)));
    EXPECT_TRUE(law->setChild(std::make_shared<UniformScalarShader>("thickness", d)));
    EXPECT_TRUE(prepared(*law));
    return law;
}

// Works on a law that slab has already prepared, so it has to prepare it once more for the new
// children to count.
void setAnisotropy(AdvFoilInterfaceLaw& law, float mx2, float my2, float mxy)
{
    EXPECT_TRUE(law.setChild(std::make_shared<UniformScalarShader>("mx2", mx2)));
    EXPECT_TRUE(law.setChild(std::make_shared<UniformScalarShader>("my2", my2)));
    EXPECT_TRUE(law.setChild(std::make_shared<UniformScalarShader>("mxy", mxy)));
    EXPECT_TRUE(prepared(law));
}

// The first row holds m00 = (Rs + Rp) / 2 and m01 = (Rs - Rp) / 2, so their sum is the s part and
// their difference the p part in lane k. With Rs = 0.6 and Rp = 0.2, m00 is 0.4 and m01 is 0.2.
float Xs(const Mueller& m, int k) { return m(0, 0)[k] + m(0, 1)[k]; }
float Xp(const Mueller& m, int k) { return m(0, 0)[k] - m(0, 1)[k]; }

} // namespace

// With Fresnel faces the Mueller series is the incoherent slab of the foil
// law, polarisation by polarisation, with and without absorption.
TEST_F(AdvFoil, FresnelFacesAreTheIncoherentSlab)
{
    Vertex v;
    // The optical depths a * d are 0, 0.5 and 0.2, so a straight pass through the layer keeps
    // about 100, 61 and 82 percent of the light.
    for (auto [a, d] : {std::pair{0.f, 1e-3f}, {500.f, 1e-3f}, {50.f, 4e-3f}}) {
        auto adv = slab(1.5f, a, d);
        auto foil = std::make_shared<FoilInterfaceLaw>("foil");
        ASSERT_TRUE(foil->setChild(std::make_shared<NADielectricFunc>("dielectricfunc", 1.5f, a)));
        foil->thickness = d;
        ASSERT_TRUE(prepared(*foil));
        // From 1.33 into 1 the exit face reflects totally beyond about 0.85 rad, so the sweep up
        // to 1.4 covers that case as well; the layer index 1.5 is above both media, so light can
        // enter at every angle.
        for (auto [n1, n2] : {std::pair{1.f, 1.f}, {1.f, 1.33f}, {1.33f, 1.f}}) {
            for (double theta = 0.0; theta < 1.4; theta += 0.1) {
                SCOPED_TRACE(testing::Message() << a << " " << n1 << " " << theta);
                const SD s = incidence(n1, n2, theta);
                for (bool exiting : {false, true}) {
                    // Only the law under test gets the varying flag. Its two faces are alike here,
                    // so both values must match the same foil result.
                    const Mueller ra = adv->muellerR(s, v.ctx(), exiting), rf = foil->muellerR(s, v.ctx(), false);
                    const Mueller ta = adv->muellerT(s, v.ctx(), exiting), tf = foil->muellerT(s, v.ctx(), false);
                    for (int k : {0, 5}) {
                        EXPECT_NEAR(Xs(ra, k), Xs(rf, k), tol);
                        EXPECT_NEAR(Xp(ra, k), Xp(rf, k), tol);
                        EXPECT_NEAR(Xs(ta, k), Xs(tf, k), tol);
                        EXPECT_NEAR(Xp(ta, k), Xp(tf, k), tol);
                    }
                }
            }
        }
    }
    // The default layer is vacuum: in vacuum nothing happens.
    auto vacuum = AbstractSceneNode::createObject<std::shared_ptr<AdvFoilInterfaceLaw>>("advfoil", "l");
    ASSERT_TRUE(vacuum);
    ASSERT_TRUE(prepared(*vacuum));
    expectDiagonal(vacuum->muellerT(incidence(1.f, 1.f, 0.4), v.ctx(), false), 1.0, tol);
    expectDiagonal(vacuum->muellerR(incidence(1.f, 1.f, 0.4), v.ctx(), false), 0.0, tol);
    // The flag is set although this law was given no mx2, my2 or mxy.
    EXPECT_TRUE(vacuum->isAnisotropic());
    EXPECT_TRUE(vacuum->isWavelengthIndependent());
}

// A clear birefringent layer loses no light: for every input polarisation
// the reflected and transmitted intensities add up to the incident one, and
// the matrices stay finite straight down the normal.
TEST_F(AdvFoil, BirefringentLayerConservesEnergy)
{
    Vertex v;
    auto law = slab(1.5f, 0.f, 2e-5f);
    setAnisotropy(*law, 1.f, 1.02f, 0.01f);
    bool polarising = false;
    for (double theta : {0.0, 0.3, 0.8, 1.2}) {
        for (double phi : {0.0, 0.7, 2.0}) {
            // The last two arguments are the tangential components of the direction. A
            // birefringent layer is not symmetric about its normal, so phi has to vary too; theta
            // = 0 makes both components zero, which is the degenerate case.
            const SD s = sd(SSVec(1.f), SSVec(1.f), SSVec(float(std::sin(theta) * std::cos(phi))),
                            SSVec(float(std::sin(theta) * std::sin(phi))));
            const Mueller r = law->muellerR(s, v.ctx(), false), t = law->muellerT(s, v.ctx(), false);
            for (int k = 0; k < 8; ++k) {
                // The outgoing intensity is the first row times the input Stokes vector. It equals
                // the input for every polarisation only if the m00 entries add up to 1 and the
                // other three columns cancel.
                EXPECT_NEAR(r(0, 0)[k] + t(0, 0)[k], 1.0, tol) << theta << " " << phi;
                for (int j = 1; j < 4; ++j)
                    EXPECT_NEAR(r(0, j)[k] + t(0, j)[k], 0.0, tol) << theta << " " << phi << " " << j;
                for (int i = 0; i < 16; ++i)
                    ASSERT_TRUE(std::isfinite(t.e[i][k]));
            }
            // The retarder mixes linear and circular polarisation.
            polarising = polarising || std::abs(t(3, 1)[0]) + std::abs(t(3, 2)[0]) > 1e-3f;
        }
    }
    // A law that ignored the anisotropy would also conserve energy, so at least one direction must
    // turn linear input (columns 1 and 2) into circular output (row 3).
    EXPECT_TRUE(polarising);
    // Equal values are no birefringence.
    auto iso = slab(1.5f, 0.f, 2e-5f), same = slab(1.5f, 0.f, 2e-5f);
    // The match with the layer that has no anisotropy children is exact, without a tolerance, even
    // though mxy is not zero.
    setAnisotropy(*same, 0.7f, 0.7f, 0.7f);
    const SD s = incidence(1.f, 1.f, 0.6);
    const Mueller a = iso->muellerT(s, v.ctx(), false), b = same->muellerT(s, v.ctx(), false);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(a.e[i][2], b.e[i][2]) << i;
}

// Light that cannot enter the layer is reflected by the entry face alone.
TEST_F(AdvFoil, NoLightEntersTheLayer)
{
    Vertex v;
    auto law = slab(1.2f, 100.f, 1e-3f);
    FresnelInterfaceLaw face("face");
    // The tangential component 1.3 fits into the outer index 1.5 but exceeds the layer's 1.2: 1.44
    // - 1.69 is negative, so no wave propagates inside.
    const SD s = sd(SSVec(1.5f), SSVec(1.5f), SSVec(1.3f));
    const Mueller r = law->muellerR(s, v.ctx(), false);
    // The reference face sees the layer's index 1.2 as its second medium, not the 1.5 behind the
    // layer.
    const Mueller rf = face.muellerR(sd(SSVec(1.5f), SSVec(1.2f), SSVec(1.3f)), v.ctx(), false);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(r.e[i][0], rf.e[i][0], 1e-6) << i;
    expectDiagonal(law->muellerT(s, v.ctx(), false), 0.0, 0.0);
    // Scalar view: index 0.5 layer at a grazing cosine.
    auto low = slab(0.5f, 0.f, 1e-3f);
    // At cosine 0.3 the squared sine is 0.91, and 0.91 / 0.25 is above 1, so the light is totally
    // reflected and the ratio is exactly 1.
    EXPECT_EQ(low->importanceRefTransRatio(v.ctx(), 1.f, 1.f, 0.3f, 0.3f, false), 1.f);
    EXPECT_EQ(low->decay(v.ctx(), true, 0.3f, false), face.decay(v.ctx(), true, 0.3f, false));
}

TEST_F(AdvFoil, ScalarOperations)
{
    Vertex v;
    auto law = slab(1.5f, 0.f, 1e-3f);
    // An outgoing cosine of 0 leaves no direction to transmit into, so reflection gets the whole
    // probability.
    EXPECT_EQ(law->importanceRefTransRatio(v.ctx(), 1.f, 1.f, 0.5f, 0.f, false), 1.f);
    // Clear Fresnel faces at normal incidence: h = l = 0.04, o = 1.
    const double h = 0.04, l = 0.04;
    // The reflected part is 0.04 + 0.96 * 0.04 = 0.0784 and the transmitted part 0.96 * 0.96 =
    // 0.9216. They add up to 1, so the expected ratio is 0.0784.
    const double expected = (h + (1 - h) * l) / (h + (1 - h) * l + (1 - h) * (1 - l));
    EXPECT_NEAR(law->importanceRefTransRatio(v.ctx(), 1.f, 1.f, 1.f, 1.f, false), expected, 1e-5);
    EXPECT_NEAR(law->importanceRefTransRatio(v.ctx(), 1.f, 1.f, false), expected, 1e-5);
    // The optical depth is 10000, whose exponential underflows to 0 in a float. The bounds below
    // also catch NaN, since any comparison with it is false.
    auto dark = slab(1.5f, 1e6f, 1e-2f);
    for (auto foil : {law, dark}) {
        for (float c = 0.f; c <= 1.f; c += 0.1f) {
            for (bool t : {false, true}) {
                for (bool e : {false, true}) {
                    const float d = foil->decay(v.ctx(), t, c, e);
                    EXPECT_GE(d, 0.f);
                    EXPECT_LE(d, 1.f);
                    const float p = foil->importanceRefTransRatio(v.ctx(), 1.f, c, e);
                    EXPECT_GE(p, 0.f);
                    EXPECT_LE(p, 1.f);
                }
            }
        }
    }
    // Reflection alone counts only what comes back through the entry face.
    EXPECT_LT(law->decay(v.ctx(), false, 0.9f, false), law->decay(v.ctx(), true, 0.9f, false));
}

// The faces swap roles with the side the light comes from.
TEST_F(AdvFoil, ExitingSwapsTheFaces)
{
    Vertex v;
    auto a = slab(1.5f, 20.f, 1e-3f), b = slab(1.5f, 20.f, 1e-3f);
    auto coated = std::make_shared<SimpleInterfaceLaw>("external");
    coated->r0 = 0.3f;
    ASSERT_TRUE(a->setChild(coated));
    auto coatedInside = std::make_shared<SimpleInterfaceLaw>("internal");
    coatedInside->r0 = 0.3f;
    ASSERT_TRUE(b->setChild(coatedInside));
    // Both laws were prepared by slab with their default faces, so the exchanged faces call for
    // another preparation.
    ASSERT_TRUE(prepared(*a));
    ASSERT_TRUE(prepared(*b));
    // Equal media on both sides leave the order of the faces as the only difference, which allows
    // exact comparison below.
    const SD s = incidence(1.f, 1.f, 0.5);
    const Mueller ra = a->muellerR(s, v.ctx(), true), rb = b->muellerR(s, v.ctx(), false);
    const Mueller ta = a->muellerT(s, v.ctx(), true), tb = b->muellerT(s, v.ctx(), false);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ra.e[i][1], rb.e[i][1]) << i;
        EXPECT_EQ(ta.e[i][1], tb.e[i][1]) << i;
    }
    EXPECT_EQ(a->decay(v.ctx(), true, 0.7f, true), b->decay(v.ctx(), true, 0.7f, false));
    EXPECT_EQ(a->importanceRefTransRatio(v.ctx(), 1.f, 1.f, 0.7f, 0.7f, true),
              b->importanceRefTransRatio(v.ctx(), 1.f, 1.f, 0.7f, 0.7f, false));
    // Guards against a hollow pass: if the flag were ignored or the faces were alike, the two
    // sides would give the same value.
    EXPECT_NE(a->muellerR(s, v.ctx(), false)(0, 0)[1], ra(0, 0)[1]);
}

TEST_F(AdvFoil, ThicknessParameterAndDocument)
{
    auto law = std::make_shared<AdvFoilInterfaceLaw>("intlaw");
    // The parameter is turned into a uniform scalar shader in the thickness slot; text and plain
    // numbers are both accepted.
    EXPECT_TRUE(law->setParameter("thickness", GableTypes::Value("0.002")));
    auto t = law->getEffectiveChild<UniformScalarShader>("thickness");
    ASSERT_TRUE(t);
    Vertex v;
    EXPECT_EQ(t->value(v.ctx()), 0.002f);
    EXPECT_TRUE(law->setParameter("thickness", GableTypes::Value(0.004)));
    EXPECT_EQ(law->getEffectiveChild<UniformScalarShader>("thickness")->value(v.ctx()), 0.004f);
    // Text that is no number, a boolean, a negative value, NaN and a vector are refused, and the
    // child keeps its earlier 0.004. The foil law differs here: its thickness drops to 0 on bad
    // input.
    for (const GableTypes::Value& bad : {GableTypes::Value("abc"), GableTypes::Value(true), GableTypes::Value("-0.001"),
                                         GableTypes::Value(std::nan("")),
                                         GableTypes::Value(std::vector<double>{1.0, 2.0})}) {
        EXPECT_FALSE(law->setParameter("thickness", bad));
        EXPECT_EQ(law->getEffectiveChild<UniformScalarShader>("thickness")->value(v.ctx()), 0.004f);
    }
    EXPECT_FALSE(law->setParameter("n", GableTypes::Value("1")));
    // The thickness lives in a child, so it is not listed as a parameter and is saved with the
    // children.
    EXPECT_EQ(law->parameters().size(), 0u);

    ASSERT_TRUE(law->setChild(std::make_shared<SimpleInterfaceLaw>("internal")));
    ASSERT_TRUE(law->setChild(std::make_shared<UniformScalarShader>("mx2", 1.f)));
    for (const char* format : {"lyxml", "lybin"}) {
        auto back = std::dynamic_pointer_cast<AdvFoilInterfaceLaw>(readFirstNode(nodeDocument(*law, format)));
        ASSERT_TRUE(back) << format;
        ASSERT_TRUE(prepared(*back));
        EXPECT_EQ(back->getEffectiveChild<AbstractInterfaceLaw>("internal")->typeName(), "simple");
        EXPECT_EQ(back->getEffectiveChild<AbstractInterfaceLaw>("external")->typeName(), "fresnel");
        EXPECT_EQ(back->getEffectiveChild<UniformScalarShader>("thickness")->value(v.ctx()), 0.004f);
        // An optional child that was set survives the round trip, while one that was not set stays
        // absent instead of being filled with a default.
        EXPECT_TRUE(back->getEffectiveChild<AbstractScalarShader>("mx2"));
        EXPECT_FALSE(back->getEffectiveChild<AbstractScalarShader>("my2"));
    }
    // A missing face fails the preparation.
    ASSERT_TRUE(law->removeChild("external"));
    EXPECT_FALSE(prepared(*law));
}
