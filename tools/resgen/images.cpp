// Colour scales, logos and the XYZ-RGB ICC profile of the resource table.
#include "tools/resgen/resgen.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace resgen {
namespace {

void writePng(const std::string& path, int width, int height, int colorType, int channels,
              const std::vector<unsigned char>& pixels)
{
    if (pixels.size() != size_t(width) * size_t(height) * size_t(channels))
        throw std::runtime_error("bad pixel buffer for " + path);
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::runtime_error("libpng failed on " + path);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, pixels.data() + size_t(y) * size_t(width) * size_t(channels));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write " + path);
}

unsigned char byte(double v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// A colour scale of `width` entries, linear between evenly spaced stops given
// in 8-bit units: stop k sits at entry k * width / (stops - 1), so the last
// stop lies one entry past the end and the top entry stops just short of it.
// Each channel is truncated to its byte, which keeps every stop's own bytes.
void writeScale(const std::string& path, const std::vector<std::array<int, 3>>& stops, int width)
{
    std::vector<unsigned char> px;
    px.reserve(size_t(width) * 3);
    const double segments = double(stops.size() - 1);
    for (int x = 0; x < width; ++x) {
        const double p = double(x) * segments / double(width);
        const size_t i = std::min(size_t(p), stops.size() - 2);
        const double f = p - double(i);
        for (int k = 0; k < 3; ++k) {
            const double v = stops[i][size_t(k)] + f * (stops[i + 1][size_t(k)] - stops[i][size_t(k)]);
            px.push_back(static_cast<unsigned char>(std::clamp(std::floor(v), 0.0, 255.0)));
        }
    }
    writePng(path, width, 1, PNG_COLOR_TYPE_RGB, 3, px);
}

// Coverage of a pixel by a shape, from 4 x 4 samples.
template <class Inside> double coverage(int x, int y, Inside inside)
{
    int n = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            n += inside(x + (i + 0.5) / 4.0, y + (j + 0.5) / 4.0) ? 1 : 0;
    return n / 16.0;
}

// A mark of three rising bars inside a ring, centred at (cx, cy) with radius r.
bool mark(double px, double py, double cx, double cy, double r)
{
    double d = std::hypot(px - cx, py - cy);
    if (d <= r && d >= 0.82 * r)
        return true;
    for (int b = 0; b < 3; ++b) {
        double left = cx - 0.5 * r + b * 0.36 * r, width = 0.24 * r;
        double top = cy + 0.45 * r - (b + 1) * 0.3 * r;
        if (px >= left && px <= left + width && py >= top && py <= cy + 0.45 * r)
            return true;
    }
    return false;
}

} // namespace

void writeGreyScale(const std::string& path)
{
    std::vector<unsigned char> px(256);
    for (int i = 0; i < 256; ++i)
        px[size_t(i)] = static_cast<unsigned char>(i);
    writePng(path, 256, 1, PNG_COLOR_TYPE_GRAY, 1, px);
}

void writeHueScale(const std::string& path)
{
    // Black, blue, cyan, green, yellow, red and white, equally spaced: entry
    // 128 is (0, 0, 95), 1792 is (255, 63, 63), 2047 is (255, 254, 254).
    writeScale(path, {{0, 0, 0}, {0, 0, 255}, {0, 255, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}, {255, 255, 255}},
               2048);
}

void writeThermalScale(const std::string& path)
{
    // Black through dark blue, violet, magenta, red, orange and yellow to
    // white: the scale's colours at every 256th entry, white past the end.
    writeScale(path, {{0, 0, 0}, {0, 0, 143}, {51, 11, 213}, {179, 33, 156}, {235, 0, 0}, {252, 118, 0}, {255, 200, 0},
                      {255, 255, 50}, {255, 255, 255}},
               2048);
}

void writeWatermark(const std::string& path)
{
    const int w = 88, h = 32;
    std::vector<unsigned char> px(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double c = coverage(x, y, [](double u, double v) {
                return mark(u, v, 16, 16, 13) || (u >= 34 && u <= 84 && ((v >= 9 && v <= 12) || (v >= 20 && v <= 23)));
            });
            px[size_t(y * w + x)] = byte(c * 0.8);
        }
    writePng(path, w, h, PNG_COLOR_TYPE_GRAY, 1, px);
}

void writeLogo(const std::string& path)
{
    const int w = 438, h = 200;
    std::vector<unsigned char> px;
    px.reserve(size_t(w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double c = coverage(x, y, [](double u, double v) {
                return mark(u, v, 100, 100, 80) || (u >= 200 && u <= 420 && ((v >= 62 && v <= 82) || (v >= 118 && v <= 138)));
            });
            double t = double(x) / double(w - 1);
            px.push_back(byte(0.95 - 0.6 * t));
            px.push_back(byte(0.45 + 0.2 * t));
            px.push_back(byte(0.15 + 0.7 * t));
            px.push_back(byte(c));
        }
    writePng(path, w, h, PNG_COLOR_TYPE_RGB_ALPHA, 4, px);
}

namespace {

// Big-endian writer of ICC structures.
struct IccBytes {
    std::string b;
    void u8(unsigned v) { b.push_back(char(v & 0xff)); }
    void u16(unsigned v) { u8(v >> 8); u8(v); }
    void u32(std::uint32_t v) { u16(v >> 16); u16(v & 0xffff); }
    void sig(const char* s) { b.append(s, 4); }
    void s15f16(double v) { u32(std::uint32_t(std::int32_t(std::lround(v * 65536.0)))); }
    void xyz(const std::array<double, 3>& v) { for (double c : v) s15f16(c); }
    void pad() { while (b.size() % 4) u8(0); }
};

std::string xyzTag(const std::array<double, 3>& v)
{
    IccBytes t;
    t.sig("XYZ ");
    t.u32(0);
    t.xyz(v);
    return t.b;
}

std::string textDescription(const std::string& text)
{
    IccBytes t;
    t.sig("desc");
    t.u32(0);
    t.u32(std::uint32_t(text.size() + 1));
    t.b += text;
    t.u8(0);
    t.u32(0); // Unicode language code
    t.u32(0); // Unicode count
    t.u16(0); // ScriptCode code
    t.u8(0);  // ScriptCode count
    t.b.append(67, '\0');
    return t.b;
}

std::string text(const std::string& s)
{
    IccBytes t;
    t.sig("text");
    t.u32(0);
    t.b += s;
    t.u8(0);
    return t.b;
}

std::string gammaCurve(double gamma)
{
    IccBytes t;
    t.sig("curv");
    t.u32(0);
    t.u32(1);
    t.u16(unsigned(std::lround(gamma * 256.0)));
    return t.b;
}

using Mat3 = std::array<std::array<double, 3>, 3>;

Mat3 mul(const Mat3& a, const Mat3& b)
{
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

Mat3 inverse(const Mat3& m)
{
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r;
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

} // namespace

std::string xyzRgbProfile()
{
    // XYZ RGB: the primaries are the X, Y and Z axes and the white point is
    // the equal-energy white E. The colorant tags hold them adapted to the
    // D50 connection space with the Bradford transform; the curves are linear.
    const Mat3 bradford = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    const std::array<double, 3> d50 = {0.9642, 1.0, 0.8249}, e = {1.0, 1.0, 1.0};
    std::array<double, 3> coneD50{}, coneE{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            coneD50[i] += bradford[i][k] * d50[k];
            coneE[i] += bradford[i][k] * e[k];
        }
    Mat3 scale{};
    for (int i = 0; i < 3; ++i)
        scale[i][i] = coneD50[i] / coneE[i];
    Mat3 adapt = mul(inverse(bradford), mul(scale, bradford));

    std::vector<std::pair<const char*, std::string>> tags;
    tags.push_back({"desc", textDescription("XYZ RGB (linear, E white)")});
    tags.push_back({"cprt", text("No copyright, use freely")});
    tags.push_back({"wtpt", xyzTag(d50)});
    tags.push_back({"rXYZ", xyzTag({adapt[0][0], adapt[1][0], adapt[2][0]})});
    tags.push_back({"gXYZ", xyzTag({adapt[0][1], adapt[1][1], adapt[2][1]})});
    tags.push_back({"bXYZ", xyzTag({adapt[0][2], adapt[1][2], adapt[2][2]})});
    std::string curve = gammaCurve(1.0);
    tags.push_back({"rTRC", curve});
    tags.push_back({"gTRC", curve});
    tags.push_back({"bTRC", curve});

    // Layout: header, tag table, tag data (the three curves share one block).
    IccBytes data;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> places;
    const std::uint32_t dataStart = 128 + 4 + 12 * std::uint32_t(tags.size());
    std::uint32_t curveOffset = 0;
    for (auto& [sig, bytes] : tags) {
        bool isCurve = std::strcmp(sig, "gTRC") == 0 || std::strcmp(sig, "bTRC") == 0;
        if (isCurve && curveOffset) {
            places.push_back({curveOffset, std::uint32_t(bytes.size())});
            continue;
        }
        std::uint32_t offset = dataStart + std::uint32_t(data.b.size());
        if (std::strcmp(sig, "rTRC") == 0)
            curveOffset = offset;
        places.push_back({offset, std::uint32_t(bytes.size())});
        data.b += bytes;
        data.pad();
    }
    const std::uint32_t total = dataStart + std::uint32_t(data.b.size());

    IccBytes p;
    p.u32(total);
    p.u32(0);            // preferred CMM
    p.u32(0x02300000);   // version 2.3
    p.sig("mntr");
    p.sig("RGB ");
    p.sig("XYZ ");
    for (unsigned v : {2026u, 1u, 1u, 0u, 0u, 0u})
        p.u16(v);        // date and time
    p.sig("acsp");
    p.u32(0);            // platform
    p.u32(0);            // flags
    p.u32(0);            // manufacturer
    p.u32(0);            // model
    p.u32(0);
    p.u32(0);            // attributes
    p.u32(0);            // perceptual intent
    p.xyz(d50);          // connection space illuminant
    p.u32(0);            // creator
    p.b.append(44, '\0');
    if (p.b.size() != 128)
        throw std::runtime_error("ICC header size");
    p.u32(std::uint32_t(tags.size()));
    for (size_t i = 0; i < tags.size(); ++i) {
        p.sig(tags[i].first);
        p.u32(places[i].first);
        p.u32(places[i].second);
    }
    p.b += data.b;
    return p.b;
}

} // namespace resgen
