/*
 * Exercises instances through the C API: their transform, geometry name, material and
 * serialisation. The tests set a property, read it back at once and often again from a copy, which
 * must stay usable after its source is released. A transform is 16 doubles row by row, with the
 * translation at indices 3, 7 and 11. Ownership is the main rule to keep in mind: setting a
 * material can take the caller's node away, depending on a flag and on whether the node was
 * accepted.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "nodelib/gablenode_c.h"
#include "tests/nodelib/capi_helpers.h"
#include "tests/nodelib/testschema.h"

namespace {

class InstanceCApiTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerTestSchema(); }
};

// Copies the 16 values out of the instance's own array, so the result stays as it was when the
// instance is changed or released later. Comparing the arrays is exact, with no tolerance.
std::array<double, 16> matrixOf(gable_instance_t i)
{
    const double* m = gableInstance_getTransform(i);
    std::array<double, 16> out{};
    std::copy(m, m + 16, out.begin());
    return out;
}

const std::array<double, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST_F(InstanceCApiTest, ANewInstanceHasTheIdentityNoGeometryNameAndNoMaterial)
{
    gable_instance_t i = gableInstance_create();
    EXPECT_EQ(matrixOf(i), identity);
    EXPECT_STREQ(gableInstance_geometryName(i), "");
    EXPECT_EQ(gableInstance_material(i), nullptr);
    gableInstance_setGeometryName(i, "mesh1");
    EXPECT_STREQ(gableInstance_geometryName(i), "mesh1");
    gableInstance_release(&i);
    EXPECT_EQ(i, nullptr);
    // The handle is null by now, and releasing it again must do nothing.
    gableInstance_release(&i);
}

TEST_F(InstanceCApiTest, PlacementsReplaceEachOtherAndIgnoreTheLastRow)
{
    gable_instance_t i = gableInstance_create();
    // Scales of 2, 3 and 4 with the translation 5, 6, 7. The nines stand in the last row, which
    // comes back as 0, 0, 0, 1.
    const double first[16] = {2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7, 9, 9, 9, 9};
    gableInstance_setTransform(i, first);
    EXPECT_EQ(matrixOf(i), (std::array<double, 16>{2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7, 0, 0, 0, 1}));

    // A rotation about z by 90 degrees with another translation: the first
    // placement leaves no trace.
    const double second[16] = {0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
    // Composing the two would show at index 1: it would be -3 or -2, depending on the order, in
    // place of -1.
    gableInstance_setTransform(i, second);
    EXPECT_EQ(matrixOf(i), (std::array<double, 16>{0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}));

    // The array is the instance's own: the same block on every call.
    EXPECT_EQ(gableInstance_getTransform(i), gableInstance_getTransform(i));
    gable_instance_t copy = gableInstance_copy(i);
    EXPECT_EQ(matrixOf(copy), matrixOf(i));
    gableInstance_release(&copy);
    gableInstance_release(&i);
}

TEST_F(InstanceCApiTest, MaterialsAreDeepCopiesAndTheKeepFlagsLowByteDecides)
{
    gable_instance_t i = gableInstance_create();
    struct Case
    {
        int keep;
        bool callerKeepsNode;
    };
    // Only the low byte counts, and any value but 0 in it means keep: 256 acts like 0, and 2 acts
    // like 1. Without keep the call consumes the node and sets the caller's variable to null.
    for (const Case& c : {Case{0, false}, Case{256, false}, Case{2, true}, Case{1, true}}) {
        SCOPED_TRACE(c.keep);
        gable_onode_t node = gableNode_create("material", "generic", "m");
        const gable_onode_t before = node;
        gableInstance_setMaterial(i, &node, 1, c.keep);
        EXPECT_EQ(node != nullptr, c.callerKeepsNode);
        gable_onode_t held = gableInstance_material(i);
        ASSERT_NE(held, nullptr);
        EXPECT_NE(held, before);
        // The stored copy answers to "material", not to the "m" its source was created with.
        EXPECT_STREQ(gableNode_name(held), "material");
        // Frees the node where it was kept and does nothing where the call has already nulled the
        // variable.
        gableNode_release(&node);
    }
    // Only a material node can be an instance's material.
    const gable_onode_t kept = gableInstance_material(i);
    gable_onode_t filter = gableNode_create("filter", "gain", "f");
    // Keep is 0 here, yet the refused node stays with the caller, who must still release it.
    // Ownership passes only when the material is accepted.
    gableInstance_setMaterial(i, &filter, 0, 0);
    EXPECT_NE(filter, nullptr);
    EXPECT_EQ(gableInstance_material(i), kept);
    gableNode_release(&filter);
    // A copy shares the material node.
    gable_instance_t copy = gableInstance_copy(i);
    EXPECT_EQ(gableInstance_material(copy), gableInstance_material(i));
    // The copy must keep the shared material alive by itself.
    gableInstance_release(&i);
    EXPECT_STREQ(gableNode_name(gableInstance_material(copy)), "material");

    // The fallback flag reaches the document.
    int32_t size = 0;
    testing::internal::CaptureStdout();
    // The flag was 1 in the accepted calls and 0 in the refused one, so the true expected below
    // also shows that a refusal leaves it alone and that the copy carries it.
    char* doc = gableInstance_serialize(copy, 0, &size);
    const std::string xml = takeChars(doc, size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ".lyxml\n");
    EXPECT_NE(xml.find("matfb=\"true\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<material"), std::string::npos) << xml;
    gableInstance_release(&copy);
}

TEST_F(InstanceCApiTest, BinarySerialisationPrintsItsFormat)
{
    gable_instance_t i = gableInstance_create();
    gableInstance_setGeometryName(i, "g");
    int32_t size = 0;
    testing::internal::CaptureStdout();
    char* doc = gableInstance_serialize(i, 1, &size);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ".lybin\n");
    ASSERT_GT(size, 0);
    // Taken by its size, as a binary document need not end at its first zero byte.
    const std::string bytes = takeChars(doc, size);
    EXPECT_EQ(bytes.find("<lyricroot"), std::string::npos);
    gableInstance_release(&i);
}

} // namespace
