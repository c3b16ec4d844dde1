/*
 * Exercises the buffered file streams against real files in the temporary folder. Plain standard
 * streams prepare and read back the content, so the class under test is not checked by itself. The
 * tests cover opening and its log lines, moving the read and write positions inside and outside
 * the buffer, and what reaches the disk before and after close. Log checks depend on clearing the
 * shared capture first.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>

#include "gableio/filestreams.h"
#include "testsupport.h"

using GableIO::FileIStream;
using GableIO::FileOStream;
using namespace GableIOTest;

namespace {

std::string slurp(std::filesystem::path const& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(std::filesystem::path const& p, std::string const& data)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

// The descriptor flags of this process's open descriptor on `p`, -1 when
// it has none.
int descriptorFlags(std::filesystem::path const& p)
{
    std::error_code ec;
    // The links under /proc/self/fd show resolved paths, so the name must be resolved as well
    // before the two can be equal.
    auto const target = std::filesystem::canonical(p, ec);
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == target)
            return ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    }
    return -1;
}

} // namespace

TEST(FileStreams, OpenFilesAreNotInheritedByChildPrograms)
{
    auto const path = tempDir() / "inherited.lybin";
    {
        // The writer is closed before the reader opens the same file; otherwise descriptorFlags
        // might find the wrong descriptor.
        FileOStream out(path.string());
        ASSERT_TRUE(out.is_open());
        int const flags = descriptorFlags(path);
        ASSERT_NE(flags, -1);
        // With this flag the kernel closes the descriptor when the process executes another
        // program.
        EXPECT_TRUE(flags & FD_CLOEXEC);
    }
    FileIStream in(path.string());
    ASSERT_TRUE(in.is_open());
    int const flags = descriptorFlags(path);
    ASSERT_NE(flags, -1);
    EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(FileStreams, OpenFailuresAreLogged)
{
    LogCapture::instance().clear();
    std::string missing = (tempDir() / "does-not-exist.lybin").string();
    FileIStream in(missing);
    EXPECT_FALSE(in.is_open());
    EXPECT_FALSE(in.good());
    EXPECT_TRUE(LogCapture::instance().contains("FileIStream::FileIStream : could not open " + missing + ", in rb mode", Debug));
    // 2 is ENOENT, no such file or directory.
    EXPECT_TRUE(LogCapture::instance().contains("FileIStream::FileIStream : errno = 2, _doserrno = 0", Debug));

    // A lone continuation byte is not valid UTF-8; such a name must give a closed stream, not an
    // exception.
    FileIStream invalid(std::string("\x80", 1));
    EXPECT_FALSE(invalid.is_open());
    FileOStream out((tempDir() / "no-such-dir" / "x").string());
    EXPECT_FALSE(out.is_open());
    EXPECT_TRUE(LogCapture::instance().contains(
        "FileOStream::FileOStream : could not open " + (tempDir() / "no-such-dir" / "x").string() + ", in wb mode", Debug));
}

TEST(FileStreams, Utf8NamesAndSmallFiles)
{
    // The escapes are the UTF-8 forms of an e with grave accent and the euro sign.
    std::filesystem::path p = tempDir() / "sc\xC3\xA8ne-\xE2\x82\xAC.txt";
    spit(p, "abc");
    FileIStream in(p.string());
    ASSERT_TRUE(in.is_open());
    EXPECT_EQ(in.fileSize(), 3);
    char buf[8];
    // Asking for more than the file holds delivers the 3 bytes there are and sets the end state.
    in.read(buf, 8);
    EXPECT_EQ(in.gcount(), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_TRUE(in.eof());
}

TEST(FileStreams, InputPositioning)
{
    std::string data(100000, '\0');
    // The i / 256 term shifts each row of 256 bytes, so neighbouring rows differ: byte 0 is 0 and
    // byte 256 is 1.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 256);
    std::filesystem::path p = tempDir() / "positions.bin";
    spit(p, data);
    FileIStream in(p.string());
    char buf[10];
    in.read(buf, 10);
    EXPECT_EQ(in.tellg(), std::streampos(10));
    struct Case {
        std::streamoff target;
    };
    // Targets lie on both sides of 64 KiB and in both directions. The last read ends exactly at
    // 100000, the end of the file, and must still succeed.
    for (Case c : {Case{5}, Case{70000}, Case{65540}, Case{3}, Case{99990}}) {
        SCOPED_TRACE(c.target);
        in.seekg(c.target);
        ASSERT_TRUE(in.good());
        EXPECT_EQ(in.tellg(), std::streampos(c.target));
        in.read(buf, 10);
        EXPECT_EQ(std::string(buf, 10), data.substr(std::size_t(c.target), 10));
    }
    // The position is 100000 after the loop, so four back is 99996.
    in.seekg(-4, std::ios_base::cur);
    in.read(buf, 4);
    EXPECT_EQ(std::string(buf, 4), data.substr(99996, 4));
    in.seekg(0, std::ios_base::end);
    EXPECT_TRUE(in.fail());
    // tellg returns -1 on a failed stream whatever the position was.
    EXPECT_EQ(in.tellg(), std::streampos(-1));
    // Positions taken from a damaged file, the extremes too, fail the seek.
    const std::streamoff lowest = std::numeric_limits<std::streamoff>::min();
    const std::streamoff highest = std::numeric_limits<std::streamoff>::max();
    struct Far {
        std::streamoff off;
        std::ios_base::seekdir dir;
    };
    for (Far f : {Far{lowest, std::ios_base::beg}, Far{-1, std::ios_base::beg}, Far{lowest, std::ios_base::cur},
                  Far{highest, std::ios_base::cur}}) {
        SCOPED_TRACE(f.off);
        // A new stream for each case, because the failure of one seek would stay set for the next.
        FileIStream far(p.string());
        // Reading moves the position to 10, so adding the highest offset to it would overflow; the
        // seek must fail without wrapping round to some valid place.
        far.read(buf, 10);
        far.seekg(f.off, f.dir);
        EXPECT_TRUE(far.fail());
    }
}

TEST(FileStreams, OutputBufferingAndPatching)
{
    std::filesystem::path p = tempDir() / "out.bin";
    {
        FileOStream out(p.string());
        ASSERT_TRUE(out.is_open());
        std::string block(70000, 'x');
        out.write(block.data(), std::streamsize(block.size()));
        // Only the first full 64 KiB have been written so far; the other 4464 bytes wait in the
        // buffer until the stream is destroyed.
        EXPECT_EQ(std::filesystem::file_size(p), 65536u);
    }
    EXPECT_EQ(std::filesystem::file_size(p), 70000u);
    {
        FileOStream out(p.string(), std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
        out.write("0123456789", 10);
        EXPECT_EQ(out.tellp(), std::streampos(10));
        // Going back overwrites in place and does not shorten: X lands at 2 and the line feed at
        // 3, and the six digits after them stay.
        out.seekp(2);
        out.put('X');
        EXPECT_EQ(out.tellp(), std::streampos(3));
        out.put('\n');
    }
    EXPECT_EQ(slurp(p), "01X\n456789");
    {
        // Patching a field far behind the buffer goes through the file.
        FileOStream out(p.string());
        std::string block(100000, 'y');
        out.write(block.data(), std::streamsize(block.size()));
        out.seekp(10);
        out.write("ZZ", 2);
        // After the patch the position must return to the old end by number, since seeking from
        // the end is refused, as the next seek shows. The three bytes then make the size 100003.
        out.seekp(100000);
        out.write("end", 3);
        out.seekp(0, std::ios_base::end);
        // The failed seek comes last on purpose: the data written before it must still reach the
        // file when the stream is destroyed.
        EXPECT_TRUE(out.fail());
    }
    std::string got = slurp(p);
    ASSERT_EQ(got.size(), 100003u);
    EXPECT_EQ(got.substr(8, 6), "yyZZyy");
    EXPECT_EQ(got.substr(100000), "end");
}

TEST(FileStreams, CloseAndFullDisk)
{
    std::filesystem::path p = tempDir() / "closed.bin";
    FileOStream out(p.string());
    out << "data";
    EXPECT_TRUE(out.close());
    EXPECT_FALSE(out.is_open());
    // Closing twice is allowed and reports success again.
    EXPECT_TRUE(out.close());
    out << "more";
    EXPECT_FALSE(out.good());
    // Read while the stream object still exists, so the content shows what close wrote, without
    // help from the destructor.
    EXPECT_EQ(slurp(p), "data");

    if (std::filesystem::exists("/dev/full")) {
        FileOStream full("/dev/full");
        ASSERT_TRUE(full.is_open());
        full << "lost";
        // Four bytes fit in the buffer, so the full disk is noticed only when flush writes them
        // out.
        full.flush();
        EXPECT_FALSE(full.good());
        EXPECT_FALSE(full.close());
    }
}
