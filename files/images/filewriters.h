#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/imagebuffer.h"
#include "gabletypes/gablevalue.h"

// Writers of render results into files other tools read: CSV tables, EXR images of
// the raw channels, and Radiance HDR pictures of colour results.
class FileWriters
{
public:
    using Attributes = std::vector<std::pair<std::string, GableTypes::Value>>;

    static bool writeImageBufferToCSV(const ImageBuffer& result, const std::string& path, const SharedCounter& total = nullptr,
                                      const SharedCounter& progress = nullptr, const SharedAbortFlag& abort = nullptr);
    static bool writeImageBufferToEXR(const ImageBuffer& result, const std::string& path, const SharedCounter& total = nullptr,
                                      const SharedCounter& progress = nullptr, const SharedAbortFlag& abort = nullptr);
    // The same with the instrument's metadata as header attributes.
    static bool writeImageBufferToEXR(const ImageBuffer& result, const std::string& path, const Attributes& attributes,
                                      const SharedCounter& total, const SharedCounter& progress, const SharedAbortFlag& abort);
    static bool writeImageBufferToHDR(const ImageBuffer& result, const std::string& path, const SharedCounter& total = nullptr,
                                      const SharedCounter& progress = nullptr, const SharedAbortFlag& abort = nullptr);

    // One CSV field, quoted (RFC 4180) when it holds a comma, a quote or a line break.
    static std::string csvField(const std::string& text);
    // A channel name made safe as part of a file name: no path separators, no "..",
    // no control characters.
    static std::string fileNamePart(const std::string& name);
};
