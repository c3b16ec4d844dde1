/*
 * Supplies texture data from the image file at the path parameter. Preparation asks PrepareData
 * for the store, while loadTextureData reads the file into a new one of its own.
 */
#include "nodes/images/fileimage.h"

#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "gableio/filestreams.h"
#include "gabletypes/gablelog.h"
#include "textures/texturedata.h"

void FileImage::declareParameters(Declaration& d)
{
    d.path("path", &FileImage::path, AbstractTextureData::supportedFileFormats());
}

bool FileImage::prepareType(const PrepareData& data) const
{
    m_texture = data.getTextureData(path);
    return m_texture != nullptr;
}

std::shared_ptr<AbstractTextureData> FileImage::loadTextureData() const
{
    // The store is created from the path first and then filled from the stream; a failure at
    // either step ends in the same warning and null.
    auto store = AbstractTextureData::initializeFromFileType(path);
    if (store) {
        GableIO::FileIStream stream(path, std::ios_base::in | std::ios_base::binary);
        if (stream.is_open() && store->load(&stream, RendererControl()))
            return store;
    }
    GABLE_LOG_WARN("Error loading image file {}", path);
    return nullptr;
}
