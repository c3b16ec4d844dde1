/*
 * Feeds small class descriptions, written as text, to GableNode::registerGableNodes and checks
 * what ends up registered and what is printed. The registry belongs to the GableNode class, not to
 * an object, so the tests share it; the class names probe and late are used by one test each.
 * Messages go to standard output, so the calls run between CaptureStdout and GetCapturedStdout,
 * which must stay paired because gtest allows one capture of it at a time.
 */
#include <gtest/gtest.h>

#include "nodelib/gablenode.h"
#include "tests/nodelib/testschema.h"

namespace {

std::string describe(const char* version, const char* body)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"") + version + "\">\n" +
           body + "\n</lyricroot>\n";
}

// The first three lists test how a default picks an item: no match, two matches and no items at
// all. In holder a list without choices sits inside a choice, and wide has bounds of a trillion,
// far outside an int.
const char* probeClass = R"(<class name="probe" defaulttype="choices" mask="8192">
  <type name="choices">
    <parameter name="missing" type="list" default="nothere"><choice name="a"/><choice name="b"/></parameter>
    <parameter name="twice" type="list" default="b"><choice name="b"/><choice name="a"/><choice name="b"/></parameter>
    <parameter name="nochoices" type="list" default="x"/>
    <parameter name="nocolumns" type="table"/>
    <parameter name="odd" type="nosuchword" default="1"/>
    <parameter name="holder" type="list" default="only">
      <choice name="only"><parameter name="inner" type="list" default="y"/></choice>
    </parameter>
    <parameter name="wide" type="integer" default="5" min="-1e12" max="1e12"/>
  </type>
  <type name="strange"><weird/></type>
</class>)";

} // namespace

TEST(NodeClassDescription, ChoicesTablesAndUnknownContent)
{
    registerTestSchema();
    testing::internal::CaptureStdout();
    GableNode::registerGableNodes(describe("12.2.8", probeClass));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Unknown weird\n"), std::string::npos) << printed;
    // The unknown element keeps its own type out of the registry, while the type choices of the
    // same class still goes in.
    EXPECT_FALSE(GableNode::isRegistered("probe", "strange"));
    ASSERT_TRUE(GableNode::isRegistered("probe", "choices"));

    GableNode::Ptr probe = GableNode::createObject("probe", "choices", "p", true);
    ASSERT_TRUE(probe);
    const GableParamList& params = probe->parameters();
    std::vector<std::string> names;
    for (const GableParameter& p : params)
        names.push_back(p.name());
    // At the top level nochoices, nocolumns and odd are dropped, and the others keep the order of
    // the description.
    EXPECT_EQ(names, (std::vector<std::string>{"missing", "twice", "holder", "wide"}));
    // The default nothere matches no choice, so the first item is selected.
    EXPECT_EQ(params.find("missing").selectedIndex(), 0);
    EXPECT_EQ(params.find("twice").selectedIndex(), 2) << "the last item of the default's name wins";
    const GableParameter& holder = params.find("holder");
    ASSERT_EQ(holder.items().size(), 1u);
    ASSERT_EQ(holder.items()[0].parameters.size(), 1u) << "inside a choice an undefined entry stays";
    EXPECT_EQ(holder.items()[0].parameters[0].type(), GableParameter::Undefined);
    // Integer bounds beyond 32 bits are held at the ends of the range.
    EXPECT_EQ(params.find("wide").intMin(), INT32_MIN);
    EXPECT_EQ(params.find("wide").intMax(), INT32_MAX);
}

TEST(NodeClassDescription, OnlyVersion1228IsAccepted)
{
    for (const char* version : {"12.2", "12.2.8.1", "12.2.7"}) {
        SCOPED_TRACE(version);
        testing::internal::CaptureStdout();
        GableNode::registerGableNodes(describe(version, R"(<class name="late" defaulttype="t" mask="16384">
<type name="t"/></class>)"));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(printed == "GableNode::registerGableNodes : LYXML version does not match\n" ||
                    printed == "GableNode::registerGableNodes : Cannot open scene\n")
            << printed;
        EXPECT_FALSE(GableNode::isValidClass("late"));
    }
    testing::internal::CaptureStdout();
    GableNode::registerGableNodes("not a document");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("GableNode::registerGableNodes : Cannot open scene\n"), std::string::npos) << printed;
}
