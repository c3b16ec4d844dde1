/*
 * Loads an OpenEXR picture into an ImageBuffer with one float channel per channel of the file. The
 * header comes first and gives the data window and the channel list; after the size checks a
 * buffer is allocated, and the storage of its channels is registered as slices, so the library
 * decodes straight into it row by row. A failure or an abort gives an empty ImageBuffer, and
 * library exceptions are caught, logged and turned into that same result.
 */
#include "core/imagebuffer.h"

#include <ImfChannelList.h>
#include <ImfDoubleAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include "files/images/exrstreams.h"
#include "gableio/filestreams.h"
#include "gabletypes/gablelog.h"
#include "nodes/outputs/abstractoutput.h"

#define EXR_LOG(level, ...) \
    GableLog::getInstance()->log(level, VerboseNormal, "core/imagebuffer", __LINE__, "readEXR", __VA_ARGS__)

ImageBuffer ImageBuffer::readEXR(const std::string& path, const SharedAbortFlag& abort)
{
    GableIO::FileIStream stream(path, std::ios::in | std::ios::binary);
    if (!stream.is_open())
    {
        EXR_LOG(spdlog::level::warn, "Error reading EXR file : The file {} could not be opened", path);
        return ImageBuffer();
    }
    try
    {
        ExrIStream exrStream(stream, path);
        Imf::InputFile file(exrStream);
        const Imf::Header& header = file.header();
        const Imath::Box2i window = header.dataWindow();
        // Both ends of the window are inclusive, hence the + 1: x from -2 to 5 gives 5 - (-2) + 1
        // = 8 columns. The cast to 64 bits comes first because extreme 32-bit ends would overflow
        // the subtraction.
        const int64_t w = static_cast<int64_t>(window.max.x) - window.min.x + 1;
        const int64_t h = static_cast<int64_t>(window.max.y) - window.min.y + 1;
        std::vector<Gable::ChannelInfo> infos;
        for (auto it = header.channels().begin(); it != header.channels().end(); ++it)
        {
            Gable::ChannelInfo info;
            info.name = it.name();
            // For a channel R the attribute looked up is "R.wavelength", stored as float or as
            // double. Negative values become 0, and without the attribute the field keeps its
            // default.
            const std::string key = info.name + ".wavelength";
            if (const auto* f = header.findTypedAttribute<Imf::FloatAttribute>(key))
                info.wavelength = std::max(0.f, f->value());
            else if (const auto* d = header.findTypedAttribute<Imf::DoubleAttribute>(key))
                info.wavelength = static_cast<float>(std::max(0., d->value()));
            infos.push_back(info);
        }
        // The window comes from the file: its size is checked before anything is allocated.
        if (w <= 0 || h <= 0 || !checkSize(static_cast<uint64_t>(w), static_cast<uint64_t>(h), infos.size() + 3))
        {
            EXR_LOG(spdlog::level::err, "OpenEXR - {}", std::string("data window too large: ") + std::to_string(w) + " x " + std::to_string(h));
            return ImageBuffer();
        }
        checkTileSize(file, path);
        checkUncompressedScanLines(file, path);
        ImageBuffer result(infos, static_cast<int32_t>(w), static_cast<int32_t>(h));
        // The loop below indexes infos by the buffer's channel number, so the two counts must
        // agree.
        if (result.channelCount() != static_cast<int32_t>(infos.size()))
            return ImageBuffer();
        Imf::FrameBuffer frame;
        for (int c = 0; c < result.channelCount(); ++c)
        {
            PixBuffer<float>* b = result.writableChannel(c);
            if (!b || !b->data)
                return ImageBuffer();
            // The stride counts floats while a slice wants bytes: a stride of 1024 becomes 4096.
            const size_t yStride = static_cast<size_t>(b->stride) * sizeof(float);
            // The first pixel of the data window lands on pixel (0, 0).
            frame.insert(infos[c].name, Imf::Slice::Make(Imf::FLOAT, b->ptr(), window, sizeof(float), yStride));
        }
        file.setFrameBuffer(frame);
        for (int y = window.min.y; y <= window.max.y; ++y)
        {
            // Reading one row at a time lets an abort take effect between rows; the partly filled
            // buffer is then dropped.
            if (abort && abort->load())
                return ImageBuffer();
            file.readPixels(y);
        }
        // Filters and 8-bit pictures of the imported result go through this
        // output, when it holds its filter.
        std::shared_ptr<AbstractOutput> output = importedPictureOutput();
        if (output && !output->filters().empty())
            result.output = output;
        return result;
    }
    catch (const std::exception& e)
    {
        EXR_LOG(spdlog::level::err, "OpenEXR - {}", std::string(e.what()));
        return ImageBuffer();
    }
}
