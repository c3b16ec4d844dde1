/*
 * Holds what the scene encodings share: a byte count, search paths for imports, and ownership of a
 * compressing stream. Writing an element start, attribute, value or comment first adds to
 * byteCounter when one is set, then passes to the encoding's Internal method. createFromFormat
 * picks the encoding and, for compressed formats, puts a CompressorStream between writer and
 * output. Only closeScene tells whether the last bytes arrived; the destructor frees the stream
 * without a result.
 */
#include "gableio/gablewriter.h"

#include "gableio/compressordevice.h"
#include "gableio/gablebinarywriter.h"
#include "gableio/gablexmlwriter.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricpath.h"

namespace GableIO {

Writer::~Writer()
{
    delete ownedStream;
    ownedStream = nullptr;
}

bool Writer::startElement(std::string const& name)
{
    // The count is taken before the write and stands even if the write is refused. It is a fixed
    // amount per element, whatever the length of the name.
    if (byteCounter)
        byteCounter->fetch_add(6);
    return startElementInternal(name);
}

bool Writer::addAttribute(std::string const& name, GableTypes::Value const& value)
{
    if (byteCounter)
        byteCounter->fetch_add(uint64_t(value.size()) + 3);
    return addAttributeInternal(name, value);
}

bool Writer::addValue(GableTypes::Value const& value)
{
    if (byteCounter)
        byteCounter->fetch_add(value.size());
    return addValueInternal(value);
}

bool Writer::addComment(std::string const& text)
{
    if (byteCounter)
        byteCounter->fetch_add(text.size());
    return addCommentInternal(text);
}

bool Writer::closeScene()
{
    // Must come first: the encoding still writes its closing bytes through the compressor that is
    // completed and deleted below.
    bool result = closeSceneInternal();
    if (ownedStream) {
        // Completing the compressed stream writes its last bytes; a target
        // that refuses them makes the document incomplete.
        if (auto* compressor = dynamic_cast<CompressorStream*>(ownedStream)) {
            if (!compressor->close() || !finishStream(compressor->target()))
                result = false;
        }
        delete ownedStream;
        ownedStream = nullptr;
    }
    return result;
}

bool Writer::abortRequested() const
{
    return abortFlag && abortFlag->load();
}

bool Writer::addSearchPath(std::string const& directory)
{
    std::string resolved = GableTypes::canonicalPath(directory, {}, false);
    if (resolved.empty()) {
        GABLE_LOG_WARN("Error adding search directory \"{}\", does not exist", directory);
        return false;
    }
    // The trailing slash makes relativeFilePath match whole directory names: with "/data/scene/"
    // stored, "/data/scene/a" becomes "a", while "/data/scenery/a" stays as it is.
    searchPaths.push_back(resolved + "/");
    return true;
}

std::string Writer::relativeFilePath(std::string const& path) const
{
    // Directories are tried in the order they were added, and the first match wins even if a later
    // one is longer.
    for (std::string const& base : searchPaths) {
        if (path.size() >= base.size() && path.compare(0, base.size(), base) == 0)
            return path.substr(base.size());
    }
    return path;
}

bool Writer::addImport(std::string const& path, uint64_t elementMask, std::string const& prefix)
{
    startElement("import");
    addAttribute("path", GableTypes::Value(relativeFilePath(path)));
    // A zero mask or an empty prefix leaves its attribute out altogether.
    if (elementMask != 0)
        addAttribute("elements", GableTypes::Value(static_cast<unsigned long long>(elementMask)));
    if (!prefix.empty())
        addAttribute("prefix", GableTypes::Value(prefix));
    return endElement();
}

bool Writer::finishStream(std::ostream* stream)
{
    if (!stream)
        return false;
    if (!dynamic_cast<CompressorStream*>(stream))
        stream->flush();
    return stream->good();
}

std::unique_ptr<Writer> Writer::createFromFormat(std::ostream* out, std::string const& format)
{
    if (format == "lybin" || format == ".lybin")
        return std::make_unique<BinaryWriter>(out, false);
    if (format == "lybinz" || format == ".lybinz") {
        auto* compressor = new CompressorStream(out);
        auto writer = std::make_unique<BinaryWriter>(compressor, false);
        writer->ownedStream = compressor;
        return writer;
    }
    if (format == "lyxmlz" || format == ".lyxmlz") {
        auto* compressor = new CompressorStream(out);
        auto writer = std::make_unique<XmlWriter>(compressor, false);
        writer->ownedStream = compressor;
        return writer;
    }
    return std::make_unique<XmlWriter>(out, false);
}

} // namespace GableIO
