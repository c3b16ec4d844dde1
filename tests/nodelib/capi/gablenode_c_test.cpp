/*
 * Drives the node library as a host would, through its C functions and handles alone, and checks
 * what comes back and what is logged. A log sink installed on first use gathers the messages, and
 * tests empty it before the step whose messages they look for. One test needs the library before
 * its classes are registered; the fixture registers them for the rest. Much of the code is about
 * ownership: a handle belongs either to the host or to a parent, scene or share, and that decides
 * whether handing it over or releasing it has any effect.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "nodelib/gablenode_c.h"

namespace {

// Copies by length, not up to a terminator, so zero bytes in binary output survive. The array is
// freed here and must not be used afterwards.
std::string take(char* array, int32_t size)
{
    std::string s(array, static_cast<std::size_t>(size));
    // The library allocated the array, so it goes back through the library's own function.
    freeCharArray(array);
    return s;
}

// What the library's log hands a host, through the exported sink.
struct HostLog
{
    std::vector<std::pair<int, std::string>> messages;

    static HostLog& instance()
    {
        // Created on the first call, which is also when the sink is installed. Anything logged
        // before that is not seen.
        static HostLog log;
        return log;
    }
    // The texts logged since the last call, one a line.
    std::string take()
    {
        std::string all;
        for (const auto& [type, text] : messages)
            all += text;
        messages.clear();
        return all;
    }
    // Needs the exact type and a matching part in the same message. Unlike take it leaves the
    // messages in place, so several checks can look at one run.
    bool has(int type, const std::string& part) const
    {
        for (const auto& [t, text] : messages)
            if (t == type && text.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    HostLog()
    {
        // The lambda captures nothing, so it can be passed as a plain C function pointer; it
        // reaches the log through instance() instead. A null text is stored as an empty string.
        gableNode_addLogMessageCallbackSink(
            [](uint64_t, const char* text, int type) { instance().messages.emplace_back(type, text ? text : ""); }, 0,
            "%v");
    }
};

constexpr int kWarning = 8;
constexpr int kError = 16;

// Defined first: in a run of the whole binary it comes before any test
// that registers the description.
TEST(SharedNodeLibraryBeforeRegistration, CreationFailsAndSaysNoClassesAreRegistered)
{
    // Installs the sink if this is the first use, so the message from the failing creation below
    // is caught.
    HostLog::instance().take();
    gable_onode_t node = gableNode_create("bsdf", "phong", "x");
    const std::string out = HostLog::instance().take();
    EXPECT_EQ(node, nullptr);
    EXPECT_NE(out.find("no registered classes"), std::string::npos) << out;
}

class SharedNodeLibrary : public ::testing::Test
{
protected:
    // Runs once, before the first test of this suite, and not when the program starts. That leaves
    // the library unregistered for the test above, as long as the tests run in the order they are
    // defined.
    static void SetUpTestSuite() { gableNode_register(); }

    // Finds a parameter by comparing names one by one. A missing name marks the test as failed but
    // does not stop it, and the caller goes on with null.
    static gable_parameter_t param(gable_onode_t node, const char* name)
    {
        uint32_t count = 0;
        gable_parameter_t* all = gableNode_getParameters(node, &count);
        for (uint32_t i = 0; i < count; ++i)
            if (std::string(gableParameter_name(all[i])) == name)
                return all[i];
        ADD_FAILURE() << "no parameter " << name;
        return nullptr;
    }
};

TEST_F(SharedNodeLibrary, OnlyTheCApiIsExported)
{
    // These two must be found first: they show that the lookup reaches the library's exports,
    // which gives the null answers below their meaning.
    EXPECT_NE(dlsym(RTLD_DEFAULT, "gableNode_create"), nullptr);
    EXPECT_NE(dlsym(RTLD_DEFAULT, "freeCharArray"), nullptr);
    // The library's C++ classes stay inside it.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "_ZN9GableNode18registerGableNodesEv"), nullptr);
    // dlsym knows only mangled names. If one of these functions changes its signature, its string
    // here has to change too, since a name that does not exist also gives null.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "_ZN9GableCApi12newCharArrayERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
              nullptr);
}

TEST_F(SharedNodeLibrary, BuiltInTypesAreCreatedWithTheirChildren)
{
    gable_onode_t phong = gableNode_create("bsdf", "phong", "x");
    ASSERT_NE(phong, nullptr);
    EXPECT_STREQ(gableNode_className(phong), "bsdf");
    EXPECT_STREQ(gableNode_typeName(phong), "phong");
    EXPECT_STREQ(gableNode_name(phong), "x");
    int32_t count = 0;
    // The host added no children, so these came with the node. Their names are compared in order.
    gable_onode_t* kids = gableNode_children(phong, &count);
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i)
        names.emplace_back(gableNode_name(kids[i]));
    EXPECT_EQ(names, (std::vector<std::string>{"diffuse", "specular", "exponent"}));
    // Takes the address of the handle so that it can set it to null.
    gableNode_release(&phong);
    EXPECT_EQ(phong, nullptr);
}

TEST_F(SharedNodeLibrary, StepRulesOfRealParameters)
{
    gable_onode_t gain = gableNode_create("filter", "gain", "g");
    gable_onode_t camera = gableNode_create("instrument", "stdcam", "c");
    gable_onode_t glossy = gableNode_create("bsdf", "glossy", "b");
    // Checked before param is called, which reads the nodes' parameter lists.
    ASSERT_TRUE(gain && camera && glossy);

    struct Case
    {
        gable_parameter_t p;
        bool autoSteps, lin, log;
        double increment;
    };
    // One row for each kind of step, with exactly one of the three flags set. The increment getter
    // answers for the logarithmic parameter too, with 2, the same number the ratio getter gives
    // below; automatic steps give 0.
    for (const Case& c : {Case{param(gain, "gainev"), false, true, false, 0.5},
                          Case{param(camera, "fnumber"), false, false, true, 2.0},
                          Case{param(glossy, "ior"), true, false, false, 0.0}}) {
        // Names the parameter in a failure message, as the rows share the same checks.
        SCOPED_TRACE(gableParameter_name(c.p));
        EXPECT_EQ(gableParameter_realIsAutoSteps(c.p), c.autoSteps);
        EXPECT_EQ(gableParameter_realIsLinSteps(c.p), c.lin);
        EXPECT_EQ(gableParameter_realIsLogSteps(c.p), c.log);
        EXPECT_DOUBLE_EQ(gableParameter_realLinStepIncrement(c.p), c.increment);
    }
    // The engine's listing carries the base exactly: the square root of 2.
    EXPECT_DOUBLE_EQ(gableParameter_realLogStepBase(param(camera, "fnumber")), std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(gableParameter_realLogStepRatio(param(camera, "fnumber")), 2.0);
    EXPECT_STREQ(gableParameter_realUnit(param(gain, "gainev")), "EV");
    gableNode_release(&gain);
    gableNode_release(&camera);
    gableNode_release(&glossy);
}

TEST_F(SharedNodeLibrary, AHostBuiltSceneCrossesAsBinaryBytesAndReadsBackEqual)
{
    gable_scene_t scene = gableScene_create("host");
    gable_onode_t material = gableNode_create("material", "generic", "paint");
    gable_value_t ior = gableValue_create_double(1.7);
    gable_onode_t glossy = gableNode_create("bsdf", "glossy", "bsdf");
    gableNode_setParameter(glossy, "ior", ior, true);
    ASSERT_NE(gableNode_setChild(material, glossy), nullptr);
    // Gives up only the host's hold. The material keeps the child, which is found again after the
    // round trip.
    gableNode_release(&glossy);
    // With 0 the scene takes the node over, so the material is not released in this test.
    gableScene_addNode(scene, &material, 0);

    const double v[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const float n[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const int32_t t[] = {0, 1, 2, 0, 2, 3};
    // The sizes count array elements, not corners or triangles: 4 corners of 3 numbers make 12,
    // and 2 triangles of 3 indices make 6.
    gable_geom_t mesh = gableMesh_create("quad", v, n, nullptr, 12, t, nullptr, 6);
    // The links go by name: this must match the material's name, as the instance below must match
    // the mesh's.
    gableGeometry_setMaterialName(mesh, "paint");
    gableScene_addGeom(scene, &mesh, 0);
    gable_instance_t instance = gableInstance_create();
    gableInstance_setGeometryName(instance, "quad");
    gableScene_addInstance(scene, &instance, nullptr, 0);

    int32_t size = 0;
    char* bytes = gableScene_writeToChar(scene, 1, &size);
    const std::string binary = take(bytes, size);
    gable_scene_t back = gableScene_create("back");
    ASSERT_TRUE(gableScene_readFromChar(back, binary.data(), static_cast<uint32_t>(binary.size())));
    bytes = gableScene_writeToChar(back, 1, &size);
    // Writing the scene that was read must give the same bytes. A value lost in the first writing
    // would be missing from both, so the checks below look at the values themselves.
    EXPECT_EQ(take(bytes, size), binary);

    uint32_t found = 0;
    gable_onode_t* bsdfs = gableScene_findNodes(back, "bsdf", "glossy", "", &found);
    ASSERT_EQ(found, 1u);
    EXPECT_DOUBLE_EQ(gableParameter_realValue(param(bsdfs[0], "ior")), 1.7);
    int32_t count = 0;
    gable_geom_t* meshes = gableScene_getMeshes(back, &count);
    ASSERT_EQ(count, 1);
    // Points into the scene's mesh, so the indices are copied and compared before the scene is
    // released.
    const int32_t* tri = gableMesh_getTriangles(meshes[0]);
    EXPECT_EQ(std::vector<int32_t>(tri, tri + 6), std::vector<int32_t>(t, t + 6));
    gableScene_release(&back);
    gableScene_release(&scene);
}

} // namespace

namespace {

TEST_F(SharedNodeLibrary, NullHandlesGiveNeutralAnswersInEveryFamily)
{
    EXPECT_STREQ(gableNode_name(nullptr), "ERROR INVALID NODE");
    EXPECT_EQ(gableParameter_type(nullptr), 0u);
    EXPECT_STREQ(gableParameter_name(nullptr), "");
    EXPECT_EQ(gableValue_type(nullptr), 0u);
    EXPECT_EQ(gableValue_get_int32(nullptr), nullptr);
    EXPECT_EQ(gableTableValue_numRows(nullptr), 0u);
    // Zero is a valid column index, so the largest 32-bit number stands for no column.
    EXPECT_EQ(gableTableValue_columnIndex(nullptr, "x"), 0xFFFFFFFFu);
    EXPECT_EQ(gableTriColor_coords(nullptr), nullptr);
    EXPECT_STREQ(gableScene_name(nullptr), "");
    // Starts at 5 to show that the call writes 0 and does not merely leave the variable alone.
    int32_t count = 5;
    EXPECT_EQ(gableScene_getNodes(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(gableGeometry_name(nullptr), "");
    EXPECT_EQ(gableMesh_getVerticesSize(nullptr), 0u);
    EXPECT_EQ(gableMesh_getVertices(nullptr), nullptr);
    EXPECT_EQ(gableInstance_getTransform(nullptr), nullptr);
    EXPECT_EQ(gableInstance_material(nullptr), nullptr);

    // Release functions leave a null variable null.
    gable_value_t v = nullptr;
    gable_tablevalue_t t = nullptr;
    gable_tricolor_t c = nullptr;
    gable_scene_t s = nullptr;
    gable_geom_t g = nullptr;
    gable_instance_t i = nullptr;
    // These take the variable's address, so a null variable is a different case from a null
    // address.
    gableValue_release(&v);
    gableTableValue_release(&t);
    gableTriColor_release(&c);
    gableScene_release(&s);
    gableGeometry_release(&g);
    gableInstance_release(&i);
    EXPECT_TRUE(!v && !t && !c && !s && !g && !i);
}

// --- ownership through shared owners -----------------------------------------

// Every way a host could free what a parent, a scene or a share holds is
// refused; the object lives on and the refusal is logged.
TEST_F(SharedNodeLibrary, ObjectsThatAnOwnerHoldsAreNeverTheCallersToFree)
{
    gable_scene_t scene = gableScene_create("owner");
    gable_onode_t made = gableNode_create("bsdf", "phong", "p");
    // With 1 the host keeps its own node and gets back a handle to what the scene holds. The child
    // handle below is likewise borrowed, from its parent.
    gable_onode_t stored = gableScene_addNode(scene, &made, 1);
    gable_onode_t child = gableNode_getChild(made, "diffuse");
    ASSERT_TRUE(stored && child);
    gable_geom_t sphere = gableSphere_create("ball", 1.f, false);
    gable_geom_t storedSphere = gableScene_addGeom(scene, &sphere, 1);
    gable_instance_t instance = gableInstance_create();
    gable_instance_t storedInstance = gableScene_addInstance(scene, &instance, nullptr, 1);
    // Drops what the setup logged, so the messages checked below can only come from the refusals.
    HostLog::instance().take();

    // Handing over (keep not 1) an object a shared owner holds adds nothing.
    for (gable_onode_t borrowed : {stored, child}) {
        // A copy is passed because the call could change the variable; borrowed keeps the value to
        // compare with.
        gable_onode_t handle = borrowed;
        EXPECT_EQ(gableScene_addNode(scene, &handle, 0), nullptr);
        // A refused handover leaves the handle as it was, whereas a refused release sets it to
        // null.
        EXPECT_EQ(handle, borrowed);
        gableInstance_setMaterial(instance, &handle, 0, 0);
        EXPECT_EQ(gableInstance_material(instance), nullptr);
    }
    gable_geom_t g = storedSphere;
    EXPECT_EQ(gableScene_addGeom(scene, &g, 0), nullptr);
    gable_instance_t i = storedInstance;
    // Passes 2 to show that it is not only 0 that asks for a handover.
    EXPECT_EQ(gableScene_addInstance(scene, &i, nullptr, 2), nullptr);
    int32_t count = 0;
    gableScene_getNodes(scene, &count);
    // Still the one node added during setup: both attempts in the loop added nothing.
    EXPECT_EQ(count, 1);

    // Release functions null the variable and leave the object alone.
    gable_onode_t n = child;
    gableNode_release(&n);
    g = storedSphere;
    gableGeometry_release(&g);
    i = storedInstance;
    gableInstance_release(&i);
    EXPECT_TRUE(!n && !g && !i);
    EXPECT_TRUE(HostLog::instance().has(kError, "gableNode_release : node \"diffuse\" is held"));
    EXPECT_TRUE(HostLog::instance().has(kError, "gableScene_addGeom : geometry \"ball\" is held"));
    // Reads through the borrowed handles after their release, which works only because the owners
    // still hold the objects.
    EXPECT_STREQ(gableNode_name(child), "diffuse");
    EXPECT_STREQ(gableGeometry_name(storedSphere), "ball");
    EXPECT_DOUBLE_EQ(gableInstance_getTransform(storedInstance)[0], 1.0);

    // The caller's own objects are still released as before.
    gableScene_addNode(scene, &made, 0);
    gableScene_addGeom(scene, &sphere, 0);
    gableScene_addInstance(scene, &instance, nullptr, 0);
    EXPECT_TRUE(!made && !sphere && !instance);
    gableScene_release(&scene);
}

// A share holds what the host owns and watches what an owner holds: the
// watch ends when the owner lets the object go.
TEST_F(SharedNodeLibrary, SharesHoldOwnedObjectsAndWatchBorrowedOnes)
{
    gable_onode_t root = gableNode_create("material", "generic", "m");
    // With false a share only watches, and that needs an owner to exist already.
    EXPECT_EQ(gableShare_node(root, false), nullptr); // nothing holds it yet
    // With true the share becomes an owner itself, so root lives as long as held does.
    gable_share_t held = gableShare_node(root, true);
    ASSERT_TRUE(gableShare_alive(held) && gableShare_holds(held));
    int32_t count = 0;
    gable_onode_t child = gableNode_children(root, &count)[0];
    gable_share_t watched = gableShare_node(child, false);
    gable_share_t watchedRoot = gableShare_watch(held);
    ASSERT_TRUE(gableShare_alive(watched) && !gableShare_holds(watched));

    // Replacing the child lets the old one go.
    gable_onode_t other = gableNode_create(gableNode_className(child), "lambertian", gableNode_name(child));
    ASSERT_NE(gableNode_setChild(root, other), nullptr);
    gableNode_release(&other);
    EXPECT_FALSE(gableShare_alive(watched));
    gableShare_release(&watched);

    // The parent link of a child is the live node that holds it, or null.
    child = gableNode_children(root, &count)[0];
    EXPECT_EQ(gableNode_parentNode(child), root);
    gable_onode_t clone = gableNode_clone(root);
    gable_share_t cloneHeld = gableShare_node(clone, true);
    gable_share_t childWatch = gableShare_node(child, false);
    // The holding share owns the node: its release function leaves it be.
    gable_onode_t alias = root;
    gableNode_release(&alias);
    EXPECT_TRUE(gableShare_alive(watchedRoot));
    gableShare_release(&held);
    EXPECT_FALSE(gableShare_alive(watchedRoot));
    // The clone shares the child, which outlives the root without a parent.
    EXPECT_TRUE(gableShare_alive(childWatch));
    // The clone still holds the child but does not become its parent.
    EXPECT_EQ(gableNode_parentNode(child), nullptr);
    // The clone was the child's last holder, so the child goes with it.
    gableShare_release(&cloneHeld);
    EXPECT_FALSE(gableShare_alive(childWatch));
    // A watch whose object is gone still has to be released itself.
    gableShare_release(&childWatch);
    gableShare_release(&watchedRoot);
    EXPECT_EQ(watchedRoot, nullptr);

    // Geometries and instances of a scene are watched the same way.
    gable_scene_t scene = gableScene_create("s");
    gable_geom_t sphere = gableSphere_create("ball", 1.f, false);
    // The scene owns what addGeom returns, so a watch can be made from it directly.
    gable_share_t ball = gableShare_geometry(gableScene_addGeom(scene, &sphere, 0), false);
    gable_instance_t instance = gableInstance_create();
    gable_share_t placed = gableShare_instance(gableScene_addInstance(scene, &instance, nullptr, 0), false);
    ASSERT_TRUE(gableShare_alive(ball) && gableShare_alive(placed));
    // Emptying the scene ends both watches, although the scene itself lives on.
    gableScene_clear(scene);
    EXPECT_FALSE(gableShare_alive(ball) || gableShare_alive(placed));
    gableShare_release(&ball);
    gableShare_release(&placed);
    gableScene_release(&scene);
}

// --- the library's reading tells why -----------------------------------------

TEST_F(SharedNodeLibrary, DocumentsThatCannotBeReadSayWhyThroughTheLog)
{
    struct Case
    {
        std::string document;
        int type;
        std::string part;
        bool read;
    };
    const std::string head = "<?xml version=\"1.0\"?><lyricroot version=\"12.2.8\">";
    // The first two documents are refused with an error. A bad parameter is only a warning, and
    // the rest of the document is still read.
    const std::vector<Case> cases = {
        {"not a scene", kError, "Format error", false},
        {head + "<bsdf type=\"nosuchtype\" name=\"b\"/></lyricroot>", kError, "Wrong bsdf type", false},
        {head + "<bsdf type=\"phong\" name=\"b\" colour=\"red\"/></lyricroot>", kWarning,
         "Bad parameter : colour=\"red\"", true},
        {head + "<bsdf type=\"phong\" name=\"b\" ior=\"nan\"/></lyricroot>", kWarning, "Bad parameter : ior=\"nan\"",
         true},
    };
    // Has to be paired with the call that ends the capture. The loop uses only checks that let the
    // test go on, so that call is always reached.
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        // Emptied for each document, so a message from an earlier one cannot satisfy the check.
        HostLog::instance().take();
        gable_scene_t scene = gableScene_create("r");
        EXPECT_EQ(gableScene_readFromChar(scene, c.document.data(), static_cast<uint32_t>(c.document.size())),
                  c.read);
        // The texts are taken only when the check fails, to show what was logged instead.
        EXPECT_TRUE(HostLog::instance().has(c.type, c.part)) << HostLog::instance().take();
        gableScene_release(&scene);
    }
    // Nothing of it went to standard output.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
