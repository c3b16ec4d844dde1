#include "core/imagebuffer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "files/images/filewriters.h"
#include "gableio/filestreams.h"
#include "gabletypes/gablelog.h"
#include "nodes/outputs/abstractoutput.h"

#define EXPORT_LOG(level, function, ...) \
    GableLog::getInstance()->log(level, VerboseNormal, "core/imagebuffer", __LINE__, function, __VA_ARGS__)

namespace
{

// The extension of the file name (after its last dot), without the dot.
std::string extensionOf(const std::string& path)
{
    const std::filesystem::path p(path);
    const std::string name = p.filename().string();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string replaceExtension(const std::string& path, const std::string& extension)
{
    std::filesystem::path p(path);
    const std::string name = p.filename().string();
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    return (p.parent_path() / (stem + "." + extension)).string();
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

std::string ImageBuffer::defaultFormat() const
{
    // The formats are the output node's; a result without one has none.
    if (!output)
        return std::string();
    const std::vector<std::string> formats = output->formats();
    return formats.empty() ? std::string() : formats.front();
}

bool ImageBuffer::writeResult(std::ostream& stream, std::string format) const
{
    if (!output)
        return false;
    if (format.empty())
        format = defaultFormat();
    if (format.empty())
        return false;
    return output->writeResult(*this, &stream, format);
}

bool ImageBuffer::writeResult(const std::string& path, const std::string& format) const
{
    // Written beside the target and renamed once complete, so that a failed write
    // neither leaves a broken file nor empties an existing one.
    const std::string partial = path + ".part";
    bool ok = false;
    {
        GableIO::FileOStream out(partial, std::ios::out | std::ios::trunc | std::ios::binary);
        if (out.is_open() && writeResult(out, format))
        {
            out.flush();
            ok = out.good();
        }
    }
    std::error_code ec;
    if (ok)
    {
        std::filesystem::rename(partial, path, ec);
        ok = !ec;
    }
    if (ok)
    {
        EXPORT_LOG(spdlog::level::info, "writeResult", "Result successfully saved to : {}", path);
        return true;
    }
    std::filesystem::remove(partial, ec);
    EXPORT_LOG(spdlog::level::warn, "writeResult", "Error writing result file : {}", path);
    return false;
}

bool ImageBuffer::writeResult(const std::string& path) const
{
    const std::string format = defaultFormat();
    if (format.empty())
        return false;
    return writeResult(path + "." + format, format);
}

bool ImageBuffer::writeAuto(const std::string& pathIn) const
{
    std::string path = pathIn;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
    {
        std::error_code ec;
        if (!std::filesystem::exists(parent, ec))
        {
            std::filesystem::create_directories(parent, ec);
            if (ec)
            {
                EXPORT_LOG(spdlog::level::warn, "writeAuto", "Could not create or access output file directory. {} {} Error code {} ",
                           parent.string(), ec.message(), ec.value());
                return false;
            }
        }
    }
    std::string ext = lower(extensionOf(path));
    const std::string fallbackFormat = defaultFormat();
    if ((ext.empty() || ext == "auto") && !fallbackFormat.empty())
    {
        path = replaceExtension(path, fallbackFormat);
        ext = fallbackFormat;
    }
    if (ext == "lyraw")
        return writeLYRAW(path);
    if (ext == "rawexr")
    {
        path = replaceExtension(path, "exr");
        if (FileWriters::writeImageBufferToEXR(*this, path))
            return true;
    }
    else if (ext == "rawhdr")
    {
        path = replaceExtension(path, "hdr");
        if (FileWriters::writeImageBufferToHDR(*this, path))
            return true;
    }
    else
    {
        ImageBuffer copy(*this);
        copy.filter(false);
        if (copy.writeResult(path, ext))
            return true;
        std::error_code ec;
        if (std::filesystem::exists(path, ec))
        {
            // Keep what is there and fall back under a distinct name that carries the time.
            char stamp[32] = {0};
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            std::strftime(stamp, sizeof(stamp), "%Y-%m-%d_%H-%M-%S", &local);
            const std::filesystem::path p(path);
            const std::string name = p.filename().string();
            const size_t dot = name.rfind('.');
            const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
            path = (p.parent_path() / (stem + "-" + stamp + ".x")).string();
        }
    }
    EXPORT_LOG(spdlog::level::warn, "writeAuto", "Could not save result under this format, saving in LYRAW format instead");
    return writeLYRAW(replaceExtension(path, "lyraw"));
}
