/*
 * Stamps an image file chosen by the user onto a raw XYZ result. The parameter setters store the
 * converted value and report the conversion's success separately, so a refused value still
 * replaces the old one. Filtering works on the result itself or, for one on the device, on a host
 * copy that is swapped back in at the end. Before stamping, watermarkFits decodes the file to
 * weigh its scaled size; ImageBuffer then does the stamping.
 */
#include "nodes/filters/customwatermarkfilter.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "gableio/filestreams.h"
#include "gabletypes/gablelog.h"

void CustomWatermarkFilter::declareParameters(Declaration& d)
{
    using F = CustomWatermarkFilter;
    // The lower bound of both reals is the single-precision 0.01 widened.
    const double lowest = static_cast<double>(0.01f);
    d.customValue(Parameter(Parameter::Path_t{}, "filepath", std::string(), {"jpg", "png"}),
                  [](const F& f, Parameter& p) { p.assignString(f.filePath); },
                  [](F& f, const GableTypes::Value& v) {
                      bool ok = false;
                      f.filePath = v.toString(&ok, 0, "\n");
                      return ok;
                  });
    // The setter clamps to 0..2: 3 becomes 2 and -1 becomes 0.
    d.customValue(Parameter(Parameter::Real_t{}, "strength", 0.5, lowest, 2.0, 2, "", 0.0, 0.0),
                  [](const F& f, Parameter& p) { p.assignReal(f.strength); },
                  [](F& f, const GableTypes::Value& v) {
                      bool ok = false;
                      const float s = v.toNumber<float>(&ok, 0.f);
                      // A value that is not a number counts as 0.
                      f.strength = s > 2.f ? 2.f : (s > 0.f ? s : 0.f);
                      return ok;
                  });
    // The setter stores the scale unclamped; what is too large depends on the image's size and is
    // settled by watermarkFits when the filter runs.
    d.customValue(Parameter(Parameter::Real_t{}, "scale", 1.0, lowest, 1e30, 2, "", 0.0, 0.0),
                  [](const F& f, Parameter& p) { p.assignReal(f.scale); },
                  [](F& f, const GableTypes::Value& v) {
                      bool ok = false;
                      f.scale = v.toNumber<float>(&ok, 0.f);
                      return ok;
                  });
    d.customValue(Parameter(Parameter::Integer_t{}, "X", 0, INT32_MIN, INT32_MAX),
                  [](const F& f, Parameter& p) { p.assignInt(f.X); },
                  [](F& f, const GableTypes::Value& v) {
                      bool ok = false;
                      f.X = v.toNumber<int>(&ok, 0);
                      return ok;
                  });
    d.customValue(Parameter(Parameter::Integer_t{}, "Y", 0, INT32_MIN, INT32_MAX),
                  [](const F& f, Parameter& p) { p.assignInt(f.Y); },
                  [](F& f, const GableTypes::Value& v) {
                      bool ok = false;
                      f.Y = v.toNumber<int>(&ok, 0);
                      return ok;
                  });
    d.customValue(Parameter(Parameter::Bool_t{}, "repeat", true),
                  [](const F& f, Parameter& p) { p.assignBool(f.repeat); },
                  [](F& f, const GableTypes::Value& v) {
                      bool ok = false;
                      f.repeat = v.toBool(&ok);
                      return ok;
                  });
}

// False stops the stamping, and comes only from a path that is no regular file or from a scale
// that is too large. A file that cannot be opened or decoded gives true, which leaves it to the
// stamping to deal with.
bool CustomWatermarkFilter::watermarkFits(const std::string& path, float scale)
{
    // A FIFO or a device file would be read without end.
    std::error_code ec;
    // The error_code overloads report a failure without throwing. A missing file passes on to the
    // open below, while a directory is refused here.
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        GABLE_LOG_WARN("::CustomWatermarkFilterFilter : {} is not a regular file", path);
        return false;
    }
    GableIO::FileIStream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return true;
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        return true;
    cv::Mat image;
    try {
        // The one-row Mat wraps the bytes without copying them, so the vector has to outlive the
        // decoding.
        image = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, bytes.data()), cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception&) {
        return true;
    }
    if (image.empty())
        return true;
    // An image of 400 x 200 at scale 0.004 gives 1.6 x 0.8, less than one pixel high.
    const double w = image.cols * static_cast<double>(scale);
    const double h = image.rows * static_cast<double>(scale);
    // Too small a scale is the stamping's own refusal; too large a one
    // would make it allocate an image larger than any result.
    if (w < 1.0 || h < 1.0)
        return true;
    // Written negated so that a NaN scale, which slips past the test for less than 1, is refused
    // here. The side limits come first, so lround sees only sizes within them.
    if (!(w <= static_cast<double>(ImageBuffer::kMaxSide)) || !(h <= static_cast<double>(ImageBuffer::kMaxSide)) ||
        !ImageBuffer::checkSize(static_cast<uint64_t>(std::lround(w)), static_cast<uint64_t>(std::lround(h)), 1)) {
        GABLE_LOG_WARN("::CustomWatermarkFilterFilter : watermark scale {} is too large", scale);
        return false;
    }
    return true;
}

bool CustomWatermarkFilter::filter(ImageBuffer* result, int quantity, bool) const
{
    if (!result)
        return false;
    ImageBuffer hostCopy;
    const bool device = result->onDevice();
    ImageBuffer* work = result;
    if (device) {
        hostCopy = result->copyToHost();
        work = &hostCopy;
    }
    if (quantity != 0) {
        GABLE_LOG_WARN("::CustomWatermarkFilterFilter : Not Filtering (quantity=!RAW)");
        return false;
    }
    if (!work->hasChannel("X") || !work->hasChannel("Y") || !work->hasChannel("Z")) {
        GABLE_LOG_WARN("::CustomWatermarkFilterFilter : No XYZ Channels");
        return false;
    }
    if (work->dummy) {
        GABLE_LOG_TRACE("::CustomWatermarkFilterFilter : Not Filtering (isDummy)");
        return true;
    }
    // A refused watermark is no failure: the result stays unmarked and the call still returns
    // true.
    if (!filePath.empty() && watermarkFits(filePath, scale))
        work->userWatermark(filePath, strength, scale, X, Y, repeat);
    if (device) {
        hostCopy.switchToOpencl();
        // After the swap hostCopy, and work with it, holds the previous device contents, which go
        // when it leaves scope.
        std::swap(*result, hostCopy);
    }
    return true;
}
