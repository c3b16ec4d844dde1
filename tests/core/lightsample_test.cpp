#include "core/lightsample.h"
#include "core/stokesvectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace {

using Vec3f = GableMath::Vec3<float>;

SSVec lanes(float a, float b, float c, float d, float e, float f, float g, float h)
{
    return SSVec::fromLanes(a, b, c, d, e, f, g, h);
}

} // namespace

TEST(LightSample, WavelengthCodeOfUniformNumbers)
{
    struct Case
    {
        float u;
        uint32_t code;
        int lead;
    };
    const Case cases[] = {
        {0.f, 0u, 0},
        {0.5f, 0x80000000u, 4},
        {0.125f, 0x20000000u, 1},
        {std::nextafter(1.f, 0.f), 0xFFFFFF00u, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        LightSample ls(1, 4e-7f, 8e-7f);
        ls.setUniformWavelengths(c.u);
        EXPECT_EQ(ls.wavelengthCode, c.code);
        EXPECT_EQ(LightSample::leadLane(ls.wavelengthCode), c.lead);
        EXPECT_FLOAT_EQ(ls.wavelengthStep, 0.5e-7f);
    }
    // With code 2^31 lane 4 is exactly the middle of the range.
    LightSample ls(1, 4e-7f, 8e-7f);
    ls.setUniformWavelengths(0.5f);
    const SSVec wl = ls.wavelengths();
    EXPECT_FLOAT_EQ(wl[4], 6e-7f);
    EXPECT_FLOAT_EQ(wl[0], 4e-7f);
    EXPECT_FLOAT_EQ(wl[7], 7.5e-7f);
}

TEST(LightSample, ImportanceAndReceptorValues)
{
    LightSample ls(2, 0.f, 8e-7f);
    ls.setUniformWavelengths(0.3f);
    ls.setZero();
    EXPECT_EQ(ls.importance(), 0.f);
    ls.values[0] = SSVec(1.f);
    // Eight lanes of 1 over a range of 8e-7 m.
    EXPECT_FLOAT_EQ(ls.importance(), 8.f * 1e-7f);
    ls.values[1] = lanes(0, 1, 2, 3, 4, 5, 6, 7);
    EXPECT_FLOAT_EQ(ls.receptorValue(1, SSVec(2.f)), 56.f * 1e-7f);
    ls *= 0.5f;
    EXPECT_FLOAT_EQ(ls.importance(), (8.f + 28.f) * 0.5f * 1e-7f);
}

// Every receptor's value goes to zero, however many the sensor has (the few
// of a colour sensor are cleared one by one, more in a loop), and nothing
// else changes.
TEST(LightSample, SetZeroClearsEveryReceptor)
{
    for (unsigned long long count : {0ull, 1ull, 2ull, 3ull, 4ull, 5ull, 9ull}) {
        SCOPED_TRACE(count);
        LightSample ls(count, 4e-7f, 8e-7f);
        ls.setUniformWavelengths(0.3f);
        const uint32_t code = ls.wavelengthCode;
        for (unsigned long long i = 0; i < count; ++i)
            ls.values[i] = lanes(1, 2, 3, 4, 5, 6, 7, float(i + 1));
        ls.setZero();
        ASSERT_EQ(ls.values.size(), count);
        for (unsigned long long i = 0; i < count; ++i)
            for (int lane = 0; lane < 8; ++lane)
                EXPECT_EQ(ls.values[i][lane], 0.f) << "receptor " << i << " lane " << lane;
        EXPECT_EQ(ls.importance(), 0.f);
        EXPECT_EQ(ls.wavelengthCode, code);
    }
}

TEST(LightSample, ZeroAndWavelengthsKeepsItsOwnRange)
{
    LightSample a(1, 4e-7f, 8e-7f);
    a.setUniformWavelengths(0.7f);
    LightSample b(1, 1e-7f, 2e-7f);
    b.imagePoint = Vec3f(1.f, 2.f, 3.f);
    b.values[0] = SSVec(3.f);
    b.setZeroAndWavelengths(a);
    EXPECT_EQ(b.wavelengthCode, a.wavelengthCode);
    EXPECT_EQ(b.wavelengthStep, a.wavelengthStep);
    EXPECT_EQ(b.wavelengthMin, 1e-7f);
    EXPECT_EQ(b.wavelengthMax, 2e-7f);
    EXPECT_EQ(b.imagePoint, Vec3f(1.f, 2.f, 3.f));
    EXPECT_TRUE(b.values[0] == 0.f);
}

// An eye-side and a light-side set of one vector each, in the given frames.
std::pair<StokesVectors, StokesVectors> stokesPair(const Vec3f& eyeY, const Vec3f& X, const Vec3f& Y)
{
    std::pair<StokesVectors, StokesVectors> p{StokesVectors(StokesVectors::Importance, 1),
                                              StokesVectors(StokesVectors::Radiance, 1)};
    p.first.resetZero(X, eyeY);
    p.first.addSourceIQUV(0, SSVec(1.f), SSVec(0.5f), SSVec(0.25f), SSVec(0.125f));
    p.second.resetZero(X, Y);
    p.second.addSourceIQUV(0, SSVec(2.f), SSVec(1.f), SSVec(-1.f), SSVec(4.f));
    return p;
}

TEST(LightSample, StokesProductInOneFrameAndInARotatedOne)
{
    const Vec3f X(1.f, 0.f, 0.f), Y(0.f, 1.f, 0.f), Z(0.f, 0.f, 1.f);
    auto [eye, light] = stokesPair(Y, X, Y);

    LightSample ls(1, 0.f, 8e-7f);
    ls.setZero();
    ls.addStokesProduct(eye, light);
    // Same frame: I.I + Q.Q + U.U + V.V.
    const float same = 2.f + 0.5f - 0.25f + 0.5f;
    EXPECT_FLOAT_EQ(ls.values[0][3], same);

    // b's X axis along a's Y axis (c = 0): Q and U of b enter reversed.
    light.axisX = Y;
    light.axisY = -X;
    ls.setZero();
    ls.addStokesProduct(eye, light);
    EXPECT_FLOAT_EQ(ls.values[0][0], 2.f - 0.5f + 0.25f + 0.5f);

    // Pending scales and spectral factors: 8 / sum of factor products.
    light.axisX = X;
    light.axisY = Y;
    light.scale = 3.f;
    eye.spectralFactor = SSVec(2.f);
    ls.setZero();
    ls.addStokesProduct(eye, light);
    EXPECT_FLOAT_EQ(ls.values[0][5], same * 3.f * (8.f / 16.f));
    (void)Z;
}

// Importance carried in the light's frame turned over (its own frames are
// right-handed about the eye path's travel, the other way): U and V of one
// side change sign, also after a rotation between the first axes.
TEST(LightSample, StokesProductAcrossTurnedOverFrames)
{
    const Vec3f X(1.f, 0.f, 0.f), Y(0.f, 1.f, 0.f);
    auto [eye, light] = stokesPair(-Y, X, Y);
    LightSample ls(1, 0.f, 8e-7f);
    ls.setZero();
    ls.addStokesProduct(eye, light);
    EXPECT_FLOAT_EQ(ls.values[0][0], 2.f + 0.5f + 0.25f - 0.5f);

    // The light's first axis along the eye's second one (c = 0): Q and U of
    // the light turn by 180 degrees into the eye's frame, then U and V
    // change sign.
    light.axisX = -Y;
    light.axisY = X;
    ls.setZero();
    ls.addStokesProduct(eye, light);
    EXPECT_FLOAT_EQ(ls.values[0][0], 2.f - 0.5f - 0.25f - 0.5f);
}

// Unpolarised light (or importance) reads the same through every state of
// the other side: the product is the intensities' alone, whatever the two
// frames (turned over, rotated, or none at all) and the pending factors.
TEST(LightSample, StokesProductWithAnUnpolarisedSideIsTheIntensities)
{
    const Vec3f X(1.f, 0.f, 0.f), Y(0.f, 1.f, 0.f), Z(0.f, 0.f, 1.f), none(0.f, 0.f, 0.f);
    const Vec3f D = Vec3f(1.f, 1.f, 0.f).normalized(), E = Vec3f(-1.f, 1.f, 0.f).normalized();
    const std::pair<Vec3f, Vec3f> frames[] = {{X, Y}, {Y, X}, {D, E}, {Z, X}, {none, none}};
    for (const bool eyeUnpolarised : {true, false})
        for (const float zero : {0.f, -0.f})
        for (const auto& [x, y] : frames) {
            SCOPED_TRACE(testing::Message() << eyeUnpolarised << " " << zero << " " << x.x << x.y << x.z);
            auto [eye, light] = stokesPair(Y, X, Y);
            StokesVectors& plain = eyeUnpolarised ? eye : light;
            plain.resetZero(x, y);
            plain.addSource(0, SSVec(3.f));
            // A depolarising scattering's frame turn leaves zeros of
            // either sign.
            plain.vectors[0].y = plain.vectors[0].y * zero;
            plain.vectors[0].w = plain.vectors[0].w * zero;
            eye.scale = 0.5f;
            light.spectralFactor = SSVec(2.f);
            LightSample ls(1, 0.f, 8e-7f);
            ls.setZero();
            ls.addStokesProduct(eye, light);
            // I: 1 for the eye, 2 for the light; 8 / (8 * 2) of the factors.
            const float expected = 3.f * (eyeUnpolarised ? 2.f : 1.f) * 0.5f * 0.5f;
            for (int lane = 0; lane < 8; ++lane)
                EXPECT_FLOAT_EQ(ls.values[0][lane], expected);
        }
}

TEST(LightSample, StokesProductOfMismatchedSizesChangesNothing)
{
    StokesVectors eye(StokesVectors::Importance, 3);
    StokesVectors light(StokesVectors::Radiance, 1);
    eye.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    light.resetOne(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    LightSample ls(2, 0.f, 8e-7f);
    ls.values[0] = SSVec(7.f);
    ls.values[1] = SSVec(9.f);
    ls.addStokesProduct(eye, light);
    EXPECT_TRUE(ls.values[0] == 7.f);
    EXPECT_TRUE(ls.values[1] == 9.f);

    // Receptor index j * |a| + i: a's vectors run fastest.
    StokesVectors eye2(StokesVectors::Importance, 2);
    eye2.resetZero(Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
    eye2.addSource(1, SSVec(5.f));
    ls.setZero();
    ls.addStokesProduct(eye2, light);
    EXPECT_TRUE(ls.values[0] == 0.f);
    EXPECT_TRUE(ls.values[1] == 5.f);
}
