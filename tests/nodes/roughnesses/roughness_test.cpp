#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "nodes/roughnesses/ashikhminshirleyroughness.h"
#include "nodes/roughnesses/beckmannroughness.h"
#include "nodes/roughnesses/cosineroughness.h"
#include "nodes/roughnesses/flatroughness.h"
#include "nodes/roughnesses/phongroughness.h"
#include "nodes/roughnesses/trowbridgereitzroughness.h"
#include "nodes/roughnesses/wardroughness.h"
#include "tests/nodes/roughnesses/roughnesstesting.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/support/sphericalchi2.h"

using namespace RoughnessTesting;
using GableTypes::Value;

namespace {

constexpr double pi = 3.14159265358979323846;

class Roughness : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// One distribution under test: its node and the rotation angle. hpdf is the
// density of the sampled half vectors for every model.
struct Lobe
{
    std::string label;
    std::shared_ptr<AbstractRoughness> node;
    float angle;
};

std::vector<Lobe> moderateLobes()
{
    return {
        {"beckmann 0.3", model<BeckmannRoughness>({{"roughness", 0.3f}}), 0.f},
        {"phong 20", model<PhongRoughness>({{"exponent", 20.f}}), 0.f},
        {"cosine", model<CosineRoughness>({}), 0.f},
        {"ashikhmin-shirley 100/10 turned", model<AshikhminShirleyRoughness>({{"nu", 100.f}, {"nv", 10.f}}), 0.7f},
        {"trowbridge 0.3", model<TrowbridgeReitzRoughness>({{"nu", 0.3f}}), 0.f},
        {"trowbridge 0.2/0.5 turned", model<TrowbridgeReitzRoughness>({{"nu", 0.2f}, {"nv", 0.5f}}), 0.7f},
        {"ward 0.3", model<WardRoughness>({{"nu", 0.3f}}), 0.f},
        {"ward 0.2/0.5 turned", model<WardRoughness>({{"nu", 0.2f}, {"nv", 0.5f}}), 0.7f},
    };
}

// The density of sampled half vectors: hpdf.
double samplingDensity(const Lobe& l, const Vec3f& h, const ShaderContext& ctx)
{
    return l.node->hpdf(h, l.angle, ctx);
}

} // namespace

TEST_F(Roughness, RegistrationAndNames)
{
    const auto& info = AbstractSceneNode::registeredClasses.at("roughness");
    EXPECT_EQ(info.defaultType, "ashikhminshirley");
    const std::vector<std::string> listed = {"ashikhminshirley", "beckmann", "cosine", "flat", "isotable", "map", "mix",
                                             "phong",            "ward",     "trowbridge", "linked"};
    EXPECT_EQ(info.listedTypes, listed);
    for (const std::string& type : listed) {
        SCOPED_TRACE(type);
        auto node = AbstractSceneNode::createObject("roughness", type, "r");
        ASSERT_TRUE(node);
        EXPECT_EQ(node->typeName(), type);
        EXPECT_EQ(node->className(), "roughness");
    }
    auto zero = AbstractSceneNode::createObject("roughness", "zero", "z");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->typeName(), "flat");

    // A document of the older name reads as a flat roughness.
    std::string doc = nodeDocument(FlatRoughness("old"));
    const size_t at = doc.find("\"flat\"");
    ASSERT_NE(at, std::string::npos);
    doc.replace(at, 6, "\"zero\"");
    auto back = readFirstNode(doc);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::dynamic_pointer_cast<FlatRoughness>(back));
}

TEST_F(Roughness, FlatAndLinked)
{
    Bounce b;
    const ShaderContext ctx(b);
    FlatRoughness f("f");
    for (float u : {0.f, 0.3f, 0.999f})
        EXPECT_EQ(f.sampleHpdf(u, 1.f - u, 2.f, ctx), Vec3f(0.f, 0.f, 1.f));
    EXPECT_EQ(f.hpdf(Vec3f(0.f, 0.f, 1.f), 0.f, ctx), 0.f);
    EXPECT_TRUE(f.isFlatSpecular(ctx));
    EXPECT_FALSE(f.isAnisotropic());

    LinkedNode<AbstractRoughness> link("l");
    EXPECT_EQ(link.hpdf(Vec3f(0.f, 0.f, 1.f), 0.f, ctx), 0.f);
    EXPECT_EQ(link.sampleHpdf(0.5f, 0.5f, 0.f, ctx), Vec3f(0.f, 0.f, 0.f));
    EXPECT_FALSE(link.isFlatSpecular(ctx));
    EXPECT_FALSE(link.isAnisotropic());
    EXPECT_FALSE(prepared(link));
}

TEST_F(Roughness, ValuesAtThePoleAndBelowThePlane)
{
    const Bounce b = vertexSeeing(Vec3f(0.f, 0.f, 1.f));
    const ShaderContext ctx(b);
    const Vec3f pole(0.f, 0.f, 1.f);
    struct Case { const char* label; std::shared_ptr<AbstractRoughness> node; double pole; };
    const Case cases[] = {
        {"beckmann 0.1", model<BeckmannRoughness>({}), 1.0 / (pi * 0.01)},
        {"phong 0", model<PhongRoughness>({{"exponent", 0.f}}), 1.0 / (2.0 * pi)},
        {"phong 5000", model<PhongRoughness>({}), 5001.0 / (2.0 * pi)},
        {"cosine", model<CosineRoughness>({}), 1.0 / pi},
        // D cos(theta_h) at the pole: 1/(pi alpha^2) for GGX, as for Beckmann.
        {"trowbridge 0.1", model<TrowbridgeReitzRoughness>({}), 1.0 / (pi * 0.01)},
        {"trowbridge 0.1/0.1", model<TrowbridgeReitzRoughness>({{"nv", 0.1f}}), 1.0 / (pi * 0.01)},
        {"ward 0.1", model<WardRoughness>({}), 1.0 / (pi * 0.01)},
        {"ward 0.1/0.3", model<WardRoughness>({{"nv", 0.3f}}), 1.0 / (pi * 0.03)},
        {"ashikhmin-shirley defaults", model<AshikhminShirleyRoughness>({}), std::sqrt(50001.0 * 1001.0) / (2 * pi)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(c.node->hpdf(pole, 0.f, ctx), c.pole, c.pole * 2e-6);
        EXPECT_EQ(c.node->hpdf(Vec3f(1.f, 0.f, 0.f), 0.f, ctx), 0.f);
        EXPECT_EQ(c.node->hpdf(Vec3f(0.6f, 0.f, -0.8f), 0.f, ctx), 0.f);
        EXPECT_EQ(c.node->className(), "roughness");
    }
    // Cosine: above the pole (rounding) the pole's value.
    EXPECT_EQ(model<CosineRoughness>({})->hpdf(Vec3f(0.f, 0.f, 1.5f), 0.f, ctx), 0.31830987f);
    // Phong with n = 0 is uniform over the hemisphere.
    EXPECT_FLOAT_EQ(model<PhongRoughness>({{"exponent", 0.f}})->hpdf(Vec3f(0.8f, 0.f, 0.6f), 0.f, ctx),
                    float(1.0 / (2.0 * pi)));
}

// Projected-area normalisation: the half-vector density of every model
// integrates to 1 over the hemisphere. Sharp lobes included (the defaults).
TEST_F(Roughness, ProjectedAreaNormalisation)
{
    const Bounce b = vertexSeeing(Vec3f(0.f, 0.f, 1.f));
    const ShaderContext ctx(b);
    std::vector<Lobe> lobes = moderateLobes();
    lobes.push_back({"beckmann 0.05", model<BeckmannRoughness>({{"roughness", 0.05f}}), 0.f});
    lobes.push_back({"beckmann 1", model<BeckmannRoughness>({{"roughness", 1.f}}), 0.f});
    lobes.push_back({"phong 5000", model<PhongRoughness>({}), 0.f});
    lobes.push_back({"ashikhmin-shirley defaults", model<AshikhminShirleyRoughness>({}), 0.f});
    lobes.push_back({"ashikhmin-shirley 0/0", model<AshikhminShirleyRoughness>({{"nu", 0.f}, {"nv", 0.f}}), 0.f});
    lobes.push_back({"trowbridge 0.05", model<TrowbridgeReitzRoughness>({{"nu", 0.05f}}), 0.f});
    lobes.push_back({"trowbridge 1", model<TrowbridgeReitzRoughness>({{"nu", 1.f}}), 0.f});
    lobes.push_back({"trowbridge 0.05/0.4", model<TrowbridgeReitzRoughness>({{"nu", 0.05f}, {"nv", 0.4f}}), 1.1f});
    lobes.push_back({"ward 0.05/0.4", model<WardRoughness>({{"nu", 0.05f}, {"nv", 0.4f}}), -0.4f});
    for (const Lobe& l : lobes) {
        SCOPED_TRACE(l.label);
        const double integral = SphericalChi2::integrate(
            [&](const Vec3f& h) { return samplingDensity(l, h, ctx); }, pi / 2, 6000, 384);
        // GGX has a long tail (D ~ cos^-4 at grazing): its integral converges
        // slowly at the horizon, the rest to quadrature precision.
        EXPECT_NEAR(integral, 1.0, l.label.rfind("trowbridge", 0) == 0 ? 3e-3 : 1e-3);
    }
}

// The sampled half vectors follow the density the model reports (chi-square
// against hpdf), in a turned frame too; the anisotropic Trowbridge-Reitz and
// Ward samplers cover half of the circle, completed by the caller's choice
// between h and its azimuthal mirror, which is 1/2 for a direction along the
// normal. Negative cosine-power exponents too: from -1 up the signed lobe,
// below -1 that of the absolute values.
TEST_F(Roughness, SamplesFollowTheReportedDensity)
{
    const Bounce b = vertexSeeing(Vec3f(0.f, 0.f, 1.f));
    const ShaderContext ctx(b);
    std::vector<Lobe> lobes = moderateLobes();
    // (A signed lobe grows toward the horizon without bound, which the
    // quadrature meets only for a mild one.)
    lobes.push_back({"ashikhmin-shirley -0.1/-0.1", model<AshikhminShirleyRoughness>({{"nu", -0.1f}, {"nv", -0.1f}}),
                     0.f});
    lobes.push_back({"ashikhmin-shirley -0.1/10 turned",
                     model<AshikhminShirleyRoughness>({{"nu", -0.1f}, {"nv", 10.f}}), 0.4f});
    lobes.push_back({"ashikhmin-shirley -5/-3", model<AshikhminShirleyRoughness>({{"nu", -5.f}, {"nv", -3.f}}), 0.f});
    for (const Lobe& l : lobes) {
        SCOPED_TRACE(l.label);
        std::mt19937_64 rng(42);
        std::uniform_real_distribution<float> uni(0.f, 1.f);
        const auto result = SphericalChi2::test(
            [&](const Vec3f& h) { return samplingDensity(l, h, ctx); },
            [&] {
                Vec3f h = l.node->sampleHpdf(uni(rng), uni(rng), l.angle, ctx);
                if (uni(rng) < 0.5f)
                    h = Vec3f(-h.x, -h.y, h.z);
                return h;
            },
            200000, 48, 32, pi / 2);
        EXPECT_NEAR(result.expectedTotal, 1.0, 2e-3);
        EXPECT_GT(result.pValue, 1e-3) << "chi2 " << result.chi2 << " dof " << result.dof;
    }
}

TEST_F(Roughness, SamplesAreUnitVectorsAboveThePlane)
{
    const Bounce b = vertexSeeing(Vec3f(0.f, 0.f, 1.f));
    const ShaderContext ctx(b);
    std::vector<Lobe> lobes = moderateLobes();
    lobes.push_back({"defaults", model<AshikhminShirleyRoughness>({}), 0.f});
    const float us[] = {0.f, 1e-7f, 0.25f, 0.5f, 0.75f, 0.9999999f};
    for (const Lobe& l : lobes) {
        SCOPED_TRACE(l.label);
        for (float u : us)
            for (float v : us) {
                const Vec3f h = l.node->sampleHpdf(u, v, l.angle, ctx);
                ASSERT_NEAR(h.length(), 1.f, 2e-6f) << u << " " << v;
                ASSERT_GE(h.z, -1e-6f) << u << " " << v;
                ASSERT_EQ(h.pad, 0.f);
                if (!l.node->isAnisotropic()) {
                    ASSERT_EQ(h, l.node->sampleHpdf(u, v, 2.5f, ctx)) << "the angle is ignored";
                }
            }
    }
    // The end points of the samplers.
    EXPECT_EQ(model<BeckmannRoughness>({})->sampleHpdf(0.3f, 0.f, 0.f, ctx), Vec3f(0.f, 0.f, 1.f));
    EXPECT_EQ(model<BeckmannRoughness>({{"roughness", 0.f}})->sampleHpdf(0.3f, 0.6f, 0.f, ctx),
              Vec3f(0.f, 0.f, 1.f));
    EXPECT_NEAR(model<BeckmannRoughness>({})->sampleHpdf(0.f, 1.f, 0.f, ctx).x, 1.f, 1e-6f);
    EXPECT_EQ(model<TrowbridgeReitzRoughness>({})->sampleHpdf(0.f, 0.3f, 0.f, ctx).z, 1.f);
    EXPECT_EQ(model<WardRoughness>({})->sampleHpdf(1.f, 0.3f, 0.f, ctx).z, 1.f);
    EXPECT_NEAR(model<WardRoughness>({})->sampleHpdf(0.f, 0.f, 0.f, ctx).x, 1.f, 1e-6f);
    // Phong with n = 0 draws z = 1 - v; Ashikhmin-Shirley with 0/0 draws z = v.
    EXPECT_NEAR(model<PhongRoughness>({{"exponent", 0.f}})->sampleHpdf(0.2f, 0.3f, 0.f, ctx).z, 0.7f, 1e-6f);
    EXPECT_NEAR(model<AshikhminShirleyRoughness>({{"nu", 0.f}, {"nv", 0.f}})->sampleHpdf(0.2f, 0.3f, 0.f, ctx).z,
                0.3f, 1e-6f);
}

// The value's microfacet term of the Trowbridge-Reitz and Ward models is
// the density times Smith's masking G1 of both directions of the vertex.
// With the other direction along the normal (G1 = 1) and D = hvalue /
// (G1(s) cos(theta_h)), Smith's projected-area identity
// G1(s) * integral of max(0, s.h) D(h) dh = cos(theta_s) reads
// integral of max(0, s.h) hvalue(h) / cos(theta_h) dh = cos(theta_s), for
// every s on either side, isotropic and anisotropic in a turned frame. The
// term is the same for a path traced from either end, and the models
// without masking answer hpdf itself.
TEST_F(Roughness, MaskingOfBothDirections)
{
    struct Case { const char* label; std::shared_ptr<AbstractRoughness> node; float angle; };
    const Case cases[] = {
        {"trowbridge 0.3", model<TrowbridgeReitzRoughness>({{"nu", 0.3f}}), 0.f},
        {"trowbridge 0.2/0.5 turned", model<TrowbridgeReitzRoughness>({{"nu", 0.2f}, {"nv", 0.5f}}), 0.7f},
        {"ward 0.3", model<WardRoughness>({{"nu", 0.3f}}), 0.f},
        {"ward 0.2/0.5 turned", model<WardRoughness>({{"nu", 0.2f}, {"nv", 0.5f}}), 0.7f},
    };
    for (float thetaS : {0.f, 0.4f, 1.0f, 1.4f})
        for (float phiS : {0.f, 1.1f}) {
            const Vec3f s(std::sin(thetaS) * std::cos(phiS), std::sin(thetaS) * std::sin(phiS), std::cos(thetaS));
            for (bool eyePath : {true, false}) {
                SCOPED_TRACE(std::to_string(thetaS) + " " + std::to_string(phiS) + (eyePath ? " eye" : " light"));
                Bounce b;
                b.flags = eyePath ? Bounce::EyePath : 0u;
                (eyePath ? b.kLt : b.kEt) = s;
                (eyePath ? b.kEt : b.kLt) = Vec3f(0.f, 0.f, 1.f); // the other side plays no part
                const ShaderContext ctx(b);
                for (const Case& c : cases) {
                    SCOPED_TRACE(c.label);
                    const double projected = SphericalChi2::integrate(
                        [&](const Vec3f& h) {
                            return std::max(0.0, double(s.dot(h))) * c.node->hvalue(h, c.angle, ctx) / h.z;
                        },
                        pi / 2, 4000, 256);
                    EXPECT_NEAR(projected, s.z, 2e-3);
                }
            }
        }
    // Reciprocal: the eye-side and light-side directions swapped, and the
    // path's direction, change nothing.
    const Vec3f e = Vec3f(0.5f, -0.2f, 0.6f).normalized(), l = Vec3f(-0.7f, 0.4f, 0.3f).normalized();
    const Vec3f hel = (e + l).normalized();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bounce forth, back;
        forth.kEt = e;
        forth.kLt = l;
        back.flags = 0u;
        back.kEt = l;
        back.kLt = e;
        const float v = c.node->hvalue(hel, c.angle, ShaderContext(forth));
        EXPECT_GT(v, 0.f);
        EXPECT_LT(v, c.node->hpdf(hel, c.angle, ShaderContext(forth)));
        EXPECT_FLOAT_EQ(c.node->hvalue(hel, c.angle, ShaderContext(back)), v);
    }

    // No masking: the value's term is the density.
    const Bounce b = vertexSeeing(Vec3f(0.6f, 0.f, 0.8f));
    const ShaderContext ctx(b);
    const Vec3f h(0.1f, 0.2f, std::sqrt(0.95f));
    for (const Lobe& l : moderateLobes())
        if (l.label.rfind("trowbridge", 0) != 0 && l.label.rfind("ward", 0) != 0) {
            EXPECT_EQ(l.node->hvalue(h, l.angle, ctx), l.node->hpdf(h, l.angle, ctx)) << l.label;
        }
}

TEST_F(Roughness, TwoAxisClampsFlatnessAndIsotropy)
{
    const Bounce b = vertexSeeing(Vec3f(0.3f, 0.f, std::sqrt(0.91f)));
    const ShaderContext ctx(b);
    const Vec3f hs[] = {Vec3f(0.f, 0.f, 1.f), Vec3f(0.1f, 0.2f, std::sqrt(0.95f)), Vec3f(0.6f, 0.f, 0.8f)};
    for (int ward = 0; ward < 2; ++ward) {
        SCOPED_TRACE(ward ? "ward" : "trowbridge");
        auto make = [&](std::initializer_list<std::pair<const char*, float>> c) -> std::shared_ptr<AbstractRoughness> {
            if (ward)
                return model<WardRoughness>(c);
            return model<TrowbridgeReitzRoughness>(c);
        };
        auto iso = make({{"nu", 0.2f}});
        auto aniso = make({{"nu", 0.2f}, {"nv", 0.2f}});
        EXPECT_FALSE(iso->isAnisotropic());
        EXPECT_TRUE(aniso->isAnisotropic());
        for (const Vec3f& h : hs)
            EXPECT_NEAR(aniso->hpdf(h, 0.f, ctx), iso->hpdf(h, 0.f, ctx), 1e-5f * iso->hpdf(h, 0.f, ctx));
        // Equal axes: the same samples up to the azimuthal mirror.
        for (float u : {0.1f, 0.6f})
            for (float v : {0.2f, 0.45f, 0.8f}) {
                const Vec3f a = aniso->sampleHpdf(u, v, 0.f, ctx), i = iso->sampleHpdf(u, v, 0.f, ctx);
                EXPECT_GE(a.x, -1e-6f);
                EXPECT_NEAR(a.z, i.z, 1e-5f);
                EXPECT_NEAR(std::fabs(a.x), std::fabs(i.x), 1e-5f);
                EXPECT_NEAR(a.x * i.y, a.y * i.x, 1e-5f); // parallel azimuths
            }
        // v = 0.5 gives the azimuth 0, not pi.
        EXPECT_GT(aniso->sampleHpdf(0.5f, 0.5f, 0.f, ctx).x, 0.f);

        // Clamps: 3 acts as 1, 0 and negative values as 1e-4.
        auto one = make({{"nu", 1.f}}), three = make({{"nu", 3.f}});
        auto tiny = make({{"nu", 1e-4f}}), zero = make({{"nu", 0.f}}), negative = make({{"nu", -2.f}});
        for (const Vec3f& h : hs) {
            EXPECT_EQ(three->hpdf(h, 0.f, ctx), one->hpdf(h, 0.f, ctx));
            EXPECT_EQ(zero->hpdf(h, 0.f, ctx), tiny->hpdf(h, 0.f, ctx));
            EXPECT_EQ(negative->hpdf(h, 0.f, ctx), tiny->hpdf(h, 0.f, ctx));
        }
        EXPECT_EQ(three->sampleHpdf(0.3f, 0.7f, 0.f, ctx), one->sampleHpdf(0.3f, 0.7f, 0.f, ctx));
        EXPECT_EQ(zero->sampleHpdf(0.3f, 0.7f, 0.f, ctx), tiny->sampleHpdf(0.3f, 0.7f, 0.f, ctx));
        // Flat only when the raw values are 0.
        EXPECT_TRUE(zero->isFlatSpecular(ctx));
        EXPECT_FALSE(tiny->isFlatSpecular(ctx));
        EXPECT_TRUE(make({{"nu", 0.f}, {"nv", 0.f}})->isFlatSpecular(ctx));
        EXPECT_FALSE(make({{"nu", 0.f}, {"nv", 0.2f}})->isFlatSpecular(ctx));
        EXPECT_FALSE(make({{"nu", std::nanf("")}})->isFlatSpecular(ctx));
    }
    EXPECT_TRUE(model<BeckmannRoughness>({{"roughness", 0.f}})->isFlatSpecular(ctx));
    EXPECT_FALSE(model<BeckmannRoughness>({{"roughness", std::nanf("")}})->isFlatSpecular(ctx));
    EXPECT_FALSE(model<PhongRoughness>({{"exponent", 1e30f}})->isFlatSpecular(ctx));
    EXPECT_FALSE(model<AshikhminShirleyRoughness>({{"nu", 1e30f}, {"nv", 1e30f}})->isFlatSpecular(ctx));
    EXPECT_TRUE(model<AshikhminShirleyRoughness>({{"nu", 5.f}, {"nv", 5.f}})->isAnisotropic());
    EXPECT_EQ(model<BeckmannRoughness>({{"roughness", 0.f}})->hpdf(Vec3f(0.f, 0.f, 1.f), 0.f, ctx), 0.f);
}

TEST_F(Roughness, RotationOfAnisotropicLobes)
{
    const Bounce b = vertexSeeing(Vec3f(0.f, 0.f, 1.f));
    const ShaderContext ctx(b);
    const std::shared_ptr<AbstractRoughness> lobes[] = {
        model<AshikhminShirleyRoughness>({{"nu", 100.f}, {"nv", 0.f}}),
        model<TrowbridgeReitzRoughness>({{"nu", 0.05f}, {"nv", 0.5f}}),
        model<WardRoughness>({{"nu", 0.05f}, {"nv", 0.5f}}),
    };
    for (const auto& l : lobes) {
        SCOPED_TRACE(l->typeName());
        // Narrow along x at angle 0 (a tilt along x is unlikely, along y
        // likely); turned by pi/2 the other way round.
        const Vec3f alongX(0.3f, 0.f, std::sqrt(0.91f)), alongY(0.f, 0.3f, std::sqrt(0.91f));
        EXPECT_LT(l->hpdf(alongX, 0.f, ctx), 0.1f * l->hpdf(alongY, 0.f, ctx));
        const float q = float(pi / 2);
        EXPECT_LT(l->hpdf(alongY, q, ctx), 0.1f * l->hpdf(alongX, q, ctx));
        // hpdf of what the sampler drew at angle w, evaluated at w, is hpdf
        // of the draw at angle 0 evaluated at 0.
        for (float w : {0.4f, -1.3f, 2.9f})
            for (float u : {0.1f, 0.55f})
                for (float v : {0.3f, 0.8f}) {
                    const Vec3f hw = l->sampleHpdf(u, v, w, ctx), h0 = l->sampleHpdf(u, v, 0.f, ctx);
                    const float p0 = l->hpdf(h0, 0.f, ctx);
                    EXPECT_NEAR(l->hpdf(hw, w, ctx), p0, 2e-4f * p0 + 1e-6f);
                }
    }
    // Ashikhmin-Shirley at v = 0: the unit vector (cos phi, sin phi, 0)
    // turned by -w.
    auto as = model<AshikhminShirleyRoughness>({{"nu", 0.f}, {"nv", 0.f}});
    const Vec3f g = as->sampleHpdf(0.f, 0.f, 0.5f, ctx);
    EXPECT_NEAR(g.x, std::cos(0.5f), 1e-6f);
    EXPECT_NEAR(g.y, -std::sin(0.5f), 1e-6f);
    EXPECT_EQ(g.z, 0.f);
    EXPECT_EQ(as->sampleHpdf(0.3f, 1.f, 0.7f, ctx).z, 1.f);
}

TEST_F(Roughness, PreparationNeedsItsChildren)
{
    struct Case { const char* label; std::shared_ptr<AbstractRoughness> node; const char* child; };
    const Case cases[] = {
        {"beckmann", std::make_shared<BeckmannRoughness>("r"), "roughness"},
        {"phong", std::make_shared<PhongRoughness>("r"), "exponent"},
        {"trowbridge", std::make_shared<TrowbridgeReitzRoughness>("r"), "nu"},
        {"ward", std::make_shared<WardRoughness>("r"), "nu"},
        {"ashikhmin-shirley nu", std::make_shared<AshikhminShirleyRoughness>("r"), "nu"},
        {"ashikhmin-shirley nv", std::make_shared<AshikhminShirleyRoughness>("r"), "nv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(prepared(*c.node));
        ASSERT_TRUE(c.node->removeChild(c.child));
        EXPECT_FALSE(prepared(*c.node));
    }
    // The empty "nv" slot of the two-axis models is no failure.
    TrowbridgeReitzRoughness t("t");
    EXPECT_TRUE(prepared(t));
    EXPECT_FALSE(t.isAnisotropic());
    EXPECT_TRUE(prepared(CosineRoughness("c")));
    EXPECT_TRUE(prepared(FlatRoughness("f")));
}

// Values a model cannot take as they are: a uniform child out of the
// model's range is named in a warning that says what it renders as; a
// cosine-power exponent at or below -1, which is no distribution, fails the
// preparation. Values in range, 0 among them (a mirror), say nothing.
TEST_F(Roughness, ValuesOutOfRangeAreTold)
{
    struct Case
    {
        const char* label;
        std::shared_ptr<AbstractRoughness> node;
        const char* child;
        float value;
        bool prepares;
        const char* message; // empty: nothing logged
    };
    const Case cases[] = {
        {"beckmann -0.3", std::make_shared<BeckmannRoughness>("r"), "roughness", -0.3f, true,
         "Roughness \"r\" (beckmann) : roughness -0.3 is negative and acts as its absolute value"},
        {"beckmann 0", std::make_shared<BeckmannRoughness>("r"), "roughness", 0.f, true, ""},
        {"beckmann 2", std::make_shared<BeckmannRoughness>("r"), "roughness", 2.f, true, ""},
        {"trowbridge 3", std::make_shared<TrowbridgeReitzRoughness>("r"), "nu", 3.f, true,
         "Roughness \"r\" (trowbridge) : nu 3 lies outside 0 to 1; below 0 it acts as 0.0001 (a mirror), above 1 "
         "as 1"},
        {"trowbridge 0", std::make_shared<TrowbridgeReitzRoughness>("r"), "nu", 0.f, true, ""},
        {"ward nv -0.2", std::make_shared<WardRoughness>("r"), "nv", -0.2f, true,
         "Roughness \"r\" (ward) : nv -0.2 lies outside 0 to 1"},
        {"phong -1", std::make_shared<PhongRoughness>("r"), "exponent", -1.f, false,
         "Roughness \"r\" (phong) : exponent -1 must be greater than -1"},
        {"phong -0.5", std::make_shared<PhongRoughness>("r"), "exponent", -0.5f, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogScope log;
        ASSERT_TRUE(c.node->setChild(std::make_shared<UniformScalarShader>(c.child, c.value)));
        EXPECT_EQ(prepared(*c.node), c.prepares);
        if (*c.message)
            EXPECT_TRUE(log.containsPart(c.message));
        else
            EXPECT_EQ(LogCapture::instance().countFrom(int(GableMessageType_t::Warning)), 0u);
    }
}

TEST_F(Roughness, DocumentRoundTrip)
{
    const Bounce b = vertexSeeing(Vec3f(0.f, 0.f, 1.f));
    const ShaderContext ctx(b);
    auto ward = std::make_shared<WardRoughness>("w");
    ASSERT_TRUE(ward->setChild(std::make_shared<UniformScalarShader>("nu", 0.25f)));
    ASSERT_TRUE(ward->setChild(std::make_shared<UniformScalarShader>("nv", 0.4f)));
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto back = std::dynamic_pointer_cast<WardRoughness>(readFirstNode(nodeDocument(*ward, format)));
        ASSERT_TRUE(back);
        ASSERT_TRUE(prepared(*back));
        EXPECT_TRUE(back->isAnisotropic());
        const Vec3f h(0.2f, 0.1f, std::sqrt(0.95f));
        ASSERT_TRUE(prepared(*ward));
        EXPECT_EQ(back->hpdf(h, 0.3f, ctx), ward->hpdf(h, 0.3f, ctx));

        // The empty slot stays empty.
        auto iso = std::dynamic_pointer_cast<TrowbridgeReitzRoughness>(
            readFirstNode(nodeDocument(TrowbridgeReitzRoughness("t"), format)));
        ASSERT_TRUE(iso);
        ASSERT_TRUE(prepared(*iso));
        EXPECT_FALSE(iso->isAnisotropic());
    }
    // A clone shares the children and the prepared pointers.
    ASSERT_TRUE(prepared(*ward));
    std::unique_ptr<AbstractSceneNode> copy(ward->clone());
    const Vec3f h(0.1f, 0.3f, std::sqrt(0.9f));
    EXPECT_EQ(static_cast<WardRoughness&>(*copy).hpdf(h, 0.f, ctx), ward->hpdf(h, 0.f, ctx));
}
