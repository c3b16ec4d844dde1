#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class PrepareData;

// Arguments of a queued call are copied into the job, except those whose
// parameter type is marked here: the job keeps a reference to the caller's
// object (the preparation context outlives every job it queues).
template <class T>
struct ThreadPoolKeepsReference : std::false_type {};
template <>
struct ThreadPoolKeepsReference<PrepareData> : std::true_type {};

// The worker pool of scene preparation. A job is a member-function call bound
// to an object and arguments that returns true on success; every job has a
// 64-bit id (1, 2, 3, ...). A worker that waits for a job nobody has started
// runs it itself, so chains of jobs waiting for the jobs they queued finish
// on any number of workers. A pool of zero workers runs its jobs on the
// thread that waits for them.
class ThreadPool {
public:
    // One queued call: a callable without arguments returning bool, owning
    // the copies of its bound arguments.
    class Job {
    public:
        Job() = default;
        template <class F>
        explicit Job(F&& f) : m_call(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f))) {}
        Job(Job&&) = default;
        Job& operator=(Job&&) = default;

        bool operator()() { return m_call->call(); }
        explicit operator bool() const { return m_call != nullptr; }

    private:
        struct Callable {
            virtual ~Callable() = default;
            virtual bool call() = 0;
        };
        template <class F>
        struct Holder final : Callable {
            explicit Holder(F&& fn) : f(std::move(fn)) {}
            explicit Holder(F const& fn) : f(fn) {}
            bool call() override
            {
                if constexpr (std::is_void_v<decltype(f())>) {
                    f();
                    return true;
                } else {
                    return static_cast<bool>(f());
                }
            }
            F f;
        };
        std::unique_ptr<Callable> m_call;
    };

    explicit ThreadPool(unsigned int threadCount);
    ~ThreadPool();
    ThreadPool(ThreadPool const&) = delete;
    ThreadPool& operator=(ThreadPool const&) = delete;

    // Queues object->memberFunction(arguments...) and returns its id.
    template <class R, class C, class... P, class O, class... A>
    unsigned long long enqueue(R (C::*memberFunction)(P...), O* object, A&&... arguments)
    {
        return enqueueBound<R, C, O, std::tuple<P...>>(memberFunction, object, std::forward<A>(arguments)...);
    }
    template <class R, class C, class... P, class O, class... A>
    unsigned long long enqueue(R (C::*memberFunction)(P...) const, O* object, A&&... arguments)
    {
        return enqueueBound<R, C, O, std::tuple<P...>>(memberFunction, object, std::forward<A>(arguments)...);
    }

    // Waits until nothing is queued or running; true when no job of this
    // pool has ever failed. Not for jobs of the pool (it would wait for the
    // calling job itself): called from a worker it logs an error and returns
    // false.
    bool sync();
    // Waits until job id has finished, running it on this thread when this
    // is a worker (or the pool has none) and the job has not started. False
    // when the job failed; id 0 and unknown ids give true at once.
    bool syncJob(unsigned long long id);

    // Number of workers that were started.
    std::size_t threadCount() const { return threads.size(); }

private:
    // How the argument for parameter type P is kept: a reference for the
    // marked types, else a copy of the parameter's own type (so that strings,
    // vectors and records are copied and indexes are widened when queued).
    template <class P>
    using Stored = std::conditional_t<std::is_lvalue_reference_v<P> && ThreadPoolKeepsReference<std::remove_cvref_t<P>>::value,
                                      std::reference_wrapper<std::remove_reference_t<P>>, std::decay_t<P>>;

    template <class R, class C, class O, class Params, class F, class... A>
    unsigned long long enqueueBound(F memberFunction, O* object, A&&... arguments)
    {
        static_assert(std::tuple_size_v<Params> == sizeof...(A), "ThreadPool::enqueue: argument count mismatch");
        return enqueueStored<O, Params>(memberFunction, object, std::make_index_sequence<sizeof...(A)>{},
                                        std::forward<A>(arguments)...);
    }

    template <class O, class Params, class F, std::size_t... I, class... A>
    unsigned long long enqueueStored(F memberFunction, O* object, std::index_sequence<I...>, A&&... arguments)
    {
        using Bound = std::tuple<Stored<std::tuple_element_t<I, Params>>...>;
        static_assert((!std::is_rvalue_reference_v<std::tuple_element_t<I, Params>> && ...),
                      "ThreadPool::enqueue: rvalue-reference parameters are not supported");
        Job job([memberFunction, object, bound = Bound(std::forward<A>(arguments)...)]() mutable {
            (void)bound; // unused when the member function takes no arguments
            return (object->*memberFunction)(std::get<I>(bound)...);
        });
        return queue(std::move(job));
    }

    unsigned long long queue(Job&& job);
    bool execJobId(std::unique_lock<std::mutex>& lock, unsigned long long id);
    void runJob(std::unique_lock<std::mutex>& lock, std::unordered_map<unsigned long long, Job>::iterator it);
    void threadLoop();
    bool runsInline() const;

    std::vector<std::thread> threads;
    std::unordered_map<unsigned long long, Job> jobs;
    std::unordered_set<unsigned long long> runningJobs;
    std::unordered_set<unsigned long long> failedJobs;
    std::condition_variable jobAvailable;
    std::condition_variable jobFinished;
    std::mutex mutex;
    std::atomic<unsigned long long> nextJobId{1};
    std::atomic<bool> running{true};
    std::unordered_set<std::thread::id> workerIds;
};
