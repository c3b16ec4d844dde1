#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/lightsample.h"
#include "nodes/bsdfs/coateddiffusebsdf.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/interfacelaws/polarizerinterfacelaw.h"
#include "nodes/materials/idealreflectionpolarizermaterial.h"
#include "nodes/materials/idealtransmissionpolarizermaterial.h"
#include "tests/nodes/materials/materialtesting.h"

// The polarizer law and the ideal polarizer materials do to light what
// their Mueller matrix says, about their axis, whichever way the path was
// traced: a light path hands the light on, an eye path hands importance
// back, carried in frames right-handed about its own travel (the light's
// turned over). Both kinds of path must come to one matrix, and the tracers
// to one picture.

using namespace MaterialTesting;
using GableTypes::Value;
using M4 = GableMath::Mat4<float>;

namespace {

class PolarizingElements : public RegisteredMaterials
{
};

using Element = std::function<void(StokesVectors*, const Bounce&)>;

// The matrix that an element applies to light arriving along -kL and
// leaving along kE, from the frame (xIn, -kL × xIn) to (xOut, kE × xOut),
// both right-handed about the light's travel: on a light path the light
// that leaves for each unit Stokes vector that arrives (the columns), on an
// eye path the importance that comes back for each unit one sent in (the
// rows; it travels the other way, in the frames turned over).
M4 actingMatrix(const Element& element, bool eyePath, uint32_t kind, const Vec3f& kE, const Vec3f& kL,
                const Vec3f& xIn, const Vec3f& xOut)
{
    Bounce b = vertex(kE, kL, eyePath);
    b.directionState = kind;
    const Vec3f xFrom = eyePath ? xOut : xIn, xTo = eyePath ? xIn : xOut;
    const Vec3f yFrom = eyePath ? (-kE).cross(xOut) : (-kL).cross(xIn);
    const Vec3f yTo = eyePath ? kL.cross(xIn) : kE.cross(xOut);
    // U and V change sign between the importance's frames and the light's.
    const float flip[4] = {1.f, 1.f, eyePath ? -1.f : 1.f, eyePath ? -1.f : 1.f};
    M4 m;
    for (int k = 0; k < 4; ++k) {
        StokesVectors sv(eyePath ? StokesVectors::Importance : StokesVectors::Radiance, 1);
        sv.resetZero(xFrom, yFrom);
        sv.vectors[0][k] = SSVec(flip[k]);
        element(&sv, b);
        sv.baseChange(xTo, yTo);
        for (int j = 0; j < 4; ++j) {
            const float v = sv.vectors[0][j][0] * sv.scale * flip[j];
            if (eyePath)
                m(k, j) = v;
            else
                m(j, k) = v;
        }
    }
    return m;
}

using Params = std::vector<std::pair<const char*, Value>>;

template <class P>
std::shared_ptr<P> prepared(const Params& params)
{
    auto p = std::make_shared<P>("element");
    for (const auto& [name, value] : params)
        EXPECT_TRUE(p->setParameter(name, value)) << name;
    EXPECT_TRUE(MaterialTesting::prepared(*p));
    return p;
}

// As a specular BSDF applies the law: the Stokes vectors in the vertex
// frame, the law's matrix, and after a reflection the turn into the
// reflected ray's right-handed frame.
Element through(std::shared_ptr<PolarizerInterfaceLaw> l)
{
    return [l](StokesVectors* sv, const Bounce& b) {
        sv->bouncePolarization(b);
        const AbstractInterfaceLaw::SDParams sd{SSVec(1.f), SSVec(1.f), SSVec(0.f), SSVec(0.f),
                                                sv->type == StokesVectors::Importance};
        if (l->reflectionMode) {
            sv->multiply(l->muellerR(sd, b.shaderContext(), false));
            sv->reflectedIntoRightHandedFrame();
        } else {
            sv->multiply(l->muellerT(sd, b.shaderContext(), false));
        }
    };
}

// The material divides by the cosine of the continuing ray, as a surface
// event does; put back here.
Element through(std::shared_ptr<IdealPolarizerMaterial> p)
{
    return [p](StokesVectors* sv, const Bounce& b) {
        p->multiplyBsdf(sv, b);
        sv->scale *= std::fabs(b.kEt.z);
    };
}

// Sixteen different entries: every coupling shows, and its sign.
const char* const entryValues[16] = {"0.9",  "0.1",  "0.2",  "-0.3", "0.15", "0.8",  "-0.25", "0.05",
                                     "0.35", "0.45", "0.7",  "-0.1", "-0.2", "0.3",  "0.55",  "0.6"};

// The entries by name: the law numbers rows and columns from 1, the
// materials from 0.
Params entries(bool law)
{
    auto named = [](int first) {
        std::vector<std::string> v;
        for (int i = 0; i < 16; ++i)
            v.push_back("m" + std::to_string(i / 4 + first) + std::to_string(i % 4 + first));
        return v;
    };
    static const std::vector<std::string> names[2] = {named(0), named(1)};
    Params params = {
        {law ? "subtype" : "value", Value(law ? "muellermatrix" : "customMuellerMatrix")}};
    for (int i = 0; i < 16; ++i)
        params.push_back({names[law][i].c_str(), Value(entryValues[i])});
    return params;
}

const Vec3f tangentAxis(0.8191520f, 0.5735764f, 0.f); // 35 degrees from the tangent

// The axis seen across a ray.
Vec3f across(const Vec3f& axis, const Vec3f& ray)
{
    const Vec3f p = axis - ray * axis.dot(ray);
    return p * (1.f / p.length());
}

// An element, the matrix it must act with and its axis.
struct Case
{
    std::string name;
    Element element;
    M4 matrix;
    Vec3f axis = tangentAxis;
};

// The law with its axis at 35 degrees in the tangent plane.
Case lawCase(const std::string& name, Params params, bool reflection)
{
    params.push_back({"mode", Value(reflection ? "reflection" : "transmission")});
    params.push_back({"axes", Value("uv")});
    params.push_back({"theta", Value("35")});
    auto l = prepared<PolarizerInterfaceLaw>(params);
    return {"law " + name, through(l), l->muellerMatrix};
}

template <class P>
Case sheetCase(const std::string& name, const Params& params, const Vec3f& axis = tangentAxis)
{
    auto p = prepared<P>(params);
    return {"material " + name, through(p), p->muellerMatrix, axis};
}

// F M or M F, F = diag(1, 1, -1, -1): U and V turned over after or before.
M4 turnedOver(M4 m, bool before)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if ((before ? c : r) >= 2)
                m(r, c) = -m(r, c);
    return m;
}

void expectActing(const Case& c, uint32_t kind, const Vec3f& kE, const Vec3f& kL)
{
    for (bool eyePath : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << (eyePath ? ", eye path" : ", light path") << ", leaving along "
                                        << kE.x << " " << kE.y << " " << kE.z);
        const M4 m = actingMatrix(c.element, eyePath, kind, kE, kL, across(c.axis, kL), across(c.axis, kE));
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(m(i / 4, i % 4), c.matrix(i / 4, i % 4), 2e-6f) << "entry " << i / 4 << i % 4;
    }
}

} // namespace

// Straight through, the light going down (a sheet seen from below against
// the sky) and along an oblique ray: the matrix about the axis seen across
// the ray.
TEST_F(PolarizingElements, StraightThroughTheMatrixActsAboutTheAxis)
{
    using P = IdealTransmissionPolarizerMaterial;
    const std::vector<Case> cases = {
        lawCase("rotator", {{"subtype", Value("rotator")}, {"phi", Value("30")}}, false),
        lawCase("linear", {{"subtype", Value("linear")}}, false),
        lawCase("quarter-wave plate", {{"subtype", Value("quarterwaveplate")}}, false),
        lawCase("retarder", {{"subtype", Value("linearretarder")}, {"phi", Value("50")}}, false),
        lawCase("Mueller matrix", entries(true), false),
        sheetCase<P>("rotator", {{"value", Value("rotatorPolarizer")}, {"theta", Value("30")}}),
        sheetCase<P>("linear", {{"value", Value("linearRotatedPolarizer")}, {"theta", Value("35")}}),
        sheetCase<P>("quarter-wave plate", {{"value", Value("QWPRotatedPolarizer")}, {"theta", Value("35")}}),
        sheetCase<P>("half-wave plate", {{"value", Value("HWPRotatedPolarizer")}, {"theta", Value("35")}}),
        // The axis of a matrix given entry by entry is the tangent.
        sheetCase<P>("Mueller matrix", entries(false), Vec3f(1.f, 0.f, 0.f))};
    for (const Vec3f& travel : {Vec3f(0.f, 0.f, -1.f), Vec3f(0.3f, -0.2f, -0.9f).normalized()})
        for (const Case& c : cases)
            expectActing(c, AbstractMaterial::Passthrough, travel, -travel);
}

// Reflection, seen at an angle: the reflecting sheet is a mirror, then its
// matrix about the axis seen across the reflected ray; the law in
// reflection is its matrix about the axis, then the mirror (a specular BSDF
// turns its matrices' reflected frame over). The mirror keeps a linear
// polarisation's direction (its image), which turns U and V over between
// the two rays' right-handed frames: M F and F M.
TEST_F(PolarizingElements, ReflectionIsAMirrorAndTheMatrixAboutTheAxis)
{
    using P = IdealReflectionPolarizerMaterial;
    std::vector<Case> cases = {
        lawCase("rotator", {{"subtype", Value("rotator")}, {"phi", Value("30")}}, true),
        lawCase("linear", {{"subtype", Value("linear")}}, true),
        lawCase("quarter-wave plate", {{"subtype", Value("quarterwaveplate")}}, true),
        lawCase("Mueller matrix", entries(true), true),
        sheetCase<P>("rotator", {{"value", Value("rotatorPolarizer")}, {"theta", Value("30")}}),
        sheetCase<P>("linear", {{"value", Value("linearRotatedPolarizer")}, {"theta", Value("35")}}),
        sheetCase<P>("quarter-wave plate", {{"value", Value("QWPRotatedPolarizer")}, {"theta", Value("35")}}),
        sheetCase<P>("Mueller matrix", entries(false), Vec3f(1.f, 0.f, 0.f))};
    const Vec3f kL = Vec3f(0.3f, -0.2f, 0.9f).normalized();
    for (Case& c : cases) {
        c.matrix = turnedOver(c.matrix, c.name.rfind("material", 0) == 0);
        expectActing(c, AbstractMaterial::MirrorReflection, Vec3f(-kL.x, -kL.y, kL.z), kL);
    }
}

// Light polarised by one element and read through another: the light path
// hands the light through the first, the eye path the importance back
// through the second, and where they meet the product of the two sets must
// give what either path alone gives through both (Malus' law for two
// polarizers, whatever the handedness of a rotator or plate in between).
TEST_F(PolarizingElements, WhereTheLightMeetsTheEyeTheReadingIsThatOfEitherPathAlone)
{
    const Vec3f down(0.f, 0.f, -1.f), up(0.f, 0.f, 1.f), zero(0.f, 0.f, 0.f);
    auto linear = [](float theta) {
        return prepared<PolarizerInterfaceLaw>({{"subtype", Value("linear")}, {"mode", Value("transmission")},
                                                {"axes", Value("uv")}, {"theta", Value(std::to_string(theta))}});
    };
    auto element = [](const char* subtype, float phi) {
        return prepared<PolarizerInterfaceLaw>({{"subtype", Value(subtype)}, {"mode", Value("transmission")},
                                                {"axes", Value("uv")}, {"theta", Value("45")},
                                                {"phi", Value(std::to_string(phi))}});
    };
    struct Stack
    {
        std::string name;
        std::vector<std::shared_ptr<PolarizerInterfaceLaw>> light, eye; // in the light's order
        float expected;
    };
    const float c = std::cos(50.f * 3.14159265f / 180.f);
    const std::vector<Stack> stacks = {
        {"Malus, analyser at -15", {linear(35.f)}, {linear(-15.f)}, 0.5f * c * c},
        {"Malus, analyser at 85", {linear(35.f)}, {linear(85.f)}, 0.5f * c * c},
        {"crossed at 35", {linear(35.f)}, {linear(125.f)}, 0.f},
        // A rotator of 30 degrees turns the plane from 35 to 65.
        {"rotator on the light side", {linear(35.f), element("rotator", 30.f)}, {linear(65.f)}, 0.5f},
        {"rotator on the eye side", {linear(35.f)}, {element("rotator", 30.f), linear(155.f)}, 0.f},
        // A quarter-wave plate at 45 makes linear light at 0 circular, a
        // second one at 45 makes a half-wave plate: linear at 90.
        {"two quarter-wave plates", {linear(0.f), element("quarterwaveplate", 0.f)},
         {element("quarterwaveplate", 0.f), linear(90.f)}, 0.5f},
        {"circular light read by a linear analyser", {linear(0.f), element("quarterwaveplate", 0.f)},
         {linear(20.f)}, 0.25f}};
    auto value = [](const StokesVectors& eye, const StokesVectors& light) {
        LightSample sample(1, 3.8e-7f, 7.8e-7f);
        sample.setZero();
        sample.addStokesProduct(eye, light);
        return sample.values[0][0];
    };
    for (const Stack& s : stacks) {
        SCOPED_TRACE(s.name);
        std::vector<std::shared_ptr<PolarizerInterfaceLaw>> all = s.light;
        all.insert(all.end(), s.eye.begin(), s.eye.end());
        auto lightThrough = [&](const std::vector<std::shared_ptr<PolarizerInterfaceLaw>>& laws) {
            StokesVectors sv(StokesVectors::Radiance, 1);
            sv.resetOne(zero, zero);
            for (const auto& l : laws)
                through(l)(&sv, vertex(down, up, false));
            return sv;
        };
        auto eyeThrough = [&](const std::vector<std::shared_ptr<PolarizerInterfaceLaw>>& laws) {
            StokesVectors sv(StokesVectors::Importance, 1);
            sv.resetOne(zero, zero);
            for (auto l = laws.rbegin(); l != laws.rend(); ++l)
                through(*l)(&sv, vertex(down, up, true));
            return sv;
        };
        const float lightOnly = value(eyeThrough({}), lightThrough(all));
        const float eyeOnly = value(eyeThrough(all), lightThrough({}));
        const float met = value(eyeThrough(s.eye), lightThrough(s.light));
        EXPECT_NEAR(lightOnly, s.expected, 1e-5f);
        EXPECT_NEAR(eyeOnly, s.expected, 1e-5f);
        EXPECT_NEAR(met, s.expected, 1e-5f);
    }
}

// A coat that is a linear polarizer over a diffuse base: whatever arrives,
// the light leaves polarised along the coat's axis seen across the leaving
// ray, whether a light path hands it on or the eye path's vertex takes the
// lamp's light (the light-side set at an eye vertex).
TEST_F(PolarizingElements, APolarizingCoatSendsTheLightOutAlongItsAxis)
{
    auto coat = std::make_shared<CoatedDiffuseBsdf>("bsdf");
    ASSERT_TRUE(coat->setChild(std::make_shared<ConstantFilterShader>("diffuse", 0.8f)));
    auto law = std::make_shared<PolarizerInterfaceLaw>("intlaw");
    for (const auto& [name, value] : Params{{"subtype", Value("linear")}, {"mode", Value("transmission")},
                                            {"axes", Value("uv")}, {"theta", Value("35")}})
        ASSERT_TRUE(law->setParameter(name, value)) << name;
    ASSERT_TRUE(coat->setChild(law));
    ASSERT_TRUE(MaterialTesting::prepared(*coat));
    const Vec3f kL = Vec3f(0.5f, 0.f, 0.8f).normalized(), zero(0.f, 0.f, 0.f);
    for (const Vec3f& kE : {Vec3f(0.f, 0.f, 1.f), Vec3f(0.1f, 0.2f, 0.9f).normalized()}) {
        const Vec3f axis = across(tangentAxis, kE);
        for (bool eyeVertex : {false, true}) {
            SCOPED_TRACE(testing::Message() << (eyeVertex ? "eye" : "light") << " vertex, leaving along " << kE.x
                                            << " " << kE.y << " " << kE.z);
            StokesVectors sv(StokesVectors::Radiance, 1);
            sv.resetOne(zero, zero);
            Bounce b = vertex(kE, kL, eyeVertex);
            b.directionState = AbstractBsdf::NonSpecular;
            coat->multiplyAtVertex(&sv, b);
            // Fully polarised along the axis: Q = I, U = 0 in its frame.
            sv.baseChange(axis, kE.cross(axis));
            const StokesVectors::Vector& v = sv.vectors[0];
            ASSERT_GT(v.x[0], 0.f);
            EXPECT_NEAR(v.y[0] / v.x[0], 1.f, 1e-5f);
            EXPECT_NEAR(v.z[0] / v.x[0], 0.f, 1e-5f);
        }
    }
}
