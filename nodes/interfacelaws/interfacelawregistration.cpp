#include "nodes/interfacelaws/fresnelinterfacelaw.h"

// In the family's documented order; "classic" is registered with "artistic"
// by the registry's table of legacy names.
void AbstractInterfaceLaw::registerTypes()
{
    AbstractSceneNode::registerType<FresnelInterfaceLaw>();
    AbstractSceneNode::registerType<LinkedNode<AbstractInterfaceLaw>>();
}
