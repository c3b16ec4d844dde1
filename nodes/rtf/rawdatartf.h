#pragma once

#include "nodes/rtf/abstractrtf.h"

// A lens model holding one imported lens description, read from the raw-data
// elements of its document element (the term and coefficient lists, the part
// keys, the vignetting table and the constants of the lens frame).
class RawDataRtf : public DeclaredNode<RawDataRtf, AbstractRtf>
{
public:
    static constexpr const char* typeNameStatic = "rtf";
    explicit RawDataRtf(const std::string& name) : DeclaredNode(name) {}

    void writeToSceneInternal(GableIO::Writer* writer) const override;
    bool readFromScene(GableIO::Reader* reader) override;
    RawDataTypes rawDataTypes() const override;
    const CustomInstrumentTools::CameraNodeInfo* cameraNodeInfo() const override { return &m_info; }

    // The description itself, for hosts and tools that build a lens in
    // memory; call parseCoeffs after changing the term or coefficient lists.
    CustomInstrumentTools::CameraNodeInfo& editableCameraNodeInfo() { return m_info; }

private:
    CustomInstrumentTools::CameraNodeInfo m_info;
};
