/*
 * Leaves preparation to prepareCheckedMatrix and passes its result on unchanged.
 */
#include "nodes/materials/idealtransmissionpolarizermaterial.h"

bool IdealTransmissionPolarizerMaterial::prepareType(const PrepareData&) const
{
    return prepareCheckedMatrix("IdealTransmissionPolarizerMaterial");
}
