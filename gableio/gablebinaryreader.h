#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gableio/gablereader.h"

namespace GableIO {

// Pull reader of the binary scene document encoding. Besides plain reading
// it leaves an element in one seek through its skip offset, indexes the
// root's children (from the document's root index or by a scan) and saves
// and restores its whole state.
//
// Outside input: every length and count is checked against the bytes that
// remain (when the stream tells) and against maxValueSize; payloads are read
// in chunks, so memory grows only as data really arrives. Nesting deeper
// than maxDepth levels is an error.
class BinaryReader : public Reader {
public:
    struct stringpair_hasher {
        std::size_t operator()(std::pair<std::string, std::string> const& p) const
        {
            return std::hash<std::string>()(p.first) ^ (std::hash<std::string>()(p.second) << 1);
        }
    };
    using IndexMap = std::unordered_map<std::pair<std::string, std::string>, int64_t, stringpair_hasher>;

    static constexpr std::size_t maxDepth = 256;

    explicit BinaryReader(std::istream* stream);
    ~BinaryReader() override;

    using Reader::isStartElement;
    using Reader::raiseError;

    void saveState() override;
    void restoreState() override;
    bool isBinary() const override { return true; }
    bool isOpen() const override;
    // Every event, then the stop check: a stop that came while an event
    // was read ends the reading at that event.
    void readNext() override;
    void raiseError(std::string const& message) override;
    bool hasError() const override { return m_state == State::Error; }
    std::string errorString() const override { return m_error; }
    bool atEnd() const override { return m_state == State::Error || m_names.empty(); }
    std::string const& name() const override { return m_name; }
    GableTypes::Value const& value() const override { return m_value; }
    std::string const& comment() const override { return m_comment; }
    GableTypes::Value peekValue() override;
    bool isStartElement() const override { return m_state == State::StartElement; }
    bool isEndElement() const override { return m_state == State::EndElement; }
    bool isData() const override { return m_state == State::Data; }
    bool isComment() const override { return m_state == State::Comment; }
    Attributes const& attributes() const override { return m_attributes; }
    bool readRaw(char** data, std::size_t* size) override;
    std::string locationMessage() const override;
    void exitXmlElement() override;
    std::vector<std::pair<std::string, std::string>> openAndGetRootElementList() override;
    bool openSceneInternal(char const* rootName) override;

    bool openAndIndexRootElements();
    bool jumpToRootElement(std::string const& elementName, std::string const& objectName);

    void readNextEventType();
    void readAttributesAndSkipOffset();
    GableTypes::Value readValue();
    std::string readComment();
    std::vector<float> readFlopFloatList();
    uint64_t readBits(int n);
    void startReadBits();
    void endReadBits();
    float readFloat();
    uint32_t readUint32();
    uint64_t readUint64();

    static int getArchEndianness() { return 1; }

    IndexMap const& indexMap() const { return m_index; }

private:
    void readNextEvent();
    enum class State { Closed, Error, StartElement, Opened, EndElement, EndOfDocument, Data, Comment, Header };

    // The inline names read so far, element and attribute names together,
    // which records 0x02 and 0x05 name by their index: one run of bytes and
    // the end of each name in it, so that a document of many elements adds
    // a few bytes per name rather than a string object. Only the first
    // `count` names of a list are the reader's (NameRef): the list is only
    // ever appended to, so a saved state keeps the list and its count, and
    // the names read after the save are dropped when the list grows again
    // after a restore.
    struct NameList {
        std::string bytes;
        std::vector<std::size_t> ends;
    };
    struct NameRef {
        std::shared_ptr<NameList> list = std::make_shared<NameList>();
        std::size_t count = 0;
    };

    struct Saved {
        int64_t position = -1;
        bool bigEndian = true;
        State state = State::Closed;
        std::vector<std::string> names;
        std::vector<int64_t> skipTargets;
        int64_t rootChildPosition = -1;
        std::string name;
        GableTypes::Value value;
        std::string comment;
        Attributes attributes;
        std::string error;
        NameRef nameList;
        int event = 0;
        uint64_t bitBuffer = 0;
        int bitCount = -1;
        IndexMap index;
    };

    int readByte();
    // Up to count bytes from the stream's buffer: how many it got.
    std::streamsize readRaw(char* bytes, std::streamsize count);
    template <typename T>
    T readNumber();
    uint64_t readLength();
    // Reads n payload bytes into out; false (an error is raised) when n is
    // beyond the remaining bytes or the size cap. A stream that ends early
    // leaves out shorter; the next event then reports the end of data.
    bool readPayload(uint64_t n, std::string* out);
    template <typename T>
    std::vector<T> readArray(uint64_t count);
    // False (an error is raised) beyond the cap or the remaining bytes;
    // *known tells that the remaining bytes were known to hold them.
    bool checkSize(uint64_t bytes, bool* known = nullptr);
    std::string readName();
    bool nameFromIndex(std::string* out);
    void appendToNameList(std::string const& name);
    void startElementRecord(std::string const& name, int64_t position);
    void readRootIndex();
    int64_t tell() const;
    bool seekTo(int64_t position);
    int64_t remainingBytes() const;

    bool m_bigEndian = true;
    State m_state = State::Closed;
    std::vector<std::string> m_names;
    std::vector<int64_t> m_skipTargets;
    int64_t m_rootChildPosition = -1;
    std::string m_name;
    GableTypes::Value m_value;
    std::string m_comment;
    Attributes m_attributes;
    std::string m_error;
    NameRef m_nameList;
    int m_event = 0;
    uint64_t m_bitBuffer = 0;
    int m_bitCount = -1;
    IndexMap m_index;
    Saved m_saved;
};

} // namespace GableIO
