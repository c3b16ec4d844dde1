/*
 * Checks the behaviour shared by emitters, using the Lambertian and the Dirac kind: registration,
 * sampling, normalisation, units, settings and saving. Tests set an emitter up through text
 * parameters and children, prepare it, place it at an artificial surface vertex and read back
 * density, emission or estimates. The vertex says whether it belongs to an eye path or a light
 * path, and its direction state says how the direction was chosen; pdf and emission depend on
 * both. Sampling is checked by statistics, energy by comparing integrals and totals with hand
 * calculations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>

#include "core/bounce.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodes/emitters/diracemitter.h"
#include "nodes/emitters/lambertianemitter.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr float lo = 3.8e-7f, hi = 7.8e-7f;
using Vec3f = GableMath::Vec3<float>;

class Emitters : public ::testing::Test
{
protected:
    // Every family: a generic emitter's document holds children of the
    // filter-shader and interface-law families as well.
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// Feeds uniform numbers in [0, 1) from a fixed seed, so runs can be repeated. The standard does
// not fix the algorithm of the distribution, so another library may give a different sequence;
// checks built on it should use statistical limits and not exact draws.
class TestSampler : public AbstractSampler
{
public:
    explicit TestSampler(uint64_t seed) : m_rng(seed) {}
    double next() override { return m_uniform(m_rng); }
    bool metropolisType() const override { return false; }

protected:
    // Nothing to advance: the numbers come one by one from the generator, with no state kept per
    // sample vector.
    void nextVectorInternal() override {}

private:
    std::mt19937_64 m_rng;
    std::uniform_real_distribution<double> m_uniform;
};

// Prepares a node for 380 to 780 nm. Settings and children have to be in place before this call,
// because the results the tests read are those of the preparation.
bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(lo, hi);
    return node.prepare(*data);
}

// A surface vertex with a tilted orthonormal frame.
Bounce surfaceVertex(bool eyePath, float emittingArea = 1.f)
{
    Bounce b;
    Vec3f n(0.3f, -0.2f, 0.9f);
    n = n / n.length();
    // The cross product with the z axis gives a vector at right angles to n. It must not vanish,
    // or the division below would fail; with this n it points along (0.2, 0.3, 0).
    Vec3f t = Vec3f(0.f, 0.f, 1.f).cross(n);
    t = t / t.length();
    b.normal = n;
    b.geometricNormal = n;
    b.tangent = t;
    // n x t completes a right-handed frame, in which tangent x bitangent is the normal again.
    b.bitangent = n.cross(t);
    b.flags = eyePath ? Bounce::EyePath : 0u;
    // The emitting area in square metres, by which emitters given as a flux divide to get their
    // emittance.
    b.emitterParameter = emittingArea;
    b.wavelengthCode = (3u << 29) | (17u << 22);
    return b;
}

// The direction of tangent-frame polar coordinates.
void setDirection(Bounce* b, double cosTheta, double phi)
{
    // Rounding can push 1 - cos^2 slightly below zero near the poles, and the square root would
    // then be NaN. The polar axis is the normal, so a negative cosine means a direction behind the
    // surface.
    const double s = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
    b->setKEt(Vec3f(static_cast<float>(s * std::cos(phi)), static_cast<float>(s * std::sin(phi)),
                    static_cast<float>(cosTheta)));
}

// Receptor 0's intensity after an emission evaluation.
SSVec emitted(const AbstractEmitter& e, const Bounce& b)
{
    // One receptor, cleared first because emission is added to what is there. The stored vector is
    // relative to the common scale, so the intensity is the product of the two.
    StokesVectors sv(StokesVectors::Radiance, 1);
    sv.resetZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    e.addEmission(&sv, b, 1.f);
    return sv.vectors[0].x * sv.scale;
}

// The child named "base" replaces the default base spectrum with a constant one, whose integral
// over the range is simply the value times the width.
std::shared_ptr<LambertianEmitter> lambertian(float baseValue)
{
    auto e = std::make_shared<LambertianEmitter>("e");
    EXPECT_TRUE(e->setChild(std::make_shared<UniformSpectrum>("base", baseValue)));
    return e;
}

} // namespace

TEST_F(Emitters, RegistrationAndLinkedEmitter)
{
    const auto& info = AbstractSceneNode::registeredClasses.at("emitter");
    // The comparison includes the order: the default type first, the others by name, "linked"
    // last. A new emitter type has to be added here in its place.
    EXPECT_EQ(info.listedTypes,
              (std::vector<std::string>{"lambertian", "additive", "cone", "cosexp", "dirac", "gaussian",
                                        "hemispheremap", "linearblend", "map", "planar_ies", "singaussian",
                                        "softcone", "spherical_ies", "linked"}));
    EXPECT_EQ(info.defaultType, "lambertian");
    // A link without a target must act as an emitter that gives no light and has no density,
    // rather than fail.
    LinkedNode<AbstractEmitter> link("l");
    Bounce b = surfaceVertex(true);
    setDirection(&b, 1.0, 0.0);
    EXPECT_FALSE(link.isNonZero(b.shaderContext()));
    EXPECT_EQ(link.pdf(b), 0.f);
    EXPECT_EQ(link.approxPower(1.f), 0.f);
    EXPECT_EQ(emitted(link, b).hmax(), 0.f);
}

// Emission directions are uniform over the front hemisphere: a chi-square
// test over equal solid-angle cells (cos theta and phi bands).
TEST_F(Emitters, LambertianSamplesAreUniformOverTheHemisphere)
{
    LambertianEmitter e("e");
    ASSERT_TRUE(prepared(e));
    TestSampler sampler(12345);
    constexpr int zBins = 10, phiBins = 8, n = 160000;
    std::vector<int> counts(zBins * phiBins, 0);
    for (int i = 0; i < n; ++i) {
        Bounce b = surfaceVertex(false);
        e.samplePdf(&b, &sampler);
        ASSERT_EQ(b.directionState, AbstractEmitter::SpreadSample);
        ASSERT_FLOAT_EQ(b.lightPdfCache, 0.15915494f);
        ASSERT_NEAR(b.kE.length(), 1.f, 1e-5f);
        ASSERT_GT(b.kEt.z, -1e-6f);
        ASSERT_FLOAT_EQ(e.pdf(b), b.lightPdfCache); // the density it reports is the one it samples with
        // atan2 gives -pi to pi, shifted here to 0 to 2 pi. Both upper ends are included, so z = 1
        // would give band 10 and phi = 2 pi band 8; the minimum moves them into the last band.
        // Bands of equal height in z have equal solid angle.
        const double phi = std::atan2(b.kEt.y, b.kEt.x) + pi;
        const int zi = std::min(zBins - 1, static_cast<int>(b.kEt.z * zBins));
        const int pi_ = std::min(phiBins - 1, static_cast<int>(phi / (2.0 * pi) * phiBins));
        ++counts[zi * phiBins + pi_];
    }
    // 160000 samples over 80 cells make 2000 per cell, enough for the chi-square approximation.
    // The fixed total takes away one degree of freedom.
    const double expected = static_cast<double>(n) / counts.size();
    double chi2 = 0.0;
    for (int c : counts)
        chi2 += (c - expected) * (c - expected) / expected;
    // 79 degrees of freedom: the 0.9999 quantile is about 133.
    EXPECT_LT(chi2, 133.0);
    EXPECT_GT(chi2, 40.0); // not suspiciously uniform either (0.0001 quantile about 40)
}

// The pdf integrates to 1 over the sphere, the distribution to 1 against
// the projected solid angle (1/pi: cos/pi is the density of the light
// leaving), and nothing leaves toward the back.
TEST_F(Emitters, LambertianDensityAndDistributionAreNormalised)
{
    LambertianEmitter e("e");
    ASSERT_TRUE(prepared(e));
    for (bool eyePath : {true, false}) {
        SCOPED_TRACE(eyePath);
        Bounce b = surfaceVertex(eyePath);
        b.directionState = AbstractEmitter::SpreadSample;
        // The 200 rows in z put the horizon on the border between two cells, so no cell is half in
        // front and half behind. The front then sums to 100 * 0.01 * 2 pi / (2 pi) = 1 for the
        // pdf, and density behind the surface would push the sum above 1.
        constexpr int nz = 200, nphi = 64;
        double pdfIntegral = 0.0, projected = 0.0;
        for (int i = 0; i < nz; ++i)
            for (int j = 0; j < nphi; ++j) {
                const double z = -1.0 + (i + 0.5) * 2.0 / nz;
                setDirection(&b, z, (j + 0.5) * 2.0 * pi / nphi);
                // Set again after each new direction, so that light paths too are evaluated as if
                // a spread emitter had chosen it.
                b.directionState = AbstractEmitter::SpreadSample;
                const double cell = (2.0 / nz) * (2.0 * pi / nphi);
                pdfIntegral += e.pdf(b) * cell;
                projected += e.distribFunction(b) * std::fabs(z) * cell;
            }
        EXPECT_NEAR(pdfIntegral, 1.0, 1e-5);
        EXPECT_NEAR(projected, 1.0, 1e-4);
    }
}

// Exitance against radiance: the power leaving the surfaces is pi times
// the wavelength-integrated radiance times the area, and approxPower says
// the same per unit area.
TEST_F(Emitters, PowerIsPiRadianceArea)
{
    const double width = static_cast<double>(hi) - lo;
    // Base value and area both differ from 1 so that a missing factor shows. The second case emits
    // 3 W per square metre over 4, which is 12 W; the fourth gives 1.5 * 2 * 4e-7 = 1.2e-6 W.
    const float u = 2.f, area = 4.f;
    struct Case
    {
        const char* metric;
        const char* quantity;
        float value;
        double totalPower; // W, from the setting
    };
    const Case cases[] = {
        {"custom", "enerflux", 50.f, 50.0},
        {"custom", "eneremit", 3.f, 3.0 * area},
        {"custom", "enerrad", 0.5f, pi * 0.5 * area},
        {"basespectrum", "specflux", 1.5f, 1.5 * u * width},
        {"basespectrum", "specemit", 1.5f, 1.5 * u * width * area},
        {"basespectrum", "specrad", 1.5f, pi * 1.5 * u * width * area},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.metric) + " " + c.quantity);
        auto e = lambertian(u);
        ASSERT_TRUE(e->setParameter("metric", GableTypes::Value(c.metric)));
        ASSERT_TRUE(e->setParameter("quantity", GableTypes::Value(c.quantity)));
        // Under the "custom" metric the setting is an absolute amount and the base spectrum
        // supplies just the shape. Under "basespectrum" the setting multiplies the spectrum's own
        // values, which is why u enters those totals.
        ASSERT_TRUE(e->setParameter(std::string(c.metric) == "custom" ? "value" : "multiplier",
                                    GableTypes::Value(std::to_string(c.value))));
        ASSERT_TRUE(prepared(*e));
        Bounce b = surfaceVertex(true, area);
        setDirection(&b, 0.3, 1.0);
        const SSVec L = emitted(*e, b);
        for (int i = 0; i < 8; ++i) // a uniform spectrum gives a uniform radiance
            EXPECT_FLOAT_EQ(L[i], L[0]);
        // Compared as ratios, since the totals run from about 1e-6 to 50 W. L is per unit
        // wavelength and constant, so multiplying by the width integrates it.
        EXPECT_NEAR(pi * L[0] * width * area / c.totalPower, 1.0, 2e-6);
        EXPECT_NEAR(e->approxPower(area) * area / c.totalPower, 1.0, 2e-6);
        // The importance is the power per unit area averaged over the wavelength range, hence the
        // division by the width.
        EXPECT_NEAR(e->approxImportance(area) / (e->approxPower(area) / width), 1.0, 2e-6);
    }
}

TEST_F(Emitters, LambertianPhotometryAndEmittingSide)
{
    LambertianEmitter e("e"); // 1000 lm, D65
    ASSERT_TRUE(prepared(e));
    EXPECT_NEAR(e.approxLuminousEmittance(2.f), 500.f, 5e-3f); // 1000 lm over 2 m^2
    EXPECT_TRUE(e.isNonZero(surfaceVertex(true).shaderContext()));

    // The same radiance in every front direction, none toward the back or
    // from behind.
    Bounce b = surfaceVertex(true, 2.f);
    setDirection(&b, 1.0, 0.0);
    const SSVec normal = emitted(e, b);
    EXPECT_GT(normal.hmin(), 0.f);
    setDirection(&b, 0.05, 2.0);
    const SSVec grazing = emitted(e, b);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(grazing[i], normal[i]);
    setDirection(&b, -0.5, 0.0);
    EXPECT_EQ(emitted(e, b).hmax(), 0.f);
    // The cosine of 0.7 set next looks like a front direction, because the frame is turned toward
    // the eye. The sign of z is therefore not enough, and the flag has to be tested too.
    b.flags |= Bounce::BackFace; // hit from behind: the frame faces the eye
    setDirection(&b, 0.7, 0.0);
    EXPECT_EQ(emitted(e, b).hmax(), 0.f);
    EXPECT_EQ(e.pdf(b), 0.f);

    LambertianEmitter m("m");
    ASSERT_TRUE(m.setParameter("quantity", GableTypes::Value("luminance")));
    ASSERT_TRUE(m.setParameter("value", GableTypes::Value("100")));
    ASSERT_TRUE(prepared(m));
    // A luminance of 100 gives 100 pi, about 314 lm per square metre. The area of 7 must not
    // matter, as it would for a flux.
    EXPECT_NEAR(m.approxLuminousEmittance(7.f) / (pi * 100.0), 1.0, 1e-5); // M = pi L
}

TEST_F(Emitters, DiracEmitterIsADelta)
{
    DiracEmitter d("d");
    ASSERT_TRUE(prepared(d));
    Bounce b = surfaceVertex(false);
    // Passing null makes the test crash if the emitter ever starts to draw numbers. The direction
    // has to be the normal exactly, without a rounding detour through the tangent frame.
    d.samplePdf(&b, nullptr); // the sampler is not used
    EXPECT_EQ(b.kE.x, b.normal.x);
    EXPECT_EQ(b.kE.y, b.normal.y);
    EXPECT_EQ(b.kE.z, b.normal.z);
    EXPECT_EQ(b.lightPdfCache, 1.f);
    EXPECT_EQ(b.directionState, AbstractEmitter::DiracSample);
    EXPECT_TRUE(b.hasFlag(Bounce::PureSpecular));
    EXPECT_EQ(d.pdf(b), 1.f);
    EXPECT_EQ(d.distribFunction(b), 1.f);
    EXPECT_GT(emitted(d, b).hmin(), 0.f);

    // Any other direction, an eye path or another emitter's sample: nothing.
    Bounce eye = surfaceVertex(true);
    // Even with the exact normal and the Dirac state set, an eye path gets nothing: hitting a
    // single direction by chance has probability zero.
    eye.setKE(eye.normal);
    eye.directionState = AbstractEmitter::DiracSample;
    EXPECT_EQ(d.pdf(eye), 0.f);
    EXPECT_EQ(emitted(d, eye).hmax(), 0.f);
    Bounce spread = b;
    spread.directionState = AbstractEmitter::SpreadSample;
    EXPECT_EQ(d.pdf(spread), 0.f);
    // A Lambertian emitter adds nothing along a Dirac direction.
    LambertianEmitter l("l");
    ASSERT_TRUE(prepared(l));
    EXPECT_EQ(l.pdf(b), 0.f);
    EXPECT_EQ(emitted(l, b).hmax(), 0.f);
}

TEST_F(Emitters, SettingParameters)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool ok;
        float value;
        // Empty means that nothing may be logged.
        const char* said = "";
    };
    // A number the range does not hold is taken at its nearest end, and told.
    const Case values[] = {
        {"value", "12.5", true, 12.5f},
        {"value", "7lumens", true, 7.f},
        {"value", "bright", false, 0.f},
        {"value", "5e20", true, 1e20f, "emitter \"e\": value=\"5e+20\" lies outside 0 to 1e+20, 1e+20 is taken instead"},
        {"multiplier", "-3", true, 0.f, "emitter \"e\": multiplier=\"-3\" lies outside 0 to 1e+20, 0 is taken instead"},
        {"multiplier", "", false, 0.f},
    };
    for (const Case& c : values) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        LambertianEmitter e("e");
        LogScope log;
        EXPECT_EQ(e.setParameter(c.name, GableTypes::Value(c.text)), c.ok);
        EXPECT_EQ(e.value(), c.value);
        const std::vector<std::string> said = log.taken();
        if (*c.said)
            EXPECT_EQ(said, std::vector<std::string>{c.said});
        else
            EXPECT_TRUE(said.empty()) << ::testing::PrintToString(said);
    }
    LambertianEmitter e("e");
    EXPECT_TRUE(e.setParameter("value", GableTypes::Value(42)));
    EXPECT_EQ(e.value(), 42.f);

    DiracEmitter d("d");
    // A single direction has no finite radiance, so the Dirac emitter accepts the radiance names
    // but stores the matching emittance: "luminance" becomes LumEmit and "specrad" SpecEmit. The
    // latter goes to baseQuantity(), which is kept apart from quantity().
    EXPECT_TRUE(d.setParameter("quantity", GableTypes::Value("luminance"))); // radiance quantities: Lambertian only
    EXPECT_EQ(d.quantity(), GenericEmitter::LumEmit);
    EXPECT_TRUE(d.setParameter("quantity", GableTypes::Value("specrad")));
    EXPECT_EQ(d.baseQuantity(), GenericEmitter::SpecEmit);
    // This one setting chooses both the metric and the base quantity, and the change from radiance
    // to emittance applies here as well.
    EXPECT_TRUE(d.setParameter("photometry", GableTypes::Value("baselambertianradiance")));
    EXPECT_EQ(d.metric(), GenericEmitter::BaseSpectrum);
    EXPECT_EQ(d.baseQuantity(), GenericEmitter::SpecEmit);
    // An unknown word is refused and the former metric stays.
    EXPECT_FALSE(d.setParameter("metric", GableTypes::Value("lux")));
    EXPECT_EQ(d.metric(), GenericEmitter::BaseSpectrum);
    EXPECT_FALSE(d.setParameter("quantity", GableTypes::Value("candela")));
    EXPECT_FALSE(d.setParameter("photometry", GableTypes::Value("twolumen")));
    EXPECT_TRUE(d.setParameter("theta", GableTypes::Value("30"))); // older settings, ignored
    EXPECT_FALSE(d.setParameter("colour", GableTypes::Value("red")));
}

// A base spectrum without radiant power under a radiometric quantity makes
// the surface dark, not NaN.
TEST_F(Emitters, ZeroPowerBaseSpectrumEmitsNothing)
{
    auto e = lambertian(0.f);
    // A radiometric quantity scales the base spectrum to the wanted power and would divide by the
    // spectrum's own power, which is 0 here. Preparation still succeeds and reports the dark
    // surface in the log.
    ASSERT_TRUE(e->setParameter("quantity", GableTypes::Value("enerflux")));
    LogScope log;
    ASSERT_TRUE(prepared(*e));
    EXPECT_TRUE(log.containsPart("stays dark: its base spectrum"));
    Bounce b = surfaceVertex(true, 1.f);
    setDirection(&b, 0.8, 0.0);
    const SSVec L = emitted(*e, b);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(L[i], 0.f);
    EXPECT_EQ(e->approxPower(1.f), 0.f);
    auto flux = lambertian(1.f); // an emitting area of 0 under a flux
    ASSERT_TRUE(prepared(*flux));
    // A flux spread over no area would be infinite, so the factor is defined as 0.
    EXPECT_EQ(flux->emissionFactor(0.f), 0.f);
}

TEST_F(Emitters, DocumentRoundTrip)
{
    auto e = lambertian(3.f);
    ASSERT_TRUE(e->setParameter("metric", GableTypes::Value("basespectrum")));
    ASSERT_TRUE(e->setParameter("quantity", GableTypes::Value("specrad")));
    ASSERT_TRUE(e->setParameter("multiplier", GableTypes::Value("2.5")));
    DiracEmitter d("beam");
    ASSERT_TRUE(d.setParameter("quantity", GableTypes::Value("eneremit")));
    ASSERT_TRUE(d.setParameter("value", GableTypes::Value("42")));
    // The casts bring both emitters to one pointer type, which the braced list needs.
    for (const GenericEmitter* source : {static_cast<const GenericEmitter*>(e.get()),
                                         static_cast<const GenericEmitter*>(&d)}) {
        SCOPED_TRACE(source->typeName());
        // Saved before preparation. The second document, written after it, must be the same text,
        // so prepared values may not leak into what is saved.
        const std::string text = nodeDocument(*source);
        EXPECT_NE(text.find("metric="), std::string::npos) << text;
        auto read = std::dynamic_pointer_cast<GenericEmitter>(readFirstNode(text));
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->typeName(), source->typeName());
        EXPECT_EQ(read->metric(), source->metric());
        EXPECT_EQ(read->quantity(), source->quantity());
        EXPECT_EQ(read->baseQuantity(), source->baseQuantity());
        EXPECT_EQ(read->value(), source->value());
        ASSERT_TRUE(prepared(*read));
        ASSERT_TRUE(prepared(*source));
        // Equal power also requires that the base spectrum came back, because under "basespectrum"
        // its values enter the result directly.
        EXPECT_EQ(read->approxPower(2.f), source->approxPower(2.f));
        EXPECT_EQ(nodeDocument(*read), text);
    }
}
