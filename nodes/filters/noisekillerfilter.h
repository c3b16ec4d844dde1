#pragma once

#include <string>

#include "core/opencl/program.h"
#include "nodes/filters/abstractfilter.h"

// The noise killer removes Monte-Carlo noise from a result by means of its
// per-pixel signal-to-noise ratio: it makes the "snr" meta channel from
// "variance" and "spp", smooths the channels where the snr is low with one
// of its modes, and then drops the noise meta channels, which no longer
// describe the smoothed picture.
//
// Modes (method codes):
//   0 "fuser"   separable snr-adaptive bilateral passes on the logarithms
//   1 "tenser"  total-variation flow on the logarithms
//   2 "ultra"   TV flow, then supersampled bilateral passes and sharpening
//               (device only; the host runs "fuser" instead)
//   3 "blaster" non-local means over 7 x 7 patches
//   4 "snr"     no smoothing
// Every mode scales its noise model by strength (0 to 10).
class NoiseKillerFilter : public DeclaredNode<NoiseKillerFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "noisekiller";
    explicit NoiseKillerFilter(const std::string& name) : DeclaredNode(name) {}

    enum Method : int
    {
        MethodSC = 0,
        MethodTV = 1,
        MethodUltra = 2,
        MethodBL = 3,
        MethodSnr = 4,
    };

    static void declareParameters(Declaration& d);
    // "strength_GN" and "strength_IN" set two component strengths whose mean
    // becomes the strength. Names the filter does not know are accepted
    // (older documents carry settings that no longer exist).
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;

    // The program of the device paths, built once per process from
    // "/cl/noisekillerfilter.cl" (invalid when the build failed).
    static opencl::Program* getProgram();

    // Host paths; each needs the result's "snr" meta channel.
    bool filterTV(ImageBuffer* result) const;
    bool filterSC(ImageBuffer* result) const;
    bool filterBL(ImageBuffer* result) const;
    // Device paths, for a result on the device with an snr image. They log
    // and leave the result when the program or a kernel is unusable. They
    // only read the result's image and replace it once every step is
    // queued: a failing OpenCL call leaves the result as it was and gives
    // false.
    bool filterTV_CL(ImageBuffer* result) const;
    bool filterSC_CL(ImageBuffer* result) const;
    bool filterUltra_CL(ImageBuffer* result) const;
    bool filterBL_CL(ImageBuffer* result) const;

    // Over every float of the padded rows, in place.
    static void pixBufferSetZero(PixBuffer<float>* buffer);
    static void pixBufferLog(PixBuffer<float>* buffer);
    static void pixBufferExp(PixBuffer<float>* buffer);

    // Helpers of the non-local means, over the region [x0, x1) x [y0, y1).
    // Box mean of half-width r along x (y), the window clipped to the region;
    // sums in double precision. rowSums: scratch of at least x1 doubles.
    static void pixBufferXConvol(const PixBuffer<float>& in, PixBuffer<float>* out, int x0, int x1, int y0, int y1,
                                 int r);
    static void pixBufferYConvol(const PixBuffer<float>& in, PixBuffer<float>* out, int x0, int x1, int y0, int y1,
                                 int r, double* rowSums);
    // out = exp(scale * in); in may be out.
    static void pixBufferExp(const PixBuffer<float>& in, PixBuffer<float>* out, int x0, int x1, int y0, int y1,
                             float scale);
    // One accumulation step for the search offset (dx, dy) and the patch
    // shift (sx, sy): both pixels of every pair gain the other's value
    // weighted by the patch weight and the other's noise weight.
    static void accumulateNLM(const ImageBuffer& in, ImageBuffer* out, PixBuffer<float>* weights,
                              const PixBuffer<float>& coefficients, const PixBuffer<float>& bBuffer, int dx, int dy,
                              float factor, int sx, int sy);

    float strength = 4.f;
    float strengthGN = 0.f;
    float strengthIN = 0.f;
    int method = MethodSC;
    int quality = 0; // 0 "fast", 1 "medium", 2 "high", 3 "veryhigh"; read by "blaster"
};
