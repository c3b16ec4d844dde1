#pragma once

#include <vector>

#include "gabletypes/vec.h"
#include "nodes/filters/abstractfilter.h"

// Spectral result -> CIE XYZ: the piecewise-linear spectrum of the
// wavelength channels is projected onto 683 times the CIE 1931 2 degree
// functions; the result keeps exactly "X", "Y" (luminous) and "Z".
class SpectralToXYZFilter : public DeclaredNode<SpectralToXYZFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "spectoxyz";
    explicit SpectralToXYZFilter(const std::string& name) : DeclaredNode(name) {}

    bool filter(ImageBuffer* result, int quantity, bool fast) const override;
    bool filterSSE(ImageBuffer* result, const std::vector<GableMath::Vec3<float>>& weights) const;
    // The device path; an unusable kernel logs an error and leaves the
    // channels.
    bool filterCL(ImageBuffer* result, const std::vector<GableMath::Vec3<float>>& weights) const;

    // X, Y, Z weights per channel of the result; false (with the warning)
    // when the result cannot be converted.
    static bool weights(const ImageBuffer& result, std::vector<GableMath::Vec3<float>>* out);
};
