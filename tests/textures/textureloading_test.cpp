/*
 * Follows a picture from raw bytes to a usable texture: detection reads the header and picks a
 * store type, load() fills the store, and PrepareData opens, loads, prepares and caches it by
 * path. Small files made in memory or under /tmp serve as input, and the captured log shows
 * whether a failure was reported, and how. Null is the common sign of failure, so several tests
 * rely on the log to tell an unknown format, a broken file, a stopped load and a lack of memory
 * apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include <ImfFloatAttribute.h>

#include "common/threadpool.h"
#include "core/renderercontrol.h"
#include "core/preparedata.h"
#include "files/lyric/bufferstream.h"
#include "gabletypes/systemmemory.h"
#include "tests/support/logcapture.h"
#include "tests/textures/texturefiles.h"
#include "textures/mono32ftexturedata.h"
#include "textures/mono8texturedata.h"
#include "textures/rgb32ftexturedata.h"
#include "textures/rgba16texturedata.h"
#include "textures/rgba8texturedata.h"
#include "textures/rgbetexturedata.h"
#include "textures/xyz32ftexturedata.h"
#include "textures/xyzetexturedata.h"

namespace
{

// Detection only, on a stream that ends with the call: the store it returns has no pixels yet, and
// bytes of no known format give null.
AbstractTextureData::Ptr fromHeader(const std::vector<char>& bytes)
{
    BufferStream stream(bytes);
    return AbstractTextureData::initializeFromHeader(&stream);
}

std::vector<char> text(const std::string& s)
{
    return std::vector<char>(s.begin(), s.end());
}


} // namespace

TEST(TextureLoading, KindComesFromTheFirstByte)
{
    const std::vector<float> p(4, 0.5f);
    struct Case
    {
        const char* what;
        std::vector<char> bytes;
        const std::type_info* store; // null: no store
    };
    // The store follows from the channels and depth, not from the file type alone: RGB without
    // alpha still gets the RGBA store, grey with alpha the mono one, and an extra Z does not keep
    // R, G, B from being found.
    const Case cases[] = {
        {"8-bit RGB PNG", TextureFiles::png(2, 2, 8, false, std::vector<uint16_t>(12, 3)), &typeid(Rgba8TextureData)},
        {"16-bit RGBA PNG", TextureFiles::png(1, 1, 16, true, {1, 2, 3, 4}), &typeid(Rgba16TextureData)},
        {"grey PNG with alpha", TextureFiles::greyPng(1, 1, true, {1, 2}), &typeid(Mono8TextureData)},
        {"colour JPEG", TextureFiles::jpeg(1, 1, {9, 9, 9}), &typeid(Rgba8TextureData)},
        {"grey TIFF", TextureFiles::tiff(1, 1, 1, {7}), &typeid(Mono8TextureData)},
        {"RGB TIFF", TextureFiles::tiff(1, 1, 3, {7, 8, 9}), &typeid(Rgba8TextureData)},
        {"EXR with R, G, B and Z", TextureFiles::exr({"R", "G", "B", "Z"}, 0, 0, 2, 2, {p, p, p, p}),
         &typeid(Rgb32fTextureData)},
        {"EXR with X, Y, Z", TextureFiles::exr({"X", "Y", "Z"}, 0, 0, 2, 2, {p, p, p}), &typeid(Xyz32fTextureData)},
        {"EXR with A and Y", TextureFiles::exr({"A", "Y"}, 0, 0, 2, 2, {p, p}), &typeid(Mono32fTextureData)},
        {"RGBE", TextureFiles::hdr(1, 1, 0, {RadianceHdr::Pixel()}), &typeid(RgbeTextureData)},
        {"XYZE", TextureFiles::hdr(1, 1, 1, {RadianceHdr::Pixel()}), &typeid(XyzeTextureData)},
        {"BMP", text("BM\x10\x00\x00\x00"), nullptr},
        {"empty", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogScope log;
        auto store = fromHeader(c.bytes);
        // Bytes of no known format are no error here: the log stays empty, unlike for the broken
        // headers of the next test.
        if (!c.store) {
            EXPECT_FALSE(store);
            EXPECT_TRUE(log.taken().empty());
            continue;
        }
        ASSERT_TRUE(store);
        // typeid yields the dynamic type only for an object of the polymorphic class, so the
        // pointer is dereferenced into a reference first.
        const AbstractTextureData& made = *store;
        EXPECT_EQ(typeid(made), *c.store);
        EXPECT_FALSE(store->isLoaded());
    }
}

TEST(TextureLoading, BrokenHeadersGiveOneWarning)
{
    struct Case
    {
        const char* what;
        std::vector<char> bytes;
        const char* message; // the start of the one message saying so; null: one warning, the reader's own reason
    };
    // Each entry begins like a known format and then breaks off or turns to garbage, so detection
    // picks a reader that has to fail.
    const Case cases[] = {
        {"EXR magic only", text("v/1\x01garbage"), "Detecting EXR file type of embedded image failed - "},
        {"PNG signature only", text("\x89PNG\r\n"), "Could not read PNG file"},
        {"JPEG marker only", text("\xff\xd8\xff"), "Could not read JPG file"},
        {"TIFF byte order only", text("II*\x00"), "Could not read TIFF file"},
        {"text beginning with #", text("# just a comment\n"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogScope log;
        EXPECT_FALSE(fromHeader(c.bytes));
        size_t counted = 0;
        // rfind(text, 0) == 0 tests for a prefix without searching further; where the message is
        // null, warnings are counted instead. The count must be exactly 1, so saying the same
        // thing twice fails the test as well.
        for (const auto& e : LogCapture::instance().entries())
            counted += c.message ? e.text.rfind(c.message, 0) == 0 : e.type == kWarning;
        EXPECT_EQ(counted, 1u);
    }
}

TEST(TextureLoading, FilesByContentNotByName)
{
    EXPECT_EQ(AbstractTextureData::supportedFileFormats(),
              (std::vector<std::string>{"jpg", "jpeg", "png", "exr", "hdr", "tif", "tiff"}));
    // The list is handed out by reference to one object, so its address stays the same between
    // calls.
    EXPECT_EQ(&AbstractTextureData::supportedFileFormats(), &AbstractTextureData::supportedFileFormats());

    TextureFiles::TempFile pngNamedJpg(".jpg");
    pngNamedJpg.write(TextureFiles::png(1, 1, 8, false, {1, 2, 3}));
    auto store = AbstractTextureData::initializeFromFileType(pngNamedJpg.path());
    ASSERT_TRUE(store);
    // Colour JPEG and PNG both lead to this type, so what matters is that PNG bytes are recognised
    // behind a .jpg name.
    EXPECT_TRUE(std::dynamic_pointer_cast<Rgba8TextureData>(store));
    EXPECT_EQ(store->path, pngNamedJpg.path());
    EXPECT_FALSE(store->isLoaded());

    LogScope log;
    EXPECT_FALSE(AbstractTextureData::initializeFromFileType(""));
    EXPECT_TRUE(log.contains("Empty image file path"));
    EXPECT_FALSE(AbstractTextureData::initializeFromFileType("/nonexistent/picture.png"));
    EXPECT_TRUE(log.contains("Unable to open image file /nonexistent/picture.png"));
}

TEST(TextureLoading, CacheSharesOneStorePerFile)
{
    TextureFiles::TempFile file(".png");
    file.write(TextureFiles::png(2, 1, 8, false, {255, 0, 0, 0, 0, 255}));
    const std::string name = file.path().substr(file.path().rfind('/') + 1);
    ThreadPool pool(2);
    auto pd = PrepareData::prepareScene(nullptr, nullptr, nullptr, 3.8e-7f, 7.8e-7f, nullptr, &pool);
    auto a = pd->getTextureData(file.path());
    // Paths are normalised before the cache is asked, so ".", ".." and backslashes lead to the
    // same entry. Equal pointers show that it is one store and not an equal copy.
    auto b = pd->getTextureData("/tmp/./x/../" + name);
    auto c = pd->getTextureData("/tmp\\" + name);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_TRUE(a->isLoaded());
    // Pixel (1, 0) is pure blue, 255 in a single channel, and still has decay 1, so the channels
    // are not averaged.
    EXPECT_FLOAT_EQ(a->getDecay(1, 0, 0), 1.f);
    ASSERT_TRUE(pd->commonSpectrum(4));
    EXPECT_GT(a->getImportance(0, 0), 0.f); // prepared with the context's primaries

    LogScope log;
    EXPECT_FALSE(pd->getTextureData("/nonexistent/picture.png"));
    TextureFiles::TempFile garbage(".png");
    // 0x89 is the first byte of the PNG signature, so the file looks like a PNG at first and then
    // fails in its reader.
    garbage.write(std::vector<char>(32, '\x89'));
    EXPECT_FALSE(pd->getTextureData(garbage.path()));
    EXPECT_TRUE(log.contains("Image file " + garbage.path() + " is in no format the renderer reads (or is damaged)"));
    // A file that disappears after its header was read.
    auto store = AbstractTextureData::initializeFromFileType(file.path());
    ASSERT_TRUE(store);
    // The test creates no file of this name. loadAndPrepare() opens the path it is given, so
    // having read the real file's header does not help.
    const std::string moved = file.path() + ".gone";
    EXPECT_FALSE(store->loadAndPrepare(*pd, moved));
    EXPECT_TRUE(log.contains("Unable to open image file " + moved));

    // Without a pool the load runs on the calling thread, once.
    auto standalone = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto d = standalone->getTextureData(file.path());
    ASSERT_TRUE(d);
    EXPECT_EQ(d, standalone->getTextureData(file.path()));
    // The cache belongs to its PrepareData: two contexts hold separate stores of the same file.
    EXPECT_NE(d, a);
}

TEST(TextureLoading, AStoppedLoadIsNoError)
{
    // Picture files of every reader that watches the stop, loaded for a
    // rendering that was stopped meanwhile: each gives up without a word
    // about the file, which is sound.
    TextureFiles::TempFile hdr(".hdr"), exr(".exr");
    hdr.write(TextureFiles::hdr(4, 4, 0, std::vector<RadianceHdr::Pixel>(16, RadianceHdr::Pixel{128, 128, 128, 129})));
    exr.write(TextureFiles::exr({"R", "G", "B"}, 0, 0, 2, 2, std::vector<std::vector<float>>(3, {1.f, 1.f, 1.f, 1.f})));
    // Already set when the loads begin. The flag and stopped are handed on by pointer, so both
    // have to outlive pd.
    std::atomic<bool> stop{true};
    RendererControl stopped(&stop);
    auto pd = PrepareData::prepareScene(nullptr, nullptr, nullptr, 3.8e-7f, 7.8e-7f, &stopped, nullptr);
    for (const TextureFiles::TempFile* file : {&hdr, &exr}) {
        LogScope log;
        EXPECT_FALSE(pd->getTextureData(file->path())) << file->path();
        // A stopped load returns null just like a failed one; the silent log is what sets the two
        // apart.
        EXPECT_EQ(LogCapture::instance().countFrom(static_cast<int>(GableMessageType_t::Warning)), 0u) << file->path();
    }
}

TEST(TextureLoading, ManyFilesOnFewWorkers)
{
    // More distinct files than workers, requested from pool jobs that wait
    // for the loads they queue: every request finishes.
    std::vector<std::unique_ptr<TextureFiles::TempFile>> files;
    for (int i = 0; i < 6; ++i) {
        files.push_back(std::make_unique<TextureFiles::TempFile>(".png"));
        files.back()->write(TextureFiles::png(1, 1, 8, false, {static_cast<uint16_t>(i * 40), 0, 0}));
    }
    // Two workers take six requests, and each request waits for a load queued on the same pool. If
    // waiting merely blocked, both workers could sit waiting for loads that nobody is left to run,
    // and the test would hang.
    ThreadPool pool(2);
    auto pd = PrepareData::prepareScene(nullptr, nullptr, nullptr, 3.8e-7f, 7.8e-7f, nullptr, &pool);
    struct Request
    {
        const PrepareData* pd;
        std::string path;
        bool run() { return pd->getTextureData(path) != nullptr; }
    };
    std::vector<Request> requests;
    for (const auto& f : files)
        requests.push_back({pd.get(), f->path()});
    std::vector<unsigned long long> ids;
    // The jobs keep a pointer into requests, so they are queued only once the vector is full;
    // growing it later could move the elements.
    for (Request& r : requests)
        ids.push_back(pool.enqueue(&Request::run, &r));
    for (auto id : ids)
        EXPECT_TRUE(pool.syncJob(id));
}

TEST(TextureLoading, DamagedFilesNeverCrash)
{
    // Every kind of file, cut short at many lengths and with bytes flipped:
    // detection and loading either succeed or fail, nothing else.
    const std::vector<float> p(64, 0.25f);
    std::vector<RadianceHdr::Pixel> hdrPixels(64);
    for (size_t i = 0; i < hdrPixels.size(); ++i)
        hdrPixels[i].c[0] = hdrPixels[i].c[3] = static_cast<uint8_t>(100 + i);
    const std::vector<std::vector<char>> files = {
        TextureFiles::png(8, 8, 8, true, std::vector<uint16_t>(8 * 8 * 4, 90)),
        TextureFiles::png(8, 8, 16, false, std::vector<uint16_t>(8 * 8 * 3, 9000)),
        TextureFiles::greyPng(8, 8, true, std::vector<uint8_t>(8 * 8 * 2, 33)),
        TextureFiles::jpeg(8, 8, std::vector<uint8_t>(8 * 8 * 3, 120)),
        TextureFiles::tiff(8, 8, 3, std::vector<uint8_t>(8 * 8 * 3, 77)),
        TextureFiles::exr({"B", "G", "R"}, 0, 0, 8, 8, {p, p, p}),
        TextureFiles::hdr(8, 8, 0, hdrPixels),
    };
    // A xorshift generator with a fixed seed, so a failure can be repeated. The seed must not be
    // 0, because shifts and XOR would leave it at 0 for good.
    uint32_t state = 12345u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // Detection and loading each get their own stream over the bytes. A null store or a failed
    // load is a valid outcome, but a load that reports success must leave the store marked as
    // loaded.
    auto attempt = [](const std::vector<char>& bytes) {
        BufferStream header(bytes);
        auto store = AbstractTextureData::initializeFromHeader(&header);
        if (!store)
            return;
        BufferStream body(bytes);
        if (store->load(&body, RendererControl())) {
            EXPECT_TRUE(store->isLoaded());
        }
    };
    for (const auto& file : files) {
        // The step keeps this to at most 40 lengths whatever the file size: 400 bytes give a step
        // of 11 and 37 cuts.
        for (size_t cut = 1; cut < file.size(); cut += 1 + file.size() / 40)
            attempt(std::vector<char>(file.begin(), file.begin() + static_cast<long>(cut)));
        for (int round = 0; round < 40; ++round) {
            std::vector<char> damaged = file;
            // Byte 0 is spared because it selects the format, so the damage reaches the reader
            // behind it. The XOR value runs from 1 to 255, as 0 would leave the byte unchanged.
            for (int k = 0; k < 4; ++k)
                damaged[1 + next() % (damaged.size() - 1)] ^= static_cast<char>(1 + next() % 255);
            attempt(damaged);
        }
    }
}

// A picture whose buffer would not fit in the memory the system has left is
// refused before its buffer is made, with the picture's size and the figures;
// the same picture loads once the memory is there.
TEST(TextureLoading, PicturesLargerThanTheMemoryLeftAreRefusedWithTheFigures)
{
    using namespace TextureFiles;
    // That makes 2048 pixels: even at one byte each, the buffer exceeds the 1000 bytes allowed
    // below.
    constexpr uint32_t w = 64, h = 32;
    // The 8-bit PNG is made from these samples too; png() keeps their low byte, 30000 & 0xff = 48.
    const std::vector<uint16_t> rgb16(w * h * 3, 30000);
    const std::vector<uint8_t> rgb8(w * h * 3, 100), grey8(w * h, 100);
    const std::vector<float> plane(w * h, 0.5f);
    struct Case
    {
        const char* name;
        std::vector<char> bytes;
        bool named; // the message names the picture (the JPEG reader's does not know it)
    };
    const Case cases[] = {
        {"colour.png", png(w, h, 8, false, rgb16), true},
        {"deep.png", png(w, h, 16, false, rgb16), true},
        {"grey.png", greyPng(w, h, false, grey8), true},
        {"colour.tif", TextureFiles::tiff(w, h, 3, rgb8), true},
        {"colour.jpg", jpeg(w, h, rgb8), false},
        {"colour.hdr", hdr(w, h, 0, std::vector<RadianceHdr::Pixel>(w * h, RadianceHdr::Pixel{{128, 128, 128, 128}})),
         true},
        {"colour.exr", exr({"R", "G", "B"}, 0, 0, w, h, {plane, plane, plane}), true},
        {"mono.exr", exr({"Q"}, 0, 0, w, h, {plane}), true},
        {"spectral.exr",
         exr({"s1", "s2"}, 0, 0, w, h, {plane, plane},
             [](Imf::Header& header) {
                 header.insert("s1.wavelength", Imf::FloatAttribute(500.f));
                 header.insert("s2.wavelength", Imf::FloatAttribute(600.f));
             }),
         true},
    };
    // The limit outlives a single load, so the destructor lifts it however the test ends, and
    // later tests do not run under it.
    struct Limit
    {
        ~Limit() { GableTypes::setMemoryLimit(0); }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto load = [&] {
            BufferStream stream(c.bytes);
            AbstractTextureData::Ptr store = AbstractTextureData::initializeFromHeader(&stream, c.name);
            if (!store)
                return false;
            // Set before load(), as a loaded store ignores it. The refusal has to quote this path,
            // not the bare name given to detection.
            store->setPath(std::string("/pictures/") + c.name);
            BufferStream again(c.bytes);
            return store->load(&again, RendererControl()) && store->isLoaded();
        };
        {
            // 1000 bytes are the 1e-06 GB that the message must quote.
            GableTypes::setMemoryLimit(1000);
            LogScope log;
            EXPECT_FALSE(load());
            bool said = false;
            // Size, figures and path have to stand in one entry of warning level or above; spread
            // over several they do not count.
            for (const auto& e : LogCapture::instance().entries())
                said |= e.type >= kWarning && e.text.find("64 x 32") != std::string::npos &&
                        e.text.find("GB of memory, 1e-06 GB are available") != std::string::npos &&
                        (!c.named || e.text.find(std::string("/pictures/") + c.name) != std::string::npos);
            EXPECT_TRUE(said) << testing::PrintToString(LogCapture::instance().take());
        }
        // 0 lifts the limit. That the same bytes load now shows that the refusal came from the
        // memory and not from the picture.
        GableTypes::setMemoryLimit(0);
        EXPECT_TRUE(load());
    }
}
