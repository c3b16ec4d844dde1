#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "files/images/imagelayout.h"
#include "files/images/iccprofiles.h"
#include "gabletypes/vec.h"

class PngReaderPrivate;
class PngWriterPrivate;

// Reads a PNG picture from a stream into 8- or 16-bit samples, bottom row first.
// Failures set an error flag with a message; nothing is thrown.
class PngReader
{
public:
    explicit PngReader(std::istream* stream);
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool readHeader();
    std::vector<uint8_t> readData8bit(bool rgb, bool alpha);
    // 16-bit samples in little-endian order.
    std::vector<uint16_t> readData16bit(bool rgb, bool alpha);

    int width() const;
    int height() const;
    int bitDepth() const;
    bool isGrayscale() const;
    bool hasAlpha() const;
    bool hasError() const;
    const std::string& errorMessage() const;
    int warningCount() const;

private:
    std::unique_ptr<PngReaderPrivate> d;
};

// Writes 8- or 16-bit RGB(A) rows, top row first, with the chunks that describe
// their colour space.
class PngWriter
{
public:
    explicit PngWriter(std::ostream* stream);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool setImageInfo(uint32_t width, uint32_t height, int bitDepth, bool alpha);
    bool setSrgbAll(int renderingIntent);
    bool setChroma(const GableMath::Vec2<float>& white, const GableMath::Vec2<float>& red,
                   const GableMath::Vec2<float>& green, const GableMath::Vec2<float>& blue);
    bool setGamma(double gamma);
    bool setIccProfile(const std::string& name, const std::vector<char>& profile);
    bool setColorSpace(GableTypes::ColorSpace colorSpace);
    bool writeHeader();
    bool writePixels(const uint8_t* const* rows, int layout);
    bool writeEnd();
    bool hasError() const;
    const std::string& errorMessage() const;

private:
    std::unique_ptr<PngWriterPrivate> d;
};
