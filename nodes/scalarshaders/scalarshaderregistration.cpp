/*
 * Registers the four scalar shader types and, after them, the family's link type, through which a
 * node can stand in for another scalar shader.
 */
#include "nodes/scalarshaders/angularscalarshader.h"
#include "nodes/scalarshaders/randomscalarshader.h"
#include "nodes/scalarshaders/texturescalarshader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

void AbstractScalarShader::registerTypes()
{
    AbstractSceneNode::registerType<UniformScalarShader>();
    AbstractSceneNode::registerType<RandomScalarShader>();
    AbstractSceneNode::registerType<TextureScalarShader>();
    AbstractSceneNode::registerType<AngularScalarShader>();
    AbstractSceneNode::registerType<LinkedNode<AbstractScalarShader>>();
}
