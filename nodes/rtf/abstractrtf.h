#pragma once

#include "gablebase/custominstrumenttools.h"
#include "nodes/scenenode/noderegistration.h"

// The base of lens-model nodes (class "rtf"): imported lens descriptions
// that cameras with an imported lens ask for during their preparation.
class AbstractRtf : public SceneNodeFamily<AbstractRtf>
{
public:
    static constexpr const char* classNameLiteral = "rtf";

    explicit AbstractRtf(const std::string& name) : SceneNodeFamily(name) {}

    static void registerTypes(); // rtfregistration.cpp

    // Lens models have nothing to prepare per class.
    bool prepareClass(const PrepareData&) const override { return true; }

    // The lens description, owned by the node that returns it (which the
    // scene keeps alive); null when the node holds none.
    virtual const CustomInstrumentTools::CameraNodeInfo* cameraNodeInfo() const { return nullptr; }
};
