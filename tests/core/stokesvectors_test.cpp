#include "core/bounce.h"
#include "core/lightsample.h"
#include "core/stokesvectors.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/materials/abstractmaterial.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using Vec3f = GableMath::Vec3<float>;
const Vec3f X(1.f, 0.f, 0.f), Y(0.f, 1.f, 0.f), Z(0.f, 0.f, 1.f), Zero(0.f, 0.f, 0.f);

StokesVectors polarised(StokesVectors::Type type, float I, float Q, float U, float V)
{
    StokesVectors s(type, 1);
    s.resetZero(X, Y);
    s.addSourceIQUV(0, SSVec(I), SSVec(Q), SSVec(U), SSVec(V));
    return s;
}

void expectVector(const StokesVectors& s, float I, float Q, float U, float V, float tol = 1e-6f)
{
    EXPECT_NEAR(s.vectors[0].x[0], I, tol);
    EXPECT_NEAR(s.vectors[0].y[0], Q, tol);
    EXPECT_NEAR(s.vectors[0].z[0], U, tol);
    EXPECT_NEAR(s.vectors[0].w[0], V, tol);
}

// An emitter that says whether it polarises, and a material that only
// carries it.
class FrameTestEmitter : public DeclaredNode<FrameTestEmitter, AbstractEmitter>
{
public:
    static constexpr const char* typeNameStatic = "frametestemitter";
    using DeclaredNode::DeclaredNode;
    bool isNonZero(const ShaderContext&) const override { return true; }
    bool polarized() const override { return polarises; }
    bool polarises = false;
};

class FrameTestMaterial : public DeclaredNode<FrameTestMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "frametestmaterial";
    using DeclaredNode::DeclaredNode;
    void sampleBrdfPdf(Bounce*, AbstractSampler*) const override {}
    float pdf(const Bounce&, bool) const override { return 0.f; }
    void multiplyBsdf(StokesVectors*, const Bounce&) const override {}
    bool prepareClass(const PrepareData&) const override { return true; }
};

// Receptor 0's first lane of the product of an eye-side and a light-side set.
float productValue(const StokesVectors& eye, const StokesVectors& light)
{
    LightSample sample(1, 400.f, 700.f);
    sample.setZero();
    sample.addStokesProduct(eye, light);
    return sample.values[0][0];
}

// A surface vertex in the plane z = 0 with the given directions.
Bounce planeVertex(const Vec3f& kE, const Vec3f& kL)
{
    Bounce b;
    b.normal = Z;
    b.geometricNormal = Z;
    b.tangent = X;
    b.bitangent = Y;
    b.setKE(kE.normalized());
    b.setKL(kL.normalized());
    return b;
}

// Reflects a set without a frame and the same set in a frame at one
// polarising mirror (s and p reflect differently in the vertex's own
// frame): both must come out in the mirror's frame, and `product` must read
// them alike.
template <class Product>
void expectAlikeAfterAPolarisingMirror(StokesVectors& frameless, StokesVectors& framed, const Product& product)
{
    const Bounce mirror = planeVertex(Vec3f(-0.5f, 0.4f, 0.7f), Vec3f(0.6f, -0.1f, 0.8f));
    for (StokesVectors* v : {&frameless, &framed}) {
        v->bouncePolarization(mirror);
        v->multiplyMuellerSP(SSVec(0.9f), SSVec(0.2f));
    }
    EXPECT_EQ(frameless.axisX, framed.axisX);
    EXPECT_EQ(frameless.axisY, framed.axisY);
    EXPECT_NE(framed.vectors[0].y[0], 0.f);
    EXPECT_EQ(product(frameless), product(framed));
}

} // namespace

TEST(StokesVectors, ConstructionAssignmentKeepsTheTargetsType)
{
    StokesVectors a(StokesVectors::Importance, 3);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(a.scale, 1.f);
    EXPECT_TRUE(a.spectralFactor == 1.f);
    EXPECT_EQ(a.axisX, Zero);
    StokesVectors b(StokesVectors::Radiance, 1);
    b = a;
    EXPECT_EQ(b.type, StokesVectors::Radiance);
    EXPECT_EQ(b.size(), 3u);
    StokesVectors c(a);
    EXPECT_EQ(c.type, StokesVectors::Importance);
}

TEST(StokesVectors, SourcesUndoThePendingScale)
{
    StokesVectors s(StokesVectors::Radiance, 2);
    s.resetZero(X, Y);
    s.scale = 0.5f;
    s.addSource(0, SSVec(3.f));
    // Stored twice the value: its true value is the given one.
    EXPECT_FLOAT_EQ(s.vectors[0].x[2], 6.f);

    // A scale of 0 restarts the set: other vectors cleared, but the frame
    // the source's Q is given in stays (a sky sets its frame, then adds).
    s.vectors[1].x = SSVec(4.f);
    s.baseChange(Y, Vec3f(-1.f, 0.f, 0.f));
    s.scale = 0.f;
    s.addSourceIQ(0, SSVec(1.f), SSVec(0.5f));
    EXPECT_EQ(s.scale, 1.f);
    EXPECT_EQ(s.axisX, Y);
    EXPECT_TRUE(s.vectors[1].x == 0.f);
    EXPECT_TRUE(s.vectors[0].x == 1.f);
    EXPECT_TRUE(s.vectors[0].y == 0.5f);
}

// Resetting to one source gives, bit for bit, the reset without a frame and
// the source added after it, whatever the set held before (scale, frame,
// polarisation, spectral factor, other channels), a negative zero included.
TEST(StokesVectors, ResetToSourceIsResetThenSource)
{
    SSVec source(0.f);
    const float lanes[8] = {1.f, -0.f, 2.5f, 1e-30f, 0.f, 3.f, -2.f, 7.f};
    for (int k = 0; k < 8; ++k)
        source.setLane(k, lanes[k]);
    for (unsigned long long index : {0ull, 2ull}) {
        SCOPED_TRACE(index);
        StokesVectors before(StokesVectors::Radiance, 3);
        before.resetZero(X, Y);
        before.addSourceIQUV(1, SSVec(2.f), SSVec(0.5f), SSVec(-0.25f), SSVec(0.1f));
        before.scale = 0.3f;
        before.spectralFactor = SSVec(0.7f);
        StokesVectors expected = before;
        expected.resetZero(Zero, Zero);
        expected.addSource(index, source);
        StokesVectors got = before;
        got.resetToSource(index, source);
        EXPECT_EQ(got.scale, expected.scale);
        EXPECT_EQ(got.axisX, expected.axisX);
        EXPECT_EQ(got.axisY, expected.axisY);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(std::signbit(got.vectors[index].x[k]), std::signbit(expected.vectors[index].x[k]));
            EXPECT_EQ(got.spectralFactor[k], expected.spectralFactor[k]);
            for (unsigned long long i = 0; i < 3; ++i) {
                EXPECT_EQ(got.vectors[i].x[k], expected.vectors[i].x[k]);
                EXPECT_EQ(got.vectors[i].y[k], expected.vectors[i].y[k]);
                EXPECT_EQ(got.vectors[i].z[k], expected.vectors[i].z[k]);
                EXPECT_EQ(got.vectors[i].w[k], expected.vectors[i].w[k]);
            }
        }
    }
}

TEST(StokesVectors, ScalarAndDepolarisingFactors)
{
    StokesVectors s = polarised(StokesVectors::Radiance, 1.f, 0.5f, 0.25f, 0.125f);
    s.depolarize(-1.f);
    expectVector(s, 1.f, 0.5f, 0.25f, 0.125f);
    s.depolarize(0.5f);
    expectVector(s, 1.f, 0.25f, 0.125f, 0.0625f);
    s.depolarize(1.5f);
    expectVector(s, 1.f, 0.f, 0.f, 0.f);

    s = polarised(StokesVectors::Radiance, 1.f, 0.5f, 0.25f, 0.125f);
    s.multiplyDepolarized(2.f);
    expectVector(s, 1.f, 0.f, 0.f, 0.f);
    EXPECT_EQ(s.scale, 2.f);
    s.normalize();
    expectVector(s, 2.f, 0.f, 0.f, 0.f);
    EXPECT_EQ(s.scale, 1.f);

    s = polarised(StokesVectors::Radiance, 1.f, 0.5f, 0.25f, 0.125f);
    s.multiplyDepolarized(3, 4.f);
    EXPECT_FLOAT_EQ(s.vectors[0].x[3], 4.f);
    EXPECT_FLOAT_EQ(s.vectors[0].y[3], 0.f);
    EXPECT_FLOAT_EQ(s.vectors[0].y[2], 0.5f);

    s = polarised(StokesVectors::Radiance, 1.f, 0.5f, 0.25f, 0.125f);
    s.wavelengthCode = 0xE0000000u;
    s.keepOnlyLeadWavelength();
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(s.vectors[0].x[k], k == 7 ? 1.f : 0.f);
}

TEST(StokesVectors, MuellerMatricesAgainstTheirDefinitions)
{
    // An ideal horizontal polariser (s = 1, p = 0) on unpolarised light:
    // half the intensity, fully polarised (Q = I), Malus' law for the rest.
    StokesVectors s = polarised(StokesVectors::Radiance, 1.f, 0.f, 0.f, 0.f);
    s.multiplyMuellerSP(SSVec(1.f), SSVec(0.f));
    expectVector(s, 0.5f, 0.5f, 0.f, 0.f);
    // A second polariser at 60 degrees transmits cos^2(60) = 1/4 of it.
    const float a = 2.f * 3.14159265f / 3.f;
    s.rotatePolarization(std::cos(a), std::sin(a));
    s.multiplyMuellerSP(SSVec(1.f), SSVec(0.f));
    EXPECT_NEAR(s.vectors[0].x[0], 0.125f, 1e-6f);

    s = polarised(StokesVectors::Radiance, 1.f, 0.5f, 0.25f, 0.125f);
    s.multiplyMuellerADG(SSVec(2.f), SSVec(1.f), SSVec(3.f));
    expectVector(s, 2.5f, 2.f, 0.75f, 0.375f);

    s = polarised(StokesVectors::Radiance, 1.f, 0.f, 0.f, 0.f);
    s.multiplyMuellerSPD(SSVec(0.5f), SSVec(0.5f), SSVec(0.25f));
    expectVector(s, 0.75f, 0.f, 0.f, 0.f);

    // A non-symmetric matrix acts transposed on importance.
    GableMath::Mat4<float> M;
    M(0, 1) = 2.f;
    StokesVectors r = polarised(StokesVectors::Radiance, 1.f, 1.f, 0.f, 0.f);
    StokesVectors i = polarised(StokesVectors::Importance, 1.f, 1.f, 0.f, 0.f);
    r.multiply(M);
    i.multiply(M);
    expectVector(r, 3.f, 1.f, 0.f, 0.f);
    expectVector(i, 1.f, 3.f, 0.f, 0.f);

    GableMath::Mat4<SSVec> Ms;
    for (int k = 0; k < 16; ++k)
        Ms.e[k] = SSVec((k % 5 == 0) ? 1.f : 0.f);
    Ms.e[1] = SSVec(2.f);
    r = polarised(StokesVectors::Radiance, 1.f, 1.f, 0.f, 0.f);
    i = polarised(StokesVectors::Importance, 1.f, 1.f, 0.f, 0.f);
    r.multiply(Ms);
    i.multiply(Ms);
    expectVector(r, 3.f, 1.f, 0.f, 0.f);
    expectVector(i, 1.f, 3.f, 0.f, 0.f);
}

TEST(StokesVectors, FrameChanges)
{
    // A zero first axis changes nothing, not even the axes.
    StokesVectors s = polarised(StokesVectors::Radiance, 1.f, 1.f, 0.f, 0.f);
    s.baseChange(Zero, Z);
    EXPECT_EQ(s.axisX, X);
    EXPECT_EQ(s.axisY, Y);
    // From no frame the axes are adopted without rotation.
    s.axisX = Zero;
    s.baseChange(Y, -X);
    expectVector(s, 1.f, 1.f, 0.f, 0.f);
    EXPECT_EQ(s.axisX, Y);
    // Horizontal linear polarisation seen from a frame turned by 90 degrees
    // is vertical (Q negated); by +45 degrees it lies at -45 degrees (U = -1).
    s = polarised(StokesVectors::Radiance, 1.f, 1.f, 0.f, 0.f);
    s.baseChange(Y, -X);
    expectVector(s, 1.f, -1.f, 0.f, 0.f);
    s = polarised(StokesVectors::Radiance, 1.f, 1.f, 0.f, 0.f);
    const float h = std::sqrt(0.5f);
    s.baseChange(Vec3f(h, h, 0.f), Vec3f(-h, h, 0.f));
    expectVector(s, 1.f, 0.f, -1.f, 0.f, 1e-6f);

    // A scattering event keeps the frame orthonormal and perpendicular to
    // the outgoing direction.
    s = polarised(StokesVectors::Radiance, 1.f, 1.f, 0.f, 0.f);
    const Vec3f in = Z, out = Vec3f(0.f, h, h);
    s.scatterPolarization(in, out);
    EXPECT_NEAR(s.axisY.length(), 1.f, 1e-6f);
    EXPECT_NEAR(s.axisX.dot(s.axisY), 0.f, 1e-6f);
    const float I = s.vectors[0].x[0], Q = s.vectors[0].y[0], U = s.vectors[0].z[0];
    EXPECT_NEAR(Q * Q + U * U, I * I, 1e-5f); // still fully polarised

    // Straight on and straight back the light keeps a frame across both
    // directions, and its polarisation.
    for (const Vec3f& back : {Z, -Z})
        for (const StokesVectors::Type type : {StokesVectors::Radiance, StokesVectors::Importance}) {
            s = polarised(type, 1.f, 0.6f, 0.8f, 0.f);
            s.scatterPolarization(Z, back);
            EXPECT_NEAR(s.axisX.length(), 1.f, 1e-6f);
            EXPECT_NEAR(s.axisY.length(), 1.f, 1e-6f);
            EXPECT_NEAR(s.axisX.dot(Z), 0.f, 1e-6f);
            EXPECT_NEAR(s.axisY.dot(Z), 0.f, 1e-6f);
            const float q = s.vectors[0].y[0], u = s.vectors[0].z[0];
            EXPECT_NEAR(q * q + u * u, 1.f, 1e-5f);
        }
}

TEST(StokesVectors, VertexFrameFollowsTheDirections)
{
    Bounce b;
    b.normal = Z;
    b.tangent = X;
    b.bitangent = Y;
    b.setKE(Vec3f(0.f, 0.f, 1.f));
    b.setKL(Vec3f(1.f, 0.f, 0.f));
    StokesVectors r(StokesVectors::Radiance, 1);
    r.resetZeroAndPolarization(b);
    // s = kE x kL = y; the second axis is kE x s for radiance.
    EXPECT_EQ(r.axisX, Y);
    EXPECT_EQ(r.axisY, Z.cross(Y));
    StokesVectors i(StokesVectors::Importance, 1);
    i.resetZeroAndPolarization(b);
    EXPECT_EQ(i.axisY, X.cross(Y));
}

// Unpolarised light is the same in every frame: radiance leaving an emitter
// that does not polarise gets no frame, and reaches a polarised importance
// with the same value as in the vertex's frame, directly and after a
// polarising reflection. A polarising emitter keeps the vertex's frame.
TEST(StokesVectors, UnpolarisedEmissionNeedsNoFrame)
{
    FrameTestEmitter emitter("emitter");
    FrameTestMaterial material("material");
    material.emitter = &emitter;
    Bounce light = planeVertex(Vec3f(0.3f, 0.2f, 0.9f), Z);
    light.flags &= ~uint32_t(Bounce::EyePath);
    light.setMaterial(&material);
    const Vec3f s = light.polVecS();

    StokesVectors frameless(StokesVectors::Radiance, 1);
    frameless.resetZeroAndPolarization(light);
    EXPECT_EQ(frameless.axisX, Zero);
    EXPECT_EQ(frameless.axisY, Zero);
    StokesVectors framed(StokesVectors::Radiance, 1);
    framed.resetZero(s, light.kE.cross(s));
    for (StokesVectors* r : {&frameless, &framed})
        r->addSource(0, SSVec(2.f));

    // An importance polarised in a frame of its own.
    StokesVectors eye(StokesVectors::Importance, 1);
    const float h = std::sqrt(0.5f);
    eye.resetZero(Vec3f(h, h, 0.f), Vec3f(0.f, 0.f, 1.f));
    eye.addSourceIQUV(0, SSVec(1.f), SSVec(0.5f), SSVec(-0.3f), SSVec(0.1f));
    auto product = [&](const StokesVectors& r) { return productValue(eye, r); };
    EXPECT_EQ(product(frameless), product(framed));

    // Reflected at a polarising vertex.
    expectAlikeAfterAPolarisingMirror(frameless, framed, product);

    emitter.polarises = true;
    StokesVectors polarisedLight(StokesVectors::Radiance, 1);
    polarisedLight.resetZeroAndPolarization(light);
    EXPECT_EQ(polarisedLight.axisX, s);
    // Importance keeps its frame whatever the vertex's emitter.
    emitter.polarises = false;
    StokesVectors importance(StokesVectors::Importance, 1);
    importance.resetZeroAndPolarization(light);
    EXPECT_EQ(importance.axisX, s);
}

// Importance that reads intensity only (a sensor without a filter) is the
// same in every frame, as unpolarised light is: without a frame it meets a
// polarised light with the value it has in the vertex's frame, directly and
// after a polarising reflection on the eye path, which gives both the same
// frame.
TEST(StokesVectors, IntensityImportanceNeedsNoFrame)
{
    Bounce eyeVertex = planeVertex(Vec3f(0.3f, 0.2f, 0.9f), Vec3f(-0.2f, 0.4f, 0.8f));
    StokesVectors frameless(StokesVectors::Importance, 1);
    frameless.resetZero(Zero, Zero);
    StokesVectors framed(StokesVectors::Importance, 1);
    framed.resetZeroAndPolarization(eyeVertex);
    ASSERT_NE(framed.axisX, Zero);
    for (StokesVectors* e : {&frameless, &framed})
        e->addSource(0, SSVec(1.5f));

    // A light polarised in a frame of its own.
    StokesVectors light(StokesVectors::Radiance, 1);
    const float h = std::sqrt(0.5f);
    light.resetZero(Vec3f(h, 0.f, h), Vec3f(0.f, 1.f, 0.f));
    light.addSourceIQUV(0, SSVec(1.f), SSVec(0.5f), SSVec(-0.3f), SSVec(0.1f));
    auto product = [&](const StokesVectors& e) { return productValue(e, light); };
    EXPECT_EQ(product(frameless), product(framed));
    expectAlikeAfterAPolarisingMirror(frameless, framed, product);
}

TEST(StokesVectors, AddingSetsFoldsScalesAndRefusesMismatchedChannels)
{
    StokesVectors a = polarised(StokesVectors::Radiance, 1.f, 0.f, 0.f, 0.f);
    StokesVectors b = polarised(StokesVectors::Radiance, 2.f, 0.f, 0.f, 0.f);
    a.scale = 3.f;
    b.scale = 0.5f;
    a += b;
    expectVector(a, 4.f, 0.f, 0.f, 0.f);
    EXPECT_EQ(a.scale, 1.f);

    StokesVectors three(StokesVectors::Radiance, 3);
    three.resetOne(X, Y);
    StokesVectors one(StokesVectors::Radiance, 1);
    one.resetOne(Y, -X);
    LogScope log;
    three += one;
    EXPECT_TRUE(log.contains("Stokes vectors channel mismatch"));
    EXPECT_TRUE(three.vectors[2].x == 1.f);
    // The other frame was adopted before the check.
    EXPECT_EQ(three.axisX, Y);
}

// A set that tracks unpolarised light gives, operation after operation, the
// components of one that always carries Q, U and V; it knows its light is
// unpolarised exactly while nothing has made it otherwise.
TEST(StokesVectors, TrackingUnpolarisedLightChangesNoComponent)
{
    SSVec ramp(0.f);
    for (int k = 0; k < 8; ++k)
        ramp.setLane(k, 0.25f + 0.1f * float(k));
    const SSVec s = ramp * 0.8f, p = ramp * 0.3f;
    GableMath::Mat4<float> turn;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            turn(r, c) = r == c ? 0.6f : 0.1f * float(r + 2 * c);
    const Vec3f D = Vec3f(1.f, 1.f, 0.f).normalized(), E = Vec3f(-1.f, 1.f, 0.f).normalized();
    struct Step
    {
        const char* label;
        std::function<void(StokesVectors&)> apply;
        bool unpolarised; // the tracking set's state after it
    };
    const Step steps[] = {
        {"source", [&](StokesVectors& v) { v.resetToSource(1, ramp); v.addSource(2, ramp * 2.f); }, true},
        {"factors", [&](StokesVectors& v) { v.multiply(ramp); v.scale *= 0.7f; v.normalize(); }, true},
        {"depolarised factors", [&](StokesVectors& v) { v.multiplyDepolarized(ramp); v.multiplyDepolarized(3, 0.5f); },
         true},
        {"frame turns", [&](StokesVectors& v) { v.baseChange(D, E); v.rotatePolarization(0.6f, 0.8f); v.depolarize(0.3f); },
         true},
        {"a mirror reflecting s and p alike", [&](StokesVectors& v) { v.multiplyMuellerSPD(ramp, ramp, ramp * 0.1f); },
         true},
        {"a depolarising ADG", [&](StokesVectors& v) { v.multiplyMuellerADG(ramp, SSVec(0.f), ramp); }, true},
        {"a copy", [&](StokesVectors& v) { StokesVectors c(v); c.multiply(ramp); v = c; }, true},
        {"Fresnel reflection", [&](StokesVectors& v) { v.multiplyMuellerSP(s, p); }, false},
        {"turned while polarised", [&](StokesVectors& v) { v.baseChange(X, Y); v.reflectedIntoRightHandedFrame(); },
         false},
        {"depolarised again", [&](StokesVectors& v) { v.multiplyDepolarized(0.5f); }, true},
        {"a polarised source", [&](StokesVectors& v) { v.addSourceIQ(0, ramp, ramp * 0.5f); }, false},
        {"reset", [&](StokesVectors& v) { v.resetZero(Zero, Zero); v.addSource(0, ramp); }, true},
        {"a Mueller matrix", [&](StokesVectors& v) { v.multiply(turn); }, false},
        {"zeroed", [&](StokesVectors& v) { v.setZero(X, Y); v.addSource(1, ramp); }, true},
        {"an ADG that polarises", [&](StokesVectors& v) { v.multiplyMuellerADG(ramp, ramp * 0.5f, ramp); }, false},
        {"added to unpolarised light", [&](StokesVectors& v) {
             StokesVectors o(v);
             o.resetOne(D, E);
             v += o;
         }, false},
        {"a copy of light known unpolarised", [&](StokesVectors& v) {
             StokesVectors o(StokesVectors::Importance, 3, true);
             o.resetOne(D, E);
             v = o;
         }, true},
        // A set that does not track says nothing of its light.
        {"a copy from a set that does not track", [&](StokesVectors& v) {
             StokesVectors o(StokesVectors::Importance, 3);
             o.resetOne(X, Y);
             v = o;
         }, false},
    };
    for (const StokesVectors::Type type : {StokesVectors::Importance, StokesVectors::Radiance}) {
        StokesVectors tracking(type, 3, true), full(type, 3);
        EXPECT_TRUE(tracking.isUnpolarised());
        EXPECT_FALSE(full.isUnpolarised());
        for (const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << step.label << (type == StokesVectors::Radiance ? " radiance" : " importance"));
            step.apply(tracking);
            step.apply(full);
            EXPECT_EQ(tracking.isUnpolarised(), step.unpolarised);
            EXPECT_FALSE(full.isUnpolarised());
            EXPECT_EQ(tracking.scale, full.scale);
            EXPECT_TRUE(tracking.axisX == full.axisX && tracking.axisY == full.axisY);
            for (unsigned i = 0; i < 3; ++i)
                for (int k = 0; k < 8; ++k) {
                    const auto& a = tracking.vectors[i];
                    const auto& b = full.vectors[i];
                    ASSERT_TRUE(a.x[k] == b.x[k] && a.y[k] == b.y[k] && a.z[k] == b.z[k] && a.w[k] == b.w[k])
                        << "vector " << i << " lane " << k << ": " << a.x[k] << " " << a.y[k] << " against "
                        << b.x[k] << " " << b.y[k];
                }
        }
    }
}
