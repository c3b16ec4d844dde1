#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gabletypes/gablevalue.h"

namespace GableIO {

// One attribute of a start element.
struct Attribute {
    std::string name;
    GableTypes::Value value;
};

// The attributes of the current start element, in document order.
class Attributes : public std::vector<Attribute> {
public:
    // A copy of the value of the first attribute of that name (exact,
    // case-sensitive), or a Null value.
    GableTypes::Value value(std::string const& name) const;
};

// The event-style reader of scene documents. The encodings (binary, XML)
// derive from it; createFormatReader picks one from the first byte.
// A reader keeps only its first error; every reading loop ends on hasError.
class Reader {
public:
    // Bounds on what outside documents may make a reader hold, process-wide
    // settings taken by each reader when it is made: the largest string,
    // binary block, list or text (in bytes) of one value, and the largest
    // number of bytes one compressed (gzip) document may inflate to. They
    // start from the environment variables GABLE_DOCUMENT_MAX_VALUE_SIZE and
    // GABLE_DOCUMENT_MAX_INFLATED_SIZE (bytes) when set, else the defaults.
    struct Limits {
        uint64_t maxValueSize;
        uint64_t maxInflatedSize;
    };
    static constexpr uint64_t defaultMaxValueSize = uint64_t(1) << 30;
    static constexpr uint64_t defaultMaxInflatedSize = uint64_t(4) << 30;
    static Limits limits();
    // A bound of 0 restores its default.
    static void setLimits(Limits limits);

    explicit Reader(std::istream* stream);
    // Deletes ownedStreams in the order they were added.
    virtual ~Reader();

    Reader(Reader const&) = delete;
    Reader& operator=(Reader const&) = delete;

    // Remembers the reading position and parse state (one slot). Throws
    // std::runtime_error when no position can be taken.
    virtual void saveState() = 0;
    virtual void restoreState() = 0;
    virtual bool isBinary() const { return false; }
    virtual bool isOpen() const = 0;
    // Advances to the next event: start element, end element, data, comment.
    virtual void readNext() = 0;
    virtual void raiseError(std::string const& message) = 0;
    virtual bool hasError() const = 0;
    virtual std::string errorString() const = 0;
    virtual bool atEnd() const = 0;
    virtual std::string const& name() const = 0;
    virtual GableTypes::Value const& value() const = 0;
    virtual std::string const& comment() const = 0;
    // Moves the current data value out of the reader.
    virtual GableTypes::Value peekValue() = 0;
    virtual bool isStartElement() const = 0;
    virtual bool isEndElement() const = 0;
    virtual bool isData() const = 0;
    virtual bool isComment() const = 0;
    virtual Attributes const& attributes() const = 0;
    // The current element's raw content in a new[] array freed by the caller.
    virtual bool readRaw(char** data, std::size_t* size) = 0;
    virtual std::string locationMessage() const = 0;
    // Reads on to the end of the current element.
    virtual void exitXmlElement();
    // Opens the document and lists its root-level elements as
    // (element name, object name) pairs.
    virtual std::vector<std::pair<std::string, std::string>> openAndGetRootElementList();
    // Reads up to and including the root element's start.
    virtual bool openSceneInternal(char const* rootName) = 0;

    // Opens the document and checks its format version.
    bool openScene(char const* rootName);
    bool isStartElement(std::string const& name) const;
    // printf-style; the format is always a constant of this library.
    void raiseError(char const* format, ...) __attribute__((format(printf, 2, 3)));
    // Counts a warning; a reader that is not permissive stops on it.
    void setWarning();
    bool abortRequested() const;
    // A stop asked for through abortFlag ends the reading as an error would
    // (every reading loop ends, no half-read element passes for whole), but
    // is told apart: stopped() is true when the stop, not a fault of the
    // document, ended the reading. A fault met before the stop stays the
    // reader's error.
    void stopIfRequested();
    bool stopped() const { return m_stopped; }

    // Largest value (in bytes) this reader accepts; starts at limits().
    void setMaxValueSize(uint64_t bytes) { m_maxValueSize = bytes; }
    uint64_t maxValueSize() const { return m_maxValueSize; }

    bool versionIsOlder(int major, int minor) const;
    bool versionIsOlder(int major, int minor, int patch) const;
    bool versionIsNewerOrEqual(int major, int minor) const;

    std::string absoluteFilePath(std::string const& path, bool backslashes) const;
    void addSearchPath(std::string const& directory);

    // Link targets: "library::object" names an object of a library.
    std::string prefixedTarget(std::string const& target) const;
    static std::pair<std::string, std::string> splitLibraryQualifiedName(std::string const& name);
    static bool isValidLibName(std::string const& name);

    // Recognises the encoding from the first byte and makes the reader;
    // null when the stream holds no scene document. The reader owns the
    // streams it made (never the caller's stream).
    static std::unique_ptr<Reader> createFormatReader(std::istream* stream, bool silent);
    static std::unique_ptr<Reader> createFormatReader(std::string const& path, bool silent);

    // Content parsers: called at the start element whose content is wanted;
    // they consume the content and normally the end element. Check
    // hasError() afterwards.
    void parse_intlist(std::vector<int>* out);
    std::vector<int> parse_intlist();
    void parse_uint64list(std::vector<unsigned long long>* out);
    std::vector<unsigned long long> parse_uint64list();
    void parse_doublelist(std::vector<double>* out);
    std::vector<double> parse_doublelist();
    std::vector<float> parse_floatlist();
    template <typename OutputIt>
    void parse_floatlist(OutputIt it);
    std::vector<unsigned int> parse_uintlist();
    std::vector<char> parse_binarydata();
    std::string parse_text(std::string const& separator);
    std::vector<std::string> parse_stringlist();
    double parse_double();

    std::vector<int32_t> formatVersion;
    int32_t warningCount = 0;
    bool permissive = false;
    std::atomic<bool>* abortFlag = nullptr;
    std::vector<std::string> searchPaths;
    std::string importPrefix;
    // The document's file as the user named it, for messages; empty when
    // the document comes from a stream.
    std::string documentName;
    std::vector<std::istream*> ownedStreams;
    // True when a compressed layer under the document ended before its end
    // mark and check sum: the file was cut short there, and what was read of
    // it is unchecked.
    bool compressedDataCutShort() const;

protected:
    // The message to record for an error met while reading: the limit's own
    // when the data ended because a compressed stream crossed its bound.
    std::string errorText(std::string const& message) const;

    std::istream* m_stream;
    uint64_t m_maxValueSize;

private:
    bool m_stopped = false;
    static std::unique_ptr<Reader> detect(std::istream* stream, bool silent, bool allowCompressed);
    // Shared step of the list parsers: true at a data event, false when the
    // element ended (or an error stopped the loop).
    bool nextListChunk();
    // Appends every data chunk of the element, converted by convert(value,
    // &ok), to out; raises message and returns false on a chunk that does
    // not convert.
    template <typename T, typename Convert>
    bool readListChunks(std::vector<T>* out, const char* message, Convert&& convert);
};

template <typename OutputIt>
void Reader::parse_floatlist(OutputIt it)
{
    for (;;) {
        if (atEnd()) {
            if (!hasError())
                raiseError("Unexpected end of Lyric Format data");
            return;
        }
        readNext();
        if (abortRequested())
            return;
        if (isStartElement()) {
            raiseError("Unexpected <%s> tag", name().c_str());
            return;
        }
        if (isData()) {
            GableTypes::Value chunk = peekValue();
            if (chunk.isNull())
                continue; // an empty list travels as a null value
            bool ok = false;
            std::vector<float> values = std::move(chunk).peekFloatList(&ok);
            if (!ok) {
                raiseError("numerical values expected");
                return;
            }
            for (float v : values) {
                *it = v;
                ++it;
            }
            continue;
        }
        if (isEndElement())
            return;
    }
}

} // namespace GableIO
