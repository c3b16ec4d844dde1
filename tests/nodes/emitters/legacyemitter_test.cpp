/*
 * Checks that emitter elements in documents of format 5.6.0 load as the present emitter classes. A
 * helper wraps an XML fragment in a versioned root, walks the reader to the first start element,
 * has the node read from there and returns it with the reader's error state. The tests cast that
 * node to the class they expect, so a failed read and a wrong kind both show as a null pointer,
 * and refused input is recognised by its message text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "gableio/gablereader.h"
#include "nodes/emitters/coneemitter.h"
#include "nodes/emitters/lambertianemitter.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/emitters/emittertesting.h"

using namespace EmitterTesting;

namespace {

class LegacyEmitters : public Fixture
{
};

struct ReadResult
{
    // Null when opening or reading failed, but also when no start element was met, so a null node
    // alone does not prove an error.
    AbstractSceneNode::Ptr node;
    bool readerError = false;
    std::string error;
};

// The first node element of a document of format version 5.6.0.
ReadResult readOld(const std::string& content)
{
    const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"5.6.0\">\n" +
                                 content + "\n</lyricroot>\n";
    std::stringstream stream(document);
    // The reader works on a pointer to the stream, so the stream is declared first and destroyed
    // last.
    auto reader = GableIO::Reader::createFormatReader(&stream, true);
    ReadResult r;
    // A failed opening sets the flag but leaves the error text empty.
    if (!reader || !reader->openScene("lyricroot")) {
        r.readerError = true;
        return r;
    }
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (reader->isStartElement()) {
            r.node = AbstractSceneNode::readNodeFromScene(reader.get());
            break;
        }
    }
    // Taken after the node is read, so errors raised inside its children count too. The text is
    // filled in only with the flag set: a test that finds its message has also shown that the
    // reader failed.
    r.readerError = reader->hasError();
    r.error = r.readerError ? reader->errorString() : "";
    return r;
}

} // namespace

TEST_F(LegacyEmitters, GenericElementBecomesTheCurrentKind)
{
    {
        const ReadResult r = readOld(R"(<emitter type="generic" name="glow" value="42"/>)");
        auto e = std::dynamic_pointer_cast<LambertianEmitter>(r.node);
        ASSERT_TRUE(e) << r.error;
        EXPECT_EQ(e->name(), "glow");
        EXPECT_EQ(e->value(), 42.f);
    }
    {
        // The kind from "distribution", its shape child read inside it, and
        // a "prm" element applied after the element's own attributes.
        const ReadResult r = readOld(R"(<emitter type="generic" name="spot" quantity="lumflux" photometry="onelux">
  <distribution type="cone">
    <scalarshader type="uniform" name="tanangle" value="0.25"/>
  </distribution>
  <prm quantity="eneremit"/>
</emitter>)");
        auto e = std::dynamic_pointer_cast<ConeEmitter>(r.node);
        ASSERT_TRUE(e) << r.error;
        EXPECT_FALSE(r.readerError);
        EXPECT_EQ(e->metric(), GenericEmitter::Custom);
        EXPECT_EQ(e->quantity(), GenericEmitter::EnerEmit);
        auto tan = e->getChild<UniformScalarShader>("tanangle");
        ASSERT_TRUE(tan);
        ASSERT_TRUE(prepared(*e));
        Bounce b = surfaceVertex(true);
        // Tangent 0.25 puts the cone's edge at cosine 1/sqrt(1.0625), about 0.970, so 0.99 lies
        // inside. The density there is one over the cap's solid angle, about 5.33.
        setDirection(&b, 0.99, 0.0);
        const double cosA = 1.0 / std::sqrt(1.0 + 0.0625);
        EXPECT_NEAR(e->pdf(b), 1.0 / (2.0 * pi * (1.0 - cosA)), 1e-3);
    }
    {
        const ReadResult r = readOld(R"(<emitter type="generic" name="old" photometry="onelux"/>)");
        // Cast to the base class: this case fixes the metric and the quantity that "onelux" gives
        // when no quantity is written, not the kind of emitter.
        auto e = std::dynamic_pointer_cast<GenericEmitter>(r.node);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->metric(), GenericEmitter::Custom);
        EXPECT_EQ(e->quantity(), GenericEmitter::LumEmit);
    }
}

TEST_F(LegacyEmitters, Failures)
{
    {
        const ReadResult r = readOld(R"(<emitter type="generic" name="e">
  <distribution type="cone"><distribution type="cone"/></distribution>
</emitter>)");
        EXPECT_TRUE(r.readerError);
        EXPECT_NE(r.error.find("Unexpected <distribution>"), std::string::npos) << r.error;
    }
    {
        const ReadResult r = readOld(R"(<emitter type="generic" name="e"><distribution type="laser"/></emitter>)");
        EXPECT_FALSE(r.node);
        EXPECT_NE(r.error.find("Wrong emitter type : \"laser\""), std::string::npos) << r.error;
    }
    {
        // A parameter the new type refuses fails the document, not only the node.
        const ReadResult r = readOld(R"(<emitter type="generic" name="e" colour="red"/>)");
        EXPECT_FALSE(r.node);
        EXPECT_TRUE(r.readerError);
        EXPECT_NE(r.error.find("Bad parameter : colour=\"red\""), std::string::npos) << r.error;
    }
}
