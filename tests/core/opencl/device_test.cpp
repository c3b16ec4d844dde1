/*
 * Checks how OpenCL devices are described, labelled, filtered and chosen, first on made-up records
 * and then on the devices the running machine reports. The made-up records have no handle, so they
 * can be labelled, searched and chosen but no context can be opened on them. A device list goes
 * through nameDevices, which adds a count to each name, and on to chooseDevice or
 * applyDeviceChoice, which opens the context and reports through the log. LogCapture is one shared
 * instance, so tests clear it before they look at its entries.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/opencl/devicechoice.h"
#include "core/opencl/opencl.h"
#include "tests/support/logcapture.h"

namespace {

// The type is the wrapper's own code (0 CPU, 1 GPU, 2 accelerator, 3 unknown), not the CL bit
// field. Fields not set here keep their defaults, the null handle among them.
opencl::Device makeDevice(const std::string& name, std::int32_t type, std::uint64_t memory,
                          const std::string& vendor = "Vendor")
{
    opencl::Device d;
    d.name = name;
    d.type = type;
    d.globalMemSize = memory;
    d.vendor = vendor;
    return d;
}

// Kept 64 bits wide because memory sizes are in bytes: as a 32-bit int, 2 * GiB would already
// overflow.
constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

} // namespace

TEST(OpenclErrors, NamesOfCodes)
{
    struct Case {
        int code;
        const char* name;
    };
    // The rows sit at the edges of the named ranges: -19 and -30 have names while -20 and -29 in
    // the gap between them do not, and -69 lies just past the last named code. Codes outside the
    // ranges, positive ones too, give a text instead of failing.
    const Case cases[] = {
        {0, "CL_SUCCESS"},
        {-1, "CL_DEVICE_NOT_FOUND"},
        {-11, "CL_BUILD_PROGRAM_FAILURE"},
        {-19, "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"},
        {-20, "Unknown"},
        {-29, "Unknown"},
        {-30, "CL_INVALID_VALUE"},
        {-54, "CL_INVALID_WORK_GROUP_SIZE"},
        {-68, "CL_INVALID_DEVICE_PARTITION_COUNT"},
        {-69, "Unknown"},
        {-1001, "Unknown"},
        {1, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(opencl::parse_err(c.code), c.name);
    }
}

TEST(OpenclDevice, LabelsCountEachExactNameAcrossPlatforms)
{
    // Two platforms flattened in walk order.
    std::vector<opencl::Device> devices = {
        makeDevice("Alpha", 1, GiB), makeDevice("Beta", 1, GiB), makeDevice("Alpha", 1, GiB),
        makeDevice("Alpha", 0, GiB), makeDevice("alpha", 0, GiB), makeDevice("Gamma  ", 0, GiB)};
    std::vector<opencl::NamedDevice> named = opencl::nameDevices(devices);
    std::vector<std::string> labels;
    for (auto& n : named)
        labels.push_back(n.first);
    // The count runs per exact name through the whole list, whatever the type: the CPU named Alpha
    // comes after two GPUs of that name and gets #3. Case matters, so alpha starts again at #1.
    // Trailing blanks are kept, so Gamma shows three blanks before its #1, two of its own and one
    // from the label.
    EXPECT_EQ(labels, (std::vector<std::string>{"Alpha #1", "Beta #1", "Alpha #2", "Alpha #3",
                                                "alpha #1", "Gamma   #1"}));
}

TEST(OpenclDevice, TypeIsTheWholeBitField)
{
    struct Case {
        cl_device_type type;
        std::int32_t code;
        const char* text;
    };
    // The value is compared whole, not tested bit by bit. A GPU that also carries the DEFAULT bit
    // therefore becomes code 3, which chooseDevice does not pick as a GPU.
    const Case cases[] = {
        {CL_DEVICE_TYPE_CPU, 0, "CPU"},
        {CL_DEVICE_TYPE_GPU, 1, "GPU"},
        {CL_DEVICE_TYPE_ACCELERATOR, 2, "Accelerator"},
        {CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_DEFAULT, 3, "Unknown"},
        {CL_DEVICE_TYPE_DEFAULT, 3, "Unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        opencl::Device d;
        d.type = opencl::Device::typeFromCl(c.type);
        EXPECT_EQ(d.type, c.code);
        EXPECT_EQ(d.typeName(), c.text);
    }
}

TEST(OpenclDevice, ExtensionTextSplitsAtSingleBlanks)
{
    using Set = std::set<std::string>;
    EXPECT_EQ(opencl::Device::splitExtensions("cl_khr_fp64 cl_khr_icd"), (Set{"cl_khr_fp64", "cl_khr_icd"}));
    // The double blank and the one at the end would each give an empty piece; the expected set has
    // none.
    EXPECT_EQ(opencl::Device::splitExtensions("cl_khr_fp64  cl_khr_icd "), (Set{"cl_khr_fp64", "cl_khr_icd"}));
    // The piece x is not kept, and the repeated cl_a collapses because the result is a set.
    EXPECT_EQ(opencl::Device::splitExtensions("x cl_a cl_a"), (Set{"cl_a"}));
    EXPECT_TRUE(opencl::Device::splitExtensions("").empty());
}

TEST(OpenclDevice, SearchFiltersAndCriteria)
{
    opencl::Device cpu = makeDevice("cpu", 0, 64 * GiB, "Intel(R) Corporation");
    opencl::Device gpuSmall = makeDevice("small", 1, 4 * GiB, "NVIDIA Corporation");
    opencl::Device gpuBig = makeDevice("big", 1, 8 * GiB, "Advanced Micro Devices, Inc.");
    opencl::Device gpuBig2 = makeDevice("big2", 1, 8 * GiB, "AMD");
    // The two 8 GiB GPUs differ in their number of extensions, one against two, so that the
    // Extensions bit has something to decide by when their memory is equal.
    gpuBig.extensions = {"cl_khr_fp64"};
    gpuBig2.extensions = {"cl_khr_fp64", "cl_khr_icd"};
    std::vector<opencl::Device> list = {cpu, gpuSmall, gpuBig, gpuBig2};

    struct Case {
        std::uint32_t mask;
        std::vector<std::string> extensions;
        const char* expected; // "" for no device
    };
    // Kind and vendor bits narrow the candidates, while GlobalMemory and Extensions rank those
    // left. The extension list is a hard requirement: asking for cl_khr_fp64 drops the 64 GiB CPU,
    // then the two 8 GiB GPUs tie and the earlier one, big, wins.
    const Case cases[] = {
        {0, {}, "big2"},                                     // the last candidate wins
        {opencl::Gpu | opencl::GlobalMemory, {}, "big"},     // most memory, earliest on a tie
        {opencl::Gpu | opencl::GlobalMemory | opencl::Extensions, {}, "big2"},
        {opencl::Intel | opencl::Nvidia, {}, "small"},       // last of the two vendors
        {opencl::Intel | opencl::Nvidia | 0x80, {}, "cpu"},  // 0x80: first candidate kept
        {opencl::Amd, {}, "big2"},                           // "Advanced Micro Devices" has no "AMD"
        {opencl::Amd | opencl::GlobalMemory, {}, "big2"},
        {opencl::Cpu, {}, "cpu"},
        {opencl::Accelerator, {}, ""},
        {0, {"cl_khr_icd"}, "big2"},
        {opencl::GlobalMemory, {"cl_khr_fp64"}, "big"},
        {0, {"cl_missing"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        opencl::Device d = opencl::searchDevices(list, c.mask, c.extensions);
        // A search without a match returns a default device, whose empty name is what the empty
        // expected text checks.
        EXPECT_EQ(d.name, c.expected);
    }
    // Nothing to choose from: the default device, whose short text has an empty vendor.
    opencl::Device none = opencl::searchDevices({}, 0, {});
    EXPECT_EQ(none.handle(), nullptr);
    EXPECT_EQ(none.type, 3);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(none.shortInfo().rfind("Vendor : \n", 0), 0u);
}

TEST(OpenclDevice, DescriptionsHaveTheirShape)
{
    // The byte count is 8192 * 1024 * 1024, which the short text must show as 8192 MB.
    opencl::Device d = makeDevice("dev", 1, 8589934592ull, "V");
    d.maxWorkItemSizes = {4, 5};
    d.image2dMaxWidth = 16384;
    d.image2dMaxHeight = 8192;
    std::string s = d.shortInfo();
    // Eight line breaks with none at the end make nine lines. The verbose text does end with a
    // break, so code that joins the two kinds has to treat them differently.
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 8);
    EXPECT_NE(s.back(), '\n');
    EXPECT_NE(s.find("Memory : 8192 MB\n"), std::string::npos);
    EXPECT_NE(s.find("Max image size : 16384x8192"), std::string::npos);
    std::string v = d.verboseInfo();
    EXPECT_EQ(v.back(), '\n');
    // The pieces are matched byte for byte, including the blank after the last work item size, so
    // any change of wording shows up here. The zero, false and None values come from fields that
    // were left at their defaults.
    for (const char* line : {" * Type : GPU\n", "Memory propeties\n----------------\n",
                             " * Max worgroup size : 0\n", " * Max workitem sizes : 4 5 \n",
                             "Feature Suport\n", " * Half float fma supported : false\n",
                             "Image Suport\n", " * Global memory cache type : None\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(v.find(line), std::string::npos);
    }
}

TEST(OpenclDeviceChoice, GpuWithSmallestMemoryOrExactLabel)
{
    using Named = std::vector<opencl::NamedDevice>;
    Named twoGpus = opencl::nameDevices({makeDevice("G8", 1, 8 * GiB), makeDevice("G4", 1, 4 * GiB)});
    Named equal = opencl::nameDevices({makeDevice("A", 1, 4 * GiB), makeDevice("B", 1, 4 * GiB)});
    Named cpuOnly = opencl::nameDevices({makeDevice("cpu", 0, 64 * GiB)});
    Named sameName = opencl::nameDevices({makeDevice("Twin", 0, 1 * GiB), makeDevice("Twin", 0, 2 * GiB)});
    // G2 has 512 bytes, not GiB, so it beats G whenever the walk gets that far. Asking for "cpu
    // #1" takes G first, then the exact match, and stops before G2. Asking for "G #1" stops at
    // once, or G2 would replace it. A label that matches nothing lets the walk finish, and G2 is
    // chosen.
    Named gpuThenCpu = opencl::nameDevices({makeDevice("G", 1, 1 * GiB), makeDevice("cpu", 0, 9 * GiB),
                                            makeDevice("G2", 1, 512)});
    Named unknownKind = opencl::nameDevices({makeDevice("U", 3, 1 * GiB)});

    // The memory size stands in for the identity of the chosen device, so devices in one list need
    // different sizes for a row to tell them apart.
    struct Case {
        const char* what;
        const Named* list;
        std::string requested;
        std::optional<std::uint64_t> memory; // of the chosen device
    };
    const Case cases[] = {
        {"two GPUs, empty name: the smaller", &twoGpus, "", 4 * GiB},
        {"equal memory: the first", &equal, "", 4 * GiB},
        {"only a CPU, empty name: nothing", &cpuOnly, "", std::nullopt},
        {"CPU by exact label", &cpuOnly, "cpu #1", 64 * GiB},
        {"label without count never matches", &cpuOnly, "cpu", std::nullopt},
        {"second of two names", &sameName, "Twin #2", 2 * GiB},
        {"exact match after a GPU pick wins", &gpuThenCpu, "cpu #1", 9 * GiB},
        {"walk ends at the exact match", &gpuThenCpu, "G #1", 1 * GiB},
        {"a later, smaller GPU replaces", &gpuThenCpu, "nothing", 512},
        {"unknown kinds are not picked", &unknownKind, "", std::nullopt},
        {"empty list", nullptr, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<opencl::Device> d = opencl::chooseDevice(c.list ? *c.list : Named{}, c.requested);
        // This has to be fatal: the check below reads the expected memory, which must not happen
        // when the row expects no device.
        ASSERT_EQ(d.has_value(), c.memory.has_value());
        if (d) {
            EXPECT_EQ(d->globalMemSize, *c.memory);
        }
    }
    // Both devices in this list have 4 GiB, so the table row cannot show which one was taken; the
    // name can.
    std::optional<opencl::Device> second = opencl::chooseDevice(equal, "");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, "A");
}

// A device asked for by a name that no listed device has is an error that
// names it and the devices there are; the context is left alone (no listed
// device is chosen here, so none of the made-up ones is opened).
TEST(OpenclDeviceChoice, ANameThatLabelsNoDeviceIsAnError)
{
    const std::vector<opencl::NamedDevice> none;
    // A CPU and an accelerator: with no GPU in the list, an unmatched name has nothing to fall
    // back on.
    const std::vector<opencl::NamedDevice> two =
        opencl::nameDevices({makeDevice("C", 0, 1 * GiB), makeDevice("Acc", 2, 1 * GiB)});
    struct Case {
        const std::vector<opencl::NamedDevice>* list;
        bool openCL;
        std::string name;
        std::string told; // "" for no message
    };
    // The bare name C misses because the label is "C #1". An empty name asks for no particular
    // device, so finding none is no error, and with OpenCL off even an unknown name stays silent.
    const Case cases[] = {
        {&none, true, "nosuch device",
         "OpenCL device \"nosuch device\" not found: there is no OpenCL device; OpenCL stays off"},
        {&two, true, "C",
         "OpenCL device \"C\" not found: the OpenCL devices are \"C #1\", \"Acc #1\"; OpenCL stays off"},
        {&two, true, "", ""},
        {&two, false, "C", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries left by an earlier row or test would upset the counts below.
        LogCapture::instance().clear();
        opencl::Context context;
        bool missing = c.told.empty(); // the opposite of what the call must say
        EXPECT_FALSE(opencl::applyDeviceChoice(context, c.openCL, c.name, [&] { return *c.list; }, &missing));
        EXPECT_FALSE(context.isValid());
        EXPECT_EQ(missing, !c.told.empty());
        const std::vector<LogCapture::Entry> entries = LogCapture::instance().entries();
        if (c.told.empty()) {
            EXPECT_TRUE(entries.empty());
        } else {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].type, kError);
            EXPECT_EQ(entries[0].text, c.told);
        }
    }
}

// The real runtime: this machine offers a CPU device (PoCL).
class OpenclRuntime : public ::testing::Test {
protected:
    // A skip raised here keeps the test body from running, so the tests below may use
    // named.front() and named.back() without checking for an empty list.
    void SetUp() override
    {
        named = opencl::Device::getNamedDevices();
        if (named.empty())
            GTEST_SKIP() << "no OpenCL device";
    }
    std::vector<opencl::NamedDevice> named;
};

TEST_F(OpenclRuntime, ListsLabelledDevicesWithTheirDescription)
{
    for (const opencl::NamedDevice& n : named) {
        SCOPED_TRACE(n.first);
        EXPECT_EQ(n.first.rfind(n.second.name + " #", 0), 0u);
        EXPECT_NE(n.second.handle(), nullptr);
        EXPECT_FALSE(n.second.vendor.empty());
        EXPECT_GT(n.second.globalMemSize, 0u);
        EXPECT_GE(n.second.maxWorkGroupSize, 1u);
        EXPECT_EQ(n.second.maxWorkItemSizes.size(), n.second.maxWorkItemDimensions);
        // OpenCL counts the closing zero in the length of the strings it returns. Left in the
        // name, it would end up inside the label, and exact matches would fail.
        EXPECT_EQ(n.second.name.find('\0'), std::string::npos);
    }
    // Whatever the machine offers, the first entry is the first with its name.
    EXPECT_EQ(named.front().first.substr(named.front().first.size() - 3), " #1");
    // With an empty mask the last device of the last platform is found.
    opencl::Device last = opencl::Device::search(0, {});
    EXPECT_EQ(last.name, named.back().second.name);
    // A copy shares the handle.
    opencl::Device copy = named.front().second;
    EXPECT_EQ(copy.handle(), named.front().second.handle());
}

TEST_F(OpenclRuntime, CpuIsChosenOnlyByItsExactLabel)
{
    auto cpu = std::find_if(named.begin(), named.end(),
                            [](const opencl::NamedDevice& n) { return n.second.type == 0; });
    if (cpu == named.end())
        GTEST_SKIP() << "no CPU device";
    bool anyGpu = std::any_of(named.begin(), named.end(),
                              [](const opencl::NamedDevice& n) { return n.second.type == 1; });
    // Only checked without a GPU, since an empty name would pick one if it were there.
    if (!anyGpu) {
        EXPECT_FALSE(opencl::chooseDevice(named, ""));
    }
    std::optional<opencl::Device> chosen = opencl::chooseDevice(named, cpu->first);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->handle(), cpu->second.handle());

    opencl::Context context(*chosen);
    ASSERT_TRUE(context.isValid());
    LogCapture& log = LogCapture::instance();
    // Cleared after the context is made, so that only the messages of logContextDevice are
    // counted.
    log.clear();
    opencl::logContextDevice(context);
    std::vector<LogCapture::Entry> entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, kWarning);
    EXPECT_EQ(entries[0].text, "OpenCL falled back to CPU as no supported GPU device was found.This may "
                               "be much slower than disabling OpenCL");
    EXPECT_EQ(entries[1].type, kInfo);
    EXPECT_EQ(entries[1].text, "OpenCL Device : " + chosen->vendor + " " + chosen->name);

    log.clear();
    // A context without a device has nothing to report.
    opencl::logContextDevice(opencl::Context());
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(OpenclRuntime, StartUpStepKeepsAnEarlierContext)
{
    const opencl::NamedDevice first = named.front();
    int listed = 0;
    // Counts its calls, to show when applyDeviceChoice really asks for the list.
    opencl::DeviceLister lister = [&] {
        ++listed;
        return named;
    };
    opencl::Context context;
    // OpenCL off: nothing listed, nothing changes.
    EXPECT_FALSE(opencl::applyDeviceChoice(context, false, first.first, lister));
    EXPECT_EQ(listed, 0);
    EXPECT_FALSE(context.isValid());

    ASSERT_TRUE(opencl::applyDeviceChoice(context, true, first.first, lister));
    EXPECT_EQ(listed, 1);
    ASSERT_TRUE(context.isValid());
    EXPECT_EQ(context.device().handle(), first.second.handle());
    // The raw handle is kept so that later checks can tell the same context from a newly made one,
    // which would be valid too.
    cl_context made = context.handle();

    // A later call that chooses nothing, or runs with OpenCL off, keeps it.
    EXPECT_FALSE(opencl::applyDeviceChoice(context, true, "no such device #1",
                                           [] { return std::vector<opencl::NamedDevice>{}; }));
    EXPECT_FALSE(opencl::applyDeviceChoice(context, false, "", lister));
    EXPECT_EQ(context.handle(), made);

    // A failing context creation (a made-up device without handle) raises and keeps it.
    std::vector<opencl::NamedDevice> fake =
        opencl::nameDevices({makeDevice("fake", 1, 1 * GiB)});
    // The fake device is a GPU, so the empty name picks it and the call goes on to open a context
    // with its null handle. The old context must survive, so it may be replaced only once the new
    // one exists.
    EXPECT_THROW(opencl::applyDeviceChoice(context, true, "", [&] { return fake; }), cl::Error);
    EXPECT_EQ(context.handle(), made);
}
