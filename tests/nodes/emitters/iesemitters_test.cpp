#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "nodes/emitters/iestable.h"
#include "nodes/emitters/planariesemitter.h"
#include "nodes/emitters/sphericaliesemitter.h"
#include "nodes/misc/textnode.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/emitters/emittertesting.h"
#include "tests/support/logcapture.h"

using namespace EmitterTesting;

namespace {

class IesEmitters : public Fixture
{
};

// IES text of type `type` (1 C, 2 B, 3 A) with the given angles and
// candelas (per horizontal angle, all vertical angles).
std::string iesText(int type, const std::vector<float>& vertical, const std::vector<float>& horizontal,
                    const std::vector<float>& candelas, float multiplier = 1.f)
{
    std::ostringstream s;
    s << "IESNA:LM-63-2002\n[TEST] made for the tests\nTILT=NONE\n";
    s << "1 1000 " << multiplier << " " << vertical.size() << " " << horizontal.size() << " " << type
      << " 2 0 0 0\n1 1 100\n";
    for (float v : vertical)
        s << v << " ";
    s << "\n";
    for (float h : horizontal)
        s << h << " ";
    s << "\n";
    for (float c : candelas)
        s << c << " ";
    s << "\n";
    return s.str();
}

std::vector<float> range(float from, float to, float step)
{
    std::vector<float> v;
    for (float x = from; x <= to + 1e-3f; x += step)
        v.push_back(x);
    return v;
}

template <class E>
std::shared_ptr<E> iesEmitter(const std::string& text)
{
    auto e = std::make_shared<E>("e");
    auto t = std::make_shared<TextNode>("iesdata");
    t->setText(text);
    EXPECT_TRUE(e->setChild(t));
    EXPECT_TRUE(e->setChild(std::make_shared<UniformSpectrum>("base", 1.f)));
    return e;
}

// The luminous intensity the surface of the given area radiates along the
// vertex's direction: luminous radiance times cos theta times area (the
// base spectrum is uniform 1, so the radiance per unit of it is the
// luminous radiance over the spectrum's luminous power).
template <class E>
double intensityAlong(const E& e, const Bounce& b, float area)
{
    return emitted(e, b)[0] * e.template getChild<AbstractSpectrum>("base")->luminousPower() * b.kEt.z * area;
}

// The luminous intensity a sphere of the given area radiates along the unit
// world direction d, from its point facing d: a sphere shows a quarter of
// its area to every direction.
double sphereIntensityAlong(const SphericalIesEmitter& e, const Vec3f& d, float area)
{
    Bounce s;
    s.normal = s.geometricNormal = d;
    const Vec3f t = (std::fabs(d.z) < 0.9f ? Vec3f(0.f, 0.f, 1.f) : Vec3f(1.f, 0.f, 0.f)).cross(d);
    s.tangent = t / t.length();
    s.bitangent = d.cross(s.tangent);
    s.flags = Bounce::EyePath;
    s.emitterParameter = area;
    s.setKE(d);
    return emitted(e, s)[0] * e.getChild<AbstractSpectrum>("base")->luminousPower() * area / 4.f;
}

} // namespace

// A web of constant candela: the isotropic intensity in every front
// direction, a flux of 4 pi times the candela value, and estimates that
// follow from them: a sphere of that area radiates the flux.
TEST_F(IesEmitters, SphericalIsotropic)
{
    const std::vector<float> v = range(0.f, 180.f, 10.f);
    auto e = iesEmitter<SphericalIesEmitter>(iesText(1, v, {0.f}, std::vector<float>(v.size(), 50.f)));
    ASSERT_TRUE(prepared(*e));
    EXPECT_EQ(e->table().columnCount, 1u);
    EXPECT_NEAR(e->iesFlux() / (4.0 * pi * 50.0), 1.0, 1e-4);
    // The luminous exitance of an emitter of 2 m^2: the flux over its area.
    EXPECT_NEAR(e->approxLuminousEmittance(2.f), e->iesFlux() / 2.0, 1e-3);
    TestSampler sampler(8);
    for (int i = 0; i < 2000; ++i) {
        Bounce b = surfaceVertex(false, 2.f);
        e->samplePdf(&b, &sampler);
        ASSERT_GE(b.kE.dot(b.normal), -1e-6f);
        ASSERT_NEAR(b.lightPdfCache, 0.15915494f, 1e-5f);
        ASSERT_NEAR(e->pdf(b), b.lightPdfCache, 1e-6f);
        // Radiance proportional to the intensity itself: a sphere of 2 m^2
        // shows 0.5 m^2 to every direction, which radiates 50 cd.
        Bounce eye = b;
        eye.flags = Bounce::EyePath;
        if (b.kEt.z > 0.01f) {
            ASSERT_NEAR(emitted(*e, eye)[0] * e->getChild<AbstractSpectrum>("base")->luminousPower() * 0.5f, 50.f,
                        0.05f);
        }
    }
}

// A sphere of radius r with a web that varies with the vertical angle
// radiates, along each tabulated vertical angle, the table's candela: the
// luminous radiance times the cosine integrated over the visible half of
// the sphere (midpoint rule over the sphere's normals).
TEST_F(IesEmitters, SphereRadiatesTheTablesIntensity)
{
    const std::vector<float> v = range(0.f, 180.f, 30.f);
    const std::vector<float> candela = {400.f, 350.f, 250.f, 120.f, 60.f, 30.f, 10.f};
    auto e = iesEmitter<SphericalIesEmitter>(iesText(1, v, {0.f}, candela));
    ASSERT_TRUE(prepared(*e));
    const double r = 0.2, area = 4.0 * pi * r * r;
    const float lum = e->getChild<AbstractSpectrum>("base")->luminousPower();
    for (size_t k = 0; k < v.size(); ++k) {
        // Vertical angle 0 points down (the default web).
        const double va = v[k] * pi / 180.0;
        const Vec3f d(float(std::sin(va)), 0.f, float(-std::cos(va)));
        const int nt = 400, np = 200;
        double intensity = 0.0;
        for (int i = 0; i < nt; ++i) {
            const double theta = (i + 0.5) * pi / nt;
            for (int j = 0; j < np; ++j) {
                const double phi = (j + 0.5) * 2.0 * pi / np;
                const Vec3f n(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                              float(std::cos(theta)));
                const double c = n.dot(d);
                if (c <= 0.0)
                    continue;
                Bounce b;
                b.normal = b.geometricNormal = n;
                Vec3f t = std::fabs(n.z) < 0.9f ? Vec3f(0.f, 0.f, 1.f).cross(n) : Vec3f(1.f, 0.f, 0.f).cross(n);
                b.tangent = t / t.length();
                b.bitangent = n.cross(b.tangent);
                b.flags = Bounce::EyePath;
                b.emitterParameter = float(area);
                b.setKE(d);
                const double dA = r * r * std::sin(theta) * (pi / nt) * (2.0 * pi / np);
                intensity += double(emitted(*e, b)[0]) * lum * c * dA;
            }
        }
        EXPECT_NEAR(intensity, candela[k], 2e-3 * candela[0]) << v[k];
    }
}

TEST_F(IesEmitters, SphericalWebPointsDown)
{
    // Vertical angles 0 ... 90 with the default axes: light only downward.
    const std::vector<float> v = range(0.f, 90.f, 10.f), h = {0.f, 90.f, 180.f, 270.f, 360.f};
    std::vector<float> c;
    for (size_t i = 0; i < h.size(); ++i)
        for (size_t j = 0; j < v.size(); ++j)
            c.push_back(20.f + 10.f * float(i % 4) + float(j));
    auto e = iesEmitter<SphericalIesEmitter>(iesText(1, v, h, c));
    ASSERT_TRUE(prepared(*e));
    EXPECT_EQ(e->table().columnCount, SphericalIesEmitter::tableColumns);
    EXPECT_NEAR(e->poleAxis().z, -1.f, 1e-6f);
    // A vertex facing +x: directions below the horizontal plane emit.
    Bounce b;
    b.normal = b.geometricNormal = Vec3f(1.f, 0.f, 0.f);
    b.tangent = Vec3f(0.f, 1.f, 0.f);
    b.bitangent = Vec3f(0.f, 0.f, 1.f);
    b.flags = Bounce::EyePath;
    b.emitterParameter = 1.f;
    b.setKE(Vec3f(0.6f, 0.f, -0.8f));
    EXPECT_GT(emitted(*e, b)[0], 0.f);
    b.setKE(Vec3f(0.6f, 0.f, 0.8f));
    EXPECT_EQ(emitted(*e, b)[0], 0.f);
    EXPECT_GT(e->pdf(b), 0.f); // its opposite is lit

    // Sampled directions follow the density reported, over the hemisphere.
    TestSampler sampler(23);
    const auto result = SphericalChi2::test(
        [&](const Vec3f& d) { return pdfAt(*e, d); },
        [&]() {
            Bounce s = surfaceVertex(false);
            e->samplePdf(&s, &sampler);
            return s.kEt;
        },
        60000, 12, 12, pi / 2);
    EXPECT_GT(result.pValue, 1e-4) << result.chi2 << " " << result.dof;
    EXPECT_NEAR(result.expectedTotal, 1.0, 5e-3);
}

// Type C data from 90 to 270 give one half of a luminaire symmetric about
// the 90-270 plane: the other half is its mirror image, horizontal angle h
// lighting as 180 - h. Both emitters radiate the mirrored candelas there
// (the panel through its tangent frame, the sphere in the world), not an
// interpolation across the missing half between the planes at 270 and 90.
TEST_F(IesEmitters, DataFrom90To270AreMirroredAboutTheirPlane)
{
    const std::vector<float> v = {0.f, 30.f, 60.f, 90.f}, h = {90.f, 180.f, 270.f};
    const std::vector<float> candela = {100.f, 80.f, 40.f, 0.f, 100.f, 160.f, 120.f, 0.f, 100.f, 80.f, 40.f, 0.f};
    const std::string text = iesText(1, v, h, candela);
    // (horizontal angle, vertical angle, candela of the mirrored web)
    const struct {
        float h, v, candela;
    } cases[] = {
        {0.f, 30.f, 160.f},  // mirrors 180
        {45.f, 30.f, 120.f}, // mirrors 135, halfway between 90 and 180
        {315.f, 60.f, 80.f}, // mirrors 225, halfway between 180 and 270
        {180.f, 30.f, 160.f},
        {135.f, 60.f, 80.f},
    };
    auto planar = iesEmitter<PlanarIesEmitter>(text);
    auto spherical = iesEmitter<SphericalIesEmitter>(text);
    ASSERT_TRUE(prepared(*planar));
    ASSERT_TRUE(prepared(*spherical));
    const float area = 2.f;
    for (const auto& c : cases) {
        const float hr = c.h * float(pi) / 180.f, vr = c.v * float(pi) / 180.f;
        // The default webs: P, Z, Q of the panel in its tangent frame
        // (z, -y, -x) and of the sphere in the world (-z, y, -x).
        const Vec3f dt(-std::sin(vr) * std::sin(hr), -std::sin(vr) * std::cos(hr), std::cos(vr));
        const Vec3f dw(-std::sin(vr) * std::sin(hr), std::sin(vr) * std::cos(hr), -std::cos(vr));
        Bounce b;
        b.normal = b.geometricNormal = Vec3f(0.f, 0.f, 1.f);
        b.tangent = Vec3f(1.f, 0.f, 0.f);
        b.bitangent = Vec3f(0.f, 1.f, 0.f);
        b.flags = Bounce::EyePath;
        b.emitterParameter = area;
        b.setKEt(dt);
        EXPECT_NEAR(intensityAlong(*planar, b, area), c.candela, 0.01 * c.candela) << c.h << " " << c.v;
        EXPECT_NEAR(sphereIntensityAlong(*spherical, dw, area), c.candela, 0.01 * c.candela) << c.h << " " << c.v;
    }
}

// The panel's light-path directions follow the density it reports, with a
// web that varies over both angles and is tilted off the normal, and the
// density stored with each draw is pdf() of the direction drawn. The web is
// dark from 60 degrees on, so that the panel's radiance (I over cos theta)
// stays bounded up to its horizon and the binning can integrate it.
TEST_F(IesEmitters, PlanarSamplesFollowTheirDensity)
{
    const std::vector<float> v = range(0.f, 90.f, 15.f), h = {0.f, 30.f, 60.f, 90.f};
    std::vector<float> c;
    for (size_t i = 0; i < h.size(); ++i)
        for (size_t j = 0; j < v.size(); ++j)
            c.push_back(v[j] >= 60.f ? 0.f : 300.f - float(j) * (20.f + 15.f * float(i)));
    auto e = iesEmitter<PlanarIesEmitter>(iesText(1, v, h, c));
    ASSERT_TRUE(e->setParameter("forward", GableTypes::Value(std::string("0.4 0.1 1"))));
    ASSERT_TRUE(prepared(*e));
    expectSamplesFollowPdf(*e, 31);
}

// A multiplier outside 0 to 1e20 is taken at the nearest end, and the host
// is told (5e20 gave a lamp darker than asked for without a word); a text
// that is no number is refused.
TEST_F(IesEmitters, MultipliersBeyondTheirRangeAreTakenAtItsEndAndTold)
{
    const struct {
        const char* text;
        bool ok;
        float value;
        const char* said;
    } cases[] = {
        {"2.5", true, 2.5f, ""},
        {"5e20", true, 1e20f, "emitter \"e\": multiplier=\"5e+20\" lies outside 0 to 1e+20, 1e+20 is taken instead"},
        {"-3", true, 0.f, "emitter \"e\": multiplier=\"-3\" lies outside 0 to 1e+20, 0 is taken instead"},
        {"bright", false, 0.f, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PlanarIesEmitter planar("e");
        SphericalIesEmitter spherical("e");
        LogScope log;
        EXPECT_EQ(planar.setParameter("multiplier", GableTypes::Value(std::string(c.text))), c.ok);
        EXPECT_EQ(spherical.setParameter("multiplier", GableTypes::Value(std::string(c.text))), c.ok);
        EXPECT_EQ(planar.multiplier(), c.value);
        EXPECT_EQ(spherical.multiplier(), c.value);
        const std::vector<std::string> said = log.taken();
        if (*c.said)
            EXPECT_EQ(said, (std::vector<std::string>{c.said, c.said}));
        else
            EXPECT_TRUE(said.empty()) << ::testing::PrintToString(said);
    }
}

// Type A and B webs span the horizontal angles -90 to 90 (or 0 to 90,
// mirrored) about their pole: the half space in front of the luminaire,
// around "forward". A sphere radiates them there and nothing behind, even
// when the data stay lit up to the edge of the web: a web of constant
// candela carries 2 pi times its value, not 4 pi.
TEST_F(IesEmitters, SphericalTypeAAndBWebsLightTheirFrontOnly)
{
    const struct {
        int type;
        std::vector<float> vertical, horizontal;
    } webs[] = {
        {2, range(-90.f, 90.f, 30.f), range(-90.f, 90.f, 45.f)},
        {3, range(-90.f, 90.f, 30.f), range(-90.f, 90.f, 45.f)},
        {2, range(0.f, 90.f, 30.f), range(0.f, 90.f, 45.f)},
        {3, range(0.f, 90.f, 30.f), range(-90.f, 90.f, 45.f)},
    };
    const float candela = 50.f, area = 2.f;
    for (const auto& w : webs) {
        auto e = iesEmitter<SphericalIesEmitter>(
            iesText(w.type, w.vertical, w.horizontal,
                    std::vector<float>(w.vertical.size() * w.horizontal.size(), candela)));
        ASSERT_TRUE(prepared(*e));
        EXPECT_NEAR(e->iesFlux() / (2.0 * pi * candela), 1.0, 2e-3) << w.type;
        // "forward" points down by default: straight down and 60 degrees off
        // it sideways are lit, straight up and 60 degrees off it are not.
        for (const Vec3f& d : {Vec3f(0.f, 0.f, -1.f), Vec3f(0.866f, 0.f, -0.5f), Vec3f(0.f, -0.866f, -0.5f),
                               Vec3f(0.f, 0.f, 1.f), Vec3f(0.866f, 0.f, 0.5f), Vec3f(0.f, -0.866f, 0.5f)})
            EXPECT_NEAR(sphereIntensityAlong(*e, d, area), d.z < 0.f ? candela : 0.f, 0.01 * candela)
                << w.type << " " << d.x << " " << d.y << " " << d.z;
    }
}

// The table's draws of (azimuth fraction, row coordinate) follow its
// bilinear value, also when each row peaks at an azimuth of its own, so that
// between two rows the azimuth profile is their blend at that row coordinate.
TEST(IesTable, DrawsFollowTheInterpolatedTable)
{
    constexpr uint32_t rows = 3, columns = 4, cells = 8;
    IesTable table;
    table.build(rows, columns, 0.f, 1.f, [](uint32_t i, uint32_t k) { return i == k ? 4.f : 0.1f; });
    ASSERT_FALSE(table.empty());
    // Expected share of each cell of a cells x cells grid over (u, v).
    std::vector<double> expected(cells * cells, 0.0);
    double total = 0.0;
    constexpr int sub = 16;
    for (uint32_t a = 0; a < cells; ++a)
        for (uint32_t b = 0; b < cells; ++b)
            for (int x = 0; x < sub; ++x)
                for (int y = 0; y < sub; ++y) {
                    const double f = table.value((float(a) + (x + 0.5f) / sub) / cells,
                                                 (float(b) + (y + 0.5f) / sub) / cells);
                    expected[a * cells + b] += f;
                    total += f;
                }
    constexpr int n = 200000;
    std::vector<int> observed(cells * cells, 0);
    TestSampler sampler(17);
    for (int s = 0; s < n; ++s) {
        float u = 0.f, v = 0.f;
        ASSERT_TRUE(table.sample(&sampler, &u, &v));
        u -= std::floor(u); // the tent around column 0 reaches below 0
        const auto a = std::min<uint32_t>(cells - 1, static_cast<uint32_t>(u * cells));
        const auto b = std::min<uint32_t>(cells - 1, static_cast<uint32_t>(v * cells));
        ++observed[a * cells + b];
    }
    double chi2 = 0.0;
    for (size_t c = 0; c < expected.size(); ++c) {
        const double e = expected[c] / total * n;
        chi2 += (observed[c] - e) * (observed[c] - e) / e;
    }
    const double dof = cells * cells - 1;
    EXPECT_GT(SphericalChi2::gammaQ(0.5 * dof, 0.5 * chi2), 1e-4) << "chi2 " << chi2 << " dof " << dof;
}

// A number followed by other text in its token is read up to that text, as
// a reader of doubles reads it (a mistyped "7O" reads 7, a decimal comma
// "0,5" reads 0): the emitter lights with what was read and says which
// token of which line was cut, once for the whole file.
TEST_F(IesEmitters, ANumberFollowedByTextIsReadUpToItAndTold)
{
    const std::string good = iesText(1, {0.f, 45.f, 90.f}, {0.f}, {70.f, 50.f, 30.f});
    ASSERT_NE(good.find("70 50 30"), std::string::npos);
    const struct {
        const char* candelas;
        float first;
        const char* said;
    } cases[] = {
        {"70 50 30", 70.f, ""},
        {"7O 50 30", 7.f, "IES data \"iesdata\" of emitter \"e\", line 8: \"7O\" is read as 7, the text after its "
                          "number ignored"},
        {"70 0,5 30,25", 70.f, "IES data \"iesdata\" of emitter \"e\", line 8: \"0,5\" is read as 0, the text after "
                               "its number ignored (2 values of the data are read so)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candelas);
        std::string text = good;
        text.replace(text.find("70 50 30"), 8, c.candelas);
        auto spherical = iesEmitter<SphericalIesEmitter>(text);
        auto planar = iesEmitter<PlanarIesEmitter>(text);
        LogScope log;
        ASSERT_TRUE(prepared(*spherical));
        ASSERT_TRUE(prepared(*planar));
        const std::vector<std::string> said = log.taken();
        if (*c.said)
            EXPECT_EQ(said, (std::vector<std::string>{c.said, c.said}));
        else
            EXPECT_TRUE(said.empty()) << ::testing::PrintToString(said);
        TextNode t("t");
        t.setText(text);
        const IesValues values = t.parseIesValues();
        ASSERT_TRUE(values.valid);
        EXPECT_EQ(values.candelas.front(), c.first);
    }
}
