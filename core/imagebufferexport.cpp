#include "core/imagebuffer.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "files/images/filewriters.h"
#include "gableio/atomicfile.h"
#include "gableio/filestreams.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/outputs/abstractoutput.h"

#define EXPORT_LOG(level, function, ...) \
    GableLog::getInstance()->log(level, VerboseNormal, "core/imagebuffer", __LINE__, function, __VA_ARGS__)

std::string ImageBuffer::formatOfPath(const std::string& path)
{
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : GableTypes::toLower(name.substr(dot + 1));
}

std::string ImageBuffer::withExtension(const std::string& path, const std::string& extension)
{
    std::filesystem::path p(path);
    const std::string name = p.filename().string();
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    return (p.parent_path() / (stem + "." + extension)).string();
}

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
    if (!isValid())
    {
        EXPORT_LOG(spdlog::level::err, "writeResult", "ImageBuffer::writeResult : nothing written: {}", storageFailure());
        return false;
    }
    if (format.empty())
        format = defaultFormat();
    if (format.empty())
        return false;
    // A quantity the instrument does not measure reads NaN in every pixel:
    // the file is written as asked, and the host is told why it shows
    // nothing.
    const int quantity = output->quantity();
    if (instrument && quantity != Gable::QuantityRaw)
    {
        const std::vector<Gable::Quantity> given = instrument->quantities();
        if (std::find(given.begin(), given.end(), static_cast<Gable::Quantity>(quantity)) == given.end())
            EXPORT_LOG(spdlog::level::warn, "writeResult",
                       "ImageBuffer::writeResult : the instrument \"{}\" does not measure the quantity \"{}\" of the output \"{}\" : every pixel of the {} file is undefined",
                       instrument->name(), output->quantityString(), output->name(), format);
    }
    try
    {
        return output->writeResult(*this, &stream, format);
    }
    catch (const std::exception& e)
    {
        // The image libraries report write errors as exceptions.
        EXPORT_LOG(spdlog::level::err, "writeResult", "ImageBuffer::writeResult : {} output failed : {}", format, std::string(e.what()));
        return false;
    }
}

bool ImageBuffer::writeResult(const std::string& path, const std::string& format) const
{
    // Written beside the target and renamed once complete, so that a failed write
    // neither leaves a broken file nor empties an existing one; a device is
    // written in place.
    GableIO::AtomicFileWriter file(path);
    if (file.isOpen() && !writeResult(file.stream(), format))
    {
        if (file.stream().good())
        {
            std::string reason = "the result has no output node";
            if (!isValid())
                reason = storageFailure();
            else if (output)
            {
                const std::string asked = format.empty() ? defaultFormat() : format;
                reason = "the output could not write the format \"" + asked + "\"";
                // The formats that suit the output's settings first, then
                // those it writes converted from them (a picture output at
                // 8 bits also writes EXR and Radiance pictures).
                const std::vector<std::string> suited = output->formats();
                const std::vector<std::string> written = output->writtenFormats();
                const auto among = [](const std::vector<std::string>& list, const std::string& f) {
                    return std::find(list.begin(), list.end(), f) != list.end();
                };
                if (!among(suited, asked) && !among(written, asked))
                {
                    std::string list, more;
                    for (const std::string& f : suited)
                        list += (list.empty() ? "" : ", ") + f;
                    for (const std::string& f : written)
                        if (!among(suited, f))
                            more += (more.empty() ? "" : ", ") + f;
                    reason += suited.empty() ? " (it writes no format)" : " (it writes " + list + ")";
                    if (!more.empty())
                        reason += ", and " + more + " too, converted from its settings";
                }
            }
            file.fail(reason);
        }
    }
    if (file.isOpen() && file.commit())
    {
        EXPORT_LOG(spdlog::level::info, "writeResult", "Result successfully saved to : {}", path);
        return true;
    }
    EXPORT_LOG(spdlog::level::err, "writeResult", "ImageBuffer::writeResult : could not write {} : {}", path, file.error());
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
    if (!isValid())
    {
        EXPORT_LOG(spdlog::level::err, "writeAuto", "ImageBuffer::writeAuto : nothing written to {}: {}", pathIn,
                   storageFailure());
        return false;
    }
    if (channelInfos.empty() || dummy)
    {
        EXPORT_LOG(spdlog::level::err, "writeAuto", "ImageBuffer::writeAuto : the result is empty, nothing written to {}", pathIn);
        return false;
    }
    std::string path = pathIn;
    // The name must name a file: an empty name or one that ends in a folder
    // separator (or in "." or "..") would otherwise become a hidden file
    // called after the format inside that folder.
    const std::string fileName = std::filesystem::path(path).filename().string();
    if (fileName.empty() || fileName == "." || fileName == "..")
    {
        EXPORT_LOG(spdlog::level::err, "writeAuto", "ImageBuffer::writeAuto : \"{}\" names no file, nothing written", pathIn);
        return false;
    }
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
    // A device or a pipe is written into as it is: no extension is added to
    // its name and no fallback file is put beside it.
    std::error_code statError;
    const std::filesystem::file_status status = std::filesystem::status(path, statError);
    const bool special = std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)
        && !std::filesystem::is_directory(status);
    std::string ext = formatOfPath(path);
    const std::string fallbackFormat = defaultFormat();
    if ((ext.empty() || ext == "auto") && !fallbackFormat.empty())
    {
        ext = fallbackFormat;
        if (!special)
            path = withExtension(path, fallbackFormat);
    }
    if (ext == "lyraw")
        return writeLYRAW(path);
    if (ext == "rawexr")
    {
        if (!special)
            path = withExtension(path, "exr");
        if (FileWriters::writeImageBufferToEXR(*this, path))
            return true;
    }
    else if (ext == "rawhdr")
    {
        if (!special)
            path = withExtension(path, "hdr");
        if (FileWriters::writeImageBufferToHDR(*this, path))
            return true;
    }
    else
    {
        // A result the host has filtered already is written as it stands:
        // its chain would run a second time (gains compound, tone mapping
        // twice) and the file would differ from the picture the host shows.
        ImageBuffer copy(*this);
        if (!copy.filtered)
            copy.filter(false);
        if (copy.writeResult(path, ext))
            return true;
        std::error_code ec;
        if (!special && std::filesystem::exists(path, ec))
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
    if (special)
    {
        EXPORT_LOG(spdlog::level::err, "writeAuto", "ImageBuffer::writeAuto : the result was not written to {}", pathIn);
        return false;
    }
    EXPORT_LOG(spdlog::level::warn, "writeAuto", "Could not save result under this format, saving in LYRAW format instead");
    const std::string fallback = withExtension(path, "lyraw");
    // The fallback keeps the result, but it is not what was asked for.
    if (writeLYRAW(fallback))
        EXPORT_LOG(spdlog::level::err, "writeAuto", "ImageBuffer::writeAuto : {} was not written; the result is saved as {} instead",
                   pathIn, fallback);
    else
        EXPORT_LOG(spdlog::level::err, "writeAuto", "ImageBuffer::writeAuto : the result was not saved, neither {} nor {} could be written",
                   pathIn, fallback);
    return false;
}
