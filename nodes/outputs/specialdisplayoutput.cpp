/*
 * Encodes a result into four-byte pixels holding a 13-bit logarithmic luminance and a 10-bit
 * chromaticity code, and writes them as PNG. writeResult checks the stream and the format word,
 * then writeResultImagePNG has imageBytes do the encoding; an empty buffer is how imageBytes
 * reports failure, and it ends as false. Each row takes two passes: the first fills the luminance
 * and chroma of the whole row, the second packs the bytes, because a pixel's chroma is averaged
 * with its neighbours on both sides.
 */
#include "nodes/outputs/specialdisplayoutput.h"

#include <cmath>
#include <ostream>
#include <vector>

#include "nodes/outputs/outputparameters.h"
#include "nodes/outputs/picturewriting.h"

// Layout of a pixel in column j (L the luminance code, Q the chroma code: v
// in even columns, u in odd ones):
//   even j: byte 0 = Q / 4, byte 1 = L / 32, byte 2 = low bits, byte 3 = 255
//   odd j:  byte 0 = low bits, byte 1 = L / 32, byte 2 = Q / 4, byte 3 = 255
// with low bits = (L mod 32) * 8 + (Q mod 4) * 2, or 1 when that is 0, so that
// no sample is 0 or 255.

namespace
{
using Value = GableTypes::Value;

// Rows X', Y', Z' over the three source channels.
const float rgbMatrix[3][3] = {{0.412137f, 0.376845f, 0.142235f},
                               {0.221852f, 0.757303f, 0.081677f},
                               {0.011588f, 0.069829f, 0.706036f}};
const float xyzMatrix[3][3] = {{0.9887625f, 0.017311344f, -0.010053261f},
                               {0.022260996f, 1.0583217f, -0.059690293f},
                               {-0.016656693f, 0.04469872f, 0.7375404f}};
const float identityMatrix[3][3] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}};

struct Chroma
{
    float u, v;
};

// The result stays within 32..8159, which keeps L / 32 within 1..254. For y = 1 the logarithm is
// 0, so the code is (0.5 * 253 + 1) * 32 = 4080.
int luminanceCode(float y)
{
    // Written as a negated comparison so that NaN takes the lowest code too, along with zero and
    // negative values.
    if (!(y >= 1e-05f))
        return 32;
    const double l = std::floor(((std::log2(y) * 0.0376f + 0.5f) * 253.f + 1.f) * 32.f + 0.5f);
    // The limits are applied while l is still a double: an infinite l becomes 8159, whereas
    // casting it to int would be undefined.
    return l < 32.0 ? 32 : (l > 8159.0 ? 8159 : static_cast<int>(l));
}

int chromaCode(float average)
{
    // NaN passes both range tests below and would reach the cast. It arises from a black pixel,
    // whose chroma is 0 / 0.
    if (average != average)
        return 4;
    const double q = std::floor(static_cast<double>(average) + 0.5);
    return q < 4.0 ? 4 : (q > 1019.0 ? 1019 : static_cast<int>(q));
}
} // namespace

SpecialDisplayOutput::SpecialDisplayOutput(const std::string& name) : DeclaredNode(name)
{
    formatList = {"png"};
}

void SpecialDisplayOutput::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Choice_t{}, "mode", 0, {"sim2hdr"}),
                  [](const SpecialDisplayOutput& n, Parameter& p) { p.assignChoiceIndex(n.m_mode); },
                  [](SpecialDisplayOutput& n, const Value& v) {
                      if (!(v == "sim2hdr"))
                          return false;
                      n.m_mode = 0;
                      return true;
                  });
}

AbstractOutput::OutputBuffer SpecialDisplayOutput::imageBytes(const ImageBuffer& resultIn) const
{
    if (resultIn.channelCount() == 0 || resultIn.dummy || resultIn.width <= 0 || resultIn.height <= 0)
        return OutputBuffer();
    // The copy is a named local because the reference below, and later the channel pointers, point
    // into it until the last row is encoded.
    const ImageBuffer copy = resultIn.onDevice() ? resultIn.copyToHost() : ImageBuffer();
    const ImageBuffer& result = resultIn.onDevice() ? copy : resultIn;

    // With neither RGB nor XYZ present, channel 0 feeds all three inputs through the identity
    // matrix, so X = Y = Z and the picture is neutral.
    int ch[3] = {0, 0, 0};
    const float(*matrix)[3] = identityMatrix;
    if (result.hasChannels({"R", "G", "B"})) {
        ch[0] = result.channelIndex("R"), ch[1] = result.channelIndex("G"), ch[2] = result.channelIndex("B");
        matrix = rgbMatrix;
    } else if (result.hasChannels({"X", "Y", "Z"})) {
        ch[0] = result.channelIndex("X"), ch[1] = result.channelIndex("Y"), ch[2] = result.channelIndex("Z");
        matrix = xyzMatrix;
    }
    const uint32_t w = static_cast<uint32_t>(result.width), h = static_cast<uint32_t>(result.height);
    const PixBuffer<float>* src[3];
    for (int i = 0; i < 3; ++i) {
        src[i] = result.constChannel(ch[i]);
        // A channel larger than the image is accepted and only its first w by h samples are read;
        // a smaller one would be read past its end.
        if (!src[i] || !src[i]->data || src[i]->width < w || src[i]->height < h)
            return OutputBuffer();
    }
    // Folded into the matrix once, so the pixel loop needs no separate scaling. D scales along
    // with X and Y, so the gain changes luminance but not chroma.
    const float t = static_cast<float>(64.0 * result.gain);
    float m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = matrix[r][c] * t;

    OutputBuffer buffer(w, h, 8, OutputParameters::groupStride(result.width, 4));
    if (buffer.empty())
        return OutputBuffer();

    std::vector<Chroma> chroma(w);
    std::vector<int> luminance(w);
    for (uint32_t y = 0; y < h; ++y) {
        const float* a = src[0]->row(y);
        const float* b = src[1]->row(y);
        const float* c = src[2]->row(y);
        for (uint32_t j = 0; j < w; ++j) {
            const float X = m[0][0] * a[j] + m[0][1] * b[j] + m[0][2] * c[j];
            const float Y = m[1][0] * a[j] + m[1][1] * b[j] + m[1][2] * c[j];
            const float Z = m[2][0] * a[j] + m[2][1] * b[j] + m[2][2] * c[j];
            const float D = X + 15.f * Y + 3.f * Z;
            // These are u' = 4X / D and v' = 9Y / D, both scaled by 406.671875, then offset and
            // multiplied by 4 for the two extra bits. X = Y = Z = 1 gives D = 19, u = 344.65 and v
            // = 772.72, hence codes 345 and 773.
            chroma[j] = {4.f * (1626.6875f * X / D + 0.546875f), 4.f * (3660.0469f * Y / D + 0.546875f)};
            luminance[j] = luminanceCode(Y);
        }
        unsigned char* row = buffer.row(y);
        for (uint32_t j = 0; j < w; ++j) {
            Chroma avg;
            if (w == 1) {
                avg = chroma[0]; // a one-pixel row has no neighbour to average with
            } else if (j == 0) {
                avg = {(chroma[1].u + chroma[0].u) * 0.5f, (chroma[1].v + chroma[0].v) * 0.5f};
            } else if (j == w - 1) {
                // The edge pixels have one neighbour, so they average two values instead of three.
                avg = {(chroma[j].u + chroma[j - 1].u) * 0.5f, (chroma[j].v + chroma[j - 1].v) * 0.5f};
            } else {
                avg = {((chroma[j + 1].u + chroma[j].u) + chroma[j - 1].u) * 0.333333f,
                       ((chroma[j + 1].v + chroma[j].v) + chroma[j - 1].v) * 0.333333f};
            }
            const int L = luminance[j];
            const bool even = (j % 2) == 0;
            const int Q = chromaCode(even ? avg.v : avg.u);
            // The five low bits of L sit above the two low bits of Q, with bit 0 left clear, so
            // the largest value is 31 * 8 + 3 * 2 = 254.
            int low = (L % 32) * 8 + (Q % 4) * 2;
            if (low == 0)
                low = 1;
            unsigned char* px = row + 4 * j;
            // A uniform area with L = 4080, v code 773 and u code 345 gives 193, 127, 130 in even
            // columns and 130, 127, 86 in odd ones.
            px[0] = static_cast<unsigned char>(even ? Q / 4 : low);
            px[1] = static_cast<unsigned char>(L / 32);
            px[2] = static_cast<unsigned char>(even ? low : Q / 4);
            px[3] = 255;
        }
    }
    return buffer;
}

bool SpecialDisplayOutput::writeResult(const ImageBuffer& result, std::ostream* stream, const std::string& format) const
{
    if (!stream || format != "png")
        return false;
    return writeResultImagePNG(result, stream);
}

bool SpecialDisplayOutput::writeResultImagePNG(const ImageBuffer& result, std::ostream* stream) const
{
    const OutputBuffer buffer = imageBytes(result);
    if (buffer.empty())
        return false;
    return PictureWriting::writePng(buffer, stream, 8);
}
