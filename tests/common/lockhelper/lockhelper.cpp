// Holds the render lock of a key for the lock tests:
//   gable_lockhelper <key>
// prints "locked" once it holds the lock, or "refused", and then waits
// (at most two minutes) until it is killed.
#include <cstdio>
#include <unistd.h>

#include "common/interprocesslock.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gable_lockhelper <key>\n");
        return 1;
    }
    InterprocessLock lock(argv[1]);
    if (!lock.init() || !lock.lock(true)) {
        std::printf("refused\n");
        std::fflush(stdout);
        return 2;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    for (int i = 0; i < 120; ++i)
        ::sleep(1);
    return 0;
}
