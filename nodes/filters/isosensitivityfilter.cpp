/*
 * Scales the gain field alone: ISO 156 doubles it, and pixel values stay as they are.
 */
#include "nodes/filters/isosensitivityfilter.h"

bool IsoSensitivityFilter::filter(ImageBuffer* result, int quantity, bool) const
{
    if (!result || quantity != Gable::QuantityRaw)
        return false;
    if (result->dummy)
        return true;
    result->gain = static_cast<double>(iso) * result->gain / 78.0;
    return true;
}
