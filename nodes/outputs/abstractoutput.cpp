#include "nodes/outputs/abstractoutput.h"

#include <cstdlib>
#include <cstring>
#include <ostream>

#include "common/common.h"
#include "core/opencl/context.h"
#include "gabletypes/gablelog.h"

#include "gableio/gablereader.h"
#include "nodes/filters/abstractfilter.h"
#include "nodes/instruments/abstractinstrument.h"

// ---------------------------------------------------------------------------
// OutputBuffer

namespace
{
// height x stride bytes plus room to align the block to 32 bytes and to keep
// the allocation start just below it (malloc blocks are at least 8-byte
// aligned, so the aligned start is 8 to 32 bytes in).
unsigned char* allocateAligned(uint64_t bytes)
{
    if (bytes == 0 || bytes > UINT64_MAX - 32)
        return nullptr;
    void* raw = std::malloc(static_cast<size_t>(bytes + 32));
    if (!raw)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + 32) & ~static_cast<uintptr_t>(31);
    std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &raw, sizeof(void*));
    return reinterpret_cast<unsigned char*>(aligned);
}
} // namespace

void AbstractOutput::OutputBuffer::Deleter::operator()(unsigned char* block) const
{
    if (!block)
        return;
    void* raw = nullptr;
    std::memcpy(&raw, block - sizeof(void*), sizeof(void*));
    std::free(raw);
}

AbstractOutput::OutputBuffer::OutputBuffer(uint32_t w, uint32_t h, uint32_t bits, uint32_t s)
    : width(w), height(h), stride(s), bitsPerSample(bits),
      ownedData(allocateAligned(static_cast<uint64_t>(h) * static_cast<uint64_t>(s)))
{
}

AbstractOutput::OutputBuffer::OutputBuffer(uint32_t w, uint32_t h, uint32_t bits, uint32_t s, unsigned char* memory)
    : width(w), height(h), stride(s), bitsPerSample(bits), externalData(memory)
{
}

// ---------------------------------------------------------------------------
// AbstractOutput

AbstractOutput::AbstractOutput(const std::string& name) : SceneNodeFamily(name)
{
    addChildList("filter", "filter");
}

bool AbstractOutput::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // Older documents carry these; their values no longer mean anything.
    if (name == "filters" || name == "opencl")
        return true;
    return SceneNodeFamily::setParameter(name, value);
}

float AbstractOutput::magicAutoRangeValue(const ImageBuffer&) const { return -1.f; }

bool AbstractOutput::writeResult(const ImageBuffer&, std::ostream*, const std::string&) const { return false; }

int AbstractOutput::quantity() const { return Gable::QuantityRaw; }

std::vector<std::string> AbstractOutput::formats() const { return formatList; }

std::vector<std::string> AbstractOutput::writtenFormats() const { return formats(); }

bool AbstractOutput::getImage8bit(const ImageBuffer&, unsigned char*) const
{
    // A host that asks a table or a file-only output for its picture gets
    // none; it is told so here, since nothing else would say why.
    std::string written;
    for (const std::string& format : writtenFormats())
        written += (written.empty() ? "" : ", ") + format;
    GABLE_LOG_WARN("Output \"{}\" of type \"{}\" draws no 8-bit picture{}", name(), typeName(),
                   written.empty() ? std::string() : " (it writes " + written + ")");
    return false;
}

std::vector<char> AbstractOutput::getImage8bitICCProfile() const { return {}; }

void AbstractOutput::setJsonResult(const std::string& text) const { m_jsonResult = text; }

std::vector<std::shared_ptr<AbstractFilter const>> AbstractOutput::filters() const
{
    return getChildList<AbstractFilter>();
}

namespace
{
// Results run their output's filters through this, wherever outputs are
// linked in.
const bool outputFilterInstalled = [] {
    ImageBuffer::outputFilter = [](const AbstractOutput& output, ImageBuffer* result, bool fast) {
        output.filter(result, fast);
    };
    // A raw result file carries the nodes that say how its result was
    // measured, so that its light quantities read back.
    ImageBuffer::writeNodes = [](const ImageBuffer& result, GableIO::Writer* writer) {
        if (result.instrument)
            result.instrument->writeToScene(writer, "");
        if (result.output)
            result.output->writeToScene(writer, "");
    };
    ImageBuffer::readNode = [](GableIO::Reader* reader, std::shared_ptr<AbstractInstrument>& instrument,
                               std::shared_ptr<AbstractOutput>& output) {
        const bool isInstrument = reader->name() == "instrument";
        AbstractSceneNode::Ptr node = AbstractSceneNode::readNodeFromScene(reader);
        if (reader->hasError())
            return false;
        if (isInstrument)
            instrument = std::dynamic_pointer_cast<AbstractInstrument>(node);
        else
            output = std::dynamic_pointer_cast<AbstractOutput>(node);
        return true;
    };
    return true;
}();
} // namespace

void AbstractOutput::filter(ImageBuffer* result, bool fast) const
{
    if (!result)
        return;
    const auto chain = filters();
    if (result->channelCount() == 0 && !result->dummy)
        return;
    result->draft = false;
    const bool device = Common::clContext().isValid();
    if (device)
        result->switchToOpencl();
    for (const auto& f : chain)
        if (f && f->enabled)
            f->filter(result, quantity(), fast);
    // The image outputs convert a device result where it is; every other
    // output reads host memory.
    const std::string type = typeName();
    if (device && type != "rgbimage" && type != "channelimage")
        result->switchToHost();
}

std::string AbstractOutput::quantityString() const
{
    static const char* const names[] = {"raw",         "sensorirradiance", "sceneradiance", "sceneirradiance",
                                        "sensorpower", "sensorexposure",   "bsdf"};
    const int q = quantity();
    return q >= 0 && q < 7 ? names[q] : std::string();
}

std::shared_ptr<AbstractOutput> AbstractOutput::defaultOutput()
{
    auto output = createObject<std::shared_ptr<AbstractOutput>>("rgbimage", "output");
    if (!output)
        return nullptr;
    // Taken from the registry so that the output family does not depend on the
    // filter classes; a filter type missing from the build is left out.
    for (const auto& [type, name] : {std::pair<const char*, const char*>{"histogramautogain", "1"},
                                     std::pair<const char*, const char*>{"reinhardglobal", "2"}})
        if (auto f = createObject("filter", type, name))
            output->setChild(f);
    return output;
}
