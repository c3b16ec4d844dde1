#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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

} // namespace

// A web of constant candela: the isotropic intensity in every front
// direction, a flux of 2 pi times the candela value over the front
// hemisphere, and estimates that follow from them.
TEST_F(IesEmitters, PlanarConstantCandelaIsIsotropic)
{
    for (float top : {90.f, 180.f}) {
        SCOPED_TRACE(top);
        const std::vector<float> v = range(0.f, top, 10.f);
        auto e = iesEmitter<PlanarIesEmitter>(iesText(1, v, {0.f}, std::vector<float>(v.size(), 120.f)));
        ASSERT_TRUE(e->setParameter("multiplier", GableTypes::Value("2")));
        ASSERT_TRUE(prepared(*e));
        EXPECT_FALSE(e->getChild<TextNode>("iesdata")); // the text is dropped
        const float area = 3.f;
        for (double z : {1.0, 0.7, 0.3, 0.1})
            for (double phi : {0.0, 2.0, 4.5}) {
                Bounce b = surfaceVertex(true, area);
                setDirection(&b, z, phi);
                EXPECT_NEAR(intensityAlong(*e, b, area) / 240.0, 1.0, 1e-3) << z << " " << phi;
            }
        EXPECT_NEAR(e->iesFlux() / (2.0 * pi * 120.0), 1.0, 3e-3);
        EXPECT_NEAR(e->approxLuminousEmittance(area), 2.f * e->iesFlux() / area, 1e-3);
        // "squaremeter": every square metre radiates the intensities.
        ASSERT_TRUE(e->setParameter("flux", GableTypes::Value("squaremeter")));
        EXPECT_EQ(e->emissionFactor(1.f), e->emissionFactor(50.f));
        Bounce b = surfaceVertex(true, area);
        setDirection(&b, 0.5, 1.0);
        EXPECT_NEAR(intensityAlong(*e, b, 1.f) / 240.0, 1.0, 1e-3);
        // Nothing toward the back or from behind.
        setDirection(&b, -0.5, 1.0);
        EXPECT_EQ(emitted(*e, b).hmax(), 0.f);
        b.flags |= Bounce::BackFace;
        setDirection(&b, 0.5, 1.0);
        EXPECT_EQ(emitted(*e, b).hmax(), 0.f);
    }
}

// A web that varies over both angles: the density integrates to 1 over the
// hemisphere, samples follow it, and the stored density is the reported one.
TEST_F(IesEmitters, PlanarSamplesFollowTheDensity)
{
    const std::vector<float> v = range(0.f, 90.f, 15.f), h = {0.f, 45.f, 90.f};
    std::vector<float> c;
    for (size_t i = 0; i < h.size(); ++i)
        for (size_t j = 0; j < v.size(); ++j)
            c.push_back(50.f + 30.f * float(i) + 200.f * std::cos(v[j] * 0.0174533f));
    auto e = iesEmitter<PlanarIesEmitter>(iesText(1, v, h, c));
    ASSERT_TRUE(prepared(*e));
    const double integral = SphericalChi2::integrate([&](const Vec3f& d) { return pdfAt(*e, d); }, pi / 2, 1500, 128);
    EXPECT_NEAR(integral, 1.0, 3e-3);
    TestSampler sampler(17);
    int mismatches = 0;
    // Cells aligned with the table's rows (1/512 in cos theta) and columns.
    const auto result = chiSquareInCosine(
        [&](const Vec3f& d) { return pdfAt(*e, d); },
        [&]() {
            Bounce b = surfaceVertex(false);
            e->samplePdf(&b, &sampler);
            if (std::fabs(b.lightPdfCache - e->pdf(b)) > 1e-3f * e->pdf(b))
                ++mismatches;
            return b.kEt;
        },
        60000, 16, 8, 64, 256);
    EXPECT_NEAR(result.expectedTotal, 1.0, 1e-4);
    EXPECT_GT(result.pValue, 1e-4) << result.chi2 << " " << result.dof;
    EXPECT_LT(mismatches, 10);

    // Quadrant symmetry: h, 180 - h, 180 + h and 360 - h read the same.
    Bounce b = surfaceVertex(true);
    const double theta = 0.6, hDeg = 30.0;
    std::vector<double> values;
    for (double a : {hDeg, 180.0 - hDeg, 180.0 + hDeg, 360.0 - hDeg}) {
        // Type C with the default axes: horizontal angle 0 along -y, 90 along -x.
        const double rad = a * pi / 180.0;
        const Vec3f d(float(-std::sin(theta) * std::sin(rad)), float(-std::sin(theta) * std::cos(rad)),
                      float(std::cos(theta)));
        b.setKEt(d);
        values.push_back(e->distributionEmittance(b));
    }
    for (double x : values)
        EXPECT_NEAR(x / values[0], 1.0, 2e-3);
}

TEST_F(IesEmitters, PlanarDarkFrontAndBadData)
{
    // Light going up only (vertical 90 ... 180): the front hemisphere is dark.
    const std::vector<float> up = range(90.f, 180.f, 30.f);
    auto dark = iesEmitter<PlanarIesEmitter>(iesText(1, up, {0.f}, std::vector<float>(up.size(), 10.f)));
    ASSERT_TRUE(prepared(*dark));
    Bounce b = surfaceVertex(true);
    setDirection(&b, 0.5, 0.0);
    EXPECT_FALSE(dark->isNonZero(b.shaderContext()));
    EXPECT_EQ(dark->pdf(b), 0.f);
    EXPECT_EQ(emitted(*dark, b).hmax(), 0.f);
    EXPECT_EQ(dark->approxLuminousEmittance(1.f), 0.f);
    TestSampler sampler(1);
    Bounce s = surfaceVertex(false);
    dark->samplePdf(&s, &sampler);
    EXPECT_EQ(s.directionState, AbstractEmitter::NoSample);
    EXPECT_EQ(s.lightPdfCache, 0.f);

    struct Case
    {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"IESNA:LM-63-1991\nTILT=NONE\n", "Error parsing IES data"},
        {iesText(1, {0.f}, {0.f}, {5.f}), "at least 1 horizontal angle and 2 vertical angles"},
    };
    for (const Case& c : cases) {
        auto e = iesEmitter<PlanarIesEmitter>(c.text);
        LogScope log;
        EXPECT_FALSE(prepared(*e));
        EXPECT_TRUE(log.containsPart(c.message)) << c.message;
        EXPECT_TRUE(e->getChild<TextNode>("iesdata")); // kept for another try
    }

    // Prepared again after the text was dropped: the table stays.
    const std::vector<float> v = range(0.f, 90.f, 10.f);
    auto e = iesEmitter<PlanarIesEmitter>(iesText(1, v, {0.f}, std::vector<float>(v.size(), 7.f)));
    ASSERT_TRUE(prepared(*e));
    const float flux = e->iesFlux();
    EXPECT_TRUE(prepared(*e));
    EXPECT_EQ(e->iesFlux(), flux);
    EXPECT_EQ(e->table().rowCount, PlanarIesEmitter::tableRows);
}

TEST_F(IesEmitters, ParametersAndAxes)
{
    PlanarIesEmitter e("e");
    EXPECT_FALSE(e.setParameter("flux", GableTypes::Value("Squaremeter")));
    EXPECT_EQ(e.fluxMode(), PlanarIesEmitter::Instance);
    EXPECT_TRUE(e.setParameter("multiplier", GableTypes::Value("-5")));
    EXPECT_EQ(e.multiplier(), 0.f);
    EXPECT_TRUE(e.setParameter("multiplier", GableTypes::Value("3")));
    EXPECT_FALSE(e.setParameter("multiplier", GableTypes::Value("bright")));
    EXPECT_EQ(e.multiplier(), 0.f);
    EXPECT_FALSE(e.setParameter("colour", GableTypes::Value("red")));

    // forward parallel to right: the second axis falls back to (-1, 0, 0)
    // and right becomes (0, 1, 0).
    const std::vector<float> v = range(0.f, 90.f, 45.f);
    auto p = iesEmitter<PlanarIesEmitter>(iesText(1, v, {0.f}, std::vector<float>(v.size(), 1.f)));
    ASSERT_TRUE(p->setParameter("right", GableTypes::Value("0 0 1")));
    ASSERT_TRUE(prepared(*p));
    EXPECT_NEAR(p->right().x, 0.f, 1e-6f);
    EXPECT_NEAR(p->right().y, 1.f, 1e-6f);
    EXPECT_NEAR(p->forward().z, 1.f, 1e-6f);
}

// The spherical web: isotropic data over the whole sphere give the
// isotropic density 1/(2 pi) (a direction and its opposite), a flux of
// 4 pi times the candela value, and samples turned into the front
// hemisphere with the density pdf() reports.
TEST_F(IesEmitters, SphericalIsotropic)
{
    const std::vector<float> v = range(0.f, 180.f, 10.f);
    auto e = iesEmitter<SphericalIesEmitter>(iesText(1, v, {0.f}, std::vector<float>(v.size(), 50.f)));
    ASSERT_TRUE(prepared(*e));
    EXPECT_EQ(e->table().columnCount, 1u);
    EXPECT_NEAR(e->iesFlux() / (4.0 * pi * 50.0), 1.0, 1e-4);
    EXPECT_NEAR(e->approxLuminousEmittance(2.f), e->iesFlux() / (pi * 2.0), 1e-3);
    TestSampler sampler(8);
    for (int i = 0; i < 2000; ++i) {
        Bounce b = surfaceVertex(false, 2.f);
        e->samplePdf(&b, &sampler);
        ASSERT_GE(b.kE.dot(b.normal), -1e-6f);
        ASSERT_NEAR(b.lightPdfCache, 0.15915494f, 1e-5f);
        ASSERT_NEAR(e->pdf(b), b.lightPdfCache, 1e-6f);
        // Radiance proportional to the intensity itself: 50 cd over 2 m^2.
        Bounce eye = b;
        eye.flags = Bounce::EyePath;
        if (b.kEt.z > 0.01f) {
            ASSERT_NEAR(emitted(*e, eye)[0] * e->getChild<AbstractSpectrum>("base")->luminousPower() * 2.f, 50.f, 0.05f);
        }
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
