/*
 * Turns a table of image heights and illuminations into one brightness factor per radial step and
 * scales the colour channels by it. Table edits pass through setTable, which keeps the two vectors
 * equally long. filter takes the lens data from an imported camera and hands it with a host buffer
 * to computeIlluminance, which samples lens and table through linearInterpolation from the centre
 * outwards. gain then picks each pixel's factor by its distance, using the same pitch, so sample k
 * serves ring k.
 */
#include "nodes/filters/illuminancefilter.h"

#include <cmath>
#include <limits>

#include "gabletypes/gablelog.h"
#include "nodes/filters/filtertools.h"
#include "nodes/instruments/importedcaminstrument.h"

void IlluminanceFilter::declareParameters(Declaration& d)
{
    ParameterList columns;
    columns.append(Parameter(Parameter::Real_t{}, "yInput", 0.0, 0.0, 1e30, 2, ""));
    columns.append(Parameter(Parameter::Real_t{}, "iInput", 0.0, 0.0, 1.0, 2, ""));
    d.customValue(Parameter(Parameter::TableList_t{}, "illuminance", columns, true),
                  [](const IlluminanceFilter& f, Parameter& p) { p.assignTable(f.table()); },
                  [](IlluminanceFilter& f, const GableTypes::Value& v) {
                      bool ok = false;
                      const GableTypes::Value::TablePtr t = v.toTableList(&ok);
                      return ok && t && f.setTable(*t);
                  });
}

bool IlluminanceFilter::setTable(const GableTypes::Value::Table& t)
{
    std::vector<double> ys, is;
    for (uint64_t row = 0; row < t.numRows(); ++row) {
        bool okY = false, okI = false;
        const double y = t.value("yInput", row).toNumber<double>(&okY, 0.0);
        const double i = t.value("iInput", row).toNumber<double>(&okI, 0.0);
        // The negated comparisons also reject NaN, which would pass a plain y < 0.0 test.
        if (!okY || !okI || !(y >= 0.0) || !(i >= 0.0 && i <= 1.0))
            return false;
        ys.push_back(y);
        is.push_back(i);
    }
    // Both columns are replaced only after every row has passed, so a refused table cannot leave
    // them with different lengths.
    heights = std::move(ys);
    illuminations = std::move(is);
    return true;
}

GableTypes::Value::Table IlluminanceFilter::table() const
{
    GableTypes::Value::Table t{"yInput", "iInput"};
    t.resizeRows(heights.size());
    for (size_t row = 0; row < heights.size(); ++row) {
        t.set("yInput", row, GableTypes::Value(heights[row]));
        t.set("iInput", row, GableTypes::Value(illuminations[row]));
    }
    return t;
}

double IlluminanceFilter::linearInterpolation(double x, const std::vector<double>& xs, const std::vector<double>& ys)
{
    // Stops at the first xs above x, so the divisor is positive. With xs {0, 10}, ys {1, 0.5} and
    // x = 4 the result is 1 - 0.5 * 4 / 10 = 0.8.
    for (size_t i = 0; i < xs.size() && i < ys.size(); ++i)
        if (xs[i] > x) {
            if (i == 0)
                break;
            return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
        }
    return std::numeric_limits<double>::quiet_NaN();
}

float IlluminanceFilter::gain(double x, double y, const std::vector<double>& factors, double pitch)
{
    const double k = std::floor(std::sqrt(std::fma(x, x, y * y)) / pitch);
    // The negated test catches NaN before the cast to an index. With pitch 0.002, the point
    // (0.003, 0.004) lies at 0.005, so k = floor(2.5) = 2.
    if (!(k >= 0.0) || k >= static_cast<double>(factors.size()))
        return 0.f;
    return static_cast<float>(factors[static_cast<size_t>(k)]);
}

bool IlluminanceFilter::filter(ImageBuffer* result, int quantity, bool) const
{
    if (!result || quantity != Gable::QuantityRaw)
        return false;
    // Without a table there is nothing to correct, and this counts as success.
    if (heights.empty() || result->dummy)
        return true;
    // The lens data comes with the imported camera, the only instrument
    // whose results carry a lens's own fall-off; no other instrument gives
    // it.
    if (const auto* camera = dynamic_cast<const ImportedCamInstrument*>(result->instrument.get())) {
        const CustomInstrumentTools::Vignetting& v = camera->vignetting();
        const Lens lens{v.rx, v.ry, v.cx, v.cy, v.yref, camera->pupilDistance(), camera->m_sensorWidth};
        // A device result is corrected on a host copy that goes back to the
        // device; only a copy that cannot be read back fails.
        return FilterTools::onHost(result, [&](ImageBuffer* r) {
            computeIlluminance(r, lens);
            return true;
        });
    }
    GABLE_LOG_WARN("Can't apply illuminance filter on an other instrument than an Imported Camera");
    return false;
}

bool IlluminanceFilter::computeIlluminance(ImageBuffer* result, const Lens& lens) const
{
    if (result->width <= 0 || result->height <= 0 || !(lens.sensorWidth > 0.f) || heights.empty())
        return false;
    const double pitch = static_cast<double>(lens.sensorWidth) / result->width;
    const float halfWidth = lens.sensorWidth * 0.5f;
    const double pi = static_cast<double>(3.1415927410125732f);
    std::vector<double> e, t;
    std::vector<bool> inside;
    for (double r = 0.0; static_cast<double>(halfWidth) > r; r += pitch) {
        // The radius is in metres, while the table and yref are in millimetres.
        const double h = 1000.0 * r;
        if (h <= heights.back()) {
            const double rx = linearInterpolation(h, lens.yref, lens.rx);
            const double ry = linearInterpolation(h, lens.yref, lens.ry);
            const double cy = linearInterpolation(h, lens.yref, lens.cy);
            const double d = lens.pupilDistance;
            const double cosTheta = d / std::sqrt((cy - h) * (cy - h) + d * d);
            // Pupil ellipse area times the fourth power of the cosine: an offset cy - h equal to d
            // gives 0.25. The constant pi cancels in the division by m.
            e.push_back(std::pow(cosTheta, 4) * (rx * pi * ry));
            t.push_back(linearInterpolation(h, heights, illuminations));
            inside.push_back(true);
        } else {
            // Placeholders keep the three vectors aligned by index; radii beyond the table end up
            // with factor 0.
            e.push_back(0.0);
            t.push_back(0.0);
            inside.push_back(false);
        }
    }
    if (e.empty())
        return false;
    double m = e.front();
    for (double v : e)
        if (v > m)
            m = v;
    // A NaN in the first sample stays in m, since comparisons with it are false, and is refused
    // here.
    if (!(m > 0.0) || !std::isfinite(m))
        return false;
    std::vector<double> factors(e.size());
    // Where the lens gives half its peak and the table asks for 0.8, the factor is 0.8 / 0.5 =
    // 1.6.
    for (size_t i = 0; i < e.size(); ++i)
        factors[i] = inside[i] ? t[i] / (e[i] / m) : 0.0;

    const FilterTools::ColourChannels c = FilterTools::colourChannels(*result);
    if (!c.valid() || !FilterTools::hasHostPixels(*result, c))
        return true;
    const double a = static_cast<double>(halfWidth);
    for (int i = 0; i < result->height; ++i) {
        float* p[3] = {result->line(c.index[0], i), result->line(c.index[1], i), result->line(c.index[2], i)};
        // Positions are measured from the picture's centre: with four rows, y runs over -2, -1, 0
        // and 1 pitches.
        const float y = static_cast<float>(i * pitch - (result->height * pitch) / 2.0);
        for (int j = 0; j < result->width; ++j) {
            const float x = static_cast<float>(j * pitch - a);
            const float f = gain(x, y, factors, pitch);
            // One factor for all three channels keeps their ratios.
            for (float* ch : p)
                ch[j] *= f;
        }
    }
    return true;
}
