/*
 * Checks how a TextNode splits text into lines and joins them again, and how parseIesValues reads
 * photometric data from that same text. The fixture registers the built-in node types once, before
 * the tests that write a node to a document and read it back. Accepted IES data is compared value
 * by value. Refused data must give an invalid result and also log the message that names the
 * reason.
 */
#include <gtest/gtest.h>

#include <string>

#include "nodes/misc/textnode.h"
#include "nodes/scenenode/linkednode.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

namespace {

class TextNodes : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// The tilt block after TILT=INCLUDE has to be passed over before the constants are read. In "1
// 1000 2 3 2 1" the multiplier is 2, followed by 3 vertical angles, 2 horizontal angles and the
// type, so 3 * 2 = 6 candela values must follow.
const char* const validIes = "IESNA:LM-63-1995\n"
                             "[MANUFAC] none\n"
                             "TILT=INCLUDE\n1\n2\n0 90\n1 1\n"
                             "1 1000 2 3 2 1 2 0 0 0\n"
                             "1 1 100\n"
                             "0 45 90\n0 180\n"
                             "10 20 30 40 50 60\n";

} // namespace

TEST_F(TextNodes, LinesAndText)
{
    TextNode t("t");
    // An empty line in the middle is kept and so is a carriage return, but the final line feed
    // ends "c" without opening a fifth line.
    t.appendText("a\n\nb\r\nc\n");
    EXPECT_EQ(t.lines(), (std::vector<std::string>{"a", "", "b\r", "c"}));
    // appendLine adds exactly one line, so a line feed inside its argument turns into a space.
    t.appendLine("x\ny");
    EXPECT_EQ(t.lines().back(), "x y");
    t.setText("");
    EXPECT_TRUE(t.lines().empty());
    t.setText("one\ntwo");
    EXPECT_EQ(t.text(), "one\ntwo");
    auto read = std::dynamic_pointer_cast<TextNode>(readFirstNode(nodeDocument(t)));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->lines(), t.lines());
}

TEST_F(TextNodes, ALinkToATextKeepsItsTargetThroughADocument)
{
    // Several luminaires share one photometric file through links.
    LinkedNode<TextNode> link("iesdata");
    // No node named "shared" is in the document, so the name itself has to survive while the link
    // is unresolved.
    ASSERT_TRUE(link.setParameter("target", GableTypes::Value("shared")));
    const AbstractSceneNode::Ptr read = readFirstNode(nodeDocument(link));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->typeName(), "linked");
    EXPECT_EQ(read->targetParameter(), "shared");
}

TEST_F(TextNodes, ParsesIesData)
{
    TextNode t("t");
    t.setText(validIes);
    IesValues v = t.parseIesValues();
    ASSERT_TRUE(v.valid);
    EXPECT_EQ(v.photometricType, IesValues::TypeC);
    EXPECT_EQ(v.verticalAngles, (std::vector<float>{0.f, 45.f, 90.f}));
    EXPECT_EQ(v.horizontalAngles, (std::vector<float>{0.f, 180.f}));
    EXPECT_EQ(v.candelas, (std::vector<float>{20.f, 40.f, 60.f, 80.f, 100.f, 120.f})); // multiplier 2
    // Carriage returns and line feeds read like line feeds.
    std::string crlf;
    for (char c : std::string(validIes)) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    t.setText(crlf);
    EXPECT_TRUE(t.parseIesValues().valid);
}

TEST_F(TextNodes, RefusedIesData)
{
    struct Case
    {
        const char* text;
        const char* message;
    };
    // The full data sets ask for 2 vertical and 1 horizontal angle, or the reverse, and so need
    // two candela values. "0 90 0 5" has both vertical angles and the horizontal one but a single
    // candela value, hence the wrong number of data points.
    const Case cases[] = {
        {"", "Only LM-63-2002 and LM-63-1995 IES formats are supported"},
        {"iesna:lm-63-2002\nTILT=NONE\n", "Only LM-63-2002 and LM-63-1995 IES formats are supported"},
        {"IESNA:LM-63-2002\n[X]\n", "Missing expected TILT line in IES data"},
        {"IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 2 1 1 2 0 0 0 1 1 100 0 90 0 5 x\n",
         "Non-numerical value found in IES data"},
        {"IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 2 1 1 2 0 0 0 1 1\n", "Missing constants in IES data"},
        {"IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 2 1 1 2 0 0 0 1 1 100 0 90 0 5\n",
         "Wrong number of data points in IES data"},
        {"IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 2 1 4 2 0 0 0 1 1 100 0 90 0 5 6\n",
         "Wrong IES type : must be 1, 2 or 3"},
        {"IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 2 1 1 2 0 0 0 1 1 100 90 90 0 5 6\n",
         "Vertical angles are not strictly increasing in IES data"},
        {"IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 1 2 1 2 0 0 0 1 1 100 0 90 10 5 6\n",
         "Horizontal angles are not strictly increasing in IES data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextNode t("t");
        t.setText(c.text);
        // A new scope for each case, opened before parsing, keeps a message logged by an earlier
        // case from satisfying this one.
        LogScope log;
        EXPECT_FALSE(t.parseIesValues().valid);
        EXPECT_TRUE(log.containsPart(c.message));
    }
}
