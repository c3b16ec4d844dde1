#include "nodes/normalshaders/blendnormalshader.h"
#include "nodes/normalshaders/bumpmapnormalshader.h"
#include "nodes/normalshaders/heightmapnormalshader.h"
#include "nodes/normalshaders/normalmapshader.h"
#include "nodes/normalshaders/switchnormalshader.h"
#include "nodes/normalshaders/testnormalshader.h"
#include "nodes/normalshaders/uniformnormalshader.h"

// "bumpmap" is the class's default type; "test" follows the image-driven
// types, creatable from documents by its type name but not offered by the
// node-class description.
void AbstractNormalShader::registerTypes()
{
    AbstractSceneNode::registerType<BumpMapNormalShader>();
    AbstractSceneNode::registerType<HeightMapNormalShader>();
    AbstractSceneNode::registerType<NormalMapShader>();
    NodeTypeInfo test;
    test.factory = &SceneNodeFactory::builtInFactory<TestNormalShader>;
    AbstractSceneNode::registerClassType(classNameStatic(), TestNormalShader::typeNameStatic, test, false);
    AbstractSceneNode::registerType<BlendNormalShader>();
    AbstractSceneNode::registerType<SwitchNormalShader>();
    AbstractSceneNode::registerType<UniformNormalShader>();
    AbstractSceneNode::registerType<LinkedNode<AbstractNormalShader>>();
}
