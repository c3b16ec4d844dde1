/*
 * Turns a result into a false-colour picture of one channel, or into a file of its numbers.
 * image8bit is the centre: it sizes a BGRA buffer and hands host results to image8bitCPU and
 * device results to image8bitCL, which both divide the light quantity by rangemax, apply the
 * optional logarithm and look the outcome up in the scale from loadPalette. getImage8bit and the
 * PNG and JPG writers build on it, while the HDR and EXR writers store quantities and use neither
 * rangemax, logarithm nor palette. magicAutoRangeValue derives a range from the pixels of the
 * shown channel. The declared parameters are the state these paths share, and code that reads
 * pixels on the host goes through HostView first.
 */
#include "nodes/outputs/channelimageoutput.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <exception>
#include <mutex>
#include <ostream>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfThreading.h>

#include "common/common.h"
#include "common/resources.h"
#include "core/opencl/errors.h"
#include "core/opencl/program.h"
#include "files/images/exrstreams.h"
#include "files/images/lyricpng.h"
#include "files/images/radiancehdr.h"
#include "gabletypes/gablelog.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/outputs/outputparameters.h"
#include "nodes/outputs/picturewriting.h"

namespace Gable
{
// The order must match the "colors" choices in declareParameters, because loadPalette uses the
// choice index to pick the name.
const char* const colorScaleNames[3] = {"grey", "hue", "thermal"};
}

namespace
{
using Value = GableTypes::Value;
using OutputParameters::nothingToShow;

// Reads a number the way "rangemax" takes it: a text by stream extraction,
// otherwise a one-element number list.
bool readFloat(const Value& value, float* out)
{
    // A list of any other length than one is refused before *out is touched; a text skips this
    // test and is judged by the conversion alone.
    if (value.type() != Value::String && value.size() != 1)
        return false;
    bool ok = false;
    const float v = value.toNumber<float>(&ok, 0.f);
    *out = v;
    return ok;
}

bool readBool(const Value& value, bool* field)
{
    bool ok = false;
    *field = value.toBool(&ok);
    return ok;
}

// The number is stored before the bounds are tested, so only the return value tells whether it was
// accepted. Both bounds are inclusive.
bool readIntIn(const Value& value, int* field, int lo, int hi)
{
    bool ok = false;
    const int n = value.toNumber<int>(&ok, 0);
    *field = n;
    return ok && n >= lo && n <= hi;
}

// The host copy of a result whose channels live on the OpenCL device; the
// result itself otherwise.
struct HostView
{
    // Binds buffer to the fresh copy for a device result and to the caller's object otherwise, so
    // host results cost no pixel copy. In the second case the result must outlive the view.
    explicit HostView(const ImageBuffer& result)
        : copy(result.onDevice() ? result.copyToHost() : ImageBuffer()), buffer(result.onDevice() ? copy : result)
    {
    }
    // Must stay declared before buffer: members are initialised in declaration order, and buffer
    // may refer to copy.
    ImageBuffer copy;
    const ImageBuffer& buffer;
};

} // namespace

ChannelImageOutput::ChannelImageOutput(const std::string& name) : DeclaredNode(name)
{
    // Each name here has a branch in writeResult; a format added to one needs the other as well.
    formatList = {"png", "jpg", "exr", "hdr"};
}

void ChannelImageOutput::declareParameters(Declaration& d)
{
    using P = Parameter;
    using N = ChannelImageOutput;
    // The chosen index is later cast to Gable::Quantity, so the order of quantityNames() has to
    // agree with that enumeration.
    d.customValue(P(P::Choice_t{}, "quantity", 0, OutputParameters::quantityNames()),
                  [](const N& n, P& p) { p.assignChoiceIndex(n.m_quantity); },
                  [](N& n, const Value& v) { return OutputParameters::wordIndex(v, OutputParameters::quantityNames(), &n.m_quantity); });
    d.customValue(P(P::String_t{}, "channel", std::string()), [](const N& n, P& p) { p.assignString(n.m_channel); },
                  [](N& n, const Value& v) {
                      bool ok = false;
                      n.m_channel = v.toString(&ok, 0, "\n");
                      return ok;
                  });
    // The words appear twice, for the declared choice and for reading, and their order is that of
    // Gable::colorScaleNames.
    d.customValue(P(P::Choice_t{}, "colors", 0, {"grey", "hue", "thermal"}),
                  [](const N& n, P& p) { p.assignChoiceIndex(n.m_colors); },
                  [](N& n, const Value& v) { return OutputParameters::wordIndex(v, {"grey", "hue", "thermal"}, &n.m_colors); });
    d.customValue(P(P::Real_t{}, "rangemax", 1.0, 1e-30, 1e30, 2), [](const N& n, P& p) { p.assignReal(n.m_rangeMax); },
                  [](N& n, const Value& v) {
                      float f = 0.f;
                      const bool ok = readFloat(v, &f);
                      // An unreadable value leaves 0 in the field, and a readable one is stored
                      // even when it is not positive; both cases return false. The field is a
                      // divisor wherever pixels are scaled.
                      n.m_rangeMax = ok ? f : 0.f;
                      return ok && f > 0.f;
                  });
    d.customValue(P(P::Bool_t{}, "logarithmic", false), [](const N& n, P& p) { p.assignBool(n.m_logarithmic); },
                  [](N& n, const Value& v) { return readBool(v, &n.m_logarithmic); });
    // The count of powers of ten that the logarithmic scale spans below rangemax. It is a divisor
    // in the log factor, hence the lower bound of 1.
    d.customValue(P(P::Integer_t{}, "logdecades", 1, 1, 30), [](const N& n, P& p) { p.assignInt(n.m_logDecades); },
                  [](N& n, const Value& v) { return readIntIn(v, &n.m_logDecades, 1, 30); });
    d.customValue(P(P::Bool_t{}, "info", false), [](const N& n, P& p) { p.assignBool(n.m_info); },
                  [](N& n, const Value& v) { return readBool(v, &n.m_info); });
    d.customValue(P(P::Bool_t{}, "legend", false), [](const N& n, P& p) { p.assignBool(n.m_legend); },
                  [](N& n, const Value& v) { return readBool(v, &n.m_legend); });
    d.customValue(P(P::Bool_t{}, "grid", false), [](const N& n, P& p) { p.assignBool(n.m_grid); },
                  [](N& n, const Value& v) { return readBool(v, &n.m_grid); });
    d.customValue(P(P::Integer_t{}, "gridx", 30, 1, 1000), [](const N& n, P& p) { p.assignInt(n.m_gridX); },
                  [](N& n, const Value& v) { return readIntIn(v, &n.m_gridX, 1, 1000); });
    d.customValue(P(P::Integer_t{}, "gridy", 30, 1, 1000), [](const N& n, P& p) { p.assignInt(n.m_gridY); },
                  [](N& n, const Value& v) { return readIntIn(v, &n.m_gridY, 1, 1000); });
}

std::vector<float> ChannelImageOutput::loadPalette(int colors)
{
    std::vector<float> palette;
    // An index outside the three scales reads nothing and ends in the fallback below.
    if (colors >= 0 && colors < 3) {
        ResourceStream stream(std::string("/scales/") + Gable::colorScaleNames[colors] + ".png");
        PngReader reader(&stream);
        if (reader.readHeader()) {
            const std::vector<uint8_t> data = reader.readData8bit(true, false);
            const int n = reader.width();
            // The size equals width times 3 only for a single row of three-byte pixels, so a
            // taller image is refused. Two entries are the least that give a scale a bottom and a
            // top.
            if (!reader.hasError() && n >= 2 && data.size() == static_cast<size_t>(n) * 3) {
                palette.resize(data.size());
                for (size_t i = 0; i < data.size(); ++i)
                    palette[i] = static_cast<float>(data[i]) / 255.f;
            }
        }
    }
    // Reached for a bad index, an unreadable image and a wrong shape alike. Callers index the
    // palette without testing it, so it must never be returned empty.
    if (palette.empty())
        palette = {0.f, 0.f, 0.f, 1.f, 1.f, 1.f};
    return palette;
}

// The 8-bit, HDR and automatic range paths all choose their channel here, so they agree on what is
// shown. A negative return value denotes a meta channel, which callers treat apart from the
// numbered ones.
int ChannelImageOutput::shownChannel(const ImageBuffer& result) const
{
    m_missingChannel.check(result, m_channel, name());
    return OutputParameters::selectChannel(result, m_channel);
}

bool ChannelImageOutput::image8bitCPU(OutputBuffer& buffer, const ImageBuffer& result) const
{
    if (nothingToShow(result) || buffer.empty())
        return false;
    const HostView host(result);
    const ImageBuffer& r = host.buffer;
    // The loops below run over the host copy but write into a buffer sized for the original, so a
    // copy that came back empty or with another size is turned down.
    if (r.channelCount() == 0 || r.width != result.width || r.height != result.height)
        return false;
    const int c = shownChannel(r);
    const float s = 1.f / m_rangeMax;
    // Dividing the natural logarithm by decades * ln 10 gives log10(v) / decades, so h = 1 +
    // log10(v) / decades. With 2 decades, v = 1 gives 1, v = 0.1 gives 0.5 and v = 0.01 gives 0;
    // smaller values go negative and are clamped when the entry is chosen.
    const float k = m_logarithmic ? 1.f / (static_cast<float>(m_logDecades) * std::log(10.f)) : 0.f;
    const std::vector<float> palette = loadPalette(m_colors);
    const int entries = static_cast<int>(palette.size() / 3);
    const float e = static_cast<float>(entries - 1);
    const auto q = static_cast<Gable::Quantity>(m_quantity);
    for (int y = 0; y < r.height; ++y) {
        unsigned char* row = buffer.row(static_cast<uint32_t>(y));
        for (int x = 0; x < r.width; ++x) {
            const float v = s * r.lightQuantity(c, x, y, q);
            float h;
            if (m_logarithmic)
                h = v > 0.f ? 1.f + std::log(v) * k : 0.f;
            else
                h = v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
            // The position is truncated to an entry, not interpolated. With 256 entries e is 255,
            // so h = 0.5 gives 127.5 and entry 127, and the last entry needs h of at least 1.
            float pos = e * h;
            int i = 0;
            if (pos == pos) // NaN selects the bottom entry
                i = static_cast<int>(pos < 0.f ? 0.f : (pos > e ? e : pos));
            const float* rgb = &palette[static_cast<size_t>(i) * 3];
            unsigned char* px = row + 4 * x;
            // Rounded: the palette holds 8-bit levels / 255, and the product
            // may land a hair below the level.
            px[0] = static_cast<unsigned char>(std::lround(255.f * rgb[2]));
            px[1] = static_cast<unsigned char>(std::lround(255.f * rgb[1]));
            px[2] = static_cast<unsigned char>(std::lround(255.f * rgb[0]));
            px[3] = 255;
        }
    }
    return true;
}

AbstractOutput::OutputBuffer ChannelImageOutput::image8bit(const ImageBuffer& result, unsigned char* memory,
                                                           bool* converted) const
{
    // Negative sizes become 0 before the cast, which would otherwise turn them into huge unsigned
    // ones.
    const uint32_t w = static_cast<uint32_t>(result.width < 0 ? 0 : result.width);
    const uint32_t h = static_cast<uint32_t>(result.height < 0 ? 0 : result.height);
    const uint32_t stride = OutputParameters::groupStride(result.width, 4);
    // Caller memory must hold stride times height bytes, row padding included: a 10 x 5 image has
    // rows of 64 bytes and needs 320.
    OutputBuffer buffer = memory ? OutputBuffer(w, h, 8, stride, memory) : OutputBuffer(w, h, 8, stride);
    bool ok = false;
    // The place of the channels alone picks the path. A device conversion that fails is reported
    // as not converted and is not repeated on the host.
    if (result.onDevice()) {
        try {
            ok = image8bitCL(buffer, result);
        } catch (const cl::Error& e) {
            // Device failures end the conversion here, never in a host.
            GABLE_LOG_ERROR("ERROR: {} {}\n", e.what(), opencl::parse_err(e.err()));
            ok = false;
        }
    } else {
        ok = image8bitCPU(buffer, result);
    }
    // The returned buffer has its full size even when nothing was written into it, so callers need
    // this flag and cannot go by empty().
    if (converted)
        *converted = ok;
    return buffer;
}

bool ChannelImageOutput::getImage8bit(const ImageBuffer& result, unsigned char* memory) const
{
    // Without this test image8bit would allocate a buffer of its own, and the picture would be
    // dropped on return.
    if (!memory)
        return false;
    bool converted = false;
    image8bit(result, memory, &converted);
    // Only an image that was written is reported, so that a host never shows
    // memory the conversion left alone.
    return converted && result.width != 0;
}

bool ChannelImageOutput::image8bitCL(OutputBuffer& buffer, const ImageBuffer& result) const
{
    opencl::Context context = Common::clContext();
    if (nothingToShow(result) || buffer.empty() || !context.isValid())
        return false;
    const uint32_t w = buffer.width, h = buffer.height;
    const opencl::Layout layout = context.device().createLayout(3, opencl::vec4{w, h, 1}, opencl::vec4{0, 0, 0});
    const opencl::ImageFormat floatFormat(opencl::ChannelOrder::R, opencl::ChannelType::Float);
    const opencl::ImageFormat byteFormat(opencl::ChannelOrder::RGBA, opencl::ChannelType::UInt8);

    const int c = shownChannel(result);
    opencl::Image2DArray channels;
    // A numbered channel is a layer of the result's own image array, used without a copy; its
    // index goes to the kernel as the layer.
    if (c >= 0) {
        channels = result.getOpenclImage();
    } else {
        // A meta channel goes into an array of its own; one the result lacks
        // on the device shows the bottom of the scale, as on the host.
        const opencl::Image2D meta = result.getOpenclMetaChannel(c);
        channels = opencl::Image2DArray(context, w, h, 1, floatFormat);
        if (meta.isValid()) {
            const size_t origin[3] = {0, 0, 0}, region[3] = {w, h, 1};
            const cl_int err = ::clEnqueueCopyImage(context.queue(), meta.memoryObject(), channels.memoryObject(), origin,
                                                    origin, region, 0, nullptr, nullptr);
            if (err != CL_SUCCESS)
                throw cl::Error(err, "clEnqueueCopyImage");
        } else {
            std::vector<float> nan(static_cast<size_t>(w) * h, std::numeric_limits<float>::quiet_NaN());
            channels = opencl::Image2DArray(context, w, h, 1, floatFormat, nan.data());
        }
    }
    const float s = 1.f / m_rangeMax;
    // Same factor as in image8bitCPU. The kernel gets no separate switch for the logarithm, so 0
    // is what tells it the scale is linear.
    const float logFactor = m_logarithmic ? 1.f / (static_cast<float>(m_logDecades) * std::log(10.f)) : 0.f;
    // The gain goes into the factor map below and applies to numbered channels; meta channels are
    // taken with a gain of 1.
    const double gain = c >= 0 ? result.gain : 1.0;

    // The scale as texels blue, green, red, 255; 256 greys when it cannot be read.
    std::vector<uint8_t> texels;
    {
        const std::vector<float> palette = loadPalette(m_colors);
        const size_t n = palette.size() / 3;
        // The black and white fallback of loadPalette has two entries and therefore takes the
        // other branch, which builds a smooth grey ramp.
        if (n > 2) {
            texels.resize(4 * n);
            for (size_t i = 0; i < n; ++i) {
                texels[4 * i + 0] = static_cast<uint8_t>(std::lround(255.f * palette[3 * i + 2]));
                texels[4 * i + 1] = static_cast<uint8_t>(std::lround(255.f * palette[3 * i + 1]));
                texels[4 * i + 2] = static_cast<uint8_t>(std::lround(255.f * palette[3 * i + 0]));
                texels[4 * i + 3] = 255;
            }
        } else {
            texels.resize(4 * 256);
            for (size_t i = 0; i < 256; ++i)
                texels[4 * i] = texels[4 * i + 1] = texels[4 * i + 2] = static_cast<uint8_t>(i), texels[4 * i + 3] = 255;
        }
    }
    const opencl::Image1D scale(context, texels.size() / 4, byteFormat, texels.data());

    // The light-quantity factor on a reduced map, interpolated by the device.
    // The raw quantity takes no instrument factor, as on the host.
    const uint32_t mw = w <= 255 ? std::min<uint32_t>(w, 64) : w / 4;
    // Same rule as for the width: up to 255 pixels the map has at most 64 cells, beyond that a
    // quarter of the size. So 40 stays 40, 200 gives 64 and 1024 gives 256, and a size above 0
    // never yields an empty map.
    const uint32_t mh = h <= 255 ? std::min<uint32_t>(h, 64) : h / 4;
    const float f = static_cast<float>(static_cast<double>(s) * gain);
    // Each cell starts as gain / rangemax, which is already final for the raw quantity and for
    // meta channels. For the others it is multiplied by the instrument's factor at that cell, or
    // becomes NaN when the result has no instrument.
    std::vector<float> map(static_cast<size_t>(mw) * mh, f);
    if (m_quantity != Gable::QuantityRaw && c >= 0)
        for (uint32_t j = 0; j < mh; ++j)
            for (uint32_t i = 0; i < mw; ++i)
                map[static_cast<size_t>(j) * mw + i] =
                    result.instrument ? f * result.instrument->quantityFactor(static_cast<Gable::Quantity>(m_quantity), static_cast<int>(i),
                                                                                static_cast<int>(j), static_cast<int>(mw), static_cast<int>(mh))
                                      : std::numeric_limits<float>::quiet_NaN();
    const opencl::Image2D factors(context, mw, mh, floatFormat, map.data());

    // Built on the first call from the context of that moment and kept for the life of the
    // process. An invalid program is logged then and not built again.
    static const opencl::Program program = [] {
        ResourceStream source("/cl/channelimageoutput.cl");
        opencl::Program p = Common::clContext().buildProgram(std::move(source));
        if (!p.isValid())
            GABLE_LOG_ERROR("Error building OpenCL program in ChannelImageOutput");
        return p;
    }();
    static opencl::Kernel kernel = program.createKernel("convert");
    if (!kernel.isValid()) {
        GABLE_LOG_ERROR("Error getting OpenCL Kernel in ChannelImageOutput");
        return false;
    }
    opencl::Image2D output(context, w, h, byteFormat);
    {
        // One conversion at a time binds and runs the shared kernel.
        static std::mutex running;
        std::lock_guard<std::mutex> lock(running);
        // The kernel is static and outlives the call, so what the previous run bound is cleared
        // before the new arguments are set.
        kernel.reset_bindings();
        // The array made for a meta channel has a single layer, so negative indices are passed as
        // layer 0.
        kernel.execute(layout, channels, output, scale, factors, static_cast<uint32_t>(c > 0 ? c : 0), logFactor);
        output.readToHost(buffer.data(), opencl::vec6{0, 0, 0, w, h, 1}, buffer.stride, 0);
    }
    return true;
}

// Histograms the fourth powers of the pixels by binary exponent, finds the 40 neighbouring bins
// with the most weight and returns the fourth root of a level near their upper end. If every pixel
// is 1, bins 512 and 513 share the weight, the level is 0.2 * 2 = 0.4 and the result is about
// 0.795. An image without a non-zero value gives 1.
float ChannelImageOutput::magicAutoRangeValue(const ImageBuffer& result) const
{
    if (nothingToShow(result))
        return 1.f;
    const HostView host(result);
    const ImageBuffer& r = host.buffer;
    const int c = shownChannel(r);
    const auto q = static_cast<Gable::Quantity>(m_quantity);
    float bins[1024] = {};
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const float v = r.lightQuantity(c, x, y, q);
            // The fourth power spreads each octave of v over four bins, so the window of 40 bins
            // spans ten octaves of v. Being even, it also counts negative values by their
            // magnitude.
            const float w = ((v * v) * v) * v;
            // Written as a negated comparison so that NaN is skipped together with 0 and with
            // values whose fourth power underflows.
            if (!(w > 0.f))
                continue;
            int e = 0;
            float m = std::frexp(w, &e);
            // frexp hands an infinite w back as infinity; the clamp makes its weight 1, so one
            // such pixel cannot turn the sums infinite.
            m = std::fmin(std::fabs(m), 1.f);
            // The offset keeps the index positive: a finite float has exponents from -148 to 128,
            // which fall in bins 364 to 640.
            const int b = e + 512;
            if (b >= 0 && b <= 1023) {
                // The mantissa lies in [0.5, 1) and is split between two bins, so a value moves
                // gradually from one to the next: 0.5 is shared equally, 0.9 leaves 0.1 to the bin
                // below.
                bins[b] += m;
                if (b >= 1)
                    bins[b - 1] += 1.f - m;
            } else if (b == 1024) {
                bins[1023] += 1.f - m;
            }
        }
    double sum = 0.0;
    double best = 0.0;
    float range = 1.f;
    for (int b = 1; b < 1024; ++b) {
        sum += bins[b];
        // The sum covers bins b - 39 to b. Bin 0 is never added, as the loop starts at 1, so the
        // first bin to leave is bin 1 at b = 41.
        if (b >= 41)
            sum -= bins[b - 40];
        // The strict comparison keeps the lowest of equally heavy windows. The sum can only pass
        // best when bins[b] is above 0, so the division below never meets 0 / 0.
        if (sum > best) {
            best = sum;
            const float d = bins[b];
            const float o = b > 40 ? bins[b - 40] : 0.f;
            // The level follows the window's top bin and is lowered when the bin that just left
            // weighs nearly as much: the factor is 1 for o = 0 and approaches 0.75 as o nears d.
            range = std::ldexp(0.2f, b - 512) * (d / (d + o) + 1.f) / 2.f;
        }
    }
    // Undoes the fourth power, which brings the level back to the unit of the pixels and of
    // rangemax.
    return std::sqrt(std::sqrt(range));
}

bool ChannelImageOutput::writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const
{
    // The EXR writer dereferences the stream without a test of its own, so anyone calling it
    // directly must pass a valid one.
    if (!stream)
        return false;
    if (format == "jpg")
        return writeResultImageJPG(result, stream);
    if (format == "png")
        return writeResultImagePNG(result, stream);
    if (format == "exr")
        return writeResultImageEXR(result, stream);
    if (format == "hdr")
        return writeResultImageHDR(result, stream);
    return false;
}

bool ChannelImageOutput::writeResultImageJPG(const ImageBuffer& result, std::ostream* stream) const
{
    if (nothingToShow(result))
        return false;
    bool converted = false;
    // With no memory given, the picture is owned by the buffer and freed on return.
    const OutputBuffer buffer = image8bit(result, nullptr, &converted);
    if (buffer.empty() || !converted)
        return false;
    return PictureWriting::writeJpg(buffer, stream);
}

bool ChannelImageOutput::writeResultImagePNG(const ImageBuffer& result, std::ostream* stream) const
{
    if (nothingToShow(result))
        return false;
    bool converted = false;
    const OutputBuffer buffer = image8bit(result, nullptr, &converted);
    // The flag matters here as in the JPG writer: a failed conversion still yields a buffer of
    // full size, which must not be saved as a picture.
    if (buffer.empty() || !converted)
        return false;
    return PictureWriting::writePng(buffer, stream, 8);
}

// Stores the shown channel's quantity itself, so the file does not change with rangemax, the
// logarithm or the colour scale.
bool ChannelImageOutput::writeResultImageHDR(const ImageBuffer& result, std::ostream* stream) const
{
    if (nothingToShow(result))
        return false;
    const HostView host(result);
    const ImageBuffer& r = host.buffer;
    const uint32_t w = static_cast<uint32_t>(r.width), h = static_cast<uint32_t>(r.height);
    RadianceHdr::Image image(w, h);
    const int c = shownChannel(r);
    const auto q = static_cast<Gable::Quantity>(m_quantity);
    const PixBuffer<float>* meta = c < 0 ? r.constChannel(c) : nullptr;
    // The pixels are filled only when the image really holds w * h of them; otherwise the loop
    // would write past its storage.
    if (image.pixels.size() == static_cast<size_t>(w) * h)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                float v;
                if (c >= 0)
                    v = r.lightQuantity(c, static_cast<int>(x), static_cast<int>(y), q);
                else // a meta channel as stored; 0 where the result has none
                    v = meta && meta->data && x < meta->width && y < meta->height ? meta->row(y)[x] : 0.f;
                // The same value goes into red, green and blue, so the single channel appears as
                // grey.
                image.pixels[static_cast<size_t>(y) * w + x] = image.encodePixel({v, v, v});
            }
    const bool ok = image.write(stream);
    if (!ok) {
        GABLE_LOG_WARN("Error writing Radiance HDR file");
        GABLE_LOG_WARN("{}", image.errorMessage);
    }
    return ok;
}

// Writes all numbered channels as 32-bit floats under their own names; the "channel" parameter
// plays no part and meta channels, which have negative indices, are left out.
bool ChannelImageOutput::writeResultImageEXR(const ImageBuffer& result, std::ostream* stream) const
{
    if (nothingToShow(result))
        return false;
    const HostView host(result);
    const ImageBuffer& r = host.buffer;
    const int w = r.width, h = r.height, n = r.channelCount();
    if (w <= 0 || h <= 0 || n <= 0)
        return false;
    try {
        Imf::Header header(w, h);
        header.compression() = Imf::ZIP_COMPRESSION;
        for (int i = 0; i < n; ++i) {
            header.channels().insert(r.channelName(i), Imf::Channel(Imf::FLOAT));
            const float wl = r.channelInfo(i).wavelength;
            // Channels without a positive wavelength get no attribute. The header has to be
            // complete before the output file is constructed from it.
            if (wl > 0.f)
                header.insert(std::string(r.channelName(i)) + ".wavelength", Imf::FloatAttribute(wl));
        }
        // Declared before the file so that it is destroyed after it: OpenEXR goes back to the
        // stream in the file's destructor to fill in the table of line offsets.
        ExrOStream exrStream(*stream, "channelimage.exr");
        Imf::OutputFile file(exrStream, header, Imf::globalThreadCount());
        // Holds one scan line, channel after channel, with channel i starting at i * w. The slices
        // below keep pointers into it, so it must not be resized once they are set.
        std::vector<float> row(static_cast<size_t>(n) * static_cast<size_t>(w));
        Imf::FrameBuffer frame;
        // The y stride of 0 maps each scan line to the same memory, so a single row serves the
        // whole image.
        for (int i = 0; i < n; ++i)
            frame.insert(r.channelName(i), Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(row.data() + static_cast<size_t>(i) * w),
                                                      sizeof(float), 0));
        file.setFrameBuffer(frame);
        const auto q = static_cast<Gable::Quantity>(m_quantity);
        for (int y = 0; y < h; ++y) {
            for (int i = 0; i < n; ++i)
                for (int x = 0; x < w; ++x)
                    row[static_cast<size_t>(i) * w + x] = r.lightQuantity(i, x, y, q);
            // Takes the current row out of the shared memory, so it has to run before the next
            // pass of the loop overwrites it.
            file.writePixels(1);
        }
    } catch (const std::exception& e) {
        // A failing stream or header must not leave the engine as an exception.
        GABLE_LOG_ERROR("Error writing OpenEXR file : {}", e.what());
        return false;
    }
    return true;
}
