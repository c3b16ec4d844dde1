/*
 * Picks, loads, prepares and samples texture stores through the operations their concrete classes
 * override. The factories look at a file's first bytes, an inline element's format attribute or a
 * render result's channels and return a matching store; the one from a file is still unloaded.
 * Loading sets the store's state, and preparation follows it under the store's mutex. The (u, v)
 * look-ups turn a coordinate and its flags into pixel indices, plus weights when bilinear, and
 * pass these to the store's per-pixel overloads.
 */
#include "textures/texturedata.h"

#include <cmath>
#include <istream>

#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfThreading.h>

#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "files/images/exrstreams.h"
#include "files/images/lyricjpeg.h"
#include "files/images/lyricpng.h"
#include "files/images/lyrictiff.h"
#include "files/images/radiancehdr.h"
#include "gableio/filestreams.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/color.h"
#include "gabletypes/gablelog.h"
#include "textures/mono32ftexturedata.h"
#include "textures/mono8texturedata.h"
#include "textures/rgb32ftexturedata.h"
#include "textures/rgba16texturedata.h"
#include "textures/rgba8texturedata.h"
#include "textures/rgbetexturedata.h"
#include "textures/sp32ftexturedata.h"
#include "textures/xyz32ftexturedata.h"
#include "textures/xyzetexturedata.h"

namespace
{

// Splits one coordinate into two neighbouring indices and weights that sum to 1. The caller must
// pass a finite c, as getBilinearCoords does, because converting NaN or infinity to an integer is
// undefined.
void bilinearAxis(float c, bool repeat, uint32_t size, uint32_t* i0, uint32_t* i1, float* w0, float* w1)
{
    float g;
    uint32_t i;
    if (repeat) {
        // Repeating puts pixel i at c = i / size, so the last pixel blends into the first. With
        // size 4, c = -0.1 wraps to 0.9 and g to 3.6: pixels 3 and 0 with weights 0.4 and 0.6.
        g = static_cast<float>(size) * (c - std::floor(c));
        i = static_cast<uint32_t>(std::floor(g));
        // The fraction may round up to 1 (u just below an integer): column
        // size is column 0 again, and its right neighbour column 1 modulo
        // the width, so a one-pixel-wide picture never reads column 1.
        const uint32_t wrapped = i < size ? i : i - size;
        *i0 = wrapped;
        *i1 = wrapped + 1 < size ? wrapped + 1 : 0;
    } else {
        // Clamping spreads the pixels over 0 to 1 inclusive, hence size - 1 below. With size 4, c
        // = 0.5 gives g = 1.5, halfway between pixels 1 and 2, and c = 1 gives pixel 3 twice with
        // weights 1 and 0.
        const float t = c < 0.f ? 0.f : (c > 1.f ? 1.f : c);
        g = static_cast<float>(size - 1) * t;
        i = static_cast<uint32_t>(std::floor(g));
        *i0 = i;
        *i1 = i + 1 < size ? i + 1 : size - 1;
    }
    // Uses the unwrapped i: when g has rounded up to size, i equals size too, so the fraction is 0
    // and pixel 0 takes the full weight.
    const float f = g - static_cast<float>(i);
    *w0 = 1.f - f;
    *w1 = f;
}

} // namespace

AbstractTextureData::AbstractTextureData() = default;
AbstractTextureData::~AbstractTextureData() = default;

ImageBuffer AbstractTextureData::toImageBuffer() const
{
    // Result for a store that does not override the export: a default-constructed buffer.
    return ImageBuffer();
}

bool AbstractTextureData::writeInline(GableIO::Writer*) const
{
    // False travels back through writeInlineImage as its own result.
    return false;
}

bool AbstractTextureData::readInlineInternal(GableIO::Reader*)
{
    // False makes readInline drop the store and return null, so a store class listed there must
    // override this to be readable inline.
    return false;
}

GableMath::Mat3<float> AbstractTextureData::srgbToXyzMatrix()
{
    return GableTypes::matrixRGBtoXYZ(GableTypes::ColorSpaceSRGB);
}

GableMath::Vec3<float> AbstractTextureData::clampedPositive(const GableMath::Vec3<float>& v)
{
    return GableMath::Vec3<float>(v.x > 0.f ? v.x : 0.f, v.y > 0.f ? v.y : 0.f, v.z > 0.f ? v.z : 0.f);
}

bool AbstractTextureData::readerFailed(const char* kind, const std::string& reason) const
{
    if (!reason.empty())
        GABLE_LOG_WARN("{} image {} : {}", kind, sourceName(), reason);
    return false;
}

// ---------------------------------------------------------------------------
// Life cycle

void AbstractTextureData::setPath(const std::string& p)
{
    if (loaded)
        return;
    // Path and embedded bytes exclude each other: setting one clears the other. An empty path is
    // also what makes sourceName() say "embedded image".
    path = p;
    data.clear();
}

void AbstractTextureData::setData(std::vector<char>&& bytes)
{
    // Returns before the move, so a loaded store leaves the caller's vector untouched.
    if (loaded)
        return;
    path.clear();
    data = std::move(bytes);
}

bool AbstractTextureData::prepare(const PrepareData& pd)
{
    if (!loaded)
        return false;
    // Held for the whole of prepareType. The mutex is not recursive, so a prepareType must not
    // call prepare on its own store.
    std::lock_guard<std::mutex> lock(m_prepareLock);
    return prepareType(pd);
}

// The path serves only to open the stream and word the messages; the path member is not set here,
// so a caller that wants it kept calls setPath before loading.
bool AbstractTextureData::loadAndPrepare(const PrepareData& pd, std::string filePath)
{
    GableIO::FileIStream stream(filePath, std::ios_base::in | std::ios_base::binary);
    if (!stream.is_open()) {
        GABLE_LOG_WARN("Unable to open image file {}", filePath);
        return false;
    }
    // Stands in when the scene data has no renderer control, since load takes a reference. It is
    // static and const, so all such calls can share it.
    static const RendererControl never;
    const RendererControl& control = pd.rendererControl() ? *pd.rendererControl() : never;
    // Preparation runs only after a successful load, and prepare itself refuses a store whose
    // loaded flag is not set. A failure of either step ends in the same warning below.
    if (load(&stream, control) && prepare(pd))
        return true;
    // A load that gave up because the rendering was stopped found nothing
    // wrong with the file.
    if (!control.stopRequested())
        GABLE_LOG_WARN("Error loading image file {}", filePath);
    return false;
}

// ---------------------------------------------------------------------------
// Sampling front

AbstractTextureData::BilinearCoords AbstractTextureData::getBilinearCoords(GableMath::Vec2<float> uv,
                                                                           int flags) const
{
    BilinearCoords c;
    // A non-finite coordinate returns the default indices and weights, all 0, so blend multiplies
    // every neighbour by 0. The nearest look-ups differ: they read pixel (0, 0).
    if (!usable(uv.x) || !usable(uv.y))
        return c;
    bilinearAxis(uv.x, (flags & RepeatU) != 0, width, &c.x0, &c.x1, &c.wx0, &c.wx1);
    bilinearAxis(uv.y, (flags & RepeatV) != 0, height, &c.y0, &c.y1, &c.wy0, &c.wy1);
    return c;
}

float AbstractTextureData::getChannel(const GableMath::Vec2<float>& uv, int c, int flags) const
{
    if (flags & Bilinear)
        return getChannel(getBilinearCoords(uv, flags), c);
    const auto [x, y] = getNearestCoords(uv, flags);
    return getChannel(x, y, c);
}

SSVec AbstractTextureData::getPackedSpectrum(const GableMath::Vec2<float>& uv, uint32_t packet, int flags) const
{
    if (flags & Bilinear)
        return getPackedSpectrum(getBilinearCoords(uv, flags), packet, flags);
    const auto [x, y] = getNearestCoords(uv, flags);
    return getPackedSpectrum(x, y, packet, flags);
}

float AbstractTextureData::getDecay(const GableMath::Vec2<float>& uv, int flags) const
{
    if (flags & Bilinear)
        return getDecay(getBilinearCoords(uv, flags), flags);
    const auto [x, y] = getNearestCoords(uv, flags);
    return getDecay(x, y, flags);
}

float AbstractTextureData::getImportance(const GableMath::Vec2<float>& uv, int flags) const
{
    if (flags & Bilinear)
        return getImportance(getBilinearCoords(uv, flags));
    const auto [x, y] = getNearestCoords(uv, flags);
    return getImportance(x, y);
}

GableMath::Vec3<float> AbstractTextureData::getNormalNearest(GableMath::Vec2<float> uv, int flags) const
{
    const auto [x, y] = getNearestCoords(uv, flags);
    return getNormalPix(x, y);
}

GableMath::Vec3<float> AbstractTextureData::getNormalBilinear(GableMath::Vec2<float> uv, int flags) const
{
    const BilinearCoords c = getBilinearCoords(uv, flags);
    // The arguments follow blend's order, with y changing fastest: (x0, y0), (x0, y1), (x1, y0),
    // (x1, y1). Swapping the middle two would exchange the axes. The blended vector is not
    // rescaled: (1, 0, 0) and (0, 0, 1) at equal weights give length 0.71.
    return c.blend(getNormalPix(c.x0, c.y0), getNormalPix(c.x0, c.y1), getNormalPix(c.x1, c.y0),
                   getNormalPix(c.x1, c.y1));
}

// Reads the 3 x 3 pixels around the sample, takes a slope in each of the four 2 x 2 cells they
// form, and blends the slopes by the position inside the pixel. Neighbouring pixels share cells,
// so the result does not jump at a pixel border.
GableMath::Vec2<float> AbstractTextureData::differential(const GableMath::Vec2<float>& uv) const
{
    if (!usable(uv.x) || !usable(uv.y))
        return GableMath::Vec2<float>(0.f, 0.f);
    // Column x, its neighbours and the fraction t inside the cell; likewise rows.
    auto axis = [](float c, uint32_t size, uint32_t* lo, uint32_t* mid, uint32_t* hi, float* frac) {
        const float f = (c - std::floor(c)) * static_cast<float>(size);
        float fl = std::floor(f);
        float t = f - fl;
        uint32_t i = static_cast<uint32_t>(fl);
        // Rounding can lift f to size for a coordinate just below an integer. That is the start of
        // pixel 0, so the index and the fraction are both reset before the neighbours are derived.
        if (i >= size) {
            i = 0;
            t = 0.f;
        }
        *mid = i;
        *hi = i + 1 >= size ? i + 1 - size : i + 1;
        *lo = i == 0 ? size - 1 : i - 1;
        *frac = t;
    };
    uint32_t xs[3], ys[3];
    float t, s;
    axis(uv.x, width, &xs[0], &xs[1], &xs[2], &t);
    axis(uv.y, height, &ys[0], &ys[1], &ys[2], &s);
    float p[3][3];
    // The first index runs over columns and the second over rows, as cell expects. In a picture
    // one pixel wide all three columns are the same, and the u slope is 0.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            p[i][j] = getChannel(xs[i], ys[j], 1);
    const float hw = 0.5f * static_cast<float>(width);
    const float hh = 0.5f * static_cast<float>(height);
    auto cell = [&](int i, int j) {
        // Left minus right, averaged over two rows, times the width, because neighbouring columns
        // lie 1 / width apart in u. With width 4 and 0.2 left, 0.3 right in both rows: 2 * (0.4 -
        // 0.6) = -0.4. The v part does the same with lower minus upper.
        return GableMath::Vec2<float>(hw * ((p[i][j] + p[i][j + 1]) - (p[i + 1][j] + p[i + 1][j + 1])),
                                      hh * ((p[i][j] + p[i + 1][j]) - (p[i][j + 1] + p[i + 1][j + 1])));
    };
    const GableMath::Vec2<float> d00 = cell(0, 0), d01 = cell(0, 1), d10 = cell(1, 0), d11 = cell(1, 1);
    // t moves from the left cells to the right ones and s from the lower to the upper ones; at t =
    // 0 only the cells left of the pixel count.
    const float ax = (1.f - t) * ((1.f - s) * d00.x + s * d01.x) + t * ((1.f - s) * d10.x + s * d11.x);
    const float ay = (1.f - t) * ((1.f - s) * d00.y + s * d01.y) + t * ((1.f - s) * d10.y + s * d11.y);
    return GableMath::Vec2<float>(ax, ay);
}

// ---------------------------------------------------------------------------
// File loading

const std::vector<std::string>& AbstractTextureData::supportedFileFormats()
{
    // Only a list of extensions: initializeFromHeader goes by content and does not consult it, so
    // a new format needs an entry here and a case there.
    static const std::vector<std::string> formats = {"jpg", "jpeg", "png", "exr", "hdr", "tif", "tiff"};
    return formats;
}

AbstractTextureData::Ptr AbstractTextureData::initializeFromFileType(const std::string& filePath)
{
    if (filePath.empty()) {
        GABLE_LOG_WARN("Empty image file path");
        return nullptr;
    }
    GableIO::FileIStream stream(filePath, std::ios_base::in | std::ios_base::binary);
    if (!stream.is_open()) {
        GABLE_LOG_WARN("Unable to open image file {}", filePath);
        return nullptr;
    }
    // Only the header is examined, and this stream closes on return; the pixels are read by a
    // later load from a stream of its own.
    Ptr store = initializeFromHeader(&stream, filePath);
    if (!store) {
        GABLE_LOG_WARN("Image file {} is in no format the renderer reads (or is damaged)", filePath);
        return nullptr;
    }
    store->setPath(filePath);
    return store;
}

AbstractTextureData::Ptr AbstractTextureData::initializeFromHeader(std::istream* stream, const std::string& name)
{
    if (!stream)
        return nullptr;
    // Peeking leaves the byte in place, so the chosen reader still sees the file from its start.
    // An empty stream yields end-of-file, which matches no case and ends in the default.
    const int first = stream->peek();
    switch (first) {
    case 0x76: {
        // OpenEXR reports a damaged or unreadable file by throwing; catching it here keeps the
        // promise of null on failure.
        try {
            ExrIStream exrStream(*stream, sourceName(name));
            Imf::InputFile file(exrStream, Imf::globalThreadCount());
            const Imf::Header& header = file.header();
            if (Rgb32fTextureData::detectEXR(header))
                return std::make_shared<Rgb32fTextureData>();
            if (Xyz32fTextureData::detectEXR(header))
                return std::make_shared<Xyz32fTextureData>();
            if (Sp32fTextureData::detectEXR(header))
                return std::make_shared<Sp32fTextureData>();
            // The fallback for any EXR that the three tests above do not claim, so a new EXR kind
            // must be tested before this line.
            return std::make_shared<Mono32fTextureData>();
        } catch (const Iex::BaseExc& e) {
            GABLE_LOG_WARN("Detecting EXR file type of {} failed - {}", sourceName(name), e.what());
            return nullptr;
        }
    }
    case 0x89: {
        PngReader reader(stream);
        reader.readHeader();
        if (reader.hasError()) {
            GABLE_LOG_WARN("Could not read PNG file");
            return nullptr;
        }
        // Tested before the bit depth, so a grayscale PNG gets the 8-bit mono store even at 16
        // bits per sample.
        if (reader.isGrayscale())
            return std::make_shared<Mono8TextureData>();
        if (reader.bitDepth() == 16)
            return std::make_shared<Rgba16TextureData>();
        return std::make_shared<Rgba8TextureData>();
    }
    case 0xFF: {
        JpegReader reader(stream);
        reader.readHeader();
        if (reader.hasError()) {
            GABLE_LOG_WARN("Could not read JPG file");
            return nullptr;
        }
        if (reader.isGrayscale())
            return std::make_shared<Mono8TextureData>();
        return std::make_shared<Rgba8TextureData>();
    }
    // TIFF files start with "II" or "MM" depending on their byte order, so two first bytes lead to
    // the same reader.
    case 0x49:
    case 0x4D: {
        TiffReader reader(stream);
        if (!reader.readHeader()) {
            GABLE_LOG_WARN("Could not read TIFF file");
            return nullptr;
        }
        if (reader.isGrayscale())
            return std::make_shared<Mono8TextureData>();
        return std::make_shared<Rgba8TextureData>();
    }
    case 0x23: {
        RadianceHdr::Image image;
        if (image.loadHeader(stream)) {
            if (image.format == 0)
                return std::make_shared<RgbeTextureData>();
            if (image.format == 1)
                return std::make_shared<XyzeTextureData>();
            GABLE_LOG_WARN("Radiance HDR file load error : unknown pixel format");
            return nullptr;
        }
        if (!image.errorMessage.empty())
            GABLE_LOG_WARN("{}", image.errorMessage);
        else
            GABLE_LOG_WARN("Could not open HDR file");
        return nullptr;
    }
    default:
        // Returns without a message; initializeFromFileType logs one for its callers, while a
        // direct caller has to report the null itself.
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Inline images

bool AbstractTextureData::writeInlineImage(GableIO::Writer* writer, const std::string& name) const
{
    if (!writer)
        return false;
    writer->startElement("image");
    writer->addAttribute("name", GableTypes::Value(name.c_str()));
    writer->addAttribute("type", GableTypes::Value("inline"));
    // Runs between startElement and endElement so that the store writes into the open element. The
    // result is kept until the element is closed, which keeps the nesting balanced on failure too.
    const bool written = writeInline(writer);
    writer->endElement();
    return written;
}

AbstractTextureData::Ptr AbstractTextureData::readInline(GableIO::Reader* reader)
{
    if (!reader)
        return nullptr;
    const std::string format = reader->attributes().value("format").toString(nullptr, 0, "\n");
    Ptr store;
    if (format == "mono32f")
        store = std::make_shared<Mono32fTextureData>();
    else if (format == "rgb32f")
        store = std::make_shared<Rgb32fTextureData>();
    else if (format == "xyz32f")
        store = std::make_shared<Xyz32fTextureData>();
    else if (format == "sp32f")
        store = std::make_shared<Sp32fTextureData>();
    else if (format == "mono8")
        store = std::make_shared<Mono8TextureData>();
    else if (format == "rgba8")
        store = std::make_shared<Rgba8TextureData>();
    else if (format == "rgba16")
        store = std::make_shared<Rgba16TextureData>();
    else if (format == "rgbe")
        store = std::make_shared<RgbeTextureData>();
    else if (format == "xyze")
        store = std::make_shared<XyzeTextureData>();
    // An unknown format leaves the store null, and the short circuit then skips the read. A store
    // whose read fails is released here, so callers get either a filled store or null.
    if (!store || !store->readInlineInternal(reader))
        return nullptr;
    return store;
}

// ---------------------------------------------------------------------------
// Render results

AbstractTextureData::Ptr AbstractTextureData::fromImageBuffer(const ImageBuffer& buffer, int x, int y, int w, int h)
{
    // The order of the tests decides. A single channel becomes mono whatever its name or response,
    // and a buffer with both X, Y, Z and R, G, B becomes an XYZ store.
    if (buffer.channelCount() == 1)
        return Mono32fTextureData::fromImageBufferImp(buffer, x, y, w, h);
    if (buffer.hasChannel("X") && buffer.hasChannel("Y") && buffer.hasChannel("Z"))
        return Xyz32fTextureData::fromImageBufferImp(buffer, x, y, w, h);
    if (buffer.hasChannel("R") && buffer.hasChannel("G") && buffer.hasChannel("B"))
        return Rgb32fTextureData::fromImageBufferImp(buffer, x, y, w, h);
    // One spectral channel is enough to choose the spectral store. A buffer of, say, two channels
    // with neither a spectral response nor a full colour triple gives null.
    for (int i = 0; i < buffer.channelCount(); ++i)
        if (buffer.channelInfo(i).response == Gable::ResponseSpectral)
            return Sp32fTextureData::fromImageBufferImp(buffer, x, y, w, h);
    return nullptr;
}
