#include "nodes/materials/idealtransmissionpolarizermaterial.h"

#include "gabletypes/gablelog.h"

bool IdealTransmissionPolarizerMaterial::prepareType(const PrepareData&) const
{
    bool notPassive = false, notPure = false, finite = true;
    prepareMatrix(&notPassive, &notPure, &finite);
    if (!finite) {
        GABLE_LOG_ERROR("IdealTransmissionPolarizerMaterial::prepareType : \"{}\" has a Mueller matrix entry that is not a finite number", name());
        return false;
    }
    if (notPassive)
        GABLE_LOG_WARN("Mueller Matrix may be not passive !");
    if (notPure)
        GABLE_LOG_WARN("Mueller Matrix may be not pure !");
    return true;
}
