/*
 * Reads and writes Radiance HDR pictures, whose pixels are three byte mantissas sharing one
 * exponent byte, and converts between floats and that form. load runs loadHeader, which sets the
 * size, directions, exposure and colour correction, and then loadData, which depends on the size
 * and directions and decodes from where the header left the stream. encodePixel multiplies by
 * exposure and colour correction while getExpLUT256 builds a table that divides them out again, so
 * the two must be changed together. A refused load or write explains itself in errorMessage.
 */
#include "files/images/radiancehdr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <locale>
#include <map>
#include <new>
#include <ostream>
#include <string>
#include <sstream>

#include "gabletypes/gablelog.h"
#include "gabletypes/systemmemory.h"

namespace RadianceHdr
{

namespace
{

constexpr size_t kMaxHeaderLine = 2048;
// Pixel storage limit: 2 GiB of pixels, whatever the header says.
constexpr uint64_t kMaxPixelBytes = 2147483648ull;

const char* const kIdentifierError = "Radiace HDR load error : Missing radiance image (*os) identifier";
const char* const kMissingFormat = "Radiance HDR load error : missing FORMAT";
const char* const kUnknownFormat = "Radiance HDR load error : unknown FORMAT : ";
const char* const kInvalidExposure = "Radiance HDR load error : invalid EXPOSURE : ";
const char* const kInvalidColorCorr = "Radiance HDR load error : invalid COLORCORR : ";
const char* const kWrongData = "Radiance HDR load error : wrong data in HDR (*os)";
const char* const kLoadSize = "Radiance HDR load error : HDR image size is wrong or too large";
const char* const kPrematureEnd = "Radiance HDR load error : premature end of (*os)";
const char* const kWriteSize = "Radiance HDR write error : HDR image size is wrong or too large";
const char* const kWriteBuffer = "Radiance HDR write error : buffer size does not match image dimensions";
const char* const kWriteStream = "Radiance HDR write error : could not write the output stream";

// Reads one line up to a line feed (consumed, not kept). Keeps at most `keep` characters
// and reports the full length, so that a huge line costs no memory. Returns false when
// nothing at all could be read.
bool readLine(std::istream& in, std::string& line, size_t keep, size_t& length, bool& sawNewline)
{
    line.clear();
    length = 0;
    sawNewline = false;
    std::streambuf* sb = in.rdbuf();
    if (!sb || !in.good())
    {
        in.setstate(std::ios::eofbit | std::ios::failbit);
        return false;
    }
    bool any = false;
    for (;;)
    {
        const int ch = sb->sbumpc();
        if (ch == std::char_traits<char>::eof())
        {
            in.setstate(std::ios::eofbit);
            break;
        }
        any = true;
        if (ch == '\n')
        {
            sawNewline = true;
            break;
        }
        if (line.size() < keep)
            line.push_back(static_cast<char>(ch));
        ++length;
    }
    return any;
}

// Needs count numbers above 0 and ignores text after them. The classic locale fixes the decimal
// point whatever the program's locale is. Values before a bad one are already in out when false is
// returned, so callers parse into a local and copy on success.
bool parsePositiveFloats(const std::string& text, float* out, int count)
{
    std::istringstream is(text);
    is.imbue(std::locale::classic());
    for (int i = 0; i < count; ++i)
    {
        float v = 0.f;
        if (!(is >> v) || !(v > 0.f))
            return false;
        out[i] = v;
    }
    return true;
}

// Reads four bytes into the look-ahead word; bytes that cannot be read stay 0.
void readWord(std::istream& in, uint8_t* word)
{
    std::memset(word, 0, 4);
    if (in.good())
        in.read(reinterpret_cast<char*>(word), 4);
}

float clampComponent(float v)
{
    if (!(v > 0.f)) // negatives and NaN
        return 0.f;
    return std::min(v, std::numeric_limits<float>::max());
}

// Nearest integer, halves away from zero, for 0 <= x < 2^31 (the difference is exact).
int roundHalfUp(float x)
{
    const int r = static_cast<int>(x);
    return x - static_cast<float>(r) >= 0.5f ? r + 1 : r;
}

// m = f * 2^e with f in [0.5, 1), for a finite m > 0.
float splitExponent(float m, int& e)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &m, 4);
    const int biased = static_cast<int>((bits >> 23) & 255u);
    if (biased == 0)
        return std::frexp(m, &e); // subnormal
    // Does the work of frexp on the bits of the float: the exponent field is replaced by 126, the
    // field of numbers in [0.5, 1). For 6.0 the field is 129, so e = 3 and f = 0.75.
    e = biased - 126;
    bits = (bits & 0x807FFFFFu) | (126u << 23);
    float f = 0.f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// 2^k for -126 <= k <= 127.
float powerOfTwo(int k)
{
    const uint32_t bits = static_cast<uint32_t>(k + 127) << 23;
    float f = 0.f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

Image::Image() = default;

Image::Image(uint32_t w, uint32_t h) : width(w), height(h)
{
    // No size check here; a picture whose pixels cannot be had is left without them,
    // and write then reports the mismatch instead of the constructor throwing.
    try
    {
        pixels.resize(static_cast<size_t>(w) * h);
    }
    catch (const std::exception&)
    {
        pixels.clear();
    }
}

Image::~Image() = default;

bool Image::sizeValid(uint32_t w, uint32_t h)
{
    return w >= 1 && w <= kMaxSize && h >= 1 && h <= kMaxSize
        && static_cast<uint64_t>(w) * h * sizeof(Pixel) <= kMaxPixelBytes;
}

bool Image::loadHeader(std::istream* in)
{
    if (!in)
    {
        errorMessage = kIdentifierError;
        return false;
    }
    return loadHeader(*in);
}

// Reads the signature line, the NAME=value lines up to an empty line, and the resolution line,
// leaving the stream at the first pixel byte. Members are filled as their lines are accepted, so a
// failed call may have changed some of them.
bool Image::loadHeader(std::istream& in)
{
    std::string line;
    size_t length = 0;
    bool newline = false;
    // The line must be exactly these ten characters. Keeping 16 is enough because length reports
    // the full line; a carriage return before the line feed makes it 11 and is refused.
    if (!readLine(in, line, 16, length, newline) || !newline || length != 10 || line != "#?RADIANCE")
    {
        errorMessage = kIdentifierError;
        return false;
    }

    std::map<std::string, std::string> values;
    for (;;)
    {
        // An empty line ends the header, as does the end of the stream. Comment lines, overlong
        // ones and those without a name or a value are passed over.
        if (!readLine(in, line, kMaxHeaderLine + 1, length, newline) || length == 0)
            break;
        if (length > kMaxHeaderLine || line[0] == '#')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0 || eq == line.size() - 1)
            continue;
        // A name given twice keeps its last value. Only the first = splits the line, so a value
        // may contain more of them.
        values[line.substr(0, eq)] = line.substr(eq + 1);
        if (!newline)
            break;
    }

    auto it = values.find("FORMAT");
    if (it == values.end())
    {
        errorMessage = kMissingFormat;
        return false;
    }
    if (it->second == "32-bit_rle_rgbe")
        format = 0;
    else if (it->second == "32-bit_rle_xyze")
        format = 1;
    else
    {
        errorMessage = kUnknownFormat + it->second;
        return false;
    }

    it = values.find("EXPOSURE");
    if (it != values.end())
    {
        float v = 0.f;
        if (!parsePositiveFloats(it->second, &v, 1))
        {
            errorMessage = kInvalidExposure + it->second;
            return false;
        }
        exposure = v;
    }

    it = values.find("COLORCORR");
    if (it != values.end())
    {
        float v[3] = {0.f, 0.f, 0.f};
        if (!parsePositiveFloats(it->second, v, 3))
        {
            errorMessage = kInvalidColorCorr + it->second;
            return false;
        }
        colorCorrection = GableMath::Vec3<float>(v[0], v[1], v[2]);
    }

    it = values.find("SOFTWARE");
    if (it != values.end())
        software = it->second;

    // Resolution line: Y first, then X.
    auto readToken = [&in](std::string& token) {
        // Emptied first: when the stream has already failed, >> leaves the string as it was, and
        // the Y token would still be there when X is read.
        token.clear();
        if (!(in >> token))
            token.clear();
    };
    // An unreadable number becomes 0, which sizeValid refuses; it also leaves the stream failed,
    // so the token after it comes back empty. Numbers too large for 32 bits are held at the
    // maximum instead of wrapping to a small size.
    auto readNumber = [&in]() -> uint32_t {
        unsigned long v = 0;
        if (!(in >> v))
            return 0;
        return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(v);
    };
    std::string token;
    readToken(token);
    if (token == "+Y")
        negativeY = false;
    else if (token == "-Y")
        negativeY = true;
    else
    {
        errorMessage = kWrongData;
        return false;
    }
    height = readNumber();
    readToken(token);
    if (token == "+X")
        negativeX = false;
    else if (token == "-X")
        negativeX = true;
    else
    {
        errorMessage = kWrongData;
        return false;
    }
    width = readNumber();
    // Drops the rest of the resolution line with its line feed, so that loadData starts on pixel
    // bytes.
    if (in.good())
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');

    if (!sizeValid(width, height))
    {
        errorMessage = kLoadSize;
        return false;
    }
    headerLoaded = true;
    return true;
}

bool Image::loadData(std::istream* in, const RendererControl& control)
{
    if (!in)
    {
        errorMessage = kPrematureEnd;
        return false;
    }
    return loadData(*in, control);
}

// Decodes height scanlines from the stream's current position into pixels, using the size and
// directions loadHeader set. word looks four bytes ahead, and at the start of each scanline those
// bytes decide whether it is run-length coded by component or flat.
bool Image::loadData(std::istream& in, const RendererControl& control)
{
    // Checked again, since the size may have come from the constructor, which does not check it.
    if (!sizeValid(width, height))
    {
        errorMessage = kLoadSize;
        return false;
    }
    // Memory the system cannot give is refused before the pixels are made:
    // their zeros, written at once, would end the process.
    const uint64_t bytes = uint64_t(width) * height * sizeof(Pixel);
    uint64_t available = 0;
    if (!GableTypes::memoryFits(bytes, &available))
    {
        errorMessage = "Radiance HDR load error : a " + std::to_string(width) + " x " + std::to_string(height) +
                       " picture " + GableTypes::memoryShortfall(bytes, available);
        return false;
    }
    try
    {
        pixels.assign(static_cast<size_t>(width) * height, Pixel());
    }
    catch (const std::bad_alloc&)
    {
        pixels.clear();
        errorMessage = kLoadSize;
        return false;
    }

    std::vector<Pixel> scan(width);
    uint8_t word[4];
    readWord(in, word);

    for (uint32_t s = 0; s < height; ++s)
    {
        // A stop leaves the rows decoded so far in pixels and sets no error text.
        if (control.stopRequested())
            return false;
        // With negativeY the first scanline goes to the last row: for height 4, scanlines 0, 1, 2,
        // 3 fill rows 3, 2, 1, 0.
        const uint32_t row = negativeY ? height - 1 - s : s;

        // A run-length scanline opens with 2, 2 and then the width as a high byte below 128 and a
        // low byte, so 2, 2, 3, 232 stands for 3 * 256 + 232 = 1000 pixels.
        if (word[0] == 2 && word[1] == 2 && word[2] < 128)
        {
            if (in.eof())
            {
                errorMessage = kPrematureEnd;
                return false;
            }
            if (static_cast<uint32_t>(word[2]) * 256u + word[3] != width)
            {
                errorMessage = kWrongData;
                return false;
            }
            // The four components come one after the other, each for the entire width, so the
            // scanline is gathered in scan and only then copied to its row.
            for (int pos = 0; pos < 4; ++pos)
            {
                uint32_t x = 0;
                while (x < width)
                {
                    const int count = in.get();
                    if (count == std::char_traits<char>::eof())
                    {
                        errorMessage = kPrematureEnd;
                        return false;
                    }
                    // Up to 128 the count announces that many separate bytes. A count of 0 does
                    // not move x but uses up a byte, so the loop still ends, at the latest with
                    // the stream.
                    if (count <= 128)
                    {
                        const uint32_t n = static_cast<uint32_t>(count);
                        if (x + n > width)
                        {
                            errorMessage = kWrongData;
                            return false;
                        }
                        for (uint32_t k = 0; k < n; ++k)
                        {
                            const int b = in.get();
                            if (b == std::char_traits<char>::eof())
                            {
                                errorMessage = kPrematureEnd;
                                return false;
                            }
                            scan[x + k].c[pos] = static_cast<uint8_t>(b);
                        }
                        x += n;
                    }
                    else
                    {
                        // A count above 128 repeats one byte: 131 means three copies of the next
                        // byte.
                        const uint32_t n = static_cast<uint32_t>(count) - 128u;
                        if (x + n > width)
                        {
                            errorMessage = kWrongData;
                            return false;
                        }
                        const int b = in.get();
                        if (b == std::char_traits<char>::eof())
                        {
                            errorMessage = kPrematureEnd;
                            return false;
                        }
                        for (uint32_t k = 0; k < n; ++k)
                            scan[x + k].c[pos] = static_cast<uint8_t>(b);
                        x += n;
                    }
                }
            }
            Pixel* dst = pixels.data() + static_cast<size_t>(row) * width;
            for (uint32_t x = 0; x < width; ++x)
                dst[negativeX ? width - 1 - x : x] = scan[x];
            // Looks ahead to the next scanline. After the last one this may meet the end of the
            // stream, which is no error as nothing tests it any more.
            readWord(in, word);
        }
        else
        {
            Pixel previous;
            Pixel* dst = pixels.data() + static_cast<size_t>(row) * width;
            for (uint32_t x = 0; x < width; ++x)
            {
                // readWord sets eofbit when it gets fewer than four bytes, so a word cut short is
                // refused before it is used as a pixel.
                if (in.eof())
                {
                    errorMessage = kPrematureEnd;
                    return false;
                }
                Pixel& target = dst[negativeX ? width - 1 - x : x];
                if (word[0] == 1 && word[1] == 1 && word[2] == 1)
                {
                    // The marker word is kept and its count lowered, one pixel per pass. 1, 1, 1,
                    // 3 repeats the previous pixel three times, and counts 0 and 1 both give one
                    // copy.
                    target = previous;
                    if (word[3] <= 1)
                        readWord(in, word);
                    else
                        --word[3];
                }
                else
                {
                    std::memcpy(target.c, word, 4);
                    previous = target;
                    readWord(in, word);
                }
            }
        }
    }
    errorMessage.clear();
    return true;
}

bool Image::load(std::istream* in, const RendererControl& control)
{
    if (!in)
    {
        errorMessage = "Could not read hdr header. ";
        return false;
    }
    return load(*in, control);
}

bool Image::load(std::istream& in, const RendererControl& control)
{
    if (!loadHeader(in))
    {
        // Replaces the more exact text loadHeader left; messages from loadData are passed on
        // unchanged.
        errorMessage = "Could not read hdr header. ";
        return false;
    }
    return loadData(in, control);
}

bool Image::write(std::ostream* out)
{
    if (!out)
    {
        errorMessage = kWriteStream;
        return false;
    }
    return write(*out);
}

// The checks come before the first byte goes out, so a refused image leaves the stream untouched.
// Pixel bytes are taken as already encoded; exposure and colour correction are only noted in the
// header.
bool Image::write(std::ostream& out)
{
    if (width < 1 || width > kMaxSize || height < 1 || height > kMaxSize)
    {
        errorMessage = kWriteSize;
        return false;
    }
    if (pixels.size() != static_cast<size_t>(width) * height)
    {
        errorMessage = kWriteBuffer;
        return false;
    }

    std::ostringstream header;
    header.imbue(std::locale::classic());
    header << "#?RADIANCE\n";
    if (format == 0)
        header << "FORMAT=32-bit_rle_rgbe\n";
    else if (format == 1)
        header << "FORMAT=32-bit_rle_xyze\n";
    header << "SOFTWARE=Lyric " << "2024" << " v" << 12 << '.' << 2 << '.' << 8 << '\n';
    header << "EXPOSURE=" << exposure << '\n';
    header << "COLORCORR=" << colorCorrection.x << ' ' << colorCorrection.y << ' ' << colorCorrection.z << '\n';
    header << '\n';
    header << (negativeY ? "-Y " : "+Y ") << height << (negativeX ? " -X " : " +X ") << width << '\n';
    const std::string text = header.str();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));

    // Run-length scanlines are only valid for widths 8..32767; other widths are
    // written flat so that every reader decodes them.
    const bool runLength = width >= 8 && width <= 32767;
    std::vector<uint8_t> row;
    // Room for the four marker bytes, then per component its bytes and one count byte for each
    // started block of 128. Width 300 needs counts 128, 128 and 44, so 4 + 4 * 303 = 1216 bytes.
    row.reserve(runLength ? 4 + 4 * (width + width / 128 + 1) : 4 * static_cast<size_t>(width));
    for (uint32_t y = 0; y < height && out.good(); ++y)
    {
        row.clear();
        const Pixel* src = pixels.data() + static_cast<size_t>(y) * width;
        if (runLength)
        {
            row.push_back(2);
            row.push_back(2);
            row.push_back(static_cast<uint8_t>(width / 256));
            row.push_back(static_cast<uint8_t>(width % 256));
            for (int pos = 0; pos < 4; ++pos)
            {
                uint32_t x = 0;
                while (x < width)
                {
                    // Blocks of separate bytes only, with no search for repeats; 128 is the most a
                    // count can announce before it means a repeat.
                    const uint32_t n = std::min<uint32_t>(128, width - x);
                    row.push_back(static_cast<uint8_t>(n));
                    for (uint32_t k = 0; k < n; ++k)
                        row.push_back(src[x + k].c[pos]);
                    x += n;
                }
            }
        }
        else
        {
            for (uint32_t x = 0; x < width; ++x)
            {
                Pixel p = src[x];
                // A flat pixel must not look like a repeat marker (1, 1, 1, n) or, at the
                // start of a row, like a run-length marker (2, 2, b < 128, n): such pixels
                // are not normalised, so they are written with doubled mantissas and the
                // exponent one lower, which is the same value.
                auto looksLikeMarker = [x](const Pixel& q) {
                    return (q.c[0] == 1 && q.c[1] == 1 && q.c[2] == 1)
                        || (x == 0 && q.c[0] == 2 && q.c[1] == 2 && q.c[2] < 128);
                };
                // Doubling may have to happen twice: 1, 1, 1, 5 becomes 2, 2, 2, 4, which at x = 0
                // looks like a run-length marker, and then 4, 4, 4, 3. The mantissas doubled here
                // are below 128, so they still fit a byte.
                while (looksLikeMarker(p))
                {
                    if (p.c[3] > 1)
                    {
                        p.c[0] = static_cast<uint8_t>(p.c[0] * 2);
                        p.c[1] = static_cast<uint8_t>(p.c[1] * 2);
                        p.c[2] = static_cast<uint8_t>(p.c[2] * 2);
                        p.c[3] = static_cast<uint8_t>(p.c[3] - 1);
                    }
                    else
                        p = Pixel();
                }
                row.insert(row.end(), p.c, p.c + 4);
            }
        }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    // Flushing before the test brings out errors that buffering would otherwise hide until later.
    out.flush();
    if (!out.good())
    {
        errorMessage = kWriteStream;
        return false;
    }
    return true;
}

// Applies exposure and colour correction, then scales the components by the power of two that
// brings the largest to at most 255. For 1, 0.5, 0 with both factors at 1, m = 1 gives f = 0.5 and
// e = 1, so the pixel is 128, 64, 0, 129.
Pixel Image::encodePixel(const GableMath::Vec3<float>& value) const
{
    float v[3] = {clampComponent(value.x), clampComponent(value.y), clampComponent(value.z)};
    const float corr[3] = {colorCorrection.x, colorCorrection.y, colorCorrection.z};
    // Clamped a second time because the product can overflow to infinity.
    for (int i = 0; i < 3; ++i)
        v[i] = clampComponent(v[i] * exposure * corr[i]);

    const float m = std::max(v[0], std::max(v[1], v[2]));
    int e = 0;
    float f = 0.f;
    if (m > 0.f)
        f = splitExponent(m, e);
    // A mantissa that would round to 256 does not fit a byte, so the exponent goes up by one. For
    // m = 0.999, 255.74 rounds to 256; with e = 1 it is stored as 128 instead.
    if (roundHalfUp(f * 256.f) > 255)
        ++e;

    Pixel p;
    if (e < -128)
        return p;
    if (e > 127)
    {
        // Beyond the largest exponent: saturate, keeping the ratios of the components.
        p.c[3] = 255;
        for (int i = 0; i < 3; ++i)
            p.c[i] = static_cast<uint8_t>(std::min(255, roundHalfUp(255.f * (v[i] / m))));
        return p;
    }
    p.c[3] = static_cast<uint8_t>((e + 128) & 255);
    if (e <= -120)
        return p;
    // e is between -119 and 127 here, so 8 - e runs from -119 to 127 and stays in the range
    // powerOfTwo needs.
    const float scale = powerOfTwo(8 - e); // 256 / 2^e, exact
    for (int i = 0; i < 3; ++i)
        p.c[i] = static_cast<uint8_t>(roundHalfUp(v[i] * scale) & 255);
    return p;
}

// Gives the four marker bytes in memory order, so the word can be compared with four bytes copied
// straight from a file on either byte order.
uint32_t Image::newRunLengthEncodingMagic() const
{
    const uint8_t bytes[4] = {2, 2, static_cast<uint8_t>((width >> 8) & 255), static_cast<uint8_t>(width & 255)};
    uint32_t magic = 0;
    std::memcpy(&magic, bytes, 4);
    return magic;
}

// The caller provides room for 256 entries. Entry e is the factor that turns a mantissa into a
// colour component and takes out the exposure and correction encodePixel applied. For exponent
// byte 129 and both at 1 it is 2^-7, so mantissa 128 gives 1.
bool Image::getExpLUT256(GableMath::Vec3<float>* table) const
{
    if (!headerLoaded)
    {
        GableLog::getInstance()->log(spdlog::level::debug, VerboseNormal, "files/images/radiancehdr", __LINE__, "getExpLUT256",
            "RadianceHdr::Image::getExpLUT256 : you must load header before getting exponent look-up table");
        return false;
    }
    if (!table)
        return false;
    table[0] = GableMath::Vec3<float>(0.f, 0.f, 0.f);
    const float d[3] = {exposure * colorCorrection.x, exposure * colorCorrection.y, exposure * colorCorrection.z};
    for (int e = 1; e < 256; ++e)
    {
        // 136 is the exponent offset of 128 plus 8 for dividing the mantissa by 256.
        const float p = std::ldexp(1.f, e - 136);
        table[e] = GableMath::Vec3<float>(p / d[0], p / d[1], p / d[2]);
    }
    return true;
}

} // namespace RadianceHdr
