// A white rough mirror sphere in a furnace, for every roughness model: the
// path tracer and the bidirectional tracer estimate the same image. The
// mirror folds nothing back (what its lobe sends below the surface is
// lost), so the image depends on the model, and only a value and a density
// that agree in both tracers' use (the light path's as well as the eye
// path's) give both the same answer. The spread comes from independent
// batches of estimates with their own seeds.

#include "core/bidirectionnaltracer.h"
#include "core/lightsample.h"
#include "core/pathtracer.h"
#include "core/renderercontrol.h"
#include "core/samplers/hybridsobolsampler.h"
#include "core/scene.h"
#include "nodes/images/inlineimage.h"
#include "nodes/roughnesses/maproughness.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "renderer/renderconfig.h"
#include "tests/support/nodedocuments.h"
#include "textures/mono32ftexturedata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define GABLE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GABLE_TEST_SANITIZED 1
#endif
#endif
#ifdef GABLE_TEST_SANITIZED
constexpr int kEstimates = 2000;
#else
constexpr int kEstimates = 20000;
#endif
constexpr int kBatches = 8;

// The image: an orthographic camera of 1.2 m x 1.2 m over a unit sphere.
constexpr float kHalfWidth = 0.6f;

std::string sphereScene(const std::string& roughness)
{
    return R"(<?xml version="1.0"?><lyricroot version="12.0.0">
        <material type="generic" name="mirror"><bsdf type="reflective" name="bsdf" rereflections="false">)" +
           roughness + R"(<intlaw type="simple" name="intlaw" r0="1"/></bsdf></material>
        <geometry type="sphere" name="ball" radius="1"/>
        <instance geometry="ball" material="mirror"/>
        <instrument type="orthocam" name="cam" pos="0 0 5" forwards="0 0 -1" up="0 1 0" width="1.2" height="1.2"
                    xresolution="4" yresolution="4"><sensor type="energy" name="sensor"/></instrument>
        <environment type="uniform" name="sky" normalize="avgrad" value="1">
          <spectrum type="uniform" name="spectrum" value="1"/></environment>
        <setup type="default" name="main" xresolution="4" yresolution="4">
          <instrument type="linked" name="instrument" target="cam"/>
          <environment type="linked" name="environment" target="sky"/>
        </setup><prm defaultsetup="main"/></lyricroot>)";
}

// The mean over a batch of estimates of the light landing on the image.
double batchMean(AbstractTracer& tracer, AbstractSampler& sampler, std::vector<LightSample>& samples)
{
    double sum = 0.0;
    for (int k = 0; k < kEstimates; ++k) {
        sampler.nextVector();
        const int count = tracer.estimateRadiance(samples.data());
        for (int j = 0; j < count; ++j) {
            const auto& p = samples[size_t(j)].imagePoint;
            if (std::fabs(p.x) <= kHalfWidth && std::fabs(p.y) <= kHalfWidth)
                sum += samples[size_t(j)].importance();
        }
    }
    return sum / kEstimates;
}

// A map roughness (a 4 x 5 map with an azimuthal preference, heights
// scaled by 1.5) as the element its document holds.
std::string mapRoughnessElement()
{
    auto store = std::make_shared<Mono32fTextureData>();
    store->width = 4;
    store->height = 5;
    store->allocate(20);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            *store->samples(x, y) = float(1 + y * y) * (x == 1 ? 3.f : 1.f + 0.5f * float(x));
    store->loaded = true;
    MapRoughness map("roughness");
    auto image = std::make_shared<InlineImage>("map");
    image->setTexture(store);
    map.setChild(image);
    map.setChild(std::make_shared<UniformScalarShader>("zscale", 1.5f));
    const std::string doc = nodeDocument(map);
    const size_t begin = doc.find("<roughness");
    const size_t end = doc.rfind("</lyricroot>");
    return begin == std::string::npos || end == std::string::npos ? std::string() : doc.substr(begin, end - begin);
}

struct Batches
{
    double mean = 0.0, error = 0.0;
};

template <class MakeTracer>
Batches measure(MakeTracer make, uint64_t seedBase)
{
    std::vector<double> means;
    for (int b = 0; b < kBatches; ++b) {
        // The renderer's quasi-random sampler; each seed shifts its points.
        auto sampler = std::make_unique<HybridSobolSampler>(32, 0, 1, 0, 0, uint32_t(seedBase + b));
        std::unique_ptr<AbstractTracer> tracer = make(sampler.get());
        std::vector<LightSample> samples(2048, LightSample(1, 3.8e-7f, 7.8e-7f));
        means.push_back(batchMean(*tracer, *sampler, samples));
    }
    Batches r;
    for (double m : means)
        r.mean += m / kBatches;
    double var = 0.0;
    for (double m : means)
        var += (m - r.mean) * (m - r.mean) / (kBatches - 1);
    r.error = std::sqrt(var / kBatches);
    return r;
}

} // namespace

TEST(RoughSpheres, PathAndBidirectionalTracersAgreeForEveryRoughness)
{
    AbstractSceneNode::registerBuiltInTypes();
    const auto uniform = [](const char* name, float v) {
        return std::string("<scalarshader type=\"uniform\" name=\"") + name + "\" value=\"" + std::to_string(v) +
               "\"/>";
    };
    struct Case { const char* label; std::string roughness; };
    const Case cases[] = {
        {"beckmann", "<roughness type=\"beckmann\" name=\"roughness\">" + uniform("roughness", 0.3f) + "</roughness>"},
        {"phong", "<roughness type=\"phong\" name=\"roughness\">" + uniform("exponent", 30.f) + "</roughness>"},
        {"cosine", "<roughness type=\"cosine\" name=\"roughness\"/>"},
        {"ashikhmin-shirley", "<roughness type=\"ashikhminshirley\" name=\"roughness\">" + uniform("nu", 60.f) +
                                  uniform("nv", 8.f) + "</roughness>"},
        {"trowbridge", "<roughness type=\"trowbridge\" name=\"roughness\">" + uniform("nu", 0.3f) + "</roughness>"},
        {"trowbridge anisotropic", "<roughness type=\"trowbridge\" name=\"roughness\">" + uniform("nu", 0.15f) +
                                       uniform("nv", 0.45f) + "</roughness>"},
        {"ward", "<roughness type=\"ward\" name=\"roughness\">" + uniform("nu", 0.3f) + "</roughness>"},
        {"isotable", "<roughness type=\"isotable\" name=\"roughness\"><param type=\"list\" name=\"distribution\">"
                     "<row angle=\"0\" pdf=\"4\"/><row angle=\"20\" pdf=\"3\"/><row angle=\"45\" pdf=\"1\"/>"
                     "<row angle=\"70\" pdf=\"0.2\"/></param></roughness>"},
        {"map", mapRoughnessElement()},
        {"mix", "<roughness type=\"mix\" name=\"roughness\"><roughness type=\"beckmann\" name=\"roughness1\">" +
                    uniform("roughness", 0.15f) + "</roughness><roughness type=\"trowbridge\" name=\"roughness2\">" +
                    uniform("nu", 0.4f) + "</roughness></roughness>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.roughness.empty());
        Scene scene;
        std::istringstream in(sphereScene(c.roughness));
        ASSERT_TRUE(scene.read(&in));
        RenderConfig config;
        ASSERT_TRUE(scene.prepareForRendering(1, config, RendererControl()));
        const Batches path =
            measure([&](AbstractSampler* s) { return std::make_unique<PathTracerEnhanced>(s, &scene, 64, 1, 1); }, 1);
        const Batches bidir = measure(
            [&](AbstractSampler* s) { return std::make_unique<BidirectionnalTracer>(s, &scene, 16, 64, 1, 1); }, 101);
        ASSERT_GT(path.mean, 0.0);
        // Welch's 3-sigma bound for 8 + 8 batches (about 12 degrees of
        // freedom: Student's t of 3.9 for the 0.27 % of 3 normal sigma).
        const double se = std::hypot(path.error, bidir.error);
        EXPECT_NEAR(bidir.mean, path.mean, 3.9 * se + 2e-6 * path.mean)
            << path.mean << " +- " << path.error << " against " << bidir.mean << " +- " << bidir.error;
    }
}
