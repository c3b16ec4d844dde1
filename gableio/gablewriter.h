#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gabletypes/gablevalue.h"

namespace GableIO {

// The writer of scene documents. The encodings (binary, XML) derive from
// it. Callers write through the public operations, never through the ones
// ending in Internal. A failed write sets the sticky outputFailed flag,
// after which every write is refused.
class Writer {
public:
    Writer() = default;
    // Deletes ownedStream.
    virtual ~Writer();

    Writer(Writer const&) = delete;
    Writer& operator=(Writer const&) = delete;

    virtual bool isBinary() const { return false; }
    // Writes the header and the root start element with its "version".
    virtual bool openScene(char const* rootName) = 0;
    virtual bool isOpen() const = 0;
    virtual bool endElement() = 0;
    virtual bool writeRaw(char const* data, std::size_t size) = 0;
    virtual bool writeXmlBlock(std::string const& text) { return writeRaw(text.data(), text.size()); }
    virtual void setFragment(bool) {}
    virtual bool isFragment() const { return false; }
    virtual bool startElementInternal(std::string const& name) = 0;
    virtual bool addAttributeInternal(std::string const& name, GableTypes::Value const& value) = 0;
    virtual bool addValueInternal(GableTypes::Value const& value) = 0;
    virtual bool addCommentInternal(std::string const& text) = 0;
    virtual bool closeSceneInternal() = 0;

    bool startElement(std::string const& name);
    bool addAttribute(std::string const& name, GableTypes::Value const& value);
    bool addValue(GableTypes::Value const& value);
    bool addComment(std::string const& text);
    // Ends the document and deletes ownedStream (for the compressed formats
    // this completes the gzip stream). False when anything failed on the
    // way: a refused or failed write, or an output that did not take the
    // final bytes.
    bool closeScene();
    bool abortRequested() const;

    bool addSearchPath(std::string const& directory);
    std::string relativeFilePath(std::string const& path) const;
    bool addImport(std::string const& path, uint64_t elementMask, std::string const& prefix);

    // "lybin", "lybinz", "lyxmlz" (with or without a leading dot) give the
    // binary or compressed writers; anything else an XML writer. out is not
    // owned and must outlive the writer.
    static std::unique_ptr<Writer> createFromFormat(std::ostream* out, std::string const& format);

    bool outputFailed = false;
    std::ostream* ownedStream = nullptr;
    std::atomic<bool>* abortFlag = nullptr;
    std::atomic<uint64_t>* byteCounter = nullptr;
    std::vector<std::string> searchPaths;

protected:
    // Flushes a plain output stream after the final bytes (a compressor is
    // completed by closeScene instead) and tells whether it took them.
    static bool finishStream(std::ostream* stream);
};

} // namespace GableIO
