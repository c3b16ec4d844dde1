/*
 * Checks a law whose Schlick curve is shaped by a reflection gain, a transmission share, r0 and
 * two colour spectra. With neutral settings it must reproduce the simple law; the other tests move
 * one control at a time or push several out of range and check how the light is split and bounded.
 * The helper artistic supplies uniform colours and prepares the law. After that the scalar
 * controls can be changed directly, while removing a colour shows up at the next preparation. The
 * remaining tests cover parameter parsing, saving and the older type name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "nodes/interfacelaws/artisticinterfacelaw.h"
#include "nodes/interfacelaws/simpleinterfacelaw.h"
#include "nodes/spectra/rgbspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/interfacelaws/lawtesting.h"
#include "tests/support/nodedocuments.h"

using namespace LawTesting;

namespace {

// Adds nothing to the base fixture and only gives these tests their own suite name.
class ArtisticLaw : public RegisteredLaws
{
};

// An artistic law over uniform colours, prepared.
std::shared_ptr<ArtisticInterfaceLaw> artistic(float reflectionColor, float transmissionColor)
{
    // The scalar controls keep their defaults. Failures are recorded with EXPECT because the
    // function returns a value.
    auto law = std::make_shared<ArtisticInterfaceLaw>("intlaw");
    EXPECT_TRUE(law->setChild(std::make_shared<UniformSpectrum>("reflectioncolor", reflectionColor)));
    EXPECT_TRUE(law->setChild(std::make_shared<UniformSpectrum>("transmissioncolor", transmissionColor)));
    EXPECT_TRUE(prepared(*law));
    return law;
}

} // namespace

// White colours, gain 1, full transmission: the simple law.
TEST_F(ArtisticLaw, WhiteEqualsSimpleLaw)
{
    auto law = artistic(1.f, 1.f);
    SimpleInterfaceLaw simple("s");
    Vertex v;
    for (double theta = 0.0; theta < 1.5; theta += 0.1) {
        // Both directions are covered; from 1.5 into 1 the angles beyond about 0.73 rad are
        // totally reflected.
        for (auto [n1, n2] : {std::pair{1.f, 1.5f}, {1.5f, 1.f}}) {
            const SD s = incidence(n1, n2, theta);
            const Mueller a = law->muellerR(s, v.ctx(), false), b = simple.muellerR(s, v.ctx(), false);
            const Mueller at = law->muellerT(s, v.ctx(), false), bt = simple.muellerT(s, v.ctx(), false);
            for (int i = 0; i < 16; ++i) {
                EXPECT_NEAR(a.e[i][1], b.e[i][1], 1e-6);
                EXPECT_NEAR(at.e[i][1], bt.e[i][1], 1e-6);
            }
        }
    }
    // At cosine 1 the Schlick curve is down to r0, which is 0.04 by default.
    EXPECT_NEAR(law->importanceRefTransRatio(v.ctx(), 1.f, 1.f, false), 0.04, 1e-6);
    // The second cosine, 0.4, has to enter the curve: 0.04 + 0.96 * 0.6^5 is about 0.115, while
    // 0.9 would give hardly more than 0.04.
    EXPECT_NEAR(law->importanceRefTransRatio(v.ctx(), 1.f, 1.5f, 0.9f, 0.4f, false),
                SimpleInterfaceLaw::schlicks(0.04f, 0.4f), 1e-6);
    // A lossless interface keeps everything; reflection alone keeps S.
    EXPECT_NEAR(law->decay(v.ctx(), true, 0.3f, false), 1.0, 1e-6);
    EXPECT_NEAR(law->decay(v.ctx(), false, 0.3f, false), SimpleInterfaceLaw::schlicks(0.04f, 0.3f), 1e-6);
    EXPECT_FALSE(law->polarized());
    EXPECT_FALSE(law->isWavelengthIndependent());
}

// Energy: reflected plus transmitted never exceeds what the Schlick curve
// shares out, and with transmission 0 everything not transmitted is
// reflected.
TEST_F(ArtisticLaw, ControlsShareTheLight)
{
    Vertex v;
    auto law = artistic(1.f, 1.f);
    for (float tr : {0.f, 0.3f, 1.f}) {
        // The control is written without a new preparation, so r and t have to read it at each
        // call.
        law->transmission = tr;
        // The step 0.125 is exact in binary, so the loop reaches both 0 and 1 without rounding.
        for (float c = 0.f; c <= 1.f; c += 0.125f) {
            EXPECT_NEAR(law->r(c) + law->t(c), 1.0, 1e-6) << tr << " " << c;
            // The packet overloads must agree with the scalar ones; one lane is compared.
            EXPECT_NEAR(law->r(SSVec(c))[4], law->r(c), 1e-6);
            EXPECT_NEAR(law->t(SSVec(c))[4], law->t(c), 1e-6);
        }
    }
    law->transmission = 0.f;
    // With no transmission all the light goes to reflection before the gain is applied, so r is
    // 0.5 at every cosine whatever the Schlick curve says.
    law->reflection = 0.5f;
    for (float c : {0.f, 0.5f, 1.f}) {
        EXPECT_NEAR(law->r(c), 0.5, 1e-6);
        EXPECT_EQ(law->t(c), 0.f);
    }
    // The ratio is the reflected share of what leaves the interface, 0.5 / (0.5 + 0) = 1, not the
    // reflectance itself.
    EXPECT_EQ(law->importanceRefTransRatio(v.ctx(), 1.f, 0.7f, false), 1.f);
    // Nothing reflected, nothing transmitted: still a probability.
    law->reflection = 0.f;
    // Both parts are 0 here, and a plain division would give NaN, which fails both bounds.
    const float p = law->importanceRefTransRatio(v.ctx(), 1.f, 0.7f, false);
    EXPECT_GE(p, 0.f);
    EXPECT_LE(p, 1.f);

    // Bright colours and r0 above 1 stay within [0, 1] in every output.
    auto bright = artistic(3.f, 3.f);
    ASSERT_TRUE(bright->setParameter("r0", GableTypes::Value("2")));
    // The parameter is stored as given, so keeping the results within range is up to the
    // evaluation.
    EXPECT_EQ(bright->r0, 2.f);
    for (double theta : {0.0, 0.7, 1.4}) {
        const SD s = incidence(1.f, 1.5f, theta);
        for (const Mueller& m : {bright->muellerR(s, v.ctx(), false), bright->muellerT(s, v.ctx(), false)})
            for (int k = 0; k < 8; ++k) {
                EXPECT_GE(m(0, 0)[k], 0.f);
                EXPECT_LE(m(0, 0)[k], 1.f);
            }
        const float c = float(std::cos(theta));
        for (float x : {bright->decay(v.ctx(), true, c, false), bright->decay(v.ctx(), false, c, false),
                        bright->importanceRefTransRatio(v.ctx(), 1.f, c, false)}) {
            EXPECT_GE(x, 0.f);
            EXPECT_LE(x, 1.f);
        }
    }
}

// The colours tint the matrices lane by lane.
TEST_F(ArtisticLaw, ColoursTint)
{
    // Only the reflection colour is replaced; the transmission colour stays at its default child,
    // which is enough for the preparation to succeed.
    auto law = std::make_shared<ArtisticInterfaceLaw>("intlaw");
    ASSERT_TRUE(law->setChild(std::make_shared<RgbSpectrum>("reflectioncolor", 1.f, 0.f, 0.f, 1.f)));
    ASSERT_TRUE(prepared(*law));
    const auto red = law->getEffectiveChild<AbstractSpectrum>("reflectioncolor");
    Vertex v;
    const Mueller m = law->muellerR(incidence(1.f, 1.5f, 0.0), v.ctx(), false);
    // The expected tint must be taken at the wavelengths the law itself used, so it comes from the
    // same context; the mask keeps the low 29 bits of the code.
    const SSVec tint = red->packedValues(v.b.wavelengthCode & 0x1FFFFFFFu);
    // At normal incidence the curve gives 0.04, so each lane should be 0.04 times its own tint,
    // limited to [0, 1].
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(m(0, 0)[k], std::clamp(0.04f * tint[k], 0.f, 1.f), 1e-6) << k;
    // Makes sure the lanes really differ; with a flat tint, a law that used one lane for all would
    // pass too.
    EXPECT_GT(tint.hmax() - tint.hmin(), 0.1f);
    // No colour: no preparation.
    ASSERT_TRUE(law->removeChild("transmissioncolor"));
    EXPECT_FALSE(prepared(*law));
}

TEST_F(ArtisticLaw, Parameters)
{
    ArtisticInterfaceLaw law("intlaw");
    struct Case
    {
        const char* name;
        const char* text;
        // A member pointer lets each row name the field its parameter should end up in.
        float ArtisticInterfaceLaw::*field;
        float stored;
        bool ok;
    };
    // Numbers outside [0, 1] are clamped and accepted for reflection and transmission, while r0
    // keeps 2. Unreadable text and nan are refused, but the field is still set to 0.
    for (const Case& c : {Case{"reflection", "2", &ArtisticInterfaceLaw::reflection, 1.f, true},
                          {"reflection", "0.25", &ArtisticInterfaceLaw::reflection, 0.25f, true},
                          {"transmission", "-1", &ArtisticInterfaceLaw::transmission, 0.f, true},
                          {"transmission", "x", &ArtisticInterfaceLaw::transmission, 0.f, false},
                          {"r0", "2", &ArtisticInterfaceLaw::r0, 2.f, true},
                          {"r0", "x", &ArtisticInterfaceLaw::r0, 0.f, false},
                          {"r0", "nan", &ArtisticInterfaceLaw::r0, 0.f, false}}) {
        SCOPED_TRACE(testing::Message() << c.name << " = " << c.text);
        // The preset 0.5 is not the expected result of any row, so a field left untouched is
        // noticed.
        law.*c.field = 0.5f;
        EXPECT_EQ(law.setParameter(c.name, GableTypes::Value(c.text)), c.ok);
        EXPECT_EQ(law.*c.field, c.stored);
    }
    EXPECT_FALSE(law.setParameter("gain", GableTypes::Value("1")));
    EXPECT_EQ(law.parameters().size(), 3u);

    // Colours of older documents become RGB spectra of gamma 2.2.
    ASSERT_TRUE(law.setParameter("reflectioncolor", GableTypes::Value("0.5 0.5 0.5")));
    auto rgb = law.getEffectiveChild<RgbSpectrum>("reflectioncolor");
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->red(), 0.5f);
    EXPECT_EQ(rgb->blue(), 0.5f);
    EXPECT_EQ(rgb->gamma(), 2.2f);
    // A bad colour reports failure and yet leaves an RGB spectrum in the slot, with green at 0.
    EXPECT_FALSE(law.setParameter("transmissioncolor", GableTypes::Value("white")));
    rgb = law.getEffectiveChild<RgbSpectrum>("transmissioncolor");
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->green(), 0.f);
}

TEST_F(ArtisticLaw, DocumentRoundTripAndLegacyName)
{
    auto law = std::make_shared<ArtisticInterfaceLaw>("intlaw");
    ASSERT_TRUE(law->setParameter("r0", GableTypes::Value("0.1")));
    ASSERT_TRUE(law->setParameter("reflection", GableTypes::Value("0.75")));
    ASSERT_TRUE(law->setParameter("transmission", GableTypes::Value("0.5")));
    ASSERT_TRUE(law->setParameter("reflectioncolor", GableTypes::Value("0.2 0.4 0.6")));
    for (const char* format : {"lyxml", "lybin"}) {
        auto back = std::dynamic_pointer_cast<ArtisticInterfaceLaw>(readFirstNode(nodeDocument(*law, format)));
        ASSERT_TRUE(back) << format;
        // The values must return exactly in both formats. No preparation is needed, because only
        // stored fields and children are read.
        EXPECT_EQ(back->r0, 0.1f);
        EXPECT_EQ(back->reflection, 0.75f);
        EXPECT_EQ(back->transmission, 0.5f);
        auto rgb = back->getEffectiveChild<RgbSpectrum>("reflectioncolor");
        ASSERT_TRUE(rgb);
        EXPECT_EQ(rgb->green(), 0.4f);
        EXPECT_EQ(rgb->gamma(), 2.2f);
    }
    // A document of the old type name reads as an artistic law and is
    // written back under the new one.
    std::string doc = nodeDocument(*law);
    const size_t at = doc.find("\"artistic\"");
    ASSERT_NE(at, std::string::npos) << doc;
    // The length 10 counts the eight letters and both quotes of the name being replaced, not those
    // of the new text.
    doc.replace(at, 10, "\"classic\"");
    auto old = std::dynamic_pointer_cast<ArtisticInterfaceLaw>(readFirstNode(doc));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->typeName(), "artistic");
    EXPECT_EQ(old->reflection, 0.75f);
    EXPECT_NE(nodeDocument(*old).find("\"artistic\""), std::string::npos);
    // Creating a node by the old name must lead to the same type as reading it from a document.
    auto made = AbstractSceneNode::createObject("intlaw", "classic", "x");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->typeName(), "artistic");
}
