#include "nodes/emitters/additiveemitter.h"
#include "nodes/emitters/coneemitter.h"
#include "nodes/emitters/cosexpemitter.h"
#include "nodes/emitters/diracemitter.h"
#include "nodes/emitters/gaussianemitter.h"
#include "nodes/emitters/hemispheremapemitter.h"
#include "nodes/emitters/lambertianemitter.h"
#include "nodes/emitters/linearblendemitter.h"
#include "nodes/emitters/mapemitter.h"
#include "nodes/emitters/planariesemitter.h"
#include "nodes/emitters/singaussianemitter.h"
#include "nodes/emitters/softconeemitter.h"
#include "nodes/emitters/sphericaliesemitter.h"

// The kinds in their documented order (lambertian, additive, cone, cosexp,
// dirac, gaussian, hemispheremap, linearblend, map, planar_ies, singaussian,
// softcone, spherical_ies), then the link node. The legacy reader converts
// the "generic" emitters of older documents.
void AbstractEmitter::registerTypes()
{
    AbstractSceneNode::registerType<LambertianEmitter>();
    AbstractSceneNode::registerType<AdditiveEmitter>();
    AbstractSceneNode::registerType<ConeEmitter>();
    AbstractSceneNode::registerType<CosExpEmitter>();
    AbstractSceneNode::registerType<DiracEmitter>();
    AbstractSceneNode::registerType<GaussianEmitter>();
    AbstractSceneNode::registerType<HemisphereMapEmitter>();
    AbstractSceneNode::registerType<LinearBlendEmitter>();
    AbstractSceneNode::registerType<MapEmitter>();
    AbstractSceneNode::registerType<PlanarIesEmitter>();
    AbstractSceneNode::registerType<SinGaussianEmitter>();
    AbstractSceneNode::registerType<SoftConeEmitter>();
    AbstractSceneNode::registerType<SphericalIesEmitter>();
    AbstractSceneNode::registerType<LinkedNode<AbstractEmitter>>();
    AbstractSceneNode::legacyEmitterReader = &GenericEmitter::readLegacyEmitter;
}
