/*
 * Checks the padded float storage and the result container built on it: size limits, channels
 * addressed by name or negative index, copy-on-write, summing, merging, noise estimates, pixel
 * queries and watermarks. A typical test builds small buffers with infos(), gives channels
 * constant values through fill(), runs one operation and reads pixels back with at(). Refusals are
 * checked by return value and by message: the Log singleton gathers what the library logs, so a
 * test clears it just before the call whose message it looks for. PixelFactorInstrument stands in
 * for a real instrument and encodes pixel coordinates in its factor, so a wrong pixel shows up as
 * a wrong number.
 */
#include "core/imagebuffer.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <mutex>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "gabletypes/gablelog.h"
#include "nodes/instruments/abstractinstrument.h"

namespace
{

// Messages the result emits.
const std::string kIncompatible = "Incompatible buffers";
// The other result's name and then this result's name follow this prefix, as in "G != R ".
const std::string kNamesDiffer = "ImageBuffer::merge chan names differs ";
const std::string kAddChannel = "Cannot add channel with different width/height";
const std::string kWatermarkFormat = "Watermark image format not supported.";
const std::string kWatermarkScale = "Watermark scale is too small.";
const std::string kWatermarkChannels = "Watermark image channels format not supported.";
const std::string kCantRead = "Error can't read file ";

// Collects log messages in memory so that tests can search them. The instance is created by the
// first get(), which registers the callback once for the whole process; lines then pile up across
// tests until clear() is called.
class Log
{
public:
    static Log& get()
    {
        static Log log;
        return log;
    }
    void clear()
    {
        // The same mutex guards the append in cb(), so a message logged from another thread cannot
        // change the vector while it is being cleared.
        std::lock_guard<std::mutex> l(m);
        lines.clear();
    }
    bool contains(const std::string& t)
    {
        std::lock_guard<std::mutex> l(m);
        // A substring match, so callers can look for a stable fragment such as a size or a path
        // and ignore the text around it.
        for (auto& s : lines)
            if (s.find(t) != std::string::npos)
                return true;
        return false;
    }

private:
    // Messages logged before this runs are not collected. Calling clear() ahead of the tested
    // operation therefore does two jobs: it drops old lines and makes sure the sink exists.
    Log()
    {
        // Every level stays on: other suites of this program check trace messages.
        GableLog::getInstance()->setGableLogLevelLogger(GableMessageType_t::All);
        GableLog::getInstance()->addGableLogMessageCallbackSink(&Log::cb, 0, "%v", GableMessageType_t::Debug);
    }
    // The callback has no parameter for an object, so it has to find the collector through get().
    static void cb(unsigned long long, const char* t, int)
    {
        Log& l = get();
        std::lock_guard<std::mutex> g(l.m);
        l.lines.emplace_back(t);
    }
    std::mutex m;
    std::vector<std::string> lines;
};

// Builds channel descriptions with wavelength 0. The order of the names sets the channel indices:
// {"R", "G"} makes R channel 0 and G channel 1.
std::vector<Gable::ChannelInfo> infos(std::initializer_list<const char*> names)
{
    std::vector<Gable::ChannelInfo> v;
    for (const char* n : names)
        v.emplace_back(0.f, n);
    return v;
}

// Sets the visible pixels of one channel and leaves the row padding alone. It goes through
// writableChannel, so storage shared with a copy is detached first. Negative indices reach the
// meta channels. A failed ASSERT returns from this helper and not from the calling test.
void fill(ImageBuffer& b, int index, float value)
{
    PixBuffer<float>* p = b.writableChannel(index);
    ASSERT_NE(p, nullptr);
    for (uint32_t y = 0; y < p->height; ++y)
        for (uint32_t x = 0; x < p->width; ++x)
            p->row(y)[x] = value;
}

// Reads through constChannel, which leaves shared storage shared. A missing channel gives NAN,
// which equals nothing, so an EXPECT_EQ on it fails. The coordinates are not checked; callers must
// stay inside the buffer.
float at(const ImageBuffer& b, int index, int x, int y)
{
    const PixBuffer<float>* p = b.constChannel(index);
    return p ? p->row(static_cast<uint32_t>(y))[x] : NAN;
}

} // namespace

// Rows are padded so that they fill whole 32-byte blocks, which is 8 floats. Size counts the
// padded elements, and the storage starts out zeroed.
TEST(PixBuffer, StrideSizeAndAlignment)
{
    struct Case
    {
        uint32_t w, h, stride;
        uint64_t size;
    };
    // Width 10 rounds up to 16, and 16 x 3 rows gives 48 elements. Width 8 needs no padding. Width
    // 0 gives size 0 whatever the height, and then no storage is allocated.
    const Case cases[] = {{10, 3, 16, 48}, {8, 1, 8, 8}, {0, 5, 0, 0}, {1, 1, 8, 8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.w);
        PixBuffer<float> b(c.w, c.h);
        EXPECT_EQ(b.stride, c.stride);
        EXPECT_EQ(b.size, c.size);
        EXPECT_EQ(b.data == nullptr, c.size == 0);
        if (b.data)
        {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.ptr()) % 32, 0u);
            for (uint64_t i = 0; i < b.size; ++i)
                ASSERT_EQ(b.ptr()[i], 0.f);
        }
    }
    // Four doubles fill 32 bytes, so width 10 rounds up to 12 here and not to 16.
    EXPECT_EQ(PixBuffer<double>(10, 1).stride, 12u);
    // The size is a 64-bit product.
    EXPECT_EQ(PixBuffer<float>::paddedStride(65536) * uint64_t(65536), 4294967296ull);
}

// A row of 3 floats has a stride of 8, so the third increment must jump over five padding elements
// to reach row 1.
TEST(PixBuffer, IteratorSkipsPaddingAndStopsAtTheEnd)
{
    PixBuffer<float> b(3, 2);
    auto it = b.begin();
    for (int i = 0; i < 6; ++i, ++it)
        *it = static_cast<float>(i + 1);
    EXPECT_TRUE(it.atEnd());
    ++it; // stepping past the end does nothing
    EXPECT_EQ(b.row(0)[2], 3.f);
    // Index 3 is the first padding element of row 0. It is still zero, which shows that the value
    // 4 went to the next row.
    EXPECT_EQ(b.row(0)[3], 0.f);
    EXPECT_EQ(b.row(1)[0], 4.f);
    EXPECT_EQ(b.row(1)[2], 6.f);
}

// Tests the limits on the sides and on the total storage, including products that do not fit in 64
// bits.
TEST(ImageBuffer, CheckSize)
{
    struct Case
    {
        uint64_t w, h, c;
        bool ok;
    };
    // A side may be 65536 but not 65537, and 70000 is refused even when there are no pixels. 32768
    // x 16384 is 2^29 pixels, which passes with one channel and fails with two. In the last two
    // cases a plain 64-bit byte count wraps to 0 (2^62 x 4 is 2^64), so a check that merely
    // multiplied would let them through.
    const Case cases[] = {{65536, 65536, 0, true},   {65537, 1, 1, false},        {32768, 16384, 1, true},
                          {32768, 16384, 2, false},  {65536, 65536, 1, false},    {70000, 0, 0, false},
                          {1, 1, 1ull << 62, false}, {65536, 65536, 1ull << 40, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.c));
        EXPECT_EQ(ImageBuffer::checkSize(c.w, c.h, c.c), c.ok);
    }
}

// A result with channels starts with variance, spp and depth but without snr, while one without
// channels gets no meta channels. Ordinary channels count up from 0 and meta channels count down
// from -1.
TEST(ImageBuffer, ConstructionMetaChannelsAndLookups)
{
    ImageBuffer b(infos({"R", "G", "B"}), 5, 4);
    EXPECT_TRUE(b.hasMetaChannel(ImageBuffer::MetaVariance));
    EXPECT_TRUE(b.hasMetaChannel("spp"));
    EXPECT_TRUE(b.hasMetaChannel(ImageBuffer::MetaDepth));
    EXPECT_FALSE(b.hasMetaChannel(ImageBuffer::MetaSnr));
    EXPECT_TRUE(ImageBuffer(infos({}), 5, 4).metaChannels.empty());

    struct Lookup
    {
        std::string name;
        int index;
        bool has;
    };
    // An index alone does not prove that a channel exists. The empty name gives -1, which is also
    // the index of the variance; "snr" gives -3 although this result has none; the unknown "X"
    // gives 3, one past the last channel. hasChannel is what tells them apart.
    const Lookup lookups[] = {{"", -1, false}, {"G", 1, true}, {"spp", -2, true}, {"snr", -3, false}, {"X", 3, false}};
    for (const Lookup& l : lookups)
    {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(b.channelIndex(l.name), l.index);
        EXPECT_EQ(b.hasChannel(l.name), l.has);
    }
    EXPECT_TRUE(b.hasChannels({"R", "B", "variance"}));
    EXPECT_FALSE(b.hasChannels({"R", "snr"}));
    EXPECT_STREQ(b.channelName(-3), "snr");
    EXPECT_STREQ(b.channelName(-5), "");
    EXPECT_STREQ(b.channelName(3), "");
    // An index out of range yields a description with an empty name, so callers can read the name
    // without checking first.
    EXPECT_EQ(b.channelInfo(7).name, "");

    // Rows: meta channel -4 has none; -1 addresses the variance.
    EXPECT_EQ(b.line(-4, 0), nullptr);
    ASSERT_NE(b.line(-1, 2), nullptr);
    EXPECT_EQ(b.line(-1, 2), b.constChannel(-1)->row(2));
    EXPECT_EQ(b.writableChannel(-5), nullptr);
    EXPECT_EQ(b.writableChannel(3), nullptr);
    EXPECT_EQ(b.constChannel(9), nullptr);

    // The result is 5 x 4. A 4 x 4 channel is refused with a message and the count stays at 3; the
    // same name with the right size is then accepted.
    Log::get().clear();
    b.addChannel("A", 4, 4);
    EXPECT_EQ(b.channelCount(), 3);
    EXPECT_TRUE(Log::get().contains(kAddChannel));
    b.addChannel("A", 5, 4);
    EXPECT_EQ(b.channelCount(), 4);
    // Channels beyond the requested count go, and their storage goes with them, so that
    // channelData stays in step with the count. Meta channels are kept.
    b.reduceChannels(1);
    EXPECT_EQ(b.channelCount(), 1);
    EXPECT_EQ(b.channelData.size(), 1u);
    EXPECT_TRUE(b.hasMetaChannel(ImageBuffer::MetaDepth));

    // A result too large to hold is refused, not a null buffer; it holds no
    // channels and says so (below).
    ImageBuffer huge(infos({"R"}), 70000, 10);
    EXPECT_EQ(huge.channelCount(), 0);
    EXPECT_FALSE(huge.isValid());
}

// A result whose storage could not be had holds no channels, as an empty one
// does, but stays invalid in every copy, and whatever would take it for a
// result (adding, merging, writing) refuses it with a message naming the
// size that was asked.
TEST(ImageBuffer, AFailedResultStaysInvalidAndIsRefused)
{
    Log::get().clear();
    const ImageBuffer failed(infos({"R", "G", "B"}), 40000, 40000);
    EXPECT_FALSE(failed.isValid());
    EXPECT_EQ(failed.channelCount(), 0);
    // The byte count includes the meta channels: 40000 x 40000 pixels x 4 bytes x 6 (three
    // channels plus variance, spp and depth) is 38400000000.
    EXPECT_TRUE(Log::get().contains("40000 x 40000 pixels with 3 channels (38400000000 bytes"));
    Log::get().clear();
    (void)ImageBuffer(infos({"Y"}), 70000, 1);
    // 70000 pixels x 4 bytes x 4 (one channel and three meta channels) is 1120000. The message
    // also uses the singular "channel" here.
    EXPECT_TRUE(Log::get().contains("70000 x 1 pixels with 1 channel (1120000 bytes"));

    // The failure mark has to survive copying, moving and assigning, because a failed result looks
    // the same as an empty one by its channel count.
    ImageBuffer copy(failed);
    EXPECT_FALSE(copy.isValid());
    ImageBuffer moved(std::move(copy));
    EXPECT_FALSE(moved.isValid());
    ImageBuffer assigned;
    assigned = moved;
    EXPECT_FALSE(assigned.isValid());
    EXPECT_TRUE(ImageBuffer().isValid()); // an empty result is no failure

    // Neither an empty accumulation nor a result adopts it.
    for (bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "into an empty result" : "into a result");
        ImageBuffer sum = empty ? ImageBuffer() : ImageBuffer(infos({"R", "G", "B"}), 2, 2);
        Log::get().clear();
        // The refused operand must leave the sum as it was: still valid, with 0 or 3 channels
        // depending on how it began. An empty sum would otherwise simply take over what it is
        // given.
        EXPECT_FALSE(sum.add(failed));
        EXPECT_TRUE(Log::get().contains("40000 x 40000 pixels"));
        ImageBuffer other(failed);
        EXPECT_FALSE(sum.merge(other, 0, 0));
        EXPECT_TRUE(sum.isValid());
        EXPECT_EQ(sum.channelCount(), empty ? 0 : 3);
    }

    const std::string path = ::testing::TempDir() + "failed_result.lyraw";
    // A file left by an earlier run would defeat the access() check below, which shows that the
    // refused write created nothing.
    std::remove(path.c_str());
    Log::get().clear();
    EXPECT_FALSE(failed.writeLYRAW(path));
    EXPECT_TRUE(Log::get().contains("40000 x 40000 pixels"));
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    EXPECT_FALSE(failed.writeAuto(::testing::TempDir() + "failed_result.exr"));
}

// Copying a result shares its pixel storage, which equal pointers show. The write in fill() then
// gives b a buffer of its own, so a keeps the value 2.
TEST(ImageBuffer, CopiesShareStorageUntilWritten)
{
    ImageBuffer a(infos({"R"}), 4, 4);
    fill(a, 0, 2.f);
    ImageBuffer b(a);
    EXPECT_EQ(a.constChannel(0)->ptr(), b.constChannel(0)->ptr());
    fill(b, 0, 9.f);
    EXPECT_NE(a.constChannel(0)->ptr(), b.constChannel(0)->ptr());
    EXPECT_EQ(at(a, 0, 1, 1), 2.f);
    EXPECT_EQ(at(b, 0, 1, 1), 9.f);
    // A shared buffer is read-only through a const one: writing needs a
    // non-const buffer, which writableChannel detaches first.
    static_assert(std::is_same_v<decltype(std::declval<const PixBuffer<float>&>().ptr()), const float*>);
    static_assert(std::is_same_v<decltype(std::declval<const PixBuffer<float>&>().row(0)), const float*>);

    // A dummy is made from channel descriptions and a size but holds no pixel storage, so a
    // channel lookup gives null even for an index that was described.
    ImageBuffer d = ImageBuffer::createDummy(infos({"R", "G"}), 8, 8);
    EXPECT_TRUE(d.dummy);
    EXPECT_TRUE(d.channelData.empty());
    EXPECT_EQ(d.constChannel(0), nullptr);
}

// Pixels hold sums over samples, and the gain turns them back into means. Adding therefore sums
// pixels, spp, samples and wrong samples, and lowers the gain to match.
TEST(ImageBuffer, AddSumsSamplesAndGain)
{
    ImageBuffer acc(infos({"R", "G"}), 9, 3);
    fill(acc, 0, 1.f);
    fill(acc, ImageBuffer::MetaSpp, 100.f);
    acc.samples = 100;
    acc.gain = 0.01;
    acc.time = 7;
    ImageBuffer delta(infos({"R", "G"}), 9, 3);
    fill(delta, 0, 3.f);
    fill(delta, ImageBuffer::MetaSpp, 300.f);
    delta.samples = 300;
    delta.wrongsamples = 2;
    delta.time = 99;
    ASSERT_TRUE(acc.add(delta));
    EXPECT_EQ(acc.samples, 400.);
    // The gain falls as the samples grow: 0.01 at 100 samples becomes 0.0025 at 400.
    EXPECT_DOUBLE_EQ(acc.gain, 0.0025);
    EXPECT_EQ(acc.wrongsamples, 2.);
    // Time is not summed: a result that already has content keeps its own 7 and ignores the 99 of
    // the delta.
    EXPECT_EQ(acc.time, 7.);
    EXPECT_EQ(at(acc, 0, 8, 2), 4.f);
    EXPECT_EQ(at(acc, ImageBuffer::MetaSpp, 0, 0), 400.f);
    EXPECT_EQ(at(delta, 0, 8, 2), 3.f); // the other result is unchanged

    // Adding a result to itself doubles it.
    ImageBuffer twice(infos({"R"}), 3, 3);
    fill(twice, 0, 1.5f);
    twice.samples = 2;
    // Source and target are the same object here, so the sum must not read values it has already
    // replaced: 1.5 becomes 3, and the samples go from 2 to 4.
    ASSERT_TRUE(twice.add(twice));
    EXPECT_EQ(at(twice, 0, 2, 2), 3.f);
    EXPECT_EQ(twice.samples, 4.);

    // Into an empty result: an exact copy.
    ImageBuffer empty;
    // An empty result takes over the whole operand, including the time of 99 that a filled one
    // ignored above.
    ASSERT_TRUE(empty.add(delta));
    EXPECT_EQ(empty.samples, 300.);
    EXPECT_EQ(empty.time, 99.);
    EXPECT_EQ(at(empty, 0, 0, 0), 3.f);
    // As a host sums deltas: the sum began as a copy sharing the first delta's
    // storage, and the depth only the first delta brings. The next delta (no
    // depth) adds into the sum, leaving the held first delta and the depth as they were.
    fill(delta, ImageBuffer::MetaDepth, 5.f);
    ImageBuffer sum;
    ASSERT_TRUE(sum.add(delta));
    ImageBuffer later(infos({"R", "G"}), 9, 3);
    fill(later, 0, 1.f);
    // Removing the depth makes this delta differ from the first one; a missing depth must not make
    // the two incompatible.
    later.metaChannels.erase(ImageBuffer::MetaDepth);
    later.samples = 100;
    ASSERT_TRUE(sum.add(later));
    // 3 from the first delta plus 1 from the later one. The next line shows that the shared
    // storage was detached before the sum was written.
    EXPECT_EQ(at(sum, 0, 4, 1), 4.f);
    EXPECT_EQ(at(delta, 0, 4, 1), 3.f);
    EXPECT_EQ(at(sum, ImageBuffer::MetaDepth, 4, 1), 5.f);
    ImageBuffer empty2;
    // Neither an empty result nor a dummy has pixels to add, so add() reports false.
    EXPECT_FALSE(empty2.add(ImageBuffer()));
    EXPECT_FALSE(empty2.add(ImageBuffer::createDummy(infos({"R"}), 2, 2)));
}

// Channel names, channel count and size must match before anything is added. Variance and spp are
// useful as a pair, so a sum that loses one drops both.
TEST(ImageBuffer, AddRefusesIncompatibleAndDropsHalfNoise)
{
    struct Case
    {
        const char* what;
        ImageBuffer other;
    };
    // The target is 4 x 4 with channels R and G, and each entry differs from it in a single
    // respect.
    Case cases[] = {
        {"names", ImageBuffer(infos({"R", "B"}), 4, 4)},
        {"count", ImageBuffer(infos({"R"}), 4, 4)},
        {"size", ImageBuffer(infos({"R", "G"}), 4, 5)},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Log::get().clear();
        ImageBuffer a(infos({"R", "G"}), 4, 4);
        fill(a, 0, 1.f);
        a.samples = 1;
        EXPECT_FALSE(a.add(c.other));
        EXPECT_TRUE(Log::get().contains(kIncompatible));
        // The refusal comes before any change: samples and pixels are as they were.
        EXPECT_EQ(a.samples, 1.);
        EXPECT_EQ(at(a, 0, 0, 0), 1.f);
    }
    ImageBuffer a(infos({"R"}), 4, 4);
    ImageBuffer b(infos({"R"}), 4, 4);
    fill(b, 0, 5.f);
    // Only the variance is missing in b, yet a loses its spp too: the noise estimate needs both.
    // The ordinary channels are still added.
    b.metaChannels.erase(ImageBuffer::MetaVariance);
    ASSERT_TRUE(a.add(b));
    EXPECT_FALSE(a.hasMetaChannel(ImageBuffer::MetaVariance));
    EXPECT_FALSE(a.hasMetaChannel(ImageBuffer::MetaSpp));
    EXPECT_EQ(at(a, 0, 3, 3), 5.f);
}

// The estimate is made per pixel from the channel values, the spp and the variance.
TEST(ImageBuffer, SignalToNoiseFormula)
{
    ImageBuffer b(infos({"A", "B"}), 3, 1);
    fill(b, 0, 3.f);
    fill(b, 1, 4.f);
    fill(b, ImageBuffer::MetaSpp, 2.f);
    fill(b, ImageBuffer::MetaVariance, 13.f);
    // With these values 13 / 2 is 6.5, so the difference from 6.25 is 0.25, and 2 x 6.25 / 0.25
    // gives 50 under the root.
    ASSERT_TRUE(b.generateSNR());
    // o = (9 + 16) / 4 = 6.25; snr = sqrt(2 * 6.25 / |13 / 2 - 6.25|) = sqrt(50).
    EXPECT_NEAR(at(b, ImageBuffer::MetaSnr, 1, 0), std::sqrt(50.f), 1e-5);
    // The marker value -1 cannot come out of the square root, so finding it afterwards proves that
    // the existing channel was left alone. A caller who changes pixels must drop the old snr to
    // get a new one.
    fill(b, ImageBuffer::MetaSnr, -1.f);
    EXPECT_TRUE(b.generateSNR()); // already there: not recomputed
    EXPECT_EQ(at(b, ImageBuffer::MetaSnr, 1, 0), -1.f);

    ImageBuffer noNoise(infos({"A"}), 3, 1);
    // Without spp there is nothing to derive the noise from, so no estimate is made and the call
    // returns false.
    noNoise.metaChannels.erase(ImageBuffer::MetaSpp);
    EXPECT_FALSE(noNoise.generateSNR());
}

// Merging picks a pixel from one of the two results by comparing snr, and does not sum them. The
// chosen pixel is converted to the gain of the target.
TEST(ImageBuffer, MergeKeepsTheLessNoisyPixelInsideTheOverlap)
{
    // This result: 6 x 4, value 10, gain 0.5; snr from spp/variance set per column.
    ImageBuffer a(infos({"R"}), 6, 4);
    fill(a, 0, 10.f);
    fill(a, ImageBuffer::MetaSpp, 2.f);
    fill(a, ImageBuffer::MetaVariance, 0.f);
    a.samples = 2;
    a.gain = 0.5;
    // Placed at (3, 1), these 4 columns would cover 3 to 6, but the target ends at column 5, so
    // the last one is cut off.
    ImageBuffer b(infos({"R"}), 4, 2);
    fill(b, 0, 1.f);
    fill(b, ImageBuffer::MetaSpp, 8.f);
    fill(b, ImageBuffer::MetaVariance, 0.f);
    b.gain = 0.25;
    b.wrongsamples = 3;
    // Run first so that both results have an snr channel; its values are then overwritten by hand
    // to decide which side wins at a given pixel.
    ASSERT_TRUE(a.generateSNR());
    ASSERT_TRUE(b.generateSNR());
    // This result is better everywhere but in column 5 and at (4, 2), where its snr is
    // NaN: a NaN takes the other's value.
    fill(b, ImageBuffer::MetaSnr, 1.f);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            a.writableChannel(ImageBuffer::MetaSnr)->row(y)[x] = (x == 5) ? 0.5f : (x == 4 && y == 2 ? NAN : 2.f);

    ASSERT_TRUE(a.merge(b, 3, 1));
    // Overlap: columns 3..5, rows 1..2 (the other reaches past the right edge).
    EXPECT_EQ(at(a, 0, 3, 1), 10.f);
    EXPECT_EQ(at(a, 0, 4, 2), 0.5f); // 1 * 0.25 / 0.5
    EXPECT_EQ(at(a, 0, 5, 1), 0.5f);
    // Column 5 has the lower snr of 0.5 in this row as well, but row 3 lies below the overlap and
    // so keeps its value.
    EXPECT_EQ(at(a, 0, 5, 3), 10.f); // outside the overlap
    EXPECT_EQ(at(a, 0, 2, 1), 10.f);
    // The spp travels with the winning pixel and is not rescaled by the gains: it is 8, not 4.
    EXPECT_EQ(at(a, ImageBuffer::MetaSpp, 5, 2), 8.f);
    EXPECT_EQ(at(a, ImageBuffer::MetaSpp, 3, 2), 2.f);
    // Wrong samples are added up for the whole result, however many pixels were taken, while the
    // gain of the target stays as it was.
    EXPECT_EQ(a.wrongsamples, 3.);
    EXPECT_DOUBLE_EQ(a.gain, 0.5);

    Log::get().clear();
    ImageBuffer c(infos({"G"}), 4, 2);
    EXPECT_FALSE(a.merge(c, 0, 0));
    EXPECT_TRUE(Log::get().contains(kNamesDiffer + "G != R "));
    ImageBuffer d(infos({"R"}), 4, 2);
    // Column 6 is the first one outside a width of 6, so nothing could overlap.
    EXPECT_FALSE(a.merge(d, 6, 0)); // an offset outside the result
}

// Queries return gained values: the stored 8 times the gain 0.25 reads as 2. The way to report a
// bad request differs between the query methods, and callers must know which one they use.
TEST(ImageBuffer, PixelQueries)
{
    ImageBuffer b(infos({"R"}), 4, 3);
    b.gain = 0.25;
    b.writableChannel(0)->row(2)[1] = 8.f;
    b.writableChannel(ImageBuffer::MetaSpp)->row(2)[1] = 8.f;
    EXPECT_EQ(b.pixelValue(0, 1, 2), 2.f);
    EXPECT_EQ(b.lightQuantity(0, 1, 2, Gable::QuantityRaw), 2.f);
    // A single-pixel read of a meta channel returns the stored value without the gain.
    EXPECT_EQ(b.pixelValue(-2, 1, 2), 8.f);
    // Outside the picture pixelValue gives -1, while lightQuantity gives NaN.
    EXPECT_EQ(b.pixelValue(0, 4, 0), -1.f);
    EXPECT_TRUE(std::isnan(b.lightQuantity(0, 4, 0, Gable::QuantityRaw)));
    // Without an instrument there is no factor to turn raw values into scene radiance, so the
    // answer is NaN.
    EXPECT_TRUE(std::isnan(b.lightQuantity(0, 1, 2, Gable::QuantitySceneRadiance)));
    EXPECT_TRUE(std::isnan(b.avgQuantity(5, Gable::QuantityRaw, 0, 0, 1, 1)));
    // The rectangle starts at x 5 and ends at x 2, so it holds no pixels and averages to 0. A
    // missing channel, as above, gives NaN instead.
    EXPECT_EQ(b.avgQuantity(0, Gable::QuantityRaw, 5, 0, 2, 2), 0.f);
    // The rectangle is cut to the 4 x 3 picture, where one pixel of 2 is averaged over 12.
    EXPECT_FLOAT_EQ(b.avgQuantity(0, Gable::QuantityRaw, -10, -10, 1000, 1000), 2.f / 12.f);
    // Meta channels are multiplied by the gain in averages only.
    EXPECT_FLOAT_EQ(b.avgQuantity(-2, Gable::QuantityRaw, 1, 2, 1, 2), 2.f);
    // With no instrument the raw quantity is the one on offer, and an index beyond the count falls
    // back to it.
    EXPECT_EQ(b.quantityCount(), 1u);
    EXPECT_EQ(b.quantity(0), Gable::QuantityRaw);
    EXPECT_EQ(b.quantity(5), Gable::QuantityRaw);
    EXPECT_EQ(b.xHeader(0), "");
}

namespace
{
// An instrument whose factor tells the pixel it was asked for: x + 10 y for
// scene radiance on a 4 x 3 result, 2 for the raw quantity, 0 otherwise.
class PixelFactorInstrument : public DeclaredNode<PixelFactorInstrument, AbstractInstrument>
{
public:
    static constexpr const char* typeNameStatic = "pixelfactor";
    explicit PixelFactorInstrument(const std::string& name) : DeclaredNode(name) {}
    float quantityFactor(Gable::Quantity q, int x, int y, int width, int height) const override
    {
        if (q == Gable::QuantityRaw)
            return 2.f;
        // The size is part of the condition, so a caller that passes the wrong width or height
        // gets 0 and fails the test.
        return q == Gable::QuantitySceneRadiance && width == 4 && height == 3 ? float(x + 10 * y) : 0.f;
    }
};
} // namespace

// With an instrument, averages are of the quantity: each pixel's gained value
// times the instrument's factor of that pixel, the raw quantity included.
TEST(ImageBuffer, AveragesApplyTheInstrumentsFactorPerPixel)
{
    ImageBuffer b(infos({"R"}), 4, 3);
    // A stored 4 times the gain 0.25 is 1, so the averages below equal the mean factor itself.
    b.gain = 0.25;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            b.writableChannel(0)->row(y)[x] = 4.f;
    b.instrument = std::make_shared<PixelFactorInstrument>("i");
    struct Case
    {
        Gable::Quantity q;
        int x0, y0, x1, y1;
        float expected;
    };
    // Both corners belong to the rectangle: x 1 to 2 and y 0 to 1 cover four pixels with factors
    // 1, 2, 11 and 12, a mean of 6.5. The oversized rectangle is cut to the picture: (18 + 120) /
    // 12 is 11.5.
    const Case cases[] = {
        {Gable::QuantitySceneRadiance, 1, 0, 2, 1, (1.f + 2.f + 11.f + 12.f) / 4.f},
        {Gable::QuantitySceneRadiance, -5, -5, 99, 99, (6 * 3 + 4 * 30) / 12.f}, // whole result: mean x 1.5, mean y 1
        {Gable::QuantitySceneRadiance, 3, 2, 3, 2, 23.f},
        {Gable::QuantityRaw, 0, 0, 3, 2, 2.f},
        {Gable::QuantitySensorPower, 0, 0, 3, 2, 0.f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(b.avgQuantity(0, c.q, c.x0, c.y0, c.x1, c.y1), c.expected)
            << c.q << " " << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
        // A one-pixel average equals the pixel's light quantity.
        if (c.x0 == c.x1 && c.y0 == c.y1) {
            EXPECT_EQ(b.avgQuantity(0, c.q, c.x0, c.y0, c.x0, c.y0), b.lightQuantity(0, c.x0, c.y0, c.q));
        }
    }
}

// A sum that began with a result without instrument (one read back from a
// render server) takes the first instrument a delta brings and keeps it.
TEST(ImageBuffer, AddTakesTheFirstInstrumentADeltaBrings)
{
    ImageBuffer remote(infos({"R"}), 4, 3);
    fill(remote, 0, 1.f);
    remote.samples = 1;
    // The copies carry the same pixels and differ only in their instrument.
    ImageBuffer local = remote;
    local.instrument = std::make_shared<PixelFactorInstrument>("first");
    ImageBuffer other = remote;
    other.instrument = std::make_shared<PixelFactorInstrument>("second");

    ImageBuffer sum;
    // The order matters: the sum starts without an instrument, takes "first", must not swap it for
    // "second", and must not lose it when a delta without one follows.
    ASSERT_TRUE(sum.add(remote));
    EXPECT_FALSE(sum.instrument);
    ASSERT_TRUE(sum.add(local));
    ASSERT_TRUE(sum.add(other));
    ASSERT_TRUE(sum.add(remote));
    EXPECT_EQ(sum.instrument, local.instrument);
    EXPECT_EQ(sum.samples, 4.);
    // The quantities are the instrument's: scene radiance of pixel (1, 2) is
    // the pixel's mean (1) times its factor (21).
    EXPECT_FLOAT_EQ(sum.lightQuantity(0, 1, 2, Gable::QuantitySceneRadiance), 21.f);
}

// The watermark scales the pixels it covers and leaves the rest, including the spp, unchanged.
TEST(ImageBuffer, Watermarks)
{
    // Returns a value, so it can use EXPECT but not ASSERT. PNG is lossless, which keeps the
    // colour and alpha values exact; the bytes are copied because applyWatermark is given chars.
    auto encode = [](const cv::Mat& m) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(cv::imencode(".png", m, bytes));
        return std::vector<char>(bytes.begin(), bytes.end());
    };
    const std::vector<char> white = encode(cv::Mat(10, 10, CV_8UC3, cv::Scalar(255, 255, 255)));
    const std::vector<char> black = encode(cv::Mat(10, 10, CV_8UC3, cv::Scalar(0, 0, 0)));
    // Alpha 127 and 128 sit on either side of the threshold at which a watermark pixel starts to
    // count.
    const std::vector<char> half = encode(cv::Mat(10, 10, CV_8UC4, cv::Scalar(255, 255, 255, 127)));
    const std::vector<char> opaque = encode(cv::Mat(10, 10, CV_8UC4, cv::Scalar(255, 255, 255, 128)));
    const std::vector<char> grey = encode(cv::Mat(10, 10, CV_8UC1, cv::Scalar(255)));

    struct Case
    {
        const char* what;
        const std::vector<char>* bytes;
        float strength;
        int x;
        float inside;
    };
    // A white pixel multiplies by the strength: 5 x 2 is 10. Black and transparent pixels leave
    // the value alone and do not darken it. Position x 20 is the first column outside the 20-pixel
    // picture.
    const Case cases[] = {
        {"white strength 1 keeps the mean", &white, 1.f, 1, 5.f},
        {"white strength 2 doubles", &white, 2.f, 1, 10.f},
        {"black changes nothing", &black, 2.f, 1, 5.f},
        {"alpha 127 changes nothing", &half, 2.f, 1, 5.f},
        {"alpha 128 acts opaque", &opaque, 2.f, 1, 10.f},
        {"at the right edge nothing", &white, 2.f, 20, 5.f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ImageBuffer b(infos({"R"}), 20, 20);
        fill(b, 0, 5.f);
        b.applyWatermark(*c.bytes, c.strength, 1.f, c.x, 1, false);
        // The 10 x 10 mark placed at (1, 1) covers 1 to 10 in both directions, so (5, 5) is inside
        // it and (15, 15) outside.
        EXPECT_FLOAT_EQ(at(b, 0, 5, 5), c.inside);
        EXPECT_FLOAT_EQ(at(b, 0, 15, 15), 5.f);
        EXPECT_FLOAT_EQ(at(b, ImageBuffer::MetaSpp, 5, 5), 0.f);
    }

    struct Refusal
    {
        std::vector<char> bytes;
        float scale;
        std::string message;
    };
    // Two bytes that do not decode as an image, a mark that shrinks below one pixel (50 x 0.01 is
    // 0.5), and an image with a single channel.
    const Refusal refusals[] = {{std::vector<char>{'x', 'y'}, 1.f, kWatermarkFormat},
                                {encode(cv::Mat(10, 50, CV_8UC3, cv::Scalar(255, 255, 255))), 0.01f, kWatermarkScale},
                                {grey, 1.f, kWatermarkChannels}};
    for (const Refusal& r : refusals)
    {
        SCOPED_TRACE(r.message);
        Log::get().clear();
        ImageBuffer b(infos({"R"}), 20, 20);
        fill(b, 0, 5.f);
        b.applyWatermark(r.bytes, 2.f, r.scale, 0, 0, false);
        EXPECT_TRUE(Log::get().contains(r.message));
        // Strength 2 would have turned a covered pixel into 10, so 5 shows that nothing was
        // applied.
        EXPECT_FLOAT_EQ(at(b, 0, 3, 3), 5.f);
    }
    Log::get().clear();
    ImageBuffer b(infos({"R"}), 20, 20);
    // This variant takes a file path. A missing file is reported in the log together with its
    // path.
    b.userWatermark("/nonexistent/watermark.png", 1.f, 1.f, 0, 0, false);
    EXPECT_TRUE(Log::get().contains(kCantRead + "/nonexistent/watermark.png"));
}

// Tiles repeat every 40 rows within a column, and the neighbouring column is shifted by 20 rows.
TEST(ImageBuffer, RepeatedWatermarkTiles)
{
    ImageBuffer b(infos({"R"}), 100, 100);
    fill(b, 0, 5.f);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(10, 10, CV_8UC3, cv::Scalar(255, 255, 255)), bytes));
    b.applyWatermark(std::vector<char>(bytes.begin(), bytes.end()), 2.f, 1.f, 0, 0, true);
    // Exact comparison works because 5 x 2 has no rounding in float.
    auto covered = [&](int x, int y) { return at(b, 0, x, y) == 10.f; };
    // Column tx = 0 (from ty = -40): rows 0-9, 40-49, 80-89; column tx = 10 (from ty = -20): rows 20-29, 60-69.
    for (int y = 0; y < 100; ++y)
    {
        const bool col0 = (y % 40) < 10;
        // The y >= 20 guard is needed because % keeps the sign in C++: for y = 5, (5 - 20) % 40 is
        // -15, which would pass the < 10 test.
        const bool col1 = y >= 20 && ((y - 20) % 40) < 10;
        ASSERT_EQ(covered(5, y), col0) << y;
        ASSERT_EQ(covered(15, y), col1) << y;
    }
}
