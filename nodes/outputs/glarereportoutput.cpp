#include "nodes/outputs/glarereportoutput.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <locale>
#include <ostream>

#include "common/common.h"
#include "gabletypes/gablelog.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/outputs/glaremap_utils.h"

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Radians to degrees as the rating has always converted them.
constexpr float kDegrees = 180.f * 0.31830987f;

// The Guth position index of a direction sigma degrees off the line of sight
// at the azimuth tau degrees from the vertical, held at 16 like the glare
// map's; sources below the horizontal plane of the line of sight take the
// map's form for them.
float guthPositionIndex(float sigma, float tau)
{
    const double P = tau <= 90.f ? Glare::guth_position_index_above(sigma, tau)
                                 : Glare::guth_position_index_below(sigma, tau);
    return float(std::min(P, 16.0));
}
} // namespace

GlareReportOutput::GlareReportOutput(const std::string& name) : DeclaredNode(name)
{
    formatList = {"csv", "txt", "htm", "html"};
}

GlareReportOutput::Rating GlareReportOutput::unifiedGlareRating(const ImageBuffer& result, int x0, int y0, int x1, int y1)
{
    Rating record{kNaN, kNaN, kNaN};
    if (!result.hasChannel("Y"))
        return record;
    // A result left on the OpenCL device is read from its host copy.
    const ImageBuffer copy = result.onDevice() ? result.copyToHost() : ImageBuffer();
    const ImageBuffer& r = result.onDevice() ? copy : result;
    const int channel = r.channelIndex("Y");
    const int W = r.width, H = r.height;
    auto clampTo = [](int v, int hi) { return std::max(0, std::min(v, hi)); };
    x0 = clampTo(x0, W - 1), x1 = clampTo(x1, W - 1);
    y0 = clampTo(y0, H - 1), y1 = clampTo(y1, H - 1);
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);

    const AbstractInstrument* camera = r.instrument.get();
    if (!camera || (camera->typeName() != "idealrectcam" && camera->typeName() != "fisheyecam"))
        return record;
    if (W <= 0 || H <= 0)
        return {0.f, kNaN, 0.f};

    const float areaFraction = 1.f / (static_cast<float>(W) * static_cast<float>(H));
    // The rating is of the scene's luminances, whatever exposure the
    // output's filters gave the picture: a gain filter (or an automatic
    // exposure) changes the result's gain away from 1 / samples, which the
    // luminances do not follow. This is how the glare map reads them too.
    const double exposure = r.gain * r.samples;
    const double unexposed = r.samples > 0. && std::isfinite(exposure) && exposure > 0. ? 1. / exposure : 1.;
    struct Pixel
    {
        AbstractInstrument::Vec3f d;
        float omega;
        float L;
    };
    auto visit = [&](int x, int y) {
        Pixel p;
        p.omega = 0.f;
        p.d = camera->viewVector(x, y, W, H, areaFraction, &p.omega);
        p.L = static_cast<float>(r.lightQuantity(channel, x, y, Gable::QuantitySceneRadiance) * unexposed);
        return p;
    };

    // Average luminance over the solid angle the rectangle sees.
    double S = 0.0, SL = 0.0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const Pixel p = visit(x, y);
            if (p.omega < 0.f)
                return record;
            if (p.d.z > 0.f && p.L > 0.f && p.omega > 0.f) {
                S += p.omega;
                SL += p.L * p.omega;
            }
        }
    // No lit pixel at all leaves the average unknown.
    const float A = S > 0.0 ? static_cast<float>(SL) / static_cast<float>(S) : kNaN;
    record.average = A;

    // Background pixels and glare pixels (ten times the average or more).
    double Sb = 0.0, SLb = 0.0, G = 0.0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const Pixel p = visit(x, y);
            if (!(p.d.z > 0.f && p.omega > 0.f && p.L > 0.f))
                continue;
            if (p.L < 10.f * A) {
                Sb += p.omega;
                SLb += p.L * p.omega;
                continue;
            }
            const float z = std::min(p.d.z, 1.f);
            const float sigma = std::acos(z) * kDegrees;
            const float tau = std::fabs(std::atan2(p.d.x, p.d.y)) * kDegrees;
            const float P = guthPositionIndex(sigma, tau);
            G += p.L * p.L * p.omega / (P * P);
        }
    if (SLb > 0.0) {
        const float Lb = static_cast<float>(SLb / Sb);
        record.background = Lb;
        if (G > 0.0) {
            const float ugr = 8.f * std::log10(0.25f * static_cast<float>(G) / Lb);
            record.rating = std::max(5.f, std::min(ugr, 40.f));
        } else {
            record.rating = 5.f;
        }
    } else {
        record.rating = 0.f;
        record.background = 0.f;
    }
    return record;
}

bool GlareReportOutput::writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const
{
    if (!stream)
        return false;
    // Numbers follow the user's decimal separator, and the stream keeps it.
    const std::locale locale = Gable::systemDecimalLocale();
    stream->imbue(locale);
    const bool html = format == "htm" || format == "html";
    std::string separator;
    if (format == "csv")
        separator = std::use_facet<std::numpunct<char>>(locale).decimal_point() == ',' ? ";" : ",";
    else if (format == "txt")
        separator = "\t";
    else if (!html) {
        GABLE_LOG_WARN("Wrong result file format for Glare Report Output");
        return false;
    }
    if (result.channelCount() == 0 || result.dummy) {
        GABLE_LOG_WARN("Wrong buffer");
        return false;
    }
    const std::string unit = Gable::unitName(Gable::QuantitySceneRadiance, Gable::ResponseLuminous);
    const Rating r = unifiedGlareRating(result, 0, 0, INT_MAX, INT_MAX);
    // No rating at all (no luminance channel "Y", no ideal rectangular or
    // fisheye camera) is an unusable result, not an empty report.
    if (std::isnan(r.rating)) {
        GABLE_LOG_WARN("Glare report: the result holds no luminance (Y) of an ideal rectangular or fisheye camera");
        return false;
    }
    if (!(r.rating > 0.f))
        return true;
    std::ostream& out = *stream;
    const double average = r.average, background = r.background, rating = r.rating;
    if (html) {
        out << "<h2>Unified Glare Rating</h2>\n"
            << "<table>\n"
            << "<tr><td>Average luminance</td><td>" << average << "</td><td>" << unit << "</td></tr>\n"
            << "<tr><td>Background luminance</td><td>" << background << "</td><td>" << unit << "</td></tr>\n"
            << "<tr><td>Unified Glare Rating</td><td><b>" << rating << "</b></td><td>" << "</td></tr>\n"
            << "</table>\n";
    } else {
        const std::string& s = separator;
        out << "Unified Glare Rating\n"
            << "Average luminance" << s << average << s << unit << '\n'
            << "Background luminance" << s << background << s << unit << '\n'
            << "Unified Glare Rating" << s << rating << '\n';
    }
    return true;
}
