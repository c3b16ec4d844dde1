#pragma once

#include <memory>
#include <string>

#include "nodes/images/abstractimage.h"

// A picture in an image file named by "path". Preparation shares one store
// per file among every node of the preparation that names it.
class FileImage : public DeclaredNode<FileImage, AbstractImage>
{
public:
    static constexpr const char* typeNameStatic = "file";

    explicit FileImage(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);

    bool prepareType(const PrepareData& data) const override;
    const AbstractTextureData* textureData() const override { return m_texture.get(); }
    std::shared_ptr<AbstractTextureData> loadTextureData() const override;

    std::string path;

private:
    mutable std::shared_ptr<AbstractTextureData> m_texture;
};
