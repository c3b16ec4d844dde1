/*
 * Checks how the C interface lends, converts and changes the parameters of nodes made from the
 * test schema. The tests create a node, look a parameter up by name in its list, then read or set
 * it through the handle found. Expected names and numbers come from the schema the fixture
 * registers, so a change there has to be matched here. Parameter handles are borrowed, so the node
 * has to outlive them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "nodelib/gablenode_c.h"
#include "tests/nodelib/capi_helpers.h"
#include "tests/nodelib/testschema.h"

namespace {

class ParameterCApiTest : public ::testing::Test
{
protected:
    // Registration comes once, before the first test of the suite, since the tests ask
    // gableNode_create for classes and types by name.
    static void SetUpTestSuite() { registerTestSchema(); }

    // The named parameter of a node's list (the list is cached per node).
    static gable_parameter_t param(gable_onode_t node, const char* name)
    {
        // Returns the first handle whose name matches. A miss is recorded as a non-fatal failure,
        // so the calling test runs on with a null handle.
        uint32_t count = 0;
        gable_parameter_t* all = gableNode_getParameters(node, &count);
        for (uint32_t i = 0; i < count; ++i)
            if (std::string(gableParameter_name(all[i])) == name)
                return all[i];
        ADD_FAILURE() << "no parameter " << name;
        return nullptr;
    }
};

TEST_F(ParameterCApiTest, KindsAndDescribedFieldsAreReadAsDescribed)
{
    OwnedNode bsdf(gableNode_create("bsdf", "lambertian", "b"));
    gable_parameter_t gain = param(bsdf.n, "gain");
    // The kind codes are written as plain numbers, so these tests pin their values too: 2 is real,
    // 3 integer, 8 vector, 9 rgb, 10 choice, 11 table, 13 and 14 the 2x2 and 3x3 matrices.
    EXPECT_EQ(gableParameter_type(gain), 2u);
    EXPECT_DOUBLE_EQ(gableParameter_realValue(gain), 0.5);
    EXPECT_DOUBLE_EQ(gableParameter_realMin(gain), 0.0);
    EXPECT_DOUBLE_EQ(gableParameter_realMax(gain), 10.0);
    EXPECT_EQ(gableParameter_realDecimals(gain), 2u);
    EXPECT_STREQ(gableParameter_realUnit(gain), "%");
    // Described without steps: automatic.
    EXPECT_TRUE(gableParameter_realIsAutoSteps(gain));
    EXPECT_FALSE(gableParameter_realIsLinSteps(gain));
    EXPECT_FALSE(gableParameter_realIsLogSteps(gain));

    OwnedNode output(gableNode_create("output", "rgb", "o"));
    gable_parameter_t quality = param(output.n, "quality");
    EXPECT_EQ(gableParameter_type(quality), 3u);
    EXPECT_EQ(gableParameter_integerValue(quality), 90);
    EXPECT_EQ(gableParameter_integerMin(quality), 0);
    EXPECT_EQ(gableParameter_integerMax(quality), 100);
    EXPECT_TRUE(gableParameter_boolValue(param(output.n, "enabled")));
    EXPECT_STREQ(gableParameter_labelValue(param(output.n, "note")), "A label");
    EXPECT_STREQ(gableParameter_stringValue(param(output.n, "title")), "none");
    gable_parameter_t axis = param(output.n, "axis");
    EXPECT_EQ(gableParameter_type(axis), 8u);
    EXPECT_TRUE(gableParameter_vectorNormalized(axis));
    EXPECT_FLOAT_EQ(gableParameter_vectorValue(axis)[2], 1.f);
    EXPECT_EQ(gableParameter_type(param(output.n, "link")), 5u);
    EXPECT_EQ(gableParameter_type(param(output.n, "tint")), 12u);

    OwnedNode image(gableNode_create("image", "file", "i"));
    gable_parameter_t path = param(image.n, "path");
    ASSERT_EQ(gableParameter_pathExtensionSize(path), 2u);
    EXPECT_STREQ(gableParameter_pathExtension(path, 0), "png");
    EXPECT_STREQ(gableParameter_pathExtension(path, 1), "jpg");

    OwnedNode uniform(gableNode_create("filtershader", "uniform", "u"));
    gable_parameter_t rgb = param(uniform.n, "value");
    EXPECT_EQ(gableParameter_type(rgb), 9u);
    EXPECT_FLOAT_EQ(gableParameter_rgbValue(rgb)[1], 0.5f);
}

TEST_F(ParameterCApiTest, SetValueConvertsAndClampsAndValueReturnsAnOwnedCopy)
{
    OwnedNode bsdf(gableNode_create("bsdf", "lambertian", "b"));
    gable_parameter_t gain = param(bsdf.n, "gain");
    // 1e9 lies far above the maximum of 10, yet setting it succeeds: the value is clamped to 10.0
    // instead of being refused.
    OwnedValue huge(gableValue_create_double(1e9));
    EXPECT_TRUE(gableParameter_setValue(gain, huge.v));
    EXPECT_DOUBLE_EQ(gableParameter_realValue(gain), 10.0);
    // A string is converted to the parameter's own kind, so the value read back is a double (code
    // 6) and not a string.
    OwnedValue text(gableValue_create_c_str("0.25"));
    EXPECT_TRUE(gableParameter_setValue(gain, text.v));
    OwnedValue current(gableParameter_value(gain));
    EXPECT_EQ(gableValue_type(current.v), 6u);
    EXPECT_DOUBLE_EQ(gableValue_get_double(current.v)[0], 0.25);
}

TEST_F(ParameterCApiTest, RecursiveSearchLooksOnlyIntoTheSelectedChoice)
{
    OwnedNode bsdf(gableNode_create("bsdf", "lambertian", "b"));
    gable_parameter_t mode = param(bsdf.n, "mode");
    ASSERT_EQ(gableParameter_type(mode), 10u);
    ASSERT_EQ(gableParameter_choicesSize(mode), 2u);
    EXPECT_STREQ(gableParameter_choiceName(mode, 0), "a");
    EXPECT_STREQ(gableParameter_choiceName(mode, 1), "b");
    EXPECT_EQ(gableParameter_choiceParametersSize(mode, 1), 2u);
    EXPECT_STREQ(gableParameter_name(gableParameter_choiceParameter(mode, 1, 0)), "y");
    // Choice b holds two parameters, so index 2 is the first past its end, and 5 is past the two
    // choices. Both raise a C++ exception through the C function, so callers cannot wait for a
    // null result.
    EXPECT_THROW(gableParameter_choiceParameter(mode, 1, 2), std::out_of_range);
    EXPECT_THROW(gableParameter_choiceParameter(mode, 5, 0), std::out_of_range);

    // Choice b is selected: y and, through the nested choice, z are found.
    EXPECT_EQ(gableParameter_findRecursive(mode, "mode"), mode);
    EXPECT_STREQ(gableParameter_name(gableParameter_findRecursive(mode, "y")), "y");
    EXPECT_EQ(gableParameter_integerValue(gableParameter_findRecursive(mode, "z")), 3);
    // x belongs to choice a, which is not selected. A miss gives a placeholder handle of kind 0,
    // not null, and another unknown name gives the same one, so callers have to test the kind.
    gable_parameter_t missing = gableParameter_findRecursive(mode, "x");
    EXPECT_EQ(gableParameter_type(missing), 0u);
    EXPECT_STREQ(gableParameter_name(missing), "");
    EXPECT_EQ(gableParameter_findRecursive(mode, "nothing"), missing);

    OwnedValue y(gableValue_create_double(4.0));
    EXPECT_TRUE(gableParameter_setValueRecursive(mode, "y", y.v));
    EXPECT_DOUBLE_EQ(gableParameter_realValue(gableParameter_findRecursive(mode, "y")), 4.0);

    // Choosing a turns the result round: x becomes reachable, y is no longer found, and a
    // recursive set of y reports false.
    OwnedValue a(gableValue_create_c_str("a"));
    EXPECT_TRUE(gableParameter_setValue(mode, a.v));
    EXPECT_STREQ(gableParameter_name(gableParameter_findRecursive(mode, "x")), "x");
    EXPECT_EQ(gableParameter_type(gableParameter_findRecursive(mode, "y")), 0u);
    EXPECT_FALSE(gableParameter_setValueRecursive(mode, "y", y.v));
}

TEST_F(ParameterCApiTest, MatrixElementsFollowEachKindsIndexOrder)
{
    OwnedNode output(gableNode_create("output", "rgb", "o"));
    gable_parameter_t uv = param(output.n, "uv");
    ASSERT_EQ(gableParameter_type(uv), 13u);
    // The 2x2 kind puts element (i, j) at list index i + 2 * j: (1, 0) reads index 1, which holds
    // 2, and (0, 1) reads index 2, which holds 3.
    const float four[4] = {1.f, 2.f, 3.f, 4.f};
    OwnedValue m2(gableValue_create_vec_float(four, 4));
    ASSERT_TRUE(gableParameter_setValue(uv, m2.v));

    OwnedNode texture(gableNode_create("filtershader", "texture", "t"));
    gable_parameter_t uvtran = param(texture.n, "uvtran");
    ASSERT_EQ(gableParameter_type(uvtran), 14u);
    // The 3x3 kind runs the other way, with (i, j) at index 3 * i + j: (1, 0) reads index 3, which
    // holds 4, and (0, 1) reads index 1, which holds 2.
    const float nine[9] = {1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f};
    OwnedValue m3(gableValue_create_vec_float(nine, 9));
    ASSERT_TRUE(gableParameter_setValue(uvtran, m3.v));

    struct Case
    {
        bool mat3;
        uint8_t i, j;
        float expected; // NaN: out of range
    };
    const float nan = std::nanf("");
    // Each index is held to its own range, not just the combined position. In the 2x2 case (2, 0)
    // would land on index 2, and in the 3x3 case (0, 3) on index 3, both inside the list, yet NaN
    // is expected.
    for (const Case& c : {Case{false, 0, 0, 1.f}, Case{false, 1, 0, 2.f}, Case{false, 0, 1, 3.f},
                          Case{false, 1, 1, 4.f}, Case{false, 2, 0, nan}, Case{false, 0, 255, nan},
                          Case{true, 0, 1, 2.f}, Case{true, 1, 0, 4.f}, Case{true, 2, 2, 9.f},
                          Case{true, 0, 3, nan}, Case{true, 3, 0, nan}}) {
        SCOPED_TRACE(std::string(c.mat3 ? "3x3 " : "2x2 ") + std::to_string(c.i) + "," + std::to_string(c.j));
        const float got = c.mat3 ? gableParameter_mat3Value(uvtran, c.i, c.j) : gableParameter_mat2Value(uv, c.i, c.j);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << got;
        else
            EXPECT_FLOAT_EQ(got, c.expected);
    }
}

TEST_F(ParameterCApiTest, TheTableHandleIsTheParametersOwnTable)
{
    OwnedNode spectrum(gableNode_create("spectrum", "tabulated", "s"));
    gable_parameter_t data = param(spectrum.n, "data");
    ASSERT_EQ(gableParameter_type(data), 11u);
    ASSERT_EQ(gableParameter_tableColumnParamsSize(data), 2u);
    EXPECT_STREQ(gableParameter_name(gableParameter_tableColumnParam(data, 0)), "wl");
    EXPECT_DOUBLE_EQ(gableParameter_realMax(gableParameter_tableColumnParam(data, 1)), 100.0);

    // This handle belongs to the parameter and is not released here. The row inserted through it
    // must show up in the value read from the parameter afterwards, which a detached copy would
    // not give.
    gable_tablevalue_t table = gableParameter_tableValues(data);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(gableTableValue_numColumns(table), 2u);
    OwnedValue wl(gableValue_create_double(6e-7));
    gableTableValue_insert(table, "wl", 0, wl.v);

    OwnedValue now(gableParameter_value(data));
    ASSERT_EQ(gableValue_type(now.v), 9u);
    EXPECT_EQ(gableTableValue_numRows(gableValue_get_table(now.v)), 1u);
}

} // namespace
