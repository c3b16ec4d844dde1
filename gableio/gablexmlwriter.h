#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "gableio/gablewriter.h"

namespace GableIO {

// Writes the XML scene document encoding, pretty-printed with one TAB per
// level, streaming: nothing of the document is kept but the names of the
// open elements. In fragment mode no declaration and no root are written.
class XmlWriter : public Writer {
public:
    // Writes every character to the target, the five XML specials as
    // entities. It has no storage of its own.
    class EscapingStreamBuf : public std::streambuf {
    public:
        explicit EscapingStreamBuf(std::ostream* target) : m_target(target) {}

    protected:
        int overflow(int c) override;

    private:
        std::ostream* m_target;
    };

    XmlWriter(std::ostream* stream, bool fragment);
    ~XmlWriter() override;

    bool openScene(char const* rootName) override;
    bool isOpen() const override { return openFlag; }
    bool endElement() override;
    bool writeRaw(char const* data, std::size_t size) override;
    bool writeXmlBlock(std::string const& block) override;
    void setFragment(bool fragment) override { this->fragment = fragment; }
    bool isFragment() const override { return fragment; }
    bool startElementInternal(std::string const& name) override;
    bool addAttributeInternal(std::string const& name, GableTypes::Value const& value) override;
    bool addValueInternal(GableTypes::Value const& value) override;
    bool addCommentInternal(std::string const& text) override;
    bool closeSceneInternal() override;

    void indent();
    void newLine();

private:
    void writeIndentation();
    void write(char const* text) { m_stream->write(text, static_cast<std::streamsize>(std::char_traits<char>::length(text))); }
    void write(std::string const& text) { m_stream->write(text.data(), static_cast<std::streamsize>(text.size())); }
    void put(char c) { m_stream->put(c); }
    std::size_t indentation() const;

    std::ostream* m_stream;
    bool openFlag = false;
    bool tagOpen = false;
    bool linePending = false;
    bool fragment = false;
    std::vector<std::string> elementStack;
    int itemsPerLine = 20;
    EscapingStreamBuf escapingBuf;
    std::ostream escapingStream;
};

} // namespace GableIO
