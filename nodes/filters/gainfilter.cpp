#include "nodes/filters/gainfilter.h"

#include <cmath>

bool GainFilter::filter(ImageBuffer* result, int quantity, bool) const
{
    if (!result || quantity != Gable::QuantityRaw)
        return false;
    if (result->dummy)
        return true;
    // Only the gain changes, so the same on the host and on the device; each
    // run multiplies what the result holds.
    result->gain *= std::pow(2.0, static_cast<double>(gainev));
    return true;
}
