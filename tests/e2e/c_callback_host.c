/* A host in C that calls the engine back from inside its own callbacks:
   it releases, stops and starts renderers, sets parameters and reads
   results from the state, message, update, finished and statistics
   callbacks and from its log sink. One scenario per run, named by the first
   argument; the second is a scratch folder. It prints "key value" lines of
   what it saw and exits with 1 when a check fails (a hang is the caller's
   timeout, a crash its signal). */

#define _DEFAULT_SOURCE

#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "gable.h"

/* A white ball under a uniform sky of radiance 1: every pixel reads 1. */
static const char furnace[] =
    "<?xml version=\"1.0\"?>\n"
    "<lyricroot version=\"12.2.8\">\n"
    "<instrument type=\"idealrectcam\" name=\"cam\" pos=\"0 0 3\" forwards=\"0 0 -1\" up=\"0 1 0\" sensor_ar=\"1\""
    " pixelfilter=\"box\" autofocus=\"false\"><sensor type=\"energy\" name=\"sensor\"/></instrument>\n"
    "<environment type=\"uniform\" name=\"sky\" normalize=\"avgrad\" value=\"1\"/>\n"
    "<material type=\"generic\" name=\"white\"><filtershader type=\"constant\" name=\"diffuse\" value=\"1\"/>"
    "</material>\n"
    "<geometry type=\"sphere\" name=\"ball\" radius=\"0.5\" material=\"white\"/>\n"
    "<instance geometry=\"ball\"/>\n"
    "<setup type=\"default\" name=\"main\" xresolution=\"8\" yresolution=\"8\" halttime=\"%s\" haltspp=\"%s\">"
    "<instrument type=\"linked\" name=\"instrument\" target=\"cam\"/>"
    "<environment type=\"linked\" name=\"environment\" target=\"sky\"/></setup>\n"
    "<prm defaultsetup=\"main\"/>\n"
    "</lyricroot>\n";

static char shortDoc[4096]; /* ends by itself after 64 samples per pixel */
static char longDoc[4096];  /* runs until stopped (a minute at most) */
static const char* missing = "/nonexistent-folder/scene-that-is-not-here.lyxml";
static const char* scenario = "";
static const char* scratch = "/tmp";

/* Guards both Seen records and pairs with the condition below. It is not recursive, so the
   callbacks let go of it before they start, stop or release a renderer: such a call can set off
   another callback, which takes the lock itself. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;

/* What the callbacks of one renderer have recorded. Its address is the user pointer of each
   callback, so comparing that pointer with &a tells which renderer is calling. */
struct Seen {
    gable_renderer_t renderer;
    /* The first three count the states 0, 1 and 4 as onState sees them. The others count callback
       calls, except that the release-while-restarting scenario also counts its restarts in
       updates. */
    int idle, running, failed, finished, updates, messages;
    int picks;
    int afterRelease; /* callbacks that came once the renderer was released */
    /* released is set once a release call has returned. acted is the latch that makes a callback
       do its scenario's deed once, and it is also what main waits for. */
    bool released, acted;
    /* Its meaning depends on the callback that wrote it last: the mean of an update's pixels, one
       pixel of a finished result, or the byte count of a pick report. */
    double value;
    char errors[8192];
};

/* Static storage starts both at zero, with null handles. Only the scenarios that need a second
   renderer hook b. */
static struct Seen a, b;
static atomic_int failures;

/* Records a failure and goes on, so one run can report several. The counter is atomic because
   callbacks on other threads call this too. */
static void check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        atomic_fetch_add(&failures, 1);
    }
}

/* The caller holds the lock. Each recording callback calls this first, so a callback that arrives
   after the release is counted even if it does nothing else. */
static void note(struct Seen* s)
{
    if (s->released)
        ++s->afterRelease;
}

/* Waits until `done` holds, 60 s at most. */
static bool waitFor(bool (*done)(void))
{
    /* The timed wait takes an absolute time. Computing it once before the loop makes the 60 s
       cover the whole wait and not start anew with each wakeup. */
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 60;
    pthread_mutex_lock(&lock);
    int rc = 0;
    /* A wakeup may be spurious or announce some other change, so the condition is tested again
       each time. A nonzero result, such as a timeout, ends the loop. */
    while (!done() && rc == 0)
        rc = pthread_cond_timedwait(&changed, &lock, &until);
    /* Asked once more after the loop, so a condition that came true just as the time ran out still
       counts as met. */
    const bool ok = done();
    pthread_mutex_unlock(&lock);
    return ok;
}

/* These predicates read shared fields without locking, because waitFor calls them with the lock
   held. Locking in here would deadlock. */
static bool aReleased(void) { return a.released; }
static bool aActed(void) { return a.acted; }
/* The counts only grow, so "at least" still holds if the renderer has moved on by the time the
   waiting thread looks. */
static bool aIdleTwice(void) { return a.idle >= 2; }
static bool aIdle(void) { return a.idle >= 1; }
static bool bIdle(void) { return b.idle >= 1; }

/* The scenario name is set before the log sink and the callbacks are installed and does not change
   after that, so any thread may compare it without the lock. */
static bool is(const char* name) { return strcmp(scenario, name) == 0; }

/* Call it without the lock. The flag is set only after the release has returned, so callbacks that
   arrive during the release itself are not counted as late. */
static void releaseFrom(struct Seen* s, const char* where)
{
    gableRendererRelease(&s->renderer);
    check(s->renderer.ptr == NULL, "a release from a callback clears the handle");
    s->released = true;
    printf("released-in %s\n", where);
}

/* Works in three steps, as the other renderer callbacks do: record under the lock, act without it,
   then broadcast under it. The broadcast comes last so that main is woken after the deed. The user
   pointer stays valid after a release because the records are static. */
static void onState(void* user, int state)
{
    struct Seen* s = user;
    pthread_mutex_lock(&lock);
    note(s);
    if (state == 0)
        ++s->idle;
    if (state == 1)
        ++s->running;
    if (state == 4)
        ++s->failed;
    pthread_mutex_unlock(&lock);
    /* State 1 is the one counted as running, so these deeds happen while a rendering is under way.
       Renderer b only records. */
    if (s == &a && state == 1 && !a.acted) {
        if (is("release-in-state")) {
            a.acted = true;
            releaseFrom(&a, "state");
        } else if (is("stop-in-state")) {
            a.acted = true;
            gableRendererStop(a.renderer);
        } else if (is("pause-in-state")) {
            /* Pauses and resumes at once from the same callback. The rendering then goes on until
               main stops it. */
            a.acted = true;
            printf("pause %d\n", gableRendererTogglePause(a.renderer, true));
            printf("resume %d\n", gableRendererTogglePause(a.renderer, false));
        } else if (is("start-twice-in-state")) {
            /* The first rendering has only just reported that it runs, so this start meets a busy
               renderer. Its result is printed and not checked, and the log sink notes the reason
               if one is logged. */
            a.acted = true;
            printf("second-start %d\n", gableRendererStartData(a.renderer, shortDoc, (unsigned)strlen(shortDoc)));
        }
    }
    /* Has no acted latch on purpose: each idle state of this scenario asks for another start,
       including one that arrives while main is inside the release. */
    if (s == &a && state == 0 && is("release-while-restarting")) {
        /* A host that starts its next job whenever the renderer is idle,
           also while it releases the renderer. */
        pthread_mutex_lock(&lock);
        /* Main clears the handle under the same lock before it releases the renderer, so this copy
           is either the whole old handle or the cleared one. */
        gable_renderer_t r = a.renderer;
        pthread_mutex_unlock(&lock);
        const bool again = gableRendererStartData(r, longDoc, (unsigned)strlen(longDoc));
        pthread_mutex_lock(&lock);
        if (again)
            ++a.updates; /* counts the restarts here */
        pthread_mutex_unlock(&lock);
    }
    /* Only the first idle state restarts. The second rendering's idle raises the count to 2, which
       aIdleTwice waits for, and no third start follows. */
    if (s == &a && state == 0 && a.idle == 1 && is("restart-in-idle")) {
        a.acted = true;
        printf("restart %d\n", gableRendererStartData(a.renderer, shortDoc, (unsigned)strlen(shortDoc)));
    }
    pthread_mutex_lock(&lock);
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void onMessage(void* user, const char* node, const char* text, int type)
{
    struct Seen* s = user;
    (void)node;
    pthread_mutex_lock(&lock);
    note(s);
    ++s->messages;
    /* Keeps the texts of errors and anything graver, one per line, for main to print at the end. */
    if (type >= GABLE_MESSAGE_ERROR) {
        size_t used = strlen(s->errors);
        /* Appends within the space left and cuts what does not fit. With 8191 characters stored,
           one byte is left and only the terminator is written again. */
        snprintf(s->errors + used, sizeof s->errors - used, "%s\n", text);
    }
    pthread_mutex_unlock(&lock);
    if (s == &a && type >= GABLE_MESSAGE_ERROR && !a.acted && is("release-in-message")) {
        a.acted = true;
        releaseFrom(&a, "message");
    }
    /* Whether this start is taken while the failed rendering is still winding down is left open
       here. Main finds out from the number of running states. */
    if (s == &a && type >= GABLE_MESSAGE_ERROR && !a.acted && is("restart-in-message")) {
        a.acted = true;
        printf("restart %d\n", gableRendererStartData(a.renderer, shortDoc, (unsigned)strlen(shortDoc)));
        /* Sends the line out at once, so the caller can read it even if the run hangs or crashes
           later. */
        fflush(stdout);
    }
    pthread_mutex_lock(&lock);
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

/* Everything a host may do with a lent result and its renderer while the
   update callback runs. */
static void useInUpdate(gable_raw_t raw)
{
    const int radiance = gableRawGetQuantityID("sceneradiance");
    /* Averages the radiance over the image: 8 x 8 pixels that each read 1 sum to 64, and 64 / 64
       gives 1. */
    double sum = 0.0;
    for (int y = 0; y < gableRawHeight(raw); ++y)
        for (int x = 0; x < gableRawWidth(raw); ++x)
            sum += gableRawGetLightQuantity(raw, 0, x, y, radiance);
    const int pixels = gableRawWidth(raw) * gableRawHeight(raw);
    /* An empty image gives NAN, which fails main's tolerance test because comparisons with NAN are
       false. */
    a.value = pixels ? sum / pixels : NAN;
    /* The copy belongs to this function, as does the result read back from the file. Both are
       released below, while the lent one is left alone. */
    gable_raw_t copy = gableRawCopy(raw);
    char path[1024];
    snprintf(path, sizeof path, "%s/update.lyraw", scratch);
    printf("write %d\n", gableRawWriteRaw(copy, path, "lyraw"));
    gable_raw_t back = gableRawReadLyraw(path);
    printf("read-back %d\n", gableRawWidth(back));
    gableRawRelease(&back);
    gableRawRelease(&copy);
    gableRendererSetParameterInt(a.renderer, "num_threads", 1);
    gableRendererSetParameter(a.renderer, "output_file_name", "");
    gableRendererSetHaltCondition(a.renderer, 0, 1e9, 1);
    printf("statistic %g\n", gableRendererGetStatistic(a.renderer, 2));
    gableRendererUpdateRaw(a.renderer);
    /* Passes the template itself, with its two %s still in place. The size minus 1 leaves out the
       terminating zero. */
    gable_node_t node = gableNodeCreate(furnace, sizeof furnace - 1);
    printf("node %d\n", node.ptr != NULL);
    gableNodeRelease(&node);
    /* Comes last, so that the calls above meet a rendering that has not been asked to stop. The
       long document would otherwise run on towards its minute. */
    gableRendererStop(a.renderer);
}

static void onUpdate(void* user, gable_raw_t raw)
{
    struct Seen* s = user;
    pthread_mutex_lock(&lock);
    note(s);
    ++s->updates;
    pthread_mutex_unlock(&lock);
    if (s == &a && !a.acted) {
        if (is("release-in-update")) {
            a.acted = true;
            releaseFrom(&a, "update");
        } else if (is("calls-in-update")) {
            /* Here the latch is set after the work, so main's wait for it also covers the mean
               that it reads next. */
            useInUpdate(raw);
            a.acted = true;
        }
    }
    pthread_mutex_lock(&lock);
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void onFinished(void* user, gable_raw_t raw)
{
    struct Seen* s = user;
    pthread_mutex_lock(&lock);
    note(s);
    ++s->finished;
    const int radiance = gableRawGetQuantityID("sceneradiance");
    /* Reads pixel (4, 4) only if the result has an image. In the 8 x 8 image the valid positions
       are 0 to 7. */
    if (gableRawWidth(raw) > 0)
        s->value = gableRawGetLightQuantity(raw, 0, 4, 4, radiance);
    pthread_mutex_unlock(&lock);
    if (s == &a && !a.acted) {
        if (is("release-in-finished")) {
            a.acted = true;
            releaseFrom(&a, "finished");
        } else if (is("restart-in-finished")) {
            a.acted = true;
            printf("restart %d\n", gableRendererStartData(a.renderer, shortDoc, (unsigned)strlen(shortDoc)));
        } else if (is("other-in-finished")) {
            /* Starts a different renderer from inside this one's callback. Main must have hooked b
               before it starts a. */
            a.acted = true;
            printf("other-start %d\n", gableRendererStartData(b.renderer, shortDoc, (unsigned)strlen(shortDoc)));
        }
    }
    pthread_mutex_lock(&lock);
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

/* Carries no data beyond the user pointer, so it only notes late calls and runs the two release
   scenarios. */
static void onStatistics(void* user)
{
    struct Seen* s = user;
    pthread_mutex_lock(&lock);
    note(s);
    pthread_mutex_unlock(&lock);
    if (s == &a && !a.acted) {
        if (is("release-in-statistics")) {
            a.acted = true;
            releaseFrom(&a, "statistics");
        } else if (is("release-other-in-statistics")) {
            /* The released renderer is not the one calling. a goes on rendering afterwards and
               main stops it. */
            a.acted = true;
            releaseFrom(&b, "statistics of another renderer");
        }
    }
    pthread_mutex_lock(&lock);
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void onPicked(void* user, const char* data, size_t size)
{
    struct Seen* s = user;
    pthread_mutex_lock(&lock);
    note(s);
    /* Keeps the size of the report only. The bytes themselves are looked at, for null, in the
       release scenario alone. */
    s->value = (double)size;
    ++s->picks;
    pthread_mutex_unlock(&lock);
    if (s == &a && !a.acted && is("release-in-pick")) {
        check(size > 0 && data != NULL, "the pick report has bytes");
        a.acted = true;
        releaseFrom(&a, "pick");
    }
    pthread_mutex_lock(&lock);
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

/* The render server's busy callback: runs on the server's own thread. */
static gable_server_t server;
static void onBusy(void* user, bool busy)
{
    (void)user;
    /* Reacts only to the change to busy, and only until the deed is done. Going idle again is
       ignored. */
    if (!busy || a.acted)
        return;
    if (is("server-release-in-busy")) {
        gableServerRelease(&server);
        check(server.ptr == NULL, "a release from the busy callback clears the handle");
    } else if (is("server-close-in-busy")) {
        gableServerCloseBlocking(server);
    }
    /* Set after the release or close has returned, so main's wait also shows that the call came
       back on the server's own thread. */
    pthread_mutex_lock(&lock);
    a.acted = true;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    printf("server-acted\n");
}

/* The host's log sink: runs on whichever thread logs. */
static atomic_bool sinkActed;
static atomic_bool refusalLogged; /* a start refused for a rendering under way said why */
static void onLog(uint64_t user, const char* text, int type)
{
    (void)user;
    /* Watches for one phrase in the engine's text. The flag is atomic, so this needs no lock on
       whichever thread logs. */
    if (type >= GABLE_MESSAGE_ERROR && text && strstr(text, "rendering already"))
        atomic_store(&refusalLogged, true);
    if (type >= GABLE_MESSAGE_WARNING && text) /* the caller reads what the engine said */
        fprintf(stderr, "log %d %s", type, text);
    if (is("server-close-in-log") && text && strstr(text, "no number of threads") && !a.acted) {
        /* Logged on the host's own thread, which holds the logger's locks
           here while the server's thread logs as it closes and opens. */
        gableServerCloseBlocking(server);
        /* A sink that takes its time between the two (as a host's does that
           writes its log somewhere): the server's thread is then closing,
           and logs as it does, when the open is asked. */
        usleep(100 * 1000);
        printf("open-in-log %u\n", gableServerOpenBlocking(server, 0));
        a.acted = true;
    }
    /* The same warning as above triggers it, but the handle is cleared here, so main skips its
       second open. */
    if (is("server-release-in-log") && text && strstr(text, "no number of threads") && !a.acted) {
        gableServerRelease(&server);
        printf("released-in log %d\n", server.ptr == NULL);
        a.acted = true;
    }
    /* Only an error that names the missing scene file goes on to release the renderer. */
    if (!is("release-in-log") || type < GABLE_MESSAGE_ERROR || !text || !strstr(text, "scene-that-is-not-here"))
        return;
    /* The exchange returns the old value, so exactly one thread sees false and goes on. A separate
       test and set could let two threads release the same renderer. */
    if (atomic_exchange(&sinkActed, true))
        return;
    /* The handle is moved out of the record before the release, so main's last release finds a
       null pointer there and not the one given up here. */
    gable_renderer_t r = a.renderer;
    a.renderer.ptr = NULL;
    gableRendererRelease(&r);
    pthread_mutex_lock(&lock);
    a.released = a.acted = true;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    printf("released-in log\n");
}

/* Makes a renderer with all six callbacks, two threads and a local node. The callbacks have to be
   in place before a start, or early states would go unrecorded. Whoever hooks a renderer must also
   see to its release. */
static void hook(struct Seen* s)
{
    s->renderer = gableRendererCreate();
    gableRendererSetStateChangedCallback(s->renderer, s, onState);
    gableRendererSetMessageCallback(s->renderer, s, onMessage);
    gableRendererSetUpdateCallback(s->renderer, s, onUpdate);
    gableRendererSetFinishedCallback(s->renderer, s, onFinished);
    gableRendererSetStatisticsCallback(s->renderer, s, onStatistics);
    gableRendererSetPixelPickedCallback(s->renderer, s, onPicked);
    gableRendererSetParameterInt(s->renderer, "num_threads", 2);
    gableRendererAddLocalNode(s->renderer);
}

/* The length leaves out the terminating zero. The result says whether the start was accepted, not
   how the rendering ends. */
static bool startDoc(struct Seen* s, const char* doc) { return gableRendererStartData(s->renderer, doc, (unsigned)strlen(doc)); }

/* A released renderer calls nothing more: give it a while to try. */
static void quietAfterRelease(void)
{
    usleep(1500 * 1000);
    pthread_mutex_lock(&lock);
    printf("after-release %d\n", a.afterRelease);
    check(a.afterRelease == 0, "a renderer released in its callback calls back no more");
    pthread_mutex_unlock(&lock);
}

/* Runs one scenario on renderer a and then prints the errors it gathered. A missing or unknown
   scenario name exits with 2, which keeps it apart from a failed check. */
int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    scenario = argv[1];
    if (argc > 2)
        scratch = argv[2];
    /* The template is the format string here, so a literal percent sign added to the scene would
       have to be doubled. The two values fill halttime and haltspp, in that order. */
    snprintf(shortDoc, sizeof shortDoc, furnace, "60", "64");
    snprintf(longDoc, sizeof longDoc, furnace, "60", "0");
    /* Installed before the engine is initialised, so that what it logs while starting up is heard
       too. */
    addGableLogMessageCallbackSink(onLog, 0, "%v");
    check(gableGlobalInitialize(false, ""), "the engine initialises");
    hook(&a);

    /* These releases must hit a rendering that is still running, so they use the document without
       a sample limit. */
    if (is("release-in-state") || is("release-in-update") || is("release-in-statistics")) {
        check(startDoc(&a, longDoc), "the rendering starts");
        check(waitFor(aReleased), "the callback released the renderer");
        quietAfterRelease();
    } else if (is("release-in-finished")) {
        /* The finished callback is wanted without a stop from the host, so this document must end
           by itself. */
        check(startDoc(&a, shortDoc), "the rendering starts");
        check(waitFor(aReleased), "the finished callback released the renderer");
        quietAfterRelease();
    } else if (is("release-in-message") || is("release-in-log")) {
        /* The start itself is expected to succeed. The missing file shows up later as an error,
           which the message callback or the log sink waits for. */
        check(gableRendererStart(a.renderer, missing), "the rendering of a missing file starts");
        check(waitFor(aReleased), "the callback released the renderer");
        quietAfterRelease();
    } else if (is("stop-in-state") || is("pause-in-state")) {
        check(startDoc(&a, longDoc), "the rendering starts");
        check(waitFor(aActed), "the state callback acted");
        /* The resumed rendering has no sample limit. Its halt time of 60 s equals the limit of
           waitFor, so without this stop the wait below could run out first. */
        if (is("pause-in-state")) {
            usleep(300 * 1000);
            gableRendererStop(a.renderer);
        }
        check(waitFor(aIdle), "the rendering ends idle");
        printf("finished %d\n", a.finished);
        /* A rendering that was stopped must still report that it finished, and just once. */
        check(a.finished == 1, "the finished callback is called once");
    } else if (is("start-twice-in-state")) {
        check(startDoc(&a, shortDoc), "the rendering starts");
        check(waitFor(aIdle), "the rendering ends idle");
        /* The counts are printed, not checked, so the judgement on the second start is left to the
           caller. */
        printf("running %d idle %d\n", a.running, a.idle);
        printf("refusal-logged %d\n", atomic_load(&refusalLogged));
    } else if (is("restart-in-finished") || is("restart-in-idle")) {
        check(startDoc(&a, shortDoc), "the rendering starts");
        check(waitFor(aIdleTwice), "both renderings end idle");
        /* Gives stray callbacks a moment to arrive, so that a third finish would show in the
           count. */
        usleep(200 * 1000);
        printf("finished %d\n", a.finished);
        check(a.finished == 2, "each rendering finishes");
    } else if (is("other-in-finished")) {
        hook(&b);
        check(startDoc(&a, shortDoc), "the rendering starts");
        check(waitFor(aIdle), "the first rendering ends idle");
        check(waitFor(aActed), "its finished callback started the other renderer");
        check(waitFor(bIdle), "the other rendering ends idle");
        printf("other-finished %d\n", b.finished);
        printf("other-errors %s\n", b.errors[0] ? "yes" : "no");
        /* The clean-up at the end releases only a, so b is released here. */
        gableRendererRelease(&b.renderer);
    } else if (is("release-other-in-statistics")) {
        hook(&b);
        /* b gets its threads as text here and is never started, so the callback releases a
           renderer that has done no work. */
        gableRendererSetParameter(b.renderer, "num_threads", "1");
        check(startDoc(&a, longDoc), "the rendering starts");
        check(waitFor(aActed), "the statistics callback released the other renderer");
        gableRendererStop(a.renderer);
        check(waitFor(aIdle), "the rendering ends idle");
    } else if (is("server-close-in-log") || is("server-release-in-log")) {
        server = gableServerCreate();
        /* Port 0 leaves the choice to the system. The call returns the port it got, and 0 means
           that it does not listen. */
        check(gableServerOpenBlocking(server, 0) != 0, "the server listens");
        gableServerSetParameter(server, "num_threads", "many"); /* warned of on this thread */
        /* Needs no wait: the sink runs inside the call above, on this thread. */
        check(a.acted, "the log sink acted");
        /* Holds only in the close scenario, where the sink closed and opened the server but kept
           the handle. */
        if (server.ptr) {
            usleep(300 * 1000);
            printf("listening-after %d\n", gableServerOpenBlocking(server, 0) != 0);
        }
        gableServerRelease(&server);
    } else if (is("server-release-in-busy") || is("server-close-in-busy")) {
        server = gableServerCreate();
        gableServerSetBusyChangedCallback(server, NULL, onBusy);
        const unsigned short port = gableServerOpenBlocking(server, 0);
        check(port != 0, "the server listens");
        char host[64];
        snprintf(host, sizeof host, "127.0.0.1:%u", port);
        /* hook gave the renderer a local node. It is removed so that the rendering depends on the
           server alone, otherwise losing the server need not end it. */
        gableRendererClearNodes(a.renderer);
        gableRendererSetParameter(a.renderer, "remote_host", host);
        gableRendererAddRemoteNode(a.renderer);
        check(startDoc(&a, longDoc), "the remote rendering starts");
        check(waitFor(aActed), "the busy callback acted");
        /* Losing the server must not leave the rendering hanging. It has to reach idle and also
           report the failed state once. */
        check(waitFor(aIdle), "the rendering whose server went away ends idle");
        printf("failed %d\n", a.failed);
        check(a.failed == 1, "the rendering whose server went away fails");
        gableServerRelease(&server);
    } else if (is("restart-in-message")) {
        /* The failed rendering's message callback starts a good document. */
        check(gableRendererStart(a.renderer, missing), "the rendering of a missing file starts");
        check(waitFor(aActed), "the message callback acted");
        check(waitFor(aIdle), "the failed rendering ends idle");
        /* Leaves a restarted rendering time to report that it runs. More than one running state
           means that the restart was taken, and then a second idle is awaited. Either outcome
           passes, and the printed lines tell which it was. */
        usleep(500 * 1000);
        pthread_mutex_lock(&lock);
        const bool again = a.running > 1;
        pthread_mutex_unlock(&lock);
        if (again)
            check(waitFor(aIdleTwice), "the rendering started from the message callback ends idle");
        printf("finished %d failed %d\n", a.finished, a.failed);
        printf("refusal-logged %d\n", atomic_load(&refusalLogged));
    } else if (is("out-of-range")) {
        /* Numbers past every range through the renderer's own functions:
           each is refused or kept within range, and the rendering ends. */
        gableRendererSetParameterInt(a.renderer, "num_threads", -2147483647 - 1);
        gableRendererSetParameter(a.renderer, "num_threads", "1e300");
        gableRendererSetParameter(a.renderer, "seed", "-99999999999999999999");
        /* Replaces the node that hook added, so the local node in use is made after the odd thread
           counts were set. */
        gableRendererClearNodes(a.renderer);
        gableRendererAddLocalNode(a.renderer);
        gableRendererSetHaltCondition(a.renderer, 1e308, -1e308, 99);
        gableRendererSetHaltCondition(a.renderer, NAN, INFINITY, 1);
        printf("statistic-past %g\n", gableRendererGetStatistic(a.renderer, 4294967295u));
        check(startDoc(&a, longDoc), "the rendering starts");
        usleep(800 * 1000);
        /* In an 8 x 8 image only (4, 4) is a pixel. (-1, -1) and (8, 8) lie just outside, and the
           third pair takes both ends of the int range. */
        const int picks[][2] = {{-1, -1}, {8, 8}, {2147483647, -2147483647 - 1}, {4, 4}};
        for (int i = 0; i < 4; ++i)
            gableRendererPixelPick(a.renderer, picks[i][0], picks[i][1], (uint64_t)i);
        usleep(800 * 1000);
        /* At least 1.6 s have passed in the two sleeps, so a halt time of 0.5 s is already over
           and the rendering should end soon, not after its minute. */
        gableRendererSetHaltCondition(a.renderer, 0.5, 0, 1);
        check(waitFor(aIdle), "the rendering ends by its new halt time");
        pthread_mutex_lock(&lock);
        printf("picks %d\n", a.picks);
        /* Despite its label, this tells whether the finished callback came exactly once. No mean
           is worked out. */
        printf("mean-ok %d\n", a.finished == 1);
        pthread_mutex_unlock(&lock);
    } else if (is("release-in-pick")) {
        check(startDoc(&a, longDoc), "the rendering starts");
        /* Lets the rendering get under way before the pick is asked for. */
        usleep(800 * 1000);
        gableRendererPixelPick(a.renderer, 4, 4, 7);
        check(waitFor(aReleased), "the pick callback released the renderer");
        quietAfterRelease();
    } else if (is("release-while-restarting")) {
        check(startDoc(&a, shortDoc), "the rendering starts");
        /* Time for the short rendering to end and for onState to start the long one, so that the
           release below meets a restarted renderer. */
        usleep(1500 * 1000);
        pthread_mutex_lock(&lock);
        /* The handle is taken and cleared under the lock that onState uses to copy it. The release
           then runs without the lock, because a callback during it needs the lock and would
           otherwise block. */
        gable_renderer_t r = a.renderer;
        a.renderer.ptr = NULL;
        pthread_mutex_unlock(&lock);
        gableRendererRelease(&r);
        pthread_mutex_lock(&lock);
        /* Set only now, so callbacks that ran during the release are not held against it. */
        a.released = true;
        const int restarts = a.updates;
        pthread_mutex_unlock(&lock);
        printf("restarted %d\n", restarts > 0);
        quietAfterRelease();
    } else if (is("calls-in-update")) {
        check(startDoc(&a, longDoc), "the rendering starts");
        check(waitFor(aActed), "the update callback acted");
        check(waitFor(aIdle), "the rendering stopped from the update callback ends idle");
        printf("mean %.6f\n", a.value);
        check(fabs(a.value - 1.0) < 0.05, "the lent result reads the sky's radiance");
    } else {
        fprintf(stderr, "no scenario %s\n", scenario);
        return 2;
    }
    pthread_mutex_lock(&lock);
    /* The stored errors end in a newline of their own, so only the word for none brings one. */
    printf("errors %s", a.errors[0] ? a.errors : "none\n");
    pthread_mutex_unlock(&lock);
    /* In the scenarios where a was released earlier, the pointer passed here is already null. */
    gableRendererRelease(&a.renderer);
    fflush(stdout);
    /* Folds any number of failures into 1. An exit status keeps only its low 8 bits, so 256
       failures returned as they are would read as success. */
    return atomic_load(&failures) ? 1 : 0;
}
