#include "intersectors/arbor/slicejobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "common/threadpool.h"

namespace {

struct CountedJob
{
    std::atomic<int>* running = nullptr;
    int runs = 0;
    bool throws = false;
    bool finished = false;

    bool run()
    {
        running->fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++runs;
        running->fetch_sub(1);
        if (throws)
            throw std::bad_alloc();
        finished = true;
        return true;
    }
};

} // namespace

// Every job runs exactly once, whatever number of workers helps (none: the
// asking thread runs them all); with a job that throws (memory running
// out), the others still all end before the exception reaches the asking
// thread, and none runs after it: the jobs live on its stack.
TEST(SliceJobs, EveryJobRunsOnceAndAThrowingJobEndsThemAllFirst)
{
    for (unsigned workers : {0u, 1u, 3u, 8u})
        for (int thrower : {-1, 0, 5, 39}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, job " << thrower << " throws");
            ThreadPool pool(workers);
            std::atomic<int> running{0};
            std::vector<CountedJob> jobs(40);
            for (size_t s = 0; s < jobs.size(); ++s) {
                jobs[s].running = &running;
                jobs[s].throws = static_cast<int>(s) == thrower;
            }
            bool threw = false;
            try {
                Arbor::runJobs(&pool, jobs.size(), [&](size_t s) { return &jobs[s]; }, &CountedJob::run);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            EXPECT_EQ(running.load(), 0);
            EXPECT_EQ(threw, thrower >= 0);
            for (size_t s = 0; s < jobs.size(); ++s) {
                EXPECT_EQ(jobs[s].runs, 1) << "job " << s;
                EXPECT_EQ(jobs[s].finished, static_cast<int>(s) != thrower) << "job " << s;
            }
            // The helpers still queued find nothing left.
            EXPECT_TRUE(pool.sync());
        }
}
