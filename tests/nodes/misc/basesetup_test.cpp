/*
 * Exercises the setup node that holds a render's settings and its three fixed children:
 * instrument, environment and layers. Settings arrive as name and value through setParameter, from
 * tests directly or from a document reader, and end up in public fields that the checks read back.
 * Some names are aliases that write another setting's field or replace a child, and limits such as
 * the light path depth come from the instrument behind the "instrument" link. Node types must be
 * registered before documents are read or nodes are made by name, which the fixture does once for
 * the whole suite.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <sstream>

#include "core/preparedata.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/misc/basesetup.h"
#include "nodes/misc/layerset.h"
#include "tests/nodes/instruments/testinstrument.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

using GableTypes::Value;

namespace
{
// Shared helpers for the tests below. They are static because they keep no state: each test builds
// its own setup, so a setting changed in one cannot leak into another.
class Setup : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The test instrument is no built-in type, so it is registered separately.
        AbstractSceneNode::registerBuiltInTypes();
        AbstractSceneNode::registerType<TestInstrument>();
    }

    // A setup whose "instrument" link is resolved to a test instrument.
    static std::shared_ptr<BaseSetup> withInstrument(int depthCap, float wlMin = 3.8e-7f, float wlMax = 7.8e-7f)
    {
        // The depth cap and the wavelength range are set on the target, not on the setup, which
        // has to reach them through the link. The link must carry the name "instrument" to take
        // the place of the default unresolved one.
        auto setup = std::make_shared<BaseSetup>("s");
        auto instrument = std::make_shared<TestInstrument>("cam");
        instrument->depthCap = depthCap;
        instrument->m_wlMin = wlMin;
        instrument->m_wlMax = wlMax;
        auto link = std::make_shared<LinkedNode<AbstractInstrument>>("instrument");
        link->setTarget(instrument);
        EXPECT_TRUE(setup->setChild(link));
        return setup;
    }

    // Wraps a body in the smallest document the reader accepts. The root element's name has to
    // match the one openAtFirstElement passes to openScene.
    static std::string document(const std::string& body)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"12.2.8\">\n" + body +
               "\n</lyricroot>\n";
    }

    // Opens a document and stops on its first element inside the root.
    static std::unique_ptr<GableIO::Reader> openAtFirstElement(std::stringstream* stream)
    {
        // The reader works on the caller's stream through a bare pointer, so the stream has to
        // outlive the returned reader.
        auto reader = GableIO::Reader::createFormatReader(stream, true);
        if (!reader || !reader->openScene("lyricroot"))
            return nullptr;
        // Stops at the first start tag after the root. A document without one, or with a syntax
        // error, ends the loop and gives null, which callers must assert on before using the
        // reader.
        while (!reader->atEnd() && !reader->hasError()) {
            reader->readNext();
            if (reader->isStartElement())
                return reader;
        }
        return nullptr;
    }
};

std::string child(const AbstractSceneNode& node, const char* name)
{
    for (const auto& c : node.fixedChildren())
        if (c && c->name() == name)
            return c->className() + "/" + c->typeName();
    return "<none>";
}
} // namespace

TEST_F(Setup, NewSetupHasDefaultsAndFixedChildren)
{
    BaseSetup setup("s");
    EXPECT_EQ(setup.className(), "setup");
    EXPECT_EQ(setup.typeName(), "default");

    const ParameterList params = setup.parameters();
    const char* names[] = {"metropolis", "intersector", "lightpathdepth", "backpathdepth",
                           "halttime",   "haltspp",     "xresolution",    "yresolution"};
    // Asserted, not just expected, because the loop indexes names by the size of params. The order
    // of the parameters is part of the check.
    ASSERT_EQ(params.size(), std::size(names));
    for (size_t i = 0; i < params.size(); ++i)
        EXPECT_EQ(params[i]->name(), names[i]);
    EXPECT_FALSE(params.find("metropolis").boolValue());
    // Index 1 is "arbordouble" in the list of choices checked next.
    EXPECT_EQ(params.find("intersector").choiceIndex(), 1);
    EXPECT_EQ(params.find("intersector").choiceNames(),
              (std::vector<std::string>{"arborfloat", "arbordouble", "embreefloat"}));
    EXPECT_EQ(params.find("lightpathdepth").intValue(), 16);
    EXPECT_EQ(params.find("backpathdepth").intValue(), 256);
    for (const char* zero : {"halttime", "haltspp", "xresolution", "yresolution"})
        EXPECT_EQ(params.find(zero).intValue(), 0) << zero;

    EXPECT_EQ(child(setup, "instrument"), "instrument/linked");
    EXPECT_EQ(child(setup, "environment"), "environment/black");
    EXPECT_EQ(child(setup, "layers"), "layer/generic");
    ASSERT_TRUE(setup.instrumentChild());
    EXPECT_EQ(setup.instrumentChild()->link(), nullptr); // an unresolved link
    ASSERT_TRUE(setup.renderEnvironment());
    EXPECT_EQ(setup.renderEnvironment()->approxAverageRadiantImportance(), 0.f);
    ASSERT_NE(setup.renderLayerSet(), nullptr);
    EXPECT_EQ(setup.renderLayerSet()->typeName(), "generic");
}

TEST_F(Setup, IntersectorByNameAndTolerance)
{
    // One value given to a new setup, whose intersector starts at 1. Refused values therefore
    // expect 1 again, while 0 and 2 prove that an accepted name was stored.
    struct Case
    {
        Value value;
        bool ok;
        int32_t index; // after the call, starting from 1
    };
    const Case cases[] = {
        {Value("arborfloat"), true, 0}, {Value("arbordouble"), true, 1}, {Value("embreefloat"), true, 2},
        {Value("float"), true, 0},      {Value("double"), true, 1},      {Value("bvh"), false, 1},
        {Value(2.0), false, 1},         {Value("EMBREEFLOAT"), false, 1}, {Value(""), false, 1},
    };
    // Both names must parse alike and write the same field. "float" and "double" are short forms
    // of indices 0 and 1; names are case-sensitive, and the number 2.0 is refused although 2 is a
    // valid index.
    for (const char* name : {"intersector", "meshcollider"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.value.toString(nullptr, 0, "\n"));
            BaseSetup setup("s");
            EXPECT_EQ(setup.setParameter(name, c.value), c.ok);
            EXPECT_EQ(setup.intersector, c.index);
        }

    // These are 1e4 times the double machine epsilon (2.22e-16) and 10 times the float one
    // (1.19e-7). They are compared exactly, so the setup has to return the very same doubles.
    const double doubleTolerance = 2.220446049250313e-12;
    const double floatTolerance = 1.1920928955078125e-6;
    BaseSetup setup("s");
    // Indexed by intersector: the two float variants, 0 and 2, share the coarser tolerance.
    const double expected[] = {floatTolerance, doubleTolerance, floatTolerance};
    for (int32_t i = 0; i < 3; ++i) {
        setup.intersector = i;
        EXPECT_EQ(setup.intersectorEpsilon(), expected[i]) << i;
    }
}

TEST_F(Setup, LightPathDepthIsBoundedByTheInstrument)
{
    // With a cap of 999 the accepted range is 1 to 999. Zero, 1000, a negative number and text are
    // all refused and leave the default of 16 in place.
    auto setup = withInstrument(999);
    EXPECT_FALSE(setup->setParameter("lightpathdepth", Value(0.0)));
    EXPECT_FALSE(setup->setParameter("lightpathdepth", Value(1000.0)));
    EXPECT_FALSE(setup->setParameter("lightpathdepth", Value(-3.0)));
    EXPECT_FALSE(setup->setParameter("lightpathdepth", Value("deep")));
    EXPECT_EQ(setup->lightPathDepth, 16);
    EXPECT_TRUE(setup->setParameter("lightpathdepth", Value(500.0)));
    EXPECT_EQ(setup->lightPathDepth, 500);
    EXPECT_EQ(setup->maxLightPathDepth(), 999);

    // An instrument that caps the depth at 1 does not make 5 an error: the call succeeds and
    // stores 1. That differs from 1000 above, which is refused outright.
    auto capture = withInstrument(1);
    EXPECT_TRUE(capture->setParameter("lightpathdepth", Value(5.0)));
    EXPECT_EQ(capture->lightPathDepth, 1);
    const Parameter range = capture->parameters().find("lightpathdepth");
    EXPECT_EQ(range.intMin(), 1);
    EXPECT_EQ(range.intMax(), 1);
    // True asks for the greatest depth allowed, which here is the instrument's cap of 1 and not
    // 999.
    EXPECT_TRUE(capture->setParameter("bidirectionnal", Value(true)));
    EXPECT_EQ(capture->lightPathDepth, 1);

    // Without an instrument the limit falls back to 999. The switch then shows both of its ends:
    // false stores 1, true stores the maximum.
    BaseSetup none("s");
    ASSERT_TRUE(none.removeChild("instrument"));
    EXPECT_EQ(none.maxLightPathDepth(), 999);
    EXPECT_EQ(none.parameters().find("lightpathdepth").intMax(), 999);
    EXPECT_TRUE(none.setParameter("bidirectionnal", Value(false)));
    EXPECT_EQ(none.lightPathDepth, 1);
    EXPECT_TRUE(none.setParameter("bidirectionnal", Value(true)));
    EXPECT_EQ(none.lightPathDepth, 999);
}

TEST_F(Setup, CountsOutsideTheirRangeAreRefused)
{
    // One assignment, its expected return value and what the named field must hold afterwards.
    struct Case
    {
        const char* name;
        Value value;
        bool ok;
        int64_t stored;
    };
    // A refused value leaves the setting as it was (7 here).
    const Case cases[] = {
        {"halttime", Value(-5.0), false, 7},
        {"halttime", Value(2000000.0), false, 7},
        {"halttime", Value(60.0), true, 60},
        {"haltspp", Value(-1.0), false, 7},
        {"haltspp", Value("lots"), false, 7},
        {"haltspp", Value(std::nan("")), false, 7},
        {"haltspp", Value(HUGE_VAL), false, 7},
        {"haltspp", Value("128"), true, 128},
        {"haltspp", Value(2e9), false, 7},
        {"haltspp", Value(0.0), true, 0},
        {"xresolution", Value(70000.0), false, 7},
        {"yresolution", Value(-2.0), false, 7},
        {"yresolution", Value(480.0), true, 480},
        {"yresolution", Value(0.0), true, 0},
        {"backpathdepth", Value(0.0), false, 256},
        {"backpathdepth", Value(1048577.0), false, 256},
        {"backpathdepth", Value(1048576.0), true, 1048576},
        {"nosuchsetting", Value(1.0), false, 0},
    };
    // The rows pin the edges of the ranges: a back path depth of 1048576 (2^20) is taken and
    // 1048577 refused, and zero is valid for the halt limits and resolutions but not for the back
    // path depth. NaN and infinity are refused as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value.toString(nullptr, 0, "\n"));
        BaseSetup setup("s");
        // The value 7 differs from the default of 0, so a refusal that reset the field would show.
        // The back path depth is not seeded, which is why its refused rows expect the default of
        // 256.
        setup.haltTime = setup.haltSpp = 7;
        setup.xResolution = setup.yResolution = 7;
        EXPECT_EQ(setup.setParameter(c.name, c.value), c.ok);
        const std::string n = c.name;
        // Picks the field that belongs to the name and widens it to one type for the comparison.
        // An unknown name maps to 0, so for that row the return value is the real check.
        const int64_t stored = n == "halttime"        ? static_cast<int64_t>(setup.haltTime)
                               : n == "haltspp"       ? static_cast<int64_t>(setup.haltSpp)
                               : n == "xresolution"   ? setup.xResolution
                               : n == "yresolution"   ? setup.yResolution
                               : n == "backpathdepth" ? setup.backPathDepth
                                                      : 0;
        EXPECT_EQ(stored, c.stored);
    }
}

TEST_F(Setup, ActiveInstrumentAndEnvironmentReplaceTheChildren)
{
    BaseSetup setup("s");
    // The alias puts a link in the environment's place that stores the target's name. No node
    // called "sky" exists here, so the assignment must succeed without resolving it.
    EXPECT_TRUE(setup.setParameter("activeenvironment", Value("sky")));
    ASSERT_TRUE(setup.environmentChild());
    EXPECT_EQ(setup.environmentChild()->typeName(), "linked");
    EXPECT_EQ(setup.environmentChild()->targetParameter(), "sky");

    EXPECT_TRUE(setup.setParameter("activeenvironment", Value("")));
    ASSERT_TRUE(setup.environmentChild());
    EXPECT_EQ(setup.environmentChild()->typeName(), "black");
    EXPECT_EQ(setup.environmentChild()->name(), "environment");

    EXPECT_TRUE(setup.setParameter("activeinstrument", Value("cam")));
    ASSERT_TRUE(setup.instrumentChild());
    EXPECT_EQ(setup.instrumentChild()->targetParameter(), "cam");
    // Still instrument, environment and layers: the assignments replaced children in their slots
    // and did not append new ones.
    EXPECT_EQ(setup.fixedChildren().size(), 3u);
}

TEST_F(Setup, WavelengthRangeFollowsTheEffectiveInstrument)
{
    // A range narrower than 3.8e-7 to 7.8e-7 on both sides, so that an answer from the fallback
    // could not pass for the instrument's.
    auto setup = withInstrument(999, 4e-7f, 7e-7f);
    EXPECT_EQ(setup->wlMin(), 4e-7f);
    EXPECT_EQ(setup->wlMax(), 7e-7f);

    BaseSetup unresolved("s"); // the link node answers with the family's range
    EXPECT_EQ(unresolved.wlMin(), 3.8e-7f);
    EXPECT_EQ(unresolved.wlMax(), 7.8e-7f);

    // With no instrument child at all the setup has to supply the same default range itself, and
    // renderInstrument gives null.
    BaseSetup none("s");
    ASSERT_TRUE(none.removeChild("instrument"));
    EXPECT_EQ(none.wlMin(), 3.8e-7f);
    EXPECT_EQ(none.wlMax(), 7.8e-7f);
    EXPECT_FALSE(none.renderInstrument());
}

TEST_F(Setup, PreparationNeedsAnInstrumentAndAnEnvironment)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    {
        // The default environment is still present, so the missing instrument is what fails. Each
        // block has its own log scope, which keeps the two messages apart.
        BaseSetup setup("s");
        ASSERT_TRUE(setup.removeChild("instrument"));
        LogScope log;
        EXPECT_FALSE(setup.prepareClass(*data));
        EXPECT_TRUE(log.containsPart("No instrument defined"));
    }
    {
        // A resolved instrument gets the preparation past the first check, so that the missing
        // environment is what it reports.
        auto setup = withInstrument(999);
        ASSERT_TRUE(setup->removeChild("environment"));
        LogScope log;
        EXPECT_FALSE(setup->prepareClass(*data));
        EXPECT_TRUE(log.containsPart("No environment defined"));
    }
    // The counterpart to both failures: a resolved instrument with the default black environment
    // is enough.
    EXPECT_TRUE(withInstrument(999)->prepareClass(*data));
}

TEST_F(Setup, CloneCopiesEverySetting)
{
    // Every field gets a value other than its default, and the numeric ones all differ from each
    // other. A field left out of the copy, or swapped with another, therefore fails. Writing the
    // fields directly bypasses the range checks of setParameter.
    BaseSetup setup("s");
    setup.metropolis = true;
    setup.lightPathDepth = 3;
    setup.backPathDepth = 4;
    setup.haltTime = 5;
    setup.haltSpp = 6;
    setup.intersector = 2;
    setup.xResolution = 7;
    setup.yResolution = 8;
    // The clone comes back as a bare pointer that the caller owns.
    std::unique_ptr<AbstractSceneNode> copy(setup.clone());
    auto* s = dynamic_cast<BaseSetup*>(copy.get());
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->metropolis);
    EXPECT_EQ(s->lightPathDepth, 3);
    EXPECT_EQ(s->backPathDepth, 4);
    EXPECT_EQ(s->haltTime, 5u);
    EXPECT_EQ(s->haltSpp, 6u);
    EXPECT_EQ(s->intersector, 2);
    EXPECT_EQ(s->xResolution, 7);
    EXPECT_EQ(s->yResolution, 8);
    EXPECT_EQ(s->fixedChildren(), setup.fixedChildren()); // shared, not copied
}

TEST_F(Setup, DocumentRoundTrip)
{
    auto setup = std::make_shared<BaseSetup>("main");
    ASSERT_TRUE(setup->setParameter("metropolis", Value(true)));
    ASSERT_TRUE(setup->setParameter("intersector", Value("embreefloat")));
    ASSERT_TRUE(setup->setParameter("lightpathdepth", Value(12.0)));
    ASSERT_TRUE(setup->setParameter("halttime", Value(30.0)));
    ASSERT_TRUE(setup->setParameter("xresolution", Value(800.0)));
    // Set through an alias on purpose: the document must hold the resulting link as a child, and
    // not the alias.
    ASSERT_TRUE(setup->setParameter("activeenvironment", Value("sky")));
    const std::string xml = nodeDocument(*setup);
    // Aliases are accepted as input but must not be written; their effect is saved through the
    // settings and children they changed.
    for (const char* never : {"meshcollider", "bidirectionnal", "activeinstrument", "activeenvironment"})
        EXPECT_EQ(xml.find(never), std::string::npos) << never;

    std::stringstream stream(xml);
    auto reader = openAtFirstElement(&stream);
    ASSERT_TRUE(reader);
    auto back = std::dynamic_pointer_cast<BaseSetup>(AbstractSceneNode::readNodeFromScene(reader.get()));
    ASSERT_TRUE(back) << xml;
    EXPECT_FALSE(reader->hasError()) << reader->errorString();
    EXPECT_EQ(back->name(), "main");
    EXPECT_TRUE(back->metropolis);
    EXPECT_EQ(back->intersector, 2);
    EXPECT_EQ(back->lightPathDepth, 12);
    EXPECT_EQ(back->haltTime, 30u);
    EXPECT_EQ(back->xResolution, 800);
    ASSERT_TRUE(back->environmentChild());
    EXPECT_EQ(back->environmentChild()->targetParameter(), "sky");
    // Writing the node again must give the same text, which also covers settings and children not
    // compared one by one above.
    EXPECT_EQ(nodeDocument(*back), xml);
}

TEST_F(Setup, LegacySettingsAndLayers)
{
    // Two attributes write the light path depth: "lightpathdepth" stores 7, then "bidirectionnal"
    // false overwrites it with 1. The old "meshcollider" value "float" selects intersector 0.
    std::stringstream stream(document("<globalsettings lightpathdepth=\"7\" meshcollider=\"float\" "
                                      "bidirectionnal=\"false\" haltspp=\"64\"/>\n<next/>"));
    auto reader = openAtFirstElement(&stream);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->name(), "globalsettings");
    BaseSetup setup("default");
    setup.readLegacySettings(reader.get());
    EXPECT_EQ(setup.intersector, 0);
    EXPECT_EQ(setup.haltSpp, 64u);
    EXPECT_EQ(setup.lightPathDepth, 1); // "bidirectionnal" false comes last

    std::stringstream layerStream(document("<layer name=\"walls\" visible=\"false\"/>"));
    auto layerReader = openAtFirstElement(&layerStream);
    ASSERT_TRUE(layerReader);
    // Kept to compare pointers afterwards: a refused layer must leave the very same layer set in
    // place, not an equal new one.
    const auto layersBefore = setup.layerSetChild();
    EXPECT_FALSE(setup.readLegacyLayer(layerReader.get()));
    EXPECT_EQ(setup.layerSetChild(), layersBefore);
    // The reader has to stay on the start tag, so that the caller can still handle the element
    // after the refusal.
    EXPECT_TRUE(layerReader->isStartElement());
    EXPECT_EQ(layerReader->name(), "layer"); // nothing consumed
}

TEST_F(Setup, RegisteredWithItsLink)
{
    auto made = AbstractSceneNode::createObject("setup", "", "x");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->typeName(), "default");
    // A link to a setup named "main" that is never resolved. Unlike a new setup it brings no
    // default children, so its preparation fails at the instrument check.
    auto link = AbstractSceneNode::createLinked("setup", "l", "main");
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->fixedChildren().empty());
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    LogScope log;
    EXPECT_FALSE(link->prepareClass(*data));
    EXPECT_TRUE(log.containsPart("No instrument defined"));
}
