/*
 * Keeps the bytes of a whole image file inside the scene and decodes them into texture data on
 * demand. The bytes arrive through setParameter or readFromScene and go back out unchanged through
 * writeToSceneInternal. Both prepareType and loadTextureData pass them to decode, but only
 * prepareType prepares the store and keeps it for textureData.
 */
#include "nodes/images/embeddedimage.h"

#include <iterator>

#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "files/lyric/bufferstream.h"
#include "gableio/filestreams.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricpath.h"
#include "textures/texturedata.h"

namespace
{

// First bytes of the image files a texture store can be made from.
bool hasImageSignature(int first)
{
    return first == 0x89 || first == 0xFF || first == 0x49 || first == 0x4D || first == 0x76 || first == 0x23;
}

// A store loaded from a copy of the bytes; null when they are no readable picture.
std::shared_ptr<AbstractTextureData> decode(const std::vector<char>& bytes, const RendererControl& control)
{
    BufferStream stream(bytes);
    auto store = AbstractTextureData::initializeFromHeader(&stream);
    if (!store)
        return nullptr;
    // Reading the header has moved the stream and may have set its error flags. The flags are
    // cleared first, because a seek on a failed stream does nothing, and load then starts at the
    // first byte.
    stream.clear();
    stream.seekg(0);
    if (!store->load(&stream, control))
        return nullptr;
    return store;
}

} // namespace

bool EmbeddedImage::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // The old bytes go first, so a refused "data" value leaves the node empty, whereas a refused
    // "path" keeps what it had.
    if (name == "data") {
        m_bytes.clear();
        bool ok = false;
        std::vector<char> bytes = value.toBinary(&ok);
        if (!ok)
            return false;
        m_bytes = std::move(bytes);
        return true;
    }
    if (name == "path") {
        const std::string file = value.toString(nullptr, 0, "\n");
        if (!GableTypes::fileExists(file)) {
            GABLE_LOG_ERROR("Error setting Embedded Image : file {} does not exists", file);
            return false;
        }
        GableIO::FileIStream stream(file, std::ios_base::in | std::ios_base::binary);
        if (!stream.is_open()) {
            GABLE_LOG_ERROR("Error setting Embedded Image : file {} does is not readable", file);
            return false;
        }
        // Only image files are taken in: a document naming any other file
        // (a key, a configuration) must not carry its contents away.
        if (!hasImageSignature(stream.peek())) {
            GABLE_LOG_ERROR("Error setting Embedded Image : file {} is not an image file", file);
            return false;
        }
        // The peek above consumed nothing, so the copy includes the first byte. The path itself is
        // not kept.
        m_bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        return true;
    }
    return false;
}

AbstractSceneNode::RawDataTypes EmbeddedImage::rawDataTypes() const
{
    return RawDataTypes{{"", RawBinary}};
}

// The simple parameters come before the binary value and must be read in that order. An empty
// value does not erase bytes the node already has, and the node counts as read only if it ends up
// with some.
bool EmbeddedImage::readFromScene(GableIO::Reader* reader)
{
    if (!reader)
        return false;
    if (!readSimpleParameters(reader))
        return false;
    std::vector<char> data = reader->parse_binarydata();
    if (reader->hasError())
        return false;
    if (!data.empty())
        m_bytes = std::move(data);
    return !m_bytes.empty();
}

void EmbeddedImage::writeToSceneInternal(GableIO::Writer* writer) const
{
    if (!m_bytes.empty())
        writer->addValue(GableTypes::Value(m_bytes));
}

bool EmbeddedImage::prepareType(const PrepareData& data) const
{
    if (m_bytes.empty()) {
        GABLE_LOG_WARN("No data in embedded image");
        return false;
    }
    // Loading needs a control object even when the preparation has none; the static default serves
    // every such call.
    static const RendererControl never;
    const RendererControl& control = data.rendererControl() ? *data.rendererControl() : never;
    auto store = decode(m_bytes, control);
    if (!store || !store->prepare(data)) {
        GABLE_LOG_ERROR("Wrong data in embedded image");
        return false;
    }
    // The store is handed over only after decoding and preparing have both succeeded, so a failure
    // leaves the previous texture in place.
    m_texture = std::move(store);
    return true;
}

std::shared_ptr<AbstractTextureData> EmbeddedImage::loadTextureData() const
{
    auto store = m_bytes.empty() ? nullptr : decode(m_bytes, RendererControl());
    if (!store)
        GABLE_LOG_WARN("Error loading embedded image");
    return store;
}
