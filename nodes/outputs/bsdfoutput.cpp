/*
 * Turns the result of a BSDF capture instrument into a tabulated BSDF, and either writes that as a
 * scene document or draws it as a BGRA preview. getBsdf does the conversion for both paths and
 * returns null on failure: writeResult calls it directly for lyxml and lybin, while png and
 * getImage8bit go through image8Bit, which answers a failure with an empty buffer. The preview
 * routines share DiscPixel, which maps a pixel to an outgoing direction, and putPixel, which
 * encodes a colour. The parameters light and range set the incident direction and the brightness
 * shown as white.
 */
#include "nodes/outputs/bsdfoutput.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "common/common.h"
#include "files/images/lyricpng.h"
#include "gabletypes/color.h"
#include "gabletypes/colortools.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/instruments/bsdfcaptureinstrument.h"
#include "nodes/bsdfs/equisolidtablebsdf.h"
#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/bsdfs/rusinkiewicztablebsdf.h"
#include "nodes/spectra/abstractspectrum.h"

namespace
{
using Value = GableTypes::Value;
}

BsdfOutput::BsdfOutput(const std::string& name) : DeclaredNode(name)
{
    // writeResult has a branch for each of these names, so a format added here needs one there
    // too.
    formatList = {"lybin", "lyxml", "png"};
}

void BsdfOutput::declareParameters(Declaration& d)
{
    using P = Parameter;
    using N = BsdfOutput;
    d.customValue(P(P::Vector_t{}, "light", GableMath::Vec3<float>(0.f, -0.70710677f, 0.70710677f), true),
                  [](const N& n, P& p) { p.assignVec({n.m_light.x, n.m_light.y, n.m_light.z}); },
                  [](N& n, const Value& v) {
                      bool ok = false;
                      const auto a = v.toVec<float, 3>(&ok);
                      GableMath::Vec3<float> l(a[0], a[1], a[2]);
                      const float len = std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z);
                      // A component that is not finite is refused, the direction set stays.
                      if (ok && !std::isfinite(len))
                          return false;
                      // A zero vector skips the division and is stored unchanged, which avoids
                      // not-a-number components.
                      if (len > 0.f)
                          l = GableMath::Vec3<float>(l.x / len, l.y / len, l.z / len);
                      n.m_light = l;
                      return ok;
                  });
    d.customValue(P(P::Real_t{}, "range", 1.0, 1e-10, 1e10, 2), [](const N& n, P& p) { p.assignReal(n.m_range); },
                  [](N& n, const Value& v) {
                      bool ok = false;
                      n.m_range = v.toNumber<float>(&ok, 0.f);
                      return ok;
                  });
    d.customValue(P(P::String_t{}, "matname", std::string("material")), [](const N& n, P& p) { p.assignString(n.m_matname); },
                  [](N& n, const Value& v) {
                      bool ok = false;
                      n.m_matname = v.toString(&ok, 0, "\n");
                      return ok;
                  });
}

bool BsdfOutput::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // Goes straight to the declaration and does not fall back on the base class's setParameter. A
    // name the declaration does not handle is refused, whatever set returned.
    bool handled = false;
    const bool ok = declaration().set(*this, name, value, &handled);
    return handled && ok;
}

std::shared_ptr<AbstractBsdf const> BsdfOutput::getBsdf(const ImageBuffer& result, const std::string& name) const
{
    // The cast also gives null when the result has no instrument, so this one test covers both
    // cases.
    const auto* capture = dynamic_cast<const BsdfCaptureInstrument*>(result.instrument.get());
    if (!capture) {
        GABLE_LOG_ERROR("BSDF output can only work with a BSDF Capture instrument");
        return nullptr;
    }
    // The table can only interpret the pixels with the geometry they were captured with, so the
    // layout is copied from the instrument that made this result.
    EquisolidTableBsdf::CaptureLayout layout;
    layout.reflection = capture->m_reflection;
    layout.transmission = capture->m_transmission;
    layout.subImageSize = capture->m_tileSize;
    layout.polarSteps = capture->m_thetaCount;
    layout.storedIncidentPhi = capture->getStoredIncidentPhi();
    layout.symmetry = capture->m_anisoSym;
    layout.renderingIntent = capture->m_intent == BsdfCaptureInstrument::IntentRendering;
    auto bsdf = std::make_shared<EquisolidTableBsdf>(name);
    if (bsdf->setFromCapture(layout, result))
        return bsdf;
    GABLE_LOG_ERROR("Error converting data to an Equisolid BSDF");
    return nullptr;
}

AbstractOutput::OutputBuffer BsdfOutput::image8Bit(const ImageBuffer& result) const
{
    const auto bsdf = getBsdf(result, "bsdf");
    if (!bsdf || bsdf->typeName() != "equisolidtable")
        return OutputBuffer();
    return image8BitEquisolid(bsdf);
}

namespace
{
// A pixel of a preview disc of 512 x 512 pixels: its position from the
// centre (the disc's radius is 1) and the outgoing direction there, the
// angle from the normal growing linearly to 90 degrees at the rim.
struct DiscPixel
{
    float x = 0.f, y = 0.f, r = 0.f;
    // The half-pixel shift puts samples at pixel centres: column 0 gives -255.5 / 256 = -0.998 and
    // column 255 gives -0.5 / 256. Neither x nor y is ever 0, so r is not 0 either and direction
    // can divide by it.
    DiscPixel(uint32_t column, uint32_t row)
        : x((static_cast<float>(column) - 256.f + 0.5f) * 0.00390625f),
          y((static_cast<float>(row) - 256.f + 0.5f) * 0.00390625f), r(std::sqrt(x * x + y * y))
    {
    }
    bool inside() const { return r < 1.f; }
    // z > 0 above the surface; below it with `lower`.
    GableMath::Vec3<float> direction(bool lower) const
    {
        // r = 0.5 gives 0.785, or 45 degrees. As (x / r, y / r) has length 1, the returned vector
        // has unit length too.
        const float theta = r * 1.5707964f;
        const float s = std::sin(theta);
        const float c = std::cos(theta);
        return GableMath::Vec3<float>(x / r * s, y / r * s, lower ? -c : c);
    }
};

// Blue, green, red of the clamped sRGB curve of a linear colour, truncated
// to bytes, then an opaque alpha.
void putPixel(unsigned char* p, const GableMath::Vec3<float>& linear)
{
    const GableMath::Vec3<float> e = GableTypes::sse_sRGBcurve(linear);
    // Truncation means only a full 1 reaches 255; 0.5 gives 127. The curve's result must lie in 0
    // to 1 for the conversion to fit a byte.
    p[0] = static_cast<unsigned char>(255.f * e.z);
    p[1] = static_cast<unsigned char>(255.f * e.y);
    p[2] = static_cast<unsigned char>(255.f * e.x);
    p[3] = 255;
}

void putTransparent(unsigned char* p) { std::memset(p, 0, 4); }

GableMath::Vec3<float> times(const GableMath::Mat3<float>& m, const GableMath::Vec3<double>& v)
{
    return m * GableMath::Vec3<float>(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}
} // namespace

AbstractOutput::OutputBuffer BsdfOutput::image8BitEquisolid(const std::shared_ptr<AbstractBsdf const>& bsdf) const
{
    const auto* table = dynamic_cast<const EquisolidTableBsdf*>(bsdf.get());
    if (!table)
        return OutputBuffer();
    OutputBuffer out(previewWidth, previewHeight, 8, previewStride);
    // A failed allocation is handed on as an empty buffer, which callers test with empty().
    if (out.empty())
        return out;
    // A table value equal to the range comes out as 1, the brightest level; with a range of 2, a
    // value of 1 is drawn as linear 0.5.
    const float s = 1.f / m_range;
    for (uint32_t i = 0; i < previewHeight; ++i) {
        unsigned char* row = out.row(i);
        for (uint32_t j = 0; j < previewWidth; ++j) {
            // The left square shows reflection, the right one transmission.
            const bool lower = j >= 512;
            const DiscPixel px(lower ? j - 512 : j, i);
            if (!px.inside()) {
                putTransparent(row + 4 * j);
                continue;
            }
            // The light is the same in both squares; only the outgoing direction changes side.
            const GableMath::Vec3<float> c = table->getRgbValue(m_light, px.direction(lower));
            putPixel(row + 4 * j, GableMath::Vec3<float>(c.x * s, c.y * s, c.z * s));
        }
    }
    return out;
}

AbstractOutput::OutputBuffer BsdfOutput::image8BitRusinkiewicz(const std::shared_ptr<AbstractBsdf const>& bsdf) const
{
    const auto* table = dynamic_cast<const RusinkiewiczTableBsdf*>(bsdf.get());
    const Common::SpectrumPtr d65 = Common::_D65;
    if (!table || !d65)
        return OutputBuffer();
    OutputBuffer out(512, 512, 8, 2048);
    if (out.empty())
        return out;
    // D65-weighted colour matching over 380 ... 780 nm in 5-nm steps.
    std::array<GableMath::Vec3<double>, 81> weights;
    std::array<float, 81> lambdas;
    GableMath::Vec3<double> white(0.0, 0.0, 0.0);
    for (int k = 0; k < 81; ++k) {
        // k = 0 gives 380 nm and k = 80 gives 780 nm, in metres.
        lambdas[static_cast<size_t>(k)] = std::fma(static_cast<float>(k), 5e-9f, 3.8e-7f);
        const float l = lambdas[static_cast<size_t>(k)];
        const float d = d65->valueUnprepared(l);
        const GableMath::Vec3<float> xyz = Gable::wavelengthXYZ(l);
        // The last factor is 1 / 81, an average over the samples. It is in the white as well as in
        // the primaries, so it cancels in the final division.
        const GableMath::Vec3<double> w(d * xyz.x * 0.012345679f, d * xyz.y * 0.012345679f, d * xyz.z * 0.012345679f);
        weights[static_cast<size_t>(k)] = w;
        white = white + w;
    }
    const GableMath::Mat3<float> M = GableTypes::matrixXYZtoRGB(GableTypes::ColorSpaceSRGB);
    // The range is folded into the white, so a primary with a constant spectrum of 1 and a table
    // value v shows as v / range in each channel.
    const GableMath::Vec3<float> whiteRgb = times(M, white * static_cast<double>(m_range));
    std::vector<GableMath::Vec3<float>> primaries;
    for (const auto& spectrum : table->getEffectiveChildList<AbstractSpectrum>()) {
        GableMath::Vec3<double> sum(0.0, 0.0, 0.0);
        for (size_t k = 0; k < 81; ++k)
            sum = sum + weights[k] * static_cast<double>(spectrum->valueUnprepared(lambdas[k]));
        primaries.push_back(times(M, sum));
    }
    // One value per prepared primary; only those with a spectrum add colour.
    std::vector<float> values(std::max(primaries.size(), table->primaries.size()), 0.f);
    // Spectra and prepared primaries are paired by index. With 3 spectra and 4 prepared primaries,
    // values has room for 4, but only the first 3 are summed.
    const size_t used = std::min(primaries.size(), table->primaries.size());
    // A copy, because the flip below must not change the light parameter.
    GableMath::Vec3<float> incident = m_light;
    if (table->sideSign < 0.f)
        incident.z = -incident.z;
    for (uint32_t i = 0; i < 512; ++i) {
        unsigned char* row = out.row(i);
        for (uint32_t j = 0; j < 512; ++j) {
            const DiscPixel px(j, i);
            // The inside test comes first, so getValues is not asked for angles at or beyond the
            // rim. Directions for which it returns false stay transparent as well.
            if (!px.inside() || !table->getValues(values.data(), incident, px.direction(false))) {
                putTransparent(row + 4 * j);
                continue;
            }
            GableMath::Vec3<float> rgb(0.f, 0.f, 0.f);
            for (size_t c = 0; c < used; ++c)
                rgb = rgb + primaries[c] * values[c];
            putPixel(row + 4 * j, GableMath::Vec3<float>(rgb.x / whiteRgb.x, rgb.y / whiteRgb.y, rgb.z / whiteRgb.z));
        }
    }
    return out;
}

bool BsdfOutput::getImage8bit(const ImageBuffer& result, unsigned char* memory) const
{
    if (!memory)
        return false;
    const OutputBuffer preview = image8Bit(result);
    if (preview.empty())
        return false;
    // Copies whole rows including their stride, so the caller's memory must hold stride x height
    // bytes of the preview.
    std::memcpy(memory, preview.data(), static_cast<size_t>(preview.stride) * preview.height);
    return true;
}

bool BsdfOutput::writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const
{
    if (!stream)
        return false;
    if (format == "lyxml" || format == "lybin") {
        // An empty or invalid name falls back to "material" instead of failing the export.
        const std::string name = !m_matname.empty() && isNameValid(m_matname) ? m_matname : std::string("material");
        const auto bsdf = getBsdf(result, name);
        // Checked before a writer exists, so a failed conversion leaves the stream untouched.
        if (!bsdf)
            return false;
        auto writer = GableIO::Writer::createFromFormat(stream, format);
        if (!writer) {
            GABLE_LOG_ERROR("Wrong result file format for BSDF Output");
            return false;
        }
        writer->openScene("lyricroot");
        bsdf->writeToScene(writer.get(), "");
        writer.reset(); // closes the document
        // Must follow the reset above: only then is the end of the document in the stream, and
        // good() also covers errors from writing it.
        stream->flush();
        return stream->good();
    }
    if (format == "png") {
        const OutputBuffer preview = image8Bit(result);
        if (preview.empty())
            return false;
        // These pointers lead into preview's memory, which must stay alive until writePixels has
        // returned.
        std::vector<const uint8_t*> rows(preview.height);
        for (uint32_t y = 0; y < preview.height; ++y)
            rows[y] = preview.row(y);
        PngWriter writer(stream);
        writer.setImageInfo(preview.width, preview.height, 8, true);
        writer.writeHeader();
        // The preview stores blue first, hence the BGR layout flag.
        writer.writePixels(rows.data(), LayoutBgr | LayoutSwapBytes);
        writer.writeEnd();
        return !writer.hasError();
    }
    return false;
}
