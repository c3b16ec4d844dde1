#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/imagebuffer.h"

class AbstractSpectrum;
class PrepareData;

// The weights by which the spectral conversions integrate a spectral result.
// Its channels with a positive wavelength are samples of a piecewise-linear
// spectrum between the lowest and the highest wavelength; channel k's weight
// for a curve S is the integral of S against the hat function of its sample
// (1 at its wavelength, falling linearly to 0 at the neighbouring samples),
// so that summing weight x value integrates the interpolated spectrum
// against S.
namespace SpectralWeights {

// Wavelength (metres, ascending) -> channel: one entry per distinct positive
// wavelength, holding the lowest channel that carries it.
using WavelengthMap = std::map<float, uint32_t>;

WavelengthMap wavelengthMap(const ImageBuffer& result);

// weights[channel][curve] for the result's channelCount channels (0 for a
// channel outside the map). The curves must be prepared with the context,
// which spans the map's wavelengths.
std::vector<std::vector<float>> hatWeights(const WavelengthMap& map, size_t channelCount, const PrepareData& context,
                                           const std::vector<std::shared_ptr<AbstractSpectrum const>>& curves);

// Replaces the first outputs channels of the result by sum_k weights[k][j] x
// channel k, for every pixel; all inputs of a pixel block are read before
// its outputs are written. The result must hold at least outputs channels.
void applyWeights(ImageBuffer* result, const std::vector<std::vector<float>>& weights, size_t outputs);

// Sets channels 0, 1, 2 to "X", "Y" (luminous) and "Z" and drops the rest.
void describeXyz(ImageBuffer* result);

} // namespace SpectralWeights
