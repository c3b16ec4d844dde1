#include "nodes/outputs/abstractoutput.h"
#include "nodes/outputs/bsdfoutput.h"
#include "nodes/outputs/channelimageoutput.h"
#include "nodes/outputs/glaremapoutput.h"
#include "nodes/outputs/glarereportoutput.h"
#include "nodes/outputs/rgbimageoutput.h"
#include "nodes/outputs/specialdisplayoutput.h"
#include "nodes/outputs/tableoutput.h"

// The output types in their fixed order, the first the default of the class:
// rgbimage, channelimage, table, glaremap, special, glarereport, bsdf,
// linked. Types not yet part of the engine keep their places when they are
// added. Every type is also registered under the older class name
// "postprocessing" by the registration template.
void AbstractOutput::registerTypes()
{
    AbstractSceneNode::registerType<RgbImageOutput>();
    AbstractSceneNode::registerType<ChannelImageOutput>();
    AbstractSceneNode::registerType<TableOutput>();
    AbstractSceneNode::registerType<GlareMapOutput>();
    AbstractSceneNode::registerType<SpecialDisplayOutput>();
    AbstractSceneNode::registerType<GlareReportOutput>();
    AbstractSceneNode::registerType<BsdfOutput>();
    AbstractSceneNode::registerType<LinkedNode<AbstractOutput>>();
}
