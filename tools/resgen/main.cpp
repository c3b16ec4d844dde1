// gable_resgen: turns the measured data tables, the ICC profiles and our own
// generated spectra and images into the files of the engine's embedded
// resource table, and writes the C++ source that embeds them.
//
//   gable_resgen data <data dir> <output dir>
//       writes <output dir>/data/*.txt, icc/*.icc, img/*.png, scales/*.png
//   gable_resgen embed <source.cpp> <index.inc> <path>=<file>...
//       writes the constants of every file and the index over them
#include "tools/resgen/resgen.h"

#include "gabletypes/xyzspectrumgrid.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace resgen {

// Returns the whole file as raw bytes. Binary mode matters because commandEmbed embeds these bytes
// and the ICC profiles are copied through here, so line ends must not be translated.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates missing parent directories, writes everything to a ".tmp" neighbour, then renames it
// over the target. A write error seen here throws before the rename, so an earlier file at that
// path stays as it was.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string tmp = path + ".tmp";
    {
        // The inner block ends the stream's life, which flushes and closes the temporary file
        // before it is renamed.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + path);
    }
    std::filesystem::rename(tmp, path);
}

// Splits at LF and strips one CR per line, so both kinds of line end give the same result. Blank
// lines at the end of the file are dropped, but those in the middle are kept and make
// readTwoColumn throw.
std::vector<std::string> readLines(const std::string& path)
{
    std::string all = readFile(path);
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(all);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// Accepts the text only if strtod consumes it to the last character and the result is finite.
// Empty text, trailing characters such as "1.5x", and "nan" or "inf" throw.
static double parseNumber(const std::string& text, const std::string& where)
{
    const char* b = text.c_str();
    char* e = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    double v = std::strtod(b, &e);
    if (e == b || *e != '\0' || errno == ERANGE || !std::isfinite(v))
        throw std::runtime_error("not a number '" + text + "' in " + where);
    return v;
}

std::vector<Row> readTwoColumn(const std::string& path)
{
    std::vector<Row> rows;
    int n = 0;
    for (const auto& line : readLines(path)) {
        ++n;
        auto tab = line.find('\t');
        // Exactly one tab is allowed: a line with none, or with a second one, is malformed.
        if (tab == std::string::npos || line.find('\t', tab + 1) != std::string::npos)
            throw std::runtime_error(path + ":" + std::to_string(n) + ": expected two columns");
        Row r;
        r.nm = parseNumber(line.substr(0, tab), path);
        // The source's own digits are kept beside the parsed value, so gridTable and pairTable can
        // write them out again without rounding.
        r.text = line.substr(tab + 1);
        r.value = parseNumber(r.text, path);
        // Strictly ascending order also rules out duplicates, so a wavelength identifies at most
        // one row.
        if (!rows.empty() && !(r.nm > rows.back().nm))
            throw std::runtime_error(path + ":" + std::to_string(n) + ": wavelengths not ascending");
        rows.push_back(r);
    }
    return rows;
}

// Value of a table at a wavelength that it lists exactly, or nullptr.
static const Row* findRow(const std::vector<Row>& rows, double nm)
{
    // The tolerance of 1e-6 nm absorbs rounding in parsed or computed wavelengths. The returned
    // pointer refers into the caller's vector and is valid only while that vector lives unchanged.
    for (const auto& r : rows)
        if (std::fabs(r.nm - nm) < 1e-6)
            return &r;
    return nullptr;
}

// Picks the grid wavelengths out of four measured tables, so that index j means the same
// wavelength in all four vectors. Extra rows in the tables are ignored, but a grid wavelength
// missing from any of them throws.
Observer loadObserver(const std::string& dir)
{
    auto x = readTwoColumn(dir + "/cie1931_2deg_xbar_5nm.txt");
    auto y = readTwoColumn(dir + "/cie1931_2deg_ybar_5nm.txt");
    auto z = readTwoColumn(dir + "/cie1931_2deg_zbar_5nm.txt");
    auto d = readTwoColumn(dir + "/cie_illuminant_d65_5nm.txt");
    Observer o;
    for (int j = 0; j < Gable::XyzGrid::sampleCount; ++j) {
        // Sample 0 is 380 nm and sample 80 is 380 + 5 * 80 = 780 nm.
        double nm = 380.0 + 5.0 * j;
        const Row *rx = findRow(x, nm), *ry = findRow(y, nm), *rz = findRow(z, nm), *rd = findRow(d, nm);
        if (!rx || !ry || !rz || !rd)
            throw std::runtime_error("observer tables miss " + std::to_string(nm) + " nm");
        o.xbar.push_back(rx->value);
        o.ybar.push_back(ry->value);
        o.zbar.push_back(rz->value);
        o.d65.push_back(rd->value);
    }
    return o;
}

} // namespace resgen

namespace {

using namespace resgen;

// Written out explicitly because writeFile opens in binary mode, so the generated tables have the
// same bytes on every platform.
const char* const crlf = "\r\n";

std::string format(const char* fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// A wavelength in nm written in metres, e.g. "%.2E" gives 3.55E-07.
std::string metres(const char* fmt, double nm) { return format(fmt, nm * 1e-9); }

// Two-column table over lo..hi nm in 5-nm steps; rows outside the measured
// range are 0.
std::string gridTable(const std::vector<Row>& rows, double lo, double hi)
{
    std::string out;
    for (double nm = lo; nm <= hi + 1e-9; nm += 5.0) {
        if (!out.empty())
            out += crlf;
        const Row* r = findRow(rows, nm);
        // The value is the source text, not a reformatted number. A row for 355 nm begins with
        // 3.55E-07, and a wavelength the table does not list gets a plain 0.
        out += metres("%.2E", nm) + "\t" + (r ? r->text : std::string("0"));
    }
    return out;
}

// Copies the lines unchanged and puts CR LF between them, with none after the last.
std::string numberList(const std::string& path)
{
    std::string out;
    for (const auto& line : readLines(path)) {
        if (!out.empty())
            out += crlf;
        out += line;
    }
    return out;
}

// The Hosek-Wilkie number lists: each value in single precision written with
// six significant digits ("%g", exponents with three digits), one blank between values,
// CR LF after every line.
std::string hosekList(const std::string& path, size_t expectedValues)
{
    std::string out;
    size_t count = 0;
    for (const auto& line : readLines(path)) {
        std::istringstream in(line);
        std::string token;
        bool first = true;
        while (in >> token) {
            // Rounding to float comes before printing, so the six digits describe the
            // single-precision value.
            float v = float(std::strtod(token.c_str(), nullptr));
            std::string t = format("%g", double(v));
            auto e = t.find('e');
            if (e != std::string::npos) {
                // Splits after the exponent's sign so that zeros go in front of its digits:
                // 1.5e-05 becomes "1.5e-" and "05", then 1.5e-005.
                std::string mant = t.substr(0, e + 2), exp = t.substr(e + 2);
                while (exp.size() < 3)
                    exp = "0" + exp;
                t = mant + exp;
            }
            out += (first ? "" : " ") + t;
            first = false;
            ++count;
        }
        out += crlf;
    }
    // A truncated or overlong source file stops the run here, before its output is written.
    if (count != expectedValues)
        throw std::runtime_error(path + ": " + std::to_string(count) + " values, expected " +
                                 std::to_string(expectedValues));
    return out;
}

// With a null valueFormat the value is copied as source text and scale has no effect; otherwise
// value * scale is formatted. CR LF stands only between rows.
std::string pairTable(const std::vector<Row>& rows, const char* wlFormat, double scale, const char* valueFormat)
{
    std::string out;
    for (const auto& r : rows) {
        if (!out.empty())
            out += crlf;
        out += metres(wlFormat, r.nm) + "\t" + (valueFormat ? format(valueFormat, r.value * scale) : r.text);
    }
    return out;
}

// The index gives the wavelength, so values must start at 380 nm and run in 5-nm steps. finalEnd
// decides whether the last row also ends in CR LF; commandData asks for that in the red table
// only.
std::string spectrumTable(const std::vector<double>& values, bool finalEnd)
{
    std::string out;
    for (size_t j = 0; j < values.size(); ++j) {
        if (j)
            out += crlf;
        out += metres("%.2E", 380.0 + 5.0 * double(j)) + "\t" + format("%.6g", values[j]);
    }
    if (finalEnd)
        out += crlf;
    return out;
}

void commandData(const std::string& dataDir, const std::string& outDir)
{
    const std::string d = outDir + "/data/";
    // From 355 to 835 nm in 5-nm steps is 97 rows, and the D65 table below has 109 because it
    // starts at 295 nm.
    writeFile(d + "cie1931_xbar_2deg.txt", gridTable(readTwoColumn(dataDir + "/cie1931_2deg_xbar_5nm.txt"), 355, 835));
    writeFile(d + "cie1931_ybar_2deg.txt", gridTable(readTwoColumn(dataDir + "/cie1931_2deg_ybar_5nm.txt"), 355, 835));
    writeFile(d + "cie1931_zbar_2deg.txt", gridTable(readTwoColumn(dataDir + "/cie1931_2deg_zbar_5nm.txt"), 355, 835));
    writeFile(d + "cie1951_ybar_scotopic.txt",
              gridTable(readTwoColumn(dataDir + "/cie1951_scotopic_vprime_5nm.txt"), 380, 780));
    writeFile(d + "illuminant_d65.txt", gridTable(readTwoColumn(dataDir + "/cie_illuminant_d65_5nm.txt"), 295, 835));
    writeFile(d + "hosek-rad.txt", hosekList(dataDir + "/hosek_rad.txt", 1320));
    writeFile(d + "hosek-coef.txt", hosekList(dataDir + "/hosek_coef.txt", 11880));
    writeFile(d + "hosek-solar.txt", hosekList(dataDir + "/hosek_solar.txt", 19800));
    for (const char* s : {"0", "1", "2"})
        writeFile(d + "preetham_S" + s + ".txt",
                  pairTable(readTwoColumn(dataDir + "/cie_daylight_s" + s + "_10nm_380_780.txt"), "%.2E", 1.0, nullptr));
    for (const char* s : {"kg", "ko", "kwa", "sun"})
        writeFile(d + "preetham_" + s + ".txt", numberList(dataDir + "/preetham_" + s + "_41.txt"));
    // The wavelengths need the extra digit of %.3E when they are finer than 1 nm: 280.5 nm is
    // 2.805E-07, which %.2E cannot express. The values are multiplied by 1e9 here, unlike in the
    // table after it.
    writeFile(d + "sun-am0.txt", pairTable(readTwoColumn(dataDir + "/sun_am0_g173_etr.txt"), "%.3E", 1e9, "%.4E"));
    writeFile(d + "sun-atm-abs.txt",
              pairTable(readTwoColumn(dataDir + "/sun_atm_tau_g173_derived.txt"), "%.3E", 1.0, nullptr));

    // Both fits start from the same observer tables. If displayPrimaries throws because a fit
    // misses its checks, the files above are already written but nothing after this point is.
    Observer obs = loadObserver(dataDir);
    auto primaries = displayPrimaries(obs);
    writeFile(d + "primary_r.txt", spectrumTable(primaries[0], true));
    writeFile(d + "primary_g.txt", spectrumTable(primaries[1], false));
    writeFile(d + "primary_b.txt", spectrumTable(primaries[2], false));

    BaseTable base = baseSpectra(obs);
    std::string peaks;
    // Appends one table row to peaks: values separated by tabs, and CR LF after every row
    // including the last.
    auto line = [&](const std::vector<double>& row, const char* fmt) {
        for (size_t j = 0; j < row.size(); ++j) {
            if (j)
                peaks += "\t";
            // Far tails of the fits are written as 0 rather than as
            // numbers below the single-precision range.
            peaks += row[j] < 1e-20 ? std::string("0") : format(fmt, row[j]);
        }
        peaks += crlf;
    };
    // baseSpectra has already rounded this row through the same %.9g format, so printing it again
    // gives the digits its fit was made with.
    line(base.illuminant, "%.9g");
    // The white row is 1/3 at every sample, the same level baseSpectra uses for the brightness of
    // its grid spectra. Row order is illuminant, white, then grid.
    line(std::vector<double>(Gable::XyzGrid::sampleCount, 0.333333333), "%.9g");
    for (const auto& row : base.spectra)
        line(row, "%.8g");
    writeFile(d + "xyz-basepeaks.txt", peaks);
    std::printf("gable_resgen: base spectra: worst chromaticity error %.2e, %d smooth fits replaced by blends\n",
                base.worstChromaticityError, base.fallbackCount);

    const std::string icc = outDir + "/icc/";
    writeFile(icc + "srgb.icc", readFile(dataDir + "/icc/iccfree_sRGB.icc"));
    writeFile(icc + "adobergb.icc", readFile(dataDir + "/icc/iccfree_compatibleWithAdobeRGB1998.icc"));
    writeFile(icc + "prophotorgb.icc", readFile(dataDir + "/icc/argyll_ProPhoto.icm"));
    writeFile(icc + "xyzrgb.icc", xyzRgbProfile());

    // The image writers take plain paths and do not go through writeFile here, so their
    // directories are created first.
    std::filesystem::create_directories(outDir + "/img");
    std::filesystem::create_directories(outDir + "/scales");
    writeWatermark(outDir + "/img/watermark.png");
    writeLogo(outDir + "/img/dravel-logo.png");
    writeGreyScale(outDir + "/scales/grey.png");
    writeHueScale(outDir + "/scales/hue.png");
    writeThermalScale(outDir + "/scales/thermal.png");
}

// The constant stem of a resource: its file name with "." and "-" as "_".
std::string stem(const std::string& path)
{
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole string is the name.
    // For example, /data/sun-am0.txt gives sun_am0_txt.
    std::string name = path.substr(path.rfind('/') + 1);
    for (char& c : name)
        if (c == '.' || c == '-')
            c = '_';
    return name;
}

// Builds both outputs in memory from the path=file arguments and writes them only after the last
// one succeeds, so a bad argument or unreadable file leaves the previous pair untouched.
void commandEmbed(const std::string& sourcePath, const std::string& indexPath, int argc, char** argv)
{
    std::string src = "// Generated by gable_resgen: the bytes of the embedded resources.\n"
                      "#include <cstdint>\n\nnamespace Gable {\nnamespace ResourceData {\n\n";
    std::string idx = "// Generated by gable_resgen: the embedded resources, for resourceInit.\n"
                      "namespace Gable {\nnamespace ResourceData {\n";
    std::string list;
    std::set<std::string> stems, paths;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // The first "=" separates the two halves, so the file name may contain further ones but
        // the resource path may not.
        auto eq = arg.find('=');
        if (eq == std::string::npos || arg[0] != '/')
            throw std::runtime_error("expected /path=file, got " + arg);
        std::string path = arg.substr(0, eq), file = arg.substr(eq + 1);
        std::string s = stem(path);
        // The directory is not part of the stem, so /img/a.png and /scales/a.png collide and are
        // refused; otherwise the generated source would define the same constants twice.
        if (!stems.insert(s).second || !paths.insert(path).second)
            throw std::runtime_error("two resources named " + s);
        std::string bytes = readFile(file);
        // The size is emitted as a std::uint32_t, so it must fit in 32 bits.
        if (bytes.size() > 0xffffffffu)
            throw std::runtime_error(file + " is too large");
        // Constants at namespace scope have internal linkage in C++. Declaring them extern before
        // the definitions makes them visible to the code that includes the index.
        src += "extern const unsigned char " + s + "_data[];\nextern const std::uint32_t " + s +
               "_size;\nextern const char " + s + "_path[];\n";
        // One extra element holds a closing 0, so an empty file still gives a valid array. The
        // size constant leaves it out: a file holding "Hi" becomes _data[3] with 72,105,0 and a
        // size of 2.
        src += "alignas(16) const unsigned char " + s + "_data[" + std::to_string(bytes.size() + 1) + "] = {";
        for (size_t k = 0; k < bytes.size(); ++k) {
            if (k % 24 == 0)
                src += "\n";
            // Plain char may be signed; without the cast byte 255 could be printed as -1, which
            // cannot initialise an unsigned char inside braces.
            src += std::to_string(static_cast<unsigned char>(bytes[k])) + ",";
        }
        src += "0};\nconst std::uint32_t " + s + "_size = " + std::to_string(bytes.size()) + "u;\n";
        src += "const char " + s + "_path[] = \"" + path + "\";\n\n";
        idx += "extern const unsigned char " + s + "_data[];\nextern const std::uint32_t " + s +
               "_size;\nextern const char " + s + "_path[];\n";
        // Entries are gathered separately because the Entry type and the array must follow all the
        // extern declarations. The size goes in by address, since its value is defined in the
        // other generated file.
        list += "    {" + s + "_path, " + s + "_data, &" + s + "_size},\n";
    }
    src += "} // namespace ResourceData\n} // namespace Gable\n";
    idx += "\nstruct Entry {\n    const char* path;\n    const unsigned char* data;\n    const std::uint32_t* size;\n};\n"
           "inline const Entry entries[] = {\n" +
           list + "};\n} // namespace ResourceData\n} // namespace Gable\n";
    writeFile(sourcePath, src);
    writeFile(indexPath, idx);
}

} // namespace

// Exit status 0 means success, 1 an exception whose message goes to stderr, and 2 a wrong command
// line, so a build step can stop on a failed run.
int main(int argc, char** argv)
{
    try {
        if (argc == 4 && std::strcmp(argv[1], "data") == 0) {
            commandData(argv[2], argv[3]);
            return 0;
        }
        if (argc >= 4 && std::strcmp(argv[1], "embed") == 0) {
            // Skips the program name, the command and the two output paths, leaving just the
            // path=file pairs.
            commandEmbed(argv[2], argv[3], argc - 4, argv + 4);
            return 0;
        }
        std::cerr << "usage: gable_resgen data <data dir> <output dir>\n"
                     "       gable_resgen embed <source.cpp> <index.inc> /path=file...\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "gable_resgen: " << e.what() << "\n";
        return 1;
    }
}
