// The scene-document walker driven by a factory of its own, over node and
// geometry types that are not the engine's: the walker must need nothing
// else (this is how the node library uses it).

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/instance.h"
#include "files/lyric/lyricfactory.h"
#include "files/lyric/lyricreader.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/lyricpath.h"
#include "tests/support/logcapture.h"

// The test's own node and geometry types.
class AbstractSceneNode
{
public:
    // cls holds the element name the node was read from. A type of "linked" marks a link, and
    // linkTarget looks at target for such nodes alone.
    std::string cls, type, name, target;
};

class AbstractGeometry
{
public:
    std::string name;
    // Number of geometries alive: the constructor raises it and the destructor lowers it, so a
    // test can compare the count before and after a walk to see that nothing is left over.
    static int alive;
    AbstractGeometry() { ++alive; }
    ~AbstractGeometry() { --alive; }
};
int AbstractGeometry::alive = 0;

namespace {

using ::testing::HasSubstr;

// Element names with their mask bits. Instance and group share 0x4, so a mask lets both through or
// neither. A name that is not in the table gets 0 from elementKind, which is how the walker learns
// that it does not know an element.
const std::map<std::string, uint32_t>& kinds()
{
    static const std::map<std::string, uint32_t> k = {
        {"geometry", 0x2}, {"instance", 0x4},     {"group", 0x4},       {"material", 0x10}, {"medium", 0x40},
        {"layer", 0x80},   {"spectrum", 0x100000}, {"setup", 0x2000000}, {"all", 0xFFFFFFFFu}};
    return k;
}

std::string attr(GableIO::Reader* r, const char* name)
{
    // A missing attribute is expected to come out as an empty string; readGeometry depends on that
    // to notice a geometry without a name.
    return r->attributes().value(name).toString(nullptr, 0, "\n");
}

// One call of runImporter as it arrived, kept so that a test can check the arguments after the
// walk.
struct ImporterCall
{
    LyricFactory::ImportKind kind;
    std::string path;
    uint32_t mask;
    std::string prefix;
    std::string workingDirectory; // the process's while the importer ran
};

// The factory that the walker calls for whatever depends on node and geometry types. It builds the
// small types above from attributes alone and ignores child elements. The hooks are const, so what
// they record has to be mutable.
class FakeFactory : public LyricFactory
{
public:
    uint32_t elementKind(const std::string& name) const override
    {
        auto it = kinds().find(name);
        return it == kinds().end() ? 0 : it->second;
    }
    bool isNodeClass(const std::string& name) const override
    {
        // Element names outside this list are not read through readNode; geometry, for example,
        // goes through readGeometry.
        return name == "material" || name == "spectrum" || name == "medium";
    }
    NodePtr readNode(GableIO::Reader* r) const override
    {
        auto n = std::make_shared<AbstractSceneNode>();
        n->cls = r->name();
        n->name = attr(r, "name");
        n->type = attr(r, "type");
        n->target = attr(r, "target");
        // Leaves the element once its attributes are copied. The attributes belong to the reader's
        // current element, so this has to come last, and without it the walk would not go on with
        // the next sibling.
        r->exitXmlElement();
        return n;
    }
    std::string className(const AbstractSceneNode& n) const override { return n.cls; }
    std::string nodeName(const AbstractSceneNode& n) const override { return n.name; }
    bool setNodeName(AbstractSceneNode& n, const std::string& name) const override
    {
        n.name = name;
        return true;
    }
    NodePtr renamedCopy(const AbstractSceneNode& n, const std::string& name) const override
    {
        // Works on a copy, because the node passed in may be shared and has to keep its own name.
        auto c = std::make_shared<AbstractSceneNode>(n);
        c->name = name;
        return c;
    }
    bool isMaterial(const AbstractSceneNode& n) const override { return n.cls == "material"; }
    NodePtr createMaterialLink(const std::string& target) const override
    {
        auto n = std::make_shared<AbstractSceneNode>();
        n->cls = "material";
        n->type = "linked";
        n->name = "material";
        n->target = target;
        return n;
    }
    // Writes to target for a link only; for other nodes the caller's string stays as it was.
    bool linkTarget(const AbstractSceneNode& n, std::string* target) const override
    {
        if (n.type != "linked")
            return false;
        *target = n.target;
        return true;
    }
    // Writes type and name but not target, so a link written through this hook alone would be read
    // back with an empty target.
    void writeNode(GableIO::Writer* w, const AbstractSceneNode& n) const override
    {
        w->startElement(n.cls);
        w->addAttribute("type", GableTypes::Value(n.type));
        w->addAttribute("name", GableTypes::Value(n.name));
        w->endElement();
    }
    // Returns a geometry made with new, which the caller then owns; destroyGeometry is the
    // matching way to free it.
    AbstractGeometry* readGeometry(GableIO::Reader* r) const override
    {
        const std::string name = attr(r, "name");
        // The element is left before the name is checked, so the reader stands behind it even when
        // no geometry is returned.
        r->exitXmlElement();
        if (name.empty()) {
            // A broken reader that neither makes a geometry nor says why.
            return nullptr;
        }
        auto* g = new AbstractGeometry;
        g->name = name;
        return g;
    }
    std::string geometryName(const AbstractGeometry& g) const override { return g.name; }
    void setGeometryName(AbstractGeometry& g, const std::string& name) const override { g.name = name; }
    void destroyGeometry(AbstractGeometry* g) const override { delete g; }

    // The importer: records the call and delivers one node, one geometry
    // and one instance through the walker's hooks.
    bool runImporter(ImportKind kind, const std::string& path, LyricReader* walker, uint32_t mask,
                     const std::atomic<bool>*, const std::string& prefix) const override
    {
        // Recorded before the success check, so a failing import can be inspected too. The working
        // directory is taken here, during the call, because a change undone afterwards would not
        // be seen from outside.
        importerCalls.push_back({kind, path, mask, prefix, std::filesystem::current_path().string()});
        if (!importerSucceeds)
            return false;
        auto n = std::make_shared<AbstractSceneNode>();
        n->cls = "material";
        // The importer puts the prefix on the names itself: with "c_" the walker receives
        // "c_cadpaint", and the test expects to find the prefix there once, not twice.
        n->name = prefix + "cadpaint";
        walker->addObject(n);
        auto* g = new AbstractGeometry;
        g->name = prefix + "body";
        walker->addGeometry(g);
        Instance instance;
        // The pointer is still read after the geometry was handed over. That holds with
        // RecordingWalker, which keeps the geometry in owned; a walker that destroyed it at once
        // would leave g dangling here.
        instance.geometryName = g->name;
        walker->addInstance(std::move(instance), {});
        return true;
    }

    mutable std::vector<ImporterCall> importerCalls;
    bool importerSucceeds = true;
};

// Keeps everything the walk delivers.
class RecordingWalker : public LyricReader
{
public:
    // Quiet unless told otherwise. The test that counts warnings in the log passes false, as it
    // needs them to be written.
    RecordingWalker(std::istream* in, uint32_t mask = 0xFFFFFFFFu, const std::atomic<bool>* abortFlag = nullptr,
                    bool quiet = true)
        : LyricReader(in, Gable::ElementMask(mask), abortFlag, quiet)
    {
    }
    RecordingWalker(const std::string& path, uint32_t mask = 0xFFFFFFFFu)
        : LyricReader(path, Gable::ElementMask(mask), nullptr, true)
    {
    }

    void beginImport(const std::string& path, Gable::ElementMask requested, const std::string& prefix) override
    {
        // The file name goes in without folder and extension, and the mask as a decimal number. An
        // import of "outer.lyxml" with everything requested and prefix "a_" gives "begin outer
        // 4294967295 a_"; an empty prefix leaves a space at the end.
        events.push_back("begin " + GableTypes::filename(path) + " " + std::to_string(requested.bits()) + " " +
                         prefix);
    }
    void endImport() override { events.push_back("end"); }
    bool addObject(const std::shared_ptr<AbstractSceneNode>& node) override
    {
        // The node is recorded before it may be refused, so a refused node still shows up in
        // objects.
        objects.push_back(node->cls + ":" + node->name);
        return node->name != "refused";
    }
    void addInstance(Instance&& instance, const LayerPaths& paths) override
    {
        // Both lists grow by one for each instance, so the same index gives an instance and its
        // layer paths.
        instances.push_back(instance.geometryName);
        layerPaths.push_back(paths);
    }
    bool addGeometry(AbstractGeometry* geometry) override
    {
        geometries.push_back(geometry->name);
        // Takes ownership. The unique_ptr frees with plain delete, which matches the new in
        // readGeometry and runImporter.
        owned.emplace_back(geometry);
        return true;
    }
    bool setParameter(const std::string& name, const GableTypes::Value& value) override
    {
        parameters.push_back(name + "=" + value.toString());
        return name != "bad";
    }
    Gable::ElementMask doImports(Gable::ElementMask requested) const override
    {
        // Keeps the requested kinds that are also accepted. With accepted at 0x10, a request for
        // everything comes down to 0x10 and the import delivers materials alone.
        return Gable::ElementMask(requested.bits() & accepted);
    }
    // Null unless a test sets it, which stands for a document without an old-style setup.
    std::shared_ptr<AbstractSceneNode> legacySetup() override { return setup; }

    // Allows for a walker that has no reader, so that a failure message can be built in that state
    // as well.
    std::string error() const { return reader() ? reader()->errorString() : std::string("no reader"); }

    std::vector<std::string> events, objects, instances, geometries, parameters;
    std::vector<LayerPaths> layerPaths;
    std::vector<std::unique_ptr<AbstractGeometry>> owned;
    uint32_t accepted = 0xFFFFFFFFu;
    std::shared_ptr<AbstractSceneNode> setup;
};

// Wraps a body in the root element. The default version is above 5.0.1, so the handling of old
// top-level layers stays out of the way unless a test asks for an older one.
std::string document(const std::string& body, const char* version = "12.2.8")
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lyricroot version=\"") + version + "\">\n" +
           body + "\n</lyricroot>\n";
}

std::string tempFolder()
{
    // Made once per process and then shared, so files of the same name written by two tests would
    // overwrite each other. The base is GABLE_TEST_TMP if it is set and not empty, then TMPDIR,
    // then /tmp.
    static std::string folder = [] {
        const char* env = std::getenv("GABLE_TEST_TMP");
        std::string base = env && *env ? env : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        std::filesystem::create_directories(base);
        std::string templ = base + "/lyricreader-XXXXXX";
        // mkdtemp replaces the six X in place, so it needs the writable buffer. If it fails, the
        // base folder itself is used.
        char* made = mkdtemp(templ.data());
        return std::string(made ? made : base.c_str());
    }();
    return folder;
}

std::string writeFile(const std::string& name, const std::string& content)
{
    const std::string path = tempFolder() + "/" + name;
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before its path is handed out for reading.
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

class Walker : public ::testing::Test
{
protected:
    // The factory is installed for the whole process. The one it replaces is kept and put back in
    // TearDown, which runs before the fixture is destroyed, so no pointer to the fixture's factory
    // stays behind.
    void SetUp() override { previous = LyricFactory::install(&factory); }
    void TearDown() override { LyricFactory::install(previous); }

    FakeFactory factory;
    const LyricFactory* previous = nullptr;
};

TEST_F(Walker, DeliversNodesGeometriesInstancesAndParameters)
{
    // The unknown element has two levels of children. It must be skipped as a whole, or its inner
    // tags would upset the elements that follow.
    std::istringstream in(document(R"(
        <material type="generic" name="paint"/>
        <unknownthing><deep><deeper/></deep></unknownthing>
        <geometry type="mesh" name="box"/>
        <instance geometry="box"/>
        <prm defaultsetup="main"/>
        <spectrum type="uniform" name="white"/>)"));
    RecordingWalker w(&in);
    // The largest 32-bit number as object limit, so the limit plays no part here.
    ASSERT_TRUE(w.parseScene(4294967295u)) << w.error();
    EXPECT_EQ(w.objects, (std::vector<std::string>{"material:paint", "spectrum:white"}));
    EXPECT_EQ(w.geometries, std::vector<std::string>{"box"});
    EXPECT_EQ(w.instances, std::vector<std::string>{"box"});
    EXPECT_EQ(w.parameters, std::vector<std::string>{"defaultsetup=main"});
}

TEST_F(Walker, MaxObjectsDropsLaterNodes)
{
    std::istringstream in(document(R"(<material name="a"/><material name="b"/><spectrum name="c"/>)"));
    RecordingWalker w(&in);
    // Reaching the limit is no error: with a limit of 1 the walk still returns true, while "b" and
    // "c" are dropped.
    EXPECT_TRUE(w.parseScene(1));
    EXPECT_EQ(w.objects, std::vector<std::string>{"material:a"});
}

TEST_F(Walker, AbortEndsTheWalkWithoutAnError)
{
    // The flag is set before the walk begins, so not even the first material may be delivered.
    std::atomic<bool> abort{true};
    std::istringstream in(document(R"(<material name="a"/>)"));
    RecordingWalker w(&in, 0xFFFFFFFFu, &abort);
    EXPECT_FALSE(w.parseScene(4294967295u));
    EXPECT_TRUE(w.objects.empty());
    // The reader ends as stopped, which is no fault of the document.
    EXPECT_TRUE(w.reader()->stopped()) << w.error();
}

// Old top-level layers that the setup does not take are passed over with one
// warning per document, and the walk goes on after them.
TEST_F(Walker, OldTopLevelLayersNotTakenWarnOnce)
{
    const std::string body = R"(<layer name="a"><layer name="a1"/></layer><layer name="b"/><material name="m"/>)";
    const std::string warning = "top-level <layer> elements of documents older than 5.0.1 are not supported";
    struct Case { const char* version; bool withSetup; int warnings; };
    // Two top-level layers must give one warning, not two. Without a setup there is nothing that
    // could take the layers and no warning is due. Version 5.0.1 is the first that does not count
    // as older, so it checks the edge of the comparison.
    for (const Case& c : {Case{"4.9.0", true, 1}, Case{"4.9.0", false, 0}, Case{"5.0.1", true, 0}}) {
        SCOPED_TRACE(std::string(c.version) + (c.withSetup ? " with a setup" : " without a setup"));
        std::istringstream in(document(body, c.version));
        RecordingWalker w(&in, 0xFFFFFFFFu, nullptr, false);
        if (c.withSetup)
            w.setup = std::make_shared<AbstractSceneNode>();
        // The log is shared by the whole process; without this, the warning of the first case
        // would be counted again in the next ones.
        LogCapture::instance().clear();
        ASSERT_TRUE(w.parseScene(4294967295u)) << w.error();
        int seen = 0;
        for (const LogCapture::Entry& e : LogCapture::instance().entries())
            seen += e.type == kWarning && e.text.find(warning) != std::string::npos;
        EXPECT_EQ(seen, c.warnings);
        EXPECT_EQ(w.objects, std::vector<std::string>{"material:m"});
    }
}

TEST_F(Walker, ElementMaskSkipsKinds)
{
    std::istringstream in(document(R"(<material name="m"/><spectrum name="s"/><prm defaultsetup="x"/>
        <instance geometry="g"/>)"));
    // 0x10 shares no bit with the spectrum's 0x100000 or the instance's 0x4, so both are passed
    // over without an error.
    RecordingWalker w(&in, 0x10); // materials only: no setup, no instances
    ASSERT_TRUE(w.parseScene(4294967295u)) << w.error();
    EXPECT_EQ(w.objects, std::vector<std::string>{"material:m"});
    EXPECT_TRUE(w.parameters.empty());
    EXPECT_TRUE(w.instances.empty());
}

TEST_F(Walker, ErrorsEndTheWalk)
{
    struct Case
    {
        const char* what;
        std::string body;
        const char* message;
    };
    // The last body has a geometry without a name, for which readGeometry returns null and raises
    // no error. The walker has to supply the error itself, or the walk would go on to "m" as if
    // nothing had happened.
    const std::vector<Case> cases = {
        {"refused node", R"(<material name="refused"/><material name="after"/>)", "Error adding \"material\""},
        {"bad parameter", R"(<prm bad="7"/>)", "Bad parameter : bad=\"7\""},
        {"geometry in group", R"(<group><geometry type="mesh" name="g"/></group>)", "Unexpected <geometry>"},
        {"mismatched group end", R"(<group><instance geometry="g"/></group>)", ""},
        {"geomprefix", R"(<import path="x.lyxml" geomprefix="p"/>)",
         "The \"geomprefix\" attribute is not supported since Lyric 2017"},
        {"unknown import attribute", R"(<import path="x.lyxml" colour="red"/>)",
         "Unknown attribute in <import> : \"colour\""},
        {"missing import", R"(<import path="missing.lyxml"/>)", "File not found in <import> : <missing.lyxml>"},
        {"geometry reader that says nothing", R"(<geometry type="mesh"><layer l0="x"/></geometry><material name="m"/>)",
         "Invalid <geometry> element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(document(c.body));
        RecordingWalker w(&in);
        const bool ok = w.parseScene(4294967295u);
        // An empty message marks a body that must be read without an error, here a closed group
        // around one instance.
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(ok) << w.error();
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_THAT(w.error(), HasSubstr(c.message));
        // Nothing behind the fault may arrive: "after" follows the refused node, and "m" follows
        // the geometry that could not be read.
        for (const std::string& o : w.objects)
            EXPECT_NE(o, "material:after");
        EXPECT_EQ(std::count(w.objects.begin(), w.objects.end(), "material:m"), 0);
    }
}

TEST_F(Walker, GroupsGiveLayerPaths)
{
    std::istringstream in(document(R"(
        <group layer="x">
          <instance geometry="a"/>
          <group layer="y"><instance geometry="b"/></group>
        </group>
        <group l0="p" l2="r"><instance geometry="c"/></group>
        <group><instance geometry="d"/></group>)"));
    RecordingWalker w(&in);
    ASSERT_TRUE(w.parseScene(4294967295u)) << w.error();
    ASSERT_EQ(w.instances, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(w.layerPaths[0], (LayerPaths{{"x"}}));
    // Every enclosing group with a layer adds one path, built on the path of the group around it:
    // "x" from the outer group, then "x", "y" from the inner one.
    EXPECT_EQ(w.layerPaths[1], (LayerPaths{{"x"}, {"x", "y"}}));
    // The numbered attributes are taken from l0 upwards and stop at the first gap. With l1
    // missing, l2="r" is left out and the path is just "p".
    EXPECT_EQ(w.layerPaths[2], (LayerPaths{{"p"}}));
    // A group without layer attributes still counts and gives one path that is empty, which is not
    // the same as having no paths.
    EXPECT_EQ(w.layerPaths[3], (LayerPaths{{}}));
}

TEST_F(Walker, DeepGroupNestingFailsCleanly)
{
    // Both encodings: the XML reader bounds element nesting itself, the
    // walker bounds groups for every reader.
    std::string body;
    // Far above the limit of 256, and deep enough that recursion without a bound could exhaust the
    // stack.
    for (int i = 0; i < 10000; ++i)
        body += "<group layer=\"l\">";
    for (int i = 0; i < 10000; ++i)
        body += "</group>";
    std::ostringstream binary;
    {
        // The inner scope destroys the writer before binary.str() is called, so the bytes are
        // complete when they are read.
        auto writer = GableIO::Writer::createFromFormat(&binary, "lybin");
        writer->openScene("lyricroot");
        for (int i = 0; i < 10000; ++i) {
            writer->startElement("group");
            writer->addAttribute("layer", GableTypes::Value("l"));
        }
        for (int i = 0; i < 10000; ++i)
            writer->endElement();
        writer->closeScene();
    }
    for (const std::string& bytes : {document(body), binary.str()}) {
        std::istringstream in(bytes);
        RecordingWalker w(&in);
        EXPECT_FALSE(w.parseScene(4294967295u));
        // The XML reader and the walker word the error differently, so the pattern accepts
        // "nested" as well as "nesting".
        EXPECT_THAT(w.error(), ::testing::ContainsRegex("nest(ed|ing) deeper than 256 levels"));
    }
}

TEST_F(Walker, NestedImportsAccumulatePrefixes)
{
    writeFile("inner.lyxml", document(R"(<material name="n"/><geometry type="mesh" name="g"/>
        <group layer="in"><instance geometry="g" material="m"/></group>)"));
    writeFile("outer.lyxml", document(R"(<import path="inner.lyxml" prefix="b_"/>)"));
    const std::string top = writeFile("top.lyxml", document(R"(<import path="outer.lyxml" prefix="a_"/>
        <import path="outer.lyxml" material="false"/>)"));
    // Opened by path rather than from a stream, so that the relative import names are looked up
    // beside the importing file.
    RecordingWalker w(top);
    ASSERT_TRUE(w.parseScene(4294967295u)) << w.error();
    // Prefixes are put together from the outside in: "a_" from top, "b_" from outer, then the
    // name, giving "a_b_n". One entry in each list also shows that the second import, with
    // material="false", delivered nothing.
    EXPECT_EQ(w.objects, std::vector<std::string>{"material:a_b_n"});
    EXPECT_EQ(w.geometries, std::vector<std::string>{"a_b_g"});
    EXPECT_EQ(w.instances, std::vector<std::string>{"a_b_g"});
    EXPECT_EQ(w.layerPaths[0], (LayerPaths{{"in"}}));
    // The inner import's begin reaches the first walker too; the
    // "material" false import requests nothing and reads nothing.
    EXPECT_EQ(w.events, (std::vector<std::string>{"begin outer 4294967295 a_", "begin inner 4294967295 a_b_", "end",
                                                  "end", "begin outer 0 ", "end"}));
}

TEST_F(Walker, AcceptedKindsNarrowImports)
{
    writeFile("kinds.lyxml", document(R"(<material name="m"/><spectrum name="s"/><geometry type="mesh" name="g"/>)"));
    const std::string top = writeFile("kindstop.lyxml", document(R"(<import path="kinds.lyxml" all="true"/>)"));
    RecordingWalker w(top);
    // The import asks for all kinds, but doImports cuts the request down to 0x10, so the spectrum
    // and the geometry of the imported file are skipped.
    w.accepted = 0x10; // materials only
    ASSERT_TRUE(w.parseScene(4294967295u)) << w.error();
    EXPECT_EQ(w.objects, std::vector<std::string>{"material:m"});
    EXPECT_TRUE(w.geometries.empty());
}

TEST_F(Walker, RecursiveImportsAreRefused)
{
    struct Case
    {
        const char* what;
        std::string start;
        const char* culprit;
    };
    writeFile("self.lyxml", document(R"(<material name="s"/><import path="self.lyxml"/>)"));
    writeFile("ping.lyxml", document(R"(<import path="pong.lyxml"/>)"));
    // The "./" spells the path differently from the one the walk started with. The cycle has to be
    // found all the same, so comparing the path strings as written would not be enough.
    writeFile("pong.lyxml", document(R"(<import path="./ping.lyxml"/>)"));
    const std::vector<Case> cases = {
        {"direct", tempFolder() + "/self.lyxml", "Recursive import of \"self.lyxml\""},
        // pong's walker meets the cycle; ping's reports the failed import.
        {"through another", tempFolder() + "/ping.lyxml", "Error while importing \"pong.lyxml\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingWalker w(c.start);
        EXPECT_FALSE(w.parseScene(4294967295u));
        EXPECT_THAT(w.error(), HasSubstr(c.culprit));
    }
    // From bytes: the stream has no path, the first level of the file is
    // read once and its self-import refused.
    std::istringstream in(document(R"(<import path=")" + tempFolder() + R"(/self.lyxml"/>)"));
    RecordingWalker w(&in);
    EXPECT_FALSE(w.parseScene(4294967295u));
    // One entry: the first reading of the file delivers "s", and the import inside it is refused
    // before the file can be read a second time.
    EXPECT_EQ(w.objects, std::vector<std::string>{"material:s"});
}

TEST_F(Walker, RecursiveImportNamesTheCulprit)
{
    writeFile("selfonly.lyxml", document(R"(<import path="selfonly.lyxml"/>)"));
    // A walker over the imported file itself meets the cycle at once.
    RecordingWalker w(tempFolder() + "/selfonly.lyxml");
    EXPECT_FALSE(w.parseScene(4294967295u));
    EXPECT_THAT(w.error(), HasSubstr("Recursive import of \"selfonly.lyxml\""));
}

TEST_F(Walker, ImportChainsAreBounded)
{
    // Five more files than the allowed depth. The single material sits in the last file, so an
    // empty object list shows that the end of the chain was never reached.
    const int levels = LyricReader::maxImportDepth + 5;
    for (int i = 0; i < levels; ++i)
        writeFile("chain" + std::to_string(i) + ".lyxml",
                  document("<import path=\"chain" + std::to_string(i + 1) + ".lyxml\"/>"));
    writeFile("chain" + std::to_string(levels) + ".lyxml", document(R"(<material name="end"/>)"));
    RecordingWalker w(tempFolder() + "/chain0.lyxml");
    EXPECT_FALSE(w.parseScene(4294967295u));
    EXPECT_TRUE(w.objects.empty());
}

TEST_F(Walker, CadAndSketchupImportsRunTheImporter)
{
    // The extension is in capitals on purpose: the kind of import must not depend on its case. The
    // content is plain text, as the fake importer does not open the file.
    writeFile("Model.STEP", "not read by the walker");
    const std::string top = writeFile("cadtop.lyxml", document(R"(<import path="Model.STEP" prefix="c_"/>)"));
    RecordingWalker w(top);
    ASSERT_TRUE(w.parseScene(4294967295u)) << w.error();
    ASSERT_EQ(factory.importerCalls.size(), 1u);
    EXPECT_EQ(factory.importerCalls[0].kind, LyricFactory::ImportKind::Cad);
    EXPECT_EQ(factory.importerCalls[0].prefix, "c_");
    EXPECT_THAT(factory.importerCalls[0].path, HasSubstr("Model.STEP"));
    EXPECT_EQ(w.objects, std::vector<std::string>{"material:c_cadpaint"});
    EXPECT_EQ(w.geometries, std::vector<std::string>{"c_body"});
    EXPECT_EQ(w.instances, std::vector<std::string>{"c_body"});

    // A SketchUp model in another folder is read without changing the
    // process's working directory, which other threads use meanwhile.
    std::filesystem::create_directories(tempFolder() + "/models");
    writeFile("models/house.skp", "not read by the walker");
    const std::string here = std::filesystem::current_path().string();
    RecordingWalker sketchup(writeFile("skptop.lyxml", document(R"(<import path="models/house.skp"/>)")));
    ASSERT_TRUE(sketchup.parseScene(4294967295u)) << sketchup.error();
    // The factory collects the calls of all the walkers in this test, so the latest one is looked
    // up with back() and not by a fixed index.
    EXPECT_EQ(factory.importerCalls.back().kind, LyricFactory::ImportKind::Sketchup);
    EXPECT_THAT(factory.importerCalls.back().path, HasSubstr("models/house.skp"));
    EXPECT_EQ(factory.importerCalls.back().workingDirectory, here);

    // From here on the importer reports failure and delivers nothing.
    factory.importerSucceeds = false;
    std::istringstream in(document(R"(<import path="house.skp"/>)"));
    RecordingWalker failing(&in);
    EXPECT_FALSE(failing.parseScene(4294967295u));
    EXPECT_EQ(factory.importerCalls.back().kind, LyricFactory::ImportKind::Sketchup);
    EXPECT_THAT(failing.error(), HasSubstr("Error while importing \"house.skp\""));
    // endImport is called after a failed import too, so a walker that sets up state in beginImport
    // can rely on it to undo that state.
    EXPECT_EQ(failing.events.back(), "end");
}

TEST_F(Walker, LibraryReaderKeepsNodesWithTheirFolders)
{
    std::vector<LibraryNodeEntry> entries;
    std::istringstream in(document(R"(
        <material name="lamps/ceiling/spot"/>
        <material name="//lamps//ceiling/spot/"/>
        <spectrum name="plain"/>
        <geometry type="mesh" name="g"/>
        <instance geometry="g"/>)"));
    // The walk reads a geometry that the library has no use for. The count is compared while w
    // still exists, so the geometry must have been freed during the walk and not by the reader's
    // destructor.
    const int before = AbstractGeometry::alive;
    LyricLibraryReader<std::back_insert_iterator<std::vector<LibraryNodeEntry>>> w(&in, std::back_inserter(entries));
    ASSERT_TRUE(w.parseScene(4294967295u));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first->name, "spot");
    // The name is split at its last separator: "spot" becomes the node's name, and the rest is
    // kept as the folder with a separator at its end.
    EXPECT_EQ(entries[0].second, "lamps/ceiling/");
    EXPECT_EQ(entries[1].first->name, "spot");
    // Empty parts are dropped, so the leading, doubled and trailing slashes lead to the same
    // folder and name as the tidy spelling.
    EXPECT_EQ(entries[1].second, "lamps/ceiling/");
    EXPECT_EQ(entries[2].first->name, "plain");
    EXPECT_EQ(entries[2].second, "");
    EXPECT_EQ(AbstractGeometry::alive, before);
}

// ---------------------------------------------------------------------------
// the instance element

Instance readInstance(const std::string& element, std::string* error)
{
    // Reads the first element below the root as an instance and stops there. The error comes back
    // empty on success; if there is no element at all, the instance keeps its default values.
    std::istringstream in(document(element));
    auto reader = GableIO::Reader::createFormatReader(&in, true);
    Instance instance;
    if (reader->openScene("lyricroot")) {
        while (!reader->atEnd() && !reader->hasError()) {
            reader->readNext();
            if (reader->isStartElement()) {
                instance = Instance::readFromScene(reader.get());
                break;
            }
        }
    }
    *error = reader->hasError() ? reader->errorString() : std::string();
    return instance;
}

std::string writeInstance(const Instance& instance, const char* format)
{
    std::ostringstream out;
    {
        // The scope ends the writer before the text is taken from out.
        auto writer = GableIO::Writer::createFromFormat(&out, format);
        writer->openScene("lyricroot");
        instance.writeToScene(writer.get());
        writer->closeScene();
    }
    return out.str();
}

TEST_F(Walker, InstanceTransformsApplyInDocumentOrder)
{
    std::string error;
    Instance a = readInstance(R"(<instance geometry="g"><transform type="scale" values="2"/>
        <transform type="translate" values="1 0 0"/></instance>)", &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(a.linear()(0, 0), 2.0);
    // Scaling first leaves the later translation alone, so x stays 1. In the reverse order below,
    // the scale also applies to the translation already made: 1 * 2 = 2.
    EXPECT_EQ(a.translation.x, 1.0);
    Instance b = readInstance(R"(<instance geometry="g"><transform type="translate" values="1 0 0"/>
        <transform type="scale" values="2"/></instance>)", &error);
    EXPECT_EQ(b.translation.x, 2.0);

    // Nine numbers column by column: the third one is L(2, 0). The point
    // (0, 0, 1) * L is L's last row.
    Instance c = readInstance(R"(<instance geometry="g"><transform type="matrix" values="1 0 5 0 1 0 0 0 1"/>
        </instance>)", &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(c.linear()(2, 0), 5.0);
    // The mirrored entry has to stay 0, which tells column order from row order; in row order the
    // 5 would be found here.
    EXPECT_EQ(c.linear()(0, 2), 0.0);
    // The matrix is written on the left, but the point is multiplied into its columns: x = 0 * 1 +
    // 0 * 0 + 1 * 5 = 5.
    const GableMath::Vec3<double> world = c.transformation.matrix() * GableMath::Vec3<double>(0.0, 0.0, 1.0);
    EXPECT_EQ(world.x, 5.0);
}

TEST_F(Walker, InstanceReadingErrors)
{
    struct Case
    {
        const char* element;
        const char* message;
    };
    // The numbers are one short or otherwise wrong for their type: eight values for a matrix, a
    // letter for a scale, two values for a translation. The last case shows that the name
    // "material" does not help an element of another class.
    const std::vector<Case> cases = {
        {R"(<instance/>)", "No geometry name specified in <instance>"},
        {R"(<instance geometry="g"><foo/></instance>)", "Unknown element in <instance> : <foo>"},
        {R"(<instance geometry="g"><transform type="rotate" values="1"/></instance>)", "Unknown transform type=rotate"},
        {R"(<instance geometry="g"><transform type="matrix" values="1 2 3 4 5 6 7 8"/></instance>)",
         "Wrong matrix format"},
        {R"(<instance geometry="g"><transform type="scale" values="a"/></instance>)", "Wrong scale value"},
        {R"(<instance geometry="g"><transform type="translate" values="1 2"/></instance>)", "Wrong translate format"},
        {R"(<instance geometry="g"><material type="x" name="other"/></instance>)", "Invalid instance material"},
        {R"(<instance geometry="g"><spectrum name="material"/></instance>)", "Unknown element in <instance> : <spectrum>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        std::string error;
        readInstance(c.element, &error);
        EXPECT_THAT(error, HasSubstr(c.message));
    }
    std::string error;
    Instance four = readInstance(R"(<instance geometry="g"><uvtransform type="matrix" values="1 2 3 4"/></instance>)",
                                 &error);
    EXPECT_EQ(error, "");
    // Four numbers are read row by row, so the third one lands at (1, 0). This differs from the
    // nine numbers of a transform, which go column by column.
    EXPECT_EQ(four.uvMatrix(1, 0), 3.f);
}

TEST_F(Walker, InstanceRoundTripsExactly)
{
    Instance original;
    original.geometryName = "pfx_box";
    original.material = factory.createMaterialLink("glass::clear");
    original.materialFallback = 1;
    original.transform(GableMath::Mat3<double>(0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 3.0));
    original.transform(GableMath::Mat3<double>::diagonal(0.5, 0.5, 0.5));
    // Set directly and after the two transforms, so the scale by 0.5 does not touch it. The three
    // values are exact in binary.
    original.translation = GableMath::Vec3<double>(1.5, -2.25, 0.0625);
    original.uvTransform(GableMath::Mat3<float>(0.5f, 0.25f, 0.f, -0.25f, 0.5f, 0.f, 0.3f, 0.7f, 1.f));
    original.uvOffset = GableMath::Vec2<float>(0.125f, -3.f);

    Instance scaled;
    scaled.geometryName = "inch";
    // 0.0254 has no exact binary form, so the text format has to write enough digits to give the
    // same double again. The 0.3f and 0.7f above ask the same of the float values.
    scaled.transform(GableMath::Mat3<double>::diagonal(0.0254, 0.0254, 0.0254));

    for (const Instance* in : {&original, &scaled}) {
        for (const char* format : {"lyxml", "lybin"}) {
            SCOPED_TRACE(std::string(in->geometryName) + " " + format);
            const std::string bytes = writeInstance(*in, format);
            std::istringstream stream(bytes);
            auto reader = GableIO::Reader::createFormatReader(&stream, true);
            ASSERT_TRUE(reader && reader->openScene("lyricroot"));
            Instance back;
            while (!reader->atEnd() && !reader->hasError()) {
                reader->readNext();
                if (reader->isStartElement()) {
                    back = Instance::readFromScene(reader.get());
                    break;
                }
            }
            ASSERT_FALSE(reader->hasError()) << reader->errorString();
            EXPECT_EQ(back.geometryName, in->geometryName);
            // Compared for equality and not within a tolerance, since saving and loading a scene
            // repeatedly must not let its instances drift.
            EXPECT_EQ(back.linear(), in->linear());
            EXPECT_EQ(back.translation.x, in->translation.x);
            EXPECT_EQ(back.translation.y, in->translation.y);
            EXPECT_EQ(back.translation.z, in->translation.z);
            EXPECT_EQ(back.uvMatrix, in->uvMatrix);
            EXPECT_EQ(back.uvOffset.x, in->uvOffset.x);
            EXPECT_EQ(back.uvOffset.y, in->uvOffset.y);
            EXPECT_EQ(back.materialFallback, in->materialFallback);
            // Reading makes a new node, so the test compares whether there is a material and not
            // the pointers.
            EXPECT_EQ(back.material != nullptr, in->material != nullptr);
            if (in->material) {
                EXPECT_EQ(back.material->type, "linked");
                EXPECT_EQ(back.material->target, "glass::clear");
            }
        }
    }
}

TEST_F(Walker, InstanceWritesNoTransformForIdentity)
{
    Instance plain;
    plain.geometryName = "g";
    const std::string xml = writeInstance(plain, "lyxml");
    // The search also finds "uvtransform", so this covers both matrices of the instance.
    EXPECT_EQ(xml.find("transform"), std::string::npos) << xml;
}

TEST(InstanceLight, SamplingFactorWithoutLightWeightIsZero)
{
    // A total weight of 0 is handled on its own; the plain division would give infinity for 3 / 0
    // and NaN for 0 / 0. With a weight of 6 the factor is 3 / 6 = 0.5.
    EXPECT_EQ(Instance::lightSamplingFactor(3.f, 0.0), 0.f);
    EXPECT_EQ(Instance::lightSamplingFactor(0.f, 0.0), 0.f);
    EXPECT_FLOAT_EQ(Instance::lightSamplingFactor(3.f, 6.0), 0.5f);
}

} // namespace
