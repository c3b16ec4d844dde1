/*
 * Runs generated data through CompressorStream into memory and back through DecompressorStream,
 * and compares the result with the source. The compressor must be closed, flushed or destroyed
 * before its output is complete, so the helper reads the output only after the stream's block has
 * ended. Other tests cut, damage or extend the compressed bytes, refuse them at the target, or
 * move the read position, and check both what is still readable and how the stream reports the
 * trouble.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <zlib.h>

#include "gableio/compressordevice.h"
#include "testsupport.h"

using GableIO::CompressorStream;
using GableIO::DecompressorStream;

namespace {

std::string compress(std::string const& data)
{
    std::ostringstream out;
    {
        // The block ends the compressor's life before out is read; without it the tail of the gzip
        // data could be missing.
        CompressorStream z(&out);
        z.write(data.data(), std::streamsize(data.size()));
    }
    return out.str();
}

std::string inflateAll(std::istream& in)
{
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    uint32_t state = 7;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        // In each run of 97 bytes the first 60 are repeating letters from a to g and the other 37
        // are pseudo-random, so the data compress, but not to almost nothing. The fixed seed makes
        // each run of the tests use the same bytes.
        s[i] = static_cast<char>((i % 97 < 60) ? 'a' + (i % 7) : (state >> 16));
    }
    return s;
}

// An output that refuses every byte, as a full disk does.
class FullBuf : public std::streambuf {
protected:
    int overflow(int) override { return traits_type::eof(); }
    // A count of 0 says that nothing was taken, which an ostream turns into its bad state.
    std::streamsize xsputn(char const*, std::streamsize) override { return 0; }
};

} // namespace

TEST(CompressedStreams, RoundTripSizes)
{
    for (std::size_t n : {std::size_t(0), std::size_t(65536), std::size_t(3) << 20}) {
        SCOPED_TRACE(n);
        std::string data = pattern(n);
        std::string gz = compress(data);
        // Empty data must give a gzip header too, so the two magic bytes are checked for size 0 as
        // well.
        ASSERT_GE(gz.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1F);
        EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8B);
        std::istringstream in(gz);
        DecompressorStream unz(&in);
        EXPECT_EQ(inflateAll(unz), data);
    }
}

TEST(CompressedStreams, FlushEndsTheStream)
{
    std::ostringstream out;
    CompressorStream z(&out);
    z << "abc";
    z.flush();
    z.flush(); // harmless
    EXPECT_TRUE(z.good());
    // This copy is taken before the late write, so it holds exactly what the first flush finished.
    std::string once = out.str();
    z << "more";
    z.flush();
    // The first flush ended the gzip member, so later data have nowhere to go and must fail the
    // stream.
    EXPECT_FALSE(z.good());
    EXPECT_FALSE(z.close());
    std::istringstream in(once);
    DecompressorStream unz(&in);
    EXPECT_EQ(inflateAll(unz), "abc");
}

TEST(CompressedStreams, FailingTargetIsReported)
{
    FullBuf full;
    std::ostream target(&full);
    CompressorStream z(&target);
    std::string data = pattern(200000);
    // 200000 bytes are too many to be held back, so the refusal shows during the write and not
    // only at close.
    z.write(data.data(), std::streamsize(data.size()));
    EXPECT_FALSE(z.good());
    EXPECT_FALSE(z.close());

    // Small data only reaches the target when the stream is finished.
    FullBuf full2;
    std::ostream target2(&full2);
    CompressorStream z2(&target2);
    z2 << "tiny";
    EXPECT_TRUE(z2.good());
    EXPECT_FALSE(z2.close());
}

TEST(CompressedStreams, TruncatedAndTrailingInput)
{
    std::string data = pattern(300000);
    std::string gz = compress(data);
    std::istringstream cut(gz.substr(0, gz.size() / 2));
    DecompressorStream unz(&cut);
    std::string got = inflateAll(unz);
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), data.size());
    // A cut stream may give less, but what it gives must be a true beginning of the source.
    EXPECT_EQ(got, data.substr(0, got.size()));

    // Bytes after the gzip member end the data; reading terminates.
    std::istringstream trailing(compress("first") + compress("second") + "junk");
    DecompressorStream t(&trailing);
    EXPECT_EQ(inflateAll(t), "first");

    // The explicit length of 19 keeps the zero byte, at which a plain C string would end. The
    // ten-byte gzip header takes the four leading bytes and the next six letters; the rest is read
    // as deflate data.
    std::istringstream garbage(std::string("\x1F\x8B\x08\x00garbage-garbage", 19));
    DecompressorStream g(&garbage);
    EXPECT_EQ(inflateAll(g), "");
}

TEST(CompressedStreams, DamagedDataSayWhy)
{
    // Damaged data give what inflated before the damage, never all of it,
    // and the stream keeps zlib's reason; data that merely end early keep
    // none.
    std::string const data = pattern(300000);
    std::string const small = "<lyricroot version=\"12.2.8\"/>";
    auto damaged = [](std::string gz, std::size_t from, std::size_t count) {
        // XOR with a nonzero value changes the byte whatever it was, so the damage is certain.
        for (std::size_t i = from; i < from + count; ++i)
            gz[i] = static_cast<char>(gz[i] ^ 0x5A);
        return gz;
    };
    std::string const gz = compress(data);
    std::string const gzSmall = compress(small);
    struct Case {
        char const* what;
        std::string bytes;
        std::string const& source;
        // An empty text means damaged with some reason, without fixing which one; it is used where
        // zlib's message depends on the bytes hit.
        char const* damage; // null: not damaged
    };
    // A gzip member ends with a four-byte check sum and a four-byte length, so size - 8 is the
    // first byte of the check sum.
    Case const cases[] = {
        {"check sum", damaged(gz, gz.size() - 8, 1), data, "incorrect data check"},
        {"check sum of a small document", damaged(gzSmall, gzSmall.size() - 8, 1), small, "incorrect data check"},
        {"deflate data", damaged(gz, gz.size() / 2, 64), data, ""},
        {"cut short", gz.substr(0, gz.size() / 2), data, nullptr},
        {"intact", gz, data, nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream in(c.bytes);
        DecompressorStream unz(&in);
        std::string const got = inflateAll(unz);
        // Damaged deflate data may inflate to wrong bytes before zlib sees it.
        if (!c.damage || *c.damage) {
            EXPECT_EQ(got, c.source.substr(0, got.size()));
        }
        if (!c.damage) {
            EXPECT_EQ(unz.damage(), "");
            continue;
        }
        // Even when only the check sum is wrong and all data could be inflated, the reader must
        // not get the whole, or it would take the document for complete.
        EXPECT_LT(got.size(), c.source.size());
        EXPECT_NE(unz.damage(), "");
        if (*c.damage) {
            EXPECT_EQ(unz.damage(), c.damage);
        }
    }
}

TEST(CompressedStreams, PutbackAcrossRefillAndZlibHeader)
{
    std::string data = pattern(70000);
    std::istringstream in(compress(data));
    DecompressorStream unz(&in);
    // 65540 is four bytes past 64 KiB, so eight steps back cross that boundary and end at 65532.
    std::string head(65540, '\0');
    unz.read(head.data(), std::streamsize(head.size()));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(unz.unget()) << i;
    char c = 0;
    unz.get(c);
    EXPECT_EQ(c, data[65540 - 8]);

    // A zlib-wrapped stream is inflated as well.
    uLongf size = compressBound(data.size());
    std::string z(size, '\0');
    ASSERT_EQ(::compress(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<Bytef const*>(data.data()), data.size()), Z_OK);
    z.resize(size);
    std::istringstream zin(z);
    DecompressorStream zu(&zin);
    EXPECT_EQ(inflateAll(zu), data);
}

TEST(CompressedStreams, DecompressorIsPositionable)
{
    std::string data = pattern(400000);
    std::istringstream in(compress(data));
    DecompressorStream unz(&in);
    char buf[16];
    unz.read(buf, 10);
    EXPECT_EQ(unz.tellg(), std::streampos(10));
    struct Case {
        std::streamoff target;
    };
    // The targets alternate between backward and forward, near and far, since going back in
    // compressed data is harder than reading on.
    Case cases[] = {{5}, {300000}, {20}, {399990}, {0}, {131072}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.target);
        unz.seekg(c.target);
        ASSERT_TRUE(unz.good());
        EXPECT_EQ(unz.tellg(), std::streampos(c.target));
        unz.read(buf, 10);
        EXPECT_EQ(std::string(buf, 10), data.substr(std::size_t(c.target), 10));
    }
    // The data end at 400000, so this target cannot be reached.
    unz.seekg(500000);
    EXPECT_TRUE(unz.fail());
    // Without clearing, the failure of the last seek would hide whether seeking from the end fails
    // by itself.
    unz.clear();
    unz.seekg(0, std::ios_base::end);
    EXPECT_TRUE(unz.fail());
}
