#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "files/images/imagelayout.h"
#include "files/images/iccprofiles.h"

class JpegReaderPrivate;
class JpegWriterPrivate;

// Reads a JPEG picture from a stream into 8-bit rows, bottom row first.
// Failures are counted, never thrown; hasError reports them.
class JpegReader
{
public:
    explicit JpegReader(std::istream* stream);
    ~JpegReader();
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    bool readHeader();
    // Grey (one byte) when rgb is false; R, G, B, or R, G, B, 255 when alpha is also true.
    std::vector<uint8_t> readData8bit(bool rgb, bool alpha);

    int width() const;
    int height() const;
    bool isGrayscale() const;
    bool hasError() const;
    const std::string& errorMessage() const;

private:
    std::unique_ptr<JpegReaderPrivate> d;
};

// Writes 8-bit rows, top row first, to a stream; embeds an ICC profile when one is set.
class JpegWriter
{
public:
    explicit JpegWriter(std::ostream* stream);
    ~JpegWriter();
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    bool setImageInfo(uint32_t width, uint32_t height, int bitDepth);
    bool setIccProfile(const std::string& name, const std::vector<char>& profile);
    bool setColorSpace(GableTypes::ColorSpace colorSpace);
    bool writeHeader();
    bool writePixels(const uint8_t* const* rows, int layout);
    bool writeEnd();
    bool hasError() const;
    const std::string& errorMessage() const;

private:
    std::unique_ptr<JpegWriterPrivate> d;
};
