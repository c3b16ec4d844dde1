#pragma once

#include <algorithm>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include <Iex.h>
#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>

// The EXR library's stream interfaces over the engine's file streams.
class ExrOStream : public Imf::OStream
{
public:
    ExrOStream(std::ostream& stream, const std::string& name) : Imf::OStream(name.c_str()), m_stream(stream) {}

    void write(const char c[], int n) override
    {
        m_stream.write(c, n);
        if (!m_stream.good())
            throw Iex::IoExc("could not write the output file");
    }
    uint64_t tellp() override { return static_cast<uint64_t>(m_stream.tellp()); }
    void seekp(uint64_t pos) override
    {
        m_stream.seekp(static_cast<std::streamoff>(pos));
        if (!m_stream.good())
            throw Iex::IoExc("could not seek in the output file");
    }

private:
    std::ostream& m_stream;
};

class ExrIStream : public Imf::IStream
{
public:
    ExrIStream(std::istream& stream, const std::string& name) : Imf::IStream(name.c_str()), m_stream(stream) {}

    bool read(char c[], int n) override
    {
        m_stream.read(c, n);
        if (m_stream.gcount() != n)
            throw Iex::InputExc("unexpected end of file");
        return m_stream.peek() != std::char_traits<char>::eof();
    }
    uint64_t tellg() override { return static_cast<uint64_t>(m_stream.tellg()); }
    void seekg(uint64_t pos) override
    {
        m_stream.clear();
        m_stream.seekg(static_cast<std::streamoff>(pos));
    }
    void clear() override { m_stream.clear(); }

private:
    std::istream& m_stream;
};

// A tiled file read by scan lines holds a whole row of tiles at once: the
// data window's width (rounded up to whole tiles) times the tile height.
// The tile size is the file's own; a row of tiles beyond a gigabyte raises
// an input error naming the file rather than an allocation of that size.
inline void checkTileSize(const Imf::InputFile& file, const std::string& name)
{
    const Imf::Header& header = file.header();
    if (!header.hasTileDescription())
        return;
    const Imf::TileDescription& tiles = header.tileDescription();
    const Imath::Box2i window = header.dataWindow();
    uint64_t pixelBytes = 0;
    for (auto it = header.channels().begin(); it != header.channels().end(); ++it)
        pixelBytes += it.channel().type == Imf::HALF ? 2 : 4;
    const uint64_t width = static_cast<uint64_t>(static_cast<int64_t>(window.max.x) - window.min.x + 1);
    constexpr uint64_t limit = uint64_t(1) << 30;
    const bool large = tiles.xSize > limit || tiles.ySize > limit || pixelBytes > limit ||
                       (width + tiles.xSize) * pixelBytes > limit / std::max(1u, tiles.ySize);
    if (large)
        throw Iex::InputExc("the tiles of " + name + " (" + std::to_string(tiles.xSize) + " x " +
                            std::to_string(tiles.ySize) + " pixels) are too large to read");
}

// A scan line of an uncompressed file whose block holds fewer bytes than the
// line needs is not refused by the EXR library: it completes the line with
// whatever its line buffer held before. Every block of such a file must hold
// exactly its line; a damaged one raises an input error naming the file.
inline void checkUncompressedScanLines(const Imf::InputFile& file, const std::string& name)
{
    const Imf::Header& header = file.header();
    if (header.compression() != Imf::NO_COMPRESSION || header.hasTileDescription())
        return;
    const Imath::Box2i window = header.dataWindow();
    auto lineBytes = [&](int y) {
        int64_t bytes = 0;
        for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
            const Imf::Channel& c = it.channel();
            if (c.xSampling < 1 || c.ySampling < 1 || y % c.ySampling != 0)
                continue;
            // The sampled columns: multiples of the sampling within the window.
            auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
            const int64_t first = -floorDiv(-static_cast<int64_t>(window.min.x), c.xSampling);
            const int64_t last = floorDiv(window.max.x, c.xSampling);
            const int64_t size = c.type == Imf::HALF ? 2 : 4;
            if (last >= first)
                bytes += (last - first + 1) * size;
        }
        return bytes;
    };
    int64_t longest = 0;
    for (int y = window.min.y; y <= window.max.y; ++y)
        longest = std::max(longest, lineBytes(y));
    std::vector<char> block(static_cast<size_t>(longest) + 1);
    for (int y = window.min.y; y <= window.max.y; ++y) {
        int size = static_cast<int>(block.size());
        file.rawPixelDataToBuffer(y, block.data(), size);
        if (size != lineBytes(y))
            throw Iex::InputExc("scan line " + std::to_string(y) + " of " + name + " holds " + std::to_string(size) +
                                " bytes instead of " + std::to_string(lineBytes(y)));
    }
}
