/*
 * Exercises ThreadPool with member-function jobs of one Work object, which record their runs and
 * the threads they ran on. Tests queue jobs with enqueue, wait with syncJob or sync, and then read
 * those records. The central rule is that a job may queue further jobs and wait for them, even
 * with a single worker, whereas a thread outside the pool only waits unless the pool has no
 * workers. Tests that could hang run under finishesWithin.
 */
#include "common/threadpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A context that jobs keep by reference, as they keep the preparation data.
struct SharedContext {
    std::atomic<int> touched{0};
};

} // namespace

// A specialization must stand in the namespace of its template, so the unnamed namespace is closed
// around it. SharedContext holds an atomic and cannot be copied, so passing it to enqueue depends
// on this.
template <>
struct ThreadPoolKeepsReference<SharedContext> : std::true_type {};

namespace {

static_assert(ThreadPoolKeepsReference<PrepareData>::value, "jobs keep the preparation data by reference");

// Runs f on its own thread and fails (and ends the program) instead of
// hanging when it does not finish in time.
template <class F>
void finishesWithin(std::chrono::seconds limit, F f)
{
    // Shared with the detached thread, so the promise lives until both sides are done with it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([f, done]() mutable {
        f();
        done->set_value();
    }).detach();
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "the pool did not finish within %lld s (deadlock)\n", static_cast<long long>(limit.count()));
        // Ends the process at once. Returning would destroy locals that the stuck thread still
        // uses through references.
        std::_Exit(EXIT_FAILURE);
    }
}

// Jobs of the tests: each records what it saw.
struct Work {
    // Not owned; must be set before a job that queues or waits is enqueued.
    ThreadPool* pool = nullptr;
    std::atomic<int> runs{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::string> texts;

    bool succeed()
    {
        note();
        return true;
    }
    bool fail()
    {
        note();
        return false;
    }
    bool raise()
    {
        note();
        throw std::runtime_error("broken job");
    }
    // Does not call note(), so these jobs are missing from runs and threads.
    bool keepText(std::string const& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
        return true;
    }
    bool slice(std::vector<float> const& values, unsigned long long first, unsigned long long last)
    {
        return values.size() == 3 && first == 16 && last == 31;
    }
    bool touch(SharedContext const& context)
    {
        // The cast is valid because the context object itself is not const, and the atomic counter
        // allows several jobs at once.
        const_cast<SharedContext&>(context).touched++;
        return true;
    }
    bool holds(std::shared_ptr<int> value)
    {
        note();
        return *value == 42;
    }
    // Queues two halves and waits for both, as the hierarchy builder does.
    bool split(int depth)
    {
        note();
        if (depth == 0)
            return true;
        unsigned long long lo = pool->enqueue(&Work::split, this, depth - 1);
        unsigned long long hi = pool->enqueue(&Work::split, this, depth - 1);
        // Both halves are waited for before the results are combined; a && of the two calls would
        // skip the second wait after a failure.
        bool a = pool->syncJob(lo);
        bool b = pool->syncJob(hi);
        return a && b;
    }
    // A chain: each job queues the next and waits for it.
    bool chain(int remaining)
    {
        note();
        if (remaining == 0)
            return true;
        return pool->syncJob(pool->enqueue(&Work::chain, this, remaining - 1));
    }
    bool callSync()
    {
        note();
        return pool->sync();
    }
    bool waitFor(std::shared_future<void> gate)
    {
        gate.wait();
        note();
        return true;
    }

private:
    // Jobs run in parallel, so the set needs the mutex while runs is atomic.
    void note()
    {
        runs++;
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    }
};

TEST(ThreadPool, IdsSyncAndFailures)
{
    Work w;
    ThreadPool pool(3);
    w.pool = &pool;
    EXPECT_TRUE(pool.sync());
    EXPECT_TRUE(pool.syncJob(0));
    EXPECT_TRUE(pool.syncJob(12345)); // never given out

    EXPECT_EQ(pool.enqueue(&Work::succeed, &w), 1u);
    EXPECT_EQ(pool.enqueue(&Work::keepText, &w, std::string("a")), 2u);
    unsigned long long failed = pool.enqueue(&Work::fail, &w);
    EXPECT_EQ(failed, 3u);
    unsigned long long thrown = pool.enqueue(&Work::raise, &w);
    EXPECT_EQ(thrown, 4u);
    // One failed or throwing job makes sync() false, but all jobs have ended by then.
    EXPECT_FALSE(pool.sync());
    EXPECT_FALSE(pool.syncJob(failed));
    // Asking again gives the same answer: waiting does not use up the result.
    EXPECT_FALSE(pool.syncJob(failed));
    EXPECT_FALSE(pool.syncJob(thrown));
    EXPECT_TRUE(pool.syncJob(1));
    // succeed, fail and raise count; keepText does not.
    EXPECT_EQ(w.runs.load(), 3);

    // The pool goes on after a failure, and remembers it.
    unsigned long long ok = pool.enqueue(&Work::succeed, &w);
    EXPECT_EQ(ok, 5u);
    EXPECT_TRUE(pool.syncJob(ok));
    EXPECT_FALSE(pool.sync());
}

TEST(ThreadPool, ArgumentsAreCopiedExceptTheSharedContext)
{
    Work w;
    SharedContext context;
    ThreadPool pool(2);
    std::string text = "original";
    std::vector<float> values{1.0f, 2.0f, 3.0f};
    unsigned int first = 16, last = 31; // widened to the 64-bit parameters
    unsigned long long a = pool.enqueue(&Work::keepText, &w, text);
    unsigned long long b = pool.enqueue(&Work::slice, &w, values, first, last);
    unsigned long long c = pool.enqueue(&Work::touch, &w, context);
    // Changed after queueing: jobs that only referred to the originals could see the new text or
    // the empty vector.
    text = "changed";
    values.clear();
    EXPECT_TRUE(pool.syncJob(a));
    EXPECT_TRUE(pool.syncJob(b));
    EXPECT_TRUE(pool.syncJob(c));
    ASSERT_EQ(w.texts.size(), 1u);
    EXPECT_EQ(w.texts[0], "original");
    EXPECT_EQ(context.touched.load(), 1);
}

TEST(ThreadPool, NestedWaitsFinishOnSmallPools)
{
    struct Case {
        unsigned int workers;
        int depth;
    };
    // A binary tree of depth 9 has 1023 jobs, 511 of which wait for their
    // halves: many more waits than workers at any time.
    const Case cases[] = {{1, 9}, {2, 9}, {3, 9}, {8, 9}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.workers);
        finishesWithin(std::chrono::seconds(60), [&c] {
            Work w;
            ThreadPool pool(c.workers);
            w.pool = &pool;
            unsigned long long root = pool.enqueue(&Work::split, &w, c.depth);
            EXPECT_TRUE(pool.syncJob(root));
            EXPECT_TRUE(pool.sync());
            // A tree of depth d has 2^(d+1) - 1 jobs, which is 1023 for depth 9.
            EXPECT_EQ(w.runs.load(), (1 << (c.depth + 1)) - 1);
        });
    }
    finishesWithin(std::chrono::seconds(60), [] {
        Work w;
        ThreadPool pool(1);
        w.pool = &pool;
        // With one worker, 200 jobs end up waiting inside each other. This can finish only if a
        // waiting worker runs queued jobs itself.
        pool.enqueue(&Work::chain, &w, 200);
        EXPECT_TRUE(pool.sync());
        EXPECT_EQ(w.runs.load(), 201);
    });
}

TEST(ThreadPool, AThreadOutsideThePoolOnlyWaits)
{
    Work w;
    ThreadPool pool(1);
    w.pool = &pool;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    // Holds the only worker until the gate opens, so the next job must stay queued.
    unsigned long long blocker = pool.enqueue(&Work::waitFor, &w, gate);
    unsigned long long queued = pool.enqueue(&Work::succeed, &w);
    std::thread opener([&open] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        open.set_value();
    });
    EXPECT_TRUE(pool.syncJob(queued)); // waits for the busy worker, runs nothing
    opener.join();
    EXPECT_TRUE(pool.syncJob(blocker));
    // The waiting thread must not appear among those that ran jobs.
    EXPECT_EQ(w.threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(w.threads.size(), 1u);
}

TEST(ThreadPool, SyncFromAJobFailsInsteadOfWaitingForItself)
{
    Work w;
    ThreadPool pool(2);
    w.pool = &pool;
    finishesWithin(std::chrono::seconds(60), [&] {
        unsigned long long id = pool.enqueue(&Work::callSync, &w);
        // callSync passes on the result of sync(), so false here means that sync() refused inside
        // the job.
        EXPECT_FALSE(pool.syncJob(id));
    });
}

TEST(ThreadPool, ZeroWorkersRunJobsOnTheWaitingThread)
{
    Work w;
    ThreadPool pool(0);
    w.pool = &pool;
    EXPECT_EQ(pool.threadCount(), 0u);
    unsigned long long a = pool.enqueue(&Work::split, &w, 3);
    unsigned long long b = pool.enqueue(&Work::succeed, &w);
    EXPECT_EQ(w.runs.load(), 0);
    EXPECT_TRUE(pool.syncJob(a));
    // Depth 3 gives 15 runs. The job behind b was queued before the halves of the tree and is
    // still not run, as the wait covers only a.
    EXPECT_EQ(w.runs.load(), 15);
    EXPECT_TRUE(pool.sync());
    EXPECT_TRUE(pool.syncJob(b));
    EXPECT_EQ(w.runs.load(), 16);
    EXPECT_EQ(w.threads.size(), 1u);
    EXPECT_EQ(w.threads.count(std::this_thread::get_id()), 1u);
}

TEST(ThreadPool, DestroyingThePoolDropsUnrunJobsAndTheirArguments)
{
    Work w;
    auto value = std::make_shared<int>(42);
    {
        ThreadPool pool(0);
        pool.enqueue(&Work::holds, &w, value);
        // One reference is held here and one by the queued job.
        EXPECT_EQ(value.use_count(), 2);
    }
    EXPECT_EQ(value.use_count(), 1);
    EXPECT_EQ(w.runs.load(), 0);

    // Workers that are busy finish what is queued, then the destructor returns.
    {
        ThreadPool pool(2);
        for (int i = 0; i < 100; ++i)
            pool.enqueue(&Work::holds, &w, value);
        EXPECT_TRUE(pool.sync());
    }
    // Exactly 100, so the job dropped with the first pool never ran.
    EXPECT_EQ(w.runs.load(), 100);
    EXPECT_EQ(value.use_count(), 1);
}

} // namespace
