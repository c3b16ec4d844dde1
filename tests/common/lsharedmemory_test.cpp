#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/lsharedmem/lsharedmemory.h"
#include "tests/support/logcapture.h"

namespace {

const std::string kRenderKey = "06959b10-70f7-4466-ae34-94dc6a98835f";
const std::string kSegmentName = "qipc_sharedmemory_aebeafbabd6d2f9ee8a79f0614bf2530e22973d310e41c43b4";

// Segments under a native key of their own, so that tests never meet the
// segment of a real render lock (every key maps to the same name).
std::string uniqueNativeKey(const char* what)
{
    static int counter = 0;
    return std::string("gabletest_") + what + "_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

} // namespace

TEST(LSharedMemory, PlatformSafeKeys)
{
    std::string a = LSharedMemoryPrivate::makePlatformSafeKey("a", "qipc_sharedmemory_");
    EXPECT_EQ(a, kSegmentName);
    EXPECT_EQ(a.size(), 68u);
    EXPECT_EQ(LSharedMemoryPrivate::makePlatformSafeKey(kRenderKey, "qipc_sharedmemory_"), a);
    EXPECT_EQ(LSharedMemoryPrivate::makePlatformSafeKey("", "qipc_sharedmemory_"), "");
    LSharedMemory memory(kRenderKey);
    EXPECT_EQ(memory.key(), kRenderKey);
    EXPECT_EQ(memory.nativeKey(), kSegmentName);
    memory.setNativeKey("other");
    EXPECT_EQ(memory.key(), "");
    EXPECT_EQ(memory.nativeKey(), "other");
}

TEST(LSharedMemory, SegmentLifecycleAndErrors)
{
    struct Expect {
        LSharedMemory::SharedMemoryError code;
        const char* text;
    };
    const Expect missing{LSharedMemory::NotFound, "LSharedMemory::handle: doesn't exist"};
    const Expect exists{LSharedMemory::AlreadyExists, "LSharedMemory::create: already exists"};
    const Expect badSize{LSharedMemory::InvalidSize, "LSharedMemory::create: create size is less then 0"};

    std::string native = uniqueNativeKey("life");
    LSharedMemory first;
    first.setNativeKey(native);
    EXPECT_FALSE(first.attach());
    EXPECT_EQ(first.error(), missing.code);
    EXPECT_EQ(first.errorString(), missing.text);

    EXPECT_FALSE(first.create(0));
    EXPECT_EQ(first.error(), badSize.code);
    EXPECT_EQ(first.errorString(), badSize.text);

    ASSERT_TRUE(first.create(8, LSharedMemory::ReadWrite)) << first.errorString();
    EXPECT_TRUE(first.isAttached());
    EXPECT_EQ(first.size(), static_cast<int>(::sysconf(_SC_PAGESIZE)));
    ASSERT_NE(first.data(), nullptr);
    EXPECT_EQ(std::memcmp(first.constData(), "\0\0\0\0\0\0\0\0", 8), 0); // new contents are zero

    LSharedMemory second;
    second.setNativeKey(native);
    EXPECT_FALSE(second.create(8));
    EXPECT_EQ(second.error(), exists.code);
    EXPECT_EQ(second.errorString(), exists.text);

    ASSERT_TRUE(second.attach()) << second.errorString();
    std::memcpy(first.data(), "shared!", 8);
    EXPECT_STREQ(static_cast<const char*>(second.constData()), "shared!");
    // Attaching again is refused and keeps the error as it was.
    EXPECT_FALSE(second.attach());
    EXPECT_EQ(second.error(), LSharedMemory::NoError);

    // The segment lives while one holder remains, and is gone after the last.
    EXPECT_TRUE(first.detach());
    EXPECT_FALSE(first.isAttached());
    EXPECT_EQ(first.size(), 0);
    EXPECT_FALSE(first.detach());
    LSharedMemory third;
    third.setNativeKey(native);
    ASSERT_TRUE(third.attach());
    EXPECT_STREQ(static_cast<const char*>(third.constData()), "shared!");
    EXPECT_TRUE(third.detach());
    EXPECT_TRUE(second.detach());
    EXPECT_FALSE(third.attach());
    EXPECT_EQ(third.error(), missing.code);

    // A process that ends without detaching leaves no segment behind.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LSharedMemory orphan;
        orphan.setNativeKey(native);
        ::_exit(orphan.create(8) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(third.attach());
    EXPECT_EQ(third.error(), missing.code);

    // A read-only view reads what a writer wrote.
    ASSERT_TRUE(first.create(16));
    std::memcpy(first.data(), "ro", 3);
    ASSERT_TRUE(third.attach(LSharedMemory::ReadOnly));
    EXPECT_STREQ(static_cast<const char*>(third.constData()), "ro");
}

TEST(LSharedMemory, LockingThroughTheGuardingSemaphore)
{
    LSharedMemory memory(kRenderKey);
    EXPECT_FALSE(memory.unlock()); // nothing to release, nothing changes
    EXPECT_EQ(memory.error(), LSharedMemory::NoError);
    // The guard gets its key with the first attach or create.
    EXPECT_FALSE(memory.lock());
    EXPECT_EQ(memory.error(), LSharedMemory::LockError);
    EXPECT_EQ(memory.errorString(), "LSharedMemory::lock: unable to lock");

    // No segment yet: attach goes through the guard and reports the segment missing.
    ::shm_unlink(("/" + kSegmentName + ".u" + std::to_string(::getuid())).c_str());
    EXPECT_FALSE(memory.attach());
    EXPECT_EQ(memory.error(), LSharedMemory::NotFound);
    ASSERT_TRUE(memory.lock());
    EXPECT_TRUE(memory.lock()); // does not nest
    EXPECT_TRUE(memory.unlock());
    EXPECT_FALSE(memory.unlock());

    // Any other key names the same segment.
    ASSERT_TRUE(memory.create(8)) << memory.errorString();
    LSharedMemory other("x");
    ASSERT_TRUE(other.attach()) << other.errorString();
    static_cast<char*>(memory.data())[0] = 'k';
    EXPECT_EQ(static_cast<const char*>(other.constData())[0], 'k');
    EXPECT_TRUE(other.detach());
    EXPECT_TRUE(memory.detach());
}

TEST(LSystemSemaphore, CountsAndRefusals)
{
    LogCapture& log = LogCapture::instance();
    LSystemSemaphore sem(std::string("gabletest-") + std::to_string(::getpid()), 1, LSystemSemaphore::Open);
    EXPECT_EQ(sem.error(), LSystemSemaphore::NoError);
    EXPECT_TRUE(sem.release(0));
    log.clear();
    EXPECT_FALSE(sem.release(-1));
    EXPECT_TRUE(log.contains(kWarning, "LSystemSemaphore::release: n is negative."));
    EXPECT_TRUE(sem.acquire());
    EXPECT_TRUE(sem.release(1));

    LSystemSemaphore none("", 0, LSystemSemaphore::Open);
    EXPECT_FALSE(none.acquire());
    EXPECT_FALSE(none.release(1));
}
