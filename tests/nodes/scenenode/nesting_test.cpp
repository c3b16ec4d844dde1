/*
 * Feeds the node loader a document that nests without end and checks that loading gives up with an
 * error. The stub reader answers each query from memory and reports a start element named
 * "testpaint" at every position, so the loader descends again with each event. The one way out is
 * the error state: atEnd() turns true only after raiseError() has stored a message.
 */
#include <gtest/gtest.h>

#include "gableio/gablereader.h"
#include "tests/nodes/scenenode/testfamilies.h"

namespace
{
// A reader that never ends: every event is the start of one more node
// element, as a document without a nesting limit of its own would give.
class EndlessReader : public GableIO::Reader
{
public:
    EndlessReader() : GableIO::Reader(nullptr)
    {
        formatVersion = {12, 2, 8};
        m_attributes.push_back({"type", GableTypes::Value("layered")});
        m_attributes.push_back({"name", GableTypes::Value("#")});
    }
    // Nothing to save or restore, since every position looks the same.
    void saveState() override {}
    void restoreState() override {}
    bool isOpen() const override { return true; }
    void readNext() override { ++events; }
    void raiseError(const std::string& message) override
    {
        // The first message wins, so an error raised later, while the outer levels return, can't
        // replace the one the test compares.
        if (m_error.empty())
            m_error = message;
    }
    bool hasError() const override { return !m_error.empty(); }
    std::string errorString() const override { return m_error; }
    bool atEnd() const override { return hasError(); }
    const std::string& name() const override { return m_name; }
    const GableTypes::Value& value() const override { return m_value; }
    const std::string& comment() const override { return m_comment; }
    GableTypes::Value peekValue() override { return GableTypes::Value(); }
    bool isStartElement() const override { return true; }
    bool isEndElement() const override { return false; }
    bool isData() const override { return false; }
    bool isComment() const override { return false; }
    const GableIO::Attributes& attributes() const override { return m_attributes; }
    bool readRaw(char**, std::size_t*) override { return false; }
    std::string locationMessage() const override { return m_error; }
    bool openSceneInternal(const char*) override { return true; }

    int events = 0;

private:
    std::string m_error;
    std::string m_name = "testpaint";
    std::string m_comment;
    GableTypes::Value m_value;
    GableIO::Attributes m_attributes;
};
} // namespace

TEST(Nesting, NodeElementsDeeperThan256LevelsAreADocumentError)
{
    registerTestFamilies();
    EndlessReader reader;
    // Levels 1 to 256 read one event each; level 257 is refused before it reads, so the count
    // stops at 256.
    EXPECT_FALSE(AbstractSceneNode::readNodeFromScene(&reader));
    EXPECT_EQ(reader.errorString(), "Node elements nested deeper than 256 levels");
    EXPECT_EQ(reader.events, 256); // one start event read inside each of the 256 accepted levels
}
