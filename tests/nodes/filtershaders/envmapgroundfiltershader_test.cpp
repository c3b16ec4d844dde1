#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "core/scene.h"
#include "nodes/environments/envmapenvironment.h"
#include "nodes/environments/uniformenvironment.h"
#include "nodes/filtershaders/envmapgroundfiltershader.h"
#include "nodes/images/inlineimage.h"
#include "nodes/misc/basesetup.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/support/logcapture.h"
#include "textures/mono32ftexturedata.h"

using GableTypes::Value;

namespace {

constexpr float lo = 3.8e-7f, hi = 7.8e-7f;

class EnvmapGround : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// A grey map whose rows from the horizon up hold sky and below it ground
// (row i at v = i / (h - 1), v = 0 straight down). With linked set the map's
// image is a link to the picture, resolved as a scene resolves it.
std::shared_ptr<EnvMapEnvironment> skyAndGround(float sky, float ground, bool linked = false)
{
    const uint32_t w = 64, h = 64;
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = w;
    store->height = h;
    store->allocate(uint64_t(w) * h);
    for (uint32_t i = 0; i < h; ++i)
        for (uint32_t j = 0; j < w; ++j)
            *store->samples(j, i) = i >= h / 2 ? sky : ground;
    store->loaded = true;
    auto image = std::make_shared<InlineImage>(linked ? "photo" : "image");
    image->setTexture(store);
    auto env = std::make_shared<EnvMapEnvironment>("environment");
    EXPECT_TRUE(env->setChild(std::make_shared<UniformSpectrum>("base", 1.f)));
    if (!linked) {
        EXPECT_TRUE(env->setChild(image));
        return env;
    }
    EXPECT_TRUE(env->setChild(AbstractSceneNode::createLinked<std::shared_ptr<AbstractImage>>("image", "photo")));
    LinkResolver resolver;
    resolver.lookup = [image](const std::string&, const std::string& name) -> AbstractSceneNode::ConstPtr {
        return name == "photo" ? image : nullptr;
    };
    EXPECT_TRUE(env->resolveLinks(resolver, ""));
    return env;
}

// A scene whose setup renders through an instrument of that type at pos,
// under that environment.
struct SetupScene
{
    Scene scene;
    SetupScene(const std::string& instrumentType, const std::shared_ptr<AbstractSceneNode>& environment,
               const char* pos = "0 0 1")
    {
        scene.setup = std::make_shared<BaseSetup>("setup");
        auto cam = AbstractSceneNode::createObject("instrument", instrumentType, "instrument");
        EXPECT_TRUE(cam);
        if (pos)
            cam->setParameter("pos", Value(std::string(pos)));
        EXPECT_TRUE(scene.setup->setChild(cam));
        EXPECT_TRUE(scene.setup->setChild(environment));
    }
    std::unique_ptr<PrepareData> context(const RendererControl* control = nullptr)
    {
        return PrepareData::prepareScene(&scene, nullptr, nullptr, lo, hi, control, nullptr);
    }
};

Bounce at(double x, double y, double z)
{
    Bounce b;
    b.position = GableMath::Vec3<double>(x, y, z);
    b.wavelengthCode = (3u << 29) | (50u << 22);
    return b;
}

} // namespace

// Under a sky of radiance S the ground of the photograph, of radiance G,
// is what a Lambertian surface of albedo pi G / (pi S) reflects: the
// shader gives that albedo, per wavelength, for points the camera sees on
// the ground; the albedo limit caps it.
TEST_F(EnvmapGround, AlbedoOfTheGroundUnderTheSky)
{
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked image" : "image");
        SetupScene s("idealrectcam", skyAndGround(2.f, 0.5f, linked));
        auto data = s.context();
        ASSERT_TRUE(s.scene.setup->prepare(*data));
        EnvmapGroundFilterShader shader("g");
        ASSERT_TRUE(shader.prepare(*data));
        EXPECT_FALSE(shader.fallbackMode());
        EXPECT_EQ(shader.projectionCentre(), GableMath::Vec3<float>(0.f, 0.f, 1.f));
        // Irradiance pi S per cell: factor 1 / S.
        for (int row : {0, 50, 127})
            for (int k = 0; k < 8; ++k)
                EXPECT_NEAR(shader.groundFactors(row)[k], 0.5f, 0.01f) << row << " " << k;
        EXPECT_NEAR(shader.meanGroundFactor(), 0.5f, 0.005f);
        const SSVec albedo = shader.getPackedValues(at(0.3, -0.2, 0.0).shaderContext());
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR(albedo[k], 0.25f, 0.005f) << k;
        EXPECT_NEAR(shader.decay(at(0.3, -0.2, 0.0).shaderContext()), 0.25f, 0.005f);
        EXPECT_EQ(shader.max(), 1.f);
        EXPECT_EQ(shader.alpha(at(0, 0, 0).shaderContext()), 1.f);

        // A point above the camera sees the sky: albedo 1, at the limit.
        const SSVec up = shader.getPackedValues(at(0.0, 0.0, 5.0).shaderContext());
        EXPECT_LE(up.hmax(), 1.f);
        EXPECT_NEAR(up[0], 1.f, 0.02f);
        ASSERT_TRUE(shader.setParameter("albedomax", Value(0.1f)));
        ASSERT_TRUE(shader.prepare(*s.context()));
        EXPECT_NEAR(shader.getPackedValues(at(0.3, -0.2, 0.0).shaderContext())[2], 0.1f, 1e-6f);
        EXPECT_NEAR(shader.max(), 0.1f, 1e-6f);
    }
}

TEST_F(EnvmapGround, FallbacksAndRefusals)
{
    // Not an environment map: constant grey.
    SetupScene uniform("idealrectcam", std::make_shared<UniformEnvironment>("environment"), nullptr);
    EnvmapGroundFilterShader shader("g");
    ASSERT_TRUE(shader.prepare(*uniform.context()));
    EXPECT_TRUE(shader.fallbackMode());
    EXPECT_EQ(shader.projectionCentre(), GableMath::Vec3<float>(0.f, 0.f, 0.f));
    EXPECT_EQ(shader.getPackedValues(at(1, 2, 3).shaderContext())[4], 0.18f);
    EXPECT_EQ(shader.decay(at(1, 2, 3).shaderContext()), 0.18f);
    EXPECT_EQ(shader.max(), 1.f);

    // Instruments that have no camera position are refused.
    for (const char* type : {"lightmap", "materialirrad"}) {
        SetupScene s(type, skyAndGround(1.f, 1.f), nullptr);
        LogCapture::instance().clear();
        EnvmapGroundFilterShader refused("g");
        EXPECT_FALSE(refused.prepare(*s.context())) << type;
        EXPECT_TRUE(LogCapture::instance().containsPart("EnvGroundMapGround not allowed with this intrument type"));
    }

    // A stop request during the estimate fails the preparation.
    SetupScene s("idealrectcam", skyAndGround(2.f, 0.5f));
    std::atomic<bool> stop{true};
    const RendererControl control(&stop);
    EnvmapGroundFilterShader stopped("g");
    EXPECT_FALSE(stopped.prepare(*s.context(&control)));
}

TEST_F(EnvmapGround, OlderParameters)
{
    EnvmapGroundFilterShader g("g");
    LogCapture::instance().clear();
    EXPECT_TRUE(g.setParameter("up", Value("0 0 1")));
    EXPECT_TRUE(g.setParameter("front", Value("1 0 0")));
    int notices = 0;
    for (const auto& e : LogCapture::instance().entries())
        notices += e.text.find("now syncs with envmap automatically") != std::string::npos;
    EXPECT_EQ(notices, 1);
    ASSERT_TRUE(g.setParameter("rgbmax", Value("1 0.5 0")));
    auto limit = g.getChild<UniformSpectrum>("albedomax");
    ASSERT_TRUE(limit);
    ASSERT_TRUE(limit->prepare(*PrepareData::prepareNode(lo, hi)));
    EXPECT_NEAR(limit->max(), 0.5f, 1e-6f);
    ASSERT_TRUE(g.setParameter("albedomax", Value(2.f)));
    limit = g.getChild<UniformSpectrum>("albedomax");
    ASSERT_TRUE(limit->prepare(*PrepareData::prepareNode(lo, hi)));
    EXPECT_EQ(limit->max(), 1.f);
    EXPECT_FALSE(g.setParameter("albedomax", Value("grey")));
    EXPECT_FALSE(g.setParameter("center2", Value(1.f)));
    // The older type name reads as this one.
    auto legacy = AbstractSceneNode::createObject("filtershader", "envgroundmatte", "m");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->typeName(), "envmapground");
}
