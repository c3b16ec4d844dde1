/*
 * Registers the concrete roughness classes included here with the scene node framework, in a
 * single static function of their common base.
 */
#include "nodes/roughnesses/ashikhminshirleyroughness.h"
#include "nodes/roughnesses/beckmannroughness.h"
#include "nodes/roughnesses/cosineroughness.h"
#include "nodes/roughnesses/flatroughness.h"
#include "nodes/roughnesses/isotableroughness.h"
#include "nodes/roughnesses/maproughness.h"
#include "nodes/roughnesses/mixroughness.h"
#include "nodes/roughnesses/phongroughness.h"
#include "nodes/roughnesses/trowbridgereitzroughness.h"
#include "nodes/roughnesses/wardroughness.h"

// The framework also registers "flat" as "zero", its name in older
// documents.
void AbstractRoughness::registerTypes()
{
    // A new model needs both its header above and a line in this list; declaring the class alone
    // does not register it here.
    AbstractSceneNode::registerType<AshikhminShirleyRoughness>();
    AbstractSceneNode::registerType<BeckmannRoughness>();
    AbstractSceneNode::registerType<CosineRoughness>();
    AbstractSceneNode::registerType<FlatRoughness>();
    AbstractSceneNode::registerType<IsoTableRoughness>();
    AbstractSceneNode::registerType<MapRoughness>();
    AbstractSceneNode::registerType<MixRoughness>();
    AbstractSceneNode::registerType<PhongRoughness>();
    AbstractSceneNode::registerType<WardRoughness>();
    AbstractSceneNode::registerType<TrowbridgeReitzRoughness>();
    // Instantiated on the abstract base instead of on one model, so this one line covers links to
    // roughnesses in general.
    AbstractSceneNode::registerType<LinkedNode<AbstractRoughness>>();
}
