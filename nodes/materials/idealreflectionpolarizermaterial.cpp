/*
 * Returns whatever the shared prepareCheckedMatrix decides, without reading the PrepareData.
 */
#include "nodes/materials/idealreflectionpolarizermaterial.h"

bool IdealReflectionPolarizerMaterial::prepareType(const PrepareData&) const
{
    return prepareCheckedMatrix("IdealReflectionPolarizerMaterial");
}
