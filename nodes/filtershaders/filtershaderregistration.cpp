#include "nodes/filtershaders/abstractfiltershader.h"
#include "nodes/filtershaders/angletableshader.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/filtershaders/imagespectralshader.h"
#include "nodes/filtershaders/uniformcolorshader.h"

void AbstractFilterShader::registerTypes()
{
    // The family's documented order; the texture-based shaders
    // ("envmapground", also read as "envgroundmatte", then "image",
    // "texture" and "angletable") take their places after "constant" when
    // they are built.
    AbstractSceneNode::registerType<UniformColorShader>();
    AbstractSceneNode::registerType<ConstantFilterShader>();
    AbstractSceneNode::registerType<ImageSpectralShader>();
    AbstractSceneNode::registerType<AngleTableShader>();
    AbstractSceneNode::registerType<LinkedNode<AbstractFilterShader>>();
}
