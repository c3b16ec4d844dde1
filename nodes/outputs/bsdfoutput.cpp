#include "nodes/outputs/bsdfoutput.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <vector>

#include "files/images/lyricpng.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/instruments/bsdfcaptureinstrument.h"
#include "nodes/bsdfs/equisolidtablebsdf.h"
#include "nodes/bsdfs/abstractbsdf.h"

namespace
{
using Value = GableTypes::Value;
}

BsdfOutput::BsdfOutput(const std::string& name) : DeclaredNode(name)
{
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
    bool handled = false;
    const bool ok = declaration().set(*this, name, value, &handled);
    return handled && ok;
}

std::shared_ptr<AbstractBsdf const> BsdfOutput::getBsdf(const ImageBuffer& result, const std::string& name) const
{
    const auto* capture = dynamic_cast<const BsdfCaptureInstrument*>(result.instrument.get());
    if (!capture) {
        GABLE_LOG_ERROR("BSDF output can only work with a BSDF Capture instrument");
        return nullptr;
    }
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
    return OutputBuffer();
}

bool BsdfOutput::getImage8bit(const ImageBuffer& result, unsigned char* memory) const
{
    if (!memory)
        return false;
    const OutputBuffer preview = image8Bit(result);
    if (preview.empty())
        return false;
    std::memcpy(memory, preview.data(), static_cast<size_t>(preview.stride) * preview.height);
    return true;
}

bool BsdfOutput::writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const
{
    if (!stream)
        return false;
    if (format == "lyxml" || format == "lybin") {
        const std::string name = !m_matname.empty() && isNameValid(m_matname) ? m_matname : std::string("material");
        const auto bsdf = getBsdf(result, name);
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
        stream->flush();
        return stream->good();
    }
    if (format == "png") {
        const OutputBuffer preview = image8Bit(result);
        if (preview.empty())
            return false;
        std::vector<const uint8_t*> rows(preview.height);
        for (uint32_t y = 0; y < preview.height; ++y)
            rows[y] = preview.row(y);
        PngWriter writer(stream);
        writer.setImageInfo(preview.width, preview.height, 8, true);
        writer.writeHeader();
        writer.writePixels(rows.data(), LayoutBgr | LayoutSwapBytes);
        writer.writeEnd();
        return !writer.hasError();
    }
    return false;
}
