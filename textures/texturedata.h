#pragma once

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/imagebuffer.h"
#include "gabletypes/mat.h"
#include "gabletypes/ssvec.h"
#include "gabletypes/vec.h"

class AbstractSpectrum;
class PrepareData;
struct RendererControl;

namespace GableIO
{
class Reader;
class Writer;
} // namespace GableIO

// The base of every texture pixel store (not a scene node).
//
// Pixel (x, y) has the index x + y * width; row 0 is the bottom row of the
// picture, so v grows upwards and u to the right. A store is created
// unloaded, filled once by load (or an inline read, or an image-buffer
// import), prepared for one scene and then read by every render thread at
// once: after preparation nothing here writes and nothing locks.
//
// Sampling flags of the look-ups on (u, v):
//   1 repeat in u (else clamped), 2 repeat in v, 4 bilinear (else nearest),
//   8 handed through to the store (the XYZ stores pick their generator by it).
class AbstractTextureData
{
public:
    enum SamplingFlags : int
    {
        RepeatU = 1,
        RepeatV = 2,
        Bilinear = 4,
        StoreFlag = 8,
    };

    // The four neighbours of a bilinear sample and their weights.
    struct BilinearCoords
    {
        uint32_t x0 = 0, x1 = 0;
        uint32_t y0 = 0, y1 = 0;
        float wx0 = 0.f, wx1 = 0.f;
        float wy0 = 0.f, wy1 = 0.f;

        // wx0 (wy0 a00 + wy1 a01) + wx1 (wy0 a10 + wy1 a11), aij the value at (xi, yj).
        template <class T>
        T blend(const T& a00, const T& a01, const T& a10, const T& a11) const
        {
            return (a00 * wy0 + a01 * wy1) * wx0 + (a10 * wy0 + a11 * wy1) * wx1;
        }
    };

    using SpectrumPtr = std::shared_ptr<AbstractSpectrum const>;
    using Ptr = std::shared_ptr<AbstractTextureData>;

    AbstractTextureData();
    AbstractTextureData(const AbstractTextureData&) = delete;
    AbstractTextureData& operator=(const AbstractTextureData&) = delete;
    virtual ~AbstractTextureData();

    // --- per-store operations ----------------------------------------------
    virtual bool load(std::istream* stream, const RendererControl& control) = 0;
    virtual bool isLoaded() const = 0;
    virtual ImageBuffer toImageBuffer() const;
    virtual bool writeInline(GableIO::Writer* writer) const;
    // -1 for a name the store does not have.
    virtual int channelIndex(const std::string& name) const = 0;
    // True when the store's "A" channel reads 1 at every pixel (a picture
    // without transparency): a shader then need not look it up.
    virtual bool isOpaque() const { return false; }
    virtual GableMath::Vec3<float> getRgbPix(uint32_t x, uint32_t y) const = 0;
    virtual GableMath::Vec3<float> getXyzPix(uint32_t x, uint32_t y) const = 0;
    virtual GableMath::Vec3<float> getNormalPix(uint32_t x, uint32_t y) const = 0;
    virtual float getChannel(uint32_t x, uint32_t y, int c) const = 0;
    virtual float getChannel(const BilinearCoords& coords, int c) const = 0;
    virtual SSVec getPackedSpectrum(uint32_t x, uint32_t y, uint32_t packet, int flags) const = 0;
    virtual SSVec getPackedSpectrum(const BilinearCoords& coords, uint32_t packet, int flags) const = 0;
    virtual float getDecay(uint32_t x, uint32_t y, int flags) const = 0;
    virtual float getDecay(const BilinearCoords& coords, int flags) const = 0;
    virtual float getImportance(uint32_t x, uint32_t y) const = 0;
    virtual float getImportance(const BilinearCoords& coords) const = 0;
    virtual float getPower(uint32_t x, uint32_t y) const = 0;
    virtual float getLuminousPower(uint32_t x, uint32_t y) const = 0;
    virtual void accumulate(std::vector<double>* acc, uint32_t x, uint32_t y, float weight) const = 0;
    virtual float accumulatedDecay(const std::vector<double>& acc) const = 0;
    virtual float accumulatedImportance(const std::vector<double>& acc) const = 0;
    virtual float accumulatedPower(const std::vector<double>& acc) const = 0;
    virtual float accumulatedLuminousPower(const std::vector<double>& acc) const = 0;
    virtual float accumulatedIntegral(const std::vector<double>& acc, SpectrumPtr s1, SpectrumPtr s2) const = 0;
    virtual bool prepareType(const PrepareData& data) = 0;
    virtual bool readInlineInternal(GableIO::Reader* reader);

    // --- life cycle ----------------------------------------------------------
    // Both do nothing once the store is loaded.
    void setPath(const std::string& path);
    void setData(std::vector<char>&& bytes);
    // prepareType for a loaded store; false (nothing called) otherwise.
    bool prepare(const PrepareData& data);
    // Opens the file, loads it and prepares the store.
    bool loadAndPrepare(const PrepareData& data, std::string path);
    // The store as an "image" element of type "inline" named name; false when
    // the store has no inline form (the element then holds only its name and type).
    bool writeInlineImage(GableIO::Writer* writer, const std::string& name) const;

    // --- sampling front --------------------------------------------------------
    float getChannel(const GableMath::Vec2<float>& uv, int c, int flags) const;
    SSVec getPackedSpectrum(const GableMath::Vec2<float>& uv, uint32_t packet, int flags) const;
    float getDecay(const GableMath::Vec2<float>& uv, int flags) const;
    float getImportance(const GableMath::Vec2<float>& uv, int flags) const;
    GableMath::Vec3<float> getRgbNearest(GableMath::Vec2<float> uv, int flags) const
    {
        const auto [x, y] = getNearestCoords(uv, flags);
        return getRgbPix(x, y);
    }
    GableMath::Vec3<float> getNormalNearest(GableMath::Vec2<float> uv, int flags) const;
    GableMath::Vec3<float> getNormalBilinear(GableMath::Vec2<float> uv, int flags) const;
    // Inline: a shader's nearest look-up is a few operations around the
    // store's pixel read.
    std::pair<uint32_t, uint32_t> getNearestCoords(GableMath::Vec2<float> uv, int flags) const
    {
        if (!usable(uv.x) || !usable(uv.y))
            return {0u, 0u};
        return {nearestIndex(uv.x, (flags & RepeatU) != 0, width), nearestIndex(uv.y, (flags & RepeatV) != 0, height)};
    }
    BilinearCoords getBilinearCoords(GableMath::Vec2<float> uv, int flags) const;
    // Minus the slope of channel 1 per unit of u and v (height maps); always repeating.
    GableMath::Vec2<float> differential(const GableMath::Vec2<float>& uv) const;

    // A finite coordinate (the look-ups read pixel (0, 0) or nothing for
    // the others).
    static bool usable(float c) { return std::fabs(c) <= 3.4028235e38f; }
    // Column (or row) of the nearest pixel: the float product is clamped
    // before it becomes an integer, so huge coordinates stay defined.
    static uint32_t nearestIndex(float c, bool repeat, uint32_t size)
    {
        const float t = repeat ? c - std::floor(c) : c;
        const float g = std::floor(t * static_cast<float>(size));
        if (!(g > 0.f))
            return 0;
        if (g >= static_cast<float>(size))
            return size - 1;
        return static_cast<uint32_t>(g);
    }

    // --- factories (null on failure) -------------------------------------------
    // The extensions offered for image files, built once.
    static const std::vector<std::string>& supportedFileFormats();
    // An unloaded store of the kind the file's first byte and header tell,
    // knowing its path.
    static Ptr initializeFromFileType(const std::string& path);
    // The stream's picture is named `name` in the messages (a file's path).
    static Ptr initializeFromHeader(std::istream* stream, const std::string& name = std::string());
    // The store of an inline image element the reader stands on.
    static Ptr readInline(GableIO::Reader* reader);
    // A float store holding the window (x, y, w, h) of a render result.
    static Ptr fromImageBuffer(const ImageBuffer& buffer, int x, int y, int w, int h);

    uint32_t width = 2;
    uint32_t height = 2;
    // Samples per stored pixel plane as the integer loaders last saw it; kept
    // for the record, nothing reads it.
    uint32_t planes = 2;
    std::string path;
    std::vector<char> data;
    // What the loaders' messages call the picture: its path, or what it is
    // when it came without one.
    std::string sourceName() const { return sourceName(path); }
    static std::string sourceName(const std::string& path) { return path.empty() ? "embedded image" : path; }
    bool hasAlpha = false;
    bool loaded = false;

protected:
    // Serialises preparations of one store: nodes that share it (clones of an
    // inline image) may be prepared on two pool threads at once.
    std::mutex m_prepareLock;

    // Linear sRGB to CIE XYZ (D65).
    static GableMath::Mat3<float> srgbToXyzMatrix();
    // Each component not greater than 0 (NaN included) becomes 0.
    static GableMath::Vec3<float> clampedPositive(const GableMath::Vec3<float>& v);
    // Tells why a picture reader gave up on the picture (what the reader
    // says, or nothing when it says nothing) and returns false, for the
    // loaders to return.
    bool readerFailed(const char* kind, const std::string& reason) const;
};
