#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfInputFile.h>
#include <ImfStandardAttributes.h>

#include "files/images/exrstreams.h"
#include "files/images/lyricpng.h"
#include "files/images/radiancehdr.h"
#include "nodes/outputs/channelimageoutput.h"
#include "tests/nodes/outputs/outputtestdata.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;

namespace
{
// Blue, green, red and fourth byte of pixel x of row 0.
std::array<int, 4> pixelOf(const AbstractOutput::OutputBuffer& b, int x, int y = 0)
{
    const unsigned char* p = b.row(static_cast<uint32_t>(y)) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}
} // namespace

TEST(ChannelImageOutput, Parameters)
{
    ChannelImageOutput out("o");
    EXPECT_EQ(out.parameters().size(), 11u);
    EXPECT_EQ(out.formats(), (std::vector<std::string>{"png", "jpg", "exr", "hdr"}));
    struct Case
    {
        const char* name;
        Value value;
        bool ok;
    };
    const Case cases[] = {{"colors", Value("Grey"), false}, {"colors", Value("thermal"), true},
                          {"quantity", Value("bsdf"), true}, {"quantity", Value("Raw"), false},
                          {"logdecades", Value(31), false}, {"gridx", Value(0), false},
                          {"gridy", Value("12"), true},     {"logarithmic", Value("yes"), true},
                          {"info", Value("maybe"), false},  {"opencl", Value(1), true},
                          {"channel", Value("G"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(out.setParameter(c.name, c.value), c.ok);
    }
    EXPECT_EQ(out.m_colors, 2);
    EXPECT_EQ(out.m_quantity, 6);
    EXPECT_EQ(out.m_logDecades, 31); // stored, reported as out of range
    EXPECT_EQ(out.m_gridX, 0);
    EXPECT_EQ(out.m_gridY, 12);
    EXPECT_TRUE(out.m_logarithmic);

    const struct
    {
        Value value;
        float stored;
        bool ok;
    } ranges[] = {{Value("abc"), 0.f, false}, {Value(-1.f), -1.f, false}, {Value("2.5 m"), 2.5f, true},
                  {Value(std::vector<float>{1.f, 2.f}), 0.f, false}, {Value(4), 4.f, true}};
    for (const auto& r : ranges) {
        EXPECT_EQ(out.setParameter("rangemax", r.value), r.ok);
        EXPECT_EQ(out.m_rangeMax, r.stored);
    }
}

TEST(ChannelImageOutput, ScalesAndPalettes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> values = {0.5f, 1.f, 3.f, -1.f, nan, 0.01f, 0.1f, 10.f};
    const ImageBuffer r = makeResult({"L"}, 8, 1, [&](int, int x, int) { return values[static_cast<size_t>(x)]; });
    ChannelImageOutput out("o");

    // The empty name shows the first channel; grey, linear, range 1.
    const auto lin = out.image8bit(r, nullptr);
    const int grey[] = {127, 255, 255, 0, 0, 2, 25, 255};
    for (int x = 0; x < 8; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(pixelOf(lin, x), (std::array<int, 4>{grey[x], grey[x], grey[x], 255}));
    }
    // Logarithmic over two decades: 0.01 bottom, 0.1 the middle, 10 clamped.
    out.setParameter("logarithmic", Value(true));
    out.setParameter("logdecades", Value(2));
    const auto log = out.image8bit(r, nullptr);
    EXPECT_EQ(pixelOf(log, 5)[0], 0);
    EXPECT_EQ(pixelOf(log, 6)[0], 127);
    EXPECT_EQ(pixelOf(log, 7)[0], 255);
    EXPECT_EQ(pixelOf(log, 3)[0], 0);

    // The colour scales have 2048 entries: 0.5 on a linear scale is entry 1023.
    ChannelImageOutput hue("h");
    hue.setParameter("colors", Value("hue"));
    const std::vector<float> palette = ChannelImageOutput::loadPalette(1);
    ASSERT_EQ(palette.size(), 2048u * 3);
    const auto h = hue.image8bit(r, nullptr);
    EXPECT_EQ(pixelOf(h, 0)[2], static_cast<int>(std::lround(255.f * palette[1023 * 3])));
    EXPECT_EQ(pixelOf(h, 0)[1], static_cast<int>(std::lround(255.f * palette[1023 * 3 + 1])));
    // Value 1 is the top entry.
    EXPECT_EQ(pixelOf(h, 1)[2], static_cast<int>(std::lround(255.f * palette[2047 * 3])));
    EXPECT_EQ(pixelOf(h, 1)[0], static_cast<int>(std::lround(255.f * palette[2047 * 3 + 2])));

    // A range of 0: positive values at the top, others at the bottom.
    out.setParameter("logarithmic", Value(false));
    out.m_rangeMax = 0.f;
    const auto zero = out.image8bit(r, nullptr);
    EXPECT_EQ(pixelOf(zero, 0)[0], 255);
    EXPECT_EQ(pixelOf(zero, 3)[0], 0);
}

TEST(ChannelImageOutput, ChannelChoiceAndMemory)
{
    ImageBuffer r = makeResult({"A", "B"}, 10, 2, [](int c, int, int) { return c == 0 ? 0.25f : 0.75f; });
    ChannelImageOutput out("o");
    out.setParameter("channel", Value("B"));
    std::vector<unsigned char> memory(2 * 64, 0x11);
    ASSERT_TRUE(out.getImage8bit(r, memory.data()));
    EXPECT_EQ(memory[0], 191);
    for (int b = 40; b < 64; ++b)
        EXPECT_EQ(memory[static_cast<size_t>(b)], 0x11); // padding left alone
    // A name that matches nothing shows the first channel; an absent meta
    // channel shows the bottom of the scale.
    // The host is told once that the name matches nothing; a meta channel's
    // name, even one the result lacks, is no mistake.
    LogCapture::instance().clear();
    out.setParameter("channel", Value("nosuch"));
    EXPECT_EQ(pixelOf(out.image8bit(r, nullptr), 0)[0], 63);
    EXPECT_EQ(out.magicAutoRangeValue(r), out.magicAutoRangeValue(r));
    out.setParameter("channel", Value("variance"));
    EXPECT_EQ(pixelOf(out.image8bit(r, nullptr), 0)[0], 0);
    const auto told = [](const std::string& text) {
        int n = 0;
        for (const auto& e : LogCapture::instance().entries())
            n += e.type == kWarning && e.text.find(text) != std::string::npos;
        return n;
    };
    EXPECT_EQ(told("Output \"o\": the result has no channel \"nosuch\"; its first channel \"A\" is shown"), 1);
    EXPECT_EQ(told("no channel \"variance\""), 0);
    // Gain applies to channel values.
    out.setParameter("channel", Value("A"));
    r.gain = 2.0;
    EXPECT_EQ(pixelOf(out.image8bit(r, nullptr), 0)[0], 127);

    // Nothing to show: no image reported, the memory untouched.
    std::vector<unsigned char> untouched(64, 0x22);
    const ImageBuffer dummy = ImageBuffer::createDummy({Gable::ChannelInfo(0.f, "A")}, 8, 1);
    EXPECT_FALSE(out.getImage8bit(dummy, untouched.data()));
    EXPECT_EQ(untouched[0], 0x22);
    EXPECT_EQ(out.magicAutoRangeValue(dummy), 1.f);
}

TEST(ChannelImageOutput, AutomaticRangeFollowsTheData)
{
    ChannelImageOutput out("o");
    // A uniform image of value v: the histogram of v^4 = m 2^e puts all its
    // weight in the bins e - 1 and e, the best window ends at bin e, and the
    // range is (0.2 2^e)^(1/4): 0.4^(1/4) = 0.7953 for v = 1, 6.4^(1/4) =
    // 1.5905 for v = 2. Values whose fourth powers share an exponent share
    // the range.
    struct Case
    {
        float value, range;
    };
    const Case cases[] = {{1.f, 0.795271f},  {2.f, 1.590541f},       {0.5f, 0.397635f},  {1.5f, 1.124683f},
                          {1.18f, 0.795271f}, {40.f, 30.263731f}, {1e-3f, 7.766316e-4f}, {2e4f, 15495.03f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(out.magicAutoRangeValue(uniformResult({"L"}, {c.value}, 16, 16)), c.range, 1e-4f * c.range);
    }
    // Black gives the default range.
    EXPECT_EQ(out.magicAutoRangeValue(uniformResult({"L"}, {0.f}, 4, 4)), 1.f);
}

TEST(ChannelImageOutput, Files)
{
    std::vector<Gable::ChannelInfo> infos = {{5.5e-7f, "A"}, {0.f, "B"}, {0.f, "C"}, {0.f, "D"}};
    ImageBuffer r(infos, 10, 2);
    for (int c = 0; c < 4; ++c)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 10; ++x)
                r.line(c, y)[x] = 0.1f * static_cast<float>(c + x) + static_cast<float>(y);
    r.gain = 0.5;
    ChannelImageOutput out("o");
    out.setParameter("rangemax", Value(3.f));
    out.setParameter("logarithmic", Value(true));

    // EXR: every channel's light quantity, one wavelength attribute.
    {
        std::stringstream s;
        ASSERT_TRUE(out.writeResult(r, &s, "exr"));
        ExrIStream in(s, "c.exr");
        Imf::InputFile file(in);
        int count = 0;
        for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it)
            ++count;
        EXPECT_EQ(count, 4);
        ASSERT_NE(file.header().findTypedAttribute<Imf::FloatAttribute>("A.wavelength"), nullptr);
        EXPECT_EQ(file.header().findTypedAttribute<Imf::FloatAttribute>("B.wavelength"), nullptr);
        std::vector<float> c(20);
        Imf::FrameBuffer frame;
        frame.insert("C", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(c.data()), 4, 40));
        file.setFrameBuffer(frame);
        file.readPixels(0, 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 10; ++x)
                EXPECT_FLOAT_EQ(c[static_cast<size_t>(y) * 10 + x], r.line(2, y)[x] * 0.5f);
    }
    // PNG: the 8-bit conversion, RGB without alpha.
    {
        std::stringstream s;
        ASSERT_TRUE(out.writeResult(r, &s, "png"));
        const auto bytes = out.image8bit(r, nullptr);
        PngReader reader(&s);
        ASSERT_TRUE(reader.readHeader());
        EXPECT_FALSE(reader.hasAlpha());
        const auto data = reader.readData8bit(true, false);
        ASSERT_EQ(data.size(), 60u);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 10; ++x)
                EXPECT_EQ(data[(static_cast<size_t>(1 - y) * 10 + x) * 3], bytes.row(y)[4 * x + 2]);
    }
    // HDR: the selected channel's quantity, grey, not scaled by the range.
    {
        out.setParameter("channel", Value("B"));
        std::stringstream s;
        ASSERT_TRUE(out.writeResult(r, &s, "hdr"));
        RadianceHdr::Image img;
        ASSERT_TRUE(img.load(s, RendererControl()));
        GableMath::Vec3<float> lut[256];
        img.getExpLUT256(lut);
        const auto& p = img.pixels[1 * 10 + 7]; // top row after loading
        const float expected = r.line(1, 0)[7] * 0.5f;
        EXPECT_NEAR(p.c[0] * lut[p.c[3]].x, expected, expected / 64.f);
        EXPECT_EQ(p.c[0], p.c[1]);
    }
    for (const char* f : {"PNG", "jpeg", ""}) {
        std::stringstream s;
        EXPECT_FALSE(out.writeResult(r, &s, f));
        EXPECT_TRUE(s.str().empty());
    }
    const ImageBuffer dummy = ImageBuffer::createDummy(infos, 4, 4);
    for (const char* f : {"png", "jpg", "exr", "hdr"}) {
        std::stringstream s;
        EXPECT_FALSE(out.writeResult(dummy, &s, f));
        EXPECT_TRUE(s.str().empty());
    }
}

#include "common/common.h"
#include "core/opencl/device.h"

TEST(ChannelImageOutput, DeviceConversionMatchesHost)
{
    const auto devices = opencl::Device::getNamedDevices();
    if (devices.empty())
        GTEST_SKIP() << "no OpenCL device";
    if (!Common::clContext().isValid())
        Common::initialize(true, devices.front().first);
    if (!Common::clContext().isValid())
        GTEST_SKIP() << "no OpenCL context";

    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int width : {1, 13, 300}) {
        SCOPED_TRACE(width);
        ImageBuffer host = makeResult({"A", "B"}, width, 3, [&](int c, int x, int y) {
            if (x == 2 && y == 1)
                return nan;
            return c == 0 ? 0.003f * static_cast<float>(x) + 0.2f * static_cast<float>(y) - 0.1f : 0.5f;
        });
        host.gain = 1.5;
        ImageBuffer device = host;
        device.switchToOpencl();
        ASSERT_TRUE(device.onDevice());
        ChannelImageOutput out("o");
        for (bool logarithmic : {false, true}) {
            SCOPED_TRACE(logarithmic);
            out.setParameter("logarithmic", Value(logarithmic));
            const auto a = out.image8bit(host, nullptr);
            bool converted = false;
            const auto b = out.image8bit(device, nullptr, &converted);
            ASSERT_TRUE(converted);
            // The device picks floor(h * N), the host truncates h * (N - 1):
            // at most one grey level apart.
            for (int y = 0; y < 3; ++y)
                for (int k = 0; k < 4 * width; ++k)
                    ASSERT_NEAR(a.row(y)[k], b.row(y)[k], 1) << "pixel " << k / 4 << " row " << y;
        }
        // A meta channel: its stored values, on the device as on the host.
        out.setParameter("channel", Value("spp"));
        const auto a = out.image8bit(host, nullptr);
        const auto b = out.image8bit(device, nullptr);
        for (int k = 0; k < 4 * width; ++k)
            EXPECT_NEAR(a.row(0)[k], b.row(0)[k], 1);
    }
}
