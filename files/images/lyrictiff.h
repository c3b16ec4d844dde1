#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class TiffReaderPrivate;

// Reads a TIFF picture through libtiff's RGBA interface into 8-bit samples,
// bottom row first. Failures are counted and logged at debug level.
class TiffReader
{
public:
    explicit TiffReader(std::istream* stream);
    ~TiffReader();
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    bool readHeader();
    // R, G, B (and A) per pixel when rgb is true, else the red byte (and A).
    std::vector<uint8_t> readData8bit(bool rgb, bool alpha);

    int width() const;
    int height() const;
    int bitDepth() const;
    bool isGrayscale() const;
    bool hasAlpha() const;
    bool hasError() const;
    // What went wrong first (libtiff's own words when it said any); empty
    // when nothing did.
    const std::string& errorMessage() const;

private:
    std::unique_ptr<TiffReaderPrivate> d;
};
