/*
 * Registers the four concrete sensor types and the link type for sensors in one place; a new
 * sensor type needs its own line here.
 */
#include "nodes/sensors/ciexyzsensor.h"
#include "nodes/sensors/customsensor.h"
#include "nodes/sensors/energysensor.h"
#include "nodes/sensors/spectralboxsensor.h"

void AbstractSensor::registerTypes()
{
    AbstractSceneNode::registerType<CustomSensor>();
    AbstractSceneNode::registerType<CieXYZSensor>();
    AbstractSceneNode::registerType<SpectralBoxSensor>();
    AbstractSceneNode::registerType<EnergySensor>();
    AbstractSceneNode::registerType<LinkedNode<AbstractSensor>>();
}
