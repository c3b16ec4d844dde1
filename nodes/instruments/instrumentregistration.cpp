#include "nodes/instruments/abstractinstrument.h"

// The instrument types in their fixed order; types not yet part of the
// engine keep their places when they are added: idealrectcam, bsdfcapture
// (also read as "bsdfrusinkiewicz"), fisheyecam, fouriercam,
// irradorthoview, irradperspview, irradsphereview, lightmap, materialirrad,
// orthocam, realrectcam, spherecam, stdcam, imported, defaultrawinstrument,
// linked.
void AbstractInstrument::registerTypes()
{
    AbstractSceneNode::registerType<LinkedNode<AbstractInstrument>>();
}
