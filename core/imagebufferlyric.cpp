/*
 * Saves an ImageBuffer as a Lyric document and reads it back. writeLYRAW opens an atomic file and
 * a binary writer, lets writeLyric emit one <buffer> element, then commits or discards the file.
 * The path version of readLyric opens a reader and passes it to the other version, which gathers
 * the parts in locals and builds the result only after the element has ended. Pixel values leave
 * through writeValues in chunks and return through readValues, which insists on the exact count.
 * Read errors are raised on the reader, and the path version logs them.
 */
#include "core/imagebuffer.h"
#include "nodes/instruments/abstractinstrument.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gableio/atomicfile.h"
#include "gableio/filestreams.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "platform/numeric.h"

namespace
{

// Number of values per addValue call. Progress advances once per chunk, and writeLyric computes
// its total from the same constant, so the two stay in step: 200 x 100 pixels are 20000 values,
// one chunk of 16384 and one of 3616.
constexpr uint32_t kChunk = 16384;

// Output iterator over a pixel buffer that never writes past width x height values
// and counts what it was offered beyond them. Copies share one state.
struct BoundedFill
{
    PixBuffer<float>::iterator it;
    uint64_t overflow = 0;
};

// Lets parse_floatlist write through an ordinary output iterator while readValues keeps the real
// position. The state is not owned and must outlive the parse; it sits on the stack of readValues.
class BoundedPixelWriter
{
public:
    explicit BoundedPixelWriter(BoundedFill* state) : m_state(state) {}

    // Returns the writer itself, so that an assignment through the dereferenced iterator ends up
    // in operator= below.
    BoundedPixelWriter& operator*() { return *this; }
    BoundedPixelWriter& operator=(float v)
    {
        // At the end of the buffer the value is dropped but still counted, which is how readValues
        // tells an exact fit from a surplus.
        if (m_state->it.atEnd())
            ++m_state->overflow;
        else
        {
            *m_state->it = v;
            ++m_state->it;
        }
        return *this;
    }
    // Does nothing on purpose: operator= has already moved the position, and a second step here
    // would skip a pixel.
    BoundedPixelWriter& operator++() { return *this; }

private:
    BoundedFill* m_state;
};

// Writes the first width columns of the first height rows, row by row, as a series of float lists.
// Returns false when the buffer is too small or an abort is seen, true at once for an empty
// picture. chunk is scratch storage that the caller passes in again for the next buffer, which
// saves allocations.
bool writeValues(GableIO::Writer* writer, const PixBuffer<float>& buffer, int32_t width, int32_t height,
                 std::vector<float>& chunk, const SharedCounter& progress, const SharedAbortFlag& abort)
{
    // Negative sides count as 0, and both factors are widened before the product so that it is
    // formed in 64 bits.
    const uint64_t total = static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0));
    if (total == 0)
        return true;
    if (!buffer.data || buffer.width < static_cast<uint32_t>(width) || buffer.height < static_cast<uint32_t>(height))
        return false;
    uint64_t written = 0;
    // The position lives outside the chunk loop because a chunk may end in the middle of a row.
    // With width 10000 the first 16384 values stop at y = 1, x = 6384, and the next chunk goes on
    // from there.
    uint32_t x = 0, y = 0;
    while (written < total)
    {
        const uint64_t n = std::min<uint64_t>(kChunk, total - written);
        chunk.resize(static_cast<size_t>(n));
        for (uint64_t i = 0; i < n; ++i)
        {
            chunk[static_cast<size_t>(i)] = buffer.row(y)[x];
            if (++x == static_cast<uint32_t>(width))
            {
                x = 0;
                ++y;
            }
        }
        writer->addValue(GableTypes::Value(chunk));
        written += n;
        // The chunk is counted before the abort test, so progress includes the last chunk handed
        // to the writer.
        if (progress)
            progress->fetch_add(1);
        if (abort && abort->load())
            return false;
    }
    return true;
}

// Accepts a wavelength stored as text or as a list holding exactly one number. Other types, longer
// lists and unreadable text give 0, the value that writeLyric treats as no wavelength.
float wavelengthOf(const GableTypes::Value& v)
{
    if (v.type() == GableTypes::Value::String)
    {
        const std::string text = v.toString();
        char* end = nullptr;
        const float f = platform::strtofC(text.c_str(), &end);
        // An end pointer still at the start of the text means that no number was parsed.
        return end != text.c_str() ? f : 0.f;
    }
    switch (v.type())
    {
    case GableTypes::Value::Int32List:
    case GableTypes::Value::Uint64List:
    case GableTypes::Value::FloatList:
    case GableTypes::Value::DoubleList:
        if (v.size() == 1)
            return v.toNumber<float>(nullptr, 0.f);
        return 0.f;
    default:
        return 0.f;
    }
}

// Reads the values of the current element into a new buffer of width x height; an
// element with more or fewer values is an error on the reader.
bool readValues(GableIO::Reader* reader, int32_t width, int32_t height, size_t buffersSoFar, PixBuffer<float>& out)
{
    // Copied before parsing moves the reader on, so that the messages below name the element that
    // was opened.
    const std::string element = reader->name();
    // The size check covers the result as a whole, not this buffer alone: with 3 buffers already
    // held it is asked about 4.
    if (!ImageBuffer::checkSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), buffersSoFar + 1))
    {
        reader->raiseError("SensorBuffer::readLyric error : result too large");
        return false;
    }
    out = PixBuffer<float>(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (!out.isValid())
    {
        reader->raiseError("SensorBuffer::readLyric error : could not allocate the channel <%s>", element.c_str());
        return false;
    }
    // The iterator points into out, so out must not be reassigned until the fill has been judged.
    BoundedFill fill{out.begin(), 0};
    reader->parse_floatlist(BoundedPixelWriter(&fill));
    // A parse error or an abort also leaves the buffer short, so it is handled before the counts
    // are judged and keeps its own message.
    if (reader->hasError() || reader->abortRequested())
        return false;
    if (fill.overflow > 0)
    {
        reader->raiseError("SensorBuffer::readLyric error : <%s> holds more than width x height values", element.c_str());
        return false;
    }
    // The count has to match exactly. For 4 x 2 pixels, 9 values leave overflow at 1 and are
    // caught above, while 7 leave the iterator one short of the end and are caught here.
    if (!fill.it.atEnd())
    {
        reader->raiseError("SensorBuffer::readLyric error : <%s> holds fewer than width x height values", element.c_str());
        return false;
    }
    return true;
}

// Reads one side of the picture from the attributes of the current element. out is written only on
// success; otherwise message is raised on the reader.
bool readSize(GableIO::Reader* reader, const char* name, const char* message, int32_t& out)
{
    bool ok = false;
    // Read as double so that fractions and huge numbers are still visible before narrowing to
    // int32_t.
    const double v = reader->attributes().value(name).toNumber<double>(&ok, -1.);
    // The negated comparison also rejects NaN. The upper bound is tested before the cast, which
    // keeps the cast in range; the last test rejects fractions, as 640.5 casts to 640 and differs.
    // Zero passes here and leads to an empty result at the end of readLyric.
    if (!ok || !(v >= 0.) || v > static_cast<double>(ImageBuffer::kMaxSide) || v != static_cast<double>(static_cast<int64_t>(v)))
    {
        reader->raiseError("%s", message);
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

} // namespace

bool ImageBuffer::writeLYRAW(const std::string& path, const SharedCounter& total, const SharedCounter& progress,
                             const SharedAbortFlag& abort) const
{
    // Written beside the target and renamed once complete: a failed or
    // aborted write leaves no partial file and an older file intact.
    GableIO::AtomicFileWriter file(path);
    // Logs the cause and returns false, so that an error path can end in a single return
    // statement.
    auto failed = [&path](const std::string& cause) {
        GableLog::getInstance()->log(spdlog::level::err, VerboseNormal, "core/imagebuffer", __LINE__, "writeLYRAW",
                                     "ImageBuffer::writeLYRAW : could not write {} : {}", path, cause);
        return false;
    };
    if (!file.isOpen())
        return failed(file.error());
    // Both flags outlive the inner block, which destroys the writer before the file it writes to
    // is committed or discarded.
    bool ok = false, closed = false;
    {
        std::unique_ptr<GableIO::Writer> writer = GableIO::Writer::createFromFormat(&file.stream(), "lybin");
        if (!writer)
            return failed("no binary document writer");
        writer->openScene("lyricroot");
        ok = writeLyric(writer.get(), total, progress, abort);
        // The scene is closed even after writeLyric has failed; the two outcomes are judged
        // together below.
        closed = writer->closeScene();
    }
    // Tested before the other outcomes because an abort makes writeLyric return false as well, and
    // would otherwise be logged as an encoding failure.
    if (abort && abort->load())
    {
        file.discard();
        return false;
    }
    // A stream that refused bytes tells its own cause at commit.
    if ((!ok || !closed) && file.stream().good())
        file.fail("the result could not be encoded");
    if (!file.commit())
        return failed(file.error());
    return true;
}

bool ImageBuffer::writeLyric(GableIO::Writer* writer, const SharedCounter& total, const SharedCounter& progress,
                             const SharedAbortFlag& abort) const
{
    // A result on the device is written from a temporary host copy. The call goes only one level
    // deep, since copyToHost returns either host data or an empty buffer.
    if (onDevice())
        return copyToHost().writeLyric(writer, total, progress, abort);
    if (!writer)
        return false;
    if (!isValid())
    {
        // An empty file would read back as a result of nothing.
        GableLog::getInstance()->log(spdlog::level::err, VerboseNormal, "core/imagebuffer", __LINE__, "writeLyric",
                                     "ImageBuffer::writeLyric : nothing written: {}", storageFailure());
        return false;
    }
    const bool hasVar = hasMetaChannel(MetaVariance), hasSpp = hasMetaChannel(MetaSpp), hasDepth = hasMetaChannel(MetaDepth);
    if (total)
    {
        const uint32_t pixels = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
        // Rounds up to whole chunks. With 20000 pixels, three channels, variance and spp this
        // gives 2 chunks times 5 elements, so the total is 10, the number of steps writeValues
        // will count.
        const uint32_t chunks = (pixels + kChunk - 1) / kChunk;
        const uint32_t elements = static_cast<uint32_t>(channelInfos.size()) + (hasVar ? 1 : 0) + (hasSpp ? 1 : 0) + (hasDepth ? 1 : 0);
        total->exchange(static_cast<uint64_t>(chunks * elements));
    }
    writer->startElement("buffer");
    // The size goes into the opening element because the reader needs it before it can allocate
    // the first channel.
    writer->addAttribute("width", GableTypes::Value(static_cast<int>(width)));
    writer->addAttribute("height", GableTypes::Value(static_cast<int>(height)));
    writer->addAttribute("gain", GableTypes::Value(gain));
    writer->addAttribute("samples", GableTypes::Value(samples));
    writer->addAttribute("wrongsamples", GableTypes::Value(wrongsamples));
    writer->addAttribute("time", GableTypes::Value(time));
    writer->addAttribute("sps", GableTypes::Value(sps));

    std::vector<float> chunk;
    chunk.reserve(kChunk);
    for (size_t i = 0; i < channelInfos.size(); ++i)
    {
        const Gable::ChannelInfo& info = channelInfos[i];
        writer->startElement("channel");
        writer->addAttribute("name", GableTypes::Value(info.name));
        // Left out when there is no wavelength; wavelengthOf turns the missing attribute back into
        // 0.
        if (info.wavelength > 0.f)
            writer->addAttribute("wavelength", GableTypes::Value(info.wavelength));
        const int r = static_cast<int>(info.response);
        // A response outside the four names falls back to entry 0 instead of indexing past the
        // table.
        writer->addAttribute("response", GableTypes::Value(Gable::responseNames[r >= 0 && r < 4 ? r : 0]));
        // A false return leaves the open elements unclosed. That is fit only for a document that
        // will be thrown away, as writeLYRAW does with its file.
        if (i < channelData.size() && !writeValues(writer, channelData[i], width, height, chunk, progress, abort))
            return false;
        writer->endElement();
    }
    // These names are the ones readLyric recognises, so a change here needs the same change there.
    // MetaSnr is not among them and is not saved.
    const std::pair<int32_t, const char*> metas[] = {{MetaVariance, "variance"}, {MetaSpp, "spp"}, {MetaDepth, "depth"}};
    for (const auto& [key, name] : metas)
    {
        auto it = metaChannels.find(key);
        if (it == metaChannels.end())
            continue;
        writer->startElement(name);
        if (!writeValues(writer, it->second, width, height, chunk, progress, abort))
            return false;
        writer->endElement();
    }
    // The nodes are written through a callback, which may be unset; the element is then complete
    // without them.
    if (writeNodes && (instrument || output))
        writeNodes(*this, writer);
    writer->endElement();
    return true;
}

ImageBuffer ImageBuffer::readLyric(const std::string& path, const SharedAbortFlag& abort)
{
    // A host given an empty result hears which file could not be read and why.
    const auto failed = [&path](const std::string& why) {
        GableLog::getInstance()->log(spdlog::level::err, VerboseNormal, "core/imagebuffer", __LINE__, "readLyric",
                                     "ImageBuffer::readLyric : File format error : {} {}", path, why);
    };
    // Cleared first so that the message below cannot report an errno left by an earlier call.
    errno = 0;
    GableIO::FileIStream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
    {
        failed(std::string("could not be opened (") + (errno ? std::strerror(errno) : "no file named") + ")");
        return ImageBuffer();
    }
    std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&in, false);
    if (!reader || !reader->openScene("lyricroot"))
    {
        failed("is no result file (a scene document whose root is <lyricroot>)");
        return ImageBuffer();
    }
    // The reader gets a bare pointer. The caller's shared flag keeps the target alive for the
    // whole call, and so for longer than this local reader.
    reader->abortFlag = abort.get();
    ImageBuffer result;
    while (!reader->atEnd() && !reader->abortRequested() && !reader->hasError())
    {
        reader->readNext();
        if (!reader->isStartElement())
            continue;
        // The result is replaced at each <buffer>, so in a document with several of them the last
        // one read is returned.
        if (reader->name() == "buffer")
            result = readLyric(reader.get());
        else
        {
            reader->raiseError("Unknown element : <%s>", reader->name().c_str());
            break;
        }
    }
    // An abort returns quietly and is tested before the error state, so that stopping a load is
    // not logged as a broken file.
    if (reader->abortRequested())
        return ImageBuffer();
    if (reader->hasError())
    {
        failed("could not be read : " + reader->locationMessage());
        return ImageBuffer();
    }
    return result;
}

// Expects the reader to stand on the opening element of a buffer and reads up to its closing tag.
// An empty result can mean an error, an abort or a buffer without pixels or channels, so the
// caller has to ask the reader which it was.
ImageBuffer ImageBuffer::readLyric(GableIO::Reader* reader)
{
    if (!reader)
        return ImageBuffer();
    int32_t w = 0, h = 0;
    if (!readSize(reader, "width", "SensorBuffer::readLyric error : invalid or missing buffer width", w)
        || !readSize(reader, "height", "SensorBuffer::readLyric error : invalid or missing buffer height", h))
        return ImageBuffer();
    // Taken before the first readNext, while the reader still stands on the buffer element.
    // Missing numbers default to 1 for gain and samples and to 0 for the others.
    const GableIO::Attributes attrs = reader->attributes();
    const double g = attrs.value("gain").toNumber<double>(nullptr, 1.);
    const double s = attrs.value("samples").toNumber<double>(nullptr, 1.);
    const double t = attrs.value("time").toNumber<double>(nullptr, 0.);
    const double sp = attrs.value("sps").toNumber<double>(nullptr, 0.);
    const double wrong = attrs.value("wrongsamples").toNumber<double>(nullptr, 0.);

    const std::string elementName = reader->name();
    std::vector<Gable::ChannelInfo> infos;
    std::vector<PixBuffer<float>> buffers;
    PixBuffer<float> variance, spp, depth;
    bool haveVariance = false, haveSpp = false, haveDepth = false;
    std::shared_ptr<AbstractInstrument> instrument;
    std::shared_ptr<AbstractOutput> output;
    bool readNodes = false;

    for (;;)
    {
        // Reaching the end here means that the closing tag never came. An error already raised or
        // an abort keeps its precedence over this message.
        if (reader->atEnd())
        {
            if (!reader->hasError() && !reader->abortRequested())
                reader->raiseError("Unexpected end of Lyric Format data");
            return ImageBuffer();
        }
        if (reader->abortRequested())
            return ImageBuffer();
        reader->readNext();
        if (reader->hasError())
            return ImageBuffer();
        if (reader->isStartElement())
        {
            const std::string name = reader->name();
            // The flags add 0 or 1 to the channel count: three channels and a variance make 4, and
            // readValues then checks the size for a fifth buffer.
            const size_t held = buffers.size() + haveVariance + haveSpp + haveDepth;
            if (name == "channel")
            {
                // Copied because readValues moves the reader on, while the response attribute is
                // still looked up afterwards.
                const GableIO::Attributes a = reader->attributes();
                Gable::ChannelInfo info;
                info.name = a.value("name").toString();
                info.wavelength = wavelengthOf(a.value("wavelength"));
                PixBuffer<float> b;
                if (!readValues(reader, w, h, held, b))
                    return ImageBuffer();
                // A response attribute decides alone, and an unfamiliar word gives
                // ResponseUnknown. Only documents older than 3.2.4 without the attribute have it
                // derived from the name: "E", "Y", or a name such as "wl550" together with a
                // positive wavelength.
                const GableTypes::Value response = a.value("response");
                if (!response.isNull())
                {
                    const std::string r = response.toString();
                    info.response = r == "energy" ? Gable::ResponseEnergy
                        : r == "luminous"         ? Gable::ResponseLuminous
                        : r == "spectral"         ? Gable::ResponseSpectral
                                                  : Gable::ResponseUnknown;
                }
                else if (reader->versionIsOlder(3, 2, 4))
                {
                    if (info.name == "E")
                        info.response = Gable::ResponseEnergy;
                    else if (info.name == "Y")
                        info.response = Gable::ResponseLuminous;
                    else if (info.wavelength > 0.f && info.name.size() >= 2 && info.name.compare(0, 2, "wl") == 0)
                        info.response = Gable::ResponseSpectral;
                }
                // infos and buffers grow together, so the same index denotes the same channel in
                // both.
                infos.push_back(info);
                buffers.push_back(std::move(b));
            }
            else if (name == "variance" || name == "spp" || name == "depth")
            {
                // Filled as a local first and moved into place when complete. A repeated element
                // replaces the earlier one.
                PixBuffer<float> b;
                if (!readValues(reader, w, h, held, b))
                    return ImageBuffer();
                if (name == "variance")
                {
                    variance = std::move(b);
                    haveVariance = true;
                }
                else if (name == "spp")
                {
                    spp = std::move(b);
                    haveSpp = true;
                }
                else
                {
                    depth = std::move(b);
                    haveDepth = true;
                }
            }
            else if (name == "instrument" || name == "output" || name == "postprocessing")
            {
                // Without a callback the node is skipped as a whole and the pixels are still read;
                // a callback that returns false gives up the buffer.
                if (!readNode)
                    reader->exitXmlElement();
                else if (!readNode(reader, instrument, output))
                    return ImageBuffer();
                else
                    readNodes = true;
            }
            else if (name == "display" && reader->versionIsOlder(4, 0, 0))
                reader->exitXmlElement();
            else
            {
                reader->raiseError("Unknown element in <%s> : <%s>", elementName.c_str(), name.c_str());
                return ImageBuffer();
            }
            if (reader->abortRequested() || reader->hasError())
                return ImageBuffer();
            continue;
        }
        if (reader->isEndElement())
        {
            // The branches above deal with the child elements, so the closing tag met here should
            // be the buffer's own. Another name is raised as an error, which the test after the
            // loop turns into an empty result.
            if (reader->name() != elementName)
                reader->raiseError("Unexpected closing </%s>", reader->name().c_str());
            break;
        }
    }
    if (reader->hasError() || w == 0 || h == 0 || infos.empty())
        return ImageBuffer();

    ImageBuffer result(w, h, infos, buffers);
    // Variance and spp are handed over as a pair; one without the other is dropped. Depth stands
    // alone.
    if (haveVariance && haveSpp)
        result.setVarianceInfo(variance, spp);
    if (haveDepth)
        result.setDepthInfo(depth);
    result.gain = g;
    result.samples = s;
    result.wrongsamples = wrong;
    result.time = t;
    result.sps = sp;
    if (readNodes)
    {
        // The nodes read say how the result was measured; a document
        // without them leaves the result without them.
        if (instrument && !instrument->readLyricPrepareType())
        {
            reader->raiseError("SensorBuffer::readLyric error : invalid instrument");
            return ImageBuffer();
        }
        result.instrument = instrument;
        result.output = output;
    }
    return result;
}
