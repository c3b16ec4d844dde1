/*
 * Checks that InterprocessLock lets one holder at a time have a key, both among objects in this
 * process and between processes. The fixture points XDG_RUNTIME_DIR at a private folder, where the
 * lock files are made, and Helper starts a program that takes the lock and reports the outcome
 * through a pipe. A lock must pass init before it can be taken; the tests also cover locks that
 * never did, and folders open to others.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/interprocesslock.h"
#include "tests/support/logcapture.h"
#include "testtmp.h"

// Handed to the helper so that it sees the XDG_RUNTIME_DIR set here; with another folder it would
// use a different lock file and never collide.
extern char** environ;

namespace {

// The messages of an unattached lock.
const char* const kLockUnattached = "::lock failed : trying to lock unattached segment";
const char* const kUnlockUnattached = "::lock failed : trying to unlock unattached segment";

// Every test gets its own runtime folder and key.
class InterprocessLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Mode 0700 matters: a runtime folder open to others is passed over for one under TMPDIR.
        runtime = makeTestFolder("runtime");
        ::chmod(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        key = "lock-test-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    std::string runtime;
    std::string key;
};

// A helper process that holds the lock of a key until it is killed.
struct Helper {
    pid_t pid = -1;
    int out = -1;

    bool start(const std::string& key)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string path = std::string(GABLE_TEST_BINARY_DIR) + "/common/lockhelper/gable_lockhelper";
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(key.c_str()), nullptr};
        int r = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
        // The parent's copy of the write end is closed next, so that reading reports end of file
        // once the helper is gone.
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out = fds[0];
        return r == 0;
    }

    // The helper's first line, "" after ten seconds of silence.
    std::string line()
    {
        // Read byte by byte, so nothing beyond the newline is consumed. The time limit applies to
        // each byte, and end of file also ends the line.
        std::string text;
        char c;
        while (true) {
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0 || ::read(out, &c, 1) != 1 || c == '\n')
                break;
            text += c;
        }
        return text;
    }

    // Returns the wait status. Waiting for the process also means that it is gone on return, so
    // its lock can be taken at once.
    int kill()
    {
        int status = 0;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

    // Also runs when an ASSERT leaves the test early, so no helper stays behind waiting out its
    // two minutes.
    ~Helper()
    {
        if (pid > 0)
            kill();
        if (out >= 0)
            ::close(out);
    }
};

} // namespace

TEST_F(InterprocessLockTest, OneHolderAtATime)
{
    InterprocessLock first(key);
    InterprocessLock second(key);
    ASSERT_TRUE(first.init());
    ASSERT_TRUE(second.init());
    EXPECT_EQ(first.nativeKey().rfind(runtime + "/", 0), 0u);

    EXPECT_TRUE(first.lock(true));
    EXPECT_TRUE(first.lock(true)); // again, unchanged
    EXPECT_FALSE(second.lock(true));
    EXPECT_FALSE(second.lock(false));
    EXPECT_FALSE(second.unlock()); // not the holder: the holder stays
    EXPECT_FALSE(second.lock(false));

    EXPECT_TRUE(first.unlock());
    EXPECT_FALSE(first.unlock());
    EXPECT_TRUE(second.lock(false));
    EXPECT_FALSE(first.lock(true));

    // A holder that goes away frees the lock.
    {
        // This object never got the lock, so destroying it must not free it for others: second can
        // still unlock afterwards.
        InterprocessLock third(key);
        ASSERT_TRUE(third.init());
        EXPECT_FALSE(third.lock(true));
    }
    EXPECT_TRUE(second.unlock());
    {
        // Never unlocked explicitly; its destructor gives the lock up, and first can take it
        // below.
        InterprocessLock fourth(key);
        ASSERT_TRUE(fourth.init());
        EXPECT_TRUE(fourth.lock(true));
    }
    EXPECT_TRUE(first.lock(false));

    // Another key is another lock.
    InterprocessLock other(key + "-other");
    ASSERT_TRUE(other.init());
    EXPECT_TRUE(other.lock(false));

    struct stat st;
    ASSERT_EQ(::lstat(first.nativeKey().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InterprocessLockTest, UnattachedLocksRefuseEverything)
{
    LogCapture& log = LogCapture::instance();
    log.clear();
    InterprocessLock neverInitialised(key);
    EXPECT_FALSE(neverInitialised.lock(true));
    EXPECT_FALSE(neverInitialised.unlock());
    EXPECT_TRUE(log.contains(kTrace, kLockUnattached));
    EXPECT_TRUE(log.contains(kTrace, kUnlockUnattached));

    InterprocessLock noKey("");
    EXPECT_FALSE(noKey.init());
    EXPECT_FALSE(noKey.lock(true));
    EXPECT_FALSE(noKey.unlock());

    // A lock file that is a symbolic link is not followed.
    InterprocessLock probe(key);
    ASSERT_TRUE(probe.init());
    std::string path = probe.nativeKey();
    std::string target = runtime + "/elsewhere";
    std::string linked = key + "-link";
    // Lock files end in the key plus ".lock", which is 5 characters: for a 20-character key the
    // last 25 are cut, and the linked key's name is put in their place.
    std::string linkPath = path.substr(0, path.size() - key.size() - 5) + linked + ".lock";
    ASSERT_EQ(::symlink(target.c_str(), linkPath.c_str()), 0);
    InterprocessLock viaLink(linked);
    EXPECT_FALSE(viaLink.init());
    // Following the link would have created the target.
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(InterprocessLockTest, RuntimeFolderMustBePrivate)
{
    std::string shared = makeTestFolder("sharedruntime");
    ::chmod(shared.c_str(), 0777);
    ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    std::string tmp = makeTestFolder("tmpdir");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    std::string folder = InterprocessLock::runtimeFolder();
    // The folder with mode 0777 is not used; one named after the user id is made under TMPDIR,
    // with mode 0700.
    EXPECT_EQ(folder, tmp + "/gable-" + std::to_string(::getuid()));
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    InterprocessLock lock(key);
    ASSERT_TRUE(lock.init());
    EXPECT_EQ(lock.nativeKey().rfind(folder + "/", 0), 0u);
    ::unsetenv("TMPDIR");
}

TEST_F(InterprocessLockTest, SecondProcessIsRefusedUntilTheFirstIsKilled)
{
    Helper first;
    ASSERT_TRUE(first.start(key));
    ASSERT_EQ(first.line(), "locked");

    Helper second;
    ASSERT_TRUE(second.start(key));
    EXPECT_EQ(second.line(), "refused");

    InterprocessLock here(key);
    ASSERT_TRUE(here.init());
    EXPECT_FALSE(here.lock(true));

    int status = first.kill();
    // The helper died from the signal and never unlocked, so the lock was freed by its death
    // alone.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(here.lock(true));

    Helper third;
    ASSERT_TRUE(third.start(key));
    // The roles are now reversed: this process holds the lock and the new helper is turned away.
    EXPECT_EQ(third.line(), "refused");
    EXPECT_TRUE(here.unlock());
}
