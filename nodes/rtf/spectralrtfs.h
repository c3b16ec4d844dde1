#pragma once

#include "nodes/rtf/abstractrtf.h"

// A container of "rtf" lens models (list children with the prefix
// "rawdatartf"); it hands out the description of the first one, links
// resolved.
class SpectralRtfs : public DeclaredNode<SpectralRtfs, AbstractRtf>
{
public:
    static constexpr const char* typeNameStatic = "spectralrtfs";
    explicit SpectralRtfs(const std::string& name);

    const CustomInstrumentTools::CameraNodeInfo* cameraNodeInfo() const override;
};
