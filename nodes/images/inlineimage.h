#pragma once

#include <memory>
#include <string>

#include "nodes/images/abstractimage.h"

// A picture whose pixels are written in the scene document itself (the
// inline image payload of a float store).
class InlineImage : public DeclaredNode<InlineImage, AbstractImage>
{
public:
    static constexpr const char* typeNameStatic = "inline";

    explicit InlineImage(const std::string& name) : DeclaredNode(name) {}

    // Takes the store as the node's picture (loaded; prepared with the node).
    void setTexture(const std::shared_ptr<AbstractTextureData>& texture) { m_texture = texture; }

    void writeMetatype(GableIO::Writer* writer) const override;
    bool readFromScene(GableIO::Reader* reader) override;
    void writeToSceneInternal(GableIO::Writer* writer) const override;
    bool prepareType(const PrepareData& data) const override;
    const AbstractTextureData* textureData() const override { return m_texture.get(); }
    std::shared_ptr<AbstractTextureData> loadTextureData() const override { return m_texture; }

private:
    std::shared_ptr<AbstractTextureData> m_texture;
};
