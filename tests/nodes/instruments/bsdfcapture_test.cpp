/*
 * Tests BsdfCaptureInstrument from its settings through to the BSDF built from its image. That
 * image is a grid of square tiles: tile rows step through the incident polar angle, tile columns
 * through the stored incident azimuths, and blocks of columns separate reflection from
 * transmission, while the position inside a tile is the outgoing direction. The tests follow the
 * data along this path: settings fix the size, prepare builds the folding and weight tables,
 * sampling supplies detector directions and lit sides, queuePixels and queuePixels2 bin the light,
 * and BsdfOutput converts the result. Tests that read the tables or bin light call prepare first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

#include "core/lightsample.h"
#include "core/mediumtracker.h"
#include "core/pixqueue.h"
#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/instruments/bsdfcaptureinstrument.h"
#include "nodes/outputs/bsdfoutput.h"
#include "tests/nodes/outputs/outputtestdata.h"
#include "tests/nodes/instruments/instrumenttesttools.h"
#include "tests/support/logcapture.h"

namespace
{
class BsdfCapture : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so that createObject can find node types by
    // name.
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    // Built anew for each test, because the fixture object is. The range is in metres, 380 to 780
    // nm.
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

// Compares component by component; a tolerance of 0 demands equal values.
void expectNear(const V3& a, const V3& b, float tol)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// A failing ASSERT_TRUE leaves only this helper, not the test that called it, so the test runs on
// with the previous setting. The message names the parameter and value because the reported line
// is the one in here.
void set(BsdfCaptureInstrument& c, const char* name, const char* value)
{
    ASSERT_TRUE(c.setParameter(name, GableTypes::Value(value))) << name << " " << value;
}

// Cosine-weighted direction around +z.
V3 cosineDirection(double u1, double u2)
{
    // Uniform points on the unit disk, lifted onto the hemisphere, have a density proportional to
    // cos(theta). For u1 = 0.25 the radius is 0.5 and z is sqrt(0.75) = 0.866. The max keeps the
    // square root real if 1 - u1 falls below zero.
    const double r = std::sqrt(u1), phi = 2.0 * std::numbers::pi * u2;
    return V3(static_cast<float>(r * std::cos(phi)), static_cast<float>(r * std::sin(phi)),
              static_cast<float>(std::sqrt(std::max(0.0, 1.0 - u1))));
}
} // namespace

TEST_F(BsdfCapture, FrameEnvironmentAndSizes)
{
    BsdfCaptureInstrument c("c");
    // The size comes from the capture's own settings, not from the 10 x 10 passed in. With one
    // azimuth and one block the width is a single tile of 80 pixels, and the height is 80 tile
    // rows of 80 pixels.
    EXPECT_EQ(c.activeResolution(10, 10), std::make_pair(80, 6400));
    ASSERT_TRUE(c.prepare(*data));
    // Without a normal or tangent set, the surface faces +x with its tangent along +z, and the
    // bitangent is normal cross tangent, which gives -y.
    expectNear(c.m_normal, V3(1.f, 0.f, 0.f), 0.f);
    expectNear(c.m_bitangent, V3(0.f, -1.f, 0.f), 1e-7f);
    expectNear(c.m_tangent, V3(0.f, 0.f, 1.f), 1e-7f);
    EXPECT_EQ(c.quantities(), (std::vector<Gable::Quantity>{Gable::QuantityRaw, Gable::QuantityBsdf}));
    EXPECT_EQ(c.quantityFactor(Gable::QuantityBsdf, 0, 0, 1, 1), 1.f);
    // NaN marks a quantity the instrument cannot deliver, so it cannot pass for a real factor.
    EXPECT_TRUE(std::isnan(c.quantityFactor(Gable::QuantitySensorIrradiance, 0, 0, 1, 1)));
    EXPECT_EQ(c.maxLightPathDepth(), 1);
    EXPECT_EQ(c.sensorArea(), 1.f);

    // The lit sides per mode pair, and what the environment samples.
    struct Case
    {
        const char* reflection;
        const char* transmission;
        bool front, back;
    };
    // With a symmetrical mode the detector stays in front, so reflection needs light from the
    // front and transmission light from the back. An asymmetrical mode lights both sides even when
    // it is the only one enabled.
    for (const Case& k : {Case{"symmetrical", "disabled", true, false}, Case{"disabled", "symmetrical", false, true},
                          Case{"symmetrical", "symmetrical", true, true}, Case{"asymmetrical", "disabled", true, true},
                          Case{"disabled", "asymmetrical", true, true}}) {
        SCOPED_TRACE(std::string(k.reflection) + " " + k.transmission);
        BsdfCaptureInstrument m("m");
        set(m, "reflection", k.reflection);
        set(m, "transmission", k.transmission);
        ASSERT_TRUE(m.prepare(*data));
        auto env = std::dynamic_pointer_cast<const BsdfCaptureEnvironment>(m.environmentOverride());
        ASSERT_TRUE(env);
        EXPECT_EQ(env->m_front, k.front);
        EXPECT_EQ(env->m_back, k.back);
        EXPECT_EQ(env->approxAverageRadiantImportance(), k.front && k.back ? 1.f : 0.5f);
        // The density is uniform over the lit directions: 1 / (4 pi) = 0.0796 for the full sphere,
        // 1 / (2 pi) = 0.159 for one hemisphere.
        const float one = k.front && k.back ? 0.07957747f : 0.15915494f;
        EXPECT_EQ(env->sampleProbability(V3(1.f, 0.f, 0.f)), k.front ? one : 0.f);
        EXPECT_EQ(env->sampleProbability(V3(-1.f, 0.f, 0.f)), k.back ? one : 0.f);
        // Sampled directions have the density sampleProbability reports, and
        // E[1/pdf] is the solid angle that is lit.
        RandomSampler sampler(2);
        double sum = 0.0;
        for (int i = 0; i < 4000; ++i) {
            float pdf = 0.f;
            const V3 d = env->sampleDirection(&sampler, &pdf);
            // Exact equality is intended: both ways of getting the density must agree for the same
            // direction, or estimates that mix them would be biased.
            ASSERT_EQ(pdf, env->sampleProbability(d));
            sum += 1.0 / pdf;
        }
        EXPECT_NEAR(sum / 4000, (k.front && k.back ? 4.0 : 2.0) * std::numbers::pi, 1e-4);
    }

    // Size rules and older keys.
    BsdfCaptureInstrument r("r");
    set(r, "intent", "rendering");
    // Choosing an intent sets the tile size and the number of incident polar steps together.
    EXPECT_EQ(r.m_tileSize, 128);
    EXPECT_EQ(r.m_thetaCount, 32);
    // Value names are case sensitive. The refused "Huge" leaves the resolution code as it was, and
    // the lower-case "huge" is accepted further down.
    EXPECT_FALSE(r.setParameter("resolution", GableTypes::Value("Huge")));
    EXPECT_EQ(r.m_resolutionCode, 1);
    set(r, "mode", "transmission");
    // The older "mode" key writes both newer settings: "transmission" switches reflection off and
    // makes transmission symmetrical.
    EXPECT_EQ(r.m_reflection, 0);
    EXPECT_EQ(r.m_transmission, 1);
    EXPECT_FALSE(r.setParameter("mode", GableTypes::Value("both")));
    EXPECT_FALSE(r.setParameter("nothing", GableTypes::Value(1.0)));
    set(r, "reflection", "asymmetrical");
    set(r, "transmission", "asymmetrical");
    set(r, "resolution", "huge");
    set(r, "anisotropy", "medium");
    set(r, "aniso_sym", "both");
    // Medium anisotropy means 16 incident azimuths. Mirroring about both axes leaves one quadrant
    // with both of its ends, 16 / 4 + 1 = 5 stored columns.
    EXPECT_EQ(r.getActualIncidentPhi(), 16);
    EXPECT_EQ(r.getStoredIncidentPhi(), 5);
    // About 1.0e9 pixels. activeResolution still reports the size; it is prepare that refuses it.
    EXPECT_EQ(r.activeResolution(1, 1), std::make_pair(30720, 32768));
    EXPECT_FALSE(r.prepare(*data)); // beyond the buffer size limit

    BsdfCaptureInstrument off("off");
    set(off, "reflection", "disabled");
    {
        // The whole preparation names the reason, not the empty result
        // size that follows from it.
        LogScope log;
        EXPECT_FALSE(off.prepare(*data));
        EXPECT_TRUE(log.containsPart("BSDF Capture instrument must either have reflection or transmission enabled"));
        EXPECT_FALSE(log.containsPart("Required image buffers too large"));
    }
    LogScope log;
    EXPECT_FALSE(off.prepareType(*data));
    EXPECT_TRUE(log.containsPart("BSDF Capture instrument must either have reflection or transmission enabled"));

    // clone returns a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<AbstractSceneNode> copy(c.clone());
    EXPECT_EQ(copy->typeName(), "bsdfcapture");
    // Scenes that use the type name "bsdfrusinkiewicz" still get this class.
    auto made = AbstractSceneNode::createObject("instrument", "bsdfrusinkiewicz", "old");
    EXPECT_TRUE(std::dynamic_pointer_cast<BsdfCaptureInstrument>(made));
}

TEST_F(BsdfCapture, AzimuthFolding)
{
    BsdfCaptureInstrument c("c");
    set(c, "anisotropy", "soft");
    set(c, "aniso_sym", "tangent");
    ASSERT_TRUE(c.prepare(*data));
    EXPECT_EQ(c.m_storedPhiCount, 3);
    // Soft anisotropy has four azimuths, 90 degrees apart. Mirroring in y maps 270 degrees onto
    // 90, so index 3 shares stored column 1 and is the only one with a y flip; 0 and 180 degrees
    // map onto themselves. That leaves 4 / 2 + 1 = 3 columns.
    EXPECT_EQ(c.m_storedPhiIndex, (std::vector<int32_t>{0, 1, 2, 1}));
    EXPECT_EQ(c.m_flipY, (std::vector<float>{1.f, 1.f, 1.f, -1.f}));
    EXPECT_EQ(c.m_flipX, (std::vector<float>{1.f, 1.f, 1.f, 1.f}));
    const int Nt = c.m_thetaCount;
    // Polar steps are even in the cosine, so they cover equal solid angles: 2 pi shared among 4
    // azimuths and Nt - 1 intervals. The table is indexed by theta + Nt * azimuth.
    const float base = 6.2831855f / (4.f * (Nt - 1));
    // Azimuths 1 and 3 feed the same stored column, which therefore gathers light from twice the
    // solid angle and carries twice the weight. Columns 0 and 2 have one azimuth each.
    for (int P = 0; P < 4; ++P)
        EXPECT_FLOAT_EQ(c.m_incidentWeights[5 + Nt * P], (P % 2 ? 2.f : 1.f) * base) << P;
    // The first polar step sits on the horizon, so only half of its interval lies inside the
    // hemisphere.
    EXPECT_FLOAT_EQ(c.m_incidentWeights[0], 0.5f * base);
    // The weights of the incident samples of one azimuth cover the
    // hemisphere's solid angle over the azimuth count.
    BsdfCaptureInstrument plain("p");
    ASSERT_TRUE(plain.prepare(*data));
    double total = 0.0;
    for (float w : plain.m_incidentWeights)
        total += w;
    EXPECT_NEAR(total, 2.0 * std::numbers::pi, 1e-4);
}

TEST_F(BsdfCapture, DetectorSamplingDirectionsAndLightPoints)
{
    for (const char* reflection : {"symmetrical", "asymmetrical"}) {
        SCOPED_TRACE(reflection);
        BsdfCaptureInstrument c("c");
        set(c, "reflection", reflection);
        // With the normal along +z and the tangent along +x the local frame coincides with world
        // axes, so sensor points and directions can be compared directly.
        c.setParameter("normal", GableTypes::Value(std::array<float, 3>{0.f, 0.f, 1.f}));
        c.setParameter("tangent", GableTypes::Value(std::array<float, 3>{1.f, 0.f, 0.f}));
        c.setParameter("spotradius", GableTypes::Value(0.01));
        ASSERT_TRUE(c.prepare(*data));
        const bool asym = std::string(reflection) == "asymmetrical";
        RandomSampler sampler(4);
        MediumTracker tracker;
        double solidAngle = 0.0;
        for (int i = 0; i < 4000; ++i) {
            InstrumentSample s;
            // For this instrument sensorPoint is the detector direction and position a point on
            // the spot, so positionPdf is a density over solid angle and directionPdf one over
            // spot area.
            c.sampleLens(&sampler, &s, &tracker);
            if (!asym) {
                ASSERT_GE(s.sensorPoint.z, 0.f);
            }
            EXPECT_FLOAT_EQ(s.positionPdf, asym ? 0.07957747f : 0.15915494f);
            EXPECT_FLOAT_EQ(s.directionPdf, c.rayPdf(s.direction, V3(0.f, 0.f, 0.f)));
            // One over the area of the spot, pi * 0.01 * 0.01.
            EXPECT_FLOAT_EQ(s.directionPdf, 1.f / (3.14159265f * 1e-4f));
            expectNear(s.direction, c.rayDirection(s.sensorPoint), 0.f);
            EXPECT_LE(std::hypot(s.position.x, s.position.y), 0.01 + 1e-9);
            EXPECT_EQ(s.position.z, 0.0);
            EXPECT_TRUE(s.atInfinity && s.offSurface);
            solidAngle += 1.0 / s.positionPdf;
            // setDirection gives back the detector direction.
            InstrumentSample back = s;
            c.setDirection(&back, s.direction);
            expectNear(back.sensorPoint, s.sensorPoint, 1e-6f);
        }
        EXPECT_NEAR(solidAngle / 4000, (asym ? 4.0 : 2.0) * std::numbers::pi, 1e-3);

        InstrumentSample s;
        // A ray travelling along +z reaches the surface from behind. Only a detector that covers
        // the full sphere accepts it; otherwise the weight becomes 0 and rayPdf must agree by
        // returning 0.
        c.setDirection(&s, V3(0.f, 0.f, 1.f));
        EXPECT_EQ(s.weight, asym ? 1.f : 0.f);
        EXPECT_EQ(c.rayPdf(V3(0.f, 0.f, 1.f), V3(0.f, 0.f, 0.f)) > 0.f, asym);
        // The same sample is reused, so setDirection must also set the weight back to 1. The
        // sensor point is the reversed ray direction, from the surface towards the detector.
        c.setDirection(&s, V3(0.f, 0.f, -1.f));
        EXPECT_EQ(s.weight, 1.f);
        expectNear(s.sensorPoint, V3(0.f, 0.f, 1.f), 0.f);

        // Aiming a tilted ray at points across it.
        s.direction = V3(0.6f, 0.f, -0.8f);
        const V3 across(0.8f, 0.f, 0.6f); // perpendicular to the direction
        // Only the offset across the ray counts, and the 3 units along it drop out. 0.02 misses
        // the spot radius of 0.01, while 0.005 hits and leaves exactly that offset as the
        // position.
        c.setLightPoint(&s, across * 0.02f + s.direction * 3.f);
        EXPECT_EQ(s.weight, 0.f);
        c.setLightPoint(&s, across * 0.005f + s.direction * 3.f);
        EXPECT_EQ(s.weight, 1.f);
        expectNear(V3(s.position), across * 0.005f, 1e-6f);
    }
}

TEST_F(BsdfCapture, LambertianSurfaceGivesAlbedoOverPiInEveryRow)
{
    // A light tracer on a Lambertian surface of albedo rho under unit
    // radiance from the front: light from a uniform hemisphere direction l
    // onto a uniform spot point, scattered into a cosine-weighted detector
    // direction s, carries rho * cos(l) * 2 pi * spot area * shutter. Every
    // interior pixel then estimates rho / pi; summing value × pixel
    // projected solid angle over a row's tile gives rho.
    BsdfCaptureInstrument c("c");
    set(c, "resolution", "tiny");
    c.setParameter("normal", GableTypes::Value(std::array<float, 3>{0.f, 0.f, 1.f}));
    c.setParameter("tangent", GableTypes::Value(std::array<float, 3>{1.f, 0.f, 0.f}));
    ASSERT_TRUE(c.prepare(*data));
    const int C = c.m_tileSize, Nt = c.m_thetaCount;
    const double rho = 0.7;
    // Matches a spot radius of 0.001, which this test leaves at its default. Another default would
    // scale every row sum.
    const double spotArea = std::numbers::pi * 1e-6;
    // A tile spans direction cosines from -1 to 1 in C - 1 pixel steps, so a pixel measures 2 / (C
    // - 1) on each side. Area in direction cosines is projected solid angle.
    const double pixelOmega = 4.0 / ((C - 1.0) * (C - 1.0));
    // The image is only one tile wide here, so the row stride equals C and the divisions by C
    // below recover x, y and the tile row.
    PixQueue queue(3, static_cast<unsigned long long>(C));
    std::vector<double> rowSum(Nt, 0.0);
    std::map<int, double> centralPixels; // row of the tile centre pixel
    RandomSampler sampler(9);
    const int n = 600000;
    for (int i = 0; i < n; ++i) {
        const V3 l = sampler.sampleUnitHemisphereF();
        const V3 s = cosineDirection(sampler.next(), sampler.next());
        const double energy = rho * l.z * 2.0 * std::numbers::pi * spotArea * c.m_shutter;
        queue.clear();
        // Each path is binned twice at half energy with incident and outgoing directions swapped.
        // That is valid because energy times sampling density goes as cos(l) * cos(s), which is
        // the same either way round.
        c.queuePixels2(&queue, s, l, static_cast<float>(0.5 * energy), 0);
        c.queuePixels2(&queue, l, s, static_cast<float>(0.5 * energy), 0);
        for (uint32_t e = 0; e < queue.entryCount; ++e) {
            const PixQueueEntry& entry = queue.entries[e];
            const int x = static_cast<int>(entry.pixelIndex % C), y = static_cast<int>(entry.pixelIndex / C);
            ASSERT_LT(x, C);
            rowSum[y / C] += entry.scale * pixelOmega;
        }
    }
    // Row 0 is grazing incidence (cos 0) and holds nothing.
    EXPECT_EQ(rowSum[0], 0.0);
    for (int t = 2; t < Nt; t += 5) {
        SCOPED_TRACE(t);
        EXPECT_NEAR(rowSum[t] / n, rho, 0.04 * rho);
    }
    // The last row is normal incidence, whose polar bin is only half as wide as an interior one.
    // It still has to reach rho, which shows that its weight is halved as well.
    EXPECT_NEAR(rowSum[Nt - 1] / n, rho, 0.04 * rho);
}

TEST_F(BsdfCapture, BinningRules)
{
    BsdfCaptureInstrument c("c");
    set(c, "resolution", "tiny");
    set(c, "anisotropy", "soft");
    set(c, "transmission", "symmetrical");
    c.setParameter("normal", GableTypes::Value(std::array<float, 3>{0.f, 0.f, 1.f}));
    c.setParameter("tangent", GableTypes::Value(std::array<float, 3>{1.f, 0.f, 0.f}));
    // This option is what makes the mirror and straight-through pairs further down disappear.
    c.setParameter("removespecular", GableTypes::Value(true));
    ASSERT_TRUE(c.prepare(*data));
    const int C = c.m_tileSize, Nt = c.m_thetaCount;
    // Two blocks of four azimuth tiles make up a row, so the stride has to come from the capture
    // and not from C.
    const unsigned long long stride = static_cast<unsigned long long>(c.activeResolution(0, 0).first);
    PixQueue queue(3, stride);

    // Normal incidence is split evenly over the four stored columns.
    queue.clear();
    // The incident direction comes first, then the outgoing one. At normal incidence the azimuth
    // is undefined, so no single column may claim the light.
    c.queuePixels2(&queue, V3(0.f, 0.f, 1.f), V3(0.f, 0.f, 1.f), 1.f, 0);
    ASSERT_EQ(queue.entryCount, 4u);
    for (uint32_t e = 0; e < 4; ++e) {
        // (Nt - 1) * C is the first pixel row of the normal-incidence tiles; the rest is the
        // middle of the tile.
        EXPECT_EQ(queue.entries[e].pixelIndex / stride, static_cast<unsigned long long>((Nt - 1) * C + (C - 1) / 2 + 1));
        EXPECT_EQ(queue.entries[e].scale, queue.entries[0].scale);
    }
    // An outgoing direction on the rim lands in the last column at double
    // value compared with one just inside (same incident direction).
    const V3 a = V3(0.3f, 0.f, 0.954f).normalized();
    queue.clear();
    c.queuePixels2(&queue, a, V3(1.f, 0.f, 0.f), 1.f, 0);
    c.queuePixels2(&queue, a, V3(0.5f, 0.f, 0.866f), 1.f, 0);
    ASSERT_EQ(queue.entryCount, 2u);
    EXPECT_EQ(queue.entries[0].pixelIndex % stride, static_cast<unsigned long long>(C - 1));
    // A pixel centred on the rim has half its area outside the unit disk, so the same light stands
    // for twice the value.
    EXPECT_FLOAT_EQ(queue.entries[0].scale, 2.f * queue.entries[1].scale);

    // Whole samples: mirror pairs are dropped, reflection and transmission
    // go to their blocks.
    LightSample ls(3, 3.8e-7f, 7.8e-7f);
    for (auto& v : ls.values)
        v = SSVec(1.f);
    struct Case
    {
        V3 l, s;
        int entries;
        int block; // -1: any
    };
    // l points towards the light and s towards the detector. An accepted sample yields two
    // entries, as many as the pair of queuePixels2 calls in the Lambertian test. With symmetrical
    // modes a detector behind the surface records nothing.
    const Case cases[] = {
        {{0.3f, 0.2f, 0.93f}, {-0.3f, -0.2f, 0.93f}, 0, -1},  // mirror reflection
        {{0.3f, 0.2f, -0.93f}, {-0.3f, -0.2f, 0.93f}, 0, -1}, // undeviated transmission
        {{0.5f, 0.1f, 0.86f}, {-0.1f, 0.4f, 0.91f}, 2, 0},    // reflection
        {{0.5f, 0.1f, -0.86f}, {-0.1f, 0.4f, 0.91f}, 2, 1},   // light from behind, detector in front
        {{0.5f, 0.1f, 0.86f}, {-0.1f, 0.4f, -0.91f}, 0, -1},  // light in front, detector behind
    };
    for (const Case& k : cases) {
        queue.clear();
        ls.environmentDirection = k.l.normalized();
        c.queuePixels(&queue, ls, k.s.normalized(), SSVec(1.f));
        ASSERT_EQ(queue.entryCount, static_cast<uint32_t>(k.entries)) << k.l.z << " " << k.s.z;
        // Dividing the image column by the width of one block gives the block. Cases with no
        // entries never get here, so their -1 is not compared.
        for (uint32_t e = 0; e < queue.entryCount; ++e)
            EXPECT_EQ(static_cast<int>((queue.entries[e].pixelIndex % stride) / (C * c.m_storedPhiCount)), k.block);
    }
}

TEST_F(BsdfCapture, BsdfOutputConvertsACaptureResult)
{
    auto capture = std::make_shared<BsdfCaptureInstrument>("c");
    set(*capture, "resolution", "tiny");
    ASSERT_TRUE(capture->prepare(*data));
    auto output = std::dynamic_pointer_cast<BsdfOutput>(capture->defaultOutput());
    ASSERT_TRUE(output);
    const auto [w, h] = capture->activeResolution(0, 0);
    ImageBuffer result = uniformResult({"X", "Y", "Z"}, {0.3f, 0.3f, 0.3f}, w, h);
    // Both buffers carry the same capture, so only the halved height separates the failing
    // conversion from the good one.
    result.instrument = capture;
    auto bsdf = output->getBsdf(result, "measured");
    ASSERT_TRUE(bsdf);
    EXPECT_EQ(bsdf->typeName(), "equisolidtable");
    EXPECT_EQ(bsdf->name(), "measured");

    // A result whose size does not match the capture's layout.
    ImageBuffer wrong = uniformResult({"X", "Y", "Z"}, {0.3f, 0.3f, 0.3f}, w, h / 2);
    wrong.instrument = capture;
    LogScope log;
    EXPECT_FALSE(output->getBsdf(wrong, "measured"));
    EXPECT_TRUE(log.containsPart("Error converting data to an Equisolid BSDF"));
}
