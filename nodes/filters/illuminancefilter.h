#pragma once

#include <vector>

#include "nodes/filters/abstractfilter.h"

// Replaces the relative illumination (the fall-off of brightness towards
// the picture's edge) of a lens by one given as a table of image heights
// (millimetres) and relative illuminations in [0, 1]. The lens's own
// fall-off is computed radius by radius from its vignetting data, divided
// out, and the table's value multiplied in.
class IlluminanceFilter : public DeclaredNode<IlluminanceFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "illuminance";

    // The lens data the correction reads: per image height yref (mm,
    // ascending), the radii rx, ry and the centre cy of the pupil ellipse,
    // the pass-plane distance (mm) and the sensor width (m).
    struct Lens
    {
        std::vector<double> rx, ry, cx, cy, yref;
        double pupilDistance = 0.0;
        float sensorWidth = 0.f;
    };

    explicit IlluminanceFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;

    // Scales the colour channels by one factor per radial sample (pitch =
    // sensor width / result width); false when the lens data cannot give
    // any (no radial sample, no positive normalisation).
    bool computeIlluminance(ImageBuffer* result, const Lens& lens) const;
    // factors[floor(|position| / pitch)], 0 past the last factor.
    static float gain(double x, double y, const std::vector<double>& factors, double pitch);
    // Linear interpolation over ascending xs; NaN outside [xs[0], last xs).
    static double linearInterpolation(double x, const std::vector<double>& xs, const std::vector<double>& ys);

    // False (table unchanged) at the first row without two numbers, a
    // negative height or an illumination outside [0, 1].
    bool setTable(const GableTypes::Value::Table& table);
    GableTypes::Value::Table table() const;

    std::vector<double> heights;       // "yInput", mm
    std::vector<double> illuminations; // "iInput"
};
