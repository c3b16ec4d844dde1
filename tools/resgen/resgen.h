// Build-time generator of the engine's embedded resources: shared helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace resgen {

// One row of a two-column data table: the wavelength in nm and the value text
// exactly as the source wrote it.
struct Row {
    double nm = 0.0;
    std::string text;
    double value = 0.0;
};

// Reads a "nm<TAB>value" table; throws std::runtime_error with the file name on
// any malformed line.
std::vector<Row> readTwoColumn(const std::string& path);
// Reads every line of a text file (LF or CR LF ends), without the line ends.
std::vector<std::string> readLines(const std::string& path);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// The CIE 1931 functions and D65 at 380..780 nm in 5-nm steps (81 samples).
struct Observer {
    std::vector<double> xbar, ybar, zbar, d65;
};
Observer loadObserver(const std::string& dataDir);

// Smooth emission spectra (81 samples, values in [0, 1]) of the three display
// primaries, rows 0..80 at 380..780 nm: the sRGB primaries, balanced to D65
// (see tools/README.md).
std::vector<std::vector<double>> displayPrimaries(const Observer& obs);

// The rows of the XYZ-to-spectrum base table: illuminant row, white row, then
// the 384 grid spectra, each 81 values. Also reports the fit quality.
struct BaseTable {
    std::vector<double> illuminant;              // L
    std::vector<std::vector<double>> spectra;    // 384 grid spectra
    double worstChromaticityError = 0.0;
    int fallbackCount = 0;
};
BaseTable baseSpectra(const Observer& obs);

// PNG images of the colour scales and logos.
void writeGreyScale(const std::string& path);
void writeHueScale(const std::string& path);
void writeThermalScale(const std::string& path);
void writeWatermark(const std::string& path);
void writeLogo(const std::string& path);

// An ICC v2 display profile with matrix/TRC tags for the XYZ primaries.
std::string xyzRgbProfile();

} // namespace resgen
