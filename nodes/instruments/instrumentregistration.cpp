#include "nodes/instruments/abstractinstrument.h"
#include "nodes/instruments/bsdfcaptureinstrument.h"
#include "nodes/instruments/defaultrawinstrument.h"
#include "nodes/instruments/fisheyecaminstrument.h"
#include "nodes/instruments/fouriercaminstrument.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "nodes/instruments/importedcaminstrument.h"
#include "nodes/instruments/irradperspviewinstrument.h"
#include "nodes/instruments/irradsphereviewinstrument.h"
#include "nodes/instruments/lightmapinstrument.h"
#include "nodes/instruments/materialirradinstrument.h"
#include "nodes/instruments/orthocaminstrument.h"
#include "nodes/instruments/realrectcaminstrument.h"
#include "nodes/instruments/spherecaminstrument.h"
#include "nodes/instruments/stdcaminstrument.h"

// The instrument types in their fixed order; "idealrectcam" comes first and
// so is the class's default type. Types not yet part of the engine keep
// their places when they are added: idealrectcam, bsdfcapture (also read as
// "bsdfrusinkiewicz"), fisheyecam, fouriercam, irradorthoview,
// irradperspview, irradsphereview, lightmap, materialirrad, orthocam,
// realrectcam, spherecam, stdcam, imported, defaultrawinstrument, linked.
void AbstractInstrument::registerTypes()
{
    AbstractSceneNode::registerType<IdealRectCamInstrument>();
    AbstractSceneNode::registerType<BsdfCaptureInstrument>();
    {
        // Older documents name the capture "bsdfrusinkiewicz".
        NodeTypeInfo info;
        info.factory = &SceneNodeFactory::builtInFactory<BsdfCaptureInstrument>;
        AbstractSceneNode::registerClassType("instrument", "bsdfrusinkiewicz", info, false);
    }
    AbstractSceneNode::registerType<FisheyeCamInstrument>();
    AbstractSceneNode::registerType<FourierCamInstrument>();
    AbstractSceneNode::registerType<IrradOrthoViewInstrument>();
    AbstractSceneNode::registerType<IrradPerspViewInstrument>();
    AbstractSceneNode::registerType<IrradSphereViewInstrument>();
    AbstractSceneNode::registerType<LightMapInstrument>();
    AbstractSceneNode::registerType<MaterialIrradInstrument>();
    AbstractSceneNode::registerType<OrthoCamInstrument>();
    AbstractSceneNode::registerType<RealRectCamInstrument>();
    AbstractSceneNode::registerType<SphereCamInstrument>();
    AbstractSceneNode::registerType<StdCamInstrument>();
    AbstractSceneNode::registerType<ImportedCamInstrument>();
    AbstractSceneNode::registerType<DefaultRawInstrument>();
    AbstractSceneNode::registerType<LinkedNode<AbstractInstrument>>();
}
