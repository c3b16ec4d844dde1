/* A measuring host written in C against the engine's public header, as a
   lighting engineer writes one: it renders a scene document with the setup
   it names, hears the renderer's states and messages through its callbacks,
   may pause the rendering and resume it, and prints one light quantity of
   one channel at every pixel.

       host DOCUMENT SETUP QUANTITY CHANNEL SPP [pause] [data] [PNG]

   SETUP "-" keeps the document's default setup (the document's bytes
   are started), another name picks that setup (the file is started,
   or with "data" its bytes);
   "pause" pauses the
   rendering once it runs and resumes it once the pause is confirmed; PNG
   writes the finished picture there. It prints

       accepted 0|1
       states S S ...         every state the state callback heard
       message TYPE TEXT      every warning and error heard
       paused SPP             the samples per pixel while paused
       size W H SPP           the finished result (size 0 0 0 for none)
       channel NAME
       pixel X Y VALUE        ... the quantity at every pixel
       png 0|1

   and exits with 0 once the renderer is idle again, 1 when it is not. */

#define _DEFAULT_SOURCE
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "gable.h"

struct Host {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int states[64];
    int stateCount;
    bool ended;
    gable_raw_t result;
    char messages[16384];
};

static void onState(void* user, int state)
{
    struct Host* h = user;
    pthread_mutex_lock(&h->lock);
    if (h->stateCount < 64)
        h->states[h->stateCount++] = state;
    if (state == 0 && h->stateCount > 1)
        h->ended = true;
    pthread_cond_broadcast(&h->changed);
    pthread_mutex_unlock(&h->lock);
}

static void onFinished(void* user, gable_raw_t raw)
{
    struct Host* h = user;
    pthread_mutex_lock(&h->lock);
    gableRawRelease(&h->result);
    h->result = gableRawCopy(raw); /* the lent result lives only during the call */
    pthread_mutex_unlock(&h->lock);
}

static void onMessage(void* user, const char* node, const char* text, int type)
{
    struct Host* h = user;
    (void)node;
    if (type < GABLE_MESSAGE_WARNING)
        return;
    pthread_mutex_lock(&h->lock);
    const size_t used = strlen(h->messages);
    snprintf(h->messages + used, sizeof h->messages - used, "message %d %s\n", type, text ? text : "");
    pthread_mutex_unlock(&h->lock);
}

/* Waits until the state callback has heard `state` (after the first
   `from` states) or the rendering ended; false on a timeout. */
static bool waitFor(struct Host* h, int state, int from)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 300;
    pthread_mutex_lock(&h->lock);
    bool seen = false;
    int rc = 0;
    while (rc == 0) {
        for (int i = from; i < h->stateCount; ++i)
            seen = seen || h->states[i] == state;
        if (seen || h->ended)
            break;
        rc = pthread_cond_timedwait(&h->changed, &h->lock, &until);
    }
    pthread_mutex_unlock(&h->lock);
    return seen;
}

static char* readFile(const char* path, size_t* size)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return NULL;
    fseek(file, 0, SEEK_END);
    const long length = ftell(file);
    fseek(file, 0, SEEK_SET);
    char* data = malloc((size_t)length + 1);
    *size = fread(data, 1, (size_t)length, file);
    fclose(file);
    return data;
}

int main(int argc, char** argv)
{
    if (argc < 6 || !gableGlobalInitialize(false, ""))
        return 2;
    const char* setup = argv[2];
    const int quantity = gableRawGetQuantityID(argv[3]);
    const char* channel = argv[4];
    const double spp = atof(argv[5]);
    bool pause = false, data_start = false;
    const char* png = NULL;
    for (int i = 6; i < argc; ++i) {
        if (strcmp(argv[i], "pause") == 0)
            pause = true;
        else if (strcmp(argv[i], "data") == 0)
            data_start = true;
        else
            png = argv[i];
    }
    struct Host host = {.lock = PTHREAD_MUTEX_INITIALIZER, .changed = PTHREAD_COND_INITIALIZER};
    gable_renderer_t r = gableRendererCreate();
    gableRendererSetStateChangedCallback(r, &host, onState);
    gableRendererSetFinishedCallback(r, &host, onFinished);
    gableRendererSetMessageCallback(r, &host, onMessage);
    gableRendererSetParameter(r, "num_threads", getenv("GABLE_HOST_THREADS") ? getenv("GABLE_HOST_THREADS") : "2");
    if (getenv("GABLE_E2E_SEED"))
        gableRendererSetParameter(r, "seed", getenv("GABLE_E2E_SEED"));
    if (strcmp(setup, "-") != 0)
        gableRendererSetParameter(r, "setup", setup);
    gableRendererAddLocalNode(r);
    gableRendererSetHaltCondition(r, 600.0, spp, 1);

    /* The setup parameter picks the setup of a scene file: a named setup
       starts the file, the default one starts the document's bytes. */
    const bool named = strcmp(setup, "-") != 0 && !data_start;
    size_t size = 0;
    char* data = named ? NULL : readFile(argv[1], &size);
    if (!named && !data)
        return 2;
    /* The machine-wide render lock may be held by another rendering. */
    bool accepted = false;
    for (int tries = 0; tries < 900 && !accepted; ++tries) {
        accepted = named ? gableRendererStart(r, argv[1]) : gableRendererStartData(r, data, (unsigned)size);
        if (!accepted)
            usleep(200000);
    }
    free(data);
    printf("accepted %d\n", accepted);
    if (accepted && pause && waitFor(&host, 1, 0)) {
        const int before = host.stateCount;
        if (gableRendererTogglePause(r, true) && waitFor(&host, 2, before)) {
            usleep(200000);
            printf("paused %g\n", gableRendererGetStatistic(r, 2));
            gableRendererTogglePause(r, false);
        }
    }
    bool ended = true;
    if (accepted) {
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 600;
        pthread_mutex_lock(&host.lock);
        int rc = 0;
        while (!host.ended && rc == 0)
            rc = pthread_cond_timedwait(&host.changed, &host.lock, &until);
        ended = host.ended;
        pthread_mutex_unlock(&host.lock);
    }
    pthread_mutex_lock(&host.lock);
    printf("states");
    for (int i = 0; i < host.stateCount; ++i)
        printf(" %d", host.states[i]);
    printf("\n%s", host.messages);
    gable_raw_t raw = host.result;
    pthread_mutex_unlock(&host.lock);
    if (!raw.ptr) {
        printf("size 0 0 0\n");
    } else {
        const int w = gableRawWidth(raw), h = gableRawHeight(raw);
        printf("size %d %d %g\n", w, h, gableRawSPP(raw));
        /* A channel by its name, or by its number; the index of a name the
           result has not is past its last channel. */
        const int c = channel[0] >= '0' && channel[0] <= '9' ? atoi(channel) : gableRawChannelIndex(raw, channel);
        printf("channel %s\n", c >= 0 && c < gableRawChannelCount(raw) ? gableRawChannelName(raw, c) : "");
        for (int y = 0; c >= 0 && c < gableRawChannelCount(raw) && y < h; ++y)
            for (int x = 0; x < w; ++x)
                printf("pixel %d %d %.9g\n", x, y, gableRawGetLightQuantity(raw, c, x, y, quantity));
        if (png)
            printf("png %d\n", gableRawWriteAuto(raw, png) == 0);
    }
    gableRawRelease(&host.result);
    gableRendererRelease(&r);
    return ended ? 0 : 1;
}
