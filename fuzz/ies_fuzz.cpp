// Arbitrary bytes as the IES photometric text of the two IES emitters: the
// text is parsed and, when accepted, both emitters resample it into their
// tables and are asked for a few intensities.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/preparedata.h"
#include "gabletypes/gablelog.h"
#include "nodes/emitters/planariesemitter.h"
#include "nodes/emitters/sphericaliesemitter.h"
#include "nodes/misc/textnode.h"
#include "nodes/spectra/uniformspectrum.h"

namespace {
template <class E>
void exercise(const std::shared_ptr<TextNode>& text, const PrepareData& data)
{
    auto e = std::make_shared<E>("e");
    e->setChild(text);
    e->setChild(std::make_shared<UniformSpectrum>("base", 1.f));
    if (!e->prepare(data))
        return;
    volatile float sink = 0.f;
    for (int i = 0; i <= 16; ++i)
        sink = sink + e->distributionTableValue(0.37f * static_cast<float>(i), static_cast<float>(i) / 16.f);
    sink = sink + e->approxPower(1.f) + e->approxLuminousEmittance(2.f) + e->iesFlux();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    static const std::unique_ptr<PrepareData> prepareData = [] {
        GableLog::getInstance()->setGableLogLevelLogger(GableMessageType_t::Critcal);
        return PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    }();
    auto text = std::make_shared<TextNode>("iesdata");
    text->setText(std::string(reinterpret_cast<char const*>(data), size));
    if (!text->parseIesValues().valid)
        return 0;
    exercise<SphericalIesEmitter>(text, *prepareData);
    // The planar emitter gets a text of its own: the spherical one dropped
    // its child after building its table.
    auto copy = std::make_shared<TextNode>("iesdata");
    copy->setText(std::string(reinterpret_cast<char const*>(data), size));
    exercise<PlanarIesEmitter>(copy, *prepareData);
    return 0;
}
