#pragma once

#include <istream>
#include <ostream>
#include <string>

#include <Iex.h>
#include <ImfIO.h>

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
