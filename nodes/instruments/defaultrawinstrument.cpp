/*
 * Fails type preparation and link resolution with a logged error, which limits this instrument to
 * telling which quantities a raw result holds.
 */
#include "nodes/instruments/defaultrawinstrument.h"

#include <cmath>

#include "gabletypes/gablelog.h"

namespace {
void logNotRenderable()
{
    GABLE_LOG_ERROR("DefaultRawInstrument should never been used in rendering. It aims to be used to read textures only.");
}
} // namespace

bool DefaultRawInstrument::prepareType(const PrepareData&) const
{
    logNotRenderable();
    return false;
}

bool DefaultRawInstrument::resolveLinksType(const LinkResolver&, const std::string&)
{
    logNotRenderable();
    return false;
}

void DefaultRawInstrument::setBounce(InstrumentSample*, const Bounce&) const
{
}

std::vector<Gable::Quantity> DefaultRawInstrument::quantities() const
{
    return {Gable::QuantityRaw};
}

// Raw values keep a factor of 1. NaN, not 0, marks a quantity without a conversion, since 0 would
// read as measured darkness.
float DefaultRawInstrument::quantityFactor(Gable::Quantity quantity, int, int, int, int) const
{
    return quantity == Gable::QuantityRaw ? 1.f : std::nanf("");
}
