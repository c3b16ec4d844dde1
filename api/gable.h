#pragma once

/*
 * The flat C API of the render engine libgable.
 *
 * Engine objects cross the boundary as handles: one-pointer structures passed
 * by value; a handle whose pointer is null stands for no object. Handles are
 * created and released only through the functions of this header.
 *
 * Returned text is of three kinds:
 *  - engine-owned text (const char*): read or copy it, never free it; each
 *    function says how long it stays valid;
 *  - character arrays (char*) on the C heap, which the caller frees with
 *    free(): only pyGableGlobalListOpenCLDevices, gableRawWriteResultBytes,
 *    gableRawGetOutputJsonResult and the error texts of gableConfGet and
 *    gableConfSet;
 *  - text written through a gable_write_callback_t, one call per character
 *    (or byte), without a terminating NUL. The first call that returns false
 *    ends the delivery; a function that reports its outcome
 *    (gableRawWriteResultStream, gableRawGetInstrument, gableRawGetOutput,
 *    gableNodeSerialize) then reports a failure, as it does for a null
 *    callback.
 *
 * Getters give a neutral value (0, false, an empty text, NaN, -1 or -2) for
 * a null handle. The Raw functions that write files or import an output
 * return 0 on success and 1 on failure; every other action returns true on
 * success. Wavelengths are in metres.
 */

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(GABLE_BUILDING_API)
#define GABLE_C_API __attribute__((visibility("default")))
#else
#define GABLE_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct { void* ptr; } gable_renderer_t;
typedef struct { void* ptr; } gable_raw_t;
typedef struct { void* ptr; } gable_node_t;
typedef struct { void* ptr; } gable_server_t;

typedef bool (*gable_write_callback_t)(void* user, char c);
typedef void (*gable_byte_callback_t)(void* user, char byte);
typedef void (*gable_value_pair_callback_t)(void* user, double key, double value);
typedef void (*gable_log_message_callback_t)(uint64_t user, const char* text, int messageType);
typedef void (*gable_renderer_state_callback_t)(void* user, int state);
typedef void (*gable_renderer_raw_callback_t)(void* user, gable_raw_t result);
typedef void (*gable_renderer_statistics_callback_t)(void* user);
typedef void (*gable_renderer_message_callback_t)(void* user, const char* node, const char* text, int type);
typedef void (*gable_renderer_pixel_picked_callback_t)(void* user, const char* data, size_t size);
typedef void (*gable_server_busy_callback_t)(void* user, bool busy);

/* Message types: bit values of the log level, the sink levels and the
   callback's type argument. */
enum {
    GABLE_MESSAGE_NONE = 0,
    GABLE_MESSAGE_TRACE = 1,
    GABLE_MESSAGE_DEBUG = 2,
    GABLE_MESSAGE_INFO = 4,
    GABLE_MESSAGE_WARNING = 8,
    GABLE_MESSAGE_ERROR = 16,
    GABLE_MESSAGE_CRITICAL = 32,
    GABLE_MESSAGE_ALL = 63,
    GABLE_MESSAGE_DEFAULT = 60
};

/* ---- Global ------------------------------------------------------------- */

/* Initialises the engine (OpenCL device, base spectra, node classes, file
   formats); may be called again. True when the base spectra are in place. */
GABLE_C_API bool gableGlobalInitialize(bool useOpenCL, const char* deviceName);
GABLE_C_API void gableGlobalSetWorkdir(const char* path);
/* Valid until the next gableGlobalSetWorkdir. */
GABLE_C_API const char* gableGlobalGetWorkdir(void);
/* Both live for the process. */
GABLE_C_API const char* gableGlobalGetVersionString(void);
GABLE_C_API const char* gableGetChangelog(void);
/* The description of every node class, as an XML or binary scene document. */
GABLE_C_API void gableGlobalGetNodesInfo(void* user, gable_write_callback_t write, bool xml);
/* Names without the dot ("lyxml"), case-sensitive. The scene formats are the
   document encodings, "skp" and the CAD extensions an import element names.
   No image format is registered: gableIsFormatImageSupported answers false
   and gableListSupportedImageFormats writes nothing; the formats a result
   writes are its output's (gableRawGetOutputFormat lists those that suit
   its settings, and says which others it writes). */
GABLE_C_API bool gableIsFormatSceneSupported(const char* format);
GABLE_C_API bool gableIsFormatImageSupported(const char* format);
/* One name per line, in ascending byte order. */
GABLE_C_API void gableListSupportedSceneFormats(void* user, gable_write_callback_t write);
GABLE_C_API void gableListSupportedImageFormats(void* user, gable_write_callback_t write);
/* One line "name #k;gpu" per OpenCL device. */
GABLE_C_API void gableGlobalListOpenCLDevices(void* user, gable_write_callback_t write);
/* "name #k;gpu|name #k;gpu...": a character array the caller frees. */
GABLE_C_API char* pyGableGlobalListOpenCLDevices(void);
/* The D65 base spectrum at a wavelength; NaN before initialisation. */
GABLE_C_API double gableGetD65Value(double wavelength);

/* ---- Log ---------------------------------------------------------------- */

GABLE_C_API void setGableLogLevelLogger(int messageType);
GABLE_C_API void setGableLogVerboseMode(int mode);
GABLE_C_API void addGableLogMessageCallbackSink(gable_log_message_callback_t callback, uint64_t user,
                                                const char* pattern);
GABLE_C_API void addGableLogFileSink(const char* fileName, const char* pattern);
GABLE_C_API void addGableLogConsoleSink(const char* pattern);
GABLE_C_API void addGableLogStderrSink(const char* pattern);
GABLE_C_API void setGableLogPattern(const char* pattern);

/* ---- Conf --------------------------------------------------------------- */

/* The compact JSON text at the pointer, held by the engine until
   gableConfRelease. Errors are character arrays the caller frees. */
GABLE_C_API void gableConfGet(const char* pointer, const char** data, size_t* length, const char** error);
GABLE_C_API void gableConfSet(const char* pointer, const char* json, size_t length, const char** error);
GABLE_C_API void gableConfRelease(void);
GABLE_C_API void gableConfSetFilePath(const char* path);

/* ---- Renderer ------------------------------------------------------------
   Most functions only post work to the renderer's event thread; every
   callback runs on that thread. The result handed to an update or finished
   callback lives only during the call. States: 0 idle, 1 running, 2 paused,
   3 stopping, 4 failed: a rendering whose nodes ended before it was stopped
   (a scene that did not load, a render server that refused it or went away)
   passes through 4 on its way to 0, after the message callback has been
   given the cause at error level. Warnings and errors go to standard error
   until the host adds a log sink of its own. */

GABLE_C_API gable_renderer_t gableRendererCreate(void);
/* Stops a rendering that runs and waits for it to end. Called from a
   callback (a renderer's or a log sink's), it returns at once: the renderer
   ends once the callback has returned and calls none of its callbacks any
   more. */
GABLE_C_API void gableRendererRelease(gable_renderer_t* renderer);
/* "setup" names the setup that gableRendererStart renders of its scene file;
   gableRendererStartData renders the document's default setup (its prm
   defaultsetup) and warns when a setup is named. */
GABLE_C_API void gableRendererSetParameter(gable_renderer_t renderer, const char* name, const char* value);
GABLE_C_API void gableRendererSetParameterInt(gable_renderer_t renderer, const char* name, int value);
GABLE_C_API void gableRendererSetStateChangedCallback(gable_renderer_t renderer, void* user,
                                                      gable_renderer_state_callback_t callback);
GABLE_C_API void gableRendererSetUpdateCallback(gable_renderer_t renderer, void* user,
                                                gable_renderer_raw_callback_t callback);
GABLE_C_API void gableRendererSetFinishedCallback(gable_renderer_t renderer, void* user,
                                                  gable_renderer_raw_callback_t callback);
GABLE_C_API void gableRendererSetStatisticsCallback(gable_renderer_t renderer, void* user,
                                                    gable_renderer_statistics_callback_t callback);
GABLE_C_API void gableRendererSetMessageCallback(gable_renderer_t renderer, void* user,
                                                 gable_renderer_message_callback_t callback);
GABLE_C_API void gableRendererSetPixelPickedCallback(gable_renderer_t renderer, void* user,
                                                     gable_renderer_pixel_picked_callback_t callback);
/* False, with an error logged, when the engine is not initialised, another
   rendering holds the machine-wide render lock, or this renderer renders
   already (a start from its finished or state callback is taken). A
   relative path is looked up in the work folder. */
GABLE_C_API bool gableRendererStart(gable_renderer_t renderer, const char* path);
GABLE_C_API bool gableRendererStartData(gable_renderer_t renderer, const char* data, unsigned int size);
GABLE_C_API void gableRendererStop(gable_renderer_t renderer);
GABLE_C_API void gableRendererClearNodes(gable_renderer_t renderer);
GABLE_C_API void gableRendererAddLocalNode(gable_renderer_t renderer);
GABLE_C_API void gableRendererAddRemoteNode(gable_renderer_t renderer);
GABLE_C_API void gableRendererUpdateRaw(gable_renderer_t renderer);
GABLE_C_API bool gableRendererTogglePause(gable_renderer_t renderer, bool pause);
GABLE_C_API void gableRendererPixelPick(gable_renderer_t renderer, int x, int y, uint64_t reference);
/* action: 0 pause, 1 stop, other values keep the earlier choice. A time or
   spp that is not finite is refused, with an error logged, and the halt
   condition stays as it was. */
GABLE_C_API void gableRendererSetHaltCondition(gable_renderer_t renderer, double time, double spp, int action);
/* 0 render time, 1 samples, 2 spp, 3 average sps, 4 current sps, 5 wrong
   sample rate, 6 halt time, 7 halt spp, 8 estimated seconds until a halt
   condition ends the rendering (-1 when none applies or no rate is known
   yet); -1 for other numbers. */
GABLE_C_API double gableRendererGetStatistic(gable_renderer_t renderer, unsigned int number);

/* ---- Server --------------------------------------------------------------
   A render server that renders for one remote renderer at a time. It
   listens on the loopback address unless its "server_listen_address"
   parameter names another, and, when "server_secret" is set, serves only
   clients that present it, within "server_auth_timeout" seconds (10 by
   default); a client that sends nothing for "server_idle_timeout" seconds
   (300 by default, not while its rendering runs) is let go. A refused
   client is told why in a message at error level. The busy callback runs on
   the server's thread; called from it, gableServerOpenBlocking and
   gableServerCloseBlocking do their work there. Called from a log sink's
   function on another thread (the logger's locks are held there, and the
   server's thread logs), they do not wait: the close or the open follows on
   the server's thread, and gableServerOpenBlocking answers 0. From either, gableServerRelease returns
   at once and releases the server once the callback has returned (it calls
   back no more). */

GABLE_C_API gable_server_t gableServerCreate(void);
GABLE_C_API void gableServerRelease(gable_server_t* server);
GABLE_C_API void gableServerOpenAsync(gable_server_t server, unsigned short port);
/* The port listened on (the system's choice when 0 was asked), 0 when the
   server does not listen, for example because the asked port is taken: the
   server does not move to another port by itself. */
GABLE_C_API unsigned short gableServerOpenBlocking(gable_server_t server, unsigned short port);
GABLE_C_API void gableServerCloseBlocking(gable_server_t server);
GABLE_C_API void gableServerSetBusyChangedCallback(gable_server_t server, void* user,
                                                   gable_server_busy_callback_t callback);
GABLE_C_API void gableServerSendMessage(gable_server_t server, const char* node, const char* text, int type);
GABLE_C_API void gableServerSetParameter(gable_server_t server, const char* name, const char* value);

/* ---- Raw: access and queries -------------------------------------------- */

GABLE_C_API int gableRawWidth(gable_raw_t raw);
GABLE_C_API int gableRawHeight(gable_raw_t raw);
GABLE_C_API double gableRawRenderTime(gable_raw_t raw);
GABLE_C_API double gableRawSPS(gable_raw_t raw);
GABLE_C_API double gableRawSPP(gable_raw_t raw);
GABLE_C_API bool gableRawIsDraft(gable_raw_t raw);
GABLE_C_API int gableRawChannelCount(gable_raw_t raw);
GABLE_C_API bool gableRawHasChannel(gable_raw_t raw, const char* name);
/* The channel's number, or a number past the last channel (at least
   gableRawChannelCount) for a name the result has not; the names of the
   meta channels give -1 "variance", -2 "spp", -3 "snr", -4 "depth", which
   gableRawGetLightQuantity reads as channels, whether or not the result
   holds that meta channel (gableRawHasMetaChannel tells); an empty name
   gives -1. */
GABLE_C_API int gableRawChannelIndex(gable_raw_t raw, const char* name);
GABLE_C_API bool gableRawHasMetaChannel(gable_raw_t raw, const char* name);
GABLE_C_API const char* gableRawChannelName(gable_raw_t raw, int channel);
GABLE_C_API bool gableRawIsChannelEnergy(gable_raw_t raw, int channel);
GABLE_C_API bool gableRawIsChannelLuminous(gable_raw_t raw, int channel);
GABLE_C_API bool gableRawIsChannelSpectral(gable_raw_t raw, int channel);
GABLE_C_API double gableRawChannelWavelength(gable_raw_t raw, int channel);
GABLE_C_API const char* gableRawChannelResponse(gable_raw_t raw, int channel);
GABLE_C_API const char* gableRawGetInstrumentName(gable_raw_t raw);
GABLE_C_API const char* gableRawGetOutputName(gable_raw_t raw);
GABLE_C_API const char* gableRawGetInstrumentOutput(gable_raw_t raw, int index);
GABLE_C_API const char* gableRawGetXHeaderName(gable_raw_t raw, int column);
GABLE_C_API const char* gableRawGetYHeaderName(gable_raw_t raw, int row);
GABLE_C_API double gableRawGetAutoRangeValue(gable_raw_t raw);
GABLE_C_API double gableRawGetUGR(gable_raw_t raw, int x0, int y0, int x1, int y1);
/* Light quantities, by number and name (gableRawGetQuantityID,
   gableRawGetQuantityName): 0 "raw" (the stored value times the result's
   gain), 1 "sensorirradiance", 2 "sceneradiance", 3 "sceneirradiance",
   4 "sensorpower", 5 "sensorexposure", 6 "bsdf"; gableRawGetQuantityID gives
   -1 for any other name. A result gives those of its instrument
   (gableRawGetQuantity for index 0 to gableRawGetQuantityCount - 1); the
   light quantity of a channel, pixel (x from the left, y from the top) or
   quantity the result has not is NaN. An energy channel reads radiances in
   W/(m^2 sr) and irradiances in W/m^2; a CIE XYZ sensor's X, Y and Z (683
   times the CIE functions, Y the luminous channel) in cd/m^2 and lx. */
GABLE_C_API int gableRawGetQuantityCount(gable_raw_t raw);
GABLE_C_API int gableRawGetQuantity(gable_raw_t raw, int index);
GABLE_C_API double gableRawGetLightQuantity(gable_raw_t raw, int channel, int x, int y, int quantity);
GABLE_C_API bool gableRawIsCompatible(gable_raw_t raw, gable_raw_t other);
/* Adds the samples of source into raw (renderings of the same scene by other
   seeds or machines): its light quantities become the means over all the
   samples, weighted by each one's samples per pixel, and its samples per
   pixel their sum. An empty raw (no channels: a file that could not be
   read, a result whose channels were removed) becomes a copy of source.
   False, with raw unchanged and a warning "Incompatible buffers", for
   results that differ in size or channels (gableRawIsCompatible). */
GABLE_C_API bool gableRawAdd(gable_raw_t raw, gable_raw_t source);
GABLE_C_API gable_raw_t gableRawCopy(gable_raw_t raw);
GABLE_C_API void gableRawRelease(gable_raw_t* raw);
GABLE_C_API void gableRawRemoveChannels(gable_raw_t raw);
GABLE_C_API bool gableRawGenerateSNR(gable_raw_t raw);
GABLE_C_API bool gableRawGetOutputJsonResult(gable_raw_t raw, char** text, size_t* length);
GABLE_C_API int gableRawGetQuantityID(const char* name);
GABLE_C_API const char* gableRawGetQuantityName(int quantity);

/* ---- Raw: files, images and nodes --------------------------------------- */

GABLE_C_API int gableRawWriteResult(gable_raw_t raw, const char* path, const char* format);
GABLE_C_API int gableRawWriteResultStream(gable_raw_t raw, void* user, gable_write_callback_t write,
                                          const char* format);
GABLE_C_API char* gableRawWriteResultBytes(gable_raw_t raw, int* size, const char* format);
GABLE_C_API int gableRawWriteRaw(gable_raw_t raw, const char* path, const char* format);
GABLE_C_API int gableRawWriteAuto(gable_raw_t raw, const char* path);
/* The readers never return a null handle: a file that cannot be read gives
   an empty result (width, height and channel count 0), after a logged
   message saying why. */
GABLE_C_API gable_raw_t gableRawReadLyraw(const char* path);
GABLE_C_API gable_raw_t gableRawReadOpenExr(const char* path);
GABLE_C_API gable_raw_t gableRawReadHdr(const char* path);
/* Runs the filter chain of the result's output over the result, in place:
 * its gain, and with tone mapping its channel values, change (fast: the
 * filters' quicker approximate passes, for previews). Drawing and writing
 * afterwards show the filtered result, and its pixels and light quantities
 * read as filtered (with OpenCL on, the result is back in host memory when
 * this returns); running it again filters that once
 * more. An instrument's default output runs a histogram auto gain, a noise
 * killer and a Reinhard global tone mapping. */
GABLE_C_API bool gableRawFilter(gable_raw_t raw, bool fast);
/* The size of the 8-bit image: the result's, or the 1024 x 512 preview of a
 * BSDF output. gableRawGetImage8bit writes stride x height bytes. */
GABLE_C_API bool gableRawGetImage8bitInfo(gable_raw_t raw, int* width, int* height, int* stride, int* alignment);
/* Draws the result as it stands through its output, four bytes per pixel
 * (blue, green, red, 255), without running the output's filters. An RGB
 * image output shows the channel values times the result's gain, clipped to
 * 0..1 and encoded with its colour space's curve. A result as the renderer
 * hands it over has the gain 1 and physical values (radiances in
 * W/(m^2 sr), often far below 1/255): its picture is black or nearly so.
 * For a picture to look at, call gableRawFilter first (its exposure filter
 * sets the gain, the tone mapping brings highlights into range), or give
 * the output a gain or auto-gain filter and filter then. gableRawWriteAuto
 * filters a copy of an unfiltered result before it writes. False, with the
 * memory untouched, for a null handle or memory, a result without output,
 * or an output that draws no picture (a table, a result without channels). */
GABLE_C_API bool gableRawGetImage8bit(gable_raw_t raw, unsigned char* memory);
GABLE_C_API bool gableRawGetImage8bitProfile(gable_raw_t raw, void* user, gable_byte_callback_t callback);
/* The formats that suit the result's output as it is set, the default first
   (gableRawGetDefaultFormat; "lyraw" for a result without output). The
   picture outputs ("rgbimage", "channelimage", the glare map's pictures)
   write "jpg", "png", "exr" and "hdr" whatever their settings: an RGB
   image output (and a glare map's RGB picture) lists those of its depth
   and colour space (8 bits "jpg", "png"; 16 bits "png"; 32 bits "exr", and
   "hdr" in sRGB or XYZ) and writes the others converted to what the format
   holds: a JPEG 8 bits, a PNG 16 at most (an information message says
   so), a Radiance picture 32 bits in sRGB or XYZ (a warning says so), an
   EXR 32-bit floats (without a word). Tables write "csv", the glare
   report "csv", "txt", "htm" and "html", the BSDF output "lybin", "lyxml"
   and "png", the special display "png". */
GABLE_C_API int gableRawGetOutputFormatSize(gable_raw_t raw);
GABLE_C_API const char* gableRawGetOutputFormat(gable_raw_t raw, unsigned int index);
GABLE_C_API const char* gableRawGetDefaultFormat(gable_raw_t raw);
GABLE_C_API bool gableRawGetInstrument(gable_raw_t raw, void* user, gable_write_callback_t write);
GABLE_C_API bool gableRawGetOutput(gable_raw_t raw, void* user, gable_write_callback_t write);
GABLE_C_API bool gableRawSetInstrument(gable_raw_t raw, const char* data, size_t size);
GABLE_C_API bool gableRawSetOutput(gable_raw_t raw, const char* data, size_t size);
GABLE_C_API int gableRawImportOutput(gable_raw_t raw, gable_raw_t other, const char* outputName);
GABLE_C_API gable_raw_t gableRawFromImageNode(const char* data, size_t size);
GABLE_C_API gable_raw_t gableRawDummyFromInstrument(gable_node_t node);

/* ---- Node --------------------------------------------------------------- */

GABLE_C_API gable_node_t gableNodeCreate(const char* data, size_t size);
GABLE_C_API void gableNodeRelease(gable_node_t* node);
GABLE_C_API bool gableNodeSerialize(gable_node_t node, void* user, gable_write_callback_t write);
GABLE_C_API double gableNodeGetSpectrumWlMin(gable_node_t node);
GABLE_C_API double gableNodeGetSpectrumWlMax(gable_node_t node);
GABLE_C_API double gableNodeGetSpectrumValue(gable_node_t node, double wavelength);
GABLE_C_API void gableNodeGetAVSpectrumByAngle(gable_node_t node, double cosTheta, void* user,
                                               gable_value_pair_callback_t callback);
GABLE_C_API void gableNodeGetAVSpectrumByWavelength(gable_node_t node, double wavelength, void* user,
                                                    gable_value_pair_callback_t callback);
GABLE_C_API bool gableNodeGetInstrActiveResolution(gable_node_t node, int* width, int* height, int requestedWidth,
                                                   int requestedHeight);

#ifdef __cplusplus
}
#endif
