#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "nodelib/gablenode_c.h"

namespace {

std::string take(char* array, int32_t size)
{
    std::string s(array, static_cast<std::size_t>(size));
    freeCharArray(array);
    return s;
}

// Defined first: in a run of the whole binary it comes before any test
// that registers the description.
TEST(SharedNodeLibraryBeforeRegistration, CreationFailsAndSaysNoClassesAreRegistered)
{
    testing::internal::CaptureStdout();
    gable_onode_t node = gableNode_create("bsdf", "phong", "x");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(node, nullptr);
    EXPECT_NE(out.find("no registered classes"), std::string::npos) << out;
}

class SharedNodeLibrary : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { gableNode_register(); }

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
    EXPECT_NE(dlsym(RTLD_DEFAULT, "gableNode_create"), nullptr);
    EXPECT_NE(dlsym(RTLD_DEFAULT, "freeCharArray"), nullptr);
    // The library's C++ classes stay inside it.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "_ZN9GableNode18registerGableNodesEv"), nullptr);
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
    gable_onode_t* kids = gableNode_children(phong, &count);
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i)
        names.emplace_back(gableNode_name(kids[i]));
    EXPECT_EQ(names, (std::vector<std::string>{"diffuse", "specular", "exponent"}));
    gableNode_release(&phong);
    EXPECT_EQ(phong, nullptr);
}

TEST_F(SharedNodeLibrary, StepRulesOfRealParameters)
{
    gable_onode_t gain = gableNode_create("filter", "gain", "g");
    gable_onode_t camera = gableNode_create("instrument", "stdcam", "c");
    gable_onode_t glossy = gableNode_create("bsdf", "glossy", "b");
    ASSERT_TRUE(gain && camera && glossy);

    struct Case
    {
        gable_parameter_t p;
        bool autoSteps, lin, log;
        double increment;
    };
    for (const Case& c : {Case{param(gain, "gainev"), false, true, false, 0.5},
                          Case{param(camera, "fnumber"), false, false, true, 2.0},
                          Case{param(glossy, "ior"), true, false, false, 0.0}}) {
        SCOPED_TRACE(gableParameter_name(c.p));
        EXPECT_EQ(gableParameter_realIsAutoSteps(c.p), c.autoSteps);
        EXPECT_EQ(gableParameter_realIsLinSteps(c.p), c.lin);
        EXPECT_EQ(gableParameter_realIsLogSteps(c.p), c.log);
        EXPECT_DOUBLE_EQ(gableParameter_realLinStepIncrement(c.p), c.increment);
    }
    EXPECT_NEAR(gableParameter_realLogStepBase(param(camera, "fnumber")), 1.41421, 1e-9);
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
    gableNode_release(&glossy);
    gableScene_addNode(scene, &material, 0);

    const double v[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const float n[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const int32_t t[] = {0, 1, 2, 0, 2, 3};
    gable_geom_t mesh = gableMesh_create("quad", v, n, nullptr, 12, t, nullptr, 6);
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
    EXPECT_EQ(take(bytes, size), binary);

    uint32_t found = 0;
    gable_onode_t* bsdfs = gableScene_findNodes(back, "bsdf", "glossy", "", &found);
    ASSERT_EQ(found, 1u);
    EXPECT_DOUBLE_EQ(gableParameter_realValue(param(bsdfs[0], "ior")), 1.7);
    int32_t count = 0;
    gable_geom_t* meshes = gableScene_getMeshes(back, &count);
    ASSERT_EQ(count, 1);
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
    EXPECT_EQ(gableTableValue_columnIndex(nullptr, "x"), 0xFFFFFFFFu);
    EXPECT_EQ(gableTriColor_coords(nullptr), nullptr);
    EXPECT_STREQ(gableScene_name(nullptr), "");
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
    gableValue_release(&v);
    gableTableValue_release(&t);
    gableTriColor_release(&c);
    gableScene_release(&s);
    gableGeometry_release(&g);
    gableInstance_release(&i);
    EXPECT_TRUE(!v && !t && !c && !s && !g && !i);
}

} // namespace
