/*
 * Writes render results as CSV tables, EXR images and Radiance HDR pictures. Each writer refuses a
 * result that has no channels or is marked dummy, brings device data to the host, and sends its
 * bytes through an AtomicFileWriter whose commit is the last step; a return before it leaves that
 * target as it was. One optional counter receives the amount of work up front, a second one counts
 * it off, and the abort flag is polled while the data are converted. An abort returns false
 * without an error in the log, whereas a failed write goes through writeFailed.
 */
#include "files/images/filewriters.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <locale>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

#include <ImfChannelList.h>
#include <ImfDoubleAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfIntAttribute.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>

#include "files/images/radiancehdr.h"
#include "files/images/exrstreams.h"
#include "gableio/atomicfile.h"
#include "gableio/filestreams.h"
#include "gabletypes/gablelog.h"

#define FW_LOG(level, function, ...) \
    GableLog::getInstance()->log(level, VerboseNormal, "files/images/filewriters", __LINE__, function, __VA_ARGS__)

namespace
{

// The writers read rows by plain pointer, so a device result is copied down first. The caller must
// keep the returned buffer for as long as it uses such pointers.
ImageBuffer hostCopy(const ImageBuffer& result) { return result.onDevice() ? result.copyToHost() : ImageBuffer(result); }

// Every failed file write names the file and the cause.
bool writeFailed(const char* function, const std::string& path, const std::string& cause)
{
    FW_LOG(spdlog::level::err, function, "FileWriters::{} : could not write {} : {}", function, path, cause);
    return false;
}

// The attribute names the EXR header itself uses: an instrument attribute must not
// replace them.
bool reservedExrName(const std::string& name)
{
    // Compared exactly, case included. An instrument value under one of these names would change
    // how the image is read, or throw when the header already holds the name with another type.
    static const std::set<std::string> names = {"channels", "compression", "dataWindow", "displayWindow", "lineOrder",
                                                "pixelAspectRatio", "screenWindowCenter", "screenWindowWidth", "tiles",
                                                "type", "name", "version", "chunkCount", "view", "multiView"};
    return names.count(name) != 0;
}

} // namespace

std::string FileWriters::csvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text)
    {
        // A quote inside the field is doubled, so a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string FileWriters::fileNamePart(const std::string& name)
{
    std::string out;
    for (char c : name)
    {
        // A signed char would make bytes of 0x80 and above compare as less than 0x20; the unsigned
        // copy leaves the bytes of UTF-8 names as they are.
        const unsigned char u = static_cast<unsigned char>(c);
        out += (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    size_t pos;
    // Runs until no pair is left, and ends because each replacement removes two dots: a...b
    // becomes a__.b.
    while ((pos = out.find("..")) != std::string::npos)
        out.replace(pos, 2, "__");
    if (out.empty())
        out = "_";
    return out;
}

bool FileWriters::writeImageBufferToCSV(const ImageBuffer& result, const std::string& path, const SharedCounter& total,
                                        const SharedCounter& progress, const SharedAbortFlag& abort)
{
    if (result.channelInfos.empty() || result.dummy)
    {
        FW_LOG(spdlog::level::warn, "writeImageBufferToCSV", "FileFormats::writeImageBufferToCSV error : null buffer");
        return false;
    }
    const ImageBuffer copy = hostCopy(result);
    const int channels = copy.channelCount();
    if (total)
        total->exchange(static_cast<uint64_t>(channels) * static_cast<uint64_t>(std::max(copy.width, 0))
                        * static_cast<uint64_t>(std::max(copy.height, 0)));
    // The first column and the first row decide for all: when its first header is empty, the whole
    // header line or header column is left out.
    const bool columnHeaders = !copy.xHeader(0).empty();
    const bool rowHeaders = !copy.yHeader(0).empty();

    const std::filesystem::path base(path);
    for (int c = 0; c < channels; ++c)
    {
        std::filesystem::path file = base;
        // Each channel gets a file of its own: out/run.csv with a channel a/b gives
        // out/run.a_b.csv, while a single channel keeps the path as given. Every file is committed
        // by itself, so those finished before an abort or a failure stay.
        if (channels > 1)
            file = base.parent_path()
                / (base.stem().string() + "." + fileNamePart(copy.channelName(c)) + base.extension().string());
        GableIO::AtomicFileWriter out(file.string(), std::ios::out);
        if (!out.isOpen())
            return writeFailed("writeImageBufferToCSV", file.string(), out.error());
        std::ostringstream text;
        // The classic locale keeps the decimal point and adds no digit grouping; a decimal comma
        // would split one value into two fields. The stream's default precision gives six
        // significant digits, so 0.12345678 is written as 0.123457.
        text.imbue(std::locale::classic());
        if (columnHeaders)
        {
            bool first = true;
            // With row headers the corner cell stays empty: clearing first puts a comma before the
            // first column name, as in ,x0,x1 above a row y0,1,2.
            if (rowHeaders)
            {
                first = false;
            }
            for (int x = 0; x < copy.width; ++x)
            {
                if (!first)
                    text << ',';
                first = false;
                text << csvField(copy.xHeader(x));
            }
            text << '\n';
        }
        bool aborted = false;
        for (int y = 0; y < copy.height && !aborted; ++y)
        {
            if (rowHeaders)
                text << csvField(copy.yHeader(y)) << ',';
            for (int x = 0; x < copy.width; ++x)
            {
                if (x > 0)
                    text << ',';
                text << static_cast<double>(copy.pixelValue(c, x, y));
                if (progress)
                    progress->fetch_add(1);
                if (abort && abort->load())
                {
                    aborted = true;
                    break;
                }
            }
            text << '\n';
        }
        // The writer goes out of scope without a commit, so the partial table does not reach the
        // target.
        if (aborted)
            return false;
        const std::string bytes = text.str();
        out.stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.commit())
            return writeFailed("writeImageBufferToCSV", file.string(), out.error());
    }
    return true;
}

bool FileWriters::writeImageBufferToEXR(const ImageBuffer& result, const std::string& path, const SharedCounter& total,
                                        const SharedCounter& progress, const SharedAbortFlag& abort)
{
    // The instrument's metadata come with instrument nodes; a result without one has none.
    return writeImageBufferToEXR(result, path, Attributes(), total, progress, abort);
}

bool FileWriters::writeImageBufferToEXR(const ImageBuffer& result, const std::string& path, const Attributes& attributes,
                                        const SharedCounter& total, const SharedCounter& progress, const SharedAbortFlag& abort)
{
    if (result.channelInfos.empty() || result.dummy)
    {
        FW_LOG(spdlog::level::warn, "writeImageBufferToEXR", "ImageBuffer::writeEXR error : null image");
        return false;
    }
    FW_LOG(spdlog::level::info, "writeImageBufferToEXR", "Writing EXR {}", path);
    const int w = result.width, h = result.height;
    const int channels = result.channelCount();
    if (w <= 0 || h <= 0)
    {
        FW_LOG(spdlog::level::warn, "writeImageBufferToEXR", "ImageBuffer::writeEXR error : null image");
        return false;
    }
    // Progress advances once per channel and scan line, so the total is rows times channels and
    // not pixels.
    if (total)
        total->exchange(static_cast<uint64_t>(h) * static_cast<uint64_t>(channels));
    // Declared outside the try block so that the catch block can still ask it for the stream's
    // error.
    std::unique_ptr<GableIO::AtomicFileWriter> target;
    try
    {
        Imf::Header header(w, h);
        header.compression() = Imf::ZIP_COMPRESSION;
        std::set<std::string> used;
        for (int c = 0; c < channels; ++c)
        {
            header.channels().insert(result.channelName(c), Imf::Channel(Imf::FLOAT));
            used.insert(result.channelName(c));
        }
        // The names that the channels' own wavelengths take further down, gathered first so that
        // an instrument attribute cannot occupy them: a channel G with a positive wavelength
        // reserves G.wavelength.
        std::set<std::string> wavelengthNames;
        for (int c = 0; c < channels; ++c)
            if (result.channelInfos[c].wavelength > 0.f)
                wavelengthNames.insert(std::string(result.channelName(c)) + ".wavelength");
        for (const auto& [name, value] : attributes)
        {
            if (name.empty() || reservedExrName(name) || wavelengthNames.count(name))
            {
                FW_LOG(spdlog::level::warn, "writeImageBufferToEXR",
                       "ImageBuffer::writeEXR : instrument attribute {} clashes with an EXR header attribute and is not written", name);
                continue;
            }
            // The numeric attributes below hold a single number: a list of one element gives its
            // value, a list of any other length gives 0. Types without a case are left out.
            const uint32_t n = value.size();
            switch (value.type())
            {
            case GableTypes::Value::String:
                header.insert(name, Imf::StringAttribute(value.toString(nullptr, 0, "\n")));
                break;
            case GableTypes::Value::Int32List:
                header.insert(name, Imf::IntAttribute(n == 1 ? value.toNumber<int>(nullptr, 0) : 0));
                break;
            case GableTypes::Value::FloatList:
                header.insert(name, Imf::FloatAttribute(n == 1 ? value.toNumber<float>(nullptr, 0.f) : 0.f));
                break;
            case GableTypes::Value::DoubleList:
                header.insert(name, Imf::DoubleAttribute(n == 1 ? value.toNumber<double>(nullptr, 0.) : 0.));
                break;
            default:
                break;
            }
        }
        for (int c = 0; c < channels; ++c)
            if (result.channelInfos[c].wavelength > 0.f)
                header.insert(std::string(result.channelName(c)) + ".wavelength",
                              Imf::FloatAttribute(result.channelInfos[c].wavelength));

        target = std::make_unique<GableIO::AtomicFileWriter>(path);
        if (!target->isOpen())
            return writeFailed("writeImageBufferToEXR", path, target->error());
        ExrOStream exrStream(target->stream(), path);
        bool aborted = false;
        {
            // The block ends the life of the OutputFile before the commit. Its destructor goes
            // back in the stream to fill in the table of line offsets, and a commit ahead of that
            // would store a file without it.
            Imf::OutputFile file(exrStream, header);
            // Holds one scan line, channel after channel: with w = 1920 the third channel starts
            // at index 3840.
            std::vector<float> row(static_cast<size_t>(w) * channels);
            Imf::FrameBuffer frame;
            // The stride of 0 between lines makes the library read every scan line from the same
            // row, so the row must be refilled before each writePixels(1).
            for (int c = 0; c < channels; ++c)
                frame.insert(result.channelName(c),
                             Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(row.data() + static_cast<size_t>(c) * w), sizeof(float), 0));
            file.setFrameBuffer(frame);
            const ImageBuffer copy = hostCopy(result);
            for (int y = 0; y < h && !aborted; ++y)
            {
                for (int c = 0; c < channels; ++c)
                {
                    const PixBuffer<float>* buffer = copy.constChannel(c);
                    // A channel that is missing or smaller than the image is written as zeros,
                    // since reading its lines would run past its end.
                    const float* src = buffer && buffer->width >= static_cast<uint32_t>(w) && buffer->height >= static_cast<uint32_t>(h)
                        ? copy.line(c, y)
                        : nullptr;
                    float* dst = row.data() + static_cast<size_t>(c) * w;
                    for (int x = 0; x < w; ++x)
                        dst[x] = src ? static_cast<float>(src[x] * copy.gain) : 0.f;
                    if (progress)
                        progress->fetch_add(1);
                }
                file.writePixels(1);
                if (abort && abort->load())
                    aborted = true;
            }
        }
        if (aborted)
            return false;
        if (!target->commit())
            return writeFailed("writeImageBufferToEXR", path, target->error());
        return true;
    }
    catch (const std::exception& e)
    {
        // The temporary file goes with the writer; the target is untouched.
        FW_LOG(spdlog::level::err, "writeImageBufferToEXR", "OpenEXR - {}", std::string(e.what()));
        // The system's own reason, a full disk for instance, is preferred to the library's text.
        // There is none when the exception came before the target was opened.
        const int err = target && target->isOpen() ? target->lastStreamError() : 0;
        return writeFailed("writeImageBufferToEXR", path, err != 0 ? std::generic_category().message(err) : std::string(e.what()));
    }
}

bool FileWriters::writeImageBufferToHDR(const ImageBuffer& result, const std::string& path, const SharedCounter& total,
                                        const SharedCounter& progress, const SharedAbortFlag& abort)
{
    if (result.channelInfos.empty() || result.dummy)
    {
        FW_LOG(spdlog::level::warn, "writeImageBufferToHDR", "ImageBuffer::writeImageBufferToHDR error : null image");
        return false;
    }
    FW_LOG(spdlog::level::info, "writeImageBufferToHDR", "Writing Radiance HDR {}", path);
    const ImageBuffer copy = hostCopy(result);
    // All three indices start at channel 0, so a result with a single channel of another name
    // fills the three components equally.
    int idx[3] = {0, 0, 0};
    uint32_t format = 0;
    // RGB is looked for first, so a result that has both sets is written as RGB.
    if (copy.hasChannels({"R", "G", "B"}))
    {
        idx[0] = copy.channelIndex("R");
        idx[1] = copy.channelIndex("G");
        idx[2] = copy.channelIndex("B");
    }
    else if (copy.hasChannels({"X", "Y", "Z"}))
    {
        idx[0] = copy.channelIndex("X");
        idx[1] = copy.channelIndex("Y");
        idx[2] = copy.channelIndex("Z");
        format = 1;
    }
    else if (copy.channelCount() != 1)
    {
        FW_LOG(spdlog::level::warn, "writeImageBufferToHDR",
               "ImageBuffer::writeImageBufferToHDR error : data must be XYZ, RGB or monochromatic");
        return false;
    }
    // Clamped before the cast, which would turn a negative size into a huge one; the resulting 0
    // is refused below.
    const uint32_t w = static_cast<uint32_t>(std::max(copy.width, 0)), h = static_cast<uint32_t>(std::max(copy.height, 0));
    if (w < 1 || h < 1 || w > RadianceHdr::Image::kMaxSize || h > RadianceHdr::Image::kMaxSize)
    {
        FW_LOG(spdlog::level::warn, "writeImageBufferToHDR", "Error writing Radiance HDR file");
        FW_LOG(spdlog::level::warn, "writeImageBufferToHDR", "{}", std::string("Radiance HDR write error : HDR image size is wrong or too large"));
        return false;
    }
    RadianceHdr::Image image(w, h);
    image.format = format;
    // Progress counts pixels, so the total does too.
    if (total)
        total->exchange(static_cast<uint64_t>(w) * h);
    const float g = static_cast<float>(copy.gain);
    // The whole picture is encoded in memory before the target is opened, so an abort in this loop
    // has no file to undo.
    for (uint32_t y = 0; y < h; ++y)
    {
        const float* rows[3];
        for (int k = 0; k < 3; ++k)
        {
            const PixBuffer<float>* buffer = copy.constChannel(idx[k]);
            // Tested for each component as in the EXR writer; a null row makes that component 0.
            rows[k] = buffer && buffer->width >= w && buffer->height >= h ? copy.line(idx[k], static_cast<int>(y)) : nullptr;
        }
        for (uint32_t x = 0; x < w; ++x)
        {
            const GableMath::Vec3<float> v(rows[0] ? rows[0][x] * g : 0.f, rows[1] ? rows[1][x] * g : 0.f,
                                           rows[2] ? rows[2][x] * g : 0.f);
            image.pixels[static_cast<size_t>(y) * w + x] = image.encodePixel(v);
            if (progress)
                progress->fetch_add(1);
            if (abort && abort->load())
                return false;
        }
    }
    GableIO::AtomicFileWriter out(path);
    if (!out.isOpen())
    {
        FW_LOG(spdlog::level::warn, "writeImageBufferToHDR", "ImageBuffer::writeImageBufferToHDR error : could not open file for writing");
        return writeFailed("writeImageBufferToHDR", path, out.error());
    }
    // A failure is logged here but falls through to the commit, whose result decides what the
    // caller gets.
    if (!image.write(out.stream()))
    {
        FW_LOG(spdlog::level::warn, "writeImageBufferToHDR", "Error writing Radiance HDR file");
        FW_LOG(spdlog::level::warn, "writeImageBufferToHDR", "{}", image.errorMessage);
        // A stream that refused the bytes tells its own cause at commit.
        if (out.stream().good())
            out.fail(image.errorMessage);
    }
    if (!out.commit())
        return writeFailed("writeImageBufferToHDR", path, out.error());
    return true;
}
