#include "nodes/media/miemedium.h"
#include "nodes/media/simplemedium.h"

// The vacuum is not registered: documents cannot make one by type, the
// default medium is the only vacuum.
void AbstractMedium::registerTypes()
{
    AbstractSceneNode::registerType<SimpleMedium>();
    AbstractSceneNode::registerType<MieMedium>();
    AbstractSceneNode::registerType<LinkedNode<AbstractMedium>>();
}
