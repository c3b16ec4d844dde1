// Colour tools of the engine: CIE 1931 values at one wavelength and the
// generator that turns CIE XYZ colours into spectra by blending base spectra
// laid out on a grid over the chromaticity plane.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gabletypes/color.h"
#include "gabletypes/vec.h"

class AbstractSpectrum;
class PrepareData;

namespace Gable {

// A spectrum given by samples at ascending wavelengths (metres), linearly
// interpolated between them and 0 outside them; an empty table is 0
// everywhere.
class SpectrumTable {
public:
    SpectrumTable() = default;
    // count evenly spaced samples from lo to hi.
    SpectrumTable(double lo, double hi, std::vector<float> values);
    SpectrumTable(std::vector<float> wavelengths, std::vector<float> values);

    // Reads a two-column resource: its first line is skipped, then pairs of
    // numbers (wavelength in metres, value) up to the end of the text. A
    // missing resource, or pairs whose wavelengths do not ascend, give an
    // empty table and false in *ok.
    static SpectrumTable fromResource(const std::string& resourcePath, bool* ok = nullptr);

    float valueUnprepared(float wavelength) const;
    bool empty() const { return m_values.empty(); }
    const std::vector<float>& wavelengths() const { return m_wavelengths; }
    const std::vector<float>& values() const { return m_values; }

private:
    std::vector<float> m_wavelengths;
    std::vector<float> m_values;
    double m_lo = 0.0, m_step = 0.0; // evenly spaced form when m_wavelengths is empty
};

// (x̄(λ), ȳ(λ), z̄(λ)) of the CIE 1931 2° observer at λ in metres.
GableMath::Vec3<float> wavelengthXYZ(float wavelength);

// The ICC profile of an RGB working space: the bytes of "/icc/<name>.icc";
// empty for a value outside the four spaces.
std::vector<char> colorSpaceICCProfile(GableTypes::ColorSpace space);

class XyzSpectrumGenerator {
public:
    enum Mode : std::int32_t {
        Intensity = 0,   // emission spectra: base spectra times the illuminant row
        Coefficient = 1, // the base spectra as stored: reflectance-like factors
    };

    struct LookupIndices {
        float angularWeight = 0.0f; // u: between the two spokes of the cell
        float radialWeight = 0.0f;  // v: between the inner and the outer ring
        std::uint16_t corners[4] = {0, 0, 0, 0}; // inner first, inner second, outer first, outer second
    };

    using BaseSet = std::vector<std::shared_ptr<const SpectrumTable>>;

    // The 385 base spectra of a mode, built once per process (both modes on
    // the first call).
    static const BaseSet& xyzBaseSpectraStatic(Mode mode);
    // Reads one set from "/data/xyz-basepeaks.txt"; empty when the resource is
    // missing or short.
    static BaseSet loadBaseSpectra(Mode mode);

    static void getLookupIndices(float x, float y, LookupIndices* out);
    static LookupIndices getLookupIndices(GableMath::Vec3<float> const& xyz);

    // The cell value of the four corners at a wavelength (not multiplied by
    // the brightness s of the colour).
    static float getValue(LookupIndices const& indices, float wavelength, Mode mode);

    // Y when X + Y + Z is above 0, else 0.
    static float getLuminousPower(GableMath::Vec3<float> const& xyz);

    // Distributes the colour over the base spectra: adds its share of the
    // brightness to the weights of the four corners of its cell. A vector of
    // another size than 385 is first reset to 385 zeros.
    static void accumulate(std::vector<double>& weights, GableMath::Vec3<float> const& xyz);

    // Scaled chromaticity of a colour: x, y and the brightness s.
    static void scaledChromaticity(GableMath::Vec3<float> const& xyz, float* x, float* y, float* s);

    using SpectrumPtr = std::shared_ptr<AbstractSpectrum const>;

    // Prepared copies of the base spectra of the mode, over the range of the
    // preparation. Without the base table the generator holds none and every
    // member gives 0.
    XyzSpectrumGenerator(Mode mode, PrepareData const& data);

    // The eight values of the colour's spectrum at the wavelengths of a
    // packet code: s times the cell blend of the corners' packed values.
    // Zeros for s <= 0 or a chromaticity that is not finite.
    void getPackedSpectrum(float* out, GableMath::Vec3<float> const& xyz, unsigned int packet) const;

    // The cell blend of the corners' largest value, average and power, times
    // s; 0 for s <= 0 or a chromaticity that is not finite.
    float getDecay(GableMath::Vec3<float> const& xyz) const;
    float getImportance(GableMath::Vec3<float> const& xyz) const;
    float getPower(GableMath::Vec3<float> const& xyz) const;

    // Sums over the 385 base spectra of weight times their largest value,
    // average, power or luminous power; 0 unless there are exactly 385
    // weights.
    float accumulatedDecay(std::vector<double> const& weights) const;
    float accumulatedImportance(std::vector<double> const& weights) const;
    float accumulatedPower(std::vector<double> const& weights) const;
    float accumulatedLuminousPower(std::vector<double> const& weights) const;
    // The same with the product integral of each base spectrum with a (and
    // b); the power when a is empty.
    float accumulatedIntegral(std::vector<double> const& weights, SpectrumPtr const& a,
                              SpectrumPtr const& b = SpectrumPtr()) const;

    // The prepared base spectra, in base-spectrum order.
    std::vector<SpectrumPtr> const& spectra() const { return m_spectra; }

private:
    // The cell blend of f over the corners of the colour's cell, times s.
    template <class F> float blended(GableMath::Vec3<float> const& xyz, F&& f) const;
    template <class F> float accumulated(std::vector<double> const& weights, F&& f) const;

    std::vector<SpectrumPtr> m_spectra;
};

} // namespace Gable
