/*
 * Tests the material family from registration and documents to light transport: which children
 * each type declares, which material a link, clone, multi or double-sided material forwards to,
 * and what the BSDF-based ones sample and evaluate. TaggedMaterial and FixedEmitter return
 * recognisable numbers, so a forwarded answer can be traced to its origin, and SequenceSampler
 * makes the random tests repeatable. The usual order is to set the children, resolve links or fill
 * resolvedTarget by hand, and then call prepare, which fixes the pointers and tables that later
 * queries read. A test that changes a prepared material and relies on the change prepares it
 * again. The fixture's vertices use the world axes as tangent frame, so world and tangent
 * directions agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/bounce.h"
#include "core/mediumtracker.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodes/bsdfs/lambertianbsdf.h"
#include "nodes/bsdfs/lambertiantransmitterbsdf.h"
#include "nodes/bsdfs/nullbsdf.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/materials/bsdfmaterial.h"
#include "nodes/materials/clonematerial.h"
#include "nodes/materials/doublesidedmaterial.h"
#include "nodes/materials/genericmaterial.h"
#include "nodes/materials/linkedmaterial.h"
#include "nodes/materials/multimaterial.h"
#include "nodes/materials/nullmaterial.h"
#include "nodes/media/abstractmedium.h"
#include "nodes/normalshaders/uniformnormalshader.h"
#include "tests/support/logcapture.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

namespace {

// The messages the material family logs.
const char* const softlinkWarning = "Linked Material : softlink is deprecated, use clone material instead";

// A material whose every answer is its tag, so that tests see which
// material a composite forwarded to. Sampling writes `sampled` as the
// continuing tangent direction.
class TaggedMaterial : public DeclaredNode<TaggedMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "testtagged";
    explicit TaggedMaterial(const std::string& name, float tag = 0.f) : DeclaredNode(name), tag(tag) {}

    // Ignores the sampler and writes the continuing direction, kL on an eye path and kE on a light
    // path, so a test can steer a composite exactly.
    void sampleBrdfPdf(Bounce* b, AbstractSampler*) const override
    {
        if (b->hasFlag(Bounce::EyePath))
            b->setKLt(sampled);
        else
            b->setKEt(sampled);
        // Reported as Scattered even when sampled points below the surface; any other kind seen by
        // a test was therefore set by the composite.
        b->directionState = Scattered;
        ++samples;
    }
    float pdf(const Bounce&, bool) const override { return tag; }
    float decay(const Bounce&, const Vec3f&, bool) const override { return tag; }
    // Changes only the scale and leaves the vectors as they are, so starting from a scale of 1 the
    // result is the tag itself.
    void multiplyBsdf(StokesVectors* sv, const Bounce&) const override { sv->scale *= tag; }
    // The threshold lets two tags such as 0.25 and 0.75 also differ in this yes or no answer.
    bool isPureSpecular(const Bounce&) const override { return tag > 0.5f; }

    float tag;
    Vec3f sampled{0.f, 0.f, 1.f};
    // Counts calls of sampleBrdfPdf; mutable because that method is const.
    mutable int samples = 0;
};

// An emitter with estimates proportional to the area.
class FixedEmitter : public DeclaredNode<FixedEmitter, AbstractEmitter>
{
public:
    static constexpr const char* typeNameStatic = "testfixed";
    using DeclaredNode::DeclaredNode;
    bool isNonZero(const ShaderContext&) const override { return true; }
    // The three estimates use the different factors 2, 3 and 5, so a call forwarded to the wrong
    // one is noticed: an area of 2 gives 4, 6 and 10.
    float approxImportance(float area) const override { return 2.f * area; }
    float approxPower(float area) const override { return 3.f * area; }
    float approxLuminousEmittance(float area) const override { return 5.f * area; }
};

// Deterministic numbers for the sampler.
class SequenceSampler : public AbstractSampler
{
public:
    double next() override
    {
        // A linear congruential step; unsigned arithmetic wraps modulo 2^64, which is intended and
        // well defined.
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the upper 53 bits, as many as a double holds exactly, and divides by 2^53. The
        // largest result is (2^53 - 1) / 2^53, so 1 itself is not returned.
        return double(m_state >> 11) * (1.0 / 9007199254740992.0);
    }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    // A fixed start value: each new sampler gives the same numbers, so the statistical tests below
    // cannot fail at random.
    unsigned long long m_state = 12345;
};

// Serves both directions: the default constructor for collecting output, the other one for reading
// a given document.
class MemoryStream : public std::stringstream
{
public:
    MemoryStream() = default;
    explicit MemoryStream(const std::string& s) : std::stringstream(s) {}
};

class Materials : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, as creating nodes by type name depends on the
    // registered types.
    static void SetUpTestSuite()
    {
        AbstractSceneNode::registerBuiltInTypes();
        AbstractSceneNode::registerType<TaggedMaterial>();
        AbstractSceneNode::registerType<FixedEmitter>();
    }

    // Returned as an owning pointer. Used as *context() it lives until the end of the full
    // expression, long enough for prepare but not for the queries that follow.
    static std::unique_ptr<PrepareData> context() { return PrepareData::prepareNode(3.8e-7f, 7.8e-7f); }

    // A vertex whose tangent frame is the world frame.
    static Bounce vertex(const Vec3f& kE, const Vec3f& kL, bool eyePath = true, bool flipped = false)
    {
        Bounce b;
        b.tangent = Vec3f(1.f, 0.f, 0.f);
        b.bitangent = Vec3f(0.f, 1.f, 0.f);
        b.normal = Vec3f(0.f, 0.f, 1.f);
        b.geometricNormal = b.normal;
        // An eye path and a back face are independent bits; neither set means a light path that
        // meets the front.
        b.flags = (eyePath ? Bounce::EyePath : 0u) | (flipped ? Bounce::BackFace : 0u);
        // Set after the frame, so that the directions are not taken against axes that have not
        // been filled in yet.
        b.setKE(kE);
        b.setKL(kL);
        return b;
    }

    // Joins class, name and type of each child, in declared order; comparing the lists therefore
    // checks the order too.
    static std::vector<std::string> childNames(const AbstractSceneNode& node)
    {
        std::vector<std::string> names;
        for (const auto& c : node.fixedChildren())
            names.push_back(c->className() + ":" + c->name() + ":" + c->typeName());
        return names;
    }

    // Every node element of a document, in order.
    static std::vector<AbstractSceneNode::Ptr> readAll(const std::string& document, std::string* error)
    {
        MemoryStream stream(document);
        std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&stream, true);
        std::vector<AbstractSceneNode::Ptr> nodes;
        if (!reader) {
            *error = "no reader";
            return nodes;
        }
        if (reader->openScene("lyricroot")) {
            // Stops at the end or at the first error. Reading a node takes its whole element, so
            // nested nodes end up inside their parents and only the outermost ones are collected
            // here.
            while (!reader->atEnd() && !reader->hasError()) {
                reader->readNext();
                if (reader->isStartElement())
                    if (auto node = AbstractSceneNode::readNodeFromScene(reader.get()))
                        nodes.push_back(node);
            }
        }
        *error = reader->hasError() ? reader->errorString() : std::string();
        return nodes;
    }
    static std::string write(const std::vector<AbstractSceneNode::Ptr>& nodes, const char* format)
    {
        MemoryStream stream;
        {
            // The writer lives in a block of its own and is gone before the stream is read, so
            // nothing it might still hold back is lost.
            std::unique_ptr<GableIO::Writer> writer = GableIO::Writer::createFromFormat(&stream, format);
            writer->openScene("lyricroot");
            for (const auto& n : nodes)
                n->writeToScene(writer.get(), "");
            writer->closeScene();
        }
        return stream.str();
    }
    // What a document keeps of a node tree: class, type, name, id,
    // parameters and children, recursively.
    static std::string describe(const AbstractSceneNode& node)
    {
        // Fixed children are put in square brackets and list children in round ones, so a child
        // that changes from one kind to the other alters the text even if it is otherwise the
        // same.
        std::string s = node.className() + "/" + node.typeName() + " " + node.name() + " #" +
                        std::to_string(node.id()) + " {";
        for (const auto& p : node.parameters())
            s += p->name() + "=" + p->text() + ";";
        s += "}[";
        for (const auto& c : node.fixedChildren())
            s += describe(*c) + ",";
        s += "](";
        for (const auto& c : node.listChildren())
            s += describe(*c) + ",";
        return s + ")";
    }
};

} // namespace

TEST_F(Materials, RegistryListsTheFamilyWithLegacyNameAndLinks)
{
    const std::vector<std::string> listed = {"generic", "blend", "clone",      "doublesided",        "null",
                                             "multi",   "bsdf",  "linked",     "axf-svbrdf",         "idealreflpolarizer",
                                             "idealtranspolarizer"};
    // at throws when the class is not registered, which fails the test instead of silently
    // creating an empty entry as operator[] would.
    const auto& info = AbstractSceneNode::registeredClasses.at("material");
    std::vector<std::string> ours;
    // The fixture's own type is registered with the same class and has to be left out of the
    // comparison.
    for (const auto& t : info.listedTypes)
        if (t != TaggedMaterial::typeNameStatic)
            ours.push_back(t);
    EXPECT_EQ(ours, listed);
    // The old type name is accepted but is not in the list above. The node reports bsdf as its
    // type, so that is also the name it has when written again.
    auto legacy = AbstractSceneNode::createObject("material", "tabulatedbsdf", "old");
    ASSERT_TRUE(legacy);
    EXPECT_TRUE(dynamic_cast<BsdfMaterial*>(legacy.get()));
    EXPECT_EQ(legacy->typeName(), "bsdf");

    // The form a node reference takes: a linked material called m that holds the name of its
    // target, still unresolved.
    auto link = AbstractSceneNode::createLinked<std::shared_ptr<AbstractMaterial>>("m", "paint");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->typeName(), "linked");
    EXPECT_EQ(dynamic_cast<LinkedMaterial&>(*link).target, "paint");
    EXPECT_EQ(link->targetParameter(), "paint");
}

TEST_F(Materials, EachTypeDeclaresExactlyItsChildren)
{
    // One row per type: the fixed children written as childNames writes them, and the class its
    // list children must have, empty if it takes none.
    struct Case
    {
        const char* type;
        std::vector<std::string> children;
        const char* listClass;
    };
    // The type void marks a slot that is declared but holds no usable node; the other entries show
    // the default a new material starts with.
    const std::string bulk = "medium:bulk:void", bump = "normalshader:bump:void", emitter = "emitter:emitter:void";
    const Case cases[] = {
        {"generic", {bulk, bump, emitter, "bsdf:bsdf:lambertian"}, ""},
        {"bsdf", {bulk, bump, emitter, "bsdf:brdf:void", "bsdf:btdf:void"}, ""},
        {"clone", {"material:target:linked"}, ""},
        {"null", {}, ""},
        {"multi", {}, "material"},
        {"doublesided", {bulk, "material:material_f:generic", "material:material_b:generic"}, ""},
        {"linked", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto node = AbstractSceneNode::createObject("material", c.type, "m");
        ASSERT_TRUE(node);
        EXPECT_EQ(childNames(*node), c.children);
        EXPECT_EQ(node->listClass(), c.listClass);
        EXPECT_TRUE(node->listChildren().empty());
        auto* material = dynamic_cast<AbstractMaterial*>(node.get());
        ASSERT_TRUE(material);
        // A new material has no receptor, which is stored as -1 because 0 is a valid index.
        EXPECT_EQ(material->receptorIndex, -1);
        EXPECT_FALSE(material->isLightSource(Bounce().shaderContext()));
        // No material declares parameters of its own but the link's target.
        EXPECT_EQ(node->parameters().size(), std::string(c.type) == "linked" ? 1u : 0u);
    }
    // The clone's link names nothing yet.
    auto clone = AbstractSceneNode::createObject("material", "clone", "c");
    // The link exists from the start with an empty target, so setting the target later only has to
    // fill in its name.
    EXPECT_EQ(clone->getChild<LinkedMaterial>("target")->target, "");
}

TEST_F(Materials, DocumentsRoundTripThroughBothEncodings)
{
    // Covers list children with ids, a named child replaced by another type, an old type name and
    // a target with a prefix. Children left out, such as material_f, keep their defaults.
    const std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<lyricroot version="12.2.8">
<material type="multi" name="material">
  <material type="linked" name="slot2" id="2" target="paint"/>
  <material type="null" name="slot5" id="5"/>
</material>
<material type="clone" name="copy">
  <material type="linked" name="target" target="paint"/>
</material>
<material type="doublesided" name="sides">
  <material type="null" name="material_b"/>
</material>
<material type="tabulatedbsdf" name="old"/>
<material type="linked" name="ref" target="lib::glass"/>
</lyricroot>
)";
    std::string error;
    auto nodes = readAll(document, &error);
    ASSERT_EQ(error, "");
    // Nine material elements are written, but four are nested, so five nodes are returned.
    ASSERT_EQ(nodes.size(), 5u);
    // The reference is the description of what was read, not the text above: that one uses an old
    // type name and omits default children, so it could not match a written document.
    std::vector<std::string> first;
    for (const auto& n : nodes)
        first.push_back(describe(*n));
    EXPECT_EQ(nodes[0]->listChildren().size(), 2u);
    EXPECT_EQ(nodes[0]->listChildren()[1]->id(), 5);
    EXPECT_EQ(nodes[1]->getChild<LinkedMaterial>("target")->target, "paint");
    EXPECT_EQ(nodes[2]->getChild<AbstractMaterial>("material_b")->typeName(), "null");
    EXPECT_EQ(nodes[3]->typeName(), "bsdf");
    EXPECT_EQ(nodes[4]->targetParameter(), "lib::glass");

    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        // Both formats start from the same nodes, so a loss in the first does not carry over to
        // the second.
        auto again = readAll(write(nodes, format), &error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(again.size(), nodes.size());
        for (size_t i = 0; i < again.size(); ++i)
            EXPECT_EQ(describe(*again[i]), first[i]);
    }
}

TEST_F(Materials, LinkedMaterialResolvesUnderItsPrefix)
{
    auto paint = std::make_shared<NullMaterial>("paint");
    // Records each lookup as class and name; compared at the end, it shows that each resolution
    // asked once, with the prefix applied.
    std::vector<std::string> asked;
    LinkResolver resolver;
    resolver.lookup = [&](const std::string& cls, const std::string& name) -> AbstractSceneNode::ConstPtr {
        asked.push_back(cls + " " + name);
        // Knows the material under its plain and its prefixed name, and returns null for the
        // prefix other.
        return name == "paint" || name == "lib::paint" ? paint : nullptr;
    };
    LinkedMaterial link("l");
    ASSERT_TRUE(link.setParameter("target", Value("paint")));
    EXPECT_TRUE(link.resolveLinksType(resolver, ""));
    EXPECT_EQ(link.link(), paint);
    // A plain material answers for any index, so the link returns it for 7 as for 0. The result is
    // the target and not the link.
    EXPECT_EQ(link.effectiveMaterial(7), paint.get());
    // The same link can be resolved again: the prefix is put in front of the target name to give
    // lib::paint, while the target itself stays as it was.
    EXPECT_TRUE(link.resolveLinksType(resolver, "lib"));
    EXPECT_EQ(link.link(), paint);
    // A missing target empties the link, and resolving still succeeds.
    EXPECT_TRUE(link.resolveLinksType(resolver, "other"));
    EXPECT_EQ(link.link(), nullptr);
    EXPECT_EQ(link.effectiveMaterial(0), nullptr);
    // An empty link still prepares, so one unknown name does not stop the rest from being
    // prepared.
    EXPECT_TRUE(link.prepare(*context()));
    EXPECT_EQ(asked, (std::vector<std::string>{"material paint", "material lib::paint", "material other::paint"}));

    // getEffectiveChild follows two resolved links; an empty link ends the
    // walk on the link node itself.
    auto inner = std::make_shared<LinkedMaterial>("target");
    // Fills the result of a resolution by hand, so that the chain from outer to inner to paint
    // needs no resolver.
    inner->resolvedTarget = paint;
    auto outer = std::make_shared<LinkedMaterial>("target");
    outer->resolvedTarget = inner;
    CloneMaterial clone("c");
    ASSERT_TRUE(clone.setChild(outer));
    EXPECT_EQ(clone.getEffectiveChild<AbstractMaterial>("target"), paint);
    auto empty = std::make_shared<LinkedMaterial>("target");
    ASSERT_TRUE(clone.setChild(empty));
    // The caller gets a node back and not null, so it can go on with the inert link.
    EXPECT_EQ(clone.getEffectiveChild<AbstractMaterial>("target"), empty);
}

TEST_F(Materials, SoftlinkIsAcceptedForOldDocuments)
{
    // result is what setParameter returns and warns whether the deprecation message is logged; the
    // two are independent, as the refused text shows.
    struct Case
    {
        const char* type;
        Value value;
        bool result;
        bool warns;
    };
    // A link accepts either boolean and warns only for true. A clone accepts true and refuses
    // false, both without a message.
    const Case cases[] = {
        {"linked", Value(true), true, true},
        {"linked", Value(false), true, false},
        {"linked", Value("perhaps"), false, false},
        {"clone", Value(true), true, false},
        {"clone", Value(false), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value.toString());
        // Opened before the node is created, so the silent cases also prove that creation logs
        // nothing.
        LogScope log;
        auto node = AbstractSceneNode::createObject("material", c.type, "m");
        EXPECT_EQ(node->setParameter("softlink", c.value), c.result);
        EXPECT_EQ(log.contains(softlinkWarning), c.warns);
        if (!c.warns) {
            EXPECT_TRUE(log.taken().empty());
        }
    }
}

TEST_F(Materials, MultiMaterialPicksByIndex)
{
    // Children as (id, tag); the tag identifies the material answered.
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, float>> children;
        std::map<int, float> expected; // index -> tag; absent: null
        int probeFrom, probeTo;
    };
    // Worked through for the negative ids: -9 counts as 0, so the probes from -1 to 4 give null,
    // 0.1, null, null, 0.3 and null. The ranges reach one step beyond the ids to check the borders
    // as well.
    const Case cases[] = {
        {"ids 2 and 5", {{2, 0.2f}, {5, 0.5f}}, {{2, 0.2f}, {5, 0.5f}}, -1, 7},
        {"no id counts as 0", {{-1, 0.7f}}, {{0, 0.7f}}, -2, 2},
        {"negative ids count as 0", {{-9, 0.1f}, {3, 0.3f}}, {{0, 0.1f}, {3, 0.3f}}, -1, 4},
        {"the later child of an id wins", {{4, 0.1f}, {4, 0.9f}}, {{4, 0.9f}}, 3, 5},
        {"no children", {}, {}, -1, 2},
        {"a huge id stores one entry", {{2000000000, 0.4f}, {1, 0.6f}}, {{1, 0.6f}, {2000000000, 0.4f}}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultiMaterial multi("material");
        std::vector<std::shared_ptr<TaggedMaterial>> kept;
        int n = 0;
        for (const auto& [id, tag] : c.children) {
            // The names differ even where the ids are equal, so only the id can make two children
            // collide.
            kept.push_back(std::make_shared<TaggedMaterial>("m" + std::to_string(n++), tag));
            kept.back()->setId(id);
            ASSERT_TRUE(multi.setChild(kept.back()));
        }
        ASSERT_TRUE(multi.prepare(*context()));
        // Whatever the ids, the table stays small.
        EXPECT_LE(multi.table.size() + multi.sparseTable.size(), 1024u);
        // Asks for one index and compares the tag. The cast is valid as all children in this test
        // are TaggedMaterial, and the ASSERT leaves only the lambda, so the other probes still
        // run.
        auto probe = [&](int index) {
            SCOPED_TRACE(index);
            const AbstractMaterial* m = multi.effectiveMaterial(index);
            auto it = c.expected.find(index);
            if (it == c.expected.end()) {
                EXPECT_EQ(m, nullptr);
            } else {
                ASSERT_NE(m, nullptr);
                EXPECT_EQ(static_cast<const TaggedMaterial*>(m)->tag, it->second);
            }
        };
        for (int index = c.probeFrom; index <= c.probeTo; ++index)
            probe(index);
        // Covers expected ids outside the probed range, such as 2000000000, which no loop could
        // reach in reasonable time.
        for (const auto& e : c.expected)
            probe(e.first);
    }
}

TEST_F(Materials, MultiMaterialAsksLinksAndNestedMultisForTheIndex)
{
    auto paint = std::make_shared<TaggedMaterial>("paint", 0.3f);
    auto resolved = std::make_shared<LinkedMaterial>("a");
    resolved->resolvedTarget = paint;
    resolved->setId(1);
    auto unresolved = std::make_shared<LinkedMaterial>("b");
    unresolved->setId(2);
    auto nested = std::make_shared<MultiMaterial>("c");
    auto deep = std::make_shared<TaggedMaterial>("deep", 0.8f);
    // The id is 3 like that of the nested material, because the outer material hands the same
    // index on and does not translate it.
    deep->setId(3);
    nested->setChild(deep);
    nested->setId(3);
    MultiMaterial multi("material");
    for (const auto& child : std::vector<AbstractSceneNode::ConstPtr>{resolved, unresolved, nested})
        ASSERT_TRUE(multi.setChild(child));
    // Only the outer material is prepared by the test; that nested finds deep below shows that its
    // children were prepared along with it.
    ASSERT_TRUE(multi.prepare(*context()));
    // The answer is the material behind the link, so a caller does not have to follow the link
    // itself.
    EXPECT_EQ(multi.effectiveMaterial(1), paint.get());
    EXPECT_EQ(multi.effectiveMaterial(2), nullptr);
    EXPECT_EQ(multi.effectiveMaterial(3), deep.get());

    // Reached as a vertex's own material, neither the multi material nor a
    // link (resolved or not) scatters or emits anything.
    Bounce b = vertex(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.6f, 0.8f));
    // The three nodes only choose other materials, so when asked directly they must be dark and
    // not crash, even without a target.
    for (const AbstractMaterial* m : std::vector<const AbstractMaterial*>{&multi, resolved.get(), unresolved.get()}) {
        SCOPED_TRACE(m->name());
        StokesVectors sv(StokesVectors::Radiance, 1);
        // Filled with ones before each call, as otherwise the zeros expected afterwards would
        // prove nothing.
        sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        m->multiplyBsdf(&sv, b);
        EXPECT_EQ(sv.vectors[0].x.sum(), 0.f);
        EXPECT_EQ(sv.axisX.x, 0.f);
        EXPECT_EQ(m->pdf(b, true), 0.f);
        sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        m->setEmission(&sv, b, 1.f);
        EXPECT_EQ(sv.vectors[0].x.sum(), 0.f);
    }
}

TEST_F(Materials, MultiMaterialTellsTheIndicesItLeavesWithoutAMaterial)
{
    // Ids 0 and 2: index 1 is a gap, 3 and above lie outside.
    auto multi = std::make_shared<MultiMaterial>("panels");
    for (int id : {0, 2}) {
        auto child = std::make_shared<TaggedMaterial>("m" + std::to_string(id), 0.1f);
        child->setId(id);
        ASSERT_TRUE(multi->setChild(child));
    }
    ASSERT_TRUE(multi->prepare(*context()));
    // The report accepts a link as well and has to look through it to the multi material to find
    // the indices.
    auto link = std::make_shared<LinkedMaterial>("material");
    link->resolvedTarget = multi;
    const std::string told = "Multi material \"panels\" has no sub-material for material indices 1, 3 of geometry "
                             "\"floor\": the default material is used there";
    {
        LogScope log;
        // Through a link, for the uncovered indices only; then not again for
        // another instance of the same preparation.
        MultiMaterial::reportUncovered(link, {0, 1, 2, 3}, "floor");
        MultiMaterial::reportUncovered(multi, {1, 3}, "floor");
        // Taking the messages also empties the log, so the check after the next three calls sees
        // only what those added.
        EXPECT_EQ(log.taken(), std::vector<std::string>{told});
        // A covered index, a plain material and no material at all say nothing.
        MultiMaterial::reportUncovered(multi, {2}, "floor");
        MultiMaterial::reportUncovered(std::make_shared<TaggedMaterial>("plain"), {7}, "floor");
        MultiMaterial::reportUncovered(nullptr, {7}, "floor");
        EXPECT_TRUE(log.taken().empty());
    }
    {
        // A new preparation tells them again; a long list is cut short.
        ASSERT_TRUE(multi->prepare(*context()));
        LogScope log;
        // Ten uncovered indices are passed. The first eight are written out, up to 9, and the
        // remaining 10 and 11 become the count at the end.
        MultiMaterial::reportUncovered(multi, {1, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "floor");
        EXPECT_EQ(log.taken(), std::vector<std::string>{"Multi material \"panels\" has no sub-material for material "
                                                        "indices 1, 3, 4, 5, 6, 7, 8, 9 and 2 more of geometry "
                                                        "\"floor\": the default material is used there"});
    }
}

TEST_F(Materials, NullMaterialPassesStraightThrough)
{
    NullMaterial null("n");
    EXPECT_TRUE(null.fixedChildren().empty());
    EXPECT_TRUE(null.isNull());
    EXPECT_FALSE(GenericMaterial("g").isNull());
    EXPECT_TRUE(null.prepare(*context()));

    for (bool eyePath : {true, false}) {
        SCOPED_TRACE(eyePath);
        const Vec3f known(0.f, 0.6f, 0.8f);
        // The direction (0,0,1) is a placeholder on the continuing side, which sampling replaces;
        // known is the side the path came from.
        Bounce b = eyePath ? vertex(known, Vec3f(0.f, 0.f, 1.f), true) : vertex(Vec3f(0.f, 0.f, 1.f), known, false);
        SequenceSampler sampler;
        null.sampleBrdfPdf(&b, &sampler);
        const Vec3f& sampled = eyePath ? b.kL : b.kE;
        // Compared exactly, since passing straight on only reverses the signs and needs no
        // rounding.
        EXPECT_EQ(sampled.x, -known.x);
        EXPECT_EQ(sampled.y, -known.y);
        EXPECT_EQ(sampled.z, -known.z);
        EXPECT_EQ(b.directionState, AbstractMaterial::Passthrough);
        // The density is 1 for either direction of travel: there is a single possible continuation
        // and it is the same when reversed.
        EXPECT_EQ(null.pdf(b, true), 1.f);
        EXPECT_EQ(null.pdf(b, false), 1.f);

        // Light transport scales a pass-through by |cos| and then asks the
        // material: together the carried light is unchanged.
        StokesVectors sv(StokesVectors::Radiance, 1);
        sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        // A light of scale 0.5 as transport hands it over, multiplied by the cosine 0.8. The
        // material divides 0.4 by 0.8 and gives 0.5 again.
        sv.scale = 0.5f * 0.8f;
        null.multiplyBsdf(&sv, b);
        EXPECT_FLOAT_EQ(sv.scale, 0.5f);
        // The entries were set to 1 by resetOne, so the sum of 8 shows that none of them was
        // touched.
        EXPECT_EQ(sv.vectors[0].x.sum(), 8.f);

        // After any other event the vectors are emptied, the scale still divided.
        b.directionState = AbstractMaterial::Scattered;
        EXPECT_EQ(null.pdf(b, eyePath), 0.f);
        // Emptying sets the scale back to 1 before the division, hence 1 / 0.8 = 1.25 below and
        // not 0.5 / 0.8.
        null.multiplyBsdf(&sv, b);
        EXPECT_EQ(sv.vectors[0].x.sum(), 0.f);
        EXPECT_EQ(sv.axisX.length(), 0.f);
        EXPECT_FLOAT_EQ(sv.scale, 1.f / 0.8f);
    }
    // A grazing continuation leaves the scale finite.
    Bounce grazing = vertex(Vec3f(1.f, 0.f, 0.f), Vec3f(-1.f, 0.f, 0.f));
    // The normal is z and both directions lie in the surface, so the cosine to divide by is 0.
    grazing.directionState = AbstractMaterial::Passthrough;
    StokesVectors sv(StokesVectors::Radiance, 1);
    // The hardest case, 0 divided by 0, which would give a value that is not a number if the
    // cosine were used as it is.
    sv.scale = 0.f;
    null.multiplyBsdf(&sv, grazing);
    EXPECT_TRUE(std::isfinite(sv.scale));
    EXPECT_TRUE(null.mayHavePassthrough(false));
    EXPECT_EQ(null.passthroughProba(grazing, grazing.kE), 1.f);
    EXPECT_EQ(null.decay(grazing, grazing.kEt, true), 1.f);
    EXPECT_TRUE(null.isPureSpecular(grazing));
    EXPECT_FALSE(null.hasZeroTransmission(grazing));
}

TEST_F(Materials, MaterialWithoutEmitterOrNormalShaderIsDark)
{
    // Prepared as created, with void in all five slots: the prepared pointers have to be null, and
    // each query must cope with that.
    BsdfMaterial material("m");
    ASSERT_TRUE(material.prepare(*context()));
    EXPECT_EQ(material.emitter, nullptr);
    EXPECT_EQ(material.bulkMedium, nullptr);
    Bounce b = vertex(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f), false);
    EXPECT_FALSE(material.isLightSource(b.shaderContext()));
    EXPECT_EQ(material.approxImportance(2.f), 0.f);
    EXPECT_EQ(material.approxPower(2.f), 0.f);
    EXPECT_EQ(material.approxLuminousEmittance(2.f), 0.f);
    EXPECT_EQ(material.edf(b), 0.f);
    StokesVectors sv(StokesVectors::Radiance, 2);
    sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    // Any scale but 1 would do; it shows that setEmission resets the scale together with the
    // vectors.
    sv.scale = 4.f;
    material.setEmission(&sv, b, 3.f);
    EXPECT_EQ(sv.vectors[0].x.sum() + sv.vectors[1].x.sum(), 0.f);
    EXPECT_EQ(sv.scale, 1.f);

    // Emission directions are uniform over the hemisphere of the shading
    // normal: the mean cosine of such directions is 1/2.
    b.normal = Vec3f(0.f, 0.6f, 0.8f);
    // Keeps the frame orthonormal after the normal was tilted: (1,0,0) x (0,0.8,-0.6) =
    // (0,0.6,0.8). Sampled tangent directions would otherwise be turned wrongly into the world.
    b.tangent = Vec3f(1.f, 0.f, 0.f);
    b.bitangent = Vec3f(0.f, 0.8f, -0.6f);
    SequenceSampler sampler;
    double sumCos = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        material.sampleEmissionPdf(&b, &sampler);
        const float c = b.kL.dot(b.normal);
        // Directions near the horizon may fall slightly below 0 by rounding.
        ASSERT_GE(c, -1e-6f);
        // A hemisphere covers 2 pi, so the uniform density is 1 / (2 pi), whatever direction was
        // drawn.
        ASSERT_FLOAT_EQ(b.lightPdfCache, float(1.0 / (2.0 * M_PI)));
        sumCos += c;
    }
    // The cosine is uniform between 0 and 1 and has variance 1/12. For 20000 samples the error of
    // the mean is about 0.002, and four times that is allowed.
    EXPECT_NEAR(sumCos / n, 0.5, 4.0 * std::sqrt(1.0 / 12.0 / n));

    // Without its two BSDF children it scatters nothing and leaves the vertex alone.
    Bounce before = b;
    material.sampleBrdfPdf(&b, &sampler);
    EXPECT_EQ(b.kL.x, before.kL.x);
    EXPECT_EQ(b.directionState, before.directionState);
    EXPECT_EQ(material.pdf(b, true) + material.pdf(b, false) + material.decay(b, b.kLt, false), 0.f);
    // Without children neither kind of event may let light through, so both must empty the vectors
    // and their frame.
    for (uint32_t kind : {AbstractMaterial::Scattered, AbstractMaterial::Passthrough}) {
        b.directionState = kind;
        sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        material.multiplyBsdf(&sv, b);
        EXPECT_EQ(sv.vectors[0].x.sum(), 0.f);
        EXPECT_EQ(sv.axisX.length(), 0.f);
    }

    EXPECT_FALSE(material.hasNormalShading());
    const Vec3f ts = material.shadedNormalTS(b);
    EXPECT_EQ(ts.z, 1.f);
    // Exactly (0,0,1) in the tangent frame, meaning no change to the shading normal.
    EXPECT_EQ(ts.x * ts.x + ts.y * ts.y, 0.f);
    // Without a normal shader the normal passed in is returned, here with its y of 0.6.
    EXPECT_EQ(material.shadedNormalWS(b, b.normal).y, 0.6f);
}

TEST_F(Materials, CloneSharesTheSourceButKeepsItsOwnReceptor)
{
    auto source = std::make_shared<TaggedMaterial>("lamp", 0.75f);
    ASSERT_TRUE(source->setChild(std::make_shared<FixedEmitter>("emitter")));
    // Differs from the default of -1, so that a clone taking over the index by mistake would show.
    source->receptorIndex = 4;

    CloneMaterial clone("c");
    LogScope log;
    // The clone has no parameter of this name itself; it sets the target of its link child, which
    // stays its only child.
    ASSERT_TRUE(clone.setParameter("target", Value("lamp")));
    EXPECT_TRUE(log.taken().empty());
    auto link = clone.getChild<LinkedMaterial>("target");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->target, "lamp");
    EXPECT_EQ(clone.fixedChildren().size(), 1u);

    // An unresolved target leaves the clone with the link's inert slots;
    // without any material behind the child the preparation fails.
    auto data = context();
    EXPECT_TRUE(clone.prepare(*data));
    // The link stands in as the source, so later calls need no check for null.
    EXPECT_EQ(clone.source, link.get());
    CloneMaterial orphan("o");
    orphan.removeChild("target");
    EXPECT_FALSE(orphan.prepare(*data));

    // getChild returns a pointer to const. The cast is possible here because the link itself was
    // not created const, and it replaces a resolver.
    const_cast<LinkedMaterial&>(*link).resolvedTarget = source;
    // The source goes first: the clone takes over the pointers, such as the emitter, that this
    // preparation fixes.
    ASSERT_TRUE(source->prepare(*data));
    ASSERT_TRUE(clone.prepare(*data));
    EXPECT_EQ(clone.source, source.get());
    EXPECT_EQ(clone.emitter, source->emitter);
    // Unlike a link, a clone answers with itself, which is what allows it a receptor index of its
    // own while it forwards the rest.
    EXPECT_EQ(clone.effectiveMaterial(0), &clone);
    EXPECT_EQ(clone.receptorIndex, -1);
    Bounce b = vertex(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f));
    EXPECT_TRUE(clone.isLightSource(b.shaderContext()));
    for (float area : {0.5f, 2.f}) {
        EXPECT_EQ(clone.approxImportance(area), source->approxImportance(area));
        EXPECT_EQ(clone.approxPower(area), source->approxPower(area));
        EXPECT_EQ(clone.approxLuminousEmittance(area), source->approxLuminousEmittance(area));
    }
    // The area of 2 times the factor 3 of FixedEmitter, so the value comes from the emitter and is
    // not merely equal on both sides.
    EXPECT_EQ(clone.approxPower(2.f), 6.f);
    EXPECT_EQ(clone.pdf(b, true), 0.75f);
    EXPECT_EQ(clone.decay(b, b.kEt, true), 0.75f);
    EXPECT_TRUE(clone.isPureSpecular(b));

    // A clone of itself is a cycle the scene refuses before preparing.
    auto self = std::make_shared<CloneMaterial>("a");
    ASSERT_TRUE(self->setParameter("target", Value("a")));
    LinkResolver resolver;
    // Returns the clone for any name, so its link ends at the clone itself.
    resolver.lookup = [&](const std::string&, const std::string&) -> AbstractSceneNode::ConstPtr { return self; };
    ASSERT_TRUE(self->resolveLinks(resolver, ""));
    // Resolving succeeds even though the target is circular; this separate check finds it and has
    // to run before prepare, which would follow the circle.
    EXPECT_FALSE(self->checkCircRefs());
    self->setParameter("target", Value("")); // breaks the ownership cycle

    // A copy carries the receptor index and the prepared pointers.
    clone.setReceptorIndex(9);
    // clone returns a raw pointer that the caller owns, so it goes straight into a unique_ptr.
    std::unique_ptr<AbstractSceneNode> copy(clone.clone());
    auto& c = dynamic_cast<CloneMaterial&>(*copy);
    EXPECT_EQ(c.receptorIndex, 9);
    EXPECT_EQ(c.source, source.get());
    EXPECT_EQ(c.emitter, source->emitter);
    // The copy shares the child nodes instead of copying them, so a later change to the link is
    // seen by both.
    EXPECT_EQ(c.fixedChildren()[0], clone.fixedChildren()[0]);
    // Setting the index on the clone must not reach the shared source.
    EXPECT_EQ(source->receptorIndex, 4);
}

TEST_F(Materials, CopiesCarryPreparedState)
{
    auto multi = std::make_shared<MultiMaterial>("material");
    auto child = std::make_shared<NullMaterial>("n");
    child->setId(3);
    multi->setChild(child);
    ASSERT_TRUE(multi->prepare(*context()));
    multi->receptorIndex = 2;
    // A value set directly after preparation; the copy must take it over and not rebuild its
    // members from parameters.
    multi->uvTransform.c[1].x = 0.5f;
    std::unique_ptr<AbstractSceneNode> copy(multi->clone());
    auto& m = dynamic_cast<MultiMaterial&>(*copy);
    // The copy is asked without being prepared again, so the table of indices must have been
    // copied with it.
    EXPECT_EQ(m.effectiveMaterial(3), child.get());
    EXPECT_EQ(m.lowestId, 3);
    EXPECT_EQ(m.highestId, 3);
    EXPECT_EQ(m.receptorIndex, 2);
    EXPECT_EQ(m.uvTransform.c[1].x, 0.5f);
    EXPECT_EQ(m.listChildren()[0], child);
}

TEST_F(Materials, DoubleSidedMaterialUsesTheSideOfTheDirection)
{
    auto front = std::make_shared<TaggedMaterial>("material_f", 0.25f);
    auto back = std::make_shared<TaggedMaterial>("material_b", 0.75f);
    DoubleSidedMaterial sides("d");
    ASSERT_TRUE(sides.setChild(front));
    ASSERT_TRUE(sides.setChild(back));
    ASSERT_TRUE(sides.prepare(*context()));

    // Both directions on the lit side: the front from the front, the back
    // from behind (the frame was turned to face the ray).
    struct Case
    {
        bool flipped;
        float tag;
    };
    for (const Case& c : {Case{false, 0.25f}, Case{true, 0.75f}}) {
        SCOPED_TRACE(c.flipped);
        // Both directions have z = 0.8, so this is a reflection on the side facing the ray; only
        // the back face flag selects the sub-material.
        Bounce b = vertex(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, -0.6f, 0.8f), true, c.flipped);
        EXPECT_EQ(sides.pdf(b, true), c.tag);
        EXPECT_EQ(sides.pdf(b, false), c.tag);
        EXPECT_EQ(sides.decay(b, b.kEt, true), c.tag);
        EXPECT_EQ(sides.isPureSpecular(b), c.tag > 0.5f);
        StokesVectors sv(StokesVectors::Radiance, 1);
        sides.multiplyBsdf(&sv, b);
        // New vectors have a scale of 1, so the scale now equals the tag of the side that was
        // asked.
        EXPECT_EQ(sv.scale, c.tag);
        EXPECT_TRUE(sides.hasZeroTransmission(b));
    }

    // A sub-material that samples through the surface: kind 1, no density
    // and no product. In the tangent plane pdf is 0 but the product is asked.
    Bounce b = vertex(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, 0.f, 1.f));
    front->sampled = Vec3f(0.f, 0.f, -1.f);
    SequenceSampler sampler;
    sides.sampleBrdfPdf(&b, &sampler);
    EXPECT_EQ(front->samples, 1);
    // The sub-material reported Scattered; the double-sided material compares the sides of the two
    // directions afterwards and corrects the kind.
    EXPECT_EQ(b.directionState, AbstractMaterial::Transmission);
    // The front would answer 0.25 here, so the 0 shows that the pair was rejected before the
    // sub-material was asked.
    EXPECT_EQ(sides.pdf(b, true), 0.f);
    StokesVectors sv(StokesVectors::Radiance, 1);
    // Filled with ones so that the emptying by the next call is visible.
    sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    sides.multiplyBsdf(&sv, b);
    EXPECT_EQ(sv.vectors[0].x.sum(), 0.f);
    EXPECT_EQ(sv.axisX.length(), 0.f);

    // The z of kL is exactly 0, the border between the two sides: it has no density, but does not
    // count as passing through either.
    Bounce grazing = vertex(Vec3f(0.f, 0.6f, 0.8f), Vec3f(1.f, 0.f, 0.f));
    EXPECT_EQ(sides.pdf(grazing, true), 0.f);
    StokesVectors graze(StokesVectors::Radiance, 1);
    sides.multiplyBsdf(&graze, grazing);
    EXPECT_EQ(graze.scale, 0.25f);

    // Never emits and shades no normals, whatever the sides have.
    ASSERT_TRUE(front->setChild(std::make_shared<FixedEmitter>("emitter")));
    // Both are prepared again, the front to take up its new emitter and then the double-sided
    // material, so that its darkness is not just left over from before.
    ASSERT_TRUE(front->prepare(*context()));
    ASSERT_TRUE(sides.prepare(*context()));
    EXPECT_FALSE(sides.isLightSource(b.shaderContext()));
    EXPECT_EQ(sides.approxPower(1.f), 0.f);
    EXPECT_FALSE(sides.hasNormalShading());

    // A side that is not a material fails the preparation.
    DoubleSidedMaterial broken("x");
    // Removing the child clears away the default as well, which leaves the slot without any
    // material.
    ASSERT_TRUE(broken.removeChild("material_f"));
    EXPECT_FALSE(broken.prepare(*context()));
}

TEST_F(Materials, GenericMaterialHandsForeignParametersAndChildrenToItsBsdf)
{
    // A new material scatters through a Lambertian BSDF of 0.18 grey, which
    // takes what the material does not know, and refuses what it does not
    // know either.
    GenericMaterial material("g");
    auto lambertian = material.getChild<LambertianBsdf>("bsdf");
    ASSERT_TRUE(lambertian);
    EXPECT_EQ(lambertian->getChild<ConstantFilterShader>("diffuse")->value, 0.18000001f);
    // The Lambertian BSDF knows diffuse as a child and not as a parameter, so the value is refused
    // and the 0.18 grey stays.
    EXPECT_FALSE(material.setParameter("diffuse", Value(0.5)));
    EXPECT_FALSE(material.setChild(std::make_shared<NullMaterial>("foreign")));
    // The material has no slot of this name and passes the node to its BSDF, where it replaces the
    // default.
    ASSERT_TRUE(material.setChild(std::make_shared<ConstantFilterShader>("diffuse", 0.25f)));
    EXPECT_EQ(lambertian->getChild<ConstantFilterShader>("diffuse")->value, 0.25f);
    ASSERT_TRUE(material.prepare(*context()));
    EXPECT_EQ(material.bsdf, lambertian.get());
    // Without a BSDF in the slot it does not prepare.
    GenericMaterial empty("e");
    // A void node fills the slot by name but is no BSDF, so preparation has nothing to point to.
    ASSERT_TRUE(empty.setChild(AbstractSceneNode::createObject("bsdf", "void", "bsdf")));
    EXPECT_FALSE(empty.prepare(*context()));
    EXPECT_EQ(empty.bsdf, nullptr);

    // A node of class "bsdf" in the slot receives them, links followed.
    class BsdfStandIn : public AbstractSceneNode
    {
    public:
        using AbstractSceneNode::AbstractSceneNode;
        AbstractSceneNode* clone() const override { return new BsdfStandIn(*this); }
        const std::string& className() const override
        {
            static const std::string c = "bsdf";
            return c;
        }
        std::string typeName() const override { return "standin"; }
        bool setParameter(const std::string& name, const Value&) override
        {
            // Recorded before the answer, so a refused name such as nosuch still counts as
            // forwarded.
            seen.push_back(name);
            return name == "diffuse";
        }
        // Accepts any child, so a refusal seen by the test could not come from here.
        bool setUnassignedChild(const ConstPtr& child) override
        {
            seen.push_back(child->name());
            return true;
        }
        std::vector<std::string> seen;
    };
    auto standIn = std::make_shared<BsdfStandIn>("bsdf");
    ASSERT_TRUE(material.setChild(standIn));
    EXPECT_TRUE(material.setParameter("diffuse", Value(0.5)));
    EXPECT_FALSE(material.setParameter("nosuch", Value(1)));
    EXPECT_TRUE(material.setChild(std::make_shared<NullMaterial>("foreign")));
    // The direct way to the BSDF, without first trying the slots of the material.
    EXPECT_TRUE(material.setBsdfChild(std::make_shared<NullMaterial>("other")));
    EXPECT_EQ(standIn->seen, (std::vector<std::string>{"diffuse", "nosuch", "foreign", "other"}));
    // Its own fixed children stay its own.
    ASSERT_TRUE(material.setChild(std::make_shared<FixedEmitter>("emitter")));
    // The count of 4 is unchanged: a child whose name is a slot of the material is kept and not
    // offered to the BSDF.
    EXPECT_EQ(standIn->seen.size(), 4u);
    EXPECT_EQ(material.getChild<AbstractEmitter>("emitter")->typeName(), "testfixed");
}

namespace {

// A Lambertian BSDF of the given grey, named for a slot.
template <class T>
std::shared_ptr<T> diffuseBsdf(const std::string& name, float rho)
{
    // Children are assigned by name. The BSDF is therefore named for its slot, brdf or btdf, and
    // the filter inside it must be called diffuse.
    auto bsdf = std::make_shared<T>(name);
    bsdf->setChild(std::make_shared<ConstantFilterShader>("diffuse", rho));
    return bsdf;
}

} // namespace

TEST_F(Materials, GenericMaterialAnswersAsItsBsdf)
{
    GenericMaterial material("g");
    ASSERT_TRUE(material.setChild(std::make_shared<ConstantFilterShader>("diffuse", 0.5f)));
    ASSERT_TRUE(material.prepare(*context()));
    const AbstractBsdf& bsdf = *material.bsdf;
    SequenceSampler sampler;
    for (bool eye : {true, false}) {
        SCOPED_TRACE(eye);
        // The same direction on both sides; sampling overwrites the continuing one and leaves the
        // other.
        Bounce b = vertex(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, 0.6f, 0.8f), eye);
        material.sampleBrdfPdf(&b, &sampler);
        ASSERT_EQ(b.directionState, AbstractMaterial::Scattered);
        const Vec3f& to = eye ? b.kLt : b.kEt;
        // A Lambertian surface is sampled in proportion to the cosine, with density cos / pi;
        // 0.31830987 is 1 / pi.
        EXPECT_FLOAT_EQ(material.pdf(b, eye), std::fabs(to.z) * 0.31830987f);
        // For the reverse density the path runs the other way, so the sampled direction is passed
        // as the known one and the flag is inverted.
        EXPECT_EQ(material.pdf(b, !eye), bsdf.pdf(b, eye ? b.kLt : b.kEt, eye ? b.kEt : b.kLt, !eye));
        EXPECT_FLOAT_EQ(material.decay(b, b.kEt, eye), 0.5f);
        StokesVectors sv(StokesVectors::Radiance, 1);
        sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        material.multiplyBsdf(&sv, b);
        // The value of a diffuse BSDF is albedo / pi, here about 0.159, without the cosine. Any
        // entry would do, as the filter is grey.
        EXPECT_FLOAT_EQ(sv.vectors[0].x[2] * sv.scale, 0.5f * 0.31830987f);
        EXPECT_TRUE(material.hasZeroTransmission(b));
        EXPECT_FALSE(material.isPureSpecular(b));
        EXPECT_FALSE(material.mayHavePassthrough(true));
        EXPECT_EQ(material.passthroughProba(b, b.kE), 0.f);
        EXPECT_TRUE(material.dispersionPdfRatios(b) == 1.f);
    }
    // A null BSDF: the material is a straight, pure-specular pass-through.
    GenericMaterial clear("c");
    // The BSDF is replaced before the first preparation, so the flags are derived from the null
    // BSDF alone.
    ASSERT_TRUE(clear.setChild(std::make_shared<NullBsdf>("bsdf")));
    ASSERT_TRUE(clear.prepare(*context()));
    Bounce b = vertex(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, 0.f, 1.f));
    EXPECT_TRUE(clear.mayHavePassthrough(false));
    EXPECT_FALSE(clear.hasZeroTransmission(b));
    EXPECT_TRUE(clear.isPureSpecular(b));
    EXPECT_EQ(clear.passthroughProba(b, b.kE), 1.f);
}

// A vertex reads what the material fixed at preparation about passthrough,
// pure specularity and transmission; a new BSDF prepared in its place must
// not leave the old answers behind.
TEST_F(Materials, VertexAnswersFollowTheBsdfPreparedLast)
{
    GenericMaterial material("g");
    ASSERT_TRUE(material.prepare(*context()));
    Bounce b = vertex(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, 0.f, 1.f));
    // The vertex keeps pointing to this material through the second preparation, which is how an
    // outdated answer would be noticed.
    b.setMaterial(&material);
    // Halting is certain on an opaque surface; with the null BSDF below the path goes straight on,
    // and the probability drops to 0.
    EXPECT_EQ(b.eyeHaltProba(), 1.f);
    EXPECT_EQ(b.lightHaltProba(), 1.f);
    EXPECT_FALSE(b.mayHavePassthrough());
    EXPECT_TRUE(b.matHasZeroTransmission());

    ASSERT_TRUE(material.setChild(std::make_shared<NullBsdf>("bsdf")));
    ASSERT_TRUE(material.prepare(*context()));
    EXPECT_EQ(b.eyeHaltProba(), 0.f);
    EXPECT_EQ(b.lightHaltProba(), 0.f);
    EXPECT_TRUE(b.mayHavePassthrough());
    EXPECT_FALSE(b.matHasZeroTransmission());
    // Called before the flag is read, because PureSpecular is a bit kept in the vertex while the
    // answers above are asked of it directly.
    b.setFrontAndBackMedium(MediumTracker());
    EXPECT_TRUE(b.hasFlag(Bounce::PureSpecular));
}

TEST_F(Materials, BsdfMaterialMixesReflectionAndMirroredTransmission)
{
    // brdf of albedo 0.3, btdf of albedo 0.5: reflection is chosen with
    // probability 0.3 / 0.8, and every sample's f cos / pdf has the mean
    // 0.8, the sum of the two albedos. Transmissions are the btdf's
    // reflections mirrored to the far side and are evaluated the same way.
    BsdfMaterial material("m");
    ASSERT_TRUE(material.setChild(diffuseBsdf<LambertianBsdf>("brdf", 0.3f)));
    ASSERT_TRUE(material.setChild(diffuseBsdf<LambertianBsdf>("btdf", 0.5f)));
    ASSERT_TRUE(material.prepare(*context()));
    ASSERT_NE(material.brdf, nullptr);
    ASSERT_NE(material.btdf, nullptr);
    EXPECT_EQ(material.bsdf, nullptr);
    // The decay of the whole material is the sum 0.3 + 0.5, independent of the direction for
    // diffuse BSDFs.
    EXPECT_FLOAT_EQ(material.decay(Bounce(), Vec3f(0.f, 0.f, 1.f), true), 0.8f);

    SequenceSampler sampler;
    // A unit vector, as 0.3 squared and 0.9539392 squared add up to 1. On this eye path only kL is
    // redrawn, so one vertex serves for all samples.
    Bounce b = vertex(Vec3f(0.3f, 0.f, 0.9539392f), Vec3f(0.f, 0.f, 1.f));
    const int n = 50000;
    double sum = 0.0;
    int transmitted = 0;
    for (int i = 0; i < n; ++i) {
        material.sampleBrdfPdf(&b, &sampler);
        ASSERT_EQ(b.directionState, AbstractMaterial::Scattered);
        const float pdf = material.pdf(b, true);
        ASSERT_GT(pdf, 0.f);
        StokesVectors sv(StokesVectors::Radiance, 1);
        sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        material.multiplyBsdf(&sv, b);
        ASSERT_GT(sv.vectors[0].x[0] * sv.scale, 0.f);
        transmitted += b.kLt.z < 0.f ? 1 : 0;
        // The cosine and pi cancel. A reflection gives 0.3 / 0.375 = 0.8 and a transmission 0.5 /
        // 0.625 = 0.8, so each sample hits the mean and the tolerance only has to absorb rounding.
        sum += sv.vectors[0].x[0] * sv.scale * std::fabs(b.kLt.z) / pdf;
    }
    EXPECT_NEAR(sum / n, 0.8, 2e-3);
    // Expects 0.625. With 50000 samples the standard error is about 0.0022, so 0.01 leaves more
    // than four of them.
    EXPECT_NEAR(double(transmitted) / n, 0.5 / 0.8, 0.01);

    // The density over the whole sphere integrates to 1 (midpoint rule).
    double total = 0.0;
    constexpr int nz = 200, nphi = 32;
    for (int iz = 0; iz < nz; ++iz) {
        // Equal steps in z cover equal areas of the sphere, so all cells have the same weight, (2
        // / 200) * (2 pi / 32), and no sine is needed.
        const double z = -1.0 + (iz + 0.5) * 2.0 / nz;
        const double r = std::sqrt(1.0 - z * z);
        for (int ip = 0; ip < nphi; ++ip) {
            const double phi = (ip + 0.5) * 2.0 * M_PI / nphi;
            b.setKLt(Vec3f(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z)));
            total += material.pdf(b, true) * (2.0 / nz) * (2.0 * M_PI / nphi);
        }
    }
    EXPECT_NEAR(total, 1.0, 1e-3);
    // The light-path density of a transmission is the btdf's too.
    b.setKLt(Vec3f(0.f, 0.6f, -0.8f));
    // On a light path the sampled side is kE, so its cosine 0.9539392 counts and not the 0.8 of
    // kL. The factor 1 - 0.375 = 0.625 is the chance of choosing transmission.
    EXPECT_FLOAT_EQ(material.pdf(b, false), (1.f - 0.3f / 0.8f) * 0.9539392f * 0.31830987f);
}

TEST_F(Materials, BsdfMaterialWithOneChild)
{
    SequenceSampler sampler;
    // Only a btdf: every sample lands on the far side, same-side pairs have
    // no density, and a transmitting btdf (already on the far side) is
    // mirrored back and so gives nothing.
    BsdfMaterial onlyT("t");
    ASSERT_TRUE(onlyT.setChild(diffuseBsdf<LambertianBsdf>("btdf", 0.5f)));
    ASSERT_TRUE(onlyT.prepare(*context()));
    Bounce b = vertex(Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, 0.f, 1.f));
    for (int i = 0; i < 100; ++i) {
        onlyT.sampleBrdfPdf(&b, &sampler);
        ASSERT_LT(b.kLt.z, 0.f);
        // With one child there is no choice to make, so the density is that of the btdf alone,
        // without a selection factor.
        EXPECT_FLOAT_EQ(onlyT.pdf(b, true), -b.kLt.z * 0.31830987f);
    }
    // Puts both directions on the same side, which a material with only a btdf cannot produce.
    b.setKLt(Vec3f(0.f, 0.f, 1.f));
    EXPECT_EQ(onlyT.pdf(b, true), 0.f);
    EXPECT_FLOAT_EQ(onlyT.decay(b, b.kEt, true), 0.5f);

    // Decays above 1 in sum are capped; zero decays choose evenly.
    BsdfMaterial both("b");
    ASSERT_TRUE(both.setChild(diffuseBsdf<LambertianBsdf>("brdf", 0.7f)));
    ASSERT_TRUE(both.setChild(diffuseBsdf<LambertianTransmitterBsdf>("btdf", 0.6f)));
    ASSERT_TRUE(both.prepare(*context()));
    // 0.7 + 0.6 = 1.3 is cut to 1, so the decay stays usable as a probability.
    EXPECT_EQ(both.decay(b, b.kEt, true), 1.f);
    BsdfMaterial dark("d");
    ASSERT_TRUE(dark.setChild(diffuseBsdf<LambertianBsdf>("brdf", 0.f)));
    ASSERT_TRUE(dark.setChild(diffuseBsdf<LambertianBsdf>("btdf", 0.f)));
    ASSERT_TRUE(dark.prepare(*context()));
    // Both decays are 0, so their ratio would be 0 / 0; an even choice takes its place and keeps
    // sampling defined.
    EXPECT_EQ(dark.refTransRatio(b, b.kEt, true), 0.5f);
    int reflected = 0;
    for (int i = 0; i < 10000; ++i) {
        dark.sampleBrdfPdf(&b, &sampler);
        reflected += b.kLt.z > 0.f ? 1 : 0;
    }
    // The standard error for 10000 even choices is 0.005, so the tolerance covers four of them.
    EXPECT_NEAR(reflected / 10000.0, 0.5, 0.02);
    // A passthrough kind gives nothing.
    b.directionState = AbstractMaterial::Passthrough;
    StokesVectors sv(StokesVectors::Radiance, 1);
    sv.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    // The vertex comes from sampling dark, but only its directions and the kind matter here: a
    // passthrough is not an event this material produces.
    both.multiplyBsdf(&sv, b);
    EXPECT_EQ(sv.vectors[0].x[0], 0.f);
}

TEST_F(Materials, BumpChildShadesTheNormal)
{
    GenericMaterial material("g");
    const Vec3f tilted = Vec3f(0.f, 0.6f, 0.8f);
    // The shader goes into the slot by its name bump, so the material keeps it and does not pass
    // it to the BSDF.
    ASSERT_TRUE(material.setChild(std::make_shared<UniformNormalShader>("bump", tilted)));
    ASSERT_TRUE(material.prepare(*context()));
    // Becomes true only with a usable shader in the slot; the material without one above answers
    // false.
    EXPECT_TRUE(material.hasNormalShading());
    const Bounce b = vertex(Vec3f(0.f, 0.f, 1.f), Vec3f(0.f, 0.f, 1.f));
    const Vec3f ts = material.shadedNormalTS(b);
    // Given in the tangent frame, which is the world frame here, and returned unchanged, so an
    // exact comparison holds.
    EXPECT_EQ(ts, tilted);
    // The uniform shader leaves the world normal to the caller.
    EXPECT_EQ(material.shadedNormalWS(b, Vec3f(1.f, 0.f, 0.f)), Vec3f(1.f, 0.f, 0.f));
}
