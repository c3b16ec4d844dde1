#pragma once

// Imported lens descriptions: a ray-transfer function (polynomials that carry
// a ray from the lens's input plane, on the sensor side, to the ray leaving
// its output surface, on the scene side), the table of pass ellipses that
// tells which rays get through, and the few constants of the lens frame.
//
// Lens frame: millimetres; z is the optical axis, pointing from the sensor
// towards the scene; the input plane is z = zInput and the pass plane lies
// passPlaneDistance further along +z. The lens is rotationally symmetric, so
// every table and polynomial is written for a ray starting at (0, y, zInput)
// with y >= 0; callers rotate other rays about z onto +y and back.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gabletypes/gablevalue.h"
#include "gabletypes/vec.h"

namespace GableMath {

// Linear interpolation of ys over the ascending abscissae xs. Quiet NaN for
// x below the first abscissa, at the last one or beyond it (and when ys is
// shorter than xs where it would be read); the first abscissa itself gives
// the first value.
template <class T>
T linearInterpolation(T x, const std::vector<T>& xs, const std::vector<T>& ys);

extern template double linearInterpolation<double>(double, const std::vector<double>&,
                                                    const std::vector<double>&);

} // namespace GableMath

namespace CustomInstrumentTools {

// The pass ellipses of a lens, one entry per starting height yref (mm,
// ascending): a ray starting at (0, yref[k]) on the input plane gets through
// when it crosses the pass plane inside the ellipse of centre (cx[k], cy[k])
// and semi-axes rx[k], ry[k], all in the x-y frame of the starting point.
struct Vignetting
{
    std::vector<double> rx;
    std::vector<double> ry;
    std::vector<double> cx;
    std::vector<double> cy;
    std::vector<double> yref;
};

// A pass-ellipse table made for a sensor plane that is not the input plane,
// with the largest image height reached on it.
struct ExitBounds
{
    double maxHeight = 0.0;
    std::vector<double> rx;
    std::vector<double> ry;
    std::vector<double> cx;
    std::vector<double> cy;
    std::vector<double> yref;

    Vignetting table() const { return Vignetting{rx, ry, cx, cy, yref}; }
};

using CoefficientMap = std::map<std::string, std::vector<double>>;

// One part of the transfer function: its key (a starting height, mm) and,
// per output name, one coefficient per polynomial term.
struct ChunkRtf
{
    double key = 0.0;
    CoefficientMap coefficients;
};

// The in-memory model of an imported lens. A plain value: the reader of the
// lens-model node fills the raw lists, parseCoeffs derives the parts; after
// that every member but parseCoeffs may be called from many threads at once.
//
// The evaluation never reads past the end of a list: an output that the
// description cannot give (a missing or short coefficient list, a part index
// beyond the tables, an exponent out of range) comes out as NaN, which the
// callers treat as a ray that does not pass. isValid tells ahead of time
// whether a description can be evaluated at all, and validationError why not.
class CameraNodeInfo
{
public:
    // Output names "outx", "outy", "outz", "outdx", "outdy", "outdz": part
    // after part, one coefficient per term. "outz" is kept but never
    // evaluated (the output z comes from the output surface).
    CoefficientMap coefficients;
    // Built by parseCoeffs.
    std::vector<ChunkRtf> parts;
    // Built by parseCoeffs with several parts: per term, per name, one
    // monotone-cubic slope per part key.
    std::vector<CoefficientMap> slopes;
    Vignetting vignetting;
    // Exponents per term: "termr" of the starting height (may be empty),
    // "termdx" and "termdy" of the direction's x and y.
    std::map<std::string, std::vector<int32_t>> terms;
    // Part keys: starting heights (mm, ascending).
    std::vector<double> thresholdRtf;
    // Per part: 0 output dz = +sqrt(1 - dx^2 - dy^2), 1 the negative root,
    // anything else the "outdz" polynomial.
    std::vector<int32_t> isOutputDirZUniformByPart;
    // The function gives only the output direction; the output position is
    // the lens origin.
    bool isPlanar = true;
    // Set by parseCoeffs: the coefficient lists hold more than one part.
    bool multiPart = false;
    double zInput = 0.0;
    // Radius of the spherical output surface (mm); 0 or less: flat.
    double outputRadius = 0.0;
    double wavelength = 0.0;
    // The parts are beams to interpolate between (Hermite, monotone slopes)
    // rather than height ranges with polynomials of their own.
    bool isBeams = false;
    double yMaxInput = 0.0;
    double passPlaneDistance = 0.0;

    // Exponents above this are refused (they would size the power tables).
    static constexpr int32_t maxExponent = 64;
    // Bound on the heights computeExitBounds scans (10000 rays each).
    static constexpr int maxExitBoundsHeights = 1024;

    // Rebuilds parts, slopes and multiPart from coefficients, terms and
    // thresholdRtf. On a description whose lists do not make whole parts it
    // logs the reason and leaves no parts.
    void parseCoeffs();

    // The coefficients of each named output for starting height y, one per
    // term. Single part: the whole map of the part. Several parts: the part's
    // own list, or in beam mode the Hermite interpolation of the segment
    // around part. Names the description cannot give are left out.
    std::shared_ptr<CoefficientMap> findCoeffs(double y, const std::vector<std::string>& names, int part) const;

    // Carries the ray starting at position (0, y, z) with unit direction d
    // (both in the frame rotated onto +y) through the lens: the output
    // position and the (not renormalised) output direction.
    std::pair<GableMath::Vec3<double>, GableMath::Vec3<double>> rtfComputation(
        const GableMath::Vec3<double>& position, const GableMath::Vec3<double>& direction) const;

    // The pass ellipse (rx, ry, cx, cy) for starting height y from table (the
    // lens's own or one made by computeExitBounds); NaN where the table has
    // none.
    GableMath::Vec4<double> passGeometry(const Vignetting& table, double y) const;

    // A pass-ellipse table for a sensor plane at z = sensorZ, keyed by sensor
    // height, describing ellipses on the plane passPlaneDistance beyond the
    // sensor plane.
    ExitBounds computeExitBounds(double sensorZ) const;

    // Whether the description is complete enough to evaluate.
    bool isValid() const;
    // Why the description cannot be evaluated; empty when it can.
    std::string validationError() const;

private:
    const std::vector<int32_t>* termList(const char* name) const;
    const std::vector<double>* coefficientList(const char* name) const;
    // The part index of starting height y.
    int partIndex(double y) const;
    // The coefficients of one output at height y for part index part, as
    // findCoeffs gives them: a list of the description itself, or the beam
    // blend written into scratch; null when the description has none.
    const std::vector<double>* coefficientsAt(const std::string& name, double y, int part,
                                              std::vector<double>& scratch) const;
};

// Reads an illumination profile stored as text: one line per height, two
// numbers separated by a comma (height first; text after a second comma is
// ignored). Returns the table with the columns "yInput" and "iInput", one row
// per line. A file that cannot be opened gives an empty table, a line that is
// not two numbers is logged and gives an empty table; *ok is false for both.
GableTypes::Value::Table importIlluminationFilter(const std::string& path, bool* ok = nullptr);

} // namespace CustomInstrumentTools
