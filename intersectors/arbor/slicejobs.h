#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "common/threadpool.h"

namespace Arbor {

// Jobs 0 to count - 1 taken one at a time by whichever thread comes first:
// the one that asked for them and the pool's workers that help it. A
// helper that starts after all are taken finds nothing left; it holds its
// own reference to the claims, so it may run after the asking thread has
// gone on.
struct JobClaims
{
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    size_t count = 0;
    // Runs job s; called only while jobs are left, when the asking thread
    // is still waiting for them.
    std::function<void(size_t)> run;
    // The first exception a job threw (running out of memory), which the
    // asking thread throws again once every job has ended: a job that
    // throws still counts as done, so the asking thread neither waits
    // forever nor leaves while other threads work on its jobs.
    std::mutex failureMutex;
    std::exception_ptr failure;

    void work()
    {
        for (size_t s; (s = next.fetch_add(1)) < count;) {
            try {
                run(s);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
            }
            if (done.fetch_add(1) + 1 == count)
                done.notify_all();
        }
    }
    bool help(std::shared_ptr<JobClaims>)
    {
        work();
        return true;
    }
};

// Runs member f of jobs 0 to count - 1 (jobAt(s) gives job s) on this
// thread and on the pool's workers when there is a pool. This thread never
// waits for a worker to become free: jobs that no worker has taken it runs
// itself, and then waits only for those still running.
template <class Job, class JobAt>
void runJobs(ThreadPool* pool, size_t count, JobAt jobAt, bool (Job::*f)())
{
    if (!pool || count < 2) {
        for (size_t s = 0; s < count; ++s)
            (jobAt(s)->*f)();
        return;
    }
    auto claims = std::make_shared<JobClaims>();
    claims->count = count;
    claims->run = [&](size_t s) { (jobAt(s)->*f)(); };
    const size_t helpers = std::min(count - 1, pool->threadCount());
    for (size_t h = 0; h < helpers; ++h)
        pool->enqueue(&JobClaims::help, claims.get(), claims);
    claims->work();
    for (size_t d; (d = claims->done.load()) < count;)
        claims->done.wait(d);
    if (claims->failure)
        std::rethrow_exception(claims->failure);
}

} // namespace Arbor
