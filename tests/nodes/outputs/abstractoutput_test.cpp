/*
 * Tests what outputs have in common, using ChannelImageOutput as the concrete type: quantity
 * names, parameter names, buffer ownership, the filter chain and creation by name. For the chain,
 * counting filters are attached as children and write to a shared list, so one call of the
 * output's filter shows which of them ran, in what order and with which arguments. The last test
 * looks at the ready-made default output.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "nodes/filters/abstractfilter.h"
#include "nodes/outputs/abstractoutput.h"
#include "nodes/outputs/channelimageoutput.h"
#include "tests/nodes/outputs/outputtestdata.h"
#include "tests/support/nodedocuments.h"

using GableTypes::Value;

namespace
{

// Types are registered once before the tests, since createObject finds them by class and type
// name.
class OutputFamily : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// Counts its runs and records the order of the chain it runs in.
class CountingFilter : public DeclaredNode<CountingFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "counting";
    using DeclaredNode::DeclaredNode;
    bool filter(ImageBuffer* result, int quantity, bool fast) const override
    {
        ++runs;
        lastQuantity = quantity;
        lastFast = fast;
        if (order)
            order->push_back(name());
        if (setsDraft)
            result->draft = true;
        return true;
    }
    // filter is const, so what it records has to be mutable. The -1 below marks a filter that has
    // not run.
    mutable int runs = 0;
    mutable int lastQuantity = -1;
    mutable bool lastFast = false;
    bool setsDraft = false;
    // Not owned, and null means no recording. Several filters may share one list, which must
    // outlive their runs.
    std::vector<std::string>* order = nullptr;
};

} // namespace

TEST_F(OutputFamily, QuantityNamesAndFamilyParameterRule)
{
    ChannelImageOutput out("o");
    const char* names[] = {"raw", "sensorirradiance", "sceneradiance", "sceneirradiance", "sensorpower", "sensorexposure", "bsdf"};
    for (int q = 0; q < 7; ++q) {
        out.m_quantity = q;
        EXPECT_EQ(out.quantityString(), names[q]);
    }
    // Just outside the seven names, on either side, the result is an empty string rather than a
    // read past the table.
    for (int q : {7, -1}) {
        out.m_quantity = q;
        EXPECT_EQ(out.quantityString(), "");
    }
    // These two names are accepted with a string or a number alike, but the spelling must match
    // exactly, as the next two checks show.
    EXPECT_TRUE(out.setParameter("filters", Value("anything")));
    EXPECT_TRUE(out.setParameter("opencl", Value(3)));
    EXPECT_FALSE(out.setParameter("Filters", Value("x")));
    EXPECT_FALSE(out.setParameter("openCL", Value("x")));
    EXPECT_EQ(out.className(), "output");
}

TEST_F(OutputFamily, OutputBufferAllocation)
{
    AbstractOutput::OutputBuffer none(8, 0, 8, 32);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.ownedData.get(), nullptr);

    AbstractOutput::OutputBuffer owned(8, 2, 8, 32);
    // 2 rows of 32 bytes make the 64 bytes written below, and the start address must be a multiple
    // of 32.
    ASSERT_FALSE(owned.empty());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(owned.data()) % 32, 0u);
    for (int i = 0; i < 64; ++i)
        owned.data()[i] = static_cast<unsigned char>(i); // the whole block is writable (asan)
    AbstractOutput::OutputBuffer moved(std::move(owned));
    EXPECT_EQ(moved.data()[63], 63);
    // The move hands the block over and leaves the source empty, so the memory keeps a single
    // owner.
    EXPECT_TRUE(owned.empty());

    unsigned char memory[64];
    AbstractOutput::OutputBuffer external(8, 2, 8, 32, memory);
    EXPECT_EQ(external.data(), memory);
    // With memory supplied by the caller the buffer points straight at it and owns nothing, so the
    // array must outlive the buffer.
    EXPECT_EQ(external.ownedData.get(), nullptr);
}

TEST_F(OutputFamily, FilterChainRunsEnabledFiltersInOrder)
{
    auto out = std::make_shared<ChannelImageOutput>("o");
    out->m_quantity = 3;
    std::vector<std::string> order;
    auto a = std::make_shared<CountingFilter>("1");
    auto b = std::make_shared<CountingFilter>("2");
    auto off = std::make_shared<CountingFilter>("3");
    // A disabled filter stays attached as a child and is skipped when the chain runs.
    off->enabled = false;
    for (auto& f : {a, b, off}) {
        f->order = &order;
        ASSERT_TRUE(out->setChild(f));
    }
    // The draft flag set by the last enabled filter must survive the call, so the output may not
    // clear it after the chain.
    b->setsDraft = true;

    ImageBuffer result = uniformResult({"R"}, {1.f}, 2, 2);
    out->filter(&result, true);
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(off->runs, 0);
    EXPECT_EQ(a->lastQuantity, 3);
    EXPECT_TRUE(a->lastFast);
    EXPECT_TRUE(result.draft);

    // The draft flag is cleared before the chain runs.
    b->setsDraft = false;
    // The result still carries the draft flag from the first run, which is what makes the clearing
    // visible.
    out->filter(&result, false);
    EXPECT_FALSE(result.draft);
    EXPECT_EQ(a->runs, 2);

    // A result without channels that is no placeholder: nothing runs.
    ImageBuffer empty;
    empty.draft = true;
    out->filter(&empty, false);
    EXPECT_EQ(a->runs, 2);
    // The check for an empty result comes before the flag is cleared, so draft keeps its value.
    EXPECT_TRUE(empty.draft);

    // A placeholder still runs the chain.
    ImageBuffer dummy = ImageBuffer::createDummy({Gable::ChannelInfo(0.f, "R")}, 4, 4);
    out->filter(&dummy, false);
    EXPECT_EQ(a->runs, 3);
}

TEST_F(OutputFamily, RegisteredUnderOlderClassName)
{
    for (const char* cls : {"output", "postprocessing"}) {
        SCOPED_TRACE(cls);
        auto node = AbstractSceneNode::createObject(cls, "channelimage", "n");
        ASSERT_TRUE(node);
        EXPECT_NE(std::dynamic_pointer_cast<ChannelImageOutput>(node), nullptr);
        // A link is created under either class name too, and still belongs to the output family.
        auto linked = AbstractSceneNode::createObject(cls, "linked", "l");
        EXPECT_NE(std::dynamic_pointer_cast<AbstractOutput>(linked), nullptr);
    }
}

TEST_F(OutputFamily, DefaultOutputIsAnRgbImageWithItsFilters)
{
    const auto out = AbstractOutput::defaultOutput();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->typeName(), "rgbimage");
    EXPECT_EQ(out->name(), "output");
    // The filters present in the build, in chain order.
    std::vector<std::string> names;
    for (const auto& f : out->filters())
        names.push_back(f->name());
    // Names must run from 1 without gaps, whatever number of filters there is. The size check
    // after the loop shows that the output has no children besides its filters.
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(names[i], std::to_string(i + 1));
    EXPECT_EQ(names.size(), out->listChildren().size());
}
