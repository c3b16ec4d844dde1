#pragma once

#include <atomic>
#include <iosfwd>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/opencl/image.h"
#include "core/pixbuffer.h"
#include "gabletypes/vec.h"

class AbstractInstrument;
class AbstractOutput;

namespace GableIO
{
class Reader;
class Writer;
} // namespace GableIO

namespace RadianceHdr
{
struct Pixel;
}

namespace Gable
{

// What a channel measures.
enum Response : int32_t
{
    ResponseUnknown = 0,
    ResponseEnergy = 1,
    ResponseLuminous = 2,
    ResponseSpectral = 3,
};

// The names of the responses by code, as raw result files store them.
extern const char* const responseNames[4];

// The light quantity asked of a result.
enum Quantity : int32_t
{
    QuantityRaw = 0,
    QuantitySensorIrradiance = 1,
    QuantitySceneRadiance = 2,
    QuantitySceneIrradiance = 3,
    QuantitySensorPower = 4,
    QuantitySensorExposure = 5,
    QuantityBsdf = 6,
};

struct ChannelInfo
{
    float wavelength = 0.f;
    std::string name;
    Response response = ResponseUnknown;

    ChannelInfo() = default;
    ChannelInfo(float wl, std::string n, Response r = ResponseUnknown) : wavelength(wl), name(std::move(n)), response(r) {}
    bool operator==(const ChannelInfo& o) const
    {
        return wavelength == o.wavelength && name == o.name && response == o.response;
    }
};

} // namespace Gable

using SharedCounter = std::shared_ptr<std::atomic<uint64_t>>;
using SharedAbortFlag = std::shared_ptr<std::atomic<bool>>;

// A render result: named channels per pixel, meta channels (variance, spp, snr,
// depth), render statistics and the instrument and output nodes. Copies share the
// pixel storage until one of them writes through writableChannel.
class ImageBuffer
{
public:
    enum MetaChannel : int32_t
    {
        MetaVariance = -1,
        MetaSpp = -2,
        MetaSnr = -3,
        MetaDepth = -4,
    };

    // The channels and meta channels while the result lives on the OpenCL device.
    struct OpenCLData
    {
        opencl::Image2DArray image;
        std::unordered_map<int32_t, opencl::Image2D> metaImages;

        void deepcopy(const OpenCLData& source);
    };

    double time = 0.;
    double sps = 0.;
    std::shared_ptr<AbstractInstrument> instrument;
    std::shared_ptr<AbstractOutput> output;
    std::vector<Gable::ChannelInfo> channelInfos;
    std::vector<PixBuffer<float>> channelData;
    std::unordered_map<int32_t, PixBuffer<float>> metaChannels;
    OpenCLData openclData;
    int32_t width = 0;
    int32_t height = 0;
    double gain = 1.;
    double samples = 0.;
    double wrongsamples = 0.;
    bool draft = false;
    bool dummy = false;
    // How many of the instrument's pixel rows one row of the result spans:
    // 1 as rendered; a resize filter that halves the height makes it 2, so
    // that filters which need the angle a pixel sees (glare) still find it.
    double rowScale = 1.;
    // Set once the output's filter chain has run over the result: writing it
    // by extension then takes it as it is instead of filtering it again.
    bool filtered = false;

    // Largest side and total channel data a result may have.
    static constexpr uint64_t kMaxSide = 65536;
    static constexpr uint64_t kMaxBytes = 2147483648ull;

    ImageBuffer();
    ImageBuffer(const std::vector<Gable::ChannelInfo>& infos, int32_t width, int32_t height);
    ImageBuffer(int32_t width, int32_t height, const std::vector<Gable::ChannelInfo>& infos,
                const std::vector<PixBuffer<float>>& buffers);
    ImageBuffer(const ImageBuffer& other);
    ImageBuffer(ImageBuffer&& other) noexcept;
    ImageBuffer& operator=(const ImageBuffer& other);
    ImageBuffer& operator=(ImageBuffer&& other) noexcept;
    ~ImageBuffer();

    // Runs an output node's filter chain over a result. The output family
    // installs it, so that results link without the node families.
    static void (*outputFilter)(const AbstractOutput& output, ImageBuffer* result, bool fast);
    // Write a result's instrument and output nodes into its "buffer"
    // element, and read one node element back (the reader at its start)
    // into whichever of the two it is; false when the node cannot be read.
    // The node framework installs them; without them raw result files hold
    // no nodes and their node elements are passed over.
    static void (*writeNodes)(const ImageBuffer& result, GableIO::Writer* writer);
    static bool (*readNode)(GableIO::Reader* reader, std::shared_ptr<AbstractInstrument>& instrument,
                            std::shared_ptr<AbstractOutput>& output);

    static ImageBuffer createDummy(const std::vector<Gable::ChannelInfo>& infos, int32_t width, int32_t height);
    static bool checkSize(uint64_t width, uint64_t height, uint64_t channels);
    static const char* metaChannelName(int32_t meta);
    static int32_t metaChannelIndex(const std::string& name);

    void setMetadata(const ImageBuffer& other);

    // Channel count (the number of descriptions).
    int32_t channelCount() const { return static_cast<int32_t>(channelInfos.size()); }
    // False when pixel storage that the result should hold could not be
    // obtained: a buffer made for a size it could not allocate (or refused
    // as too large) stays invalid, and so do its copies, although it holds
    // no channels, as an empty result does.
    bool isValid() const;
    // What a failed buffer was asked for, "" for any other: its size, its
    // channel count and bytes, for the messages of those that refuse it.
    const std::string& allocationFailure() const { return m_allocationFailure; }
    // Why an invalid result holds no pixels, for a message; "" when valid.
    std::string storageFailure() const;

    int channelIndex(const std::string& name) const;
    bool hasChannel(const std::string& name) const;
    bool hasChannels(const std::vector<std::string>& names) const;
    bool hasMetaChannel(int32_t meta) const;
    bool hasMetaChannel(const std::string& name) const;

    const char* channelName(int index) const;
    Gable::ChannelInfo channelInfo(int index) const;
    void setChannelInfo(int index, const Gable::ChannelInfo& info);

    PixBuffer<float>* writableChannel(int index);
    PixBuffer<float>* writableChannel(const std::string& name);
    const PixBuffer<float>* constChannel(int index) const;
    const PixBuffer<float>* constChannel(const std::string& name) const;
    float* line(int index, int y);
    const float* line(int index, int y) const;
    float* line(const std::string& name, int y);
    const float* line(const std::string& name, int y) const;

    void addChannel(const std::string& name, int32_t width, int32_t height);
    void reduceChannels(int32_t count);
    void setVarianceInfo(PixBuffer<float>& variance, PixBuffer<float>& spp);
    void setDepthInfo(PixBuffer<float>& depth);

    // Accumulation and merging.
    bool isCompatible(const ImageBuffer& other) const;
    bool add(const ImageBuffer& other);
    bool merge(ImageBuffer& other, int x, int y);
    bool generateSNR();
    bool hasNoiseInfo() const;
    void removeNoiseInfo();
    void filter(bool draft);

    // OpenCL mirror.
    bool onDevice() const { return openclData.image.created; }
    // Moves the result into images of the process-wide context (or of the given one).
    void switchToOpencl();
    void switchToOpencl(opencl::Context& context);
    void switchToHost();
    ImageBuffer copyToHost() const;
    opencl::Image2DArray getOpenclImage() const;
    void setOpenclImage(const opencl::Image2DArray& array);
    bool hasOpenCLMetaChannel(int32_t meta) const;
    opencl::Image2D getOpenclMetaChannel(int32_t meta) const;
    opencl::Image2D getOpenclSNR();

    // Watermarks.
    void userWatermark(const std::string& path, float strength, float scale, int x, int y, bool repeat);
    void applyWatermark(const std::vector<char>& bytes, float strength, float scale, int x, int y, bool repeat);

    // Pixel queries.
    float pixelValue(int channel, int x, int y) const;
    float lightQuantity(int channel, int x, int y, Gable::Quantity quantity) const;
    float avgQuantity(int channel, Gable::Quantity quantity, int x0, int y0, int x1, int y1) const;
    uint64_t quantityCount() const;
    Gable::Quantity quantity(uint64_t index) const;
    std::string xHeader(int x) const;
    std::string yHeader(int y) const;

    // Raw result files.
    bool writeLYRAW(const std::string& path, const SharedCounter& total = nullptr, const SharedCounter& progress = nullptr,
                    const SharedAbortFlag& abort = nullptr) const;
    bool writeLyric(GableIO::Writer* writer, const SharedCounter& total = nullptr, const SharedCounter& progress = nullptr,
                    const SharedAbortFlag& abort = nullptr) const;
    static ImageBuffer readLyric(const std::string& path, const SharedAbortFlag& abort = nullptr);
    static ImageBuffer readLyric(GableIO::Reader* reader);

    // EXR import.
    static ImageBuffer readEXR(const std::string& path, const SharedAbortFlag& abort = nullptr);

    // Export by format.
    std::string defaultFormat() const;
    bool writeResult(std::ostream& stream, std::string format) const;
    bool writeResult(const std::string& path, const std::string& format) const;
    bool writeResult(const std::string& path) const;
    bool writeAuto(const std::string& path) const;
    // The format writeAuto reads from a file name: the extension of its last
    // component (after the last dot, without it), lower-cased; "" for none.
    static std::string formatOfPath(const std::string& path);
    // The path with the extension of its last component replaced by
    // `extension` (given without its dot), or with it added where it has none.
    static std::string withExtension(const std::string& path, const std::string& extension);

    // Radiance HDR import.
    static ImageBuffer readHDR(const std::string& path, const std::atomic<bool>* stop = nullptr);
    void readHDRpixels(const std::vector<RadianceHdr::Pixel>& pixels, const GableMath::Vec3<float>* table);
    // The output node of an imported picture (EXR, HDR): a new RGB image
    // output "output" with a new gain filter "gain" as its child; null when
    // the output type is not registered.
    static std::shared_ptr<AbstractOutput> importedPictureOutput();

private:
    // Empty unless the constructor could not obtain the storage asked.
    std::string m_allocationFailure;
};
