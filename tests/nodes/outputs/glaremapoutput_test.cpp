/*
 * Checks the glare map output node from its parameters to the bytes it draws and the files it
 * writes. Most cases build a synthetic measurement result, set the node up through setParameter
 * and pass the result to getImage8bit, writeResult or the static rgb_imageBytes. The analysis
 * leaves its findings in two places: a JSON table on the node, and the colour and index maps in
 * the GlareMapUtils singleton, which the overlay reads. Because that singleton outlives a test,
 * the fixture empties its maps before each case. One case fills the maps by hand, so that the
 * blend can be checked against numbers worked out on paper.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <nlohmann/json.hpp>

#include "core/preparedata.h"
#include "files/images/exrstreams.h"
#include "files/images/lyricpng.h"
#include "gabletypes/colortools.h"
#include "nodes/instruments/fisheyecaminstrument.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "nodes/outputs/glaremapoutput.h"
#include "nodes/sensors/energysensor.h"
#include "tests/nodes/outputs/outputtestdata.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

namespace
{
class GlareMap : public ::testing::Test
{
protected:
    // Runs once, before the first fixture object is constructed, so the node types are registered
    // before the data member below is created.
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
    void SetUp() override
    {
        // The analysis state is one per process: start every case without a
        // glare map of an earlier one.
        GlareMapUtils& g = GlareMapUtils::getInstance();
        g.m_glaremap = cv::Mat();
        g.m_indexmap = cv::Mat();
    }

    // A square fisheye result (X, Y, Z) whose luminance is lum(x, y).
    template <class F>
    ImageBuffer fisheyeResult(int side, F lum)
    {
        // The instrument has to be complete before the pixels are made, because the lambda asks it
        // for the factor of each pixel. The result then shares ownership of it, so the camera
        // outlives this function.
        auto cam = std::make_shared<FisheyeCamInstrument>("fisheye");
        cam->setParameter("sensor_ar", Value(1.0));
        cam->m_resolution[0] = cam->m_resolution[1] = side;
        cam->postProcessParameters();
        // EXPECT rather than ASSERT: the fatal macros return without a value and so cannot be used
        // in a function that returns an ImageBuffer.
        EXPECT_TRUE(cam->prepare(*data));
        // Only channel 1 (Y) gets a value; X and Z stay 0. The wanted luminance is divided by the
        // pixel's own factor, so multiplying by that factor gives lum(x, y) again: for a factor of
        // 4 and a luminance of 100, 25 is stored. Where the factor is 0 the pixel stays 0, which
        // avoids a division by zero.
        ImageBuffer r = makeResult({"X", "Y", "Z"}, side, side, [&](int c, int x, int y) {
            const float f = cam->quantityFactor(Gable::QuantitySceneRadiance, x, y, side, side);
            return c == 1 && f > 0.f ? lum(x, y) / f : 0.f;
        });
        r.instrument = cam;
        r.samples = 1.0;
        return r;
    }

    std::unique_ptr<PrepareData> data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
};

// Blue, green, red and fourth byte of pixel (x, y) of an 8-bit picture.
std::array<int, 4> pixelOf(const unsigned char* memory, uint32_t stride, int x, int y)
{
    // The stride counts bytes and may exceed 4 times the width. With a stride of 32, pixel (3, 3)
    // starts at byte 3 * 32 + 12 = 108. The cast makes the row offset a size_t product.
    const unsigned char* p = memory + static_cast<size_t>(y) * stride + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// A bright disc of 12 pixels radius at (cx, cy) on a background of 100 cd/m².
struct Disc
{
    int cx, cy;
    // Compares squared distances, and the rim belongs to the disc: for a centre at (32, 32), pixel
    // (44, 32) gives 144 and is bright, while (45, 32) gives 169 and is background.
    float operator()(int x, int y) const { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= 144 ? 1e5f : 100.f; }
};
} // namespace

TEST_F(GlareMap, ParametersAndFormats)
{
    GlareMapOutput out("g");
    const ParameterList p = out.parameters();
    const char* names[] = {"method",   "minarea",    "value",      "glareindex", "positionindex",
                           "overlay",  "overlayidx", "drawinfo",   "drawgminfo", "outputtype"};
    // Fatal on a mismatch, because the loop below indexes ten entries.
    ASSERT_EQ(p.size(), 10u);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(p[i]->name(), names[i]);
    EXPECT_EQ(out.formats(), (std::vector<std::string>{"jpg", "png"}));
    EXPECT_EQ(out.quantity(), 0);
    EXPECT_EQ(out.getImage8bitICCProfile(), Gable::colorSpaceICCProfile(GableTypes::ColorSpaceSRGB));

    struct Case
    {
        const char* name;
        Value value;
        bool ok;
    };
    // All cases act on the same node in this order, and the field checks below see the state after
    // the last one. For example, "flux" is refused for the method, then "luminance" is accepted
    // and leaves m_method at 1.
    const Case cases[] = {
        {"xwhite", Value(1.7), true},     {"gridx", Value(0), false},     {"rangemax", Value(0.0), false},
        {"method", Value("flux"), false}, {"method", Value("luminance"), true}, {"minarea", Value("abc"), false},
        {"value", Value(-3.0), true},     {"glareindex", Value("gr"), true},    {"positionindex", Value("Guth"), false},
        {"hcc", Value("x"), false},       {"enabled", Value(false), true},      {"bogus", Value(1), false},
        {"filters", Value(1), true},      {"logdecades", Value(31), false},     {"channel", Value("Y"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(out.setParameter(c.name, c.value), c.ok);
    }
    // 1.7 was accepted above, yet the field holds 1: a true return does not mean that the value
    // was stored as given.
    EXPECT_EQ(out.m_white.x, 1.f);
    EXPECT_EQ(out.m_gridX, 0);
    EXPECT_EQ(out.m_rangeMax, 0.f);
    EXPECT_EQ(out.m_method, 1);
    EXPECT_EQ(out.m_minArea, 0);
    EXPECT_EQ(out.m_value, -3.f);
    EXPECT_EQ(out.m_glareIndex, Glare::GR);
    EXPECT_EQ(out.m_positionIndex, Glare::KIM);
    EXPECT_EQ(out.m_hcc, 0.5f);
    EXPECT_EQ(out.m_logDecades, 31);

    // Both coordinates come in one string. A string with a single number is refused as a whole, so
    // x and y change together or not at all.
    EXPECT_TRUE(out.setParameter("white", Value("0.3 0.4")));
    EXPECT_EQ(out.m_white, (GableMath::Vec2<float>{0.3f, 0.4f}));
    EXPECT_FALSE(out.setParameter("white", Value("0.3")));
    EXPECT_EQ(out.m_white, (GableMath::Vec2<float>{0.3f, 0.4f})); // kept

    // Formats follow the mode, depth and colour space.
    ASSERT_TRUE(out.setParameter("depth", Value("32")));
    ASSERT_TRUE(out.setParameter("primaries", Value("adobe")));
    EXPECT_EQ(out.formats(), std::vector<std::string>{"exr"});
    ASSERT_TRUE(out.setParameter("colorspace", Value("srgb")));
    EXPECT_EQ(out.formats(), (std::vector<std::string>{"exr", "hdr"}));
    ASSERT_TRUE(out.setParameter("depth", Value("16")));
    EXPECT_EQ(out.formats(), std::vector<std::string>{"png"});
    // The depth is still 16 here, but this mode offers all four picture formats: the depth limits
    // only the RGB mode's list.
    ASSERT_TRUE(out.setParameter("outputtype", Value("sceneradiance")));
    EXPECT_EQ(out.quantity(), 2);
    EXPECT_EQ(out.formats(), (std::vector<std::string>{"png", "jpg", "exr", "hdr"}));
    EXPECT_TRUE(out.getImage8bitICCProfile().empty());
    ASSERT_TRUE(out.setParameter("outputtype", Value("table")));
    EXPECT_EQ(out.formats(), std::vector<std::string>{"csv"});
    EXPECT_EQ(out.quantity(), 0);
    EXPECT_TRUE(out.getImage8bitICCProfile().empty());

    // A copy keeps the fields.
    std::unique_ptr<AbstractSceneNode> copy(out.clone());
    // The unique_ptr owns the clone; g only borrows it and is valid as long as copy lives.
    auto* g = dynamic_cast<GlareMapOutput*>(copy.get());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->m_outputType, GlareMapOutput::TableMode);
    EXPECT_EQ(g->m_white, out.m_white);
    EXPECT_EQ(g->typeName(), "glaremap");
}

TEST_F(GlareMap, TableModeWritesTheVariance)
{
    GlareMapOutput out("g");
    ASSERT_TRUE(out.setParameter("outputtype", Value("table")));
    ImageBuffer r = uniformResult({"Y"}, {5.f}, 3, 2);
    PixBuffer<float> variance(3, 2), spp(3, 2);
    // Each value names its cell, row times ten plus column, so swapped axes or a reversed row
    // order would show in the text.
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x)
            variance.row(y)[x] = static_cast<float>(10 * y + x), spp.row(y)[x] = 1.f;
    r.setVarianceInfo(variance, spp);
    r.gain = 3.0; // the table holds the variance without the gain

    // The log capture is shared, so it is cleared first; otherwise a message from earlier could
    // satisfy the check.
    LogCapture::instance().clear();
    std::ostringstream wrong;
    EXPECT_FALSE(out.writeResult(r, &wrong, "txt"));
    EXPECT_TRUE(LogCapture::instance().contains(kWarning, "Wrong result file format for Table Output"));
    EXPECT_TRUE(wrong.str().empty());
    std::ostringstream s;
    ASSERT_TRUE(out.writeResult(r, &s, "csv"));
    // Cells are separated by tabs, each row ends with a newline and row 0 comes first. A gain
    // applied to the table would change every cell but the first, which is 0.
    EXPECT_EQ(s.str(), "0\t1\t2\n10\t11\t12\n");
    // No variance: unknown cells, never memory the result lacks.
    ImageBuffer bare = uniformResult({"Y"}, {5.f}, 2, 1);
    bare.metaChannels.erase(ImageBuffer::MetaVariance);
    std::ostringstream none;
    ASSERT_TRUE(out.writeResult(bare, &none, "csv"));
    EXPECT_EQ(none.str(), "nan\tnan\n");

    // Set directly on the field to reach the writer's branch for a mode it does not know. The
    // stream still holds the earlier table, so only the return value and the log are checked.
    out.m_outputType = 7;
    LogCapture::instance().clear();
    EXPECT_FALSE(out.writeResult(r, &s, "csv"));
    EXPECT_TRUE(LogCapture::instance().contains(kWarning, "GlareMap : Something wrong happened"));
}

TEST_F(GlareMap, DisplayPictureRunsTheAnalysis)
{
    const int side = 64;
    const ImageBuffer r = fisheyeResult(side, Disc{32, 32});
    GlareMapOutput out("g");
    ASSERT_TRUE(out.setParameter("minarea", Value(50)));
    const uint32_t stride = 4 * side;
    std::vector<unsigned char> plain(stride * side), marked(stride * side);
    // This call also runs the analysis, so the JSON table must be read after it.
    ASSERT_TRUE(out.getImage8bit(r, plain.data()));

    const nlohmann::json table = nlohmann::json::parse(out.jsonResult());
    for (const char* key : {"ev", "global_glare", "global_glare_level", "glaremap", "indexmap", "sources_count", "ymed"})
        EXPECT_TRUE(table.contains(key)) << key;
    ASSERT_EQ(table["sources_count"].get<int>(), 1);
    // These checks must be fatal: the table is const, and reading a missing key of a const JSON
    // object with [] is undefined behaviour.
    ASSERT_TRUE(table.contains("0"));
    const nlohmann::json& source = table["0"];
    for (const char* key : {"contrast", "glare", "intensity", "level", "omega", "phi", "posIdx", "posX", "posY", "theta"})
        EXPECT_TRUE(source.contains(key)) << key;
    // One pixel of tolerance for the position; the luminances below may be off by 1 %, that is
    // 1000 of 1e5 and 1 of 100.
    EXPECT_NEAR(source["posX"].get<int>(), 32, 1);
    EXPECT_NEAR(source["posY"].get<int>(), 32, 1);
    EXPECT_NEAR(source["intensity"].get<double>(), 1e5, 1e3);
    EXPECT_NEAR(table["ymed"].get<double>(), 100.0, 1.0);
    EXPECT_GT(table["global_glare"].get<double>(), 0.0);

    // With the overlay, source pixels are half picture, half source colour;
    // the rest of the picture stays.
    ASSERT_TRUE(out.setParameter("overlay", Value(true)));
    // Same result and settings as for the plain picture, except for the overlay, so any difference
    // between the two buffers comes from it.
    ASSERT_TRUE(out.getImage8bit(r, marked.data()));
    const GlareMapUtils& g = GlareMapUtils::getInstance();
    // Guards the pixel reads below, since at<> checks its indices only in debug builds of OpenCV.
    ASSERT_EQ(g.m_glaremap.rows, side);
    // The map's bytes are in the same blue, green, red order as those of pixelOf, so index c means
    // the same channel in both.
    const cv::Vec3b colour = g.m_glaremap.at<cv::Vec3b>(32, 32);
    // A nonzero index marks a pixel as part of a source; 0 means background.
    ASSERT_NE(g.m_indexmap.at<uint8_t>(32, 32), 0);
    const auto a = pixelOf(plain.data(), stride, 32, 32), b = pixelOf(marked.data(), stride, 32, 32);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(b[c], 0.5 * a[c] + 0.5 * colour[c], 1.0) << c;
    EXPECT_EQ(b[3], 255);
    // Row 4 is 28 pixels from the centre of the disc, well outside its radius of 12, so this pixel
    // must be identical in both pictures.
    EXPECT_EQ(pixelOf(plain.data(), stride, 32, 4), pixelOf(marked.data(), stride, 32, 4));

    // The channel mode shows Y through the grey scale, with the same overlay.
    ASSERT_TRUE(out.setParameter("outputtype", Value("sceneradiance")));
    ASSERT_TRUE(out.setParameter("channel", Value("Y")));
    ASSERT_TRUE(out.setParameter("rangemax", Value(200.0)));
    ASSERT_TRUE(out.getImage8bit(r, marked.data()));
    // 100 / 200 * 255 is 127.5, which ends as 127.
    EXPECT_EQ(pixelOf(marked.data(), stride, 32, 4), (std::array<int, 4>{127, 127, 127, 255})); // 100 of 200
    const auto m = pixelOf(marked.data(), stride, 32, 32); // white, half source colour
    // The luminance of 1e5 lies far above the range of 200, so the grey scale gives 255 before the
    // blend. The mean is cut to an integer: a source channel of 0 gives 127, one of 255 stays 255.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(m[c], (255 + colour[c]) / 2) << c;

    // The table mode updates the table but draws nothing.
    out.setJsonResult("");
    ASSERT_TRUE(out.setParameter("outputtype", Value("table")));
    EXPECT_FALSE(out.getImage8bit(r, marked.data()));
    EXPECT_FALSE(out.jsonResult().empty());
}

TEST_F(GlareMap, RefusesResultsTheAnalysisCannotTake)
{
    GlareMapOutput out("g");
    // A marker text: the analysis replaces the table, so finding it unchanged shows that the
    // refusal came first. The picture memory is filled with 7 for the same purpose.
    out.setJsonResult("kept");
    std::vector<unsigned char> memory(4 * 32 * 32, 7);

    auto rect = std::make_shared<IdealRectCamInstrument>("cam");
    // Channels and size match an acceptable result, which leaves the kind of instrument as the
    // reason for the refusal.
    rect->m_resolution[0] = rect->m_resolution[1] = 32;
    ImageBuffer notFisheye = uniformResult({"X", "Y", "Z"}, {1.f, 1.f, 1.f}, 32, 32);
    notFisheye.instrument = rect;
    ImageBuffer energy = fisheyeResult(32, [](int, int) { return 1.f; });
    // The result holds its instrument as a pointer to const, hence the cast before another sensor
    // can be attached.
    std::const_pointer_cast<AbstractInstrument>(energy.instrument)->setChild(std::make_shared<EnergySensor>("sensor"));
    ImageBuffer placeholder = ImageBuffer::createDummy({Gable::ChannelInfo(0.f, "Y")}, 32, 32);
    // The fisheye result is a temporary, but the shared pointer keeps its camera alive. The
    // placeholder thus has a suitable instrument and is refused for being a placeholder.
    placeholder.instrument = fisheyeResult(32, [](int, int) { return 1.f; }).instrument;
    ImageBuffer noInstrument = uniformResult({"Y"}, {1.f}, 32, 32);

    // Pointers, because a list of the buffers themselves would copy them.
    for (const ImageBuffer* r : {&notFisheye, &energy, &placeholder, &noInstrument}) {
        EXPECT_FALSE(out.getImage8bit(*r, memory.data()));
        EXPECT_EQ(out.jsonResult(), "kept");
    }
    // The result itself would do here; it is the missing target memory that must be refused.
    EXPECT_FALSE(out.getImage8bit(fisheyeResult(32, [](int, int) { return 1.f; }), nullptr));
    EXPECT_EQ(memory, std::vector<unsigned char>(4 * 32 * 32, 7));
    // The writers refuse placeholders too, whatever the mode.
    for (const char* mode : {"rgbimage", "sceneradiance"}) {
        ASSERT_TRUE(out.setParameter("outputtype", Value(mode)));
        for (const char* format : {"png", "jpg", "exr", "hdr"}) {
            std::ostringstream s;
            EXPECT_FALSE(out.writeResult(placeholder, &s, format)) << mode << " " << format;
            EXPECT_TRUE(s.str().empty());
        }
    }
}

TEST_F(GlareMap, RgbOverlayBlendsTheBlurredSourceColour)
{
    // A 2 x 2 red source at (3..4, 3..4) of an 8 x 8 picture of grey 0.25.
    GlareMapUtils& g = GlareMapUtils::getInstance();
    // Filled by hand instead of by an analysis: rgb_imageBytes takes whatever maps the singleton
    // holds, which makes the blend predictable.
    g.m_glaremap = cv::Mat::zeros(8, 8, CV_8UC3);
    g.m_indexmap = cv::Mat::zeros(8, 8, CV_8UC1);
    // OpenCV colours are blue, green, red, so this is pure red. The rectangle is given as x, y,
    // width and height and covers pixels 3 and 4 in both directions.
    g.m_glaremap(cv::Rect(3, 3, 2, 2)).setTo(cv::Scalar(0, 0, 255));
    g.m_indexmap(cv::Rect(3, 3, 2, 2)).setTo(1);
    const ImageBuffer r = uniformResult({"R", "G", "B"}, {0.25f, 0.25f, 0.25f}, 8, 8);
    const GableMath::Vec2<float> white{0.31271f, 0.32902f};
    using D = GlareMapOutput;

    // Linear floats: the corner of the source sees 3/4 of red across and 3/4 down.
    const auto linear = D::rgb_imageBytes(r, GableTypes::ColorSpaceSRGB, D::Depth32, white, 0.f, true, nullptr);
    ASSERT_FALSE(linear.empty());
    // At 32 bits a row holds its channels one after another, each taking a quarter of the stride
    // in bytes; p selects the channel and x the float within it.
    auto plane = [&](int p, int x, int y) { return reinterpret_cast<const float*>(linear.row(y) + p * linear.stride / 4)[x]; };
    // 3/4 * 3/4 = 0.5625 of red is left after the blur, so the pixel becomes 0.125 + 0.28125 =
    // 0.40625. Green and blue get nothing from a red source and fall to 0.125.
    EXPECT_FLOAT_EQ(plane(0, 3, 3), 0.5f * 0.25f + 0.5f * 0.5625f);
    EXPECT_FLOAT_EQ(plane(1, 3, 3), 0.5f * 0.25f);
    EXPECT_FLOAT_EQ(plane(2, 4, 4), 0.5f * 0.25f);
    // Only pixels marked in the index map are blended, so the direct neighbours keep exactly 0.25
    // even though the blur reaches over the edge.
    EXPECT_FLOAT_EQ(plane(0, 2, 3), 0.25f); // outside the source
    EXPECT_FLOAT_EQ(plane(0, 5, 4), 0.25f);

    // 8 bits: the blend of the curve's output.
    const auto bare = D::rgb_imageBytes(r, GableTypes::ColorSpaceSRGB, D::Depth8, white, 0.f, false, nullptr);
    const auto marked = D::rgb_imageBytes(r, GableTypes::ColorSpaceSRGB, D::Depth8, white, 0.f, true, nullptr);
    ASSERT_FALSE(bare.empty());
    const auto base = pixelOf(bare.data(), bare.stride, 3, 3), over = pixelOf(marked.data(), marked.stride, 3, 3);
    // The source colour is added without passing through the curve: 0.5625 of 255 is 143.4, and
    // half of that, 71.7, is added to half of the picture's red byte. Index 2 is red.
    EXPECT_NEAR(over[2], 0.5 * base[2] + 0.5 * 255 * 0.5625, 1.0);
    EXPECT_NEAR(over[0], 0.5 * base[0], 1.0);
    EXPECT_EQ(pixelOf(bare.data(), bare.stride, 2, 3), pixelOf(marked.data(), marked.stride, 2, 3));

    // A glare map of another size is not drawn.
    const ImageBuffer wide = uniformResult({"R", "G", "B"}, {0.25f, 0.25f, 0.25f}, 9, 8);
    const auto a = D::rgb_imageBytes(wide, GableTypes::ColorSpaceSRGB, D::Depth8, white, 0.f, false, nullptr);
    const auto b = D::rgb_imageBytes(wide, GableTypes::ColorSpaceSRGB, D::Depth8, white, 0.f, true, nullptr);
    // Compares whole rows, including any bytes beyond the picture width.
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), static_cast<size_t>(a.stride) * a.height));
    // Without a glare map the overlay changes nothing.
    g.m_glaremap = cv::Mat();
    const auto c = D::rgb_imageBytes(r, GableTypes::ColorSpaceSRGB, D::Depth8, white, 0.f, true, nullptr);
    EXPECT_EQ(0, std::memcmp(bare.data(), c.data(), static_cast<size_t>(c.stride) * c.height));
    // The automatic range: 1 for a channel that is 0 everywhere; for a
    // uniform 1 the 40-bin window ending at 1 (q^4 = 1 splits over two bins).
    GlareMapOutput out("g");
    ASSERT_TRUE(out.setParameter("quantity", Value("raw")));
    ASSERT_TRUE(out.setParameter("channel", Value("G")));
    // Red is 1 here, but only the selected channel G counts.
    EXPECT_EQ(out.magicAutoRangeValue(uniformResult({"R", "G"}, {1.f, 0.f}, 4, 4)), 1.f);
    // The fourth root takes the bin position back from q^4 to q: 0.4 becomes about 0.795, so the
    // range ends below the uniform value of 1.
    EXPECT_NEAR(out.magicAutoRangeValue(uniformResult({"R", "G"}, {0.f, 1.f}, 4, 4)), std::pow(0.4, 0.25), 1e-5);
    // The compression toward the hue of the shared picture code.
    const ImageBuffer over1 = uniformResult({"R", "G", "B"}, {2.f, 1.f, 0.f}, 1, 1);
    const auto q = D::rgb_imageBytes(over1, GableTypes::ColorSpaceSRGB, D::Depth32, white, 1.f, false, nullptr);
    // One pixel would need 16 bytes, but each of the four planes is padded to 32. Code that reads
    // the rows must use the stride, not the width.
    EXPECT_EQ(q.stride, 32u * 4u);
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(q.row(0))[0], 2.f); // 32 bits: linear, uncompressed
    // 8 bits: (2, 1, 0) becomes the colour of luma 0.9278 whose largest
    // channel is 1, about (1, 0.91601, 0.83201), then the sRGB curve.
    const auto q8 = D::rgb_imageBytes(over1, GableTypes::ColorSpaceSRGB, D::Depth8, white, 1.f, false, nullptr);
    auto srgb = [](double v) { return 255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055); };
    const auto p8 = pixelOf(q8.data(), q8.stride, 0, 0);
    EXPECT_EQ(p8[2], 255);
    EXPECT_NEAR(p8[1], srgb(0.91601), 1.0);
    EXPECT_NEAR(p8[0], srgb(0.83201), 1.0);
}

TEST_F(GlareMap, FilesReadBackWithTheirSize)
{
    const ImageBuffer r = fisheyeResult(24, [](int, int) { return 50.f; });
    GlareMapOutput out("g");
    // RGB PNG (8 and 16 bits) and EXR.
    for (const char* depth : {"8", "16"}) {
        ASSERT_TRUE(out.setParameter("depth", Value(depth)));
        std::stringstream s;
        ASSERT_TRUE(out.writeResult(r, &s, "png"));
        // Reads from the stream just written; a stringstream keeps a separate read position that
        // starts at 0, so no rewind is needed.
        PngReader reader(&s);
        ASSERT_TRUE(reader.readHeader());
        EXPECT_EQ(reader.width(), 24);
        EXPECT_EQ(reader.height(), 24);
        EXPECT_EQ(reader.bitDepth(), depth[0] == '8' ? 8 : 16);
        EXPECT_FALSE(reader.hasAlpha());
    }
    {
        std::stringstream s;
        // The depth is still 16 from the loop above; the EXR is written all the same.
        ASSERT_TRUE(out.writeResult(r, &s, "exr"));
        // The input file reads through this adapter, so the adapter and the stream must outlive
        // it; the order of declaration ensures that.
        ExrIStream in(s, "g.exr");
        Imf::InputFile file(in);
        const auto box = file.header().dataWindow();
        // Both corners of the data window are inclusive, so 0 to 23 means 24 pixels.
        EXPECT_EQ(box.max.x - box.min.x + 1, 24);
        EXPECT_EQ(box.max.y - box.min.y + 1, 24);
        std::vector<std::string> names;
        for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it)
            names.push_back(it.name());
        // OpenEXR keeps the channel list sorted by name, hence B, G, R.
        EXPECT_EQ(names, (std::vector<std::string>{"B", "G", "R"}));
    }
    // Format names must match exactly: "JPG" and "jpeg" are refused although "jpg" is a format of
    // this node, and a refusal leaves the stream empty.
    for (const char* format : {"JPG", "jpeg", "tif"}) {
        std::ostringstream s;
        EXPECT_FALSE(out.writeResult(r, &s, format));
        EXPECT_TRUE(s.str().empty());
    }
    // Channel mode: the PNG of the picture, the EXR of every channel.
    ASSERT_TRUE(out.setParameter("outputtype", Value("sceneradiance")));
    {
        std::stringstream s;
        ASSERT_TRUE(out.writeResult(r, &s, "png"));
        PngReader reader(&s);
        ASSERT_TRUE(reader.readHeader());
        EXPECT_EQ(reader.width(), 24);
        EXPECT_EQ(reader.height(), 24);
    }
    {
        std::stringstream s;
        ASSERT_TRUE(out.writeResult(r, &s, "exr"));
        ExrIStream in(s, "g.exr");
        Imf::InputFile file(in);
        int count = 0;
        for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it)
            ++count;
        // X, Y and Z are all stored, not just the one channel that the picture shows.
        EXPECT_EQ(count, 3);
    }
    {
        std::ostringstream s;
        EXPECT_TRUE(out.writeResult(r, &s, "hdr"));
        EXPECT_FALSE(s.str().empty());
    }
}
