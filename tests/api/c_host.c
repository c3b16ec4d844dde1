/* A host written in C, as a user writes one against the engine's C header:
   it renders a white furnace and reads back the sky's radiance at every
   pixel, then starts a rendering of a scene file that does not exist and
   checks that the cause reaches its callbacks. The program says what went
   wrong and exits with 1 when a check fails. */

#include <math.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "api/gable.h"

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
    "<setup type=\"default\" name=\"main\" xresolution=\"8\" yresolution=\"8\" halttime=\"120\" haltspp=\"256\">"
    "<instrument type=\"linked\" name=\"instrument\" target=\"cam\"/>"
    "<environment type=\"linked\" name=\"environment\" target=\"sky\"/></setup>\n"
    "<prm defaultsetup=\"main\"/>\n"
    "</lyricroot>\n";

/* What the callbacks saw, guarded by the mutex: they run on the renderer's
   own thread. */
struct Host {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    bool started, ended, failedState;
    gable_raw_t result;
    char errors[4096];
};

static void onState(void* user, int state)
{
    struct Host* h = user;
    pthread_mutex_lock(&h->lock);
    if (state != 0)
        h->started = true;
    if (state == 4)
        h->failedState = true;
    if (state == 0 && h->started)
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
    if (type < GABLE_MESSAGE_ERROR)
        return;
    pthread_mutex_lock(&h->lock);
    size_t used = strlen(h->errors);
    snprintf(h->errors + used, sizeof h->errors - used, "%s\n", text);
    pthread_mutex_unlock(&h->lock);
}

/* Renders until the renderer is idle again; false when it did not start or
   did not end within the limit. */
static bool render(gable_renderer_t r, struct Host* h, const char* data, const char* path)
{
    pthread_mutex_lock(&h->lock);
    h->started = h->ended = h->failedState = false;
    h->errors[0] = '\0';
    gableRawRelease(&h->result);
    pthread_mutex_unlock(&h->lock);
    const bool accepted = data ? gableRendererStartData(r, data, (unsigned)strlen(data)) : gableRendererStart(r, path);
    if (!accepted)
        return false;
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 300;
    pthread_mutex_lock(&h->lock);
    int rc = 0;
    while (!h->ended && rc == 0)
        rc = pthread_cond_timedwait(&h->changed, &h->lock, &until);
    const bool ended = h->ended;
    pthread_mutex_unlock(&h->lock);
    return ended;
}

static int failures = 0;

static void check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    check(gableGlobalInitialize(false, ""), "the engine initialises");
    struct Host host = {.lock = PTHREAD_MUTEX_INITIALIZER, .changed = PTHREAD_COND_INITIALIZER};
    gable_renderer_t r = gableRendererCreate();
    gableRendererSetStateChangedCallback(r, &host, onState);
    gableRendererSetFinishedCallback(r, &host, onFinished);
    gableRendererSetMessageCallback(r, &host, onMessage);
    gableRendererSetParameterInt(r, "num_threads", 2);
    gableRendererAddLocalNode(r);

    /* Every pixel sees the sky or the white ball, which sends the sky's
       radiance back: the scene radiance is 1 everywhere. */
    check(render(r, &host, furnace, NULL), "the furnace renders and the renderer ends idle");
    check(host.errors[0] == '\0', "the furnace renders without errors");
    check(host.result.ptr != NULL, "the finished callback hands over a result");
    if (host.result.ptr) {
        const int radiance = gableRawGetQuantityID("sceneradiance");
        check(gableRawWidth(host.result) == 8 && gableRawHeight(host.result) == 8, "the result is 8 x 8 pixels");
        check(gableRawSPP(host.result) >= 256.0, "the result has the samples asked for");
        /* The roulette that ends paths on the ball leaves a little noise
           there (under a per cent a pixel at 256 samples); the sky's
           pixels read 1 exactly. */
        double worst = 0.0, sum = 0.0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const double v = gableRawGetLightQuantity(host.result, 0, x, y, radiance);
                worst = isfinite(v) ? fmax(worst, fabs(v - 1.0)) : INFINITY;
                sum += v;
            }
        if (!(worst < 0.03 && fabs(sum / 64.0 - 1.0) < 2e-3))
            fprintf(stderr, "the furnace's mean %g, largest deviation from 1 %g\n", sum / 64.0, worst);
        check(worst < 0.03, "every pixel reads the sky's radiance");
        check(fabs(sum / 64.0 - 1.0) < 2e-3, "the picture's mean is the sky's radiance");
    }

    /* A scene file that is not there: the rendering starts, fails (state
       4) and ends idle, and the message callback names the file. */
    const char* missing = "/nonexistent-folder/scene-that-is-not-here.lyxml";
    check(render(r, &host, NULL, missing), "a rendering of a missing file starts and ends");
    check(host.failedState, "a rendering of a missing file passes through the failed state");
    check(host.result.ptr == NULL || gableRawWidth(host.result) * gableRawHeight(host.result) == 0,
          "a failed rendering hands over no pixels");
    if (!strstr(host.errors, "scene-that-is-not-here.lyxml")) {
        fprintf(stderr, "errors heard:\n%s", host.errors);
        check(false, "the error names the missing file");
    }

    gableRawRelease(&host.result);
    gableRendererRelease(&r);
    check(r.ptr == NULL, "releasing the renderer clears its handle");
    if (failures == 0)
        printf("the C host's checks passed\n");
    return failures ? 1 : 0;
}
