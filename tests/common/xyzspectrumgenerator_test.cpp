// The spectrum generator over prepared base spectra: colours come back from
// their spectra, white reflects everything, and the power totals are those
// of the spectra.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "common/common.h"
#include "core/preparedata.h"
#include "gabletypes/colortools.h"
#include "gabletypes/xyzspectrumgrid.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/uniformspectrum.h"

namespace {

using Gable::XyzSpectrumGenerator;
using GableMath::Vec3;
namespace Grid = Gable::XyzGrid;

// A preparation range whose cell centres fall on the 5 nm wavelengths of the
// base table: in wavelength order every twelfth cell from 380 nm on (cell
// 12 j at 380 + 5 j nm), up to 806 nm.
constexpr double kCellWidth = 5e-9 / 12.0;
constexpr float kLo = float(380e-9 - 0.5 * kCellWidth), kHi = float(380e-9 - 0.5 * kCellWidth + 1024 * kCellWidth);
constexpr double kCell = (double(kHi) - double(kLo)) / 1024.0;
constexpr int kTableSamples = Grid::sampleCount;

// The table index of the cell at 380 + 5 j nm. Cells in wavelength order q
// are stored lane by lane: q = 128 lane + row lies at index 8 row + lane.
uint32_t tableCell(int j)
{
    const uint32_t q = uint32_t(12 * j);
    return 8u * (q % 128u) + q / 128u;
}

class XyzSpectrumGeneratorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(Common::initialize(false, ""));
        data = PrepareData::prepareNode(kLo, kHi).release();
        intensity = new XyzSpectrumGenerator(XyzSpectrumGenerator::Intensity, *data);
        coefficient = new XyzSpectrumGenerator(XyzSpectrumGenerator::Coefficient, *data);
    }
    static void TearDownTestSuite()
    {
        delete intensity;
        delete coefficient;
        delete data;
    }

    // The generated spectrum at the centres of the 1024 cells of the range.
    static std::array<float, 1024> spectrum(const XyzSpectrumGenerator& g, const Vec3<float>& xyz)
    {
        std::array<float, 1024> values{};
        for (uint32_t row = 0; row < 128; ++row)
            g.getPackedSpectrum(values.data() + 8 * row, xyz, AbstractSpectrum::cellCode(8 * row));
        return values;
    }

    // CIE XYZ of a spectral radiance (683 lm/W), weighed with the CIE 1931
    // functions at the centres of the 1024 cells, as the engine measures it.
    static Vec3<double> tristimulus(const std::array<float, 1024>& values)
    {
        Vec3<double> t(0.0, 0.0, 0.0);
        for (uint32_t i = 0; i < 1024; ++i) {
            const auto cmf = Gable::wavelengthXYZ(AbstractSpectrum::cellWavelength(i, kLo, kHi));
            t.x += double(values[i]) * cmf.x;
            t.y += double(values[i]) * cmf.y;
            t.z += double(values[i]) * cmf.z;
        }
        return t * (683.0 * kCell);
    }

    static double integral(const std::array<float, 1024>& values)
    {
        double sum = 0.0;
        for (float v : values)
            sum += v;
        return sum * kCell;
    }

    static PrepareData* data;
    static XyzSpectrumGenerator* intensity;
    static XyzSpectrumGenerator* coefficient;
};

PrepareData* XyzSpectrumGeneratorTest::data = nullptr;
XyzSpectrumGenerator* XyzSpectrumGeneratorTest::intensity = nullptr;
XyzSpectrumGenerator* XyzSpectrumGeneratorTest::coefficient = nullptr;

// A random XYZ colour whose scaled chromaticity lies inside the covered gamut.
Vec3<float> randomColour(std::mt19937& rng)
{
    std::uniform_real_distribution<double> uni(0.0, 1.0);
    const int k = int(uni(rng) * 64) % 64, f = (k + 1) % 64;
    const double r = uni(rng), t = uni(rng), w = double(1.0f / 3.0f);
    const double x = w + r * ((1 - t) * Grid::spokeDx[k] + t * Grid::spokeDx[f]);
    const double y = w + r * ((1 - t) * Grid::spokeDy[k] + t * Grid::spokeDy[f]);
    const double Y = 0.01 + 10.0 * uni(rng), s = Y / y;
    return Vec3<float>(float(x * s / Grid::scaleX), float(Y), float((1 - x - y) * s / Grid::scaleZ));
}

TEST_F(XyzSpectrumGeneratorTest, HoldsPreparedCopiesOfEveryBaseSpectrum)
{
    for (int j = 0; j < kTableSamples; ++j)
        ASSERT_NEAR(AbstractSpectrum::cellWavelength(tableCell(j), kLo, kHi), 380e-9 + 5e-9 * j, 1e-13) << j;
    ASSERT_EQ(intensity->spectra().size(), size_t(Grid::baseCount));
    ASSERT_EQ(coefficient->spectra().size(), size_t(Grid::baseCount));
    // The coefficient white is 1/3 everywhere: power 1/3 of the range.
    const auto& white = coefficient->spectra()[Grid::whiteIndex];
    EXPECT_NEAR(white->power(), (kHi - kLo) / 3.0, 1e-5 * (kHi - kLo));
    EXPECT_NEAR(white->max(), 1.0f / 3.0f, 1e-6f);
    EXPECT_NEAR(white->average(), 1.0f / 3.0f, 1e-5f);
}

TEST_F(XyzSpectrumGeneratorTest, WhiteIsFlatInCoefficientMode)
{
    const Vec3<float> white(0.9505f, 1.0f, 1.089f);
    const auto values = spectrum(*coefficient, white);
    for (uint32_t i = 0; i < 1024; ++i)
        ASSERT_NEAR(values[i], 1.0f, 1e-5f) << i;
    EXPECT_NEAR(coefficient->getDecay(white), 1.0f, 1e-5f);
    EXPECT_NEAR(coefficient->getImportance(white), 1.0f, 1e-4f);
    EXPECT_NEAR(coefficient->getPower(white), kHi - kLo, 1e-4 * (kHi - kLo));
}

TEST_F(XyzSpectrumGeneratorTest, RandomColoursComeBackFromTheirSpectra)
{
    std::mt19937 rng(20261219);
    double worstXy = 0, worstY = 0, worstPower = 0, worstImportance = 0;
    for (int n = 0; n < 1000; ++n) {
        const Vec3<float> xyz = randomColour(rng);
        const auto values = spectrum(*intensity, xyz);
        for (float v : values)
            ASSERT_GE(v, 0.0f);
        const auto back = tristimulus(values);
        const double in = double(xyz.x) + xyz.y + xyz.z, out = back.x + back.y + back.z;
        worstXy = std::max({worstXy, std::fabs(back.x / out - xyz.x / in), std::fabs(back.y / out - xyz.y / in)});
        worstY = std::max(worstY, std::fabs(back.y / xyz.y - 1.0));

        // Power is the integral of the spectrum, importance its mean over
        // the range, decay at least its largest value.
        const double power = integral(values);
        worstPower = std::max(worstPower, std::fabs(intensity->getPower(xyz) / power - 1.0));
        worstImportance =
            std::max(worstImportance, std::fabs(intensity->getImportance(xyz) * (kHi - kLo) / power - 1.0));
        EXPECT_GE(intensity->getDecay(xyz), *std::max_element(values.begin(), values.end()) * (1 - 1e-5f));
    }
    // The gamut's edge follows the spectral locus of the plainly sampled
    // observer, a little beyond what interpolated samples reach: colours
    // there come back up to 0.005 off.
    EXPECT_LE(worstXy, 0.005);
    EXPECT_LE(worstY, 0.01);
    EXPECT_LE(worstPower, 1e-4);
    EXPECT_LE(worstImportance, 1e-4);
}

TEST_F(XyzSpectrumGeneratorTest, AccumulatedTotalsAreThoseOfTheColours)
{
    std::mt19937 rng(5);
    std::vector<double> weights;
    double luminance = 0, power = 0, decay = 0, importance = 0;
    for (int n = 0; n < 200; ++n) {
        const Vec3<float> xyz = randomColour(rng);
        XyzSpectrumGenerator::accumulate(weights, xyz);
        luminance += xyz.y;
        power += intensity->getPower(xyz);
        decay += intensity->getDecay(xyz);
        importance += intensity->getImportance(xyz);
    }
    ASSERT_EQ(weights.size(), size_t(Grid::baseCount));
    // Intensity spectra have the luminance of their colour.
    EXPECT_NEAR(intensity->accumulatedLuminousPower(weights), luminance, 0.01 * luminance);
    EXPECT_NEAR(intensity->accumulatedPower(weights), power, 1e-4 * power);
    EXPECT_NEAR(intensity->accumulatedDecay(weights), decay, 1e-4 * decay);
    EXPECT_NEAR(intensity->accumulatedImportance(weights), importance, 1e-4 * importance);

    // Integrals against other spectra.
    const auto& luminous = data->luminousMeasure();
    ASSERT_TRUE(luminous);
    auto one = std::make_shared<UniformSpectrum>("one", 1.0f);
    one->prepare(*data);
    const std::shared_ptr<AbstractSpectrum const> unit = one;
    EXPECT_EQ(intensity->accumulatedIntegral(weights, nullptr), intensity->accumulatedPower(weights));
    EXPECT_EQ(intensity->accumulatedIntegral(weights, nullptr, luminous), intensity->accumulatedPower(weights));
    EXPECT_NEAR(intensity->accumulatedIntegral(weights, luminous), luminance, 0.01 * luminance);
    EXPECT_NEAR(intensity->accumulatedIntegral(weights, luminous, unit), luminance, 0.01 * luminance);
    EXPECT_NEAR(intensity->accumulatedIntegral(weights, unit), power, 1e-4 * power);
}

TEST_F(XyzSpectrumGeneratorTest, ColoursWithoutSpectrumAndWrongWeightCounts)
{
    const Vec3<float> none[] = {{0, 0, 0}, {-1, -2, -3}, {NAN, 1, 1}, {1, NAN, 1}, {INFINITY, 1, 1}};
    for (const auto& xyz : none) {
        SCOPED_TRACE(std::to_string(xyz.x) + " " + std::to_string(xyz.y) + " " + std::to_string(xyz.z));
        float out[8];
        for (float& v : out)
            v = 7.0f;
        intensity->getPackedSpectrum(out, xyz, AbstractSpectrum::cellCode(0));
        for (float v : out)
            EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(intensity->getDecay(xyz), 0.0f);
        EXPECT_EQ(intensity->getImportance(xyz), 0.0f);
        EXPECT_EQ(intensity->getPower(xyz), 0.0f);
    }
    for (size_t count : {size_t(0), size_t(384), size_t(386)}) {
        SCOPED_TRACE(count);
        const std::vector<double> weights(count, 1.0);
        EXPECT_EQ(intensity->accumulatedDecay(weights), 0.0f);
        EXPECT_EQ(intensity->accumulatedImportance(weights), 0.0f);
        EXPECT_EQ(intensity->accumulatedPower(weights), 0.0f);
        EXPECT_EQ(intensity->accumulatedLuminousPower(weights), 0.0f);
        EXPECT_EQ(intensity->accumulatedIntegral(weights, data->luminousMeasure()), 0.0f);
    }
}

} // namespace
