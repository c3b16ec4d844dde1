#include "gableio/gablebinarywriter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "gabletypes/gablelog.h"

namespace GableIO {

namespace {

template <typename T>
void toLittleEndian(T value, char* out)
{
    std::memcpy(out, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(out, out + sizeof(T));
}

} // namespace

BinaryWriter::BinaryWriter(std::ostream* stream, bool index) : m_stream(stream), m_index(index) {}

BinaryWriter::~BinaryWriter()
{
    if (m_open)
        closeScene();
}

int64_t BinaryWriter::tell()
{
    if (!m_stream || m_stream->fail())
        return -1;
    return static_cast<int64_t>(m_stream->tellp());
}

void BinaryWriter::checkStream()
{
    if (!m_stream || !m_stream->good())
        outputFailed = true;
}

void BinaryWriter::writeByte(uint8_t b)
{
    m_stream->put(static_cast<char>(b));
    checkStream();
}

void BinaryWriter::writeBytes(char const* data, std::size_t size)
{
    if (size == 0)
        return;
    m_stream->write(data, static_cast<std::streamsize>(size));
    checkStream();
}

void BinaryWriter::writeU32(uint32_t v)
{
    char b[4];
    toLittleEndian(v, b);
    writeBytes(b, 4);
}

void BinaryWriter::writeU64(uint64_t v)
{
    char b[8];
    toLittleEndian(v, b);
    writeBytes(b, 8);
}

void BinaryWriter::writeI32(int32_t v)
{
    char b[4];
    toLittleEndian(v, b);
    writeBytes(b, 4);
}

void BinaryWriter::writeF32(float v)
{
    char b[4];
    toLittleEndian(v, b);
    writeBytes(b, 4);
}

void BinaryWriter::writeF64(double v)
{
    char b[8];
    toLittleEndian(v, b);
    writeBytes(b, 8);
}

void BinaryWriter::writeLength(uint64_t length)
{
    if (length >= 1 && length <= 255) {
        writeByte(static_cast<uint8_t>(length));
    } else {
        writeByte(0);
        writeU32(static_cast<uint32_t>(length));
    }
}

void BinaryWriter::writeName(std::string const& name)
{
    std::size_t n = std::min<std::size_t>(name.size(), 255);
    writeByte(static_cast<uint8_t>(n));
    writeBytes(name.data(), n);
}

bool BinaryWriter::openScene(char const* rootName)
{
    if (m_open) {
        GABLE_LOG_TRACE("GableBinaryWriter::openScene error : scene already open");
        return false;
    }
    m_open = true;
    m_elementNames.clear();
    m_attributePhase = false;
    writeByte(0xFE);
    if (m_index) {
        // The index needs positions; a stream that reports none gets no
        // marker at all, rather than one pointing at position 0.
        if (tell() > 0) {
            writeByte(0xFC);
            m_indexPlaceholder = tell();
            writeU64(0);
        } else {
            m_index = false;
        }
    }
    if (byteCounter)
        byteCounter->fetch_add(6);
    bool ok = startElementInternal(rootName);
    GableTypes::Value version("12.2.8");
    if (byteCounter)
        byteCounter->fetch_add(uint64_t(version.size()) + 3);
    ok = addAttributeInternal("version", version) && ok;
    m_attributePhase = true;
    return ok;
}

bool BinaryWriter::startElementInternal(std::string const& name)
{
    if (outputFailed)
        return false;
    if (!m_open) {
        GABLE_LOG_TRACE("GableBinaryWriter::startElement error : scene not open or already closed");
        outputFailed = true;
        return false;
    }
    if (m_index && m_elementNames.size() == 1)
        m_indexEntries.push_back({tell(), name.substr(0, 255), std::string()});
    if (name.size() > 255)
        GABLE_LOG_TRACE("GableBinaryWriter::startElement warning : element name too long (max 255 bytes), truncated");
    writeByte(0x01);
    writeName(name);
    m_elementNames.push_back(name);
    m_attributePhase = true;
    if (m_skipPositions.empty() || (m_skipPositions.size() > 1 && m_skipPositions.back() < 0)) {
        m_skipPositions.push_back(-1);
    } else {
        int64_t p = tell();
        m_skipPositions.push_back(p);
        if (p > 0) {
            writeByte(0xFF);
            writeU64(~uint64_t(0));
        }
    }
    if (outputFailed) {
        GABLE_LOG_TRACE("GableBinaryWriter::startElement : Error writing file");
        return false;
    }
    return true;
}

bool BinaryWriter::writeAttributeName(std::string const& name)
{
    char const* error = nullptr;
    if (!m_open)
        error = "GableBinaryWriter::addAttributeName error : scene not open or already closed";
    else if (m_elementNames.empty())
        error = "GableBinaryWriter::addAttributeName error : outside scene root level";
    else if (!m_attributePhase)
        error = "GableBinaryWriter::addAttributeName error : must be called after elementStart and before any content or elementEnd";
    if (error) {
        GABLE_LOG_TRACE("{}", error);
        outputFailed = true;
        return false;
    }
    if (name.size() >= 256)
        GABLE_LOG_TRACE("GableBinaryWriter::addAttributeName warning : name longer than 255 characters");
    writeByte(0x04);
    writeName(name);
    if (outputFailed) {
        GABLE_LOG_TRACE("GableBinaryWriter::writeAttributeName : Error writing file");
        return false;
    }
    return true;
}

bool BinaryWriter::addAttributeInternal(std::string const& name, GableTypes::Value const& value)
{
    if (outputFailed)
        return false;
    bool written = writeAttributeName(name);
    if (written && m_index && m_elementNames.size() == 2 && name == "name" && !m_indexEntries.empty())
        m_indexEntries.back().objectName = value.toString(nullptr, 0, "\n");
    if (!written) {
        GABLE_LOG_TRACE("GableBinaryWriter::addAttribute : writeAttributeName returned an error");
        outputFailed = true;
        return false;
    }
    writeValue(value);
    if (outputFailed) {
        GABLE_LOG_TRACE("GableBinaryWriter::addAttribute : Error writing file");
        return false;
    }
    return true;
}

namespace {

// The number a value's length field would hold, without the 32-bit cut of
// Value::size.
uint64_t itemCount(GableTypes::Value const& value)
{
    using V = GableTypes::Value;
    switch (value.type()) {
    case V::String: return value.stringData().size();
    case V::Int32List: return value.int32Data().size();
    case V::Uint64List: return value.uint64Data().size();
    case V::FloatList: return value.floatData().size();
    case V::DoubleList: return value.doubleData().size();
    case V::Binary: return value.binaryData().size();
    default: return value.size();
    }
}

} // namespace

void BinaryWriter::writeValue(GableTypes::Value const& value)
{
    using V = GableTypes::Value;
    if (value.type() == V::TableList) {
        GABLE_LOG_ERROR("GableBinaryWriter::writeValue error : cannot write table list directly");
        return;
    }
    if (value.size() < 1) {
        writeByte(23);
        return;
    }
    // Lengths are stored in 32 bits: a longer value cannot be described.
    if (itemCount(value) > UINT32_MAX) {
        GABLE_LOG_ERROR("GableBinaryWriter::writeValue error : a value of {} items is larger than a document holds",
                        itemCount(value));
        outputFailed = true;
        return;
    }
    switch (value.type()) {
    case V::String: {
        std::string const& s = value.stringData();
        writeByte(14);
        writeLength(s.size());
        writeBytes(s.data(), s.size());
        break;
    }
    case V::Bool:
        writeByte(value.boolData() ? 9 : 10);
        break;
    case V::Int32List: {
        auto const& list = value.int32Data();
        if (list.size() == 1) {
            writeByte(8);
        } else {
            writeByte(13);
            writeLength(list.size());
        }
        for (int v : list)
            writeI32(v);
        break;
    }
    case V::Uint64List: {
        auto const& list = value.uint64Data();
        if (list.size() == 1) {
            writeByte(20);
        } else {
            writeByte(21);
            writeLength(list.size());
        }
        for (unsigned long long v : list)
            writeU64(v);
        break;
    }
    case V::FloatList: {
        auto const& list = value.floatData();
        if (list.size() == 1) {
            writeByte(6);
        } else {
            writeByte(11);
            writeLength(list.size());
        }
        if constexpr (std::endian::native == std::endian::little) {
            writeBytes(reinterpret_cast<char const*>(list.data()), list.size() * sizeof(float));
        } else {
            for (float v : list)
                writeF32(v);
        }
        break;
    }
    case V::DoubleList: {
        auto const& list = value.doubleData();
        if (list.size() == 1) {
            writeByte(7);
        } else {
            writeByte(12);
            writeLength(list.size());
        }
        if constexpr (std::endian::native == std::endian::little) {
            writeBytes(reinterpret_cast<char const*>(list.data()), list.size() * sizeof(double));
        } else {
            for (double v : list)
                writeF64(v);
        }
        break;
    }
    case V::Binary: {
        auto const& bytes = value.binaryData();
        writeByte(19);
        writeLength(bytes.size());
        writeBytes(bytes.data(), bytes.size());
        break;
    }
    case V::Color: {
        GableTypes::TriColor const& c = value.colorData();
        writeByte(22);
        writeByte(static_cast<uint8_t>(static_cast<int32_t>(c.space())));
        writeF32(c[0]);
        writeF32(c[1]);
        writeF32(c[2]);
        break;
    }
    default:
        writeByte(23);
        break;
    }
}

bool BinaryWriter::addValueInternal(GableTypes::Value const& value)
{
    if (outputFailed)
        return false;
    if (!m_open) {
        GABLE_LOG_TRACE("GableBinaryWriter::addValue error : scene not open or already closed");
        outputFailed = true;
        return false;
    }
    m_attributePhase = false;
    writeValue(value);
    if (outputFailed) {
        GABLE_LOG_TRACE("GableBinaryWriter::addValue : Error writing file");
        return false;
    }
    return true;
}

bool BinaryWriter::addCommentInternal(std::string const& text)
{
    if (outputFailed)
        return false;
    if (!m_open) {
        GABLE_LOG_TRACE("GableBinaryWriter::addCommentInternal error : scene not open or already closed");
        outputFailed = true;
        return false;
    }
    m_attributePhase = false;
    writeByte(0xFB);
    writeLength(text.size());
    writeBytes(text.data(), text.size());
    if (outputFailed) {
        GABLE_LOG_TRACE("GableBinaryWriter::addCommentInternal : Error writing file");
        return false;
    }
    return true;
}

bool BinaryWriter::endElement()
{
    if (outputFailed)
        return false;
    char const* error = nullptr;
    if (!m_open)
        error = "GableBinaryWriter::endElement error : scene not open or already closed";
    else if (m_elementNames.size() <= 1)
        error = "GableBinaryWriter::endElement error : already at scene root level";
    if (error) {
        GABLE_LOG_TRACE("{}", error);
        outputFailed = true;
        return false;
    }
    m_elementNames.pop_back();
    m_attributePhase = false;
    int64_t p = m_skipPositions.back();
    int64_t q = tell();
    if (p > 0 && q > 0 && p < q) {
        m_stream->seekp(p + 1);
        writeU64(static_cast<uint64_t>(q - p));
        m_stream->seekp(q);
        checkStream();
    }
    m_skipPositions.pop_back();
    writeByte(0x03);
    if (!m_stream->good()) {
        outputFailed = true;
        if (m_stream->bad() || m_stream->fail())
            GABLE_LOG_TRACE("GableBinaryWriter::endElement error : unable to seek through the output file");
        GABLE_LOG_TRACE("GableBinaryWriter::endElement : Error writing file");
        return false;
    }
    if (outputFailed) {
        GABLE_LOG_TRACE("GableBinaryWriter::endElement : Error writing file");
        return false;
    }
    return true;
}

bool BinaryWriter::closeSceneInternal()
{
    if (!m_open) {
        GABLE_LOG_TRACE("GableBinaryWriter::closeScene error : scene not open or already closed");
        return false;
    }
    if (m_elementNames.size() > 1) {
        GABLE_LOG_TRACE("GableBinaryWriter::closeScene error : elements still opened");
        m_open = false;
        outputFailed = true;
        return false;
    }
    writeByte(0x03);
    if (!m_elementNames.empty())
        m_elementNames.pop_back();
    if (!m_skipPositions.empty())
        m_skipPositions.pop_back();
    m_attributePhase = false;
    if (m_index) {
        int64_t indexPosition = tell();
        for (IndexEntry const& e : m_indexEntries) {
            if (e.position <= 0)
                continue;
            writeU64(static_cast<uint64_t>(e.position));
            writeName(e.elementName);
            writeU32(static_cast<uint32_t>(e.objectName.size()));
            writeBytes(e.objectName.data(), e.objectName.size());
        }
        writeU64(0);
        if (m_indexPlaceholder > 0 && indexPosition > 0) {
            int64_t end = tell();
            m_stream->seekp(m_indexPlaceholder);
            writeU64(static_cast<uint64_t>(indexPosition));
            m_stream->seekp(end);
            checkStream();
        }
    }
    m_open = false;
    // A document whose writes failed or were refused is not saved.
    bool streamOk = finishStream(m_stream);
    return streamOk && !outputFailed;
}

bool BinaryWriter::writeRaw(char const* data, std::size_t size)
{
    if (!data || outputFailed)
        return false;
    if (!m_open) {
        GABLE_LOG_TRACE("GableBinaryWriter::writeRaw error : scene not open or already closed");
        outputFailed = true;
        return false;
    }
    if (size == 0)
        return true;
    // The length field holds 32 bits: a larger block would be cut short.
    if (static_cast<uint64_t>(size) > UINT32_MAX) {
        GABLE_LOG_ERROR("GableBinaryWriter::writeRaw error : a block of {} bytes is larger than a document holds",
                        static_cast<uint64_t>(size));
        outputFailed = true;
        return false;
    }
    // Content ends the attribute phase: an attribute after it would be a
    // record the reader rejects.
    m_attributePhase = false;
    writeByte(19);
    writeLength(size);
    writeBytes(data, size);
    return !outputFailed;
}

void BinaryWriter::writeString(std::string const& text, unsigned length)
{
    std::size_t n = length == 0 ? text.size() : std::min<std::size_t>(length, text.size());
    writeBytes(text.data(), n);
}

void BinaryWriter::startWriteBits()
{
    m_bitBuffer = 0;
    m_bitCount = 0;
}

void BinaryWriter::writeBits(uint64_t value, int bitCount)
{
    m_bitBuffer = (m_bitBuffer << bitCount) | (value & ((uint64_t(1) << bitCount) - 1));
    m_bitCount += bitCount;
    while (m_bitCount >= 8) {
        writeByte(static_cast<uint8_t>(m_bitBuffer >> (m_bitCount - 8)));
        m_bitCount -= 8;
    }
}

void BinaryWriter::endWriteBits()
{
    if (m_bitCount > 0)
        writeByte(static_cast<uint8_t>(m_bitBuffer << (8 - m_bitCount)));
    m_bitCount = -1;
}

bool BinaryWriter::writeFlopFloatList(float const* values, int count)
{
    if (count < 0 || (count > 0 && !values))
        return false;
    for (int i = 0; i < count; ++i) {
        // The code has no form for zero, infinities, NaN or exponents
        // outside -127..128.
        if (!std::isfinite(values[i]) || values[i] == 0.0f)
            return false;
        int k = 0;
        std::frexp(values[i], &k);
        if (k < -127 || k > 128)
            return false;
    }
    writeByte(24);
    writeLength(static_cast<uint64_t>(count));
    if (count == 0)
        return !outputFailed;
    startWriteBits();
    uint32_t prevE = 0, prevC = 0;
    for (int i = 0; i < count; ++i) {
        int k = 0;
        double m = std::frexp(static_cast<double>(values[i]), &k);
        uint32_t e = static_cast<uint32_t>(k + 127);
        uint32_t u = static_cast<uint32_t>(std::fabs(m) * 16777216.0) - 0x800000u;
        if (m < 0)
            u |= 0x800000u;
        if (e == prevE) {
            int d = 0;
            while (d < 24 && (((u ^ prevC) >> (23 - d)) & 1u) == 0)
                ++d;
            if (d <= 4) {
                writeBits(1, 2);
                writeBits(u, 24);
            } else {
                writeBits(0, 2);
                writeBits(static_cast<uint64_t>(d), 5);
                if (d <= 22)
                    writeBits(u, 23 - d);
            }
        } else if (e == prevE + 1) {
            writeBits(2, 2);
            writeBits(0, 1);
            writeBits(u, 24);
        } else if (e + 1 == prevE) {
            writeBits(2, 2);
            writeBits(1, 1);
            writeBits(u, 24);
        } else {
            writeBits(3, 2);
            writeBits(e, 8);
            writeBits(u, 24);
        }
        prevE = e;
        prevC = u;
    }
    endWriteBits();
    return !outputFailed;
}

} // namespace GableIO
