// The chromaticity grid of the XYZ-to-spectrum generator: 64 spokes from the
// white point (1/3, 1/3) to the edge of the covered gamut, in clockwise order,
// and the six rings along them. Shared by the generator and by the build-time
// tool that computes the base spectra of the grid nodes.
#pragma once

namespace Gable {
namespace XyzGrid {

inline constexpr int spokeCount = 64;
inline constexpr int ringCount = 6;
inline constexpr int whiteIndex = spokeCount * ringCount; // 384
inline constexpr int baseCount = whiteIndex + 1;          // 385
inline constexpr int sampleCount = 81;                   // 380..780 nm, 5 nm

// Fraction of the spoke at which each ring lies.
inline constexpr float ringFraction[ringCount] = {0.5f, 0.75f, 0.875f, 0.9375f, 0.96875f, 1.0f};

inline constexpr float spokeDx[spokeCount] = {
    -0.1389f, -0.1389f, -0.1392f, -0.1395f, -0.1397f, -0.1401f, -0.1406f, -0.1411f,
    -0.1418f, -0.1431f, -0.1446f, -0.1468f, -0.1496f, -0.1532f, -0.1582f, -0.1644f,
    -0.1722f, -0.1816f, -0.1944f, -0.2107f, -0.2313f, -0.2568f, -0.2830f, -0.3075f,
    -0.3244f, -0.3292f, -0.3185f, -0.2920f, -0.2549f, -0.2133f, -0.1713f, -0.1320f,
    -0.0943f, -0.0573f, -0.0208f, 0.0156f,  0.0518f,  0.0878f,  0.1234f,  0.1582f,
    0.1919f,  0.2241f,  0.2542f,  0.2817f,  0.3055f,  0.3264f,  0.3437f,  0.3577f,
    0.3690f,  0.3778f,  0.3850f,  0.3910f,  0.3959f,  0.3998f,  0.4027f,  0.4049f,
    0.4065f,  0.4076f,  0.4085f,  0.4092f,  0.4099f,  0.4105f,  0.4109f,  0.4111f};

inline constexpr float spokeDy[spokeCount] = {
    -0.3281f, -0.3280f, -0.3281f, -0.3281f, -0.3282f, -0.3283f, -0.3282f, -0.3282f,
    -0.3279f, -0.3272f, -0.3260f, -0.3242f, -0.3218f, -0.3187f, -0.3145f, -0.3092f,
    -0.3017f, -0.2909f, -0.2718f, -0.2410f, -0.1924f, -0.1207f, -0.0223f, 0.0987f,
    0.2255f,  0.3401f,  0.4310f,  0.4870f,  0.5035f,  0.4920f,  0.4687f,  0.4421f,
    0.4130f,  0.3817f,  0.3486f,  0.3143f,  0.2793f,  0.2441f,  0.2089f,  0.1742f,
    0.1406f,  0.1086f,  0.0786f,  0.0511f,  0.0274f,  0.0066f,  -0.0105f, -0.0245f,
    -0.0357f, -0.0446f, -0.0517f, -0.0577f, -0.0625f, -0.0664f, -0.0693f, -0.0715f,
    -0.0732f, -0.0743f, -0.0752f, -0.0759f, -0.0766f, -0.0772f, -0.0775f, -0.0778f};

// The factors of the scaled chromaticity: X' = scaleX X, Z' = scaleZ Z.
inline constexpr float scaleX = 1.052078f;
inline constexpr float scaleZ = 0.918274f;

// The illuminant row of the base table is this factor times CIE D65, and the
// intensity factors are intensityScale times that row (1/(683 * 5e-9)).
inline constexpr double illuminantFactor = 4.7315842e-4;
inline constexpr float intensityScale = 292825.75f;

} // namespace XyzGrid
} // namespace Gable
