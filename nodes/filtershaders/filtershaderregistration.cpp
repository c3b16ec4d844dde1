/*
 * Registers the filter shader types with the scene node registry, so that a document can name them
 * by type. The headers are included because each template call needs the complete class.
 */
#include "nodes/filtershaders/abstractfiltershader.h"
#include "nodes/filtershaders/angletableshader.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/filtershaders/envmapgroundfiltershader.h"
#include "nodes/filtershaders/imagespectralshader.h"
#include "nodes/filtershaders/texturecolorshader.h"
#include "nodes/filtershaders/uniformcolorshader.h"

void AbstractFilterShader::registerTypes()
{
    // The family's documented order; "envmapground" is also read as
    // "envgroundmatte".
    AbstractSceneNode::registerType<UniformColorShader>();
    AbstractSceneNode::registerType<ConstantFilterShader>();
    AbstractSceneNode::registerType<EnvmapGroundFilterShader>();
    AbstractSceneNode::registerType<ImageSpectralShader>();
    AbstractSceneNode::registerType<TextureColorShader>();
    AbstractSceneNode::registerType<AngleTableShader>();
    // A link to a filter shader is registered as one more member of the family, beside the
    // concrete types.
    AbstractSceneNode::registerType<LinkedNode<AbstractFilterShader>>();
}
