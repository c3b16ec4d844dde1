#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gableio/gablewriter.h"

namespace GableIO {

// Writes the binary scene document encoding: little-endian records, skip
// offsets patched by seeking back when an element ends (over streams that
// report positions), and an optional index of the root's children.
class BinaryWriter : public Writer {
public:
    // index asks for the index marker and the root index; over a stream
    // that reports no positions neither is written.
    BinaryWriter(std::ostream* stream, bool index);
    ~BinaryWriter() override;

    bool isBinary() const override { return true; }
    bool openScene(char const* rootName) override;
    bool isOpen() const override { return m_open; }
    bool endElement() override;
    // A binary value as element content. Ends the attribute phase; refused
    // on a closed writer.
    bool writeRaw(char const* data, std::size_t size) override;
    bool startElementInternal(std::string const& name) override;
    bool addAttributeInternal(std::string const& name, GableTypes::Value const& value) override;
    bool addValueInternal(GableTypes::Value const& value) override;
    bool addCommentInternal(std::string const& text) override;
    bool closeSceneInternal() override;

    bool writeAttributeName(std::string const& name);
    void writeValue(GableTypes::Value const& value);
    // The first length bytes of text (all of it for 0), without a prefix.
    void writeString(std::string const& text, unsigned length);
    // A flop float list (tag 24). Only finite non-zero values whose binary
    // exponent the code can carry are accepted; false (nothing written)
    // for any other value or a negative count.
    bool writeFlopFloatList(float const* values, int count);
    void startWriteBits();
    void writeBits(uint64_t value, int bitCount);
    void endWriteBits();

    static int getArchEndianness() { return 1; }

private:
    struct IndexEntry {
        int64_t position;
        std::string elementName;
        std::string objectName;
    };

    int64_t tell();
    void checkStream();
    void writeByte(uint8_t b);
    void writeBytes(char const* data, std::size_t size);
    void writeU32(uint32_t v);
    void writeU64(uint64_t v);
    void writeI32(int32_t v);
    void writeF32(float v);
    void writeF64(double v);
    void writeLength(uint64_t length);
    void writeName(std::string const& name);

    std::ostream* m_stream;
    bool m_index;
    bool m_open = false;
    bool m_attributePhase = false;
    std::vector<std::string> m_elementNames;
    std::vector<int64_t> m_skipPositions;
    uint64_t m_bitBuffer = 0;
    int m_bitCount = -1;
    int64_t m_indexPlaceholder = -1;
    std::vector<IndexEntry> m_indexEntries;
};

} // namespace GableIO
