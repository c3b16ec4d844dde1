/*
 * Exercises LightMapInstrument on two flat rectangles, one carrying the target material and one
 * carrying another. The material name set as a parameter is first resolved to a material, then
 * prepareReceptor measures the instances that carry it; sampling, window tests and probabilities
 * rely on that preparation. The fixture's prepare() runs both steps, while the refusal tests also
 * call them singly to see which one fails. The measured area is written to the node's comment, and
 * the last test reads such comments back without preparing anything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/bounce.h"
#include "core/instance.h"
#include "core/mediumtracker.h"
#include "core/renderercontrol.h"
#include "geometries/mesh.h"
#include "nodes/instruments/lightmapinstrument.h"
#include "nodes/materials/abstractmaterial.h"
#include "tests/nodes/instruments/instrumenttesttools.h"
#include "tests/support/logcapture.h"

namespace
{
class LightMap : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    void SetUp() override
    {
        target = std::make_shared<ReceptorTestMaterial>("target");
        other = std::make_shared<ReceptorTestMaterial>("other");
        // The target measures 2 m² and its texture spans the unit square, so dUV/dS is 1 / 2 = 0.5
        // per m²; the other is 1 m² and starts at x = 5, clear of the target.
        receptorInstance.setGeometry(uvRectangle(2.0, 1.0));
        receptorInstance.material = target;
        otherInstance.setGeometry(uvRectangle(1.0, 1.0, 5.0));
        otherInstance.material = other;
        context = PrepareData::prepareScene(nullptr, nullptr, nullptr, 3.8e-7f, 7.8e-7f, &control, nullptr);
        map.setParameter("material", GableTypes::Value("target"));
    }
    LinkResolver resolver() { return materialResolver({target, other}); }
    // Resolving comes first because the receptor is found through the linked material; if it
    // fails, nothing is prepared. The target's instance is listed second, so a map that simply
    // took the first one would measure 1 m² instead of 2.
    bool prepare(LightMapInstrument& m)
    {
        return m.resolveLinksType(resolver(), "") && m.prepareReceptor(*context, {&otherInstance, &receptorInstance});
    }

    std::shared_ptr<ReceptorTestMaterial> target, other;
    Instance receptorInstance, otherInstance;
    // Declared before the context, which receives its address: members are destroyed in reverse
    // order, so the context goes first.
    RendererControl control;
    std::unique_ptr<PrepareData> context;
    LightMapInstrument map{"map"};
};
} // namespace

TEST_F(LightMap, PreparationMeasuresTheReceptorAndWritesItsArea)
{
    map.setComment("old note");
    LogScope log;
    ASSERT_TRUE(prepare(map));
    EXPECT_FLOAT_EQ(map.sensorArea(), 2.f);
    EXPECT_EQ(map.comment(), "area: 2");
    EXPECT_TRUE(log.containsPart("Lightmap \"target\" area : 2.000000m²"));
    // Bounding-box window of the receptor's texture coordinates.
    EXPECT_EQ(map.m_imageRect.xmin, 0.f);
    EXPECT_EQ(map.m_imageRect.ymax, 1.f);
    // Pixels per square metre of receptor in every row.
    ASSERT_EQ(map.m_rowFactors.size(), 480u);
    // No resolution is set, so 640 x 480 is the default: 307200 pixels over 2 m² give 153600 per
    // m², the same in the first and last row because the texture scale is constant.
    EXPECT_FLOAT_EQ(map.m_rowFactors[0], 640.f * 480.f / 2.f);
    EXPECT_FLOAT_EQ(map.m_rowFactors[479], 153600.f);
    EXPECT_GE(target->receptorIndex, 0);
    EXPECT_EQ(map.m_receptorIndex, target->receptorIndex);

    // A second light map of the same material keeps its index; another
    // material gets a new one.
    LightMapInstrument again("again"), second("second");
    again.setParameter("material", GableTypes::Value("target"));
    second.setParameter("material", GableTypes::Value("other"));
    ASSERT_TRUE(prepare(again));
    ASSERT_TRUE(prepare(second));
    EXPECT_EQ(again.m_receptorIndex, map.m_receptorIndex);
    EXPECT_NE(second.m_receptorIndex, map.m_receptorIndex);
    EXPECT_FLOAT_EQ(second.sensorArea(), 1.f);
}

TEST_F(LightMap, EyeSamplesAreUniformOverTheReceptorAndSeeTheSkyIrradiance)
{
    ASSERT_TRUE(prepare(map));
    RandomSampler sampler(3);
    MediumTracker tracker;
    // The mean of 40000 uniform values has a standard error of about 0.289 / 200 = 0.0014, well
    // inside the tolerance of 0.01 on the mean coordinates; the fixed seed makes runs repeatable.
    const int n = 40000;
    double irradiance = 0.0, meanU = 0.0, meanV = 0.0;
    for (int i = 0; i < n; ++i) {
        InstrumentSample s;
        map.sampleLens(&sampler, &s, &tracker);
        // Receptor area 2 m², dUV/dS 0.5 m⁻², window of area 1: weight 1.
        ASSERT_NEAR(s.weight, 1.f, 1e-5f);
        EXPECT_EQ(s.pointWeight, s.weight);
        EXPECT_NEAR(s.positionPdf, 0.5f, 1e-6f);
        EXPECT_EQ(s.directionPdf, map.rayPdf(s.direction, V3(s.position)));
        ASSERT_GT(s.direction.z, 0.f);
        // The sensor point is the texture coordinate of the origin.
        EXPECT_NEAR(s.sensorPoint.x, s.position.x / 2.0, 1e-5);
        EXPECT_NEAR(s.sensorPoint.y, s.position.y, 1e-5);
        EXPECT_EQ(s.instance, &receptorInstance);
        // A uniform sky of unit radiance: E = ∫ L cos θ dω = π.
        irradiance += s.direction.z / s.directionPdf;
        meanU += s.sensorPoint.x;
        meanV += s.sensorPoint.y;
    }
    EXPECT_NEAR(irradiance / n, std::numbers::pi, 0.01 * std::numbers::pi);
    EXPECT_NEAR(meanU / n, 0.5, 0.01);
    EXPECT_NEAR(meanV / n, 0.5, 0.01);
    // 1 / (2π): directions are spread evenly over the hemisphere, so even one along the surface
    // has this density, where a cosine-weighted choice would give 0.
    EXPECT_FLOAT_EQ(map.rayPdf(V3(1.f, 0.f, 0.f), V3(0.f, 0.f, 0.f)), 0.15915494f);

    // The fixed ray leaves a receptor point along its normal.
    const Ray r = map.centerRay(V3(0.f, 0.f, 0.f));
    EXPECT_EQ(V3(r.direction), V3(0.f, 0.f, 1.f));
    EXPECT_EQ(r.origin.z, 0.0);
}

TEST_F(LightMap, WindowHitsAndDirectionTest)
{
    map.setParameter("uv_window", GableTypes::Value("manual"));
    EXPECT_FALSE(map.setParameter("uv_window", GableTypes::Value("Manual")));
    EXPECT_EQ(map.m_uvWindow, LightMapInstrument::WindowManual);
    // The limits are given in reverse and come out sorted after preparation, as a window from 0.2
    // to 0.8.
    map.setParameter("umin", GableTypes::Value(0.8));
    map.setParameter("umax", GableTypes::Value(0.2));
    ASSERT_TRUE(prepare(map));
    EXPECT_FLOAT_EQ(map.m_imageRect.xmin, 0.2f);
    EXPECT_FLOAT_EQ(map.m_imageRect.xmax, 0.8f);

    // Vertices on the receptor at texture u = x / 2.
    struct Case
    {
        double x;
        GableMath::Vec3<float> light;
        float weight;
    };
    // The window covers 0.6 x 1 of the texture square, so w is 1 / 0.6 = 1.667, against 1 for the
    // full square.
    const float w = 2.f * 0.5f / 0.6f; // area × dUV/dS / window area
    const Case cases[] = {
        {1.0, {0.f, 0.f, 1.f}, w},            // inside
        {0.4, {0.f, 0.f, 1.f}, w},            // on the border u = 0.2
        {0.38, {0.f, 0.f, 1.f}, 0.f},         // just outside
        {1.0, {1.f, 0.f, 0.f}, 0.f},          // light along the surface
        {1.0, {0.f, 0.6f, -0.8f}, 0.f},       // light from below
    };
    // One sample filled in turn, as a render thread fills its own: a point
    // that is not measured keeps no weight for the direction test to give
    // back (the tracers test a connection's direction after the point).
    InstrumentSample filled;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Bounce b;
        receptorInstance.samplePrimitive(&b, 0, 0.5, 0.5);
        // Move the vertex to the wanted texture coordinate along u.
        b.shadingCoords[Bounce::TexU] = static_cast<float>(c.x / 2.0);
        b.setKL(c.light);
        // No case expects -1, so setBounce has to write the weight even when it rejects the point.
        filled.weight = -1.f;
        map.setBounce(&filled, b);
        EXPECT_NEAR(filled.weight, c.weight, 1e-5f);
        map.setDirection(&filled, V3(0.f, 0.f, 1.f));
        EXPECT_NEAR(filled.weight, c.weight, 1e-5f);
    }

    // Filled by hand to test the direction alone: (0, 1, 0) has cosine 0 with the normal and
    // clears the weight, (0, 0.6, 0.8) has cosine 0.8 and restores it. Clearing must therefore
    // leave pointWeight untouched.
    InstrumentSample s;
    s.normal = V3(0.f, 0.f, 1.f);
    s.pointWeight = 0.7f;
    map.setDirection(&s, V3(0.f, 1.f, 0.f));
    EXPECT_EQ(s.weight, 0.f);
    map.setDirection(&s, V3(0.f, 0.6f, 0.8f));
    EXPECT_EQ(s.weight, 0.7f);

    Bounce onReceptor, elsewhere, noMaterial;
    onReceptor.material = target.get();
    elsewhere.material = other.get();
    EXPECT_TRUE(map.isInstrumentBounce(onReceptor));
    EXPECT_FALSE(map.isInstrumentBounce(elsewhere));
    // 1 / 2 m² = 0.5: the narrowed window does not enter here. A bounce without a material counts
    // as off the receptor.
    EXPECT_FLOAT_EQ(map.receptorSamplingProbability(onReceptor), 0.5f);
    EXPECT_EQ(map.receptorSamplingProbability(elsewhere), 0.f);
    EXPECT_EQ(map.receptorSamplingProbability(noMaterial), 0.f);
}

TEST_F(LightMap, RefusedTargetsAndWindows)
{
    struct Case
    {
        const char* material;
        const char* message;
    };
    for (const Case& c : {Case{"", "lightmap instrument has no target material defined"},
                          Case{"nothing", "Instrument receptor material \"nothing\" was not found in the scene"}}) {
        LightMapInstrument m("m");
        m.setParameter("material", GableTypes::Value(c.material));
        LogScope log;
        EXPECT_FALSE(m.resolveLinksType(resolver(), ""));
        EXPECT_TRUE(log.containsPart(c.message));
    }
    {
        LightMapInstrument m("m");
        LogScope log;
        EXPECT_FALSE(m.prepareReceptor(*context, {&receptorInstance}));
        EXPECT_TRUE(log.containsPart("Light Map Instrument : wrong target material"));
    }
    {
        // A material no instance carries.
        LightMapInstrument m("m");
        m.setParameter("material", GableTypes::Value("other"));
        LogScope log;
        EXPECT_TRUE(m.resolveLinksType(resolver(), ""));
        // The name resolves, but the only instance listed carries the other fixture material, so
        // the measured area is 0 and no area is written to the comment.
        EXPECT_FALSE(m.prepareReceptor(*context, {&receptorInstance}));
        EXPECT_TRUE(log.containsPart("Lightmap instrument material has zero area"));
        EXPECT_EQ(m.comment(), "");
    }
    {
        // A manual window without area would divide every weight by zero.
        map.setParameter("uv_window", GableTypes::Value("manual"));
        map.setParameter("vmin", GableTypes::Value(0.5));
        map.setParameter("vmax", GableTypes::Value(0.5));
        LogScope log;
        EXPECT_FALSE(prepare(map));
        EXPECT_TRUE(log.containsPart("Lightmap instrument uv window has zero area"));
    }
}

TEST_F(LightMap, AStopWhileTheSceneIsPreparedIsNoError)
{
    // The rendering is stopped before the receptor's instances are
    // prepared: they give up, and the light map with them, quietly.
    std::atomic<bool> stop{true};
    // The context was built in SetUp with the address of control, so a flag set now still reaches
    // the preparation.
    control.stop = &stop;
    LogScope log;
    EXPECT_FALSE(prepare(map));
    // GoogleTest evaluates the streamed text only on failure, so an empty log is not indexed when
    // the check passes.
    EXPECT_EQ(LogCapture::instance().countFrom(static_cast<int>(GableMessageType_t::Warning)), 0u) << log.taken()[0];
}

TEST_F(LightMap, AreaCommentReadBackWithoutPreparation)
{
    struct Case
    {
        const char* comment;
        float raw; // NaN: no raw quantity
        const char* warning;
    };
    const float nan = std::nanf("");
    // The number is the first word after the exact prefix "area:", so trailing text is ignored and
    // "areas:" does not match. 1e99 is a valid number but exceeds the largest float, about 3.4e38,
    // and gets a warning of its own.
    const Case cases[] = {
        {"area: 2.5", 2.5f, nullptr},
        {"area: 1.5e-3 more", 1.5e-3f, nullptr},
        {"area: abc", nan, "'abc is not a valid float, skipping."},
        {"area: 1e99", nan, "'1e99 is out of float range, skipping."},
        {"areas: 2.5", nan, nullptr},
        {"", nan, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        LightMapInstrument m("m");
        m.setComment(c.comment);
        LogScope log;
        const auto q = m.quantities();
        // Sensor irradiance is offered with or without an area, whereas the raw quantity needs
        // one; NaN marks a quantity that is not available.
        EXPECT_EQ(m.quantityFactor(Gable::QuantitySensorIrradiance, 0, 0, 1, 1), 100.f);
        EXPECT_TRUE(std::isnan(m.quantityFactor(Gable::QuantitySceneRadiance, 0, 0, 1, 1)));
        if (std::isnan(c.raw)) {
            EXPECT_EQ(q, std::vector<Gable::Quantity>{Gable::QuantitySensorIrradiance});
            EXPECT_TRUE(std::isnan(m.quantityFactor(Gable::QuantityRaw, 0, 0, 1, 1)));
        } else {
            EXPECT_EQ(q, (std::vector<Gable::Quantity>{Gable::QuantitySensorIrradiance, Gable::QuantityRaw}));
            EXPECT_EQ(m.quantityFactor(Gable::QuantityRaw, 0, 0, 1, 1), c.raw);
        }
        if (c.warning) {
            EXPECT_TRUE(log.containsPart(c.warning));
        }
        // The caller owns the clone. EXPECT_EQ also requires that a missing area is not stored as
        // NaN, which would never compare equal.
        std::unique_ptr<AbstractSceneNode> copy(m.clone());
        EXPECT_EQ(dynamic_cast<LightMapInstrument*>(copy.get())->m_area, m.m_area);
    }
    // Nine significant digits are enough to bring any float back exactly, so an area written this
    // way survives being read again; trailing zeros are dropped, as 2.5 shows.
    EXPECT_EQ(ReceptorSurfaces::formatArea(0.1f), "0.100000001");
    EXPECT_EQ(ReceptorSurfaces::formatArea(1e-5f), "9.99999975e-06");
    EXPECT_EQ(ReceptorSurfaces::formatArea(2.5f), "2.5");
}
