/*
 * Exercises engine initialisation and the small helpers beside it. Initialisation works on state
 * shared by the whole process: the OpenCL context, the base spectra, the registered node classes
 * and file formats, and the limits for documents. The tests therefore call it repeatedly and
 * compare what stays with what the first call made. The first test has to run before anything in
 * the process has opened an OpenCL context, and the settings test starts the program anew so that
 * a prepared configuration is read from scratch. Log output is captured and filtered for the
 * OpenCL messages.
 */
#include "common/common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/imagebuffer.h"
#include "core/opencl/clhpp.h"
#include "gableio/filesformats.h"
#include "gableio/gablereader.h"
#include "tests/support/childprocess.h"
#include "tests/support/logcapture.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/basespectra.h"
#include "testtmp.h"

namespace {

// The messages engine initialisation writes about its device.
const std::string kFallBack = "OpenCL falled back to CPU as no supported GPU device was found.This may be much "
                              "slower than disabling OpenCL";
const std::string kDevicePrefix = "OpenCL Device : ";

// The OpenCL messages of the captured log, in order.
std::vector<std::pair<int, std::string>> openClMessages()
{
    // Filtering by text keeps other log entries out of the exact comparisons below.
    std::vector<std::pair<int, std::string>> found;
    for (const auto& e : LogCapture::instance().entries())
        if (e.text.find("OpenCL") != std::string::npos)
            found.emplace_back(e.type, e.text);
    return found;
}

// Addresses of the globals, not their values: the array is filled before initialisation has run,
// and each use reads the current pointer. The order must match the names list in
// BaseSpectraAreLoadedOnceAndKept.
const Common::SpectrumPtr* const kGlobals[] = {
    &Common::_cie1931_xbar_2deg, &Common::_cie1931_ybar_2deg, &Common::_cie1931_zbar_2deg,
    &Common::_cie1951_ybar_scotopic, &Common::_D65, &Common::_primaryR, &Common::_primaryG, &Common::_primaryB};

TEST(CommonInitialize, OpenClContextAcrossCalls)
{
    LogCapture::instance().clear();
    // Nothing in this program asked for OpenCL yet.
    ASSERT_FALSE(Common::clContext().isValid());

    EXPECT_TRUE(Common::initialize(false, ""));
    EXPECT_FALSE(Common::clContext().isValid());
    EXPECT_TRUE(openClMessages().empty());

    // A list that holds only a CPU: an empty name chooses nothing.
    const auto devices = opencl::Device::getNamedDevices();
    // Each entry pairs a label, by which a device is chosen, with its description.
    auto cpu = std::find_if(devices.begin(), devices.end(),
                            [](const opencl::NamedDevice& d) { return d.second.type == opencl::Device::TypeCpu; });
    // The checks above have already run by now; the rest needs a CPU device to open.
    if (cpu == devices.end())
        GTEST_SKIP() << "no OpenCL CPU device";
    // What an empty or unknown name leads to is checked on the real device list only where no GPU
    // is present, since the outcome depends on the devices found.
    const bool onlyCpus = std::none_of(devices.begin(), devices.end(), [](const opencl::NamedDevice& d) {
        return d.second.type == opencl::Device::TypeGpu;
    });
    if (onlyCpus) {
        EXPECT_TRUE(Common::initialize(true, ""));
        EXPECT_FALSE(Common::clContext().isValid());
        EXPECT_TRUE(openClMessages().empty());
    }
    // Made-up devices are never opened when the name matches none of them.
    EXPECT_TRUE(Common::initialize(true, "", [] { return std::vector<opencl::NamedDevice>(); }));
    // The lister passed above replaces the real device list with an empty one, so this holds on
    // machines with a GPU too.
    EXPECT_FALSE(Common::clContext().isValid());

    // The CPU by its exact label: the fall-back warning, then the device.
    const std::string expectedDevice = kDevicePrefix + cpu->second.vendor + " " + cpu->second.name;
    // Order matters in this comparison: the warning has to come before the device line.
    const std::vector<std::pair<int, std::string>> expected = {{kWarning, kFallBack}, {kInfo, expectedDevice}};
    // Drops the messages of earlier calls, so only those of the next one are compared.
    LogCapture::instance().clear();
    EXPECT_TRUE(Common::initialize(true, cpu->first));
    // Asserted, because the lines below read the context's device and handle.
    ASSERT_TRUE(Common::clContext().isValid());
    EXPECT_EQ(Common::clContext().device().name, cpu->second.name);
    EXPECT_EQ(openClMessages(), expected);

    // OpenCL off, or on with a name that chooses nothing: the context stays
    // and is logged again. A device asked for by a name that no device has
    // fails the call, with an error first that names it.
    const cl_context before = Common::clContext().handle();
    struct Case {
        bool openCL;
        const char* name;
        bool missing;
    };
    // With OpenCL off the name is not held against the caller: an unknown device is no failure.
    std::vector<Case> keeping = {{false, "", false}, {false, "no such device #1", false}};
    if (onlyCpus) {
        keeping.push_back({true, "", false});
        keeping.push_back({true, "no such device #1", true});
    }
    for (const auto& c : keeping) {
        SCOPED_TRACE(std::string(c.openCL ? "on, " : "off, ") + c.name);
        LogCapture::instance().clear();
        // Only asking for a missing device with OpenCL on makes the call return false.
        EXPECT_EQ(Common::initialize(c.openCL, c.name), !c.missing);
        EXPECT_EQ(Common::clContext().handle(), before);
        std::vector<std::pair<int, std::string>> messages = openClMessages();
        if (c.missing) {
            // Guards the calls to front() below.
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages.front().first, kError);
            EXPECT_NE(messages.front().second.find("\"no such device #1\" not found"), std::string::npos);
            // The error also has to list the label of the device that does exist.
            EXPECT_NE(messages.front().second.find("\"" + cpu->first + "\""), std::string::npos);
            EXPECT_NE(messages.front().second.find("keeps the device chosen before"), std::string::npos);
            // Once the error is taken off, the rest must equal the usual two messages, so one
            // comparison serves both kinds of case.
            messages.erase(messages.begin());
        }
        EXPECT_EQ(messages, expected);
    }

    // An OpenCL error while listing leaves as the wrapper's exception, with
    // the context and the base spectra of the earlier call in place.
    const Common::SpectrumPtr green = Common::_primaryG;
    // Stands in for the real device listing and throws the way the OpenCL wrapper does.
    opencl::DeviceLister failing = []() -> std::vector<opencl::NamedDevice> {
        throw cl::Error(CL_OUT_OF_HOST_MEMORY, "clGetPlatformIDs");
    };
    EXPECT_THROW(Common::initialize(true, "", failing), cl::Error);
    EXPECT_EQ(Common::clContext().handle(), before);
    // Compares the pointers, so a reloaded spectrum with equal values would fail.
    EXPECT_EQ(Common::_primaryG, green);
    // OpenCL off never lists.
    EXPECT_NO_THROW(Common::initialize(false, "", failing));
}

// Render threads read the base spectra without a lock while a host may
// initialise again: a later call keeps the very objects of the first.
TEST(CommonInitialize, BaseSpectraAreLoadedOnceAndKept)
{
    ASSERT_TRUE(Common::initialize(false, ""));
    const char* const names[] = {"cie1931_xbar_2deg", "cie1931_ybar_2deg", "cie1931_zbar_2deg",
                                 "cie1951_ybar_scotopic", "D65", "primaryR", "primaryG", "primaryB"};
    std::vector<Common::SpectrumPtr> first;
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(names[i]);
        const auto& s = *kGlobals[i];
        // Asserted before the pointer is followed below.
        ASSERT_TRUE(s);
        EXPECT_EQ(s->name(), names[i]);
        EXPECT_EQ(s->typeName(), "tabulated");
        // Loaded, not the empty spectrum (0 everywhere). A display primary
        // may be 0 at some visible wavelengths, so its largest value counts.
        float largest = 0.0f;
        for (int nm = 380; nm <= 780; nm += 5)
            largest = std::max(largest, s->valueUnprepared(float(nm) * 1e-9f));
        // The maximum is taken over 380 to 780 nm in steps of 5 nm.
        EXPECT_GT(largest, 0.0f) << "every base spectrum holds its table";
        // The node families share the same objects.
        EXPECT_EQ(BaseSpectra::byName(names[i]), s);
        first.push_back(s);
    }
    // The second call must leave both the globals and the entries in BaseSpectra untouched.
    ASSERT_TRUE(Common::initialize(false, ""));
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(*kGlobals[i], first[i]) << names[i];
        EXPECT_EQ(BaseSpectra::byName(names[i]), first[i]) << names[i];
    }
}

TEST(CommonInitialize, D65WeighedWithTheObserverIsItsWhitePoint)
{
    ASSERT_TRUE(Common::initialize(false, ""));
    double X = 0, Y = 0, Z = 0;
    // Sampled at every nm from 300 to 830, so values between table rows are used as well. The step
    // width cancels in the ratios below.
    for (int nm = 300; nm <= 830; ++nm) {
        const float w = float(nm * 1e-9);
        const double p = Common::_D65->valueUnprepared(w);
        X += p * Common::_cie1931_xbar_2deg->valueUnprepared(w);
        Y += p * Common::_cie1931_ybar_2deg->valueUnprepared(w);
        Z += p * Common::_cie1931_zbar_2deg->valueUnprepared(w);
    }
    EXPECT_NEAR(X / (X + Y + Z), 0.3127, 1e-4);
    EXPECT_NEAR(Y / (X + Y + Z), 0.3290, 1e-4);
    // The scotopic function peaks near 507 nm, far below the photopic 555 nm.
    EXPECT_GT(Common::_cie1951_ybar_scotopic->valueUnprepared(5.07e-7f), 0.99f);
    // At 600 nm the photopic curve is still at about 0.63, so a value below 0.05 shows that the
    // two tables were not mixed up.
    EXPECT_LT(Common::_cie1951_ybar_scotopic->valueUnprepared(6.0e-7f), 0.05f);
}

TEST(CommonInitialize, RegistersNodeClassesAndSceneFormatsOnce)
{
    const std::set<std::string> expected = {
        "lyxml", "lybin", "lyxmlz", "lybinz", "skp", "3dm", "sat", "prt", "asm", "igs", "iges", "jt",
        "vda", "catpart", "catproduct", "model", "x_t", "x_b", "xmt", "par", "sldprt", "sldasm", "step",
        "stp", "ipt", "iam", "dwg", "3dxml", "cgr", "gltf"};
    // Guards the list above: a name written twice would vanish in the set and leave fewer than 30.
    ASSERT_EQ(expected.size(), 30u);
    auto* formats = GableIO::SupportedFormats::instance();
    // The second round shows that initialising again does not register the formats again.
    for (int call = 0; call < 2; ++call) {
        Common::initialize(false, "");
        auto listed = formats->getSupportedFormats(GableIO::FileType::Scene);
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
        // The set comparison hides duplicates; only the length of the list reveals a format
        // registered twice.
        EXPECT_EQ(listed.size(), 30u);
    }
    // The node families through the framework's registry.
    EXPECT_TRUE(AbstractSceneNode::isValidClass("spectrum"));
    // Class, type name and object name, in that order.
    EXPECT_TRUE(AbstractSceneNode::createObject("spectrum", "tabulated", "t"));
    EXPECT_TRUE(formats->isFormatSupported(GableIO::FileType::Scene, "catproduct"));
    // Lookup by name is case-sensitive, and the next line shows that formats belong to one file
    // type.
    EXPECT_FALSE(formats->isFormatSupported(GableIO::FileType::Scene, "CATProduct"));
    EXPECT_FALSE(formats->isFormatSupported(GableIO::FileType::Image, "lyxml"));
}

TEST(CommonHelpers, UnitNames)
{
    // Plain integers, so that values outside both enumerations can be cast and passed.
    struct Case {
        int quantity, response;
        const char* unit;
    };
    // Quantities 1 to 5 with responses 1 to 3 have units; any other pair listed gives A.U. The
    // escapes are the UTF-8 bytes of superscript two and three. A hex escape takes in every hex
    // digit that follows, so the next character must not be one.
    const Case cases[] = {
        {1, 1, "W/m\xC2\xB2"},        {1, 2, "lux"},      {1, 3, "W/m\xC2\xB3"},
        {2, 1, "W/(m\xC2\xB2.sr)"},   {2, 2, "cd/m\xC2\xB2"}, {2, 3, "W/(m\xC2\xB3.sr)"},
        {3, 1, "W/m\xC2\xB2"},        {3, 2, "lux"},      {3, 3, "W/m\xC2\xB3"},
        {4, 1, "W"},                  {4, 2, "lumen"},    {4, 3, "W/m"},
        {5, 1, "J/m\xC2\xB2"},        {5, 2, "lux.s"},    {5, 3, "J/m\xC2\xB3"},
        {0, 1, "A.U."}, {6, 2, "A.U."}, {6, 0, "A.U."}, {2, 0, "A.U."}, {7, 1, "A.U."}, {-1, 1, "A.U."},
        {2, 4, "A.U."}, {2, -1, "A.U."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.quantity) + "/" + std::to_string(c.response));
        EXPECT_EQ(Gable::unitName(Gable::Quantity(c.quantity), Gable::Response(c.response)), c.unit);
    }
}

TEST(CommonHelpers, WorkDirIsCanonicalOrEmpty)
{
    const std::string root = makeTestFolder("workdir");
    std::filesystem::create_directories(root + "/scenes");
    std::filesystem::create_directories(root + "/data");
    std::ofstream(root + "/data/file.txt") << "a file, not a folder";
    // The folder's own path may contain links, so the expected values are built from its resolved
    // form.
    const std::string canonicalRoot = std::filesystem::canonical(root).string();
    struct Case {
        std::string path, expected;
    };
    // A relative path, a missing folder and a plain file all give an empty result, just like an
    // empty path.
    const Case cases[] = {
        {root + "/data/../scenes", canonicalRoot + "/scenes"},
        {root + "//scenes/", canonicalRoot + "/scenes"},
        {root + "/data/../missing", ""},
        {"scenes", ""},
        {root + "/data/file.txt", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Sets a valid folder first, so an empty result proves that the second call cleared it and
        // did not just leave the start value.
        Common::setWorkDir(canonicalRoot);
        Common::setWorkDir(c.path);
        EXPECT_EQ(Common::workDir(), c.expected);
    }
}

TEST(CommonHelpers, TextHelpers)
{
    struct Increment {
        const char* name;
        int width;
        const char* expected;
    };
    // Only the digits at the end count, and only the new number is returned, padded with zeros to
    // the width. Without such digits the count starts at 1, so "12ab" gives 1. Old zeros are not
    // kept: "a007" with width 0 gives 8. A minus sign is no part of the number, and a width of 0
    // or below pads nothing. The twenty nines exceed 64 bits and must still carry correctly.
    const Increment increments[] = {
        {"item7", 3, "008"},  {"item", 3, "001"}, {"item41", 1, "42"}, {"box9", 2, "10"}, {"", 0, "1"},
        {"a007", 0, "8"},     {"v0", 2, "01"},    {"n-5", 0, "6"},     {"x99", -4, "100"},
        {"big99999999999999999999", 0, "100000000000000000000"}, {"12ab", 0, "1"},
    };
    for (const auto& c : increments) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(incrementName(c.name, c.width), c.expected);
    }

    struct Prefix {
        const char* text;
        const char* prefix;
        bool expected;
    };
    // A prefix longer than the text never matches, and an empty one matches even an empty text.
    const Prefix prefixes[] = {{"abc", "", true},   {"abc", "ab", true}, {"abc", "abc", true},
                               {"abc", "abcd", false}, {"abc", "b", false}, {"", "", true}};
    for (const auto& c : prefixes)
        EXPECT_EQ(Gable::startswith(c.text, c.prefix), c.expected) << c.text << " / " << c.prefix;

    // The explicit length of 9 keeps the zero byte and what follows it; without it the string
    // would end after "with".
    const std::string text("with\0zero", 9);
    EXPECT_EQ(printable(text), text.c_str());
    EXPECT_STREQ(printable("plain"), "plain");
    EXPECT_NO_THROW(Gable::systemDecimalLocale());
}

} // namespace

// The bounds on outside documents come from the user's settings: run by the
// test below in a fresh process whose configuration folder it made.
TEST(CommonInitialize, DISABLED_DocumentLimitsProbe)
{
    // Stops a run of this test by hand without a prepared configuration folder. The DISABLED_
    // prefix keeps it out of normal runs.
    ASSERT_NE(std::getenv("XDG_CONFIG_HOME"), nullptr);
    LogCapture::instance().clear();
    ASSERT_TRUE(Common::initialize(false, ""));
    // The value comes from the JSON that the parent test wrote before starting this process.
    EXPECT_EQ(GableIO::Reader::limits().maxValueSize, 12345u);
    // Not a positive number of bytes: the default stays, with a warning.
    EXPECT_EQ(GableIO::Reader::limits().maxInflatedSize, GableIO::Reader::defaultMaxInflatedSize);
    EXPECT_TRUE(LogCapture::instance().containsPart("settings/2024/documentMaxInflatedSize must be a positive number"));
}

TEST(CommonInitialize, DocumentLimitsComeFromTheSettings)
{
    const std::string home = makeTestFolder("document-limits");
    std::filesystem::create_directories(home + "/Lyric");
    // Holds one valid limit and one negative one, so a single run covers both the accepted and the
    // refused setting.
    std::ofstream(home + "/Lyric/lyric_core.json")
        << R"({"settings": {"2024": {"documentMaxValueSize": 12345, "documentMaxInflatedSize": -1}}})";
    // A process of its own is needed because this one may already have initialised with other
    // settings.
    const ChildRun run = runInChild([&] {
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        // Replaces the child with a new run of this same test program and returns only if that
        // fails. The null that ends the argument list is cast because a variadic call does not
        // convert it to a char pointer.
        return execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=CommonInitialize.DISABLED_DocumentLimitsProbe",
                     "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    });
    // The test program exits with 0 only when no test failed, which carries the probe's result
    // back here.
    EXPECT_EQ(run.exitCode, 0);
    std::filesystem::remove_all(home);
}
