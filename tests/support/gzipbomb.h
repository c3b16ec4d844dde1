#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

// A gzip stream of `prefix`, then `repeat` times the block `fill`, then
// `suffix`, made without ever holding the inflated bytes: each piece is
// deflated once behind a full flush (so it refers to nothing before it) and
// the compressed fill is repeated. A few MB inflate to gigabytes.
inline std::string gzipBomb(const std::string& prefix, const std::string& fill, uint64_t repeat,
                            const std::string& suffix)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    auto deflatePiece = [&z](const std::string& in, int flush) {
        std::string out;
        std::vector<unsigned char> buffer(1 << 16);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z.avail_in = static_cast<uInt>(in.size());
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
        return out;
    };
    const std::string head = deflatePiece(prefix, Z_FULL_FLUSH);
    const std::string body = deflatePiece(fill, Z_FULL_FLUSH);
    const std::string tail = deflatePiece(suffix, Z_FINISH);
    deflateEnd(&z);

    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(prefix.data()), static_cast<uInt>(prefix.size()));
    const uLong fillCrc = crc32(0L, reinterpret_cast<const Bytef*>(fill.data()), static_cast<uInt>(fill.size()));
    for (uint64_t i = 0; i < repeat; ++i)
        crc = crc32_combine(crc, fillCrc, static_cast<z_off_t>(fill.size()));
    crc = crc32_combine(crc, crc32(0L, reinterpret_cast<const Bytef*>(suffix.data()), static_cast<uInt>(suffix.size())),
                        static_cast<z_off_t>(suffix.size()));
    const uint64_t size = prefix.size() + repeat * fill.size() + suffix.size();

    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
    out.reserve(out.size() + head.size() + body.size() * repeat + tail.size() + 8);
    out += head;
    for (uint64_t i = 0; i < repeat; ++i)
        out += body;
    out += tail;
    for (uint64_t v : {static_cast<uint64_t>(crc), size})
        for (int k = 0; k < 4; ++k)
            out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    return out;
}
