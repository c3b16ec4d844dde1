/*
 * Tests what the cameras share: parameter rules, the sensor density, the three pixel filters and
 * the step that puts a light sample into a PixQueue. A sensor point passes through forEachPixel,
 * which hands out a column, a row, a row factor and a filter weight; queuePixels turns these into
 * queue entries that share one slot of channel values. The filter tests go through splat, which
 * fills camera fields directly and skips preparation, whereas the row factor and queue tests
 * prepare a real camera first because its row factors are computed there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "core/bounce.h"
#include "core/lightsample.h"
#include "core/pixqueue.h"
#include "nodes/instruments/defaultrawinstrument.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "tests/nodes/instruments/instrumenttesttools.h"
#include "tests/support/logcapture.h"

namespace
{
class CameraBase : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

// One callback of forEachPixel without its row factor. The same pixel may occur more than once in
// a footprint, so weights have to be added up per pixel.
struct Entry
{
    int col, row;
    float weight;
};

// A camera of W x H pixels over the unit image rectangle [0, 1]^2.
std::vector<Entry> splat(int filter, int W, int H, float x, float y)
{
    DefaultRawInstrument cam("c");
    cam.m_pixelFilter = filter;
    cam.m_resolution[0] = W;
    cam.m_resolution[1] = H;
    // Stands in for preparation, which would otherwise fill this table. It needs one element per
    // row, and 1 keeps the weights free of any sensor scale.
    cam.m_rowFactors.assign(static_cast<size_t>(H), 1.f);
    std::vector<Entry> out;
    cam.forEachPixel(V3(x, y, 0.f), [&](int c, int r, float f, float w) {
        EXPECT_EQ(f, 1.f);
        out.push_back({c, r, w});
    });
    return out;
}

float total(const std::vector<Entry>& entries)
{
    float s = 0.f;
    for (const Entry& e : entries)
        s += e.weight;
    return s;
}
} // namespace

TEST_F(CameraBase, SetterRules)
{
    struct Case
    {
        const char* name;
        GableTypes::Value value;
        bool ok;
    };
    IdealRectCamInstrument cam("c");
    const Case cases[] = {
        {"wlmin", GableTypes::Value("abc"), false}, {"wlmax", GableTypes::Value(2.0), false},
        {"xresolution", GableTypes::Value("x"), false}, {"yresolution", GableTypes::Value(100), true},
        {"pixelfilter", GableTypes::Value("gauss"), false}, {"pixelfilter", GableTypes::Value("box"), true},
        {"shutter", GableTypes::Value(-1.0), false}, {"sensor_shift_x", GableTypes::Value(12.0), false},
        {"sensor_shift_y", GableTypes::Value("no"), false}, {"theta", GableTypes::Value(1.0), true},
        {"Polarized", GableTypes::Value(true), true}, {"nonsense", GableTypes::Value(1.0), false},
    };
    // Start away from the defaults, so that a restored default can be told from a value that was
    // merely left alone.
    cam.m_wlMin = 4e-7f;
    cam.m_resolution[0] = 10;
    // All cases act on one camera in order, so "box" follows the refused "gauss", and the checks
    // below see the sum of all calls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cam.setParameter(c.name, c.value), c.ok);
    }
    EXPECT_FLOAT_EQ(cam.m_wlMin, 3.8e-7f);  // a failed conversion restores the default
    EXPECT_FLOAT_EQ(cam.m_wlMax, 7.8e-7f);  // outside its range: refused, not clamped
    EXPECT_EQ(cam.m_resolution[0], 640);
    EXPECT_EQ(cam.m_resolution[1], 100);
    EXPECT_EQ(cam.m_pixelFilter, 0);
    EXPECT_FLOAT_EQ(cam.m_shutter, 0.01f);
    EXPECT_FLOAT_EQ(cam.m_sensorShiftX, 0.f); // refused, not clamped
    EXPECT_FLOAT_EQ(cam.m_sensorShiftY, 0.f);

    // NaN needs its own case because every ordered comparison with it is false, so a plain test
    // for values <= 0 would let it through.
    for (double bad : {0.0, -2.0, std::nan("")}) {
        cam.setAspectRatio(bad);
        cam.setSensorWidth(bad);
    }
    EXPECT_FLOAT_EQ(cam.m_aspectRatio, 1.3333f);
    EXPECT_FLOAT_EQ(cam.m_sensorWidth, 0.036f);
    cam.setAspectRatio(1.5);
    EXPECT_FLOAT_EQ(cam.m_aspectRatio, 1.5f);
}

TEST_F(CameraBase, ParametersListTheBaseSixFirst)
{
    DefaultRawInstrument raw("r");
    const ParameterList list = raw.parameters();
    const char* expected[] = {"xresolution", "yresolution", "shutter", "wlmin", "wlmax", "pixelfilter"};
    // Fatal on purpose: the loop below indexes six elements.
    ASSERT_EQ(list.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(list[i]->name(), expected[i]);
}

TEST_F(CameraBase, SensorPdfIsTheInverseSampleArea)
{
    DefaultRawInstrument cam("c");
    EXPECT_FLOAT_EQ(cam.sensorPdf(), 1.f);
    // The rectangle holds the x and y minimum, then the x and y maximum: 2 wide times 0.25 high is
    // 0.5, so the density is 2.
    cam.m_sampleRect = {-1.f, 0.f, 1.f, 0.25f};
    EXPECT_FLOAT_EQ(cam.sensorPdf(), 2.f);
    // Minimum above maximum means an empty rectangle. Multiplying the two negative sides would
    // give an area of 1, so the emptiness has to be detected before the division.
    cam.m_sampleRect = {1.f, 1.f, 0.f, 0.f};
    EXPECT_TRUE(std::isinf(cam.sensorPdf()));
    EXPECT_EQ(cam.getMaskValue(V3(0.3f, 0.7f, 0.f)), 1.f);
}

TEST_F(CameraBase, BoxFilter)
{
    // Column from the left, row from the top.
    auto e = splat(0, 4, 2, 0.3f, 0.8f);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].col, 1);
    EXPECT_EQ(e[0].row, 0);
    EXPECT_EQ(e[0].weight, 1.f);
    EXPECT_TRUE(splat(0, 4, 2, 1.f, 0.5f).empty()); // the right edge maps past the last column
}

TEST_F(CameraBase, BilinearFilterConservesWeight)
{
    for (float x : {0.05f, 0.3f, 0.5f, 0.99f, 1.f})
        for (float y : {0.f, 0.2f, 0.77f, 1.f}) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const auto e = splat(1, 5, 4, x, y);
            // The footprint is four entries even at the border, where neighbours outside the image
            // fold back onto border pixels instead of being dropped. That is what keeps the total
            // at 1.
            ASSERT_EQ(e.size(), 4u);
            EXPECT_NEAR(total(e), 1.f, 1e-6f);
            for (const Entry& en : e) {
                EXPECT_GE(en.col, 0);
                EXPECT_LT(en.col, 5);
                EXPECT_GE(en.row, 0);
                EXPECT_LT(en.row, 4);
            }
        }
    // The left half of the first column keeps everything in column 0.
    for (const Entry& en : splat(1, 5, 4, 0.05f, 0.5f))
        EXPECT_EQ(en.col, 0);
    // A pixel centre puts all its weight on its own pixel.
    std::map<std::pair<int, int>, float> sum;
    // 0.375 * 4 = 1.5 is the centre of column 1, and (1 - 0.625) * 4 = 1.5 that of row 1. The map
    // adds up entries because the other three are present too, with weights near zero.
    for (const Entry& en : splat(1, 4, 4, 0.375f, 0.625f))
        sum[{en.col, en.row}] += en.weight;
    EXPECT_NEAR((sum[{1, 1}]), 1.f, 1e-6f);
}

TEST_F(CameraBase, MitchellNetravaliFootprint)
{
    // The B = C = 1/3 cubic: k(0) = 8/9, k(1) = 1/18, k(2) = 0; its integer
    // translates sum to 1, so an interior pixel centre gets 1 in total.
    const auto e = splat(2, 9, 9, 4.5f / 9.f, 4.5f / 9.f);
    // At a pixel centre the neighbours two away have k(2) = 0 and are left out, which leaves 3 x
    // 3. In one axis the weights are 1/18 + 8/9 + 1/18 = 1.
    ASSERT_EQ(e.size(), 9u);
    EXPECT_NEAR(total(e), 1.f, 1e-5f);
    for (const Entry& en : e)
        if (en.col == 4 && en.row == 4) {
            // The filter is separable, so the centre gets k(0) squared, (8/9) * (8/9).
            EXPECT_NEAR(en.weight, 64.f / 81.f, 1e-6f);
        }
    // Between pixel centres the footprint is four wide.
    const auto f = splat(2, 9, 9, 4.25f / 9.f, 4.75f / 9.f);
    EXPECT_EQ(f.size(), 16u);
    EXPECT_NEAR(total(f), 1.f, 1e-5f);
}

TEST_F(CameraBase, MitchellNetravaliGivesEveryPixelOfAUniformSceneItsWeight)
{
    // Sensor points spread evenly over the image: every pixel, the border
    // ones too, takes on average the weight of one sample per pixel, as the
    // box and bilinear filters give it.
    for (const auto& [W, H] : {std::pair{9, 7}, std::pair{3, 1}, std::pair{2, 5}}) {
        SCOPED_TRACE(testing::Message() << W << " x " << H);
        const int n = 40; // points per pixel and axis
        std::vector<double> sum(static_cast<size_t>(W * H), 0.0);
        for (int a = 0; a < W * n; ++a)
            for (int b = 0; b < H * n; ++b)
                for (const Entry& e : splat(2, W, H, (a + 0.5f) / static_cast<float>(W * n),
                                            (b + 0.5f) / static_cast<float>(H * n)))
                    sum[static_cast<size_t>(e.row * W + e.col)] += e.weight;
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c)
                EXPECT_NEAR(sum[static_cast<size_t>(r * W + c)] / (n * n), 1.0, 2e-3) << c << ", " << r;
    }
}

TEST_F(CameraBase, RowFactorsArePixelsPerSensorArea)
{
    IdealRectCamInstrument cam("c");
    cam.m_resolution[0] = 64;
    cam.m_resolution[1] = 48;
    ASSERT_TRUE(prepareCamera(cam, *data));
    ASSERT_EQ(cam.m_rowFactors.size(), 48u);
    // Sensor width times height, where the height is the width divided by the aspect ratio.
    const float area = 0.036f * 0.036f / 1.3333f;
    // Comparing the product rather than the factor keeps the numbers small: the factor itself is
    // about 3.2e6, where neighbouring floats are 0.25 apart.
    EXPECT_NEAR(cam.m_rowFactors[7] * area, 64.f * 48.f, 1e-2f);
}

TEST_F(CameraBase, DefaultRawInstrumentIsNotRenderable)
{
    DefaultRawInstrument raw("default_instrument");
    EXPECT_EQ(raw.quantities(), std::vector<Gable::Quantity>{Gable::QuantityRaw});
    EXPECT_EQ(raw.quantityFactor(Gable::QuantityRaw, 0, 0, 1, 1), 1.f);
    EXPECT_TRUE(std::isnan(raw.quantityFactor(Gable::QuantitySceneRadiance, 0, 0, 1, 1)));
    InstrumentSample s;
    s.weight = 0.5f;
    // This instrument has no sensor response to apply, so the weight set before the call must
    // survive it.
    raw.setBounce(&s, Bounce());
    EXPECT_EQ(s.weight, 0.5f);
    LogScope log;
    EXPECT_FALSE(raw.prepareType(*data));
    EXPECT_TRUE(log.containsPart("DefaultRawInstrument should never been used in rendering"));
}

TEST_F(CameraBase, QueuePixelsWritesOneSlotAndItsFootprint)
{
    IdealRectCamInstrument cam("c");
    cam.m_resolution[0] = 4;
    cam.m_resolution[1] = 3;
    ASSERT_TRUE(prepareCamera(cam, *data));
    LightSample sample(3, 3.8e-7f, 7.8e-7f);
    sample.wavelengthStep = 0.125f; // eight lanes of 1/8: a value is its lane average
    // Distinct channel values expose swapped channels, and their squares give 1 + 4 + 9 = 14 in
    // the element after the last channel.
    sample.values = {SSVec(1.f), SSVec(2.f), SSVec(3.f)};
    PixQueue queue(3, 4);
    const V3 centre = cam.pixelCentre(1, 2, 4, 3);
    cam.queuePixels(&queue, sample, centre, SSVec(1.f));
    // The four entries of the footprint refer to the same stored values and differ in pixel and
    // weight. At a pixel centre one of them carries nearly all the weight.
    ASSERT_EQ(queue.entryCount, 4u);
    float weights = 0.f;
    for (uint32_t i = 0; i < queue.entryCount; ++i) {
        const PixQueueEntry& e = queue.entries[i];
        weights += e.weight;
        if (e.weight > 0.5f) {
            EXPECT_EQ(e.pixelIndex, 2u * 4u + 1u); // row 2 from the top, column 1
        }
        EXPECT_EQ(e.scale, cam.m_rowFactors[0]);
        const float* v = queue.slotValues(e);
        EXPECT_FLOAT_EQ(v[0], 1.f);
        EXPECT_FLOAT_EQ(v[2], 3.f);
        EXPECT_FLOAT_EQ(v[3], 14.f); // the sum of squares
    }
    EXPECT_FLOAT_EQ(weights, 1.f);

    // Outside the image, or with a value that is not finite: nothing.
    PixQueue other(3, 4);
    // Missing the image is an ordinary outcome, so it leaves no entry and does not count as a
    // trapped sample.
    cam.queuePixels(&other, sample, V3(1.f, 0.f, 0.f), SSVec(1.f));
    EXPECT_EQ(other.trappedSamples, 0u);
    // One infinite channel is enough to discard the whole sample; the finite channels are not
    // queued either.
    sample.values[1] = SSVec(std::numeric_limits<float>::infinity());
    LogScope log;
    cam.queuePixels(&other, sample, centre, SSVec(1.f));
    cam.queuePixels(&other, sample, centre, SSVec(1.f));
    EXPECT_EQ(other.entryCount, 0u);
    // Counted in the thread's queue, not logged per sample.
    EXPECT_EQ(other.trappedSamples, 2u);
    // The queue keeps the first offending value next to the count, so a later report can show an
    // example.
    EXPECT_EQ(other.firstTrappedValue, std::numeric_limits<float>::infinity());
    EXPECT_FALSE(log.containsPart("Numerical Error trapped"));
}
