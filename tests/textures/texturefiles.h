#pragma once

// Small image files made by the tests themselves: PNG and JPEG through the
// engine's writers, grey PNG through libpng's simplified interface, TIFF and
// OpenEXR through their libraries, Radiance HDR through the engine's writer.
// Rows are given top row first, as files store them.

#include <png.h>
#include <tiffio.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/images/lyricjpeg.h"
#include "files/images/lyricpng.h"
#include "files/images/radiancehdr.h"

namespace TextureFiles
{

inline std::vector<char> toBytes(const std::string& s)
{
    return std::vector<char>(s.begin(), s.end());
}

// An RGB(A) PNG of 8 or 16 bits; samples per pixel 3 or 4 (alpha), 16-bit
// values big-endian as PNG stores them (the writer is given them as is).
inline std::vector<char> png(uint32_t w, uint32_t h, int bits, bool alpha, const std::vector<uint16_t>& samples)
{
    std::stringstream out;
    PngWriter writer(&out);
    writer.setImageInfo(w, h, bits, alpha);
    writer.writeHeader();
    const int n = alpha ? 4 : 3;
    const size_t rowBytes = static_cast<size_t>(w) * n * (bits / 8);
    std::vector<uint8_t> bytes(rowBytes * h);
    const size_t count = std::min(samples.size(), bytes.size() / static_cast<size_t>(bits / 8));
    for (size_t i = 0; i < count; ++i) {
        if (bits == 8) {
            bytes[i] = static_cast<uint8_t>(samples[i]);
        } else {
            bytes[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
            bytes[2 * i + 1] = static_cast<uint8_t>(samples[i] & 0xff);
        }
    }
    std::vector<const uint8_t*> rows(h);
    for (uint32_t r = 0; r < h; ++r)
        rows[r] = bytes.data() + r * rowBytes;
    writer.writePixels(rows.data(), 0);
    writer.writeEnd();
    return toBytes(out.str());
}

// A grey PNG (grey, or grey and alpha interleaved), 8 bits.
inline std::vector<char> greyPng(uint32_t w, uint32_t h, bool alpha, const std::vector<uint8_t>& samples)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, nullptr);
    std::vector<char> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, nullptr);
    out.resize(size);
    return out;
}

inline std::vector<char> jpeg(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb)
{
    std::stringstream out;
    JpegWriter writer(&out);
    writer.setImageInfo(w, h, 8);
    writer.writeHeader();
    std::vector<const uint8_t*> rows(h);
    for (uint32_t r = 0; r < h; ++r)
        rows[r] = rgb.data() + static_cast<size_t>(r) * w * 3;
    writer.writePixels(rows.data(), 0);
    writer.writeEnd();
    return toBytes(out.str());
}

// A temporary file that goes with the object.
class TempFile
{
public:
    explicit TempFile(const std::string& suffix = "")
    {
        std::string pattern = "/tmp/gable-texture-XXXXXX" + suffix;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
        if (fd >= 0)
            close(fd);
        m_path = name.data();
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return m_path; }
    void write(const std::vector<char>& bytes) const
    {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<char> read() const
    {
        std::ifstream in(m_path, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};

// An 8-bit TIFF of 1 (grey) or 3 (RGB) samples per pixel.
inline std::vector<char> tiff(uint32_t w, uint32_t h, int samplesPerPixel, const std::vector<uint8_t>& samples)
{
    TempFile file(".tif");
    TIFF* t = TIFFOpen(file.path().c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samplesPerPixel == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    for (uint32_t r = 0; r < h; ++r)
        TIFFWriteScanline(t, const_cast<uint8_t*>(samples.data() + static_cast<size_t>(r) * w * samplesPerPixel), r, 0);
    TIFFClose(t);
    return file.read();
}

// A float OpenEXR of the named channels over the data window (x0, y0) ..
// (x0 + w - 1, y0 + h - 1); planes[k] holds channel k's values top row first.
inline std::vector<char> exr(const std::vector<std::string>& names, int x0, int y0, int w, int h,
                             const std::vector<std::vector<float>>& planes,
                             const std::function<void(Imf::Header&)>& addAttributes = nullptr)
{
    TempFile file(".exr");
    {
        Imf::Header header(Imath::Box2i(Imath::V2i(x0, y0), Imath::V2i(x0 + w - 1, y0 + h - 1)),
                           Imath::Box2i(Imath::V2i(x0, y0), Imath::V2i(x0 + w - 1, y0 + h - 1)));
        if (addAttributes)
            addAttributes(header);
        for (const std::string& n : names)
            header.channels().insert(n, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile out(file.path().c_str(), header);
        Imf::FrameBuffer frame;
        for (size_t k = 0; k < names.size(); ++k) {
            char* base = reinterpret_cast<char*>(const_cast<float*>(planes[k].data())) -
                         (static_cast<ptrdiff_t>(x0) + static_cast<ptrdiff_t>(y0) * w) * sizeof(float);
            frame.insert(names[k], Imf::Slice(Imf::FLOAT, base, sizeof(float), sizeof(float) * w));
        }
        out.setFrameBuffer(frame);
        out.writePixels(h);
    }
    return file.read();
}

// A Radiance HDR picture; pixels top row first.
inline std::vector<char> hdr(uint32_t w, uint32_t h, uint32_t format, const std::vector<RadianceHdr::Pixel>& pixels,
                             float exposure = 1.f)
{
    RadianceHdr::Image image(w, h);
    image.format = format;
    image.pixels = pixels;
    image.exposure = exposure;
    std::stringstream out;
    image.write(out);
    return toBytes(out.str());
}

} // namespace TextureFiles
