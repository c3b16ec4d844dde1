#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include "common/common.h"
#include "core/preparedata.h"
#include "files/images/lyricpng.h"
#include "nodes/bsdfs/equisolidtablebsdf.h"
#include "nodes/bsdfs/rusinkiewicztablebsdf.h"
#include "nodes/instruments/bsdfcaptureinstrument.h"
#include "nodes/outputs/bsdfoutput.h"
#include "nodes/spectra/squarespectrum.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/nodes/outputs/outputtestdata.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

using GableTypes::Value;
using BsdfTest::dir;

TEST(BsdfOutput, Parameters)
{
    BsdfOutput out("b");
    EXPECT_EQ(out.formats(), (std::vector<std::string>{"lybin", "lyxml", "png"}));
    EXPECT_EQ(out.quantity(), 6);
    EXPECT_EQ(out.quantityString(), "bsdf");
    struct Case
    {
        const char* text;
        GableMath::Vec3<float> light;
        bool ok;
    };
    const Case cases[] = {{"0 0 2", {0.f, 0.f, 1.f}, true}, {"0 0 0", {0.f, 0.f, 0.f}, true},
                          {"1 2", {0.4472136f, 0.8944272f, 0.f}, false},
                          // A component that is not finite is refused, the direction stays.
                          {"nan 0 1", {0.4472136f, 0.8944272f, 0.f}, false},
                          {"1e30 1e30 0", {0.4472136f, 0.8944272f, 0.f}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(out.setParameter("light", Value(c.text)), c.ok);
        EXPECT_NEAR(out.m_light.x, c.light.x, 1e-6f);
        EXPECT_NEAR(out.m_light.y, c.light.y, 1e-6f);
        EXPECT_NEAR(out.m_light.z, c.light.z, 1e-6f);
    }
    EXPECT_FALSE(out.setParameter("range", Value("abc")));
    EXPECT_EQ(out.m_range, 0.f);
    EXPECT_TRUE(out.setParameter("range", Value("2.5")));
    EXPECT_EQ(out.m_range, 2.5f);
    EXPECT_FALSE(out.setParameter("range", Value(std::vector<float>{1.f, 2.f})));
    EXPECT_EQ(out.m_range, 0.f);
    EXPECT_TRUE(out.setParameter("matname", Value("glass")));
    EXPECT_EQ(out.m_matname, "glass");
    // No fallback to the family's older names.
    EXPECT_FALSE(out.setParameter("filters", Value("x")));
    EXPECT_FALSE(out.setParameter("opencl", Value("x")));
}

TEST(BsdfOutput, RefusesResultsOfOtherInstruments)
{
    BsdfOutput out("b");
    const ImageBuffer r = uniformResult({"R"}, {1.f}, 4, 4);
    std::vector<unsigned char> memory(64, 0x5a);
    LogCapture::instance().clear();
    EXPECT_FALSE(out.getImage8bit(r, memory.data()));
    EXPECT_EQ(memory[0], 0x5a);
    for (const char* f : {"lybin", "png"}) {
        std::stringstream s;
        EXPECT_FALSE(out.writeResult(r, &s, f));
        EXPECT_TRUE(s.str().empty());
    }
    EXPECT_TRUE(LogCapture::instance().contains(kError, "BSDF output can only work with a BSDF Capture instrument"));
    LogCapture::instance().clear();
    for (const char* f : {"jpg", "LYXML", ""}) {
        std::stringstream s;
        EXPECT_FALSE(out.writeResult(r, &s, f));
    }
    EXPECT_TRUE(LogCapture::instance().entries().empty());
}

// ---------------------------------------------------------------------------
// Previews and documents of captured BSDFs.

namespace
{
constexpr double kPi = 3.14159265358979323846;
using Vec3f = GableMath::Vec3<float>;

// The engine's base spectra (D65, the primaries) take part.
class BsdfPreview : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Common::initialize(false, "")); }
};

// (incident grid direction, outgoing direction above the surface) -> value.
using Model = std::function<float(const Vec3f&, const Vec3f&)>;

// A capture of a BSDF as the tiny capture instrument lays it out: tile (i, j)
// holds the model for incident polar row i and stored azimuth j over the
// outgoing hemisphere in orthographic projection, zero outside the disc.
struct Capture
{
    std::shared_ptr<BsdfCaptureInstrument> instrument;
    ImageBuffer result;
};

Capture capture(const std::vector<std::string>& channels, const std::vector<float>& colour, const Model& model)
{
    Capture c;
    c.instrument = std::make_shared<BsdfCaptureInstrument>("capture");
    EXPECT_TRUE(c.instrument->setParameter("resolution", Value("tiny")));
    const auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    EXPECT_TRUE(c.instrument->prepare(*data));
    const int s = c.instrument->m_tileSize, rows = c.instrument->m_thetaCount;
    const int phis = c.instrument->getStoredIncidentPhi();
    const auto [w, h] = c.instrument->activeResolution(0, 0);
    EXPECT_EQ(w, s * phis);
    EXPECT_EQ(h, s * rows);
    c.result = makeResult(channels, w, h, [&](int channel, int x, int y) {
        const int i = y / s, j = x / s;
        const double cosIn = double(i) / (rows - 1), sinIn = std::sqrt(1.0 - cosIn * cosIn);
        const double phi = 2.0 * kPi * j / phis;
        const Vec3f in(float(sinIn * std::cos(phi)), float(sinIn * std::sin(phi)), float(cosIn));
        const double ox = 2.0 * (x % s) / (s - 1) - 1.0, oy = 2.0 * (y % s) / (s - 1) - 1.0;
        const double r2 = ox * ox + oy * oy;
        if (r2 > 1.0)
            return 0.f;
        const Vec3f out(float(ox), float(oy), float(std::sqrt(1.0 - r2)));
        return colour[size_t(channel)] * model(in, out);
    });
    c.result.instrument = c.instrument;
    return c;
}

// The 8-bit sRGB value of a linear component, truncated as the preview does.
int srgb8(double linear)
{
    const double c = std::clamp(linear, 0.0, 1.0);
    const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
    return int(255.0 * e);
}

const unsigned char* pixelAt(const AbstractOutput::OutputBuffer& image, int x, int y)
{
    return image.row(uint32_t(y)) + 4 * x;
}

// Where a direction above the surface lands in a 512 x 512 disc.
std::pair<double, double> discPosition(const Vec3f& d)
{
    const double theta = std::acos(std::clamp(double(d.z), -1.0, 1.0));
    const double r = std::hypot(double(d.x), double(d.y));
    const double scale = theta / (0.5 * kPi) * 256.0 / (r > 0 ? r : 1.0);
    return {256.0 - 0.5 + d.x * scale, 256.0 - 0.5 + d.y * scale};
}
} // namespace

// A Lambertian surface of albedo rho shows rho / pi (over the range) in
// grey over the whole upper disc, nothing through the surface (black,
// opaque) and transparent pixels outside the discs. (The preview's colour
// is the table's value at the reference packet's wavelengths: a grey
// capture previews grey.)
TEST_F(BsdfPreview, LambertianCaptureShowsItsAlbedoOverPi)
{
    struct Case
    {
        const char* name;
        float rho, range;
    };
    const Case cases[] = {{"0.7", 0.7f, 1.f}, {"0.7, half range", 0.7f, 0.5f}, {"0.2", 0.2f, 1.f},
                          {"beyond the range", 0.9f, 0.1f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Capture cap = capture({"Y"}, {c.rho}, [](const Vec3f&, const Vec3f&) { return float(1.0 / kPi); });
        BsdfOutput out("b");
        ASSERT_TRUE(out.setParameter("range", Value(double(c.range))));
        const auto image = out.image8Bit(cap.result);
        ASSERT_FALSE(image.empty());
        ASSERT_EQ(image.width, 1024u);
        ASSERT_EQ(image.height, 512u);
        ASSERT_EQ(image.stride, 4096u);
        // Tile pixels within two of the rim blend with the zeros outside.
        const double inner = std::asin(1.0 - 4.0 / (cap.instrument->m_tileSize - 1)) / (0.5 * kPi);
        for (int y = 0; y < 512; y += 7)
            for (int x = 0; x < 1024; x += 7) {
                const double dx = (x % 512) - 255.5, dy = y - 255.5, r = std::hypot(dx, dy) / 256.0;
                const unsigned char* p = pixelAt(image, x, y);
                if (r >= 1.0) {
                    ASSERT_EQ(p[0] + p[1] + p[2] + p[3], 0) << x << " " << y;
                    continue;
                }
                ASSERT_EQ(p[3], 255) << x << " " << y;
                if (x >= 512) { // nothing transmitted
                    ASSERT_EQ(p[0] + p[1] + p[2], 0) << x << " " << y;
                    continue;
                }
                if (r > inner) // the tiles' rim pixels blend with the zeros outside
                    continue;
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(p[k], srgb8(c.rho / kPi / c.range), 1) << x << " " << y << " " << k;
            }
    }
    // Only captures preview; an equisolid preview asks for an equisolid table.
    BsdfOutput out("b");
    EXPECT_TRUE(out.image8BitEquisolid(nullptr).empty());
    auto rusinkiewicz = std::make_shared<RusinkiewiczTableBsdf>("r");
    EXPECT_TRUE(out.image8BitEquisolid(rusinkiewicz).empty());
    EXPECT_TRUE(out.image8BitRusinkiewicz(std::make_shared<EquisolidTableBsdf>("e")).empty());
}

// A mirror reflects into the one pixel of each tile that holds the mirror
// direction: for light from a grid direction the preview shows one spot of
// that pixel's value there, black elsewhere in the upper disc and nothing
// below.
TEST_F(BsdfPreview, MirrorCaptureShowsOneSpotAtTheMirrorDirection)
{
    BsdfCaptureInstrument probe("p");
    ASSERT_TRUE(probe.setParameter("resolution", Value("tiny")));
    const int s = probe.m_tileSize, rows = probe.m_thetaCount;
    // The tile pixel nearest the mirror direction of each incident direction.
    auto pixelOf = [s](const Vec3f& d) {
        return std::pair<int, int>{int(std::lround((d.x + 1.0) * (s - 1) / 2.0)), int(std::lround((d.y + 1.0) * (s - 1) / 2.0))};
    };
    const Model mirror = [&](const Vec3f& in, const Vec3f& out) {
        const Vec3f m(-in.x, -in.y, in.z);
        const auto [mx, my] = pixelOf(m);
        const auto [ox, oy] = pixelOf(out);
        return mx == ox && my == oy ? 0.5f : 0.f;
    };
    const Capture cap = capture({"Y"}, {1.f}, mirror);
    // Light from incident row i, azimuth 0; the spot where the capture put it.
    const int i = rows / 2;
    const double cosIn = double(i) / (rows - 1), sinIn = std::sqrt(1.0 - cosIn * cosIn);
    const Vec3f light(float(sinIn), 0.f, float(cosIn));
    const auto [mx, my] = pixelOf(Vec3f(-light.x, 0.f, light.z));
    const double ox = 2.0 * mx / (s - 1) - 1.0, oy = 2.0 * my / (s - 1) - 1.0;
    const Vec3f spot(float(ox), float(oy), float(std::sqrt(1.0 - ox * ox - oy * oy)));
    const auto [sx, sy] = discPosition(spot);
    // The angle one tile pixel spans at the spot.
    const double tileDegrees = 2.0 / (s - 1) / spot.z * 180.0 / kPi;

    BsdfOutput out("b");
    ASSERT_TRUE(out.setParameter("light", Value(std::vector<float>{light.x, light.y, light.z})));
    const auto image = out.image8Bit(cap.result);
    ASSERT_FALSE(image.empty());
    int bestX = -1, bestY = -1, best = -1;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const unsigned char* p = pixelAt(image, x, y);
            const double dx = (x % 512) - 255.5, dy = y - 255.5;
            if (std::hypot(dx, dy) >= 256.0)
                continue;
            ASSERT_NEAR(p[0], p[2], 1); // grey
            if (x >= 512) {
                ASSERT_EQ(p[1], 0) << x << " " << y;
                continue;
            }
            if (p[1] > best) {
                best = p[1];
                bestX = x;
                bestY = y;
            }
            // Two tile pixels away from the spot nothing shows.
            if (std::hypot(x - sx, y - sy) * 90.0 / 256.0 > 2.0 * tileDegrees) {
                ASSERT_EQ(p[1], 0) << x << " " << y;
            }
        }
    // The peak: the tile pixel's value, met within a preview pixel of it.
    EXPECT_LE(best, srgb8(0.5));
    EXPECT_GE(best, srgb8(0.45));
    EXPECT_NEAR(bestX, sx, 2.0);
    EXPECT_NEAR(bestY, sy, 2.0);
}

// The document holds the captured table: read back, it is the same table;
// the PNG file holds the preview.
TEST_F(BsdfPreview, WrittenDocumentsAndPicturesHoldTheCapture)
{
    const Model glossy = [](const Vec3f& in, const Vec3f& out) {
        const double rdot = -in.x * out.x - in.y * out.y + in.z * out.z;
        return float(0.05 + 0.4 * std::pow(std::max(0.0, rdot), 4.0));
    };
    const Capture cap = capture({"Y"}, {1.f}, glossy);
    BsdfOutput out("b");
    ASSERT_TRUE(out.setParameter("matname", Value("glass")));
    const auto original = std::dynamic_pointer_cast<const EquisolidTableBsdf>(out.getBsdf(cap.result, "glass"));
    ASSERT_TRUE(original);
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        std::stringstream s;
        ASSERT_TRUE(out.writeResult(cap.result, &s, format));
        auto back = std::dynamic_pointer_cast<EquisolidTableBsdf>(readFirstNode(s.str()));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->name(), "glass");
        EXPECT_EQ(back->numThetaI, original->numThetaI);
        EXPECT_EQ(back->numPhiI, original->numPhiI);
        EXPECT_EQ(back->anisoSym, original->anisoSym);
        EXPECT_EQ(back->khCorr, original->khCorr);
        ASSERT_TRUE(back->r1);
        EXPECT_FALSE(back->t1);
        const auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
        ASSERT_TRUE(back->prepare(*context));
        for (const auto& [a, b] : {std::pair{dir(30, 10), dir(50, 200)}, std::pair{dir(70, 80), dir(20, 5)},
                                   std::pair{dir(5, 0), dir(85, 90)}})
            EXPECT_NEAR(back->getPackedValues(0, a, b, false)[0], original->getPackedValues(0, a, b, false)[0], 1e-6f);
    }
    std::stringstream png;
    ASSERT_TRUE(out.writeResult(cap.result, &png, "png"));
    const auto preview = out.image8Bit(cap.result);
    PngReader reader(&png);
    ASSERT_TRUE(reader.readHeader());
    ASSERT_EQ(reader.width(), 1024);
    ASSERT_EQ(reader.height(), 512);
    ASSERT_TRUE(reader.hasAlpha());
    const auto data = reader.readData8bit(true, true);
    ASSERT_EQ(data.size(), size_t(1024) * 512 * 4);
    for (int y = 0; y < 512; y += 3)
        for (int x = 0; x < 1024; x += 3) {
            const unsigned char* p = pixelAt(preview, x, y);
            const uint8_t* q = &data[(size_t(511 - y) * 1024 + size_t(x)) * 4];
            ASSERT_EQ(q[0], p[2]);
            ASSERT_EQ(q[1], p[1]);
            ASSERT_EQ(q[2], p[0]);
            ASSERT_EQ(q[3], p[3]);
        }
    // The caller's memory receives the preview's 2 MiB and not a byte more.
    std::vector<unsigned char> memory(size_t(BsdfOutput::previewStride) * BsdfOutput::previewHeight + 64, 0x5a);
    ASSERT_TRUE(out.getImage8bit(cap.result, memory.data()));
    EXPECT_EQ(std::memcmp(memory.data(), preview.data(), size_t(4096) * 512), 0);
    for (size_t k = size_t(4096) * 512; k < memory.size(); ++k)
        ASSERT_EQ(memory[k], 0x5a);
}

// A Rusinkiewicz table of value v and one spectrum shows v / range in the
// spectrum's colour against the white over the disc on its own side, for
// reflection and transmission: a flat spectrum grey, a band at the long
// wavelengths red, one at the short wavelengths blue.
TEST_F(BsdfPreview, RusinkiewiczTableShowsItsSpectraAgainstTheWhite)
{
    struct Case
    {
        const char* name;
        float from, to; // the band of the spectrum, metres
        int dominant;   // byte of the strongest component: 0 blue, 2 red; -1 grey
    };
    const Case cases[] = {{"flat", 3.8e-7f, 7.8e-7f, -1}, {"red", 6.2e-7f, 7.8e-7f, 2}, {"blue", 3.8e-7f, 4.8e-7f, 0}};
    for (const Case& c : cases)
        for (bool transmission : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (transmission ? " transmission" : " reflection"));
            auto table = std::make_shared<RusinkiewiczTableBsdf>("table");
            // Two half-vector rings and two difference rings of one cell each.
            Value::Table knots{"theta_h"}, phiH{"num_phi_h"}, phiD{"num_phi_d"}, values{"values"};
            knots.resizeRows(2);
            phiH.resizeRows(2);
            phiD.resizeRows(2);
            values.resizeRows(4);
            for (size_t r = 0; r < 2; ++r) {
                knots.set(0u, r, Value(90.0 * double(r)));
                phiH.set(0u, r, Value(1ull));
                phiD.set(0u, r, Value(1ull));
            }
            for (size_t r = 0; r < 4; ++r)
                values.set(0u, r, Value(0.3));
            ASSERT_TRUE(table->setParameter("theta_h", Value(knots)));
            ASSERT_TRUE(table->setParameter("num_phi_h", Value(phiH)));
            ASSERT_TRUE(table->setParameter("num_phi_d", Value(phiD)));
            ASSERT_TRUE(table->setParameter("values", Value(values)));
            ASSERT_TRUE(table->setParameter("transmission", Value(transmission)));
            auto band = std::make_shared<SquareSpectrum>("primary0");
            band->m_min = c.from;
            band->m_max = c.to;
            ASSERT_TRUE(table->setChild(band));
            const auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
            ASSERT_TRUE(table->prepare(*context));
            BsdfOutput out("b");
            ASSERT_TRUE(out.setParameter("range", Value(0.6)));
            const auto image = out.image8BitRusinkiewicz(table);
            ASSERT_FALSE(image.empty());
            ASSERT_EQ(image.width, 512u);
            ASSERT_EQ(image.stride, 2048u);
            const unsigned char* centre = pixelAt(image, 256, 256);
            for (int y = 0; y < 512; y += 5)
                for (int x = 0; x < 512; x += 5) {
                    const unsigned char* p = pixelAt(image, x, y);
                    if (std::hypot(x - 255.5, y - 255.5) >= 256.0) {
                        ASSERT_EQ(p[0] + p[1] + p[2] + p[3], 0) << x << " " << y;
                        continue;
                    }
                    ASSERT_EQ(p[3], 255);
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(p[k], centre[k]) << x << " " << y << " " << k; // a uniform table
                }
            if (c.dominant < 0) {
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(centre[k], srgb8(0.3 / 0.6), 1) << k;
            } else {
                for (int k = 0; k < 3; ++k) {
                    if (k != c.dominant) {
                        EXPECT_GT(centre[c.dominant], centre[k] + 50) << k;
                    }
                }
            }
        }
}
