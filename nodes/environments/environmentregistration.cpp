#include "nodes/environments/abstractenvironment.h"
#include "nodes/environments/uniformenvironment.h"

// The types in their fixed order; "uniform" comes first and so is the
// class's default type. Types not yet part of the engine keep their places
// in this order when they are added: uniform, additive, black, ciesky,
// disc, directsun, envmap, perezsky, preetham, hosek, linked.
void AbstractEnvironment::registerTypes()
{
    AbstractSceneNode::registerType<UniformEnvironment>();
    AbstractSceneNode::registerType<BlackEnvironment>();
    AbstractSceneNode::registerType<LinkedNode<AbstractEnvironment>>();
}
