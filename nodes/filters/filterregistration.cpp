#include "nodes/filters/abstractfilter.h"

// The filter types in their fixed order; the first is the default type of
// class "filter". Types still to come keep their place in the list:
// gaussianblur (3), noisekiller (6), resize (11), sphereresolutionfix (15),
// glare (16), merge (17), watermark (18).
void AbstractFilter::registerTypes()
{
    AbstractSceneNode::registerType<LinkedNode<AbstractFilter>>();
}
