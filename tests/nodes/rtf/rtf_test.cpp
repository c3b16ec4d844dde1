/*
 * Exercises the nodes of class "rtf": their registration, their raw-data documents, their copies,
 * and the container that hands out its first lens. Most tests build a lens with fullLens or splice
 * hand-written elements with rtfDocument, send it through nodeDocument and readFirstNode, and
 * compare the resulting CameraNodeInfo objects with expectSameDescription. Doubles in the source
 * lists and scalars are compared by their bits, so a single lost digit fails a round trip. The
 * fixture registers the node types before the first test, as the tests look types up by name.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <sstream>
#include <string>

#include "nodes/rtf/rawdatartf.h"
#include "nodes/rtf/spectralrtfs.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

using CustomInstrumentTools::CameraNodeInfo;

namespace {

class RtfNodes : public testing::Test
{
protected:
    // Runs once per suite, not once per test, and again under --gtest_repeat. Registration
    // therefore has to tolerate repeated calls: FamilyRegistersItsTypes compares the exact list of
    // types, so a type entered twice would fail it.
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// A lens with every raw-data entry set to values that a six-digit text form
// would not keep.
std::shared_ptr<RawDataRtf> fullLens(const std::string& name)
{
    auto node = std::make_shared<RawDataRtf>(name);
    CameraNodeInfo& c = node->editableCameraNodeInfo();
    c.wavelength = 5.876123456789e-7;
    c.terms["termr"] = {0, 1, 2};
    c.terms["termdx"] = {1, 0, 0};
    c.terms["termdy"] = {0, 1, 3};
    // Three hard cases come first: 1/3 has no finite binary or decimal form, -0.0 equals 0 under
    // == and differs only in its sign bit, and 2e-300 would become 0 if it passed through a float.
    // Six coefficients stand against three terms, as do two thresholds below, so this is a
    // multi-part lens.
    c.coefficients["outx"] = {1.0 / 3.0, -0.0, 2e-300, 4.1, 5.2, 6.3};
    c.coefficients["outy"] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    // Present but empty. The comparison checks the number of keys as well as their lists, so
    // reading must give this key back although it carries no numbers.
    c.coefficients["outz"] = {};
    c.coefficients["outdx"] = {0.123456789012345678, 1e-17, -3.5, 1.0, 2.0, 3.0};
    // The nextafter value is 1 + 2^-52, the smallest double above 1. It needs 17 significant
    // digits in decimal; with 16 it would be written as 1.
    c.coefficients["outdy"] = {std::nextafter(1.0, 2.0), 0.7, 0.8, 0.9, 1.1, 1.2};
    c.coefficients["outdz"] = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06};
    c.thresholdRtf = {0.0, 1.0 / 7.0};
    c.isPlanar = false;
    c.yMaxInput = 12.345678901234;
    c.isOutputDirZUniformByPart = {0, 2};
    c.zInput = -1.0 / 9.0;
    c.isBeams = true;
    c.outputRadius = 21.000000000001;
    c.passPlaneDistance = 17.0 / 3.0;
    // The braces fill the vignetting members by position, so reordering those members would
    // silently give the lists to other names.
    c.vignetting = {{1.1, 1.2}, {2.1, 2.2}, {0.0, 1e-9}, {-0.5, 0.25}, {0.0, 1.0 / 7.0}};
    // Has to come after the lists are set: multiPart, parts and slopes are not assigned in this
    // function, yet the tests read them from the lens it returns.
    c.parseCoeffs();
    return node;
}

// Doubles equal bit for bit (so -0 differs from 0).
bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    // The sizes are compared first so that memcmp never reads past the shorter list. Empty lists
    // skip memcmp, because data() of an empty vector may be null and memcmp must not be given a
    // null pointer even for zero bytes.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}
bool sameBits(double a, double b)
{
    // Unlike ==, this also treats a NaN as equal to itself when its bit pattern is the same.
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Returns void because the ASSERT macros need that. A failed ASSERT leaves only this helper: the
// calling test is marked as failed but runs on.
void expectSameDescription(const CameraNodeInfo& a, const CameraNodeInfo& b)
{
    ASSERT_EQ(a.coefficients.size(), b.coefficients.size());
    // Walking the keys of a is enough: with equal map sizes, finding each key of a in b means that
    // b has no extra ones.
    for (const auto& [name, list] : a.coefficients) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(b.coefficients.count(name));
        EXPECT_TRUE(sameBits(list, b.coefficients.at(name)));
    }
    EXPECT_EQ(a.terms, b.terms);
    EXPECT_TRUE(sameBits(a.thresholdRtf, b.thresholdRtf));
    EXPECT_EQ(a.isOutputDirZUniformByPart, b.isOutputDirZUniformByPart);
    EXPECT_EQ(a.isPlanar, b.isPlanar);
    EXPECT_EQ(a.multiPart, b.multiPart);
    EXPECT_EQ(a.isBeams, b.isBeams);
    // Only the first pair names its type; it fixes the element type for the braced pairs that
    // follow.
    for (auto [x, y] : {std::pair{a.zInput, b.zInput}, {a.outputRadius, b.outputRadius}, {a.wavelength, b.wavelength},
                        {a.yMaxInput, b.yMaxInput}, {a.passPlaneDistance, b.passPlaneDistance}})
        EXPECT_TRUE(sameBits(x, y)) << x << " " << y;
    EXPECT_TRUE(sameBits(a.vignetting.rx, b.vignetting.rx));
    EXPECT_TRUE(sameBits(a.vignetting.ry, b.vignetting.ry));
    EXPECT_TRUE(sameBits(a.vignetting.cx, b.vignetting.cx));
    EXPECT_TRUE(sameBits(a.vignetting.cy, b.vignetting.cy));
    EXPECT_TRUE(sameBits(a.vignetting.yref, b.vignetting.yref));
    // Must be an ASSERT, since the loop below indexes b.parts with the size of a.parts.
    ASSERT_EQ(a.parts.size(), b.parts.size());
    for (size_t i = 0; i < a.parts.size(); ++i) {
        EXPECT_TRUE(sameBits(a.parts[i].key, b.parts[i].key));
        // Plain equality, under which -0 equals 0. The stricter check by bits has been made on the
        // full coefficient lists above.
        EXPECT_EQ(a.parts[i].coefficients, b.parts[i].coefficients);
    }
    EXPECT_EQ(a.slopes, b.slopes);
}

// The reference points into the node, so the caller must keep the node alive while using it. The
// node must be a non-null rtf whose cameraNodeInfo() is not null, which rules out a link without a
// target.
const CameraNodeInfo& infoOf(const AbstractSceneNode::Ptr& node)
{
    return *std::dynamic_pointer_cast<AbstractRtf>(node)->cameraNodeInfo();
}

// A document holding one "rtf" element with the given raw-data content.
std::string rtfDocument(const std::string& content)
{
    // Starting from a document that the writer produced keeps everything around the element valid;
    // only the text between the end of the opening tag and "</rtf>" is exchanged.
    std::string doc = nodeDocument(RawDataRtf("lens"));
    // Replace the written content by the given one.
    const size_t open = doc.find('>', doc.find("<rtf ")) + 1;
    const size_t close = doc.find("</rtf>");
    return doc.substr(0, open) + content + doc.substr(close);
}

} // namespace

TEST_F(RtfNodes, FamilyRegistersItsTypes)
{
    for (const char* type : {"rtf", "spectralrtfs", "linked"}) {
        SCOPED_TRACE(type);
        auto node = AbstractSceneNode::createObject("rtf", type, "n");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->className(), "rtf");
        EXPECT_EQ(node->typeName(), type);
    }
    const auto& listed = AbstractSceneNode::registeredClasses.at("rtf").listedTypes;
    EXPECT_EQ(listed, (std::vector<std::string>{"rtf", "spectralrtfs", "linked"}));

    const RawDataRtf lens("lens");
    const auto raw = lens.rawDataTypes();
    // The count agrees with what fullLens fills: 3 term lists, 6 coefficient lists, 5 vignetting
    // lists and 9 other fields. A new field changes this number, and is covered by the round trip
    // only once fullLens and expectSameDescription know it too.
    EXPECT_EQ(raw.size(), 23u);
    EXPECT_EQ(raw.at("termr"), AbstractSceneNode::RawInt);
    EXPECT_EQ(raw.at("outx"), AbstractSceneNode::RawDoublePrecision);
    EXPECT_EQ(raw.at("wavelength"), AbstractSceneNode::RawDouble);
    EXPECT_EQ(raw.at("isOutputDirZUniformByPart"), AbstractSceneNode::RawInt);

    // The description of a fresh node has the defaults and a stable address.
    const CameraNodeInfo* info = lens.cameraNodeInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info, lens.cameraNodeInfo());
    EXPECT_TRUE(info->isPlanar);
    EXPECT_FALSE(info->multiPart);
    EXPECT_FALSE(info->isBeams);
    EXPECT_EQ(info->zInput, 0.0);
    EXPECT_TRUE(info->parts.empty());
    EXPECT_FALSE(info->isValid());
    // A link without a target yields null instead of an empty description, so callers have to
    // check the pointer.
    EXPECT_EQ(LinkedNode<AbstractRtf>("l").cameraNodeInfo(), nullptr);
}

TEST_F(RtfNodes, RawDataRoundTripsExactlyInBothEncodings)
{
    const auto lens = fullLens("lens");
    // Checked up front because a lens without several parts would leave the comparisons of parts
    // and slopes with little to prove.
    ASSERT_TRUE(lens->cameraNodeInfo()->multiPart);
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        const std::string doc = nodeDocument(*lens, format);
        const auto back = readFirstNode(doc);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->typeName(), "rtf");
        EXPECT_EQ(back->name(), "lens");
        expectSameDescription(*lens->cameraNodeInfo(), infoOf(back));
        // Written again, the document is the same bytes.
        EXPECT_EQ(nodeDocument(*back, format), doc);
    }
}

TEST_F(RtfNodes, ReadsAMinimalSinglePartLens)
{
    // Two terms and two coefficients per list make a single part, where fullLens has six
    // coefficients for three terms. isPlanar is absent, so its default of true has to remain.
    const std::string doc = rtfDocument("<termdx>1\t0</termdx><termdy>0\t1</termdy><outdx>0.5\t0.25</outdx>"
                                        "<outdy>0\t1</outdy><yref>0</yref><rx>1</rx><ry>1</ry><cx>0</cx><cy>0</cy>");
    const auto node = readFirstNode(doc);
    ASSERT_NE(node, nullptr) << doc;
    const CameraNodeInfo& c = infoOf(node);
    EXPECT_FALSE(c.multiPart);
    ASSERT_EQ(c.parts.size(), 1u);
    EXPECT_EQ(c.parts[0].coefficients.at("outdx"), (std::vector<double>{0.5, 0.25}));
    EXPECT_TRUE(c.isPlanar);
    // Every term and coefficient list exists after reading, empty or not.
    for (const char* name : {"outx", "outy", "outz", "outdz"})
        EXPECT_TRUE(c.coefficients.count(name) && c.coefficients.at(name).empty()) << name;
    EXPECT_TRUE(c.terms.count("termr") && c.terms.at("termr").empty());
}

TEST_F(RtfNodes, ReadingAgainReplacesListsAndKeepsAbsentFields)
{
    auto node = std::make_shared<RawDataRtf>("lens");
    // The lambda reads into the same node on each call, which is what lets the test see what a
    // second read replaces. The stream is declared before the reader because the reader works on a
    // pointer to it.
    const auto read = [&](const std::string& content) {
        std::stringstream stream(rtfDocument(content));
        auto reader = GableIO::Reader::createFormatReader(&stream, true);
        ASSERT_TRUE(reader && reader->openScene("lyricroot"));
        // Skips ahead to the rtf element; the atEnd test keeps a document without one from looping
        // forever.
        while (!reader->isStartElement("rtf") && !reader->atEnd())
            reader->readNext();
        ASSERT_TRUE(node->readFromScene(reader.get())) << reader->errorString();
    };
    read("<termdx>1\t2</termdx><outdx>3\t4</outdx><zInput>-2.5</zInput><isPlanar>0</isPlanar>");
    // The lists become {7} and {8}, not {1, 2, 7} and {3, 4, 8}, while zInput and isPlanar keep
    // the values of the first read because this document does not mention them.
    read("<termdx>7</termdx><outdx>8</outdx>");
    const CameraNodeInfo& c = *node->cameraNodeInfo();
    EXPECT_EQ(c.terms.at("termdx"), (std::vector<int32_t>{7}));
    EXPECT_EQ(c.coefficients.at("outdx"), (std::vector<double>{8}));
    EXPECT_EQ(c.zInput, -2.5);
    EXPECT_FALSE(c.isPlanar);

    struct Case { const char* content; bool planar; };
    // Zero reads as false and other integers as true, negative ones included.
    for (const Case& k : {Case{"<isPlanar>0</isPlanar>", false}, Case{"<isPlanar>3</isPlanar>", true},
                          Case{"<isPlanar>-1</isPlanar>", true}}) {
        SCOPED_TRACE(k.content);
        const auto n = readFirstNode(rtfDocument(k.content));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(infoOf(n).isPlanar, k.planar);
    }
}

TEST_F(RtfNodes, MalformedRawDataFailsTheRead)
{
    // Four ways to be malformed: a word inside a list, a word as a scalar, a number with two
    // points in an integer list, and an element nested where numbers belong. Each must fail the
    // whole read, not just drop the field.
    for (const char* content : {"<outdx>1\tx</outdx>", "<zInput>a</zInput>", "<termdx>1.5.2</termdx>",
                                "<outdx><cx>1</cx></outdx>"}) {
        SCOPED_TRACE(content);
        EXPECT_EQ(readFirstNode(rtfDocument(content)), nullptr);
    }
}

TEST_F(RtfNodes, CopiesAreIndependent)
{
    const auto lens = fullLens("lens");
    // clone() returns a raw pointer that the caller owns.
    std::unique_ptr<AbstractSceneNode> copy(lens->clone());
    auto* rtf = dynamic_cast<RawDataRtf*>(copy.get());
    ASSERT_NE(rtf, nullptr);
    EXPECT_EQ(rtf->name(), "lens");
    expectSameDescription(*lens->cameraNodeInfo(), *rtf->cameraNodeInfo());
    EXPECT_NE(rtf->cameraNodeInfo(), lens->cameraNodeInfo());

    // The edits reach into nested containers as well as plain fields, so a copy that shared the
    // parts, slopes or vignetting lists with its source would be caught below.
    CameraNodeInfo& c = rtf->editableCameraNodeInfo();
    c.coefficients["outdx"][0] = 99.0;
    c.parts[0].coefficients["outdx"][0] = 99.0;
    c.slopes[0].begin()->second[0] = 99.0;
    c.vignetting.yref.push_back(5.0);
    c.terms["termr"].clear();
    c.zInput = 4.0;
    const CameraNodeInfo& source = *lens->cameraNodeInfo();
    EXPECT_EQ(source.coefficients.at("outdx")[0], 0.123456789012345678);
    EXPECT_NE(source.parts[0].coefficients.at("outdx")[0], 99.0);
    EXPECT_NE(source.slopes[0].begin()->second[0], 99.0);
    EXPECT_EQ(source.vignetting.yref.size(), 2u);
    EXPECT_EQ(source.terms.at("termr").size(), 3u);
    EXPECT_EQ(source.zInput, -1.0 / 9.0);
}

TEST_F(RtfNodes, SpectralContainerHandsOutItsFirstLens)
{
    auto a = fullLens("a");
    auto b = std::make_shared<RawDataRtf>("b");
    b->editableCameraNodeInfo().wavelength = 4e-7; // a shorter wavelength does not win
    SpectralRtfs container("rtfs");
    EXPECT_TRUE(container.isListType());
    EXPECT_EQ(container.listClass(), "rtf");
    EXPECT_EQ(container.listPrefix(), "rawdatartf");

    // Drops earlier messages so that the check below can be met only by the call on the empty
    // container.
    LogCapture::instance().clear();
    EXPECT_EQ(container.cameraNodeInfo(), nullptr);
    EXPECT_TRUE(LogCapture::instance().contains(kError, "Can't find any rtf"));

    ASSERT_TRUE(container.setChild(a));
    ASSERT_TRUE(container.setChild(b));
    // Compares addresses: the container hands out the description owned by its first child, not a
    // copy, so the pointer depends on that child staying alive.
    EXPECT_EQ(container.cameraNodeInfo(), a->cameraNodeInfo());

    // A link in first place is followed to its target.
    SpectralRtfs linked("rtfs2");
    auto link = std::make_shared<LinkedNode<AbstractRtf>>("l");
    link->setParameter("target", GableTypes::Value("b"));
    // Setting the name does not connect the link by itself; the target node is handed over here.
    link->setTarget(b);
    ASSERT_TRUE(linked.setChild(link));
    ASSERT_TRUE(linked.setChild(a));
    EXPECT_EQ(linked.cameraNodeInfo(), b->cameraNodeInfo());

    // A copy shares the very same members.
    std::unique_ptr<AbstractSceneNode> copy(container.clone());
    // Unlike a cloned RawDataRtf, a cloned container holds the same child objects, so a change to
    // a lens made through one container shows in the other.
    ASSERT_EQ(copy->listChildren().size(), 2u);
    EXPECT_EQ(copy->listChildren()[0].get(), a.get());
    EXPECT_EQ(copy->listChildren()[1].get(), b.get());
    EXPECT_EQ(dynamic_cast<SpectralRtfs*>(copy.get())->cameraNodeInfo(), a->cameraNodeInfo());

    // And the container travels through documents with its members.
    const auto back = readFirstNode(nodeDocument(container));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->typeName(), "spectralrtfs");
    const auto* info = std::dynamic_pointer_cast<AbstractRtf>(back)->cameraNodeInfo();
    ASSERT_NE(info, nullptr);
    // Reading creates new lenses, so the contents are compared here and not the addresses.
    expectSameDescription(*a->cameraNodeInfo(), *info);
}

TEST_F(RtfNodes, NodeClassDescriptionNamesTheRawDataTypes)
{
    std::stringstream out;
    AbstractSceneNode::writeAllMetatypes(&out, true);
    const std::string text = out.str();
    // The three entries cover one field for each of the raw types RawInt, RawDoublePrecision and
    // RawDouble that FamilyRegistersItsTypes checks.
    for (const char* entry : {"name=\"termr\" type=\"int\"", "name=\"outx\" type=\"doublePrecision\"",
                              "name=\"wavelength\" type=\"double\""})
        EXPECT_NE(text.find(entry), std::string::npos) << entry;
}
