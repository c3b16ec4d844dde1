/*
 * Keeps a spectrum as a map from wavelength in metres to value and turns it into a table of
 * samples. Data from a table parameter, scene text, resource text or evenly spaced values all ends
 * in set(points), which cleans the list and leaves at least two points. valueUnprepared
 * interpolates straight from the map, and prepareType builds the samples from it. Samples follow a
 * change made through set only at the next prepareType, whereas multiply scales points, samples
 * and statistics together.
 */
#include "nodes/spectra/tabulatedspectrum.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "common/resources.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"

using GableTypes::Value;
using Point = GableMath::Vec2<float>;

TabulatedSpectrum::TabulatedSpectrum(const std::string& name) : DeclaredNode(name) {}

TabulatedSpectrum::TabulatedSpectrum(const std::string& name, double start, double end,
                                     const std::vector<float>& values, Unit unit)
    : DeclaredNode(name)
{
    set(start, end, values, unit);
}

TabulatedSpectrum::TabulatedSpectrum(const std::string& name, const std::string& resourcePath)
    : DeclaredNode(name)
{
    loadResource(resourcePath);
}

void TabulatedSpectrum::declareParameters(Declaration& d)
{
    ParameterList columns{Parameter(Parameter::Real_t{}, "wl", 0.0, 0.0, 1e30, 2),
                          Parameter(Parameter::Real_t{}, "val", 0.0, 0.0, 1e30, 2)};
    d.customValue(Parameter(Parameter::TableList_t{}, "data", columns, false),
                  [](const TabulatedSpectrum& s, Parameter& p) { p.assignTable(s.pointTable()); },
                  ownRules<TabulatedSpectrum>("data"));
}

GableTypes::Value::Table TabulatedSpectrum::pointTable() const
{
    // Column 0 is the wavelength and column 1 the value, filled by index below; assignParameter
    // reads the same columns back by name, so both names must match there and in
    // declareParameters.
    Value::Table table{"wl", "val"};
    table.resizeRows(m_points.size());
    uint64_t row = 0;
    for (const auto& [wl, v] : m_points) {
        table.set(0u, row, Value(wl));
        table.set(1u, row, Value(v));
        ++row;
    }
    return table;
}

bool TabulatedSpectrum::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name != "data")
        return false;
    if (value.type() != Value::TableList)
        return false;
    bool ok = false;
    Value::TablePtr table = value.toTableList(&ok);
    if (!ok || !table)
        return false;
    // Rows are collected locally first, so a cell that is no number rejects the whole table and
    // leaves the current points as they were.
    std::vector<Point> points;
    points.reserve(static_cast<size_t>(table->numRows()));
    for (uint64_t row = 0; row < table->numRows(); ++row) {
        bool okWl = false, okVal = false;
        const float wl = table->value("wl", row).toNumber<float>(&okWl);
        const float v = table->value("val", row).toNumber<float>(&okVal);
        if (!okWl || !okVal)
            return false;
        points.emplace_back(wl, v);
    }
    // The check needs the order as listed, which is lost once the points are in the map.
    warnUnlessAscending(points);
    set(points);
    return true;
}

void TabulatedSpectrum::warnUnlessAscending(const std::vector<Point>& points) const
{
    // Points are listed by ascending wavelength: one that goes back is read
    // in its place among the others, which is worth a word (a mistyped
    // wavelength reads as a point elsewhere in the spectrum).
    for (size_t i = 1; i < points.size(); ++i)
        if (points[i].x < points[i - 1].x) {
            GABLE_LOG_WARN("tabulated spectrum \"{}\": its points are not in ascending order of wavelength ({:g} m "
                           "follows {:g} m); they are read sorted by wavelength",
                           name(), points[i].x, points[i - 1].x);
            return;
        }
}

// Replaces all points. Whatever the input, the map ends with at least two entries, and
// m_wavelengthMin and m_wavelengthMax are the ends of its range.
void TabulatedSpectrum::set(const std::vector<Point>& points)
{
    m_points.clear();
    // Start values that the first usable point replaces through min and max; if there is none, the
    // fallback at the end overwrites them.
    m_wavelengthMin = FLT_MAX;
    m_wavelengthMax = 0.f;
    // Points of a document, a table or a file: a wavelength of 0 or less
    // means none, and is said.
    const size_t noWavelength =
        static_cast<size_t>(std::count_if(points.begin(), points.end(), [](const Point& p) { return p.x <= 0.f; }));
    // This only warns: the points counted here still go into the map below if their wavelength is
    // finite.
    if (noWavelength > 0)
        GABLE_LOG_WARN("tabulated spectrum \"{}\": {} of its {} points have a wavelength of 0 or less, which is no "
                       "wavelength (wavelengths are in metres)",
                       name(), noWavelength, points.size());
    // A wavelength given twice keeps its first value; a second value that
    // differs is lost, and is said (a mistyped wavelength, most likely).
    size_t conflicting = 0;
    const Point* firstConflict = nullptr;
    float keptValue = 0.f;
    for (const Point& p : points) {
        // A wavelength that is not finite has no place in the ordered map.
        if (!std::isfinite(p.x))
            continue;
        m_wavelengthMin = std::min(m_wavelengthMin, p.x);
        m_wavelengthMax = std::max(m_wavelengthMax, p.x);
        // emplace leaves an existing entry alone, which is what makes the first value of a
        // wavelength win; at then refers to the kept entry, so the two values can be compared.
        const auto [at, inserted] = m_points.emplace(p.x, p.y);
        // Bitwise unequal values (NaN ones too) conflict; equal ones repeat.
        if (!inserted && std::memcmp(&at->second, &p.y, sizeof(float)) != 0 && ++conflicting == 1) {
            // Points into the caller's vector, which outlives this call, so it is still valid for
            // the warning after the loop.
            firstConflict = &p;
            keptValue = at->second;
        }
    }
    if (conflicting > 0)
        GABLE_LOG_WARN("tabulated spectrum \"{}\": {} of its points repeat a wavelength with another value (the "
                       "first at {:g} m: {:g}, then {:g}); the first value of a wavelength is kept",
                       name(), conflicting, firstConflict->x, keptValue, firstConflict->y);
    if (m_points.size() >= 2)
        return;
    // Fewer than two points define no line, so they become a flat spectrum: a single point of
    // value 5 gives 5 at both 3.8e-7 and 7.8e-7, and no points give 0 there.
    const float v = m_points.empty() ? 0.f : m_points.begin()->second;
    m_points.clear();
    m_points.emplace(3.8e-7f, v);
    m_points.emplace(7.8e-7f, v);
    m_wavelengthMin = 3.8e-7f;
    m_wavelengthMax = 7.8e-7f;
}

namespace {
// Converts a position in the given unit to metres. Electronvolts and wavenumbers are reciprocal:
// 20000 per centimetre gives 0.01 / 20000 = 5e-7 m. A position of 0 in these units becomes
// infinite and is later dropped by set(points).
double unitWavelength(double x, TabulatedSpectrum::Unit unit)
{
    switch (unit) {
    case TabulatedSpectrum::ElectronVolt: return 1.2398418743309972e-6 / x;
    case TabulatedSpectrum::Micrometer: return x * 1e-6;
    case TabulatedSpectrum::Wavenumber: return 0.01 / x;
    case TabulatedSpectrum::Nanometer: return x * 1e-9;
    case TabulatedSpectrum::Meter: break;
    }
    return x;
}
} // namespace

// Spaces the positions evenly in the given unit, not in wavelength, and converts each one
// afterwards. Rising positions in eV or cm_1 therefore give falling wavelengths; the map sorts
// them, and no order warning is made on this path.
void TabulatedSpectrum::set(double start, double end, const std::vector<float>& values, Unit unit)
{
    const size_t n = values.size();
    // Both ends are included, hence n - 1 steps: 4 values from 400 to 700 have a step of 100 and
    // sit at 400, 500, 600 and 700.
    const double step = (end - start) / static_cast<double>(n - 1);
    std::vector<Point> pairs;
    pairs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        // The first position is taken directly: with a single value the step divides by zero, and
        // 0 times an infinite step would be NaN.
        const double x = i == 0 ? start : std::fma(static_cast<double>(i), step, start);
        pairs.emplace_back(static_cast<float>(unitWavelength(x, unit)), values[i]);
    }
    set(pairs);
}

void TabulatedSpectrum::loadResource(const std::string& path)
{
    ResourceStream stream(path, true, false);
    std::string first;
    // Without even a first line the empty list is still passed to set, which replaces any earlier
    // points with the flat zero spectrum.
    if (!std::getline(stream, first)) {
        set(std::vector<Point>());
        return;
    }
    std::vector<Point> pairs;
    float wl = 0.f, v = 0.f;
    // The embedded tables start with their first row: only a first line
    // that holds no wavelength and value is a header to pass over (dropping
    // it lost the 380 nm point of the scotopic curve and of the primaries).
    std::istringstream head(first);
    // The line has already been taken from the stream, so its pair must be added here or it would
    // be lost.
    if (head >> wl >> v)
        pairs.emplace_back(wl, v);
    // Reads pairs across any white space and stops at the first text that is no number; the rows
    // before it are kept.
    while (stream >> wl >> v)
        pairs.emplace_back(wl, v);
    set(pairs);
}

// The match is exact and case-sensitive. Any other text, the empty one included, means metres, so
// a caller that wants to report an unknown unit has to compare the text itself, as readFromScene
// does.
TabulatedSpectrum::Unit TabulatedSpectrum::unitFromString(const std::string& text)
{
    if (text == "eV")
        return ElectronVolt;
    if (text == "uM")
        return Micrometer;
    if (text == "cm_1")
        return Wavenumber;
    if (text == "nm")
        return Nanometer;
    return Meter;
}

// The copy is in ascending wavelength, as the map holds it, not in the order the points were
// given.
std::vector<Point> TabulatedSpectrum::tableData() const
{
    std::vector<Point> out;
    out.reserve(m_points.size());
    for (const auto& [wl, v] : m_points)
        out.emplace_back(wl, v);
    return out;
}

// Accepts two number layouts: bare values placed by the start, end and num attributes, or a flat
// list of wavelength and value pairs. If there are no numbers at all, the general node reader gets
// its turn.
bool TabulatedSpectrum::readFromScene(GableIO::Reader* reader)
{
    if (!reader)
        return false;
    const GableIO::Attributes attributes = reader->attributes();
    auto has = [&](const char* n) {
        for (const auto& a : attributes)
            if (a.name == n)
                return true;
        return false;
    };
    // All three attributes are needed; if one is absent, the others are ignored and the numbers
    // are read as pairs.
    if (has("start") && has("end") && has("num")) {
        bool ok = false;
        double start = attributes.value("start").toNumber<double>(&ok);
        // Written as a negated comparison so that NaN also falls back to the default.
        if (!ok || !(start > 0.0))
            start = 3.8e-7;
        double end = attributes.value("end").toNumber<double>(&ok);
        if (!ok || !(end > 0.0))
            end = 7.8e-7;
        int num = attributes.value("num").toNumber<int>(&ok);
        // -1 cannot pass the count check below, so an unusable num ends in the error rather than
        // in a guess from the list's length.
        if (!ok || num < 1)
            num = -1;
        const std::string unitText = attributes.value("unit").toString(nullptr, 0, "\n");
        const Unit unit = unitFromString(unitText);
        if (unit == Meter && !unitText.empty() && unitText != "m")
            GABLE_LOG_WARN("tabulated spectrum \"{}\": the unit \"{}\" is none of \"nm\", \"uM\", \"eV\" and "
                           "\"cm_1\" (case counts), its positions are taken in metres",
                           name(), unitText);
        const std::vector<float> values = reader->parse_floatlist();
        // At least two values are required, and their count must equal num; otherwise the points
        // stay as they were.
        if (num > 1 && static_cast<size_t>(num) == values.size()) {
            set(start, end, values, unit);
            return true;
        }
        GABLE_LOG_ERROR("Bad number of values in tabulated spectrum");
        return false;
    }

    // The position is saved before trying for numbers so that the attempt can be undone. If saving
    // throws, the numbers are still tried, but there is no second reading.
    bool saved = true;
    try {
        reader->saveState();
    } catch (const std::exception&) {
        saved = false;
    }
    const std::vector<float> values = reader->parse_floatlist();
    if (values.empty()) {
        // With an error, or nothing to go back to, the result is just whether the reader is free
        // of errors; the points are not touched.
        if (!saved || reader->hasError())
            return !reader->hasError();
        // Must come before the general reader, which would otherwise start after the failed
        // attempt at a number list.
        reader->restoreState();
        return AbstractSceneNode::readFromScene(reader);
    }
    if (values.size() == 1) {
        GABLE_LOG_ERROR("Bad number of values in tabulated spectrum");
        return false;
    }
    std::vector<Point> pairs;
    pairs.reserve(values.size() / 2);
    // The bound i + 1 keeps the second index inside the list; of five numbers, the first four make
    // two pairs and the fifth is not used.
    for (size_t i = 0; i + 1 < values.size(); i += 2)
        pairs.emplace_back(values[i], values[i + 1]);
    warnUnlessAscending(pairs);
    set(pairs);
    return true;
}

// Writes wavelength, value, wavelength, value in metres, the layout readFromScene takes without
// attributes. Evenly spaced input is thus written as explicit pairs, in ascending order.
void TabulatedSpectrum::writeToSceneInternal(GableIO::Writer* writer) const
{
    if (!writer || m_points.empty())
        return;
    std::vector<float> list;
    list.reserve(m_points.size() * 2);
    for (const auto& [wl, v] : m_points) {
        list.push_back(wl);
        list.push_back(v);
    }
    writer->addValue(Value(std::move(list)));
}

// Finds the two neighbouring points around l and interpolates; beyond either end it gives that
// end's value. It works on the map alone, so it needs no preparation.
float TabulatedSpectrum::valueUnprepared(float l) const
{
    if (m_points.empty())
        return 0.f;
    if (m_points.size() == 1)
        return m_points.begin()->second;
    // upper_bound gives the first point above l. At the end of the map it steps back to the last
    // point, so that there is a pair to work with.
    auto u = m_points.upper_bound(l);
    if (u == m_points.end())
        u = std::prev(u);
    auto lower = u, upper = u;
    // When l lies before the first point, the pair is the first two points, and the test below
    // returns the first value.
    if (u == m_points.begin())
        upper = std::next(u);
    else
        lower = std::prev(u);
    if (!(l > lower->first))
        return lower->second;
    if (!(l < upper->first))
        return upper->second;
    // Between (400, 2) and (500, 4), l = 425 gives t = 0.25 and 2 * 0.75 + 4 * 0.25 = 2.5. The
    // checks above leave l strictly between the two, so the divisor is positive.
    const float t = (l - lower->first) / (upper->first - lower->first);
    return static_cast<float>(static_cast<double>(lower->second) * (1.0 - t) + static_cast<double>(upper->second) * t);
}

float TabulatedSpectrum::cellValue(double a, float c, double b) const
{
    auto inside = m_points.upper_bound(static_cast<float>(a));
    while (inside != m_points.end() && !(static_cast<double>(inside->first) > a))
        ++inside;
    if (inside == m_points.end() || !(static_cast<double>(inside->first) < b))
        return valueUnprepared(c); // linear over the whole cell
    // Points inside the cell: its mean, exact for the linear pieces between
    // them, so that a line narrower than a cell keeps its energy instead of
    // falling between two cell centres.
    double sum = 0.0, from = a, atFrom = valueUnprepared(static_cast<float>(a));
    for (; inside != m_points.end() && static_cast<double>(inside->first) < b; ++inside) {
        // Area of the trapezoid from the previous point to this one. In the cell [0, 4] with
        // points (1, 0), (2, 8) and (3, 0), the pieces add 0, 4, 4 and 0, so the mean is 8 / 4 =
        // 2, where the centre alone would read 8.
        sum += (static_cast<double>(inside->first) - from) * (atFrom + static_cast<double>(inside->second)) * 0.5;
        from = inside->first;
        atFrom = inside->second;
    }
    // The last piece runs from the last inside point to the cell's end; without it the mean would
    // miss that part of the width.
    sum += (b - from) * (atFrom + static_cast<double>(valueUnprepared(static_cast<float>(b)))) * 0.5;
    return static_cast<float>(sum / (b - a));
}

bool TabulatedSpectrum::prepareType(const PrepareData& data) const
{
    const double lo = data.minWavelength(), hi = data.maxWavelength();
    // Points that all lie beyond the band (wavelengths written in nm where
    // metres are read, say) leave one end value across it: say so.
    if (!m_points.empty() && (m_points.rbegin()->first < lo || m_points.begin()->first > hi))
        GABLE_LOG_WARN("tabulated spectrum \"{}\": its points lie from {:g} m to {:g} m, none within the rendered band "
                       "{:g} m to {:g} m; it takes its value {:g} at the nearer end across the band (wavelengths are "
                       "in metres)",
                       name(), m_points.begin()->first, m_points.rbegin()->first, lo, hi,
                       m_points.rbegin()->first < lo ? m_points.rbegin()->second : m_points.begin()->second);
    // 2^-11 of the band is half of one of 1024 cells; a band 400 nm wide has cells of about 0.39
    // nm.
    const double halfCell = (hi - lo) * 0x1p-11;
    // Points at least a cell apart: the value at each cell's centre. Points
    // closer than that can draw a line between two centres: each cell that
    // holds points then takes its mean.
    double closest = std::numeric_limits<double>::infinity();
    // The map is sorted, so the smallest gap is between neighbours. With fewer than two points it
    // stays infinite, which selects the centre values below.
    for (auto p = m_points.begin(), q = p; p != m_points.end() && ++q != m_points.end(); p = q)
        closest = std::min(closest, static_cast<double>(q->first) - static_cast<double>(p->first));
    if (!(closest < 2.0 * halfCell)) {
        fillTable(data, [this](float l) { return valueUnprepared(l); });
        return true;
    }
    for (uint32_t i = 0; i < sampleCount; ++i) {
        const float c = cellWavelength(i, lo, hi);
        // Turns the cell's 32-bit code into a wavelength in double precision, since the cell's
        // edges lie only half a cell to either side of it.
        const double centre = lo + static_cast<double>(cellCode(i)) * (hi - lo) * 0x1p-32;
        m_samples[i] = cellValue(centre - halfCell, c, centre + halfCell);
    }
    m_stats = computeStatistics(data);
    return true;
}

// Scales the points as well as the samples, so the factor survives a later prepareType and is
// written to the scene; the statistics are scaled with them and need no new integration.
void TabulatedSpectrum::multiply(float factor)
{
    for (float& s : m_samples)
        s *= factor;
    for (auto& [wl, v] : m_points)
        v *= factor;
    m_stats.luminousPower *= factor;
    m_stats.power *= factor;
    m_stats.average *= factor;
    m_stats.max *= factor;
}
