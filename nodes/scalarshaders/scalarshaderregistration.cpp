#include "nodes/scalarshaders/randomscalarshader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

// The image-driven types ("texture", "angular") come between "random" and
// "linked" once they exist.
void AbstractScalarShader::registerTypes()
{
    AbstractSceneNode::registerType<UniformScalarShader>();
    AbstractSceneNode::registerType<RandomScalarShader>();
    AbstractSceneNode::registerType<LinkedNode<AbstractScalarShader>>();
}
