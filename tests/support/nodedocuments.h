#pragma once

// Scene-document round trips of single nodes for the node-family tests.

#include <sstream>
#include <string>

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodes/scenenode/abstractscenenode.h"

// The node written alone under a root element, in the given encoding.
inline std::string nodeDocument(const AbstractSceneNode& node, const char* format = "lyxml")
{
    std::stringstream stream;
    {
        auto writer = GableIO::Writer::createFromFormat(&stream, format);
        writer->openScene("lyricroot");
        node.writeToScene(writer.get(), "");
        writer->closeScene();
    }
    return stream.str();
}

// The first node element of a document, read back; null when there is none
// or the document does not open.
inline AbstractSceneNode::Ptr readFirstNode(const std::string& document)
{
    std::stringstream stream(document);
    auto reader = GableIO::Reader::createFormatReader(&stream, true);
    if (!reader || !reader->openScene("lyricroot"))
        return nullptr;
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (reader->isStartElement())
            return AbstractSceneNode::readNodeFromScene(reader.get());
    }
    return nullptr;
}
