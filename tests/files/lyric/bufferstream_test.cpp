/*
 * Checks an in-memory stream whose bytes can be handed over as a char vector. The tests write,
 * read or seek, then compare the vector taken with getBufferAndClear, or the positions, with
 * literal values. Reading and writing keep separate positions in the same bytes, and the write
 * position decides where the taken vector ends. A read that meets the end puts the stream in a
 * failed state, so the tests call clear before they write again.
 */
#include "files/lyric/bufferstream.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace
{
std::vector<char> bytes(const std::string& s)
{
    return std::vector<char>(s.begin(), s.end());
}

std::string readAll(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

TEST(BufferStream, NewStreamTakesNothing)
{
    BufferStream s;
    EXPECT_TRUE(s.getBufferAndClear().empty());
    EXPECT_EQ(s.get(), std::char_traits<char>::eof());
}

TEST(BufferStream, WritesGrowAndBufferIsTakenOnce)
{
    BufferStream s;
    const std::string text = "0123456789abcdefghij"; // 20 bytes: beyond the first 16
    s << text;
    EXPECT_EQ(s.getBufferAndClear(), bytes(text));
    // Empty and writable again afterwards.
    EXPECT_TRUE(s.getBufferAndClear().empty());
    s << "xyz";
    EXPECT_EQ(s.getBufferAndClear(), bytes("xyz"));
}

TEST(BufferStream, LargeWritesKeepEveryByte)
{
    BufferStream s;
    std::string text;
    // 7 and 256 share no factor, so the text runs through all 256 byte values, among them 0 and
    // 0xFF, which must not pass for a terminator or for the end of file.
    for (int i = 0; i < 100000; ++i)
        text.push_back(static_cast<char>(i * 7));
    s.write(text.data(), static_cast<std::streamsize>(text.size()));
    EXPECT_EQ(readAll(s), text);
    // Reading does not consume: the read position stands at the end here, yet the whole text is
    // still taken.
    EXPECT_EQ(s.getBufferAndClear(), bytes(text));
}

TEST(BufferStream, SeekingWriteBackTruncatesTakenBuffer)
{
    BufferStream s;
    s << "0123456789";
    s.seekp(4);
    ASSERT_TRUE(s.good());
    EXPECT_EQ(s.tellp(), std::streampos(4));
    EXPECT_EQ(s.getBufferAndClear(), bytes("0123"));
}

TEST(BufferStream, OverwriteAfterSeek)
{
    BufferStream s;
    s << "0123456789";
    s.seekp(2);
    s << "ab";
    s.seekp(0, std::ios_base::cur);
    EXPECT_EQ(s.tellp(), std::streampos(4));
    // Back to the written end before taking. With the write position left at 4, the vector would
    // stop after "01ab".
    s.seekp(10);
    EXPECT_EQ(s.getBufferAndClear(), bytes("01ab456789"));
}

TEST(BufferStream, ReadsGivenBytesThenAppends)
{
    BufferStream s(bytes("abc"));
    EXPECT_EQ(s.get(), 'a');
    EXPECT_EQ(s.get(), 'b');
    EXPECT_EQ(s.get(), 'c');
    EXPECT_EQ(s.get(), std::char_traits<char>::eof());
    // The failed get set eofbit and failbit, and put writes nothing until they are cleared.
    s.clear();
    s.put('d');
    EXPECT_EQ(s.getBufferAndClear(), bytes("abcd"));

    const std::vector<char> source = bytes("xy");
    BufferStream copied(source);
    EXPECT_EQ(readAll(copied), "xy");
}

TEST(BufferStream, ReadEndFollowsWrites)
{
    BufferStream s;
    s << "hello";
    std::string word;
    s >> word;
    EXPECT_EQ(word, "hello");
    s.clear();
    s << " world and more bytes than sixteen";
    EXPECT_EQ(readAll(s), " world and more bytes than sixteen");
}

TEST(BufferStream, InvalidSeeksFailWithoutMoving)
{
    BufferStream s;
    s << "0123456789";
    // Seeking on the buffer itself shows the plain result of -1 and leaves the stream's state
    // good, so the get at the end of the test still works.
    auto* buf = s.buffer();
    struct Case {
        const char* what;
        std::streamoff offset;
        std::ios_base::seekdir dir;
        std::ios_base::openmode which;
    };
    const Case cases[] = {
        {"read past written", 11, std::ios_base::beg, std::ios_base::in},
        {"read before start", -1, std::ios_base::beg, std::ios_base::in},
        {"read relative to end", 0, std::ios_base::end, std::ios_base::in},
        {"write relative to end", 0, std::ios_base::end, std::ios_base::out},
        {"both areas at once", 0, std::ios_base::beg, std::ios_base::in | std::ios_base::out},
        {"write before start", -20, std::ios_base::cur, std::ios_base::out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(buf->pubseekoff(c.offset, c.dir, c.which), std::streampos(std::streamoff(-1)));
    }
    // Nothing moved: the read position is at 0 and the write position at 10.
    EXPECT_EQ(buf->pubseekoff(0, std::ios_base::cur, std::ios_base::in), std::streampos(0));
    EXPECT_EQ(buf->pubseekoff(0, std::ios_base::cur, std::ios_base::out), std::streampos(10));
    // Position 10, just behind the last byte, is a valid read position; 11 in the table above is
    // not.
    EXPECT_EQ(buf->pubseekpos(10, std::ios_base::in), std::streampos(10));
    EXPECT_EQ(buf->pubseekpos(3, std::ios_base::in), std::streampos(3));
    EXPECT_EQ(s.get(), '3');
}
