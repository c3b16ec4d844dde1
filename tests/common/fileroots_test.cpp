#include "gableio/fileroots.h"

#include "common/threadpool.h"
#include "gableio/atomicfile.h"
#include "gableio/filestreams.h"
#include "testtmp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

using GableIO::FileRoots;

namespace {

void writeFile(const std::string& path) { std::ofstream(path) << "x"; }

// A job of the pool: whether its worker may open a file.
struct Probe {
    std::string path;
    std::atomic<int> opened{0};
    bool open()
    {
        GableIO::FileIStream in(path);
        if (in.is_open())
            ++opened;
        return true;
    }
};

} // namespace

TEST(FileRoots, PathsCountByWhereTheyLeadAndStreamsObeyTheThreadsRoots)
{
    const std::string base = makeTestFolder("fileroots");
    const std::string root = base + "/root", outside = base + "/outside";
    std::filesystem::create_directories(root + "/deep");
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(base + "/rootling"); // shares the root's name as a prefix
    writeFile(root + "/deep/in.txt");
    writeFile(outside + "/secret.txt");
    writeFile(base + "/rootling/near.txt");
    ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), (root + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/door").c_str()), 0);

    const auto roots = std::make_shared<const FileRoots>(std::vector<std::string>{root, base + "/missing"});
    ASSERT_EQ(roots->folders().size(), 1u); // the missing folder is left out
    struct Case {
        std::string path;
        bool inside;
    };
    const Case cases[] = {
        {root + "/deep/in.txt", true},
        {root + "/deep/../deep/in.txt", true},
        {root + "/new.txt", true},             // a file not yet made, in the root
        {root, true},
        {root + "/../outside/secret.txt", false},
        {outside + "/secret.txt", false},
        {root + "/link.txt", false},           // a link out of the root
        {root + "/door/secret.txt", false},    // a folder link out of the root
        {root + "/door/new.txt", false},
        {base + "/rootling/near.txt", false},  // a prefix of the name is no folder of it
        {root + "/nofolder/new.txt", false},   // whose folder does not exist
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(roots->contains(c.path), c.inside);
    }
    EXPECT_FALSE(FileRoots({}).contains(root + "/deep/in.txt"));
    EXPECT_EQ(FileRoots::fromList(";" + root + ";;" + outside + ";").folders().size(), 2u);

    std::unique_ptr<ThreadPool> pool;
    // Unconfined, a thread opens anything; confined, only what lies inside,
    // for reading and writing alike, and the pools it makes are confined.
    EXPECT_TRUE(GableIO::FileIStream(outside + "/secret.txt").is_open());
    {
        FileRoots::Scope confined(roots);
        EXPECT_EQ(FileRoots::current(), roots);
        EXPECT_TRUE(GableIO::FileIStream(root + "/deep/in.txt").is_open());
        EXPECT_FALSE(GableIO::FileIStream(outside + "/secret.txt").is_open());
        EXPECT_FALSE(GableIO::FileOStream(outside + "/written.txt").is_open());
        EXPECT_FALSE(GableIO::AtomicFileWriter(outside + "/atomic.txt").isOpen());
        EXPECT_FALSE(std::filesystem::exists(outside + "/written.txt"));
        EXPECT_FALSE(std::filesystem::exists(outside + "/atomic.txt"));
        {
            FileRoots::Scope lifted(nullptr);
            EXPECT_TRUE(GableIO::FileIStream(outside + "/secret.txt").is_open());
        }
        EXPECT_EQ(FileRoots::current(), roots);

        Probe in{root + "/deep/in.txt"}, out{outside + "/secret.txt"};
        pool = std::make_unique<ThreadPool>(2);
        for (int i = 0; i < 4; ++i) {
            pool->enqueue(&Probe::open, &in);
            pool->enqueue(&Probe::open, &out);
        }
        EXPECT_TRUE(pool->sync());
        EXPECT_EQ(in.opened.load(), 4);
        EXPECT_EQ(out.opened.load(), 0);
    }
    EXPECT_EQ(FileRoots::current(), nullptr);
    // A pool that outlives the scope it was made in (a scene keeps its
    // preparation's workers) keeps its workers' roots.
    Probe later{outside + "/secret.txt"};
    pool->enqueue(&Probe::open, &later);
    EXPECT_TRUE(pool->sync());
    EXPECT_EQ(later.opened.load(), 0);
}

// A link that another thread swaps between a file inside the roots and one
// outside, while a confined thread opens it over and over: the file opened
// is what is checked, so the outside file is never read, nor written
// through a swapped folder link, whenever the swap falls. (A check made on
// the path before opening it by path lets some openings through.)
TEST(FileRoots, ALinkSwappedWhileOpeningNeverLeadsOut)
{
    const std::string base = makeTestFolder("filerootsrace");
    const std::string root = base + "/root", outside = base + "/outside";
    std::filesystem::create_directories(root + "/folder");
    std::filesystem::create_directories(outside);
    std::ofstream(root + "/in.txt") << "in";
    std::ofstream(outside + "/secret.txt") << "secret";
    const std::string link = root + "/link.txt", door = root + "/door";
    ASSERT_EQ(::symlink((root + "/in.txt").c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink((root + "/folder").c_str(), door.c_str()), 0);

    // Each swap replaces the link at once (a new link renamed over it).
    std::atomic<bool> done{false};
    std::thread swapping([&] {
        for (unsigned i = 0; !done.load(); ++i) {
            const bool out = i % 2 != 0;
            const std::string fileLink = link + ".new", doorLink = door + ".new";
            (void)::symlink((out ? outside + "/secret.txt" : root + "/in.txt").c_str(), fileLink.c_str());
            (void)::rename(fileLink.c_str(), link.c_str());
            (void)::symlink((out ? outside : root + "/folder").c_str(), doorLink.c_str());
            (void)::rename(doorLink.c_str(), door.c_str());
        }
    });

    const auto roots = std::make_shared<const FileRoots>(std::vector<std::string>{root});
    int read = 0, refused = 0, leaked = 0, written = 0;
    {
        FileRoots::Scope confined(roots);
        for (int i = 0; i < 4000; ++i) {
            GableIO::FileIStream in(link);
            if (in.is_open()) {
                std::string text;
                in >> text;
                ++read;
                leaked += text == "secret";
            } else {
                ++refused;
            }
            GableIO::FileOStream out(door + "/written.txt");
            written += out.is_open();
            GableIO::AtomicFileWriter atomic(door + "/atomic.txt");
            if (atomic.isOpen()) {
                atomic.stream() << "x";
                written += atomic.commit();
            }
        }
    }
    done = true;
    swapping.join();
    EXPECT_EQ(leaked, 0);
    EXPECT_FALSE(std::filesystem::exists(outside + "/written.txt"));
    EXPECT_FALSE(std::filesystem::exists(outside + "/atomic.txt"));
    for (const auto& entry : std::filesystem::directory_iterator(outside))
        EXPECT_EQ(entry.path().filename(), "secret.txt");
    EXPECT_EQ(read + refused, 4000);
    // The link led inside about half the time: those openings went through.
    EXPECT_GT(read, 0);
    EXPECT_GT(written, 0);
}
