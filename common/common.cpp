#include "common/common.h"

#include <filesystem>
#include <system_error>

#include "core/imagebuffer.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricpath.h"

// Engine initialisation itself lives in commoninitialize.cpp: it reaches the
// node families, and the users of the context and of the helpers here need
// none of them.

Common::SpectrumPtr Common::_cie1931_xbar_2deg;
Common::SpectrumPtr Common::_cie1931_ybar_2deg;
Common::SpectrumPtr Common::_cie1931_zbar_2deg;
Common::SpectrumPtr Common::_cie1951_ybar_scotopic;
Common::SpectrumPtr Common::_D65;
Common::SpectrumPtr Common::_primaryR;
Common::SpectrumPtr Common::_primaryG;
Common::SpectrumPtr Common::_primaryB;
std::string Common::_workDir;

namespace {
opencl::Context& processContext()
{
    // Made on first use, so that no OpenCL handle is touched while the
    // library loads.
    static opencl::Context context;
    return context;
}
} // namespace

opencl::Context& Common::clContext()
{
    return processContext();
}

const std::string& Common::workDir()
{
    return _workDir;
}

void Common::setWorkDir(const std::string& path)
{
    _workDir = GableTypes::canonicalPath(path, {}, false);
    // A file is no folder that relative scene paths could resolve in.
    std::error_code error;
    if (!_workDir.empty() && !std::filesystem::is_directory(_workDir, error))
        _workDir.clear();
    // An empty path clears the work folder; any other that gives none is a
    // mistake the host should hear of, since relative scene paths then
    // resolve nowhere.
    if (_workDir.empty() && !path.empty())
        GABLE_LOG_WARN("Common::setWorkDir : \"{}\" is no existing absolute folder, no work folder is set", path);
}

namespace Gable {

std::string unitName(Quantity quantity, Response response)
{
    // Rows: sensor irradiance .. sensor exposure; columns: energy, luminous,
    // spectral.
    static const char* const units[5][3] = {
        {"W/m\xC2\xB2", "lux", "W/m\xC2\xB3"},
        {"W/(m\xC2\xB2.sr)", "cd/m\xC2\xB2", "W/(m\xC2\xB3.sr)"},
        {"W/m\xC2\xB2", "lux", "W/m\xC2\xB3"},
        {"W", "lumen", "W/m"},
        {"J/m\xC2\xB2", "lux.s", "J/m\xC2\xB3"},
    };
    const int q = static_cast<int>(quantity), r = static_cast<int>(response);
    if (q < QuantitySensorIrradiance || q > QuantitySensorExposure || r < ResponseEnergy || r > ResponseSpectral)
        return "A.U.";
    return units[q - QuantitySensorIrradiance][r - ResponseEnergy];
}

std::locale systemDecimalLocale()
{
    try {
        return std::locale("");
    } catch (...) {
        return std::locale();
    }
}

bool startswith(const std::string& text, const std::string& prefix)
{
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace Gable

const char* printable(const std::string& text)
{
    return text.c_str();
}

std::string incrementName(const std::string& name, int width)
{
    size_t start = name.size();
    while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9')
        --start;
    std::string number;
    if (start == name.size()) {
        number = "1";
    } else {
        // The trailing number plus one, added digit by digit so that a run
        // of digits of any length gives its successor.
        size_t first = name.find_first_not_of('0', start);
        number = first == std::string::npos ? std::string("0") : name.substr(first);
        size_t i = number.size();
        while (i > 0 && number[i - 1] == '9')
            number[--i] = '0';
        if (i == 0)
            number.insert(number.begin(), '1');
        else
            ++number[i - 1];
    }
    if (width > 0 && static_cast<size_t>(width) > number.size())
        number.insert(0, static_cast<size_t>(width) - number.size(), '0');
    return number;
}
