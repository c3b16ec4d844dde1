#include "nodes/environments/abstractenvironment.h"
#include "nodes/environments/additiveenvironment.h"
#include "nodes/environments/cieskyenvironment.h"
#include "nodes/environments/directsunenvironment.h"
#include "nodes/environments/discenvironment.h"
#include "nodes/environments/envmapenvironment.h"
#include "nodes/environments/hosekenvironment.h"
#include "nodes/environments/perezskyenvironment.h"
#include "nodes/environments/preethamenvironment.h"
#include "nodes/environments/uniformenvironment.h"

// The types in their fixed order; "uniform" comes first and so is the
// class's default type. Types not yet part of the engine keep their places
// in this order when they are added: uniform, additive, black, ciesky,
// disc, directsun, envmap, perezsky, preetham, hosek, linked.
void AbstractEnvironment::registerTypes()
{
    AbstractSceneNode::registerType<UniformEnvironment>();
    AbstractSceneNode::registerType<AdditiveEnvironment>();
    AbstractSceneNode::registerType<BlackEnvironment>();
    AbstractSceneNode::registerType<CieSkyEnvironment>();
    AbstractSceneNode::registerType<DiscEnvironment>();
    AbstractSceneNode::registerType<DirectSunEnvironment>();
    AbstractSceneNode::registerType<EnvMapEnvironment>();
    AbstractSceneNode::registerType<PerezSkyEnvironment>();
    AbstractSceneNode::registerType<PreethamEnvironment>();
    AbstractSceneNode::registerType<HosekEnvironment>();
    AbstractSceneNode::registerType<LinkedNode<AbstractEnvironment>>();
}
