#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace GableIO {

// An input stream over a file named by a UTF-8 path, read through a 64 KiB
// buffer of its own. Positioning inside the buffer costs no system call;
// positioning relative to the end is not supported.
class FileIStream : public std::istream {
public:
    class StreamBuf : public std::streambuf {
    public:
        StreamBuf(FILE* file, std::size_t bufferSize, std::size_t putbackSize);
        ~StreamBuf() override;

        StreamBuf(StreamBuf const&) = delete;
        StreamBuf& operator=(StreamBuf const&) = delete;

        // The position of the next byte, or -1 after a failed positioning.
        pos_type curPos() const;

    protected:
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode mode) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override;
        int_type underflow() override;

    private:
        FILE* m_file;
        std::size_t m_putbackSize;
        std::vector<char> m_buffer;
        int64_t m_filePos = 0;
        std::mbstate_t m_state{};
    };

    // The mode plays no part: the file is always read in binary mode.
    FileIStream(std::string const& path, std::ios_base::openmode mode = std::ios_base::in | std::ios_base::binary);
    ~FileIStream() override;

    FileIStream(FileIStream const&) = delete;
    FileIStream& operator=(FileIStream const&) = delete;

    bool is_open() const { return m_file != nullptr; }
    // Size of the file in bytes, -1 when unknown.
    int64_t fileSize() const;

private:
    FILE* m_file = nullptr;
    StreamBuf* m_buf = nullptr;
};

// An output stream over a file named by a UTF-8 path, written through a
// 64 KiB buffer; a writer can seek back into the buffer to patch a field
// without touching the file. The file is always created or emptied.
class FileOStream : public std::ostream {
public:
    class StreamBuf : public std::streambuf {
    public:
        StreamBuf(FILE* file, std::size_t bufferSize);
        ~StreamBuf() override;

        StreamBuf(StreamBuf const&) = delete;
        StreamBuf& operator=(StreamBuf const&) = delete;

        // Writes the waiting bytes; flushFile also flushes the C handle when
        // something was written.
        bool writeToFile(bool flushFile);
        pos_type curPos() const;
        // The errno of the last failed write or flush, 0 when none failed.
        int lastError() const { return m_error; }

    protected:
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode mode) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override;
        int sync() override;
        int overflow(int c) override;

    private:
        // Writes out pbase() .. max(pptr, highWater); false on a write error.
        bool writeOut(bool* wrote = nullptr);

        FILE* m_file;
        std::vector<char> m_buffer;
        char* m_highWater;
        int64_t m_filePos = 0;
        std::mbstate_t m_state{};
        int m_error = 0;
    };

    // Binary mode when mode holds std::ios_base::binary, text mode otherwise.
    FileOStream(std::string const& path,
                std::ios_base::openmode mode = std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    // Writes into a descriptor opened for writing, which the stream then owns
    // (closed with it, also when it cannot be taken).
    FileOStream(int descriptor, std::ios_base::openmode mode);
    ~FileOStream() override;

    FileOStream(FileOStream const&) = delete;
    FileOStream& operator=(FileOStream const&) = delete;

    bool is_open() const { return m_file != nullptr; }
    // Flushes, releases the buffer and closes the file; later writes fail.
    // False when the waiting bytes could not all be written or the close
    // failed (nothing happens, and true is returned, on a closed stream).
    bool close();
    // The errno of the last failure (opening, writing, flushing, closing),
    // 0 when nothing failed.
    int lastError() const;

private:
    void attach(FILE* file);

    FILE* m_file = nullptr;
    StreamBuf* m_buf = nullptr;
    int m_error = 0;
};

} // namespace GableIO
