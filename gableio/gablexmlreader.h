#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "gableio/gablereader.h"

namespace GableIO {

// Pull parser of the XML scene document encoding: one event per readNext.
// It decodes the five predefined entities and numeric character references,
// keeps the line and column of the last byte read for messages, and saves
// and restores its position. Element nesting deeper than maxDepth levels is
// an error.
class XmlReader : public Reader {
public:
    enum class EventKind { None, StartElement, EndElement, Data, Comment, CData, Error, ProcessingInstruction };

    static constexpr std::size_t maxDepth = 256;

    explicit XmlReader(std::istream* stream);
    ~XmlReader() override;

    using Reader::isStartElement;
    using Reader::raiseError;

    void saveState() override;
    void restoreState() override;
    bool isOpen() const override;
    // Every event, then the stop check: a stop that came while an event
    // was read ends the reading at that event.
    void readNext() override;
    void raiseError(std::string const& message) override;
    bool hasError() const override { return eventKind == EventKind::Error; }
    std::string errorString() const override { return errorMessage; }
    bool atEnd() const override { return hasError() || documentEnded; }
    std::string const& name() const override { return currentName; }
    GableTypes::Value const& value() const override { return currentValue; }
    std::string const& comment() const override { return textBuffer; }
    GableTypes::Value peekValue() override;
    bool isStartElement() const override { return eventKind == EventKind::StartElement; }
    bool isEndElement() const override;
    bool isData() const override;
    bool isComment() const override { return eventKind == EventKind::Comment; }
    Attributes const& attributes() const override { return m_attributes; }
    bool readRaw(char** data, std::size_t* size) override;
    std::string locationMessage() const override;
    bool openSceneInternal(char const* rootName) override;

    bool readNextXML();

    int getChar();
    int peekChar();
    int getEscapedChar();
    bool parseText();
    int ignoreDefinition();
    static bool isWhiteSpace(int c);
    static bool isValidElementFirstCharacter(int c);
    static bool isValidElementNextCharacter(int c);
    void parseCurrentNode();
    void parseOpeningXMLElement();
    void parseClosingXMLElement();
    void parseCommentOrCDATA();

    EventKind kind() const { return eventKind; }

private:
    void readNextEvent();
    struct SaveSlot {
        std::streampos position = std::streampos(-1);
        EventKind eventKind = EventKind::None;
        std::string textBuffer;
        bool endPending = false;
        std::vector<std::string> elementStack;
        // The current event as it was: a node that reads its element again
        // after a look-ahead reads its own name and attributes.
        std::string currentName;
        GableTypes::Value currentValue;
        Attributes attributes;
        uint64_t line = 0;
        uint64_t column = 0;
    };

    static bool isWideWhiteSpace(int c);
    // Logs, once per reader, that a CDATA section starting at that line
    // (counted from 0) was passed over.
    void reportIgnoredCData(uint64_t startLine);
    // The bytes waiting in the stream buffer's get area (none when the
    // buffer keeps none or the stream is missing). Runs of bytes that need
    // no decoding are taken from there in one step.
    std::string_view waitingBytes() const;
    // Takes count of the waiting bytes, which start at bytes, keeping the
    // line and column as getChar does (a run of name bytes holds no line
    // feed to look for).
    void skipWaitingBytes(char const* bytes, std::size_t count, bool lineFeedsPossible = true);
    // How many bytes a text of that size may still grow by in one step: up
    // to the first byte over the value-size bound, at which tooLarge stops.
    std::size_t growthLimit(std::size_t size) const;
    // Reads the name bytes that follow into name; false, with an error
    // raised, when it grows too large.
    bool readName(std::string& name);
    // True, with an error raised, when a text being read grew beyond the
    // value-size bound.
    bool tooLarge(std::size_t size);
    int64_t tell() const;
    void finishEndElement();
    bool readAttribute(int first);

    EventKind eventKind = EventKind::None;
    bool openFlag = false;
    bool documentEnded = false;
    bool endPending = false;
    std::vector<std::string> elementStack;
    std::string currentName;
    GableTypes::Value currentValue;
    Attributes m_attributes;
    std::string textBuffer;
    std::string errorMessage;
    uint64_t line = 0;
    uint64_t column = 0;
    // Not part of the saved state: a section read again after a restore is
    // not reported again.
    bool cdataReported = false;
    SaveSlot saveSlot;
};

} // namespace GableIO
