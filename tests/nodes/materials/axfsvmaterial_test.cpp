#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/materials/axfsvmaterial.h"
#include "nodes/roughnesses/beckmannroughness.h"
#include "nodes/roughnesses/flatroughness.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/materials/materialtesting.h"
#include "tests/support/nodedocuments.h"

using namespace MaterialTesting;
using GableTypes::Value;

namespace {

class Axf : public RegisteredMaterials
{
};

constexpr double pi = 3.14159265358979323846;

struct Setup
{
    float diffuse = 0.f;
    float fresnel = 0.04f;
    float roughness = 0.1f; // < 0: flat roughness node
    float alpha = -1.f;     // < 0: no alpha child
    float ior = -1.f;       // < 0: no clearcoat
    int model = AxfSVMaterial::Lambert;
};

std::shared_ptr<AxfSVMaterial> axf(const Setup& s)
{
    auto m = std::make_shared<AxfSVMaterial>("axf");
    EXPECT_TRUE(m->setChild(std::make_shared<ConstantFilterShader>("diffuse", s.diffuse)));
    EXPECT_TRUE(m->setChild(std::make_shared<UniformScalarShader>("fresnel", s.fresnel)));
    if (s.roughness < 0.f) {
        EXPECT_TRUE(m->setChild(std::make_shared<FlatRoughness>("roughness")));
    } else {
        auto r = std::make_shared<BeckmannRoughness>("roughness");
        EXPECT_TRUE(r->setChild(std::make_shared<UniformScalarShader>("roughness", s.roughness)));
        EXPECT_TRUE(m->setChild(r));
    }
    if (s.alpha >= 0.f) {
        EXPECT_TRUE(m->setChild(std::make_shared<UniformScalarShader>("alpha", s.alpha)));
    }
    if (s.ior >= 0.f) {
        EXPECT_TRUE(m->setChild(std::make_shared<UniformScalarShader>("clearcoat-ior", s.ior)));
    }
    m->diffuseModel = s.model;
    EXPECT_TRUE(prepared(*m));
    return m;
}

const Vec3f up(0.f, 0.f, 1.f);

// Value times cosine over density of one sampled continuation from `known`.
struct Sample
{
    double weight;
    uint32_t kind;
    Vec3f direction;
    float pdf;
};
Sample draw(const AxfSVMaterial& m, const Vec3f& known, AbstractSampler& sampler)
{
    Bounce v = vertex(known, up);
    m.sampleBrdfPdf(&v, &sampler);
    const float pdf = m.pdf(v, true);
    StokesVectors sv = unitLight(StokesVectors::Radiance, Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    m.multiplyBsdf(&sv, v);
    const double w = pdf > 0.f ? double(intensity(sv)) * std::fabs(v.kLt.z) / pdf : 0.0;
    return {w, v.directionState, v.kLt, pdf};
}

} // namespace

TEST_F(Axf, DefaultsAndChildren)
{
    AxfSVMaterial m("axf");
    std::vector<std::string> names;
    for (const auto& c : m.fixedChildren())
        names.push_back(c->name() + ":" + c->typeName());
    EXPECT_EQ(names, (std::vector<std::string>{"diffuse:uniform", "fresnel:uniform", "roughness:beckmann",
                                               "specular:void", "tsrotation:void", "bump:void", "alpha:void",
                                               "clearcoat-normal:void", "clearcoat-ior:void"}));
    ASSERT_TRUE(prepared(m));
    EXPECT_EQ(m.specular, nullptr);
    EXPECT_EQ(m.alphaShader, nullptr);
    // Black diffuse: every sample is specular, never a pass-through or clearcoat.
    SequenceSampler sampler(3);
    const Vec3f known = Vec3f(0.3f, 0.1f, 0.9f).normalized();
    for (int i = 0; i < 2000; ++i) {
        const Sample s = draw(m, known, sampler);
        ASSERT_EQ(s.kind, AbstractMaterial::Scattered);
        EXPECT_GE(s.direction.z, 0.f);
    }
    Bounce v = vertex(known, up);
    EXPECT_TRUE(m.hasZeroTransmission(v));
    EXPECT_FALSE(m.mayHavePassthrough(true));
    EXPECT_EQ(m.passthroughProba(v, v.kE), 0.f);
    EXPECT_FALSE(m.isPureSpecular(v));
}

// The density reported for a sample is the density it was drawn with: over
// many samples the mean of cos / pdf is the integral of the cosine over the
// hemisphere, pi (diffuse and rough specular lobes together).
TEST_F(Axf, SampledDirectionsMatchTheirDensity)
{
    for (float rough : {0.1f, 0.4f}) {
        auto m = axf({.diffuse = 0.5f, .fresnel = 0.2f, .roughness = rough});
        SequenceSampler sampler(11);
        const Vec3f known = Vec3f(0.4f, -0.2f, 0.8f).normalized();
        const int n = 200000;
        double sum = 0.0, sum2 = 0.0;
        for (int i = 0; i < n; ++i) {
            const Sample s = draw(*m, known, sampler);
            ASSERT_EQ(s.kind, AbstractMaterial::Scattered);
            ASSERT_GT(s.pdf, 0.f);
            const double x = std::fabs(s.direction.z) / s.pdf;
            sum += x;
            sum2 += x * x;
        }
        const double mean = sum / n, sd = std::sqrt((sum2 / n - mean * mean) / n);
        EXPECT_NEAR(mean, pi, 5.0 * sd) << "roughness " << rough;
    }
}

// A white Lambertian lobe seen along the normal with F0 = 0 and a flat
// specular is a white furnace: every sample carries exactly all the light.
TEST_F(Axf, WhiteDiffuseKeepsAWhiteFurnaceWhite)
{
    auto m = axf({.diffuse = 1.f, .fresnel = 0.f, .roughness = -1.f});
    SequenceSampler sampler(5);
    for (int i = 0; i < 500; ++i) {
        const Sample s = draw(*m, up, sampler);
        ASSERT_EQ(s.kind, AbstractMaterial::Scattered);
        EXPECT_NEAR(s.weight, 1.0, 1e-4);
    }
    // Oren-Nayar with both directions along the normal.
    auto on = axf({.diffuse = 0.5f, .fresnel = 0.f, .roughness = -1.f, .model = AxfSVMaterial::OrenNayar});
    const Bounce v = vertex(up, up);
    EXPECT_NEAR(on->getDiffuseColor(v)[0], 0.5f * 0.7844828f + 0.25f * 0.11184211f, 1e-6);
    // Black, F0 = 0, flat, along the normal: no lobe carries anything; the
    // density is 0, not a division by zero, and the vertex absorbs (it
    // is not sent on as a diffuse scattering of weight 0).
    auto black = axf({.diffuse = 0.f, .fresnel = 0.f, .roughness = -1.f});
    const Sample s = draw(*black, up, sampler);
    EXPECT_EQ(s.kind, AbstractMaterial::Absorbed);
    EXPECT_EQ(s.pdf, 0.f);
    EXPECT_EQ(s.weight, 0.0);
}

TEST_F(Axf, FresnelTermsAndClearcoat)
{
    auto m = axf({.fresnel = 0.3f, .ior = 1.5f});
    const Bounce v = vertex(up, up);
    const ShaderContext ctx = v.shaderContext();
    EXPECT_FLOAT_EQ(m->specularReflectionCoefficient(ctx, 1.f), 0.3f);
    EXPECT_FLOAT_EQ(m->specularReflectionCoefficient(ctx, 0.f), 1.f);
    EXPECT_NEAR(m->clearcoatReflectionCoefficient(ctx, 1.f), 0.04f, 1e-6);
    EXPECT_EQ(axf({.fresnel = 1.f})->specularReflectionCoefficient(ctx, 0.4f), 1.f);
    EXPECT_EQ(axf({.ior = 1.f})->clearcoatReflectionCoefficient(ctx, 1.f), 0.f);
    EXPECT_EQ(axf({})->clearcoatReflectionCoefficient(ctx, 1.f), 0.f);

    // The clearcoat mirror carries the dielectric's reflectance.
    Bounce c = vertex(up, up);
    c.directionState = AbstractMaterial::ClearcoatReflection;
    StokesVectors sv = unitLight(StokesVectors::Radiance, Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    m->multiplyBsdf(&sv, c);
    EXPECT_NEAR(intensity(sv), 0.04f, 1e-6);
    // Its share of the sampling is its weight among the lobes.
    const float sw = 0.3f, cw = 0.04f, dw = 0.f;
    EXPECT_NEAR(m->pdf(c, true), cw / (sw + cw + dw), 1e-6);
    EXPECT_NEAR(m->decay(c, c.kEt, true), cw + sw, 1e-6);
}

TEST_F(Axf, AlphaCutsOut)
{
    auto m = axf({.diffuse = 0.5f, .alpha = 0.25f});
    Bounce v = vertex(Vec3f(0.f, 0.6f, 0.8f), up);
    EXPECT_FLOAT_EQ(m->passthroughProba(v, v.kE), 0.75f);
    EXPECT_FALSE(m->hasZeroTransmission(v));
    EXPECT_TRUE(m->mayHavePassthrough(false));
    // Light transport divides a vertex's estimates by its halt probability,
    // 1 - passthroughProba: the cut-out share is drawn with exactly that
    // probability (density and sampling alike), the lobes share the rest.
    v.directionState = AbstractMaterial::Passthrough;
    EXPECT_NEAR(m->pdf(v, true), 0.75f, 1e-6);
    SequenceSampler sampler(7);
    const int draws = 40000;
    int through = 0;
    for (int i = 0; i < draws; ++i) {
        Bounce d = vertex(Vec3f(0.f, 0.6f, 0.8f), up);
        m->sampleBrdfPdf(&d, &sampler);
        through += d.directionState == AbstractMaterial::Passthrough;
    }
    EXPECT_NEAR(double(through) / draws, 0.75, 4.0 * std::sqrt(0.75 * 0.25 / draws));
    // Straight through with 1 - alpha of the light.
    v.setKL(-v.kE);
    v.directionState = AbstractMaterial::Passthrough;
    StokesVectors sv = unitLight(StokesVectors::Radiance, Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    m->multiplyBsdf(&sv, v);
    EXPECT_NEAR(intensity(sv) * 0.8f, 0.75f, 1e-6);
    auto solid = axf({.alpha = 1.2f});
    EXPECT_TRUE(solid->hasZeroTransmission(v));
    EXPECT_EQ(solid->passthroughProba(v, v.kE), 0.f);
    // Directions on both sides of the surface scatter nothing.
    Bounce across = vertex(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, 0.f, -1.f));
    across.directionState = AbstractMaterial::Scattered;
    EXPECT_EQ(m->pdf(across, true), 0.f);
    StokesVectors zero = unitLight(StokesVectors::Radiance, Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    m->multiplyBsdf(&zero, across);
    EXPECT_EQ(intensity(zero), 0.f);
}

TEST_F(Axf, ParametersAndRoundTrips)
{
    AxfSVMaterial m("axf");
    EXPECT_FALSE(m.setParameter("diffuse-model", Value("Lambert")));
    EXPECT_TRUE(m.setParameter("diffuse-model", Value("oren-nayar")));
    EXPECT_EQ(m.diffuseModel, AxfSVMaterial::OrenNayar);
    EXPECT_TRUE(m.setParameter("uvtran", Value("1 0 0 0 2 0 0 0 1")));
    EXPECT_EQ(m.uvTransform(1, 1), 2.f);
    EXPECT_EQ(m.uvTransform(0, 0), 1.f);
    EXPECT_FALSE(m.setParameter("uvtran", Value("1 0 0 0 2 0 0 0")));
    EXPECT_FALSE(m.setParameter("uvtran", Value(std::vector<float>{1.f, 0.f, 0.f, 1.f, 0.f, 0.f})));
    EXPECT_EQ(m.uvTransform(1, 1), 2.f);
    EXPECT_TRUE(m.setParameter("uvtran", Value("1 0 0.5 0 2 0.25 0 0 1")));
    EXPECT_TRUE(m.setChild(std::make_shared<UniformScalarShader>("alpha", 0.5f)));
    for (const char* format : {"lyxml", "lybin"}) {
        auto back = std::dynamic_pointer_cast<AxfSVMaterial>(readFirstNode(nodeDocument(m, format)));
        ASSERT_TRUE(back) << format;
        EXPECT_EQ(back->diffuseModel, AxfSVMaterial::OrenNayar);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(back->uvTransform(r, c), m.uvTransform(r, c)) << format << " " << r << c;
        ASSERT_TRUE(prepared(*back));
        ASSERT_TRUE(back->alphaShader);
        Bounce v = vertex(up, up);
        EXPECT_FLOAT_EQ(back->passthroughProba(v, v.kE), 0.5f);
    }
}
