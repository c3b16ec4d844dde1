// Scalar shaders that read the path's directions (angular ones) where a BSDF
// draws its new direction: the draw reads them before that direction is
// known, so the host is told; where the draw does not read them, nothing is
// said and the draw still follows the density.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/orennayarbsdf.h"
#include "nodes/bsdfs/phongbsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/images/inlineimage.h"
#include "nodes/roughnesses/ashikhminshirleyroughness.h"
#include "nodes/roughnesses/beckmannroughness.h"
#include "nodes/roughnesses/mixroughness.h"
#include "nodes/scalarshaders/angularscalarshader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/nodes/bsdfs/directionchi2.h"
#include "tests/support/logcapture.h"
#include "textures/mono32ftexturedata.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

class DirectionShaders : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

const char* const kTold = "reads the light direction, which the draw does not know yet";

// An angular shader named `name` over a row of values, read by `mode`.
std::shared_ptr<AngularScalarShader> angular(const std::string& name, const std::vector<float>& row,
                                             const char* mode = "halfspace")
{
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = uint32_t(row.size());
    store->height = 1;
    store->allocate(row.size());
    for (uint32_t x = 0; x < store->width; ++x)
        *store->samples(x, 0) = row[x];
    store->loaded = true;
    auto shader = std::make_shared<AngularScalarShader>(name);
    auto image = std::make_shared<InlineImage>("image");
    image->setTexture(store);
    EXPECT_TRUE(shader->setChild(image));
    EXPECT_TRUE(shader->setParameter("angularscale", Value(mode)));
    return shader;
}

TEST_F(DirectionShaders, ADrawByAShaderThatReadsTheDirectionsIsToldToTheHost)
{
    struct Case
    {
        const char* type;
        const char* child;
        bool anisotropic; // a rotation is read only under an anisotropic roughness
        bool told;
    };
    const Case cases[] = {
        {"phong", "exponent", false, true},
        {"velvet", "sigma", false, true},
        {"carpaint", "surfaceroughness", false, true},
        {"carpaint", "particleroughness", false, true},
        {"carpaint", "diffusionthickness", false, true},
        {"glossy", "tsrotation", true, true},
        {"reflective", "tsrotation", true, true},
        {"refractive", "tsrotation", true, true},
        // Read only by the value, never by the draw.
        {"glossy", "sigma", false, false},
        {"oren_nayar", "sigma", false, false},
        // No rotation without an anisotropic roughness.
        {"reflective", "tsrotation", false, false},
    };
    for (const Case& c : cases) {
        for (const bool directional : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.type << " " << c.child << " directional " << directional);
            auto bsdf = AbstractSceneNode::createObject("bsdf", c.type, "paint");
            ASSERT_TRUE(bsdf);
            if (c.anisotropic) {
                ASSERT_TRUE(bsdf->setChild(std::make_shared<AshikhminShirleyRoughness>("roughness")));
            }
            if (directional) {
                ASSERT_TRUE(bsdf->setChild(angular(c.child, {0.2f, 0.1f})));
            } else {
                ASSERT_TRUE(bsdf->setChild(std::make_shared<UniformScalarShader>(c.child, 0.2f)));
            }
            LogCapture::instance().clear();
            (void)bsdf->prepare(*context());
            const bool told = LogCapture::instance().contains(kWarning, kTold);
            EXPECT_EQ(told, c.told && directional);
            if (told) {
                EXPECT_TRUE(LogCapture::instance().contains(kWarning,
                                                            std::string("Scalar shader \"") + c.child + "\" of "))
                    << "the message names the shader";
            }
        }
    }
}

// The microfacet BSDFs draw half vectors by every shader of their roughness,
// also of one that a mix holds.
TEST_F(DirectionShaders, ARoughnessThatReadsTheDirectionsIsToldToTheHost)
{
    for (const char* type : {"glossy", "reflective", "refractive"}) {
        for (const bool mixed : {false, true}) {
            for (const bool directional : {true, false}) {
                SCOPED_TRACE(testing::Message() << type << " mixed " << mixed << " directional " << directional);
                auto beckmann = std::make_shared<BeckmannRoughness>(mixed ? "roughness1" : "roughness");
                if (directional) {
                    ASSERT_TRUE(beckmann->setChild(angular("roughness", {0.3f, 0.05f})));
                } else {
                    ASSERT_TRUE(beckmann->setChild(std::make_shared<UniformScalarShader>("roughness", 0.3f)));
                }
                AbstractSceneNode::ConstPtr roughness = beckmann;
                if (mixed) {
                    auto mix = std::make_shared<MixRoughness>("roughness");
                    ASSERT_TRUE(mix->setChild(beckmann));
                    roughness = mix;
                }
                auto bsdf = AbstractSceneNode::createObject("bsdf", type, "metal");
                ASSERT_TRUE(bsdf && bsdf->setChild(roughness));
                LogCapture::instance().clear();
                (void)bsdf->prepare(*context());
                EXPECT_EQ(LogCapture::instance().contains(kWarning, kTold), directional);
            }
        }
    }
}

// The Oren-Nayar draw is the cosine one whatever sigma is: an angular sigma
// leaves the drawn directions on the density the BSDF reports.
TEST_F(DirectionShaders, OrenNayarDrawIgnoresAnAngularSigma)
{
    auto bsdf = std::make_unique<OrenNayarBsdf>("bsdf");
    ASSERT_TRUE(bsdf->setChild(std::make_shared<ConstantFilterShader>("diffuse", 0.9f)));
    ASSERT_TRUE(bsdf->setChild(angular("sigma", {0.f, 1.f})));
    ASSERT_TRUE(bsdf->prepare(*context()));
    RandomSampler sampler(7);
    const Chi2Result chi = sampledAgainstPdf(*bsdf, vertex(Vec3f(0.3f, 0.1f, 0.8f)), sampler, 100000);
    EXPECT_LT(chi.chi2, chi.threshold) << chi.cells << " cells";
}

// Why the host is told: a Phong exponent of the half vector, 200 near the
// normal and 2 beyond, or a Beckmann roughness of it, 0.05 near the normal
// and 0.5 beyond, draws the lobe of the last light direction and reports the
// one of the new: the draws leave the reported density.
TEST_F(DirectionShaders, ADrawByAHalfVectorShaderLeavesItsDensity)
{
    auto phong = std::make_unique<PhongBsdf>("bsdf");
    ASSERT_TRUE(phong->setChild(std::make_shared<ConstantFilterShader>("diffuse", 0.f)));
    ASSERT_TRUE(phong->setChild(std::make_shared<ConstantFilterShader>("specular", 1.f)));
    ASSERT_TRUE(phong->setChild(angular("exponent", {200.f, 2.f, 2.f, 2.f})));
    auto beckmann = std::make_shared<BeckmannRoughness>("roughness");
    ASSERT_TRUE(beckmann->setChild(angular("roughness", {0.05f, 0.5f, 0.5f, 0.5f})));
    auto metal = AbstractSceneNode::createObject("bsdf", "reflective", "bsdf");
    ASSERT_TRUE(metal && metal->setChild(beckmann));
    for (const AbstractSceneNode* node : {static_cast<const AbstractSceneNode*>(phong.get()),
                                          static_cast<const AbstractSceneNode*>(metal.get())}) {
        SCOPED_TRACE(node->typeName());
        ASSERT_TRUE(node->prepare(*context()));
        const auto& bsdf = dynamic_cast<const AbstractBsdf&>(*node);
        RandomSampler sampler(7);
        const Chi2Result chi = sampledAgainstPdf(bsdf, vertex(Vec3f(0.3f, 0.1f, 0.8f)), sampler, 100000);
        EXPECT_GT(chi.chi2, chi.threshold);
    }
}

} // namespace
