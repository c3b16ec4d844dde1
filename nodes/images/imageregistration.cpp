/*
 * Registers the image node types, file, embedded and inline, together with the link to an image
 * node.
 */
#include "nodes/images/embeddedimage.h"
#include "nodes/images/fileimage.h"
#include "nodes/images/inlineimage.h"

void AbstractImage::registerTypes()
{
    AbstractSceneNode::registerType<FileImage>();
    AbstractSceneNode::registerType<EmbeddedImage>();
    AbstractSceneNode::registerType<InlineImage>();
    AbstractSceneNode::registerType<LinkedNode<AbstractImage>>();
}
