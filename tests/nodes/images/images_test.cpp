/*
 * Checks how image nodes come by their texture store: from a file path, from picture bytes held in
 * the node, from a store handed in directly, or through a link to another image. The tests set a
 * source by parameter, member or document text, then prepare the node and look at textureData, the
 * store it holds, against loadTextureData, which for file and embedded images yields a separate
 * store. A failure shows as a false or null result, mostly paired with a message caught by
 * LogScope. Document tests write a node, read it back and compare the content.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "gableio/gablewriter.h"
#include "nodes/images/embeddedimage.h"
#include "nodes/images/fileimage.h"
#include "nodes/images/inlineimage.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"
#include "tests/textures/texturefiles.h"
#include "textures/mono32ftexturedata.h"
#include "textures/rgb32ftexturedata.h"
#include "textures/rgba8texturedata.h"

namespace
{


// Creating nodes by type name and reading them from documents depend on the built-in types, so
// these are registered once, before the first test of the suite.
class Images : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }

    // Each call makes new data for the range 380 to 780 nm. In prepare(*standalone()) it is gone
    // when the statement ends, so a store checked afterwards must be kept alive by the node and
    // not by this object.
    static std::unique_ptr<PrepareData> standalone() { return PrepareData::prepareNode(3.8e-7f, 7.8e-7f); }

    // Six different values, some above 1, so that a swapped pixel or channel, or clamping, would
    // show up in a comparison after a round trip.
    static std::shared_ptr<Rgb32fTextureData> rgbStore()
    {
        auto store = std::make_shared<Rgb32fTextureData>();
        store->width = 2;
        store->height = 1;
        // The count is in pixels, 2 x 1 = 2, and not in floats, of which there are six.
        store->allocate(2);
        const float s[6] = {0.1f, 0.2f, 0.3f, 4.f, 5.f, 6.f};
        std::copy(s, s + 3, store->samples(0, 0));
        std::copy(s + 3, s + 6, store->samples(1, 0));
        // Nothing reads this store from a file, so the flag is set by hand once the samples are in
        // place.
        store->loaded = true;
        return store;
    }

    // The 12 samples are 2 x 2 pixels of three channels, all 200. Tests compare a node's bytes
    // with a fresh call, which relies on equal arguments giving equal bytes.
    static std::vector<char> pngBytes() { return TextureFiles::png(2, 2, 8, false, std::vector<uint16_t>(12, 200)); }
};

} // namespace

TEST_F(Images, RegisteredTypes)
{
    // The comparison covers the order as well as the names.
    const std::vector<std::string> listed = {"file", "embedded", "inline", "linked"};
    EXPECT_EQ(AbstractSceneNode::registeredClasses.at("image").listedTypes, listed);
    // An empty type name is accepted and gives a file image.
    auto node = AbstractSceneNode::createObject("image", "", "i");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->typeName(), "file");
    const auto parameters = node->parameters();
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0]->name(), "path");
    // A link to an unknown name can still be created; the missing target only shows when the image
    // is loaded or prepared.
    auto link = AbstractSceneNode::createLinked<std::shared_ptr<AbstractImage>>("l", "nosuch");
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->loadTextureData());
    EXPECT_FALSE(link->textureData());
    LogScope log;
    EXPECT_FALSE(link->prepare(*standalone()));
    EXPECT_TRUE(log.contains("Linked image has no valid target \"nosuch\""));
}

TEST_F(Images, FileImagesShareOneStorePerFile)
{
    TextureFiles::TempFile file(".png");
    file.write(pngBytes());
    const std::string name = file.path().substr(file.path().rfind('/') + 1);
    FileImage a("a"), b("b"), missing("m");
    EXPECT_TRUE(a.setParameter("path", GableTypes::Value(file.path().c_str())));
    // A second spelling of the same file: "." and the doubled slash drop out, ".." goes from /tmp
    // back to the root, and the backslash counts as a separator, leaving /tmp/ and the name. This
    // holds only while the temporary file lies directly in /tmp.
    EXPECT_TRUE(b.setParameter("path", GableTypes::Value(("/tmp/.//../tmp\\" + name).c_str())));
    EXPECT_FALSE(a.setParameter("paths", GableTypes::Value("x")));
    missing.path = "/nonexistent/picture.png";
    ThreadPool pool(2);
    // One PrepareData serves both images, which is the setting in which they are expected to share
    // a store. The pool is declared first and so outlives it.
    auto pd = PrepareData::prepareScene(nullptr, nullptr, nullptr, 3.8e-7f, 7.8e-7f, nullptr, &pool);
    EXPECT_FALSE(a.textureData());
    ASSERT_TRUE(a.prepare(*pd));
    ASSERT_TRUE(b.prepare(*pd));
    EXPECT_EQ(a.textureData(), b.textureData());
    EXPECT_FALSE(missing.prepare(*pd));
    // A clone shares the prepared store; loadTextureData makes a store of its own.
    std::unique_ptr<AbstractSceneNode> copy(a.clone());
    EXPECT_EQ(static_cast<FileImage&>(*copy).textureData(), a.textureData());
    auto own = a.loadTextureData();
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->isLoaded());
    EXPECT_NE(own.get(), a.textureData());
    LogScope log;
    EXPECT_FALSE(missing.loadTextureData());
    EXPECT_TRUE(log.contains("Error loading image file /nonexistent/picture.png"));
}

TEST_F(Images, FileImagePathFromADocument)
{
    // Capture starts before the document is read, because the message about the missing file comes
    // from reading. The node is still returned with its path unchanged, and only preparation
    // fails.
    LogScope log;
    const std::string document = "<?xml version=\"1.0\"?>\n<lyricroot version=\"12.0.0\">\n<image type=\"file\" name=\"i\" "
                                 "path=\"/nonexistent/nowhere.png\"/>\n</lyricroot>\n";
    auto node = std::dynamic_pointer_cast<FileImage>(readFirstNode(document));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->path, "/nonexistent/nowhere.png");
    EXPECT_TRUE(log.contains("Cannot locate resource file /nonexistent/nowhere.png"));
    EXPECT_FALSE(node->prepare(*standalone()));
}

TEST_F(Images, EmbeddedBytes)
{
    EmbeddedImage image("e");
    LogScope log;
    EXPECT_FALSE(image.prepare(*standalone()));
    EXPECT_TRUE(log.contains("No data in embedded image"));
    EXPECT_FALSE(image.loadTextureData());
    EXPECT_TRUE(log.contains("Error loading embedded image"));

    // Two hex digits make one byte: 00, ff and 10 give three bytes. They are accepted here without
    // being a picture, which preparation then reports.
    EXPECT_TRUE(image.setParameter("data", GableTypes::Value("00ff10")));
    EXPECT_EQ(image.bytes(), (std::vector<char>{0, '\xff', 0x10}));
    EXPECT_FALSE(image.prepare(*standalone()));
    EXPECT_TRUE(log.contains("Wrong data in embedded image"));
    // A refused value does not leave the old content: the three bytes set above are gone
    // afterwards.
    EXPECT_FALSE(image.setParameter("data", GableTypes::Value(std::vector<float>{1.f})));
    EXPECT_TRUE(image.bytes().empty());
    // Names close to "data" and "path" must not be taken for them.
    for (const char* other : {"date", "file", "paths"})
        EXPECT_FALSE(image.setParameter(other, GableTypes::Value("00")));

    EXPECT_FALSE(image.setParameter("path", GableTypes::Value("/nonexistent/p.png")));
    EXPECT_TRUE(log.contains("Error setting Embedded Image : file /nonexistent/p.png does not exists"));
    // A file that is no picture is never taken in.
    TextureFiles::TempFile secret(".txt");
    secret.write(TextureFiles::toBytes("password=hunter2\n"));
    EXPECT_FALSE(image.setParameter("path", GableTypes::Value(secret.path().c_str())));
    EXPECT_TRUE(log.contains("Error setting Embedded Image : file " + secret.path() + " is not an image file"));
    EXPECT_TRUE(image.bytes().empty());

    TextureFiles::TempFile file(".png");
    file.write(pngBytes());
    ASSERT_TRUE(image.setParameter("path", GableTypes::Value(file.path().c_str())));
    // The node keeps the file's encoded content byte for byte, not decoded pixels.
    EXPECT_EQ(image.bytes(), pngBytes());
    ASSERT_TRUE(image.prepare(*standalone()));
    ASSERT_TRUE(image.textureData());
    EXPECT_TRUE(dynamic_cast<const Rgba8TextureData*>(image.textureData()));
    auto own = image.loadTextureData();
    ASSERT_TRUE(own);
    EXPECT_NE(own.get(), image.textureData());
}

TEST_F(Images, EmbeddedDocuments)
{
    TextureFiles::TempFile file(".png");
    file.write(pngBytes());
    for (const char* encoding : {"lyxml", "lybin"}) {
        SCOPED_TRACE(encoding);
        EmbeddedImage image("e");
        image.setParameter("data", GableTypes::Value(pngBytes()));
        ASSERT_TRUE(image.prepare(*standalone()));
        // Written after preparation, the bytes are still there.
        auto back = std::dynamic_pointer_cast<EmbeddedImage>(readFirstNode(nodeDocument(image, encoding)));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->bytes(), pngBytes());
    }
    // The element's data wins over a "path" attribute; the attribute alone gives the file.
    const std::string withData = "<?xml version=\"1.0\"?>\n<lyricroot version=\"12.0.0\">\n<image type=\"embedded\" name=\"e\" path=\"" +
                                 file.path() + "\">0a0b</image>\n</lyricroot>\n";
    auto a = std::dynamic_pointer_cast<EmbeddedImage>(readFirstNode(withData));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->bytes(), (std::vector<char>{0x0a, 0x0b}));
    const std::string pathOnly = "<?xml version=\"1.0\"?>\n<lyricroot version=\"12.0.0\">\n<image type=\"embedded\" name=\"e\" path=\"" +
                                 file.path() + "\"/>\n</lyricroot>\n";
    auto b = std::dynamic_pointer_cast<EmbeddedImage>(readFirstNode(pathOnly));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bytes(), pngBytes());
    // Nothing at all does not read.
    EXPECT_FALSE(readFirstNode("<?xml version=\"1.0\"?>\n<lyricroot version=\"12.0.0\">\n<image type=\"embedded\" name=\"e\"/>\n</lyricroot>\n"));
}

TEST_F(Images, InlineImagesRoundTripThroughDocuments)
{
    for (const char* encoding : {"lyxml", "lybin"}) {
        SCOPED_TRACE(encoding);
        InlineImage image("pixels");
        auto store = rgbStore();
        image.setTexture(store);
        auto back = std::dynamic_pointer_cast<InlineImage>(readFirstNode(nodeDocument(image, encoding)));
        ASSERT_TRUE(back);
        // Unlike file and embedded images, an inline image hands out the very store it holds, as
        // the pointer comparison below shows.
        auto data = std::dynamic_pointer_cast<Rgb32fTextureData>(back->loadTextureData());
        ASSERT_TRUE(data);
        EXPECT_EQ(back->textureData(), data.get());
        EXPECT_EQ(data->width, 2u);
        EXPECT_EQ(data->height, 1u);
        // Compared exactly, so neither encoding may round the floats.
        EXPECT_EQ(data->chunk(0), store->chunk(0));
        ASSERT_TRUE(back->prepare(*standalone()));
        // A store without an inline form leaves an element of name and type only.
        InlineImage integer("bytes");
        integer.setTexture(std::make_shared<Rgba8TextureData>());
        EXPECT_FALSE(readFirstNode(nodeDocument(integer, encoding)));
    }
    LogScope log;
    InlineImage empty("none");
    EXPECT_FALSE(empty.prepare(*standalone()));
    EXPECT_TRUE(log.contains("No data in inline image"));
    // Size and data are given, but "bitmap" is not a known format, so no node comes back.
    EXPECT_FALSE(readFirstNode("<?xml version=\"1.0\"?>\n<lyricroot version=\"12.0.0\">\n<image type=\"inline\" name=\"i\" "
                               "format=\"bitmap\" width=\"1\" height=\"1\">1</image>\n</lyricroot>\n"));
    auto mono = std::dynamic_pointer_cast<InlineImage>(
        readFirstNode("<?xml version=\"1.0\"?>\n<lyricroot version=\"12.0.0\">\n<image type=\"inline\" name=\"i\" format=\"mono32f\" "
                      "width=\"2\" height=\"1\">0.5 0.25</image>\n</lyricroot>\n"));
    ASSERT_TRUE(mono);
    ASSERT_TRUE(dynamic_cast<const Mono32fTextureData*>(mono->textureData()));
    // One number per pixel in this format: pixel (0, 0) is 0.5 and pixel (1, 0) is 0.25.
    EXPECT_FLOAT_EQ(mono->textureData()->getChannel(1, 0, 0), 0.25f);
    std::unique_ptr<AbstractSceneNode> copy(mono->clone());
    EXPECT_EQ(static_cast<InlineImage&>(*copy).textureData(), mono->textureData());
}

TEST_F(Images, InlineTypeDescription)
{
    std::stringstream stream;
    {
        // The inner block destroys the writer before the text is taken from the stream, so output
        // written as late as its destruction is included.
        auto writer = GableIO::Writer::createFromFormat(&stream, "lyxml");
        writer->openScene("root");
        InlineImage("x").writeMetatype(writer.get());
        writer->closeScene();
    }
    const std::string text = stream.str();
    for (const char* part : {"\"inline\"", "\"width\"", "\"height\"", "\"format\"", "undefined", "sp32f", "rawdata",
                             "\"float\""})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_EQ(text.find("fixedchildren"), std::string::npos);
}
