/*
 * Registers the two spectrum-based types and then the link node that can stand for either.
 */
#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/dielectricfuncs/nkdielectricfunc.h"

void AbstractDielectricFunc::registerTypes()
{
    AbstractSceneNode::registerType<NADielectricFunc>();
    AbstractSceneNode::registerType<NKDielectricFunc>();
    AbstractSceneNode::registerType<LinkedNode<AbstractDielectricFunc>>();
}
