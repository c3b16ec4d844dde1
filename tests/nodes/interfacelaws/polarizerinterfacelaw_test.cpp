/*
 * Follows the polarizer law from its parameters to the Mueller matrices it returns. The helper
 * polarizer() sets parameters on a new law and prepares it, after which the tests read the
 * finished matrix, the gain and any logged warnings. Evaluation is then checked at path vertices,
 * where the chosen axes decide how the matrix is turned into the frames of the two directions. The
 * last two tests work on unprepared laws: one covers accepted and rejected parameter values, the
 * other the round trip through both document formats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/interfacelaws/polarizerinterfacelaw.h"
#include "tests/nodes/interfacelaws/lawtesting.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

using namespace LawTesting;

namespace {

// Inherits the type registration, which reading a law back from a document needs.
class Polarizer : public RegisteredLaws
{
};

// Both strings must match the logged text exactly, including the space before the exclamation
// mark. If the wording changed, the checks that a warning is absent would still pass; only the
// case with m11 = 2 would notice.
const std::string notPassive = "Mueller Matrix is maybe not passive !";
const std::string notPure = "Mueller Matrix is maybe not pure !";

using Vec3f = GableMath::Vec3<float>;

// A vertex on a surface facing z, with oblique directions on both sides.
struct ObliqueVertex : Vertex
{
    // The normal is z, and the two directions have z components of opposite sign, so they lie on
    // opposite sides of the surface. Both are also tilted in x and y, which keeps the frames from
    // lining up with the tangent axes by accident.
    ObliqueVertex()
    {
        b.normal = Vec3f(0.f, 0.f, 1.f);
        b.tangent = Vec3f(1.f, 0.f, 0.f);
        b.bitangent = Vec3f(0.f, 1.f, 0.f);
        b.kE = Vec3f(0.3f, 0.1f, 0.95f).normalized();
        b.kL = Vec3f(-0.2f, 0.35f, -0.9f).normalized();
    }
};

// Applies the parameters in the given order and then prepares the law. Preparation must come last
// because the matrix and gain read by the tests have to reflect the parameters. To catch warnings,
// open a LogScope before calling this.
std::shared_ptr<PolarizerInterfaceLaw> polarizer(std::vector<std::pair<const char*, GableTypes::Value>> params)
{
    auto law = std::make_shared<PolarizerInterfaceLaw>("intlaw");
    for (const auto& [name, value] : params)
        EXPECT_TRUE(law->setParameter(name, value)) << name;
    EXPECT_TRUE(prepared(*law));
    return law;
}

// The values are listed row by row: number 6 is row 1, column 2. Only as many entries as are
// passed get compared, so a full check needs all 16.
void expectMatrix(const GableMath::Mat4<float>& m, std::initializer_list<float> rows)
{
    int i = 0;
    for (float v : rows) {
        EXPECT_NEAR(m(i / 4, i % 4), v, 1e-6) << "entry " << i;
        ++i;
    }
}

Mueller product(const Mueller& a, const Mueller& b) { return a * b; }

} // namespace

TEST_F(Polarizer, DefaultsAndModes)
{
    // Opened before the law is built, so that the two checks for absent warnings cover its
    // preparation.
    LogScope log;
    auto law = polarizer({});
    expectMatrix(law->muellerMatrix, {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(law->xyz.x, 1.f);
    EXPECT_EQ(law->xyz.y, 0.f);
    EXPECT_EQ(law->gain, 1.f);
    EXPECT_FALSE(log.contains(notPassive));
    EXPECT_FALSE(log.contains(notPure));
    EXPECT_TRUE(law->fixedChildren().empty());
    ObliqueVertex v;
    const SD s = incidence(1.f, 1.5f, 0.3);
    // By default the law works in transmission: it reflects nothing, and both overloads of the
    // sampling ratio give 0, so reflection is never chosen.
    expectDiagonal(law->muellerR(s, v.ctx(), false), 0.0, 0.0);
    EXPECT_EQ(law->importanceRefTransRatio(v.ctx(), 1.f, 1.5f, 0.5f, 0.4f, false), 0.f);
    EXPECT_EQ(law->importanceRefTransRatio(v.ctx(), 1.f, 0.5f, false), 0.f);
    EXPECT_EQ(law->decay(v.ctx(), true, 0.5f, false), 1.f);
    // In transmission mode the first flag decides between the gain and 0. In reflection mode,
    // below, both values of the flag give the gain.
    EXPECT_EQ(law->decay(v.ctx(), false, 0.5f, false), 0.f);

    // The multiplier scales the matrix and the gain alike: entries of 0.5 become 0.25, and the
    // gain drops from 1 to 0.5.
    auto mirror = polarizer({{"mode", GableTypes::Value("reflection")}, {"multiplier", GableTypes::Value("0.5")}});
    expectDiagonal(mirror->muellerT(s, v.ctx(), false), 0.0, 0.0);
    EXPECT_EQ(mirror->importanceRefTransRatio(v.ctx(), 1.f, 1.5f, 0.5f, 0.4f, false), 1.f);
    EXPECT_EQ(mirror->decay(v.ctx(), false, 0.5f, false), 0.5f);
    EXPECT_EQ(mirror->decay(v.ctx(), true, 0.5f, false), 0.5f);
    expectMatrix(mirror->muellerMatrix, {0.25f, 0.25f, 0, 0, 0.25f, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The matrix does not depend on the wavelength.
    const Mueller m = mirror->muellerR(s, v.ctx(), false);
    // The largest and smallest lane can only be equal if all lanes hold the same value.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.e[i].hmax(), m.e[i].hmin());
}

// Subtypes against their textbook matrices, and the two checks.
TEST_F(Polarizer, SubtypesAndChecks)
{
    // One row of the table: the parameters to set, the expected matrix row by row, the expected
    // warnings and the expected gain. The parameter list must not be empty, because its first
    // value labels the trace.
    struct Case
    {
        std::vector<std::pair<const char*, GableTypes::Value>> params;
        std::vector<float> matrix;
        bool passiveWarning, pureWarning;
        float gain;
    };
    // Cosine and sine of 60 degrees. The rotator reaches them with phi = 30, since it acts by
    // twice the angle, and the retarder with a phase of 60 directly.
    const float c60 = 0.5f, s60 = std::sqrt(3.f) / 2;
    // The gains match the largest share of intensity the matrix can pass, m00 plus the length of
    // the rest of the first row, and stop at 1. For linearcustom the entries are (0.81 + 0.25) / 2
    // = 0.53, (0.81 - 0.25) / 2 = 0.28 and 0.9 * 0.5 = 0.45, so the gain is 0.53 + 0.28 = 0.81.
    // The matrix with m11 = 2 would pass more light than it receives, and its gain is held at 1.
    const std::vector<Case> cases = {
        {{{"subtype", GableTypes::Value("null")}}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false, false, 1},
        {{{"subtype", GableTypes::Value("muellermatrix")}}, std::vector<float>(16, 0.f), false, false, 0},
        {{{"subtype", GableTypes::Value("muellermatrix")}, {"m11", GableTypes::Value("2")}},
         {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, true, 1},
        {{{"subtype", GableTypes::Value("diattenuator")}, {"px", GableTypes::Value("1")}},
         {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, false, 1},
        {{{"subtype", GableTypes::Value("diattenuator")}, {"px", GableTypes::Value("1")}, {"py", GableTypes::Value("1")}},
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false, false, 1},
        // Amplitude transmissions: intensities 0.81 and 0.25.
        {{{"subtype", GableTypes::Value("linearcustom")}, {"px", GableTypes::Value("0.9")}, {"py", GableTypes::Value("0.5")}},
         {0.53f, 0.28f, 0, 0, 0.28f, 0.53f, 0, 0, 0, 0, 0.45f, 0, 0, 0, 0, 0.45f}, false, false, 0.81f},
        // The rotator turns the polarisation plane by phi: Q, U by 2 phi.
        {{{"subtype", GableTypes::Value("rotator")}, {"phi", GableTypes::Value("30")}},
         {1, 0, 0, 0, 0, c60, s60, 0, 0, -s60, c60, 0, 0, 0, 0, 1}, false, true, 1},
        {{{"subtype", GableTypes::Value("linearretarder")}, {"phase", GableTypes::Value("60")}},
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, c60, -s60, 0, 0, s60, c60}, false, true, 1},
        {{{"subtype", GableTypes::Value("quarterwaveplate")}}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0}, false, false, 1},
        {{{"value", GableTypes::Value("halfwaveplate")}, {"F", GableTypes::Value("0.5")}},
         {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, -0.5f}, false, false, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.front().second.toString());
        // A new scope for each case, opened before the law is prepared, ties the warnings to that
        // case.
        LogScope log;
        auto law = polarizer(c.params);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(law->muellerMatrix(i / 4, i % 4), c.matrix[i], 1e-6) << "entry " << i;
        EXPECT_EQ(log.contains(notPassive), c.passiveWarning);
        EXPECT_NEAR(law->gain, c.gain, 1e-6);
        // Exact comparison: rotations by angles whose sines are not exact in
        // floats may or may not be reported; only those are not asserted.
        if (!c.pureWarning) {
            EXPECT_FALSE(log.contains(notPure));
        } else if (c.passiveWarning) {
            // Only the case with m11 = 2 gets here. The rotator and the linear retarder expect no
            // passivity warning, so for them neither branch asserts anything about purity.
            EXPECT_TRUE(log.contains(notPure));
        }
    }
}

// Linear polarizers in the vertex frames: an ideal polarizer whatever the
// axis; straight through, idempotent, and crossed ones pass nothing.
TEST_F(Polarizer, AxesInTheVertexFrames)
{
    ObliqueVertex v;
    const SD s = incidence(1.f, 1.f, 0.3);
    for (auto [axes, angle] : {std::pair{"uv", "0"}, {"uv", "35"}, {"xy", "10"}, {"xz", "70"}, {"yz", "-20"}}) {
        SCOPED_TRACE(testing::Message() << axes << " " << angle);
        auto a = polarizer({{"axes", GableTypes::Value(axes)}, {"theta", GableTypes::Value(angle)}});
        const Mueller ma = a->muellerT(s, v.ctx(), false);
        // Unpolarised light loses half; the diattenuation stays complete.
        for (int k : {0, 7}) {
            // Turning the axis moves weight between m01 and m02 but keeps the sum of their
            // squares. For an ideal polarizer that sum equals m00 squared, 0.5 * 0.5 = 0.25, and
            // m03 stays 0 because a rotation adds no circular part.
            EXPECT_NEAR(ma(0, 0)[k], 0.5, 1e-6);
            EXPECT_NEAR(ma(0, 1)[k] * ma(0, 1)[k] + ma(0, 2)[k] * ma(0, 2)[k], 0.25, 1e-5);
            EXPECT_NEAR(ma(0, 3)[k], 0.0, 1e-6);
        }
    }
    // The same axis on both sides of a vertex whose two directions are
    // opposite (straight through): idempotent, crossed gives nothing.
    Vertex straight;
    straight.b.normal = Vec3f(0.f, 0.f, 1.f);
    straight.b.tangent = Vec3f(1.f, 0.f, 0.f);
    straight.b.bitangent = Vec3f(0.f, 1.f, 0.f);
    straight.b.kE = Vec3f(0.f, 0.f, 1.f);
    straight.b.kL = Vec3f(0.f, 0.f, -1.f);
    // The second axis has to be at right angles to the first. For "xy" and "uv" this comes from
    // the angles, 25 + 90 = 115. For "x" and "y" it comes from the axes themselves: the product
    // can only vanish if "x" ignores the 25 degrees it is given.
    for (auto [first, second] : {std::pair{"x", "y"}, {"xy", "xy"}, {"uv", "uv"}}) {
        SCOPED_TRACE(first);
        auto x = polarizer({{"axes", GableTypes::Value(first)}, {"theta", GableTypes::Value("25")}});
        // The std::string makes the comparison below one of contents; comparing the const char
        // pointers would compare addresses.
        auto y = polarizer({{"axes", GableTypes::Value(second)},
                            {"theta", GableTypes::Value(std::string(second) == "y" ? "0" : "115")}});
        const Mueller mx = x->muellerT(s, straight.ctx(), false), my = y->muellerT(s, straight.ctx(), false);
        const Mueller xx = product(mx, mx), xy = product(mx, my);
        // Looking at lane 0 is enough, as the matrix is the same for every wavelength.
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(xx.e[i][0], mx.e[i][0], 1e-5) << i;
            EXPECT_NEAR(xy.e[i][0], 0.0, 1e-5) << i;
        }
    }
    // "sp": the matrix as it is.
    auto sp = polarizer({{"axes", GableTypes::Value("sp")}, {"subtype", GableTypes::Value("quarterwaveplate")}});
    const Mueller q = sp->muellerT(s, v.ctx(), false);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(q.e[i][3], sp->muellerMatrix(i / 4, i % 4)) << i;
}

TEST_F(Polarizer, SettingParameters)
{
    // One unprepared law is used for the whole test, so values carry over from one check to the
    // next. Several checks rely on this to tell a kept value from an overwritten one.
    PolarizerInterfaceLaw law("intlaw");
    // Keywords are case-sensitive, and a rejected one leaves the setting as it was. This holds for
    // mode, subtype and axes alike.
    EXPECT_FALSE(law.setParameter("mode", GableTypes::Value("Reflection")));
    EXPECT_FALSE(law.reflectionMode);
    EXPECT_TRUE(law.setParameter("mode", GableTypes::Value("reflection")));
    EXPECT_TRUE(law.reflectionMode);
    EXPECT_TRUE(law.setParameter("value", GableTypes::Value("rotator")));
    EXPECT_EQ(law.subtype, PolarizerInterfaceLaw::Rotator);
    EXPECT_FALSE(law.setParameter("subtype", GableTypes::Value("Rotator")));
    EXPECT_EQ(law.subtype, PolarizerInterfaceLaw::Rotator);
    EXPECT_FALSE(law.setParameter("axes", GableTypes::Value("w")));
    EXPECT_EQ(law.axes, PolarizerInterfaceLaw::UV);
    // The value to set, the vector expected afterwards, and whether the call should succeed.
    struct XyzCase
    {
        GableTypes::Value value;
        float x, y, z;
        bool ok;
    };
    // A failed call still overwrites the vector: components read before the error are stored and
    // the others become 0. "1 2" leaves (1, 2, 0), and "1,2,3" stops at the comma and leaves (1,
    // 0, 0), as only white space separates numbers. The two-element list follows a successful row,
    // so its zeros prove a reset.
    for (const XyzCase& c : {XyzCase{GableTypes::Value("1 2"), 1, 2, 0, false},
                             {GableTypes::Value("1,2,3"), 1, 0, 0, false},
                             {GableTypes::Value(" 0.5\t-2 3e1"), 0.5f, -2, 30, true},
                             {GableTypes::Value(std::vector<double>{0.25, 0.5, 2.0}), 0.25f, 0.5f, 2, true},
                             {GableTypes::Value(std::vector<int>{1, 2}), 0, 0, 0, false},
                             {GableTypes::Value(true), 0, 0, 0, false}}) {
        SCOPED_TRACE(c.value.toString());
        EXPECT_EQ(law.setParameter("xyz", c.value), c.ok);
        EXPECT_EQ(law.xyz.x, c.x);
        EXPECT_EQ(law.xyz.y, c.y);
        EXPECT_EQ(law.xyz.z, c.z);
    }
    // Pairs a parameter name with the member it must write, so that one loop can cover the aliases
    // too.
    struct NumberCase
    {
        const char* name;
        float PolarizerInterfaceLaw::*field;
    };
    // Several names share a member: "phase" writes phi, while "factor" and "valabs" write
    // multiplier.
    for (const NumberCase& c : {NumberCase{"theta", &PolarizerInterfaceLaw::theta}, {"phi", &PolarizerInterfaceLaw::phi},
                                {"phase", &PolarizerInterfaceLaw::phi}, {"multiplier", &PolarizerInterfaceLaw::multiplier},
                                {"factor", &PolarizerInterfaceLaw::multiplier}, {"valabs", &PolarizerInterfaceLaw::multiplier},
                                {"px", &PolarizerInterfaceLaw::px}, {"py", &PolarizerInterfaceLaw::py}}) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(law.setParameter(c.name, GableTypes::Value("1.25")));
        EXPECT_EQ(law.*c.field, 1.25f);
        // Unlike the keywords, a number that cannot be read replaces the old value: 1.25 becomes
        // 0.
        EXPECT_FALSE(law.setParameter(c.name, GableTypes::Value("much")));
        EXPECT_EQ(law.*c.field, 0.f);
    }
    // Entry names count rows and columns from 1, the array from 0, so m34 is stored at 2 * 4 + 3 =
    // 11.
    EXPECT_TRUE(law.setParameter("m34", GableTypes::Value("-0.5")));
    EXPECT_EQ(law.entries[2 * 4 + 3], -0.5f);
    // Row 5 does not exist, "m1" lacks a column, and the gain is a result of preparation, not a
    // parameter.
    EXPECT_FALSE(law.setParameter("m50", GableTypes::Value("1")));
    EXPECT_FALSE(law.setParameter("m1", GableTypes::Value("1")));
    EXPECT_FALSE(law.setParameter("gain", GableTypes::Value("1")));
}

TEST_F(Polarizer, ParameterListAndDocument)
{
    auto law = std::make_shared<PolarizerInterfaceLaw>("intlaw");
    const ParameterList top = law->parameters();
    ASSERT_EQ(top.size(), 3u);
    // Mode, subtype and axes are set away from their defaults, so a setting lost on the way to the
    // document would show up after reading.
    ASSERT_TRUE(law->setParameter("mode", GableTypes::Value("reflection")));
    ASSERT_TRUE(law->setParameter("subtype", GableTypes::Value("muellermatrix")));
    ASSERT_TRUE(law->setParameter("axes", GableTypes::Value("xyz")));
    ASSERT_TRUE(law->setParameter("xyz", GableTypes::Value("0 0.6 0.8")));
    ASSERT_TRUE(law->setParameter("m11", GableTypes::Value("0.75")));
    ASSERT_TRUE(law->setParameter("m43", GableTypes::Value("-0.25")));
    ASSERT_TRUE(law->setParameter("multiplier", GableTypes::Value("0.5")));
    for (const char* format : {"lyxml", "lybin"}) {
        auto back = std::dynamic_pointer_cast<PolarizerInterfaceLaw>(readFirstNode(nodeDocument(*law, format)));
        // The ASSERT stops before a null pointer is used, which is what the cast gives for a node
        // of another type, and prints the document to help find the cause.
        ASSERT_TRUE(back) << format << "\n" << nodeDocument(*law, format);
        EXPECT_TRUE(back->reflectionMode);
        EXPECT_EQ(back->subtype, PolarizerInterfaceLaw::MuellerMatrix);
        EXPECT_EQ(back->axes, PolarizerInterfaceLaw::XYZ);
        // Floats are compared exactly, so both formats must keep every bit of a value such as
        // 0.6f.
        EXPECT_EQ(back->xyz.y, 0.6f);
        EXPECT_EQ(back->xyz.z, 0.8f);
        // The entries are stored as they were set: 0.75 comes back unscaled, with the multiplier
        // of 0.5 kept apart. The entry m43 is found at 3 * 4 + 2 = 14.
        EXPECT_EQ(back->entries[0], 0.75f);
        EXPECT_EQ(back->entries[14], -0.25f);
        EXPECT_EQ(back->multiplier, 0.5f);
        EXPECT_TRUE(back->fixedChildren().empty());
    }
}
