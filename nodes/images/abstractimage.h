#pragma once

#include <memory>
#include <string>

#include "nodes/scenenode/noderegistration.h"

class AbstractTextureData;

// The base of image nodes (class "image"): each names the pixels of one
// picture and hands them, as texture data, to the node that holds it.
class AbstractImage : public SceneNodeFamily<AbstractImage>
{
public:
    static constexpr const char* classNameLiteral = "image";

    explicit AbstractImage(const std::string& name) : SceneNodeFamily(name) {}

    static void registerTypes(); // imageregistration.cpp

    // The texture data made ready by preparation (non-owning, valid while the
    // node lives); null before.
    virtual const AbstractTextureData* textureData() const { return nullptr; }
    // Texture data loaded (not prepared) for the caller, on the calling thread.
    virtual std::shared_ptr<AbstractTextureData> loadTextureData() const { return nullptr; }
};
