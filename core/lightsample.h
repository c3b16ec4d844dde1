#pragma once

#include "gabletypes/cachelinealloc.h"
#include "gabletypes/ssvec.h"
#include "gabletypes/vec.h"

#include <cstdint>
#include <vector>

class StokesVectors;

// The result of one radiance estimate for one point of the instrument's
// image: one spectral value per receptor channel, where the sample lands and
// the code of the eight wavelengths its path carried.
//
// Wavelength code: bits 31..29 are the lead lane (0..7), bits 28..0 the
// offset shared by the eight lanes inside their strata. Lane k has the
// wavelength min + (max - min) * (k * 2^28 + (offset >> 1)) / 2^31, that is
// SSVec::packetWavelengths of the code.
class LightSample
{
public:
    LightSample(unsigned long long receptorCount, float wavelengthMin, float wavelengthMax);

    LightSample& operator*=(float f);
    // Every lane of every receptor value to 0.
    void setZero();
    // setZero, then the wavelengths of other (its range is not copied).
    void setZeroAndWavelengths(const LightSample& other);
    // The eight stratified wavelengths of one uniform number u in [0, 1).
    void setUniformWavelengths(float u);

    // Sum over the lanes of values[i] * weights, times the lane width.
    // Inline: the instruments ask it for every channel of every sample.
    float receptorValue(unsigned long long i, const SSVec& weights) const
    {
        return values[i].sumProd(weights) * wavelengthStep;
    }
    // Sum over every receptor and lane, times the lane width.
    float importance() const;
    // Adds the product of an eye-side set a and a light-side set b, b turned
    // into a's polarisation frame; nothing happens unless |a| * |b| is the
    // number of receptors.
    void addStokesProduct(const StokesVectors& a, const StokesVectors& b);

    // The eight wavelengths of the sample's code, metres.
    SSVec wavelengths() const { return SSVec::packetWavelengths(wavelengthCode & 0x1FFFFFFFu, wavelengthMin, wavelengthMax); }
    // The lead lane of a wavelength code.
    static int leadLane(uint32_t code) { return static_cast<int>(code >> 29); }

    GableMath::Vec3<float> imagePoint{0.f, 0.f, 0.f};
    GableMath::Vec3<float> environmentDirection{0.f, 0.f, 0.f};
    unsigned long long receptorCount;
    LineVector<SSVec> values;
    float wavelengthStep = 0.f;
    uint32_t wavelengthCode = 0;
    float wavelengthMin;
    float wavelengthMax;
};
