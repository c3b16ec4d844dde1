/*
 * Checks that a scene context prepares each node, geometry and instance once, however many threads
 * or parents ask for it. The tests build small node graphs, start preparation through the pool,
 * through plain threads or by a direct prepare() call, and then compare the counters that the
 * prepared objects keep. Failures, links and stopped rendering are covered too, as are the
 * wavelength range, spectra and generators a context hands out. Counters are read only after the
 * matching wait or join, when the work has finished.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "tests/nodes/scenenode/testfamilies.h"

namespace
{
class Preparation : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite; paint() creates nodes by type name and relies
    // on this registration.
    static void SetUpTestSuite() { registerTestFamilies(); }

    static std::shared_ptr<TestPaint> paint(const char* type, const std::string& name)
    {
        return AbstractSceneNode::createObject<std::shared_ptr<TestPaint>>(type, name);
    }
    // The range is 400 to 700 nm, given in metres. The pool may be null, in which case the calling
    // threads do the work.
    static std::unique_ptr<PrepareData> sceneContext(ThreadPool* pool)
    {
        return PrepareData::prepareScene(nullptr, nullptr, nullptr, 4e-7f, 7e-7f, nullptr, pool);
    }
};

// Has no base class: the context's geometry and instance calls need just a matching prepare().
struct FakeGeometry
{
    std::atomic<int> prepared{0};
    bool prepare(const PrepareData&) const
    {
        // prepare() is const but has to count its calls. The cast is well defined as long as no
        // FakeGeometry object is itself declared const.
        const_cast<std::atomic<int>&>(prepared).fetch_add(1);
        return true;
    }
};
} // namespace

// Many pool threads prepare parents that share one child: the shared
// child's preparation runs exactly once, every parent's once.
TEST_F(Preparation, SharedNodeIsPreparedOnceUnderConcurrency)
{
    // Thread timing differs from run to run, so the race is tried 20 times, each with a new pool,
    // context and nodes so that no state carries over.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Declared before the context that receives its address, so the pool is destroyed after
        // it.
        ThreadPool pool(8);
        auto context = sceneContext(&pool);
        auto shared = paint("flat", "shared");
        auto deeper = paint("layered", "deeper");
        // Gives the shared node two kinds of path: directly from each parent, and through this
        // node, which is itself shared by all 64 parents.
        deeper->setChild(shared);
        std::vector<std::shared_ptr<TestPaint>> parents;
        for (int i = 0; i < 64; ++i) {
            auto parent = paint("layered", "parent" + std::to_string(i));
            parent->setChild(shared);
            parent->setChild(deeper);
            parents.push_back(parent);
        }
        for (const auto& p : parents)
            context->prepareNodeAsync(p);
        // The shared nodes are also queued and waited for directly.
        context->prepareNodeAsync(shared);
        // The wait stands to the left of &&, so every parent is waited for even after one has
        // failed. The other order would skip the remaining waits.
        bool all = true;
        for (const auto& p : parents)
            all = context->waitNodePrepare(p) && all;
        EXPECT_TRUE(all);
        EXPECT_TRUE(context->waitNodePrepare(deeper));
        EXPECT_TRUE(pool.sync());
        EXPECT_EQ(shared->prepareCount.load(), 1);
        EXPECT_EQ(deeper->prepareCount.load(), 1);
        for (const auto& p : parents)
            EXPECT_EQ(p->prepareCount.load(), 1);
        EXPECT_EQ(context->getNodePrepareStateLocked(shared.get()), 0x0001);
    }
}

// The same with plain threads entering prepareScene for one node at once.
TEST_F(Preparation, ThreadsEnteringOneNodeRunItsChainOnce)
{
    auto context = sceneContext(nullptr);
    auto node = paint("layered", "node");
    for (int i = 1; i <= 8; ++i)
        node->setChild(paint("flat", "layer" + std::to_string(i)));
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    // The lambda captures context, node and ok by reference, so the joins below must come before
    // these go out of scope.
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] { ok += node->prepare(*context) ? 1 : 0; });
    for (auto& t : threads)
        t.join();
    // All 16 callers must get true although one of them did the work: the others have to receive
    // its result, not a refusal.
    EXPECT_EQ(ok.load(), 16);
    EXPECT_EQ(node->prepareCount.load(), 1);
    for (const auto& child : node->getChildList<TestPaint>())
        EXPECT_EQ(child->prepareCount.load(), 1);
}

TEST_F(Preparation, FailureIsReportedAndMayBeRetried)
{
    LogScope log;
    auto context = sceneContext(nullptr);
    auto bad = paint("flat", "bad");
    bad->failPrepare = true;
    auto parent = paint("layered", "parent");
    parent->setChild(bad);
    EXPECT_FALSE(parent->prepare(*context));
    EXPECT_TRUE(log.contains("Error preparing testpaint \"parent\" list child \"bad\""));
    // A failed node goes back to state 0, whereas a successful one reads 0x0001 in the concurrency
    // test above.
    EXPECT_EQ(context->getNodePrepareStateLocked(bad.get()), 0);
    // Failed: the next caller tries again.
    EXPECT_TRUE(context->trySetNodePreparing(bad.get()));
    // Marks the node prepared by hand, without running its prepare(). That is why the next attempt
    // to claim it is refused and the count stays at 1, left by the failed run.
    context->setNodePrepared(bad.get(), true);
    EXPECT_FALSE(context->trySetNodePreparing(bad.get()));
    EXPECT_EQ(bad->prepareCount.load(), 1);

    // A fixed child and an unresolved link.
    auto disc = AbstractSceneNode::createObject("testshape", "disc", "d");
    // setTarget() isn't called on this link, so its preparation has to fail. The link's own name,
    // "tint", is also the name under which the shape returns it as a child.
    auto dangling = AbstractSceneNode::createLinked("testpaint", "tint", "nowhere");
    ASSERT_TRUE(dangling);
    EXPECT_EQ(dangling->typeName(), "linked");
    EXPECT_TRUE(disc->setChild(dangling));
    EXPECT_EQ(disc->getChild<AbstractSceneNode>("tint"), dangling);
    EXPECT_FALSE(disc->prepare(*context));
    EXPECT_TRUE(log.contains("Linked testpaint has no valid target \"nowhere\""));
    EXPECT_TRUE(log.contains("Error preparing testshape \"d\" child \"tint\""));

    // A child that gives up because the rendering was stopped fails its
    // parent without an error: the stop is no failure of the document.
    {
        std::atomic<bool> stop{true};
        RendererControl stopped(&stop);
        // Hides the outer context, because the stop flag reaches the nodes through the renderer
        // control given here. The flag is already set before preparation begins.
        auto context = PrepareData::prepareScene(nullptr, nullptr, nullptr, 4e-7f, 7e-7f, &stopped, nullptr);
        auto quitting = paint("flat", "quitting");
        quitting->failPrepare = true;
        auto holder = paint("layered", "holder");
        holder->setChild(quitting);
        // Errors were logged earlier in this test, yet the count below must be zero, so it depends
        // on this scope starting afresh.
        LogScope quiet;
        EXPECT_FALSE(holder->prepare(*context));
        EXPECT_EQ(LogCapture::instance().countFrom(static_cast<int>(GableMessageType_t::Warning)), 0u);
    }

    // A stand-alone context prepares directly, every time.
    auto standalone = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    EXPECT_FALSE(standalone->isSceneContext());
    auto flat = paint("flat", "f");
    EXPECT_TRUE(flat->prepare(*standalone));
    EXPECT_TRUE(flat->prepare(*standalone));
    EXPECT_EQ(flat->prepareCount.load(), 2);
}

TEST_F(Preparation, ResolvedLinkWaitsForItsTarget)
{
    ThreadPool pool(2);
    auto context = sceneContext(&pool);
    auto target = paint("flat", "t");
    auto link = AbstractSceneNode::createLinked("testpaint", "l", "t");
    // A cast to a reference throws std::bad_cast if the node is of another type, so no null check
    // is needed.
    dynamic_cast<LinkedNode<TestPaint>&>(*link).setTarget(target);
    // Preparing the link prepares its target as well; the later wait on the target finds that done
    // and the count stays at 1.
    EXPECT_TRUE(link->prepare(*context));
    EXPECT_EQ(target->prepareCount.load(), 1);
    EXPECT_TRUE(context->waitNodePrepare(target));
    EXPECT_EQ(target->prepareCount.load(), 1);
}

TEST_F(Preparation, ContextRangeAndAsyncOnce)
{
    struct Case
    {
        float lo, hi;
        double expectLo, expectHi;
    };
    // A lower bound of 0 and reversed bounds both give the default of 380 to 780 nm; the valid
    // third range is kept. Its expected values are widened from float because 4e-7f and the double
    // 4e-7 differ by more than EXPECT_DOUBLE_EQ tolerates.
    const Case cases[] = {
        {0.f, 7.8e-7f, 3.8e-7, 7.8e-7},
        {7.8e-7f, 3.8e-7f, 3.8e-7, 7.8e-7},
        {4e-7f, 7e-7f, double(4e-7f), double(7e-7f)},
    };
    for (const Case& c : cases) {
        auto context = PrepareData::prepareScene(nullptr, nullptr, nullptr, c.lo, c.hi, nullptr, nullptr);
        EXPECT_DOUBLE_EQ(context->minWavelength(), c.expectLo);
        EXPECT_DOUBLE_EQ(context->maxWavelength(), c.expectHi);
    }

    ThreadPool pool(4);
    auto context = sceneContext(&pool);
    auto node = paint("flat", "n");
    context->prepareNodeAsync(node);
    context->prepareNodeAsync(node);
    EXPECT_TRUE(context->waitNodePrepare(node));
    auto never = paint("flat", "never");
    EXPECT_TRUE(context->waitNodePrepare(never)); // queued now, then waited for
    EXPECT_TRUE(pool.sync());
    EXPECT_EQ(node->prepareCount.load(), 1);
    EXPECT_EQ(never->prepareCount.load(), 1);

    auto geometry = std::make_shared<FakeGeometry>();
    context->prepareGeomAsync(geometry);
    context->prepareGeomAsync(geometry);
    // The const pointer shares ownership of the same object, so this waits for the geometry queued
    // above.
    EXPECT_TRUE(context->waitGeomPrepare(std::shared_ptr<FakeGeometry const>(geometry)));
    EXPECT_EQ(geometry->prepared.load(), 1);
    // A null geometry counts as prepared.
    EXPECT_TRUE(context->waitGeomPrepare(std::shared_ptr<FakeGeometry const>()));
    FakeGeometry instance;
    // No request was queued for this instance: the first wait prepares it and the second finds it
    // done.
    EXPECT_TRUE(context->waitInstancePrepare(&instance));
    EXPECT_TRUE(context->waitInstancePrepare(&instance));
    EXPECT_EQ(instance.prepared.load(), 1);
}

TEST_F(Preparation, ContextsCarryTheCommonSpectra)
{
    AbstractSceneNode::registerBuiltInTypes(); // installs the spectrum family's spectra
    auto standalone = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto scene = PrepareData::prepareScene(nullptr, nullptr, nullptr, 4e-7f, 7e-7f, nullptr, nullptr);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(standalone->commonSpectrum(i));
        EXPECT_TRUE(scene->commonSpectrum(i));
    }
    EXPECT_TRUE(standalone->luminousMeasure());
    EXPECT_TRUE(standalone->average());
    // None given: the spectrum family's, as a stand-alone context has.
    EXPECT_TRUE(scene->luminousMeasure());
}

TEST_F(Preparation, GeneratorsAreBuiltOncePerContext)
{
    auto context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    auto first = context->xyzSpectrumGenerator(Gable::XyzSpectrumGenerator::Intensity);
    ASSERT_TRUE(first);
    // Compares pointers: asking again for a mode must return the generator already built, not an
    // equal copy.
    EXPECT_EQ(context->xyzSpectrumGenerator(Gable::XyzSpectrumGenerator::Intensity), first);
    auto coefficient = context->xyzSpectrumGenerator(Gable::XyzSpectrumGenerator::Coefficient);
    ASSERT_TRUE(coefficient);
    EXPECT_NE(coefficient, first);
    // The value 7, forced in by a cast, gets the Intensity generator rather than null or a third
    // one.
    EXPECT_EQ(context->xyzSpectrumGenerator(static_cast<Gable::XyzSpectrumGenerator::Mode>(7)), first);
}
