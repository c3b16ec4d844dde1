/*
 * Runs queued jobs on a fixed set of worker threads and lets callers wait for one job or for all.
 * A job's id moves from jobs to runningJobs and, if it fails, on to failedJobs; these change under
 * one mutex, and waiting threads read a job's state from them. Without workers, the jobs run in
 * the thread that waits.
 */
#include "common/threadpool.h"

#include "common/logcollector.h"
#include "gableio/fileroots.h"
#include "gabletypes/gablelog.h"

#include <exception>
#include <system_error>

ThreadPool::ThreadPool(unsigned int threadCount)
{
    // The workers' errors belong to whoever collects those of the thread
    // that made the pool, and they open only the files that thread may.
    LogCollector* collector = LogCollector::current();
    const std::shared_ptr<const GableIO::FileRoots> roots = GableIO::FileRoots::current();
    for (unsigned int i = 0; i < threadCount; ++i) {
        try {
            threads.emplace_back([this, collector, roots] {
                LogCollector::Watch watch(collector);
                GableIO::FileRoots::Scope confined(roots);
                threadLoop();
            });
        } catch (std::system_error const& e) {
            // The pool goes on with the workers it has; with none, syncJob and sync run the jobs
            // themselves.
            GABLE_LOG_ERROR("ThreadPool::ThreadPool : cannot start worker {} of {}: {}", i + 1, threadCount, e.what());
            break;
        }
        std::lock_guard<std::mutex> lock(mutex);
        workerIds.insert(threads.back().get_id());
    }
}

ThreadPool::~ThreadPool()
{
    {
        // The flag is set under the mutex, so that a worker about to sleep cannot miss the
        // wake-up.
        std::lock_guard<std::mutex> lock(mutex);
        running = false;
        jobAvailable.notify_all();
    }
    for (std::thread& t : threads)
        t.join();
    // Jobs still queued are destroyed with the table, unrun.
}

unsigned long long ThreadPool::queue(Job&& job)
{
    std::lock_guard<std::mutex> lock(mutex);
    unsigned long long id = nextJobId.fetch_add(1);
    jobs.emplace(id, std::move(job));
    jobAvailable.notify_one();
    return id;
}

// Called with the mutex held, and returns with it held. The id is copied and the job moved out,
// since the erase ends the iterator. Erase and insert share one locked stretch, so a waiter finds
// the job in one of the two tables.
void ThreadPool::runJob(std::unique_lock<std::mutex>& lock, std::unordered_map<unsigned long long, Job>::iterator it)
{
    unsigned long long id = it->first;
    Job job = std::move(it->second);
    jobs.erase(it);
    runningJobs.insert(id);
    lock.unlock();

    bool ok = false;
    try {
        ok = job();
    } catch (std::exception const& e) {
        GABLE_LOG_ERROR("ThreadPool::runJob : job {} failed with an exception: {}", id, e.what());
    } catch (...) {
        GABLE_LOG_ERROR("ThreadPool::runJob : job {} failed with an exception", id);
    }

    lock.lock();
    runningJobs.erase(id);
    if (!ok)
        failedJobs.insert(id);
    jobFinished.notify_all();
    job = Job(); // the bound copies go while the mutex is held
}

bool ThreadPool::execJobId(std::unique_lock<std::mutex>& lock, unsigned long long id)
{
    auto it = jobs.find(id);
    if (it == jobs.end())
        return false;
    runJob(lock, it);
    return true;
}

void ThreadPool::threadLoop()
{
    for (;;) {
        if (!running)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        // The map is unordered, so jobs may run in another order than they were queued.
        while (!jobs.empty())
            runJob(lock, jobs.begin());
        jobAvailable.wait(lock, [this] { return !jobs.empty() || !running; });
    }
}

// Called with the mutex held.
bool ThreadPool::runsInline() const
{
    // A worker that slept for a queued job could be the only one able to run it: with one worker,
    // job A queues B and syncs it, so A's thread runs B itself.
    return threads.empty() || workerIds.count(std::this_thread::get_id()) != 0;
}

bool ThreadPool::syncJob(unsigned long long id)
{
    if (id == 0)
        return true;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // A job must not sync its own id, which stays in this set until the job returns.
        if (runningJobs.count(id) != 0) {
            jobFinished.wait(lock);
            continue;
        }
        if (jobs.count(id) != 0) {
            if (runsInline())
                execJobId(lock, id);
            else
                jobFinished.wait(lock);
            continue;
        }
        // An id that was never queued also gives true.
        return failedJobs.count(id) == 0;
    }
}

bool ThreadPool::sync()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!threads.empty() && workerIds.count(std::this_thread::get_id()) != 0) {
        lock.unlock();
        GABLE_LOG_ERROR("ThreadPool::sync : called from a job of the pool, which would wait for itself");
        return false;
    }
    while (jobs.size() + runningJobs.size() != 0) {
        if (threads.empty() && !jobs.empty())
            runJob(lock, jobs.begin());
        else
            jobFinished.wait(lock);
    }
    // Failures from before this call count too.
    return failedJobs.empty();
}
