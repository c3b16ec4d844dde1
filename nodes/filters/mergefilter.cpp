#include "nodes/filters/mergefilter.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "gabletypes/gablelog.h"

void MergeFilter::declareParameters(Declaration& d)
{
    using F = MergeFilter;
    // The setter bound is 0 for all four, also for the region sides whose
    // listed minimum is 1. A region side reads back its own "not set" mark,
    // -1, which the node reports and so writes for a side never set.
    auto offset = [](int F::*field, bool unsetMark = false) {
        return [field, unsetMark](F& f, const GableTypes::Value& v) {
            bool ok = false;
            const int n = v.toNumber<int>(&ok, 0);
            if (ok && unsetMark && n == -1) {
                f.*field = -1;
                return true;
            }
            f.*field = std::clamp(n, 0, 65536);
            if (ok && f.*field != n)
                GABLE_LOG_WARN("MergeFilter : {} is outside 0 to 65536 pixels; {} is used", n, f.*field);
            return ok;
        };
    };
    d.customValue(Parameter(Parameter::Integer_t{}, "x_offset", 0, 0, 65536),
                  [](const F& f, Parameter& p) { p.assignInt(f.xOffset); }, offset(&F::xOffset));
    d.customValue(Parameter(Parameter::Integer_t{}, "y_offset", 0, 0, 65536),
                  [](const F& f, Parameter& p) { p.assignInt(f.yOffset); }, offset(&F::yOffset));
    d.customValue(Parameter(Parameter::Integer_t{}, "region_width", 1, 1, 65536),
                  [](const F& f, Parameter& p) { p.assignInt(f.regionWidth); }, offset(&F::regionWidth, true));
    d.customValue(Parameter(Parameter::Integer_t{}, "region_height", 1, 1, 65536),
                  [](const F& f, Parameter& p) { p.assignInt(f.regionHeight); }, offset(&F::regionHeight, true));
    d.customValue(Parameter(Parameter::Path_t{}, "raw_path", std::string(), {"lyraw"}),
                  [](const F& f, Parameter& p) { p.assignString(f.rawPath); },
                  [](F& f, const GableTypes::Value& v) {
                      bool ok = false;
                      f.rawPath = v.toString(&ok, 0, "\n");
                      return ok;
                  });
}

bool MergeFilter::filter(ImageBuffer* result, int quantity, bool) const
{
    if (!result)
        return false;
    ImageBuffer hostCopy;
    const bool device = result->onDevice();
    ImageBuffer* source = result;
    if (device) {
        GABLE_LOG_WARN("::MergeFilter does not support openCL. Switching to host...");
        hostCopy = result->copyToHost();
        source = &hostCopy;
    }
    if (quantity == Gable::QuantityBsdf)
        return false;
    if (result->dummy)
        return true;
    if (device && hostCopy.channelCount() == 0) {
        GABLE_LOG_ERROR("::MergeFilter : the result could not be read back from the OpenCL device");
        return false;
    }
    if (regionWidth != -1 && regionHeight != -1 &&
        (result->width != regionWidth || result->height != regionHeight))
        GABLE_LOG_WARN("::MergeFilter does not fit region of interest size.\n Try not to override \u201cWidth\u201d and "
                       "\u201cHeight\u201d in render setup.");

    // A path that names no file gets a message saying so, rather than the
    // reader's format error. A directory or a device file is no saved
    // result, and reading one (a FIFO, /dev/zero) would not end.
    std::error_code ec;
    if (!rawPath.empty() && !std::filesystem::exists(rawPath, ec)) {
        GABLE_LOG_WARN("::MergeFilter : there is no saved result {}; the result is left as it is", rawPath);
        return false;
    }
    if (!rawPath.empty() && !std::filesystem::is_regular_file(rawPath, ec)) {
        GABLE_LOG_WARN("::MergeFilter : {} is not a regular file; the result is left as it is", rawPath);
        return false;
    }
    ImageBuffer saved = ImageBuffer::readLyric(rawPath);
    saved.output = result->output;
    // A merge that refuses (channels that differ, no noise information,
    // an offset outside the saved result) keeps the new render rather than
    // replace it by the saved one.
    if (!saved.merge(*source, xOffset, yOffset)) {
        GABLE_LOG_WARN("::MergeFilter : the result could not be merged into {}; it is left as it is", rawPath);
        return false;
    }
    if (device)
        saved.switchToOpencl();
    std::swap(*result, saved);
    return true;
}
