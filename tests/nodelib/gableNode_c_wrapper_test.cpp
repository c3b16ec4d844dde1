/*
 * Exercises nodes through the C API: creation, names, children, copies, parameters, raw data
 * blocks and serialisation. Nodes made by create, clone or copy belong to the test and are
 * released by OwnedNode or by hand, while handles from getChild, setChild and the child arrays
 * belong to their parent and are not released. The classes, types and defaults come from the test
 * schema, in which a material has a bsdf and a medium slot and an output keeps a list of filters.
 * Reasons for refusals are read from the log, restarted before the step under test.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "nodelib/gablenode_c.h"
#include "tests/nodelib/capi_helpers.h"
#include "tests/nodelib/nodelog.h"
#include "tests/nodelib/testschema.h"

namespace {

class NodeCApiTest : public ::testing::Test
{
protected:
    // Registered once for the suite, before any test creates a node.
    static void SetUpTestSuite() { registerTestSchema(); }
};

// Reads a raw data block as text. The value handle is the node's and is not released here, but the
// character array made from it is the caller's, and takeChars frees it.
std::string rawText(gable_onode_t node, const char* block)
{
    return takeChars(gableValue_toString(gableNode_getRawDataValue(node, block)));
}

TEST_F(NodeCApiTest, CreatedNodesCarryTheirClassTypeAndName)
{
    OwnedNode bsdf(gableNode_create("bsdf", "refractive", "x"));
    ASSERT_NE(bsdf.n, nullptr);
    EXPECT_STREQ(gableNode_className(bsdf.n), "bsdf");
    EXPECT_STREQ(gableNode_typeName(bsdf.n), "refractive");
    EXPECT_STREQ(gableNode_name(bsdf.n), "x");
    // -1 is the id of a node that was never given one; a null handle gives the same answer.
    EXPECT_EQ(gableNode_getId(bsdf.n), -1);
    EXPECT_EQ(gableNode_parentNode(bsdf.n), nullptr);
    EXPECT_FALSE(gableNode_isVoid(bsdf.n));

    // The default type of the class, a void node and a deleter.
    OwnedNode byDefault(gableNode_create("bsdf", "", "d"));
    EXPECT_STREQ(gableNode_typeName(byDefault.n), "lambertian");
    OwnedNode none(gableNode_create("medium", "void", "m"));
    // A void node is a real handle that has to be released, not a null one.
    EXPECT_TRUE(gableNode_isVoid(none.n));
    OwnedNode deleter(gableNode_create("filter", "delete", "f"));
    EXPECT_TRUE(gableNode_isDeleter(deleter.n));
}

TEST_F(NodeCApiTest, RefusedCreationsGiveNullAndSayWhy)
{
    struct Case
    {
        const char* cls;
        const char* type;
        const char* name;
    };
    // One case for each reason: a control character (the tab) in the name, an unknown class, and
    // an unknown type of a known class.
    for (const Case& c : {Case{"bsdf", "lambertian", "a\tb"}, Case{"nosuchclass", "", "x"},
                          Case{"bsdf", "nosuchtype", "x"}}) {
        SCOPED_TRACE(std::string(c.cls) + "/" + c.type);
        // Restarted for each case, so that a message of the case before cannot satisfy this one.
        startNodeLog();
        gable_onode_t n = gableNode_create(c.cls, c.type, c.name);
        const std::string out = nodeLog();
        EXPECT_EQ(n, nullptr);
        EXPECT_NE(out.find("Gable::Node::createObject"), std::string::npos) << out;
    }
}

TEST_F(NodeCApiTest, NullHandlesGiveNeutralAnswers)
{
    // The name getter answers with an error text, while the class name getter answers with an
    // empty string.
    EXPECT_STREQ(gableNode_name(nullptr), "ERROR INVALID NODE");
    EXPECT_STREQ(gableNode_className(nullptr), "");
    EXPECT_EQ(gableNode_getId(nullptr), -1);
    EXPECT_FALSE(gableNode_setName(nullptr, "x"));
    // Starts at 7 to show that the count is written even when there is nothing to return.
    int32_t count = 7;
    EXPECT_EQ(gableNode_children(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(gableNode_getChild(nullptr, "bsdf"), nullptr);
    EXPECT_EQ(takeChars(gableNode_getRawDataName(nullptr, 0)), "");

    gable_onode_t none = nullptr;
    gableNode_release(&none);
    EXPECT_EQ(none, nullptr);
    // Both forms are accepted: the address of a null handle above and a null address here.
    gableNode_release(nullptr);

    OwnedNode named(gableNode_create("filter", "gain", ""));
    EXPECT_STREQ(gableNode_name(named.n), "");
}

TEST_F(NodeCApiTest, NamesRefuseControlCharactersAndCommentsAndIdsAreKept)
{
    OwnedNode n(gableNode_create("filter", "gain", "f"));
    // The last two bytes are one UTF-8 character. Bytes above 0x7f are accepted, while 0x7f itself
    // is a control character and is refused below.
    EXPECT_TRUE(gableNode_setName(n.n, "new name \xc3\xa9"));
    EXPECT_STREQ(gableNode_name(n.n), "new name \xc3\xa9");
    EXPECT_FALSE(gableNode_setName(n.n, "bad\x7f"));
    // A refused name leaves the earlier one in place.
    EXPECT_STREQ(gableNode_name(n.n), "new name \xc3\xa9");
    gableNode_setComments(n.n, "a comment");
    EXPECT_STREQ(gableNode_comments(n.n), "a comment");
    gableNode_setId(n.n, 12);
    EXPECT_EQ(gableNode_getId(n.n), 12);

    gable_onode_t released = gableNode_create("filter", "gain", "g");
    gableNode_release(&released);
    EXPECT_EQ(released, nullptr);
}

TEST_F(NodeCApiTest, ChildArraysLeaveOutVoidNodesAndPlaceholders)
{
    // A material: the bsdf child and a void medium slot.
    OwnedNode material(gableNode_create("material", "generic", "m"));
    int32_t count = -1;
    gable_onode_t* kids = gableNode_children(material.n, &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(gableNode_className(kids[0]), "bsdf");
    // The parent is given as the very handle the caller holds, so handles can be compared
    // directly.
    EXPECT_EQ(gableNode_parentNode(kids[0]), material.n);
    // The void medium that the array leaves out can still be reached by its name.
    EXPECT_NE(gableNode_getChild(material.n, "medium"), nullptr);
    EXPECT_EQ(gableNode_getChild(material.n, "nothing"), nullptr);

    // A list node without list children: only its placeholder is a
    // candidate, so nothing comes back.
    OwnedNode output(gableNode_create("output", "rgb", "o"));
    EXPECT_TRUE(gableNode_isListType(output.n));
    EXPECT_STREQ(gableNode_listClass(output.n), "filter");
    count = -1;
    // Nothing to list means a null array and a count of 0, so a caller must go by the count before
    // it reads an element.
    EXPECT_EQ(gableNode_children(output.n, &count), nullptr);
    EXPECT_EQ(count, 0);
    count = -1;
    EXPECT_EQ(gableNode_getChildList(output.n, &count), nullptr);
    EXPECT_EQ(count, 0);

    // A node without any child.
    OwnedNode filter(gableNode_create("filter", "gain", "f"));
    count = -1;
    EXPECT_EQ(gableNode_children(filter.n, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(gableNode_isListType(filter.n));
}

TEST_F(NodeCApiTest, SetChildStoresACopyThatJoinsOrReplacesAndRefusesTheRest)
{
    OwnedNode output(gableNode_create("output", "rgb", "o"));
    OwnedNode f1(gableNode_create("filter", "gain", "filter1"));
    OwnedNode f2(gableNode_create("filter", "gain", "filter2"));

    // Returns the handle of the stored copy, which belongs to the output. The caller keeps f1 and
    // can change or release it without touching the list.
    gable_onode_t stored1 = gableNode_setChild(output.n, f1.n);
    ASSERT_NE(stored1, nullptr);
    EXPECT_NE(stored1, f1.n);
    EXPECT_EQ(gableNode_parentNode(stored1), output.n);
    ASSERT_NE(gableNode_setChild(output.n, f2.n), nullptr);

    int32_t count = 0;
    gable_onode_t* list = gableNode_getChildList(output.n, &count);
    ASSERT_EQ(count, 2);
    // List children come in the order in which they were added.
    EXPECT_STREQ(gableNode_name(list[0]), "filter1");
    EXPECT_STREQ(gableNode_name(list[1]), "filter2");
    // Looking a child up by name gives the same handle as the list, not a further copy.
    EXPECT_EQ(gableNode_getListChild(output.n, "filter2"), list[1]);

    // A node of another class is refused; the caller keeps its own node.
    OwnedNode medium(gableNode_create("medium", "simple", "filter1"));
    EXPECT_EQ(gableNode_setChild(output.n, medium.n), nullptr);

    // A deleter removes the list child of its name and hands out nothing.
    OwnedNode deleter(gableNode_create("filter", "delete", "filter1"));
    // Null is also what a refusal returns, so only the list read afterwards shows that the deleter
    // did its work.
    EXPECT_EQ(gableNode_setChild(output.n, deleter.n), nullptr);
    list = gableNode_getChildList(output.n, &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(gableNode_name(list[0]), "filter2");

    // A fixed child of the same class and name is replaced.
    OwnedNode material(gableNode_create("material", "generic", "m"));
    // Named like the slot it is meant for, as the class and the name together select the child to
    // replace.
    OwnedNode refractive(gableNode_create("bsdf", "refractive", "bsdf"));
    gable_onode_t bsdf = gableNode_setChild(material.n, refractive.n);
    ASSERT_NE(bsdf, nullptr);
    EXPECT_EQ(gableNode_getChild(material.n, "bsdf"), bsdf);
    EXPECT_STREQ(gableNode_typeName(bsdf), "refractive");
}

TEST_F(NodeCApiTest, ChangesThroughChildHandlesStayInTheirNode)
{
    // Every material of the type starts from the same default bsdf; an edit
    // of one node's child must reach neither the type nor other nodes.
    OwnedNode first(gableNode_create("material", "generic", "a"));
    gable_onode_t bsdf = gableNode_getChild(first.n, "bsdf");
    // The value has no variable of its own; the release flag makes the call free it.
    EXPECT_TRUE(gableNode_setParameter(bsdf, "gain", gableValue_create_double(7.0), true));
    gableNode_setComments(gableNode_getChild(bsdf, "diffuse"), "edited");
    // A fixed child keeps the name of its slot.
    EXPECT_FALSE(gableNode_setName(gableNode_getChild(bsdf, "diffuse"), "renamed"));

    OwnedNode second(gableNode_create("material", "generic", "b"));
    gable_onode_t other = gableNode_getChild(second.n, "bsdf");
    uint32_t count = 0;
    gable_parameter_t* params = gableNode_getParameters(other, &count);
    ASSERT_GE(count, 1u);
    EXPECT_STREQ(gableParameter_name(params[0]), "gain");
    // The type's default of 0.5, not the 7.0 set on the first material's bsdf.
    EXPECT_DOUBLE_EQ(gableParameter_realValue(params[0]), 0.5);
    ASSERT_NE(gableNode_getChild(other, "diffuse"), nullptr);
    EXPECT_STREQ(gableNode_comments(gableNode_getChild(other, "diffuse")), "");
    EXPECT_NE(gableNode_getChild(bsdf, "diffuse"), nullptr);
}

TEST_F(NodeCApiTest, ClonesShareChildrenAndCopiesOwnThem)
{
    gable_onode_t source = gableNode_create("material", "generic", "m");
    gable_onode_t clone = gableNode_clone(source);
    gable_onode_t copy = gableNode_copy(source);
    gable_onode_t sourceBsdf = gableNode_getChild(source, "bsdf");

    // The clone points to the very same child, so a change made through either of them would show
    // in both.
    EXPECT_EQ(gableNode_getChild(clone, "bsdf"), sourceBsdf);
    gable_onode_t copyBsdf = gableNode_getChild(copy, "bsdf");
    ASSERT_NE(copyBsdf, nullptr);
    // The copy has a bsdf of its own, whose parent is the copy itself.
    EXPECT_NE(copyBsdf, sourceBsdf);
    EXPECT_EQ(gableNode_parentNode(copyBsdf), copy);
    EXPECT_EQ(gableNode_parentNode(copy), nullptr);
    EXPECT_EQ(gableNode_parentNode(clone), nullptr);

    // The source goes first, while the clone and the copy still live, to show that neither depends
    // on it.
    gableNode_release(&source);
    // The copy is whole, and the clone's shared child no longer points at
    // the released node.
    EXPECT_STREQ(gableNode_typeName(copyBsdf), "lambertian");
    EXPECT_EQ(gableNode_parentNode(gableNode_getChild(clone, "bsdf")), nullptr);
    gableNode_release(&clone);
    gableNode_release(&copy);
}

TEST_F(NodeCApiTest, ParametersAreListedAndSetWithTheReleaseFlag)
{
    OwnedNode bsdf(gableNode_create("bsdf", "lambertian", "b"));
    uint32_t count = 0;
    gable_parameter_t* params = gableNode_getParameters(bsdf.n, &count);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(gableParameter_name(params[0]), "gain");
    EXPECT_STREQ(gableParameter_name(params[1]), "mode");

    // With the release flag false the value stays with the caller: it is still readable after the
    // call, and OwnedValue releases it at scope end.
    OwnedValue kept(gableValue_create_double(2.5));
    EXPECT_TRUE(gableNode_setParameter(bsdf.n, "gain", kept.v, false));
    // Read through the handle fetched before the change, so a parameter handle shows the current
    // value and is no snapshot.
    EXPECT_DOUBLE_EQ(gableParameter_realValue(params[0]), 2.5);
    EXPECT_EQ(gableValue_type(kept.v), 6u);

    // With release set, the value is released whether or not it was taken
    // (a sanitizer build reports a leak or a double release otherwise).
    // A refusal is said: a name the node lacks with the names it has, a
    // value its parameter did not take with the value.
    startNodeLog();
    EXPECT_FALSE(gableNode_setParameter(bsdf.n, "nosuchparameter", gableValue_create_double(1.0), true));
    std::string log = nodeLog();
    // The expected text ends after a comma because the message goes on: it lists further names
    // beyond the two that gableNode_getParameters gave.
    EXPECT_NE(log.find("gableNode_setParameter : bsdf \"b\" has no parameter \"nosuchparameter\" (its parameters: "
                       "\"gain\", \"mode\", "),
              std::string::npos)
        << log;
    startNodeLog();
    // The parameter exists here but the value is not one it takes, so the message names the value
    // instead of listing parameters.
    EXPECT_FALSE(gableNode_setParameter(bsdf.n, "mode", gableValue_create_c_str("nosuchmode"), true));
    log = nodeLog();
    EXPECT_NE(log.find("gableNode_setParameter : bsdf \"b\": mode refused the value \"nosuchmode\""),
              std::string::npos)
        << log;
    EXPECT_TRUE(gableNode_setParameter(bsdf.n, "gain", gableValue_create_double(1.0), true));

    OwnedNode empty(gableNode_create("medium", "void", "m"));
    count = 9;
    EXPECT_EQ(gableNode_getParameters(empty.n, &count), nullptr);
    EXPECT_EQ(count, 0u);
}

// A refused direction is told of once, by the node, whether a host sets it
// or a document holds it: a second message would tell the host of two
// refusals where there was one.
TEST_F(NodeCApiTest, ARefusedDirectionIsToldOfOnce)
{
    // Counts the lines that contain the part. A line that holds it twice adds 1, and text after
    // the last newline is not looked at: "axis a\naxis" gives 1 for "axis".
    auto linesWith = [](const std::string& log, const std::string& part) {
        size_t n = 0, start = 0;
        for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
            n += log.substr(start, end - start).find(part) != std::string::npos;
        return n;
    };
    OwnedNode output(gableNode_create("output", "rgb", "o"));
    const float zero[3] = {0.f, 0.f, 0.f};
    startNodeLog();
    EXPECT_FALSE(gableNode_setParameter(output.n, "axis", gableValue_create_vec_float(zero, 3), true));
    std::string log = nodeLog();
    // Two counts, because a second message might use other words: one that named the axis without
    // the phrase below would raise this count to 2.
    EXPECT_EQ(linesWith(log, "axis"), 1u) << log;
    EXPECT_EQ(linesWith(log, "gives no direction"), 1u) << log;

    const std::string doc = "<lyricroot version=\"12.2.8\"><output type=\"rgb\" name=\"d\" axis=\"0 0 0\"/>"
                            "</lyricroot>";
    gable_scene_t scene = gableScene_create("s");
    // Restarted, so that the setter's refusal above is not counted with the document's.
    startNodeLog();
    // The result is left unchecked on purpose of the test's subject: what matters here is how
    // often the refusal is told.
    gableScene_readFromChar(scene, doc.data(), static_cast<uint32_t>(doc.size()));
    log = nodeLog();
    EXPECT_EQ(linesWith(log, "axis"), 1u) << log;
    EXPECT_EQ(linesWith(log, "gives no direction"), 1u) << log;
    gableScene_release(&scene);
}

TEST_F(NodeCApiTest, RawDataBlocksAreNamedTypedAndReplacedOnlyByTheirKind)
{
    OwnedNode output(gableNode_create("output", "rgb", "o"));
    const uint32_t size = gableNode_getRawDataSize(output.n);
    ASSERT_EQ(size, 2u);
    // A set, so that the test does not depend on the order of the blocks.
    std::set<std::string> names;
    for (uint32_t i = 0; i < size; ++i)
        names.insert(takeChars(gableNode_getRawDataName(output.n, i)));
    EXPECT_EQ(names, (std::set<std::string>{"notes", "blob"}));
    // The index one past the last block gives an empty name instead of reading beyond the end.
    EXPECT_EQ(takeChars(gableNode_getRawDataName(output.n, size)), "");

    EXPECT_EQ(gableNode_getRawDataType(output.n, "notes"), 1u);
    EXPECT_EQ(gableNode_getRawDataType(output.n, "blob"), 7u);
    // 0 stands for a block that does not exist, and the value of such a block reports the same
    // type.
    EXPECT_EQ(gableNode_getRawDataType(output.n, "missing"), 0u);
    EXPECT_EQ(gableValue_type(gableNode_getRawDataValue(output.n, "missing")), 0u);

    OwnedValue text(gableValue_create_c_str("hello"));
    // There is no release flag here: the text stays the caller's and is used again at the end of
    // the test.
    EXPECT_TRUE(gableNode_setRawDataValue(output.n, "notes", text.v));
    EXPECT_EQ(rawText(output.n, "notes"), "hello");

    const float floats[2] = {1.f, 2.f};
    OwnedValue wrongKind(gableValue_create_vec_float(floats, 2));
    // The blob takes no float vector. The refusal leaves both sides as they were: the value keeps
    // its 2 elements and the block stays empty.
    EXPECT_FALSE(gableNode_setRawDataValue(output.n, "blob", wrongKind.v));
    EXPECT_EQ(gableValue_size(wrongKind.v), 2u);
    EXPECT_EQ(gableValue_size(gableNode_getRawDataValue(output.n, "blob")), 0u);
    EXPECT_FALSE(gableNode_setRawDataValue(output.n, "missing", text.v));
}

TEST_F(NodeCApiTest, SerialisedNodesAreWholeDocumentsInBothEncodings)
{
    OwnedNode bsdf(gableNode_create("bsdf", "lambertian", "named"));
    gableNode_setParameter(bsdf.n, "gain", gableValue_create_double(3.0), true);

    int32_t size = -1;
    char* xml = gableNode_serialize(bsdf.n, false, &size);
    const std::string text = takeChars(xml, size);
    // Fails if the size was left at -1, since takeChars would then read up to the zero byte and
    // the cast would give a huge number.
    EXPECT_EQ(static_cast<std::size_t>(size), text.size());
    EXPECT_NE(text.find("<lyricroot"), std::string::npos);
    EXPECT_NE(text.find("name=\"named\""), std::string::npos);
    EXPECT_NE(text.find("</lyricroot>"), std::string::npos);

    size = -1;
    char* bin = gableNode_serialize(bsdf.n, true, &size);
    ASSERT_GT(size, 0);
    // A zero byte follows the document and is not counted in its size. It has to be read before
    // takeChars frees the array.
    EXPECT_EQ(bin[size], '\0');
    const std::string bytes = takeChars(bin, size);
    // Zero bytes occur inside the binary form, so its length must travel with it; treating it as a
    // C string would cut it short.
    EXPECT_NE(bytes.find('\0'), std::string::npos);
    EXPECT_NE(bytes, text);
    // The binary document reads back as a scene document holding the node.
    gable_scene_t scene = gableScene_create("s");
    EXPECT_TRUE(gableScene_readFromChar(scene, bytes.data(), static_cast<uint32_t>(bytes.size())));
    uint32_t found = 0;
    gable_onode_t* nodes = gableScene_findNodes(scene, "bsdf", "", "named", &found);
    ASSERT_EQ(found, 1u);
    uint32_t count = 0;
    // The gain is the first parameter of a bsdf, so index 0 must bring back the 3.0 set before
    // serialising.
    EXPECT_DOUBLE_EQ(gableParameter_realValue(gableNode_getParameters(nodes[0], &count)[0]), 3.0);
    gableScene_release(&scene);
}

} // namespace
