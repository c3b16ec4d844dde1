// Arbitrary bytes read as scene documents of spectra and sensors: every node
// the reader accepts is prepared over a range taken from the input and then
// asked for its values, statistics and channels.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "core/preparedata.h"
#include "gableio/gablereader.h"
#include "nodes/sensors/abstractsensor.h"
#include "nodes/spectra/abstractspectrum.h"

namespace {
void exercise(const AbstractSpectrum& s)
{
    // Writing to a volatile keeps the optimiser from dropping the calls whose results are
    // otherwise unused.
    volatile float sink = 0.f;
    // Every 37th cell is probed, which spreads the lookups over the whole table at a fraction of
    // its cost.
    for (uint32_t i = 0; i < AbstractSpectrum::sampleCount; i += 37)
        sink = sink + s.value(AbstractSpectrum::cellCode(i)) + s.valueUnprepared(4e-7f + i * 4e-10f);
    sink = sink + s.packedValues(0x1234567u).sum() + s.luminousPower() + s.power() + s.average() + s.max() +
           s.integral() + s.centralWavelength();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    // The comma expression registers both type families once per process, as a static's
    // initialiser runs on the first call.
    static const bool registered = (AbstractSpectrum::registerTypes(), AbstractSensor::registerTypes(), true);
    (void)registered;
    if (size < 2)
        return 0;
    // The first two bytes pick the wavelength range.
    const float lo = 2e-7f + data[0] * 2e-9f;
    // The constant 1e-8 keeps the range from being empty: bytes 0 and 0 give 200 to 210 nm, bytes
    // 255 and 255 give 710 to 1740 nm.
    const float hi = lo + 1e-8f + data[1] * 4e-9f;
    std::istringstream in(std::string(reinterpret_cast<char const*>(data + 2), size - 2));
    std::unique_ptr<GableIO::Reader> reader = GableIO::Reader::createFormatReader(&in, true);
    if (!reader)
        return 0;
    reader->permissive = true;
    if (!reader->openScene("lyricroot"))
        return 0;
    auto context = PrepareData::prepareNode(lo, hi);
    // The cap bounds the turns of this loop, whatever the document holds.
    int events = 0;
    while (!reader->atEnd() && !reader->hasError() && events++ < 100000) {
        reader->readNext();
        if (!reader->isStartElement())
            continue;
        AbstractSceneNode::Ptr node = AbstractSceneNode::readNodeFromScene(reader.get());
        if (!node)
            continue;
        // Preparation comes before exercise(), which reads prepared values as well as unprepared
        // ones.
        node->prepare(*context);
        if (auto s = std::dynamic_pointer_cast<AbstractSpectrum const>(node))
            exercise(*s);
        if (auto sensor = std::dynamic_pointer_cast<AbstractSensor const>(node)) {
            // A sensor may list null channels, so each pointer is tested before use.
            for (const auto& channel : sensor->channels())
                if (channel)
                    exercise(*channel);
            sensor->channelInfos();
        }
    }
    return 0;
}
