/*
 * Checks the resources embedded in the program through ResourceStream. The path list in
 * tableEntries drives the presence and threading tests, and kernelSources pairs the OpenCL entries
 * with the kernels a built program must offer. resource() reads an entry whole; the tests then
 * compare its bytes with the source tree, or parse them as CR LF tables, PNG images or ICC
 * profiles and check them against reference values. The table belongs to the process and stays
 * unfilled until a stream or init() fills it, so the test of that first fill runs in a process of
 * its own.
 */
#include "common/resources.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/opencl/opencl.h"
#include "gabletypes/xyzspectrumgrid.h"
#include "resourceindex.inc"

namespace {

// Copies the buffer unformatted, so zero bytes and line ends of binary entries survive. An unknown
// path gives an empty string, because there is nothing to insert into out.
std::string resource(const std::string& path)
{
    ResourceStream s(path);
    std::ostringstream out;
    out << s.rdbuf();
    return out.str();
}

// Splits at the pair "\r\n" only, so a lone '\n' stays inside its line, where the table test looks
// for it. A line end at the very end adds no empty line: "a\r\nb" and "a\r\nb\r\n" both give two
// lines, which is why the final line end is checked separately.
std::vector<std::string> splitCrLf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            if (start < text.size())
                lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
}

// nm -> value of a measured two-column table of the shared data folder.
std::map<int, double> measured(const std::string& file)
{
    std::ifstream in(std::string(GABLE_TEST_DATA_DIR) + "/" + file);
    // Integer keys make the lookup exact although the wavelengths are computed in floating point:
    // 280.5 nm is stored under 2805. A repeated wavelength keeps its last value, and a file that
    // cannot be opened gives an empty map.
    std::map<int, double> rows;
    double nm, v;
    while (in >> nm >> v)
        rows[int(std::lround(nm * 10))] = v; // tenths of nm
    return rows;
}

// The resource table: every embedded file.
const char* const tableEntries[] = {
    "/cl/averageautogainfilter.cl", "/cl/channelimageoutput.cl", "/cl/gaussianblurfilter.cl",
    "/cl/histogramautogainfilter.cl", "/cl/noisekillerfilter.cl", "/cl/operationfilter.cl", "/cl/purkinjefilter.cl",
    "/cl/reinhardglobalfilter.cl", "/cl/reinhardlocalfilter.cl", "/cl/resizefilter.cl", "/cl/rgbimageoutput.cl",
    "/cl/spectraltoacustom.cl", "/cl/spectraltoxyzfilter.cl", "/cl/sphereresolutionfixfilter.cl",
    "/data/cie1931_xbar_2deg.txt", "/data/cie1931_ybar_2deg.txt", "/data/cie1931_zbar_2deg.txt",
    "/data/cie1951_ybar_scotopic.txt", "/data/illuminant_d65.txt", "/data/primary_r.txt", "/data/primary_g.txt",
    "/data/primary_b.txt", "/data/hosek-rad.txt", "/data/hosek-coef.txt", "/data/hosek-solar.txt",
    "/data/preetham_S0.txt", "/data/preetham_S1.txt", "/data/preetham_S2.txt", "/data/preetham_kg.txt",
    "/data/preetham_ko.txt", "/data/preetham_kwa.txt", "/data/preetham_sun.txt", "/data/sun-am0.txt",
    "/data/sun-atm-abs.txt", "/data/xyz-basepeaks.txt", "/icc/srgb.icc", "/icc/adobergb.icc",
    "/icc/prophotorgb.icc", "/icc/xyzrgb.icc", "/img/watermark.png", "/img/dravel-logo.png", "/scales/grey.png",
    "/scales/hue.png", "/scales/thermal.png",
};

// The kernels each OpenCL source offers: those the filter or output that
// reads it creates; no engine operation opens "/cl/operationfilter.cl" and
// "/cl/spectraltoacustom.cl", which offer one kernel each.
struct KernelSource {
    // Must be spelled as in tableEntries; its last component is also the file name in the source
    // tree.
    const char* path;
    std::vector<std::string> kernels;
};
// Needs one row for each "/cl/" path of tableEntries. A kernel added to or removed from a source
// must be changed here too, since the test compares the complete sets of names.
const KernelSource kernelSources[] = {
    {"/cl/averageautogainfilter.cl", {"lum_reduce_8x8_rgb", "lum_reduce_8x8_y", "lum_reduce_64_iter"}},
    {"/cl/channelimageoutput.cl", {"convert"}},
    {"/cl/gaussianblurfilter.cl", {"gaussian_blur_horizontal", "gaussian_blur_vertical"}},
    {"/cl/histogramautogainfilter.cl", {"histo_rgb"}},
    {"/cl/noisekillerfilter.cl",
     {"logimg", "invlogimg", "sharpen", "filterSC", "filterSupersampledSC", "computeLambda", "sum", "filterTV",
      "filterBLzeroFill3D", "filterBLzeroFill2D", "filterBLgenerateB", "filterBLdissimilarity", "filterBLconvolX",
      "filterBLconvolY", "filterBLexpMul", "filterBLaccumulate0", "filterBLaccumulate1", "filterBLnormalize",
      "filterBL"}},
    {"/cl/operationfilter.cl", {"operation_filter"}},
    {"/cl/purkinjefilter.cl", {"purkinje_filter"}},
    {"/cl/reinhardglobalfilter.cl", {"reinhard_global_filter_rgb"}},
    {"/cl/reinhardlocalfilter.cl", {"horiz_lumaverage", "vert_lumaverage", "tonemapping"}},
    {"/cl/resizefilter.cl", {"xresize", "yresize"}},
    {"/cl/rgbimageoutput.cl", {"convert8bit", "convert16bit", "convert32bit"}},
    {"/cl/spectraltoacustom.cl", {"spectral_to_custom_filter"}},
    {"/cl/spectraltoxyzfilter.cl", {"spectral_to_xyz_filter"}},
    {"/cl/sphereresolutionfixfilter.cl", {"sphere_resolution_fix_filter"}},
};

// The table is filled on first use only; this runs in a fresh process.
void freshProcessChecks()
{
    // Has to come before the first stream of the process: the test expects hasResource alone to
    // leave the table unfilled and to answer false here.
    bool before = ResourceStream::hasResource("/icc/srgb.icc");
    bool allSeen[2] = {true, true};
    std::thread threads[2];
    // Both threads may try to fill the table at once, and whichever comes second must still see it
    // complete. Each thread writes its own element of allSeen, and t is captured by value because
    // the loop goes on changing it.
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            ResourceStream first(t == 0 ? "/data/hosek-rad.txt" : "/icc/srgb.icc");
            for (const char* path : tableEntries)
                allSeen[t] = allSeen[t] && ResourceStream::hasResource(path);
        });
    for (auto& th : threads)
        th.join();
    // The exit status is the only result that reaches the parent process, so all conditions are
    // folded into it.
    std::exit(!before && allSeen[0] && allSeen[1] && ResourceStream::hasResource("/icc/srgb.icc") ? 0 : 1);
}

TEST(ResourceStream, TableIsFilledOnFirstStreamByAnyThread)
{
    // The "threadsafe" style starts the test program anew for the child. A plain fork would
    // inherit a table already filled by a test that ran earlier, and the check of the unfilled
    // state would fail.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(freshProcessChecks(), testing::ExitedWithCode(0), "");
}

TEST(ResourceStream, EveryEntryIsPresentAndPathsMatchExactly)
{
    // Fills the table explicitly, as hasResource is asked below before any stream is opened in
    // this test.
    ASSERT_TRUE(ResourceStream::init());
    std::set<std::string> expected;
    for (const char* path : tableEntries) {
        SCOPED_TRACE(path);
        expected.insert(path);
        EXPECT_TRUE(ResourceStream::hasResource(path));
        EXPECT_FALSE(resource(path).empty());
    }
    // The table holds these 44 and nothing else.
    ASSERT_EQ(expected.size(), 44u);
    // Comparing whole sets catches an embedded file that tableEntries lacks as well as a listed
    // one that is not embedded. The size check above also catches a path listed twice, since the
    // set would then hold fewer than 44.
    std::set<std::string> embedded;
    for (const auto& e : Gable::ResourceData::entries)
        embedded.insert(e.path);
    EXPECT_EQ(embedded, expected);
    // Lookup is exact: no folding of case, no added or merged slashes, no trimming, and a folder
    // is not an entry.
    for (const char* wrong : {"/ICC/srgb.icc", "icc/srgb.icc", "//icc/srgb.icc", "/icc/srgb.ICC", "/icc/srgb.icc ",
                              "/icc/", ""}) {
        SCOPED_TRACE(wrong);
        EXPECT_FALSE(ResourceStream::hasResource(wrong));
        ResourceStream s(wrong);
        char c;
        // Opening an unknown path is allowed and gives a stream whose first read fails.
        EXPECT_FALSE(s.get(c));
    }
    EXPECT_TRUE(ResourceStream::loadTable<float>("/data/none.txt", 0).empty());
}

// Every OpenCL source of the table is the file of the source tree, byte for
// byte, and builds on the device into the kernels its reader creates.
TEST(ResourceStream, EveryKernelSourceIsEmbeddedAndBuilds)
{
    // Without a device the context stays invalid; the sources are still compared byte for byte and
    // only the build is skipped.
    std::vector<opencl::NamedDevice> devices = opencl::Device::getNamedDevices();
    const opencl::Context context = devices.empty() ? opencl::Context() : opencl::Context(devices.front().second);
    const auto folder = std::filesystem::path(GABLE_TEST_SOURCE_DIR) / ".." / ".." / "resources" / "cl";
    // rfind with position 0 can match only at the start, so this counts the paths that begin with
    // "/cl/". There are 14, and kernelSources must have as many rows.
    size_t sources = 0;
    for (const char* path : tableEntries)
        sources += std::string(path).rfind("/cl/", 0) == 0;
    ASSERT_EQ(std::size(kernelSources), sources);
    for (const KernelSource& k : kernelSources) {
        SCOPED_TRACE(k.path);
        // Only the file name is appended, because joining a path that starts with a slash would
        // replace the folder. Binary mode keeps line ends untranslated for the byte comparison.
        std::ifstream in(folder / std::filesystem::path(k.path).filename(), std::ios::binary);
        ASSERT_TRUE(in);
        std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(resource(k.path), source);
        if (!context.isValid())
            continue; // no OpenCL device to build on
        opencl::Program program = context.buildProgram(ResourceStream(k.path));
        ASSERT_TRUE(program.isValid()) << program.getBuildLog();
        for (const std::string& name : k.kernels)
            EXPECT_TRUE(program.createKernel(name).isValid()) << name;
        std::vector<std::string> offered = program.getKernelNames();
        // Sets make the order in which the program reports its kernels irrelevant. The loop above
        // names a kernel that is missing; this comparison also fails on one too many.
        EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()),
                  std::set<std::string>(k.kernels.begin(), k.kernels.end()));
    }
}

// The count is an upper limit, and 0 means no limit: of the 1320 values of hosek-rad, 10 gives 10
// while 2000 and 0 give all 1320. A PNG yields nothing, since its first token is not a number.
TEST(ResourceStream, LoadTableCountsAndStops)
{
    // hosek-rad is the measured list, each value in single precision.
    std::ifstream in(std::string(GABLE_TEST_DATA_DIR) + "/hosek_rad.txt");
    std::vector<double> source;
    double v;
    while (in >> v)
        source.push_back(v);
    ASSERT_EQ(source.size(), 1320u);

    struct Case {
        const char* path;
        std::uint64_t count;
        size_t expected;
    };
    const Case cases[] = {
        {"/data/hosek-rad.txt", 1320, 1320},   {"/data/hosek-rad.txt", 2000, 1320},
        {"/data/hosek-rad.txt", 10, 10},       {"/data/hosek-rad.txt", 0, 1320},
        {"/data/hosek-rad.txt", UINT64_MAX, 1320}, // no reservation beyond reason
        {"/data/hosek-coef.txt", 11880, 11880}, {"/data/hosek-solar.txt", 19800, 19800},
        {"/data/illuminant_d65.txt", 0, 218},  {"/data/preetham_sun.txt", 0, 41},
        {"/data/preetham_kwa.txt", 0, 41},     {"/img/watermark.png", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.count));
        auto values = ResourceStream::loadTable<float>(c.path, c.count);
        ASSERT_EQ(values.size(), c.expected);
        // The tolerance is relative because the embedded values went through single precision. The
        // index stays within source, as no hosek-rad case expects more than its 1320 values.
        if (std::strcmp(c.path, "/data/hosek-rad.txt") == 0) {
            for (size_t i = 0; i < values.size(); ++i)
                ASSERT_NEAR(values[i], source[i], std::fabs(source[i]) * 1e-5) << i;
        }
    }
    // A token that is not a number ends the list.
    auto sun = ResourceStream::loadTable<float>("/data/preetham_sun.txt", 0);
    // front() needs a non-empty list; the loop above has already ended the test unless this table
    // gave 41 values.
    EXPECT_FLOAT_EQ(sun.front(), 1.6559e13f);
}

// Each row must be a wavelength in metres, a tab and a value. Tables with a step are checked
// against a regular grid, those with a source against the measured values, and the rest only for
// values from 0 to 1.
TEST(ResourceStream, TwoColumnTablesInMetresWithCrLf)
{
    struct Case {
        const char* path;
        const char* source; // measured table, nm
        // A step of 0 marks an irregular grid: lo and hi are then not used, and the row count
        // comes from the measured table.
        double lo, hi, step;
        // Whether the last row is closed by "\r\n" too; of these tables only primary_r is.
        bool finalLineEnd;
        // Factor from the measured value to the embedded one.
        double scale;
    };
    const Case cases[] = {
        {"/data/cie1931_xbar_2deg.txt", "cie1931_2deg_xbar_5nm.txt", 355, 835, 5, false, 1},
        {"/data/cie1931_ybar_2deg.txt", "cie1931_2deg_ybar_5nm.txt", 355, 835, 5, false, 1},
        {"/data/cie1931_zbar_2deg.txt", "cie1931_2deg_zbar_5nm.txt", 355, 835, 5, false, 1},
        {"/data/cie1951_ybar_scotopic.txt", "cie1951_scotopic_vprime_5nm.txt", 380, 780, 5, false, 1},
        {"/data/illuminant_d65.txt", "cie_illuminant_d65_5nm.txt", 295, 835, 5, false, 1},
        {"/data/preetham_S0.txt", "cie_daylight_s0_10nm_380_780.txt", 380, 780, 10, false, 1},
        {"/data/preetham_S1.txt", "cie_daylight_s1_10nm_380_780.txt", 380, 780, 10, false, 1},
        {"/data/preetham_S2.txt", "cie_daylight_s2_10nm_380_780.txt", 380, 780, 10, false, 1},
        {"/data/sun-am0.txt", "sun_am0_g173_etr.txt", 280, 4000, 0, false, 1e9},
        {"/data/sun-atm-abs.txt", "sun_atm_tau_g173_derived.txt", 280, 4000, 0, false, 1},
        {"/data/primary_r.txt", nullptr, 380, 780, 5, true, 1},
        {"/data/primary_g.txt", nullptr, 380, 780, 5, false, 1},
        {"/data/primary_b.txt", nullptr, 380, 780, 5, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text = resource(c.path);
        ASSERT_FALSE(text.empty());
        // The size is tested first because size() - 2 would wrap around for a shorter text.
        EXPECT_EQ(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0, c.finalLineEnd);
        auto lines = splitCrLf(text);
        std::map<int, double> src;
        if (c.source)
            src = measured(c.source);
        // Both ends of the range count: 355 to 835 in steps of 5 is 96 steps and so 97 rows. For
        // illuminant_d65, 295 to 835 gives 109 rows, which matches the 218 single values loadTable
        // reads from it.
        size_t expectedRows = c.step > 0 ? size_t(std::lround((c.hi - c.lo) / c.step)) + 1 : src.size();
        ASSERT_EQ(lines.size(), expectedRows);
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // A '\n' left after the split was not preceded by '\r'.
            ASSERT_EQ(line.find('\n'), std::string::npos);
            auto tab = line.find('\t');
            ASSERT_NE(tab, std::string::npos) << line;
            double metres = std::stod(line.substr(0, tab)), value = std::stod(line.substr(tab + 1));
            // Numbers are expected in exponent notation with a capital E.
            ASSERT_NE(line.find('E'), std::string::npos) << line;
            double nm = metres * 1e9;
            if (c.step > 0) {
                ASSERT_NEAR(nm, c.lo + c.step * double(i), 1e-6) << line;
            }
            if (c.source) {
                // Rounds to the same tenths of a nanometre as measured(), so 3.55E-7 m finds key
                // 3550. A wavelength the measured table does not have must hold exactly 0, because
                // the tolerance then becomes 0 as well.
                auto it = src.find(int(std::lround(nm * 10)));
                double expected = it == src.end() ? 0.0 : it->second * c.scale;
                ASSERT_NEAR(value, expected, std::fabs(expected) * 1e-4) << line;
            } else {
                ASSERT_GE(value, 0.0);
                ASSERT_LE(value, 1.0);
            }
        }
    }
}

// Decodes a PNG resource with libpng.
struct Png {
    png_uint_32 width = 0, height = 0;
    // colorType takes the PNG_FORMAT_ flags of libpng's simplified interface, not the colour type
    // number of the PNG header.
    int colorType = -1, bitDepth = 0;
    std::vector<unsigned char> pixels;
};

// Leaves out untouched when the header cannot be read. The format found in the file is kept, so
// the pixels come back without conversion and the format check sees the channels actually stored.
bool decodePng(const std::string& bytes, Png* out)
{
    png_image image;
    // libpng requires a zeroed structure with its version set before the read begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return false;
    out->width = image.width;
    out->height = image.height;
    out->colorType = int(image.format);
    out->pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which is the layout PNG_IMAGE_SIZE assumed for
    // the buffer.
    bool ok = png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

TEST(ResourceStream, ImagesAndColourScales)
{
    struct Case {
        const char* path;
        png_uint_32 width, height;
        png_uint_32 format;
    };
    const Case cases[] = {
        {"/img/watermark.png", 88, 32, PNG_FORMAT_GRAY},
        {"/img/dravel-logo.png", 438, 200, PNG_FORMAT_RGBA},
        {"/scales/grey.png", 256, 1, PNG_FORMAT_GRAY},
        {"/scales/hue.png", 2048, 1, PNG_FORMAT_RGB},
        {"/scales/thermal.png", 2048, 1, PNG_FORMAT_RGB},
    };
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string bytes = resource(c.path);
        // Ensures the eight signature bytes exist before memcmp reads them.
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(std::memcmp(bytes.data(), signature, 8), 0);
        Png png;
        ASSERT_TRUE(decodePng(bytes, &png));
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        EXPECT_EQ(png_uint_32(png.colorType), c.format);
        if (std::strcmp(c.path, "/scales/grey.png") == 0) {
            // The grey scale is the identity: one byte per pixel, and pixel i has value i.
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(png.pixels[size_t(i)], i);
        }
        // The documented colours of the two 2048-entry scales.
        struct Entry {
            const char* path;
            int index;
            int rgb[3];
        };
        // Sample points of the scales; a change to either image has to be repeated here.
        const Entry entries[] = {
            {"/scales/hue.png", 0, {0, 0, 0}},          {"/scales/hue.png", 128, {0, 0, 95}},
            {"/scales/hue.png", 256, {0, 0, 191}},      {"/scales/hue.png", 512, {0, 127, 255}},
            {"/scales/hue.png", 768, {0, 255, 191}},    {"/scales/hue.png", 1024, {0, 255, 0}},
            {"/scales/hue.png", 1280, {191, 255, 0}},   {"/scales/hue.png", 1536, {255, 127, 0}},
            {"/scales/hue.png", 1792, {255, 63, 63}},   {"/scales/hue.png", 2047, {255, 254, 254}},
            {"/scales/thermal.png", 0, {0, 0, 0}},      {"/scales/thermal.png", 256, {0, 0, 143}},
            {"/scales/thermal.png", 512, {51, 11, 213}}, {"/scales/thermal.png", 768, {179, 33, 156}},
            {"/scales/thermal.png", 1024, {235, 0, 0}}, {"/scales/thermal.png", 1280, {252, 118, 0}},
            {"/scales/thermal.png", 1536, {255, 200, 0}}, {"/scales/thermal.png", 1792, {255, 255, 50}},
            {"/scales/thermal.png", 2047, {255, 255, 254}},
        };
        for (const auto& e : entries) {
            if (std::strcmp(c.path, e.path) != 0)
                continue;
            SCOPED_TRACE(e.index);
            // RGB pixels take three bytes each, so entry 1024 of the hue scale is at bytes 3072 to
            // 3074 and must read 0, 255, 0.
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(int(png.pixels[size_t(3 * e.index + k)]), e.rgb[k]);
        }
    }
}

// Reads a big-endian number: bytes 00 01 00 00 give 65536. The cast to unsigned char keeps bytes
// from 0x80 up from being sign-extended into the higher bits. The caller must ensure that four
// bytes exist from at on.
std::uint32_t be32(const std::string& b, size_t at)
{
    return std::uint32_t(static_cast<unsigned char>(b[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8 | std::uint32_t(static_cast<unsigned char>(b[at + 3]));
}

TEST(ResourceStream, IccProfilesAreDisplayRgbProfiles)
{
    for (const char* path : {"/icc/srgb.icc", "/icc/adobergb.icc", "/icc/prophotorgb.icc", "/icc/xyzrgb.icc"}) {
        SCOPED_TRACE(path);
        std::string p = resource(path);
        // The 128-byte header and the 4-byte tag count must be present before any field is read.
        ASSERT_GE(p.size(), 132u);
        // A profile starts with its own total length.
        EXPECT_EQ(be32(p, 0), p.size());
        EXPECT_EQ(p[8], 2); // version 2
        EXPECT_EQ(p.substr(12, 4), "mntr");
        EXPECT_EQ(p.substr(16, 4), "RGB ");
        EXPECT_EQ(p.substr(20, 4), "XYZ ");
        EXPECT_EQ(p.substr(36, 4), "acsp");
        std::uint32_t tags = be32(p, 128);
        // Tag entries take 12 bytes each from byte 132. Checking that the whole table fits lets
        // the loop read every entry without further tests.
        ASSERT_LE(132 + 12 * size_t(tags), p.size());
        std::map<std::string, std::string> tag;
        for (std::uint32_t i = 0; i < tags; ++i) {
            // An entry holds a four-character signature, then offset and size. Entry 2 starts at
            // byte 156, with its offset at 160 and its size at 164.
            size_t at = 132 + 12 * size_t(i);
            std::uint32_t offset = be32(p, at + 4), size = be32(p, at + 8);
            // Widening before the addition keeps a large offset plus size from wrapping in 32
            // bits.
            ASSERT_LE(size_t(offset) + size, p.size());
            tag[p.substr(at, 4)] = p.substr(offset, size);
        }
        for (const char* t : {"rXYZ", "gXYZ", "bXYZ", "rTRC", "gTRC", "bTRC", "wtpt"})
            EXPECT_TRUE(tag.count(t)) << t;
        if (std::strcmp(path, "/icc/xyzrgb.icc") == 0) {
            // Linear curves; the adapted primaries add up to the D50 white.
            EXPECT_EQ(tag["rTRC"].size(), 14u);
            // A curve tag has its entry count at byte 8. One entry is a single 16-bit gamma value,
            // hence 12 + 2 = 14 bytes in all.
            EXPECT_EQ(be32(tag["rTRC"], 8), 1u);
            const double d50[3] = {0.9642, 1.0, 0.8249};
            for (int k = 0; k < 3; ++k) {
                double sum = 0;
                // The three numbers of an XYZ tag follow 8 leading bytes as signed 16.16 fixed
                // point, so k = 1 reads at byte 12 and 65536 means 1.0. The signed cast matters
                // because a primary may have negative components.
                for (const char* t : {"rXYZ", "gXYZ", "bXYZ"})
                    sum += double(std::int32_t(be32(tag[t], 8 + 4 * size_t(k)))) / 65536.0;
                EXPECT_NEAR(sum, d50[k], 1e-4);
            }
        }
    }
}

} // namespace
