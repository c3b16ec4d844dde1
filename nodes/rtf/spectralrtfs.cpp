#include "nodes/rtf/spectralrtfs.h"

#include "gabletypes/gablelog.h"
#include "nodes/rtf/rawdatartf.h"

SpectralRtfs::SpectralRtfs(const std::string& name) : DeclaredNode(name)
{
    addChildList(AbstractRtf::classNameStatic(), "rawdatartf");
}

const CustomInstrumentTools::CameraNodeInfo* SpectralRtfs::cameraNodeInfo() const
{
    const std::vector<RawDataRtf const*> models = getEffectiveChildPtrList<RawDataRtf>();
    if (models.empty()) {
        GABLE_LOG_ERROR("Can't find any rtf");
        return nullptr;
    }
    // The wavelengths of the members are not consulted: the first one is
    // the lens.
    return models.front()->cameraNodeInfo();
}
