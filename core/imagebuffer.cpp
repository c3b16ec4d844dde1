/*
 * Keeps a rendered result as one float plane per channel plus meta planes stored under negative
 * indices, and sums, merges and reads such results. Channel planes hold unscaled sums that
 * pixelValue and the quantity methods multiply by gain on reading, while add and merge keep gain
 * and the planes in step. Pixel access goes through writableChannel, which unshares a plane before
 * handing it out, or constChannel, which leaves the storage shared. A failed allocation empties
 * the result and stores a text; isValid and storageFailure report it, and add and merge test
 * validity before they touch pixels. Noise data follows a chain: variance and spp feed
 * generateSNR, whose plane decides pixel by pixel what merge keeps.
 */
#include "core/imagebuffer.h"
#include "nodes/instruments/abstractinstrument.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gabletypes/gablelog.h"

namespace Gable
{
const char* const responseNames[4] = {"unknown", "energy", "luminous", "spectral"};
}

// A macro rather than a function, because __LINE__ has to expand where the message is logged.
#define IB_LOG(level, function, ...) \
    GableLog::getInstance()->log(level, VerboseNormal, "core/imagebuffer", __LINE__, function, __VA_ARGS__)

namespace
{

// Position i belongs to meta index -(i + 1): "variance" is -1 and "depth" is -4. Reordering the
// names would change which plane a name finds.
const char* const kMetaNames[4] = {"variance", "spp", "snr", "depth"};

// A zero-filled buffer of the given size, or an invalid one (logged) when the
// storage cannot be obtained.
PixBuffer<float> newBuffer(int32_t width, int32_t height)
{
    // Negative sizes become 0 before the cast, since -1 would otherwise turn into 4294967295
    // columns.
    return PixBuffer<float>(static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0)));
}

} // namespace

// Tells two failures apart: a constructor that got no storage left its text in
// m_allocationFailure, while a plane that became invalid later left none. A valid result gives an
// empty string.
std::string ImageBuffer::storageFailure() const
{
    if (isValid())
        return std::string();
    return m_allocationFailure.empty() ? std::string("the result lost the storage of its pixels")
                                       : "no storage could be had for its " + m_allocationFailure;
}

ImageBuffer::ImageBuffer() = default;

// Ends in one of two states: a plane for each channel and, if there are channels, the variance,
// spp and depth planes; or no channels, size 0 x 0 and a failure text. SNR is left out here
// because generateSNR makes it on demand.
ImageBuffer::ImageBuffer(const std::vector<Gable::ChannelInfo>& infos, int32_t w, int32_t h)
    : channelInfos(infos), width(w), height(h)
{
    // The channels and the three meta channels that go with them.
    const uint64_t buffers = infos.empty() ? 0 : infos.size() + 3;
    const auto fail = [&](const char* why) {
        // Four bytes per float: 1920 x 1080 with 3 channels counts 6 planes, so 49766400 bytes. A
        // negative side reports 0 instead of a wrapped product.
        const uint64_t bytes = w < 0 || h < 0 ? 0 : uint64_t(w) * uint64_t(h) * buffers * 4;
        // This text is what marks the result as failed. After the clearing below no invalid plane
        // is left for isValid to find, so an empty text here would make the result look valid.
        m_allocationFailure = std::to_string(w) + " x " + std::to_string(h) + " pixels with "
            + std::to_string(infos.size()) + (infos.size() == 1 ? " channel (" : " channels (") + std::to_string(bytes)
            + " bytes with the meta channels)";
        IB_LOG(spdlog::level::err, "ImageBuffer", "ImageBuffer::ImageBuffer : a result of {} {}", m_allocationFailure,
               why);
        channelInfos.clear();
        channelData.clear();
        metaChannels.clear();
        width = height = 0;
    };
    // The signs are tested first, as the casts would turn a negative side into a huge one. The
    // three meta planes are counted even when infos is empty.
    if (w < 0 || h < 0 || !checkSize(static_cast<uint64_t>(w), static_cast<uint64_t>(h), infos.size() + 3))
    {
        fail("is too large");
        return;
    }
    channelData.reserve(infos.size());
    bool ok = true;
    // Stops at the first plane without storage, so a request that cannot be met does not go on
    // allocating.
    for (size_t i = 0; i < infos.size() && ok; ++i)
    {
        channelData.push_back(newBuffer(w, h));
        ok = channelData.back().isValid();
    }
    if (ok && !infos.empty())
    {
        for (int32_t meta : {MetaVariance, MetaSpp, MetaDepth})
        {
            PixBuffer<float> b = newBuffer(w, h);
            ok = ok && b.isValid();
            // Stored even when invalid; in that case ok is false and fail clears the map again.
            metaChannels[meta] = std::move(b);
        }
    }
    // A result without the storage it describes must not be written through.
    if (!ok)
        fail("could not be allocated");
}

// Takes ready planes as they are, without comparing them to infos, w or h: the caller supplies one
// plane per entry, each of that size. No meta planes are made, and without infos the buffers are
// ignored.
ImageBuffer::ImageBuffer(int32_t w, int32_t h, const std::vector<Gable::ChannelInfo>& infos,
                         const std::vector<PixBuffer<float>>& buffers)
    : channelInfos(infos), width(w), height(h)
{
    if (!infos.empty())
        channelData = buffers;
}

// Host planes share their storage with the source until writableChannel unshares them, so a copy
// costs little. The device data is copied in depth instead, in the body.
ImageBuffer::ImageBuffer(const ImageBuffer& other)
    : time(other.time), sps(other.sps), instrument(other.instrument), output(other.output),
      channelInfos(other.channelInfos), channelData(other.channelData), metaChannels(other.metaChannels),
      width(other.width), height(other.height), gain(other.gain), samples(other.samples),
      wrongsamples(other.wrongsamples), draft(other.draft), dummy(other.dummy), rowScale(other.rowScale),
      filtered(other.filtered), m_allocationFailure(other.m_allocationFailure)
{
    openclData.deepcopy(other.openclData);
}

// Scalars are copied, so the source still reports its old width and height after its channel lists
// have gone. Assign to it or destroy it, but don't read it as a result.
ImageBuffer::ImageBuffer(ImageBuffer&& other) noexcept
    : time(other.time), sps(other.sps), instrument(std::move(other.instrument)), output(std::move(other.output)),
      channelInfos(std::move(other.channelInfos)), channelData(std::move(other.channelData)),
      metaChannels(std::move(other.metaChannels)), openclData(std::move(other.openclData)), width(other.width),
      height(other.height), gain(other.gain), samples(other.samples), wrongsamples(other.wrongsamples),
      draft(other.draft), dummy(other.dummy), rowScale(other.rowScale), filtered(other.filtered),
      m_allocationFailure(std::move(other.m_allocationFailure))
{
    other.openclData = OpenCLData();
}

ImageBuffer& ImageBuffer::operator=(const ImageBuffer& other)
{
    if (this != &other)
    {
        // The copy is complete before this object changes, so an exception while copying leaves
        // the old result intact.
        ImageBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ImageBuffer& ImageBuffer::operator=(ImageBuffer&& other) noexcept
{
    if (this == &other)
        return *this;
    // Members are listed by hand here and in both constructors above; a new field has to be added
    // in all three or it is silently lost.
    time = other.time;
    sps = other.sps;
    instrument = std::move(other.instrument);
    output = std::move(other.output);
    channelInfos = std::move(other.channelInfos);
    channelData = std::move(other.channelData);
    metaChannels = std::move(other.metaChannels);
    // The device images move with the result: the source is left without them.
    openclData = std::move(other.openclData);
    other.openclData = OpenCLData();
    width = other.width;
    height = other.height;
    gain = other.gain;
    samples = other.samples;
    wrongsamples = other.wrongsamples;
    draft = other.draft;
    dummy = other.dummy;
    rowScale = other.rowScale;
    filtered = other.filtered;
    m_allocationFailure = std::move(other.m_allocationFailure);
    return *this;
}

ImageBuffer::~ImageBuffer() = default;

// Describes channels and size without any planes. It passes isValid, since there is no plane to
// fail, so add and merge test the dummy flag separately and replace such a target with the other
// result.
ImageBuffer ImageBuffer::createDummy(const std::vector<Gable::ChannelInfo>& infos, int32_t w, int32_t h)
{
    ImageBuffer b;
    b.channelInfos = infos;
    b.width = w;
    b.height = h;
    b.dummy = true;
    return b;
}

// Answers whether planes of this size fit the limits, without allocating anything.
bool ImageBuffer::checkSize(uint64_t w, uint64_t h, uint64_t channels)
{
    if (w > kMaxSide || h > kMaxSide)
        return false;
    // 64-bit products, compared without overflow: pixels x channels x 4 <= 2 GiB.
    const uint64_t pixels = w * h;
    if (channels == 0)
        return true;
    // Needed because the division below would give 0 for so many channels, and an image of 0
    // pixels would then pass.
    if (channels > kMaxBytes / 4)
        return false;
    // Divides the limit rather than multiplying the request, so nothing can overflow. With 2 GiB
    // and 6 planes the bound is 89478485 pixels: 8192 x 8192 (67108864) is within it, 10000 x
    // 10000 is not.
    return pixels <= kMaxBytes / 4 / channels;
}

const char* ImageBuffer::metaChannelName(int32_t meta)
{
    if (meta >= -4 && meta <= -1)
        return kMetaNames[-meta - 1];
    return "";
}

// 0 can stand for "no meta channel" because it is the index of the first ordinary channel and
// never that of a meta one.
int32_t ImageBuffer::metaChannelIndex(const std::string& name)
{
    for (int i = 0; i < 4; ++i)
        if (name == kMetaNames[i])
            return -(i + 1);
    return 0;
}

// Leaves pixels, channel list, size and the dummy and filtered flags alone. Instrument and output
// are shared pointers, so both results then refer to the same nodes.
void ImageBuffer::setMetadata(const ImageBuffer& other)
{
    time = other.time;
    sps = other.sps;
    gain = other.gain;
    samples = other.samples;
    wrongsamples = other.wrongsamples;
    draft = other.draft;
    rowScale = other.rowScale;
    instrument = other.instrument;
    output = other.output;
}

// A default-constructed result counts as valid: it has no failure text and no plane that could be
// invalid. Code that needs pixels must also look for channels.
bool ImageBuffer::isValid() const
{
    if (!m_allocationFailure.empty())
        return false;
    for (const auto& b : channelData)
        if (!b.isValid())
            return false;
    for (const auto& m : metaChannels)
        if (!m.second.isValid())
            return false;
    return true;
}

// Ordinary names win over meta names. A meta name gives its index even if that plane is absent,
// and an unknown name gives channelCount(), one past the end, so callers in need of a plane ask
// hasChannel first.
int ImageBuffer::channelIndex(const std::string& name) const
{
    if (name.empty())
        return -1;
    for (size_t i = 0; i < channelInfos.size(); ++i)
        if (channelInfos[i].name == name)
            return static_cast<int>(i);
    const int32_t meta = metaChannelIndex(name);
    if (meta != 0)
        return meta;
    return channelCount();
}

// Looks at the descriptions, not the planes, so it can be true where constChannel still returns
// null, as for a dummy.
bool ImageBuffer::hasChannel(const std::string& name) const
{
    for (const auto& info : channelInfos)
        if (info.name == name)
            return true;
    return hasMetaChannel(name);
}

bool ImageBuffer::hasChannels(const std::vector<std::string>& names) const
{
    for (const auto& n : names)
        if (!hasChannel(n))
            return false;
    return true;
}

bool ImageBuffer::hasMetaChannel(int32_t meta) const { return metaChannels.count(meta) != 0; }

bool ImageBuffer::hasMetaChannel(const std::string& name) const
{
    const int32_t meta = metaChannelIndex(name);
    return meta != 0 && hasMetaChannel(meta);
}

// For an ordinary channel the pointer leads into channelInfos and is good only until that list or
// the name changes.
const char* ImageBuffer::channelName(int index) const
{
    if (index >= channelCount())
        return "";
    if (index >= 0)
        return channelInfos[static_cast<size_t>(index)].name.c_str();
    return metaChannelName(index);
}

Gable::ChannelInfo ImageBuffer::channelInfo(int index) const
{
    if (index >= 0 && index < channelCount())
        return channelInfos[static_cast<size_t>(index)];
    return Gable::ChannelInfo();
}

void ImageBuffer::setChannelInfo(int index, const Gable::ChannelInfo& info)
{
    if (index >= 0 && index < channelCount())
        channelInfos[static_cast<size_t>(index)] = info;
}

// Returns null for an unknown index or a plane without storage. The pointer leads into the map or
// the vector, so it must not be kept across a call that adds or removes planes.
PixBuffer<float>* ImageBuffer::writableChannel(int index)
{
    // find rather than operator[], which would insert an empty plane for an index that is merely
    // asked about.
    auto it = metaChannels.find(index);
    if (it != metaChannels.end())
    {
        it->second.make_unique();
        return it->second.isValid() ? &it->second : nullptr;
    }
    if (index < 0 || static_cast<size_t>(index) >= channelData.size())
        return nullptr;
    PixBuffer<float>& b = channelData[static_cast<size_t>(index)];
    // Unshares before the caller can write; otherwise the write would show up in copies of this
    // result. Validity is tested afterwards because unsharing needs storage of its own.
    b.make_unique();
    return b.isValid() ? &b : nullptr;
}

PixBuffer<float>* ImageBuffer::writableChannel(const std::string& name)
{
    return hasChannel(name) ? writableChannel(channelIndex(name)) : nullptr;
}

// Never unshares, so it is the cheap way to read. A stride of 0 counts as no plane, and each
// refusal is logged at debug level.
const PixBuffer<float>* ImageBuffer::constChannel(int index) const
{
    auto it = metaChannels.find(index);
    if (it != metaChannels.end())
    {
        if (it->second.stride == 0 || !it->second.isValid())
        {
            IB_LOG(spdlog::level::debug, "constChannel", "Channel {} in metaChannels is invalid.", index);
            return nullptr;
        }
        return &it->second;
    }
    if (index >= 0 && static_cast<size_t>(index) < channelData.size())
    {
        const PixBuffer<float>& b = channelData[static_cast<size_t>(index)];
        if (b.stride == 0 || !b.isValid())
        {
            IB_LOG(spdlog::level::debug, "constChannel", "Channel {} in channelData is invalid.", index);
            return nullptr;
        }
        return &b;
    }
    IB_LOG(spdlog::level::debug, "constChannel", "Channel {} is invalid. Returning nullptr.", index);
    return nullptr;
}

const PixBuffer<float>* ImageBuffer::constChannel(const std::string& name) const
{
    return hasChannel(name) ? constChannel(channelIndex(name)) : nullptr;
}

// y is not checked and must lie within the plane. Rows are stride floats apart, which may be more
// than width. On a non-const result this overload is chosen even for reading, and it unshares the
// plane.
float* ImageBuffer::line(int index, int y)
{
    if (index < -3 || index >= channelCount())
        return nullptr;
    PixBuffer<float>* b = writableChannel(index);
    return b && b->data ? b->ptr() + static_cast<size_t>(y) * b->stride : nullptr;
}

const float* ImageBuffer::line(int index, int y) const
{
    if (index < -3 || index >= channelCount())
        return nullptr;
    const PixBuffer<float>* b = constChannel(index);
    return b && b->data ? b->ptr() + static_cast<size_t>(y) * b->stride : nullptr;
}

float* ImageBuffer::line(const std::string& name, int y)
{
    if (!hasChannel(name))
        return nullptr;
    PixBuffer<float>* b = writableChannel(channelIndex(name));
    return b && b->data ? b->ptr() + static_cast<size_t>(y) * b->stride : nullptr;
}

const float* ImageBuffer::line(const std::string& name, int y) const
{
    if (!hasChannel(name))
        return nullptr;
    const PixBuffer<float>* b = constChannel(channelIndex(name));
    return b && b->data ? b->ptr() + static_cast<size_t>(y) * b->stride : nullptr;
}

void ImageBuffer::addChannel(const std::string& name, int32_t w, int32_t h)
{
    // One width and height describe all planes, so a channel of another size cannot be held.
    if (w != width || h != height)
    {
        IB_LOG(spdlog::level::warn, "addChannel", "Cannot add channel with different width/height");
        return;
    }
    PixBuffer<float> b = newBuffer(w, h);
    if (!b.isValid())
    {
        IB_LOG(spdlog::level::err, "addChannel", "ImageBuffer::addChannel : could not allocate channel {}", name);
        return;
    }
    // Appended only once the storage is there, which keeps the descriptions and the planes at the
    // same length.
    channelInfos.emplace_back(0.f, name, Gable::ResponseUnknown);
    channelData.push_back(std::move(b));
}

void ImageBuffer::reduceChannels(int32_t count)
{
    while (channelCount() > std::max(count, 0))
    {
        channelInfos.pop_back();
        // For a result on the device only the descriptions are dropped. A negative count acts as
        // 0.
        if (!onDevice() && !channelData.empty())
            channelData.pop_back();
    }
}

// Swaps instead of copying: the caller's buffers come back holding the former planes, or
// default-constructed ones if there were none.
void ImageBuffer::setVarianceInfo(PixBuffer<float>& variance, PixBuffer<float>& spp)
{
    std::swap(metaChannels[MetaVariance], variance);
    std::swap(metaChannels[MetaSpp], spp);
}

void ImageBuffer::setDepthInfo(PixBuffer<float>& depth) { std::swap(metaChannels[MetaDepth], depth); }

// Names must agree in order as well, because add pairs planes by index: "R", "G" against "G", "R"
// is refused.
bool ImageBuffer::isCompatible(const ImageBuffer& other) const
{
    if (channelInfos.empty() || other.channelInfos.empty() || dummy || other.dummy)
        return false;
    if (width != other.width || height != other.height || channelInfos.size() != other.channelInfos.size())
        return false;
    for (size_t i = 0; i < channelInfos.size(); ++i)
        if (channelInfos[i].name != other.channelInfos[i].name)
            return false;
    return true;
}

// Adds the other result's sums and sample counts to this one. A target that is empty, a dummy or
// invalid becomes a copy of the other instead, and a refused addition leaves the target unchanged.
bool ImageBuffer::add(const ImageBuffer& other)
{
    if (&other == this)
    {
        const ImageBuffer copy(other); // shares the storage; writing unshares it
        return add(copy);
    }
    if (!other.isValid())
    {
        IB_LOG(spdlog::level::err, "add", "ImageBuffer::add : the result to add is refused: {}", other.storageFailure());
        return false;
    }
    if (channelInfos.empty() || dummy || !isValid())
    {
        ImageBuffer copy(other);
        *this = std::move(copy);
        // False if what was taken over has no channels or is itself a dummy, so true means there
        // is a real result.
        return !channelInfos.empty() && !dummy;
    }
    if (!isCompatible(other))
    {
        IB_LOG(spdlog::level::warn, "add", "Incompatible buffers");
        return false;
    }

    std::vector<std::pair<PixBuffer<float>*, const PixBuffer<float>*>> pairs;
    for (int i = 0; i < channelCount(); ++i)
    {
        PixBuffer<float>* a = writableChannel(i);
        const PixBuffer<float>* b = other.constChannel(i);
        if (a && b)
            pairs.emplace_back(a, b);
    }
    // Variance and spp are of use only as a pair covering all samples. If either side lacks one of
    // them, both are dropped rather than kept for part of the sum.
    const bool noise = hasMetaChannel(MetaVariance) && hasMetaChannel(MetaSpp) && other.hasMetaChannel(MetaVariance)
        && other.hasMetaChannel(MetaSpp);
    if (noise)
    {
        for (int32_t meta : {MetaVariance, MetaSpp})
        {
            PixBuffer<float>* a = writableChannel(meta);
            const PixBuffer<float>* b = other.constChannel(meta);
            if (a && b)
                pairs.emplace_back(a, b);
        }
    }
    else
    {
        metaChannels.erase(MetaVariance);
        metaChannels.erase(MetaSpp);
    }

    // Whole groups of four, which may reach into the row padding.
    const uint32_t groups = (static_cast<uint32_t>(std::max(width, 0)) + 3u) & ~3u;
    for (auto& [a, b] : pairs)
    {
        if (!a->data || !b->data || a->height < static_cast<uint32_t>(height) || b->height < static_cast<uint32_t>(height))
            continue;
        // The strides keep the rounded width inside the rows: width 10 rounds up to 12, but a
        // plane with stride 10 is summed over 10 columns.
        const uint32_t n = std::min({groups, a->stride, b->stride});
        for (int32_t y = 0; y < height; ++y)
        {
            // __restrict holds because writableChannel has unshared the target, even where both
            // results began with common storage, as in the self-addition above.
            float* __restrict dst = a->row(static_cast<uint32_t>(y));
            const float* __restrict src = b->row(static_cast<uint32_t>(y));
            for (uint32_t x = 0; x < n; ++x)
                dst[x] += src[x];
        }
    }

    wrongsamples += other.wrongsamples;
    samples += other.samples;
    // The planes hold sums, so the gain makes them a mean: 100 samples plus 300 give 1 / 400 =
    // 0.0025.
    gain = 1.0 / samples;
    // Results that come back from a render server carry no instrument: a sum
    // that began with one takes the instrument (and output) of the first
    // delta that brings one, so that its light quantities do not depend on
    // which node's delta came first.
    if (!instrument && other.instrument)
    {
        instrument = other.instrument;
        if (!output)
            output = other.output;
    }
    // Depth is not summed; the first depth plane to arrive is kept.
    if (!hasMetaChannel(MetaDepth) && other.hasMetaChannel(MetaDepth))
        metaChannels[MetaDepth] = other.metaChannels.at(MetaDepth);
    return true;
}

// Makes the SNR plane once from the channels, variance and spp; later calls find it and return.
// True does not promise a readable host plane, since a result on the device returns at once, so
// merge checks the planes itself.
bool ImageBuffer::generateSNR()
{
    if (onDevice())
        return true;
    if (hasMetaChannel(MetaSnr))
        return true;
    if (!hasMetaChannel(MetaVariance) || !hasMetaChannel(MetaSpp))
        return false;
    PixBuffer<float> snr = newBuffer(width, height);
    if (!snr.isValid())
        return false;
    metaChannels[MetaSnr] = snr;
    if (dummy)
        return true;

    PixBuffer<float>* out = writableChannel(MetaSnr);
    const PixBuffer<float>* spp = constChannel(MetaSpp);
    const PixBuffer<float>* var = constChannel(MetaVariance);
    if (!out || !spp || !var || !out->data || !spp->data || !var->data || spp->height < out->height
        || var->height < out->height)
        return true;
    std::vector<const PixBuffer<float>*> channels;
    for (int c = 0; c < channelCount(); ++c)
    {
        const PixBuffer<float>* b = constChannel(c);
        // Smaller planes are left out, because the loop below reads them at the positions of the
        // output plane.
        if (b && b->data && b->stride >= out->stride && b->height >= out->height)
            channels.push_back(b);
    }
    const uint32_t groups = (static_cast<uint32_t>(std::max(width, 0)) + 7u) & ~7u;
    const uint32_t n = std::min({groups, out->stride, spp->stride, var->stride});
    for (uint32_t y = 0; y < out->height; ++y)
    {
        float* o = out->row(y);
        const float* s = spp->row(y);
        const float* v = var->row(y);
        for (uint32_t x = 0; x < n; ++x)
        {
            float sum = 0.f;
            for (const PixBuffer<float>* b : channels)
            {
                const float value = b->row(y)[x];
                sum += value * value;
            }
            const float S = s[x];
            const float ov = sum / (S * S);
            // ov is the squared mean summed over the channels, v / S the mean of the squares, and
            // their difference the spread. With S = 4, one channel sum of 8 and v = 20: ov = 4,
            // spread 5 - 4 = 1, result sqrt(4 * 4 / 1) = 4. fabs keeps a difference that rounds
            // below 0 from spoiling the root; S = 0 gives NaN.
            o[x] = std::sqrt((S * ov) / std::fabs(v[x] / S - ov));
        }
    }
    return true;
}

// Lays other over this result with its corner at x, y and keeps, per pixel, the side with the
// higher SNR; nothing is averaged. other is not const because it may gain an SNR plane here.
bool ImageBuffer::merge(ImageBuffer& other, int x, int y)
{
    if (!other.isValid())
    {
        IB_LOG(spdlog::level::err, "merge", "ImageBuffer::merge : the result to merge is refused: {}",
               other.storageFailure());
        return false;
    }
    if (channelInfos.empty() || dummy || !isValid())
    {
        ImageBuffer copy(other);
        *this = std::move(copy);
        return !channelInfos.empty() && !dummy;
    }
    // Compares this result's channels by position. A channel missing from other reads as "" and so
    // counts as a difference, while extra ones at its end are ignored.
    for (int i = 0; i < channelCount(); ++i)
    {
        const std::string mine = channelName(i);
        const std::string theirs = other.channelName(i);
        if (mine != theirs)
        {
            IB_LOG(spdlog::level::warn, "merge", "ImageBuffer::merge chan names differs {} != {} ", theirs, mine);
            return false;
        }
    }
    if (!generateSNR() || !other.generateSNR())
    {
        IB_LOG(spdlog::level::warn, "merge", "ImageBuffer::merge can't compute SNR");
        return false;
    }
    if (x < 0 || y < 0 || x >= width || y >= height)
    {
        IB_LOG(spdlog::level::warn, "merge", "ImageBuffer::merge offset {} {} lies outside the result", x, y);
        return false;
    }
    // Clips the overlap at the right and bottom edges: at x = 80 in a width of 100, a 50 wide
    // result contributes 20 columns. The offsets are not negative by now, so the other edges need
    // no clipping.
    const int w = x + other.width > width ? width - x : other.width;
    const int h = y + other.height > height ? height - y : other.height;

    const PixBuffer<float>* mySnr = constChannel(MetaSnr);
    const PixBuffer<float>* theirSnr = other.constChannel(MetaSnr);
    auto covers = [](const PixBuffer<float>* b, int64_t cols, int64_t rows) {
        return b && b->data && b->width >= cols && b->height >= rows;
    };
    if (w <= 0 || h <= 0 || !covers(mySnr, x + w, y + h) || !covers(theirSnr, w, h))
    {
        IB_LOG(spdlog::level::warn, "merge", "ImageBuffer::merge can't compute SNR");
        return false;
    }
    // Decided once, before any plane is written, so that all channels, spp and variance of a pixel
    // come from the same side.
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
    // 1 keeps this result's pixel. Equal values, or a NaN on either side, compare false and take
    // the other's.
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            mask[static_cast<size_t>(j) * w + i] = mySnr->row(static_cast<uint32_t>(y + j))[x + i]
                    > theirSnr->row(static_cast<uint32_t>(j))[i]
                ? 1
                : 0;

    auto combine = [&](int index, float factor) {
        PixBuffer<float>* a = writableChannel(index);
        const PixBuffer<float>* b = other.constChannel(index);
        if (!covers(a, x + w, y + h) || !covers(b, w, h))
            return;
        for (int j = 0; j < h; ++j)
        {
            float* dst = a->row(static_cast<uint32_t>(y + j)) + x;
            const float* src = b->row(static_cast<uint32_t>(j));
            for (int i = 0; i < w; ++i)
                if (!mask[static_cast<size_t>(j) * w + i])
                    dst[i] = src[i] * factor;
        }
    };
    // Rescales the other's sums to this gain so that they read the same afterwards: with gains
    // 0.01 and 0.0025 the factor is 4, and a stored 200 becomes 800, which is 2 under either gain.
    const float factor = static_cast<float>(static_cast<double>(static_cast<float>(other.gain)) / gain);
    for (int i = 0; i < channelCount(); ++i)
        combine(i, factor);
    // spp and variance are read without the gain, so they are copied unscaled.
    combine(MetaSpp, 1.f);
    combine(MetaVariance, 1.f);

    wrongsamples += other.wrongsamples;
    gain = 1.0 / samples;
    return true;
}

bool ImageBuffer::hasNoiseInfo() const
{
    if (onDevice())
    {
        const auto& m = openclData.metaImages;
        return (m.count(MetaVariance) && m.count(MetaSpp)) || m.count(MetaSnr);
    }
    return (hasMetaChannel(MetaVariance) && hasMetaChannel(MetaSpp)) || hasMetaChannel(MetaSnr);
}

// Clears host planes and device images together, so hasNoiseInfo is false wherever the result
// lives. Depth is kept.
void ImageBuffer::removeNoiseInfo()
{
    for (int32_t meta : {MetaVariance, MetaSpp, MetaSnr})
    {
        metaChannels.erase(meta);
        openclData.metaImages.erase(meta);
    }
}

float ImageBuffer::pixelValue(int channel, int x, int y) const
{
    if (channel >= channelCount() || x < 0 || x >= width || y < 0 || y >= height)
        return -1.f;
    const PixBuffer<float>* b = constChannel(channel);
    if (!b || !b->data || static_cast<uint32_t>(x) >= b->width || static_cast<uint32_t>(y) >= b->height)
        return -1.f;
    const float v = b->row(static_cast<uint32_t>(y))[x];
    // Ordinary channels are sums and need the gain; meta values are returned as stored.
    return channel >= 0 ? static_cast<float>(v * gain) : v;
}

// Signals failure with NaN, where pixelValue uses -1, and also gives NaN for any quantity but the
// raw one when there is no instrument.
float ImageBuffer::lightQuantity(int channel, int x, int y, Gable::Quantity q) const
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (channel >= channelCount() || x < 0 || x >= width || y < 0 || y >= height)
        return nan;
    const PixBuffer<float>* b = constChannel(channel);
    if (!b || !b->data || static_cast<uint32_t>(x) >= b->width || static_cast<uint32_t>(y) >= b->height)
        return nan;
    float v = b->row(static_cast<uint32_t>(y))[x];
    if (channel >= 0)
        v = static_cast<float>(v * gain);
    if (q == Gable::QuantityRaw)
        return v;
    // Light quantities other than raw need the instrument's per-pixel factor.
    if (!instrument)
        return nan;
    return v * instrument->quantityFactor(q, x, y, width, height);
}

// Averages over a rectangle whose corners are both included. A missing plane gives NaN; a
// rectangle without pixels gives 0.
float ImageBuffer::avgQuantity(int channel, Gable::Quantity q, int x0, int y0, int x1, int y1) const
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (channel >= channelCount())
        return nan;
    const PixBuffer<float>* b = constChannel(channel);
    if (!b || !b->data)
        return nan;
    auto clampTo = [](int v, int hi) { return std::max(0, std::min(v, hi)); };
    // Corners outside the image are pulled to its edge: for width 100, -5 to 120 becomes 0 to 99.
    x0 = clampTo(x0, width - 1);
    x1 = clampTo(x1, width - 1);
    y0 = clampTo(y0, height - 1);
    y1 = clampTo(y1, height - 1);
    if (y1 < y0)
        return 0.f;
    // Summed in double, as a float total would lose small values over many pixels.
    double sum = 0.;
    uint64_t count = 0;
    for (int y = y0; y <= y1 && static_cast<uint32_t>(y) < b->height; ++y)
        for (int x = x0; x <= x1 && static_cast<uint32_t>(x) < b->width; ++x)
        {
            float v = static_cast<float>(b->row(static_cast<uint32_t>(y))[x] * gain);
            // The instrument's factor turns the value into the quantity (it
            // is applied for the raw quantity too).
            if (instrument)
                v *= instrument->quantityFactor(q, x, y, width, height);
            sum += v;
            ++count;
        }
    // Columns in reverse order leave count at 0, which gives 0 here just as reversed rows do
    // above.
    return count ? static_cast<float>(sum / static_cast<double>(count)) : 0.f;
}

// Without an instrument the one quantity is the raw one, in agreement with quantity() below.
uint64_t ImageBuffer::quantityCount() const
{
    return instrument ? instrument->quantities().size() : 1;
}

Gable::Quantity ImageBuffer::quantity(uint64_t index) const
{
    if (!instrument)
        return Gable::QuantityRaw;
    const std::vector<Gable::Quantity> list = instrument->quantities();
    return index < list.size() ? list[index] : Gable::QuantityRaw;
}

std::string ImageBuffer::xHeader(int x) const
{
    if (!instrument || x < 0 || x >= width)
        return std::string();
    const char* name = instrument->xHeaderName(width, x);
    // The instrument may have no name for a column, and building a std::string from null is
    // undefined.
    return name ? std::string(name) : std::string();
}

std::string ImageBuffer::yHeader(int y) const
{
    if (!instrument || y < 0 || y >= height)
        return std::string();
    const char* name = instrument->yHeaderName(height, y);
    return name ? std::string(name) : std::string();
}

void ImageBuffer::filter(bool fast)
{
    // Post-processing belongs to the output node; a result without one has
    // nothing to run, nor has one without pixels.
    if (output && outputFilter && isValid())
    {
        outputFilter(*output, this, fast);
        // Set only when the hook has run, so the flag stays as it was if there is no output, hook
        // or valid storage.
        filtered = true;
    }
}

// These three hooks start as null and are assigned from elsewhere. Until outputFilter is set,
// filter does nothing.
void (*ImageBuffer::outputFilter)(const AbstractOutput&, ImageBuffer*, bool) = nullptr;
void (*ImageBuffer::writeNodes)(const ImageBuffer&, GableIO::Writer*) = nullptr;
bool (*ImageBuffer::readNode)(GableIO::Reader*, std::shared_ptr<AbstractInstrument>&,
                              std::shared_ptr<AbstractOutput>&) = nullptr;
