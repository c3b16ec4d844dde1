#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nodes/images/abstractimage.h"

// A picture whose whole image file is kept in the scene document, as one
// binary value ("data", or read from a file named by "path").
class EmbeddedImage : public DeclaredNode<EmbeddedImage, AbstractImage>
{
public:
    static constexpr const char* typeNameStatic = "embedded";

    explicit EmbeddedImage(const std::string& name) : DeclaredNode(name) {}

    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    RawDataTypes rawDataTypes() const override;
    bool readFromScene(GableIO::Reader* reader) override;
    void writeToSceneInternal(GableIO::Writer* writer) const override;
    bool prepareType(const PrepareData& data) const override;
    const AbstractTextureData* textureData() const override { return m_texture.get(); }
    std::shared_ptr<AbstractTextureData> loadTextureData() const override;

    const std::vector<char>& bytes() const { return m_bytes; }

private:
    std::vector<char> m_bytes;
    mutable std::shared_ptr<AbstractTextureData> m_texture;
};
