#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "core/mediumtracker.h"
#include "core/preparedata.h"
#include "core/stokesvectors.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/dielectricfuncs/nkdielectricfunc.h"
#include "nodes/media/simplemedium.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr float lo = 3.8e-7f, hi = 7.8e-7f;
using Vec3f = GableMath::Vec3<float>;

class Media : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AbstractSpectrum::registerTypes();
        AbstractDielectricFunc::registerTypes();
        AbstractMedium::registerTypes();
    }
};

bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(lo, hi);
    return node.prepare(*data);
}

// A simple medium whose dielectric function is given.
std::shared_ptr<SimpleMedium> medium(const AbstractSceneNode::Ptr& function)
{
    auto m = std::make_shared<SimpleMedium>("m");
    EXPECT_TRUE(m->setChild(function));
    EXPECT_TRUE(prepared(*m));
    return m;
}

// Two receptors of distinct polarised light, in a frame, at a wavelength code.
StokesVectors someLight(uint32_t code)
{
    StokesVectors sv(StokesVectors::Radiance, 2);
    sv.setZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    sv.addSourceIQUV(0, SSVec(1.f), SSVec(0.5f), SSVec(0.25f), SSVec(-0.125f));
    sv.addSource(1, SSVec(3.f));
    sv.wavelengthCode = code;
    return sv;
}

} // namespace

TEST_F(Media, DefaultMediumAndIds)
{
    const auto& d = AbstractMedium::defaultMedium();
    ASSERT_TRUE(d);
    EXPECT_EQ(d.get(), AbstractMedium::defaultMedium().get());
    EXPECT_EQ(d->key(), 0u);
    EXPECT_EQ(d->mediumId(), 0u);
    EXPECT_EQ(d->name(), "default");
    EXPECT_EQ(d->typeName(), "vacuum");
    EXPECT_EQ(d->className(), "medium");
    // Ids in construction order; the key of a new medium is its id.
    SimpleMedium a("a");
    LinkedNode<AbstractMedium> b("b");
    EXPECT_GE(a.mediumId(), 1u);
    EXPECT_EQ(b.mediumId(), a.mediumId() + 1);
    EXPECT_EQ(a.key(), a.mediumId());
    const auto& info = AbstractSceneNode::registeredClasses.at("medium");
    EXPECT_EQ(info.listedTypes, (std::vector<std::string>{"simple", "linked"}));
    EXPECT_FALSE(AbstractSceneNode::createObject("medium", "vacuum", "v"));
}

TEST_F(Media, PrecedenceOrdersTheKeys)
{
    SimpleMedium older("older"), newer("newer");
    EXPECT_GT(newer.key(), older.key()); // equal precedence: the later medium wins
    ASSERT_TRUE(older.setParameter("precedence", GableTypes::Value("1")));
    EXPECT_GT(older.key(), newer.key());
    EXPECT_EQ(older.key(), (1u << 24) + older.mediumId());
    ASSERT_TRUE(older.setParameter("precedence", GableTypes::Value(255)));
    EXPECT_EQ(older.key(), (255u << 24) + older.mediumId());
    for (const char* bad : {"256", "-1", "high", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(older.setParameter("precedence", GableTypes::Value(bad)));
        EXPECT_EQ(older.precedence(), 255u);
        EXPECT_EQ(older.key(), (255u << 24) + older.mediumId());
    }
    std::unique_ptr<AbstractSceneNode> copy(older.clone());
    auto* clone = dynamic_cast<SimpleMedium*>(copy.get());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->key(), older.key());
    EXPECT_EQ(clone->mediumId(), older.mediumId());
    EXPECT_EQ(older.parameters().find("precedence").value().toNumber<int>(), 255);
    EXPECT_FALSE(older.setParameter("index", GableTypes::Value("1.5")));
}

// n 1, a 0 and no phase function: light passes unchanged whatever the
// distance, and scattering operations are those of the vacuum.
TEST_F(Media, TransparentMediumChangesNothing)
{
    SimpleMedium m("clear");
    ASSERT_TRUE(prepared(m));
    EXPECT_FALSE(m.isColoring());
    EXPECT_FALSE(m.isDispersive());
    EXPECT_FALSE(m.isScattering());
    EXPECT_EQ(m.n(5u), 1.f);
    const Vec3f dir(0.f, 0.6f, 0.8f);
    const Vec3f out = m.sampleScatterPdf(nullptr, dir, 0u);
    EXPECT_EQ(out.x, dir.x);
    EXPECT_EQ(out.y, dir.y);
    EXPECT_EQ(out.z, dir.z);
    const float inf = std::numeric_limits<float>::infinity();
    for (float d : {0.f, 1.f, -1.f, inf, std::numeric_limits<float>::quiet_NaN()}) {
        StokesVectors sv = someLight(1u << 21);
        m.attenuate(&sv, d);
        EXPECT_EQ(sv.vectors[0].y[3], 0.5f);
        EXPECT_EQ(sv.vectors[1].x[7], 3.f);
        EXPECT_EQ(sv.axisX.x, 1.f);
    }
}

// Beer-Lambert per wavelength lane with the absorption coefficient of the
// extinction coefficient, alpha = 4 pi k / lambda.
TEST_F(Media, BeerLambertFromExtinction)
{
    auto f = std::make_shared<NKDielectricFunc>("dielectricfunc");
    const float k = 4e-8f;
    f->setChild(std::make_shared<UniformSpectrum>("k", k));
    auto m = medium(f);
    EXPECT_TRUE(m->isColoring()); // alpha varies with wavelength
    const uint32_t packet = (51u << 22) | 999u;
    for (float d : {0.f, 0.05f, 0.3f, 2.f}) {
        SCOPED_TRACE(d);
        StokesVectors sv = someLight((5u << 29) | packet); // the lead-lane bits are ignored
        m->attenuate(&sv, d);
        for (int i = 0; i < 8; ++i) {
            const double lambda =
                lo + (static_cast<double>(hi) - lo) *
                         static_cast<double>((static_cast<uint32_t>(i) << 28) | (packet >> 1)) * 0x1p-31;
            const double t = std::exp(-4.0 * pi * k / lambda * d);
            EXPECT_NEAR(sv.vectors[0].x[i], t, 2e-6 * t) << i;
            EXPECT_NEAR(sv.vectors[0].w[i], -0.125 * t, 2e-6 * t) << i;
            EXPECT_NEAR(sv.vectors[1].x[i], 3.0 * t, 6e-6 * t) << i;
        }
    }
    // Uniform a = 100 per metre over 1 cm: exp(-1) in every lane.
    auto uniformA = medium(std::make_shared<NADielectricFunc>("dielectricfunc", 1.33f, 100.f));
    StokesVectors sv = someLight(0u);
    uniformA->attenuate(&sv, 0.01f);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(sv.vectors[0].x[i], std::exp(-1.0), 1e-6);
    EXPECT_EQ(uniformA->n(0u), 1.33f);
    EXPECT_EQ(uniformA->packedA(0u)[2], 100.f);
}

// An unbounded or invalid segment through absorbing matter lets nothing
// through, with no frame left.
TEST_F(Media, AbsorbingMediumEmptiesUnboundedSegments)
{
    auto m = medium(std::make_shared<NADielectricFunc>("dielectricfunc", 1.f, 2.f));
    const float inf = std::numeric_limits<float>::infinity();
    for (float d : {-1.f, -inf, inf, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(d);
        StokesVectors sv = someLight(0u);
        m->attenuate(&sv, d);
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(sv.vectors[r].x[i], 0.f);
                EXPECT_EQ(sv.vectors[r].y[i], 0.f);
            }
        EXPECT_EQ(sv.axisX.x, 0.f);
        EXPECT_EQ(sv.axisY.y, 0.f);
    }
}

TEST_F(Media, MissingDielectricFunctionOrLinkFailsPreparation)
{
    SimpleMedium m("m");
    ASSERT_TRUE(m.removeChild("dielectricfunc"));
    EXPECT_FALSE(prepared(m));

    LogScope log;
    LinkedNode<AbstractMedium> link("l");
    ASSERT_TRUE(link.setParameter("target", GableTypes::Value("water")));
    EXPECT_FALSE(link.setParameter("precedence", GableTypes::Value("2")));
    EXPECT_FALSE(prepared(link));
    EXPECT_TRUE(log.contains("Linked medium has no valid target \"water\""));
    EXPECT_EQ(link.n(0u), 1.f); // behaves as vacuum
    EXPECT_FALSE(link.isScattering());
}

TEST_F(Media, DocumentRoundTrip)
{
    SimpleMedium m("water");
    ASSERT_TRUE(m.setParameter("precedence", GableTypes::Value("7")));
    auto f = std::make_shared<NKDielectricFunc>("dielectricfunc");
    f->setChild(std::make_shared<UniformSpectrum>("n", 1.33f));
    f->setChild(std::make_shared<UniformSpectrum>("k", 1e-9f));
    ASSERT_TRUE(m.setChild(f));
    const std::string text = nodeDocument(m);
    auto read = std::dynamic_pointer_cast<SimpleMedium>(readFirstNode(text));
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->precedence(), 7u);
    EXPECT_NE(read->mediumId(), m.mediumId()); // a read medium is a new medium
    ASSERT_TRUE(prepared(*read));
    EXPECT_EQ(read->n(0u), 1.33f);
    EXPECT_EQ(read->k(0u), 1e-9f);
    EXPECT_EQ(nodeDocument(*read), text);
}

// Documents before 6.0.4 put the absorption spectrum into the medium itself;
// reading moves it into a dielectric function of the matching type.
TEST_F(Media, OlderDocumentsGetADielectricFunction)
{
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"6.0.0\">\n"
                             "<medium name=\"ink\" type=\"simple\">"
                             "<spectrum name=\"k\" type=\"uniform\" value=\"0.02\"/>"
                             "</medium>\n</lyricroot>\n";
    auto read = std::dynamic_pointer_cast<SimpleMedium>(readFirstNode(text));
    ASSERT_TRUE(read);
    auto f = read->getChild<AbstractDielectricFunc>("dielectricfunc");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->typeName(), "nk");
    ASSERT_TRUE(prepared(*read));
    EXPECT_FLOAT_EQ(read->k(1234u), 0.02f);
    EXPECT_EQ(read->n(1234u), 1.f);
}

// The tracker puts the medium with the largest key in force.
TEST_F(Media, TrackerFollowsPrecedenceThenConstructionOrder)
{
    SimpleMedium older("older"), newer("newer");
    MediumTrackerUnit unit;
    EXPECT_EQ(unit.currentMedium(), AbstractMedium::defaultMedium().get());
    EXPECT_FALSE(unit.enterMedium(AbstractMedium::defaultMedium().get())); // key 0 is never entered
    ASSERT_TRUE(unit.enterMedium(&newer));
    ASSERT_TRUE(unit.enterMedium(&older));
    EXPECT_EQ(unit.currentMedium(), &newer);

    ASSERT_TRUE(older.setParameter("precedence", GableTypes::Value("1")));
    MediumTrackerUnit raised;
    ASSERT_TRUE(raised.enterMedium(&newer));
    ASSERT_TRUE(raised.enterMedium(&older));
    EXPECT_EQ(raised.currentMedium(), &older);
}
