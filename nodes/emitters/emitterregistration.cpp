#include "nodes/emitters/diracemitter.h"
#include "nodes/emitters/lambertianemitter.h"

// The kinds in their documented order (lambertian, additive, cone, cosexp,
// dirac, gaussian, hemispheremap, linearblend, map, planar_ies, singaussian,
// softcone, spherical_ies), of which the engine has the Lambertian and the
// Dirac emitters so far, then the link node.
void AbstractEmitter::registerTypes()
{
    AbstractSceneNode::registerType<LambertianEmitter>();
    AbstractSceneNode::registerType<DiracEmitter>();
    AbstractSceneNode::registerType<LinkedNode<AbstractEmitter>>();
}
