/*
 * Registers the two lens-model types and the link type of the "rtf" family.
 */
#include "nodes/rtf/rawdatartf.h"
#include "nodes/rtf/spectralrtfs.h"

void AbstractRtf::registerTypes()
{
    AbstractSceneNode::registerType<RawDataRtf>();
    AbstractSceneNode::registerType<SpectralRtfs>();
    AbstractSceneNode::registerType<LinkedNode<AbstractRtf>>();
}
