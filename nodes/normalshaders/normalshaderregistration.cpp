#include "nodes/normalshaders/blendnormalshader.h"
#include "nodes/normalshaders/switchnormalshader.h"
#include "nodes/normalshaders/testnormalshader.h"
#include "nodes/normalshaders/uniformnormalshader.h"

// The image-driven types ("bumpmap", the class's default type, then
// "heightmap" and "normalmap") come first once they exist, and "test" goes
// right after them. Until then "test" is registered after the listed types
// so that it does not become the class's default type.
void AbstractNormalShader::registerTypes()
{
    AbstractSceneNode::registerType<BlendNormalShader>();
    AbstractSceneNode::registerType<SwitchNormalShader>();
    AbstractSceneNode::registerType<UniformNormalShader>();
    // Creatable from documents by its type name, but not offered by the
    // node-class description.
    NodeTypeInfo test;
    test.factory = &SceneNodeFactory::builtInFactory<TestNormalShader>;
    AbstractSceneNode::registerClassType(classNameStatic(), TestNormalShader::typeNameStatic, test, false);
    AbstractSceneNode::registerType<LinkedNode<AbstractNormalShader>>();
}
