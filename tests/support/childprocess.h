#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a test step in a child process (a fork of the test), so that it may
// change process limits or grow memory without touching the test itself.
// How many times a value cap a reader may hold while it reads up to that cap:
// a string grows by doubling, so up to about twice; the address sanitizer's
// red zones and its quarantine of freed blocks add about as much again, the
// thread sanitizer's shadow of every byte written about twice as much.
// The wall time a step that must end quickly may take: instrumented code
// runs several times slower, and more so beside the other tests on a busy
// machine; the peak memory is what tells a bounded read from one that
// inflates the whole document.
#if defined(__SANITIZE_ADDRESS__)
#define GABLE_CHILD_ADDRESS_SANITIZER 1
#elif defined(__SANITIZE_THREAD__)
#define GABLE_CHILD_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GABLE_CHILD_ADDRESS_SANITIZER 1
#elif __has_feature(thread_sanitizer)
#define GABLE_CHILD_THREAD_SANITIZER 1
#endif
#endif
#if defined(GABLE_CHILD_ADDRESS_SANITIZER)
inline constexpr uint64_t kHeldPerValueCap = 5;
inline constexpr double kQuickStepSeconds = 60.0;
#elif defined(GABLE_CHILD_THREAD_SANITIZER)
inline constexpr uint64_t kHeldPerValueCap = 8;
inline constexpr double kQuickStepSeconds = 60.0;
#else
inline constexpr uint64_t kHeldPerValueCap = 3;
inline constexpr double kQuickStepSeconds = 20.0;
#endif

struct ChildRun {
    int exitCode = -1;      // what the step returned; -1 when it did not end normally
    double seconds = 0.0;   // wall time of the child
    int64_t peakGrowthKb = 0; // peak resident memory above the parent's at the fork
};

inline int64_t residentKb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<int64_t>(resident) * (sysconf(_SC_PAGESIZE) / 1024);
}

// The step returns the child's exit code (0 for success).
template <class Step>
ChildRun runInChild(Step&& step)
{
    ChildRun run;
    std::fflush(nullptr);
    const int64_t before = residentKb();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int code = step();
        std::fflush(nullptr);
        _exit(code);
    }
    if (pid < 0)
        return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakGrowthKb = static_cast<int64_t>(usage.ru_maxrss) - before;
    return run;
}

// In a child: files may grow to `bytes` at most; writing beyond fails with
// EFBIG instead of ending the process.
inline void limitFileSize(uint64_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = bytes;
    limit.rlim_max = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}
