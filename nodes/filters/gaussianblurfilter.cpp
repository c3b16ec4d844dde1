/*
 * Blurs the channels of a result with a separable Gaussian, on the host or on the OpenCL device,
 * wherever the pixels live. filter settles the cases that need no pixel work; filterSSE or
 * filterCL then takes the kernel from taps, runs a pass along x into a temporary and a pass along
 * y back into the result. The two paths share only taps and sigma, so a change of the kernel
 * belongs there. The device path keeps its program and kernels in function statics.
 */
#include "nodes/filters/gaussianblurfilter.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "common/common.h"
#include "common/resources.h"
#include "core/opencl/opencl.h"
#include "gabletypes/gablelog.h"

void GaussianBlurFilter::declareParameters(Declaration& d)
{
    // Out-of-range numbers go to the nearer end of 0 ... 64; a value that
    // is not a number would give no kernel radius and is refused.
    d.customValue(Parameter(Parameter::Real_t{}, "sigma", 0.5, 0.0, 64.0, 2, "px", 0.0, 0.0),
                  [](const GaussianBlurFilter& f, Parameter& p) { p.assignReal(static_cast<double>(f.sigma)); },
                  [](GaussianBlurFilter& f, const GableTypes::Value& v) {
                      bool ok = false;
                      float s = v.toNumber<float>(&ok, 0.f);
                      // This test has to precede the clamp: std::clamp would hand a NaN through
                      // unchanged.
                      if (std::isnan(s)) {
                          GABLE_LOG_WARN("GaussianBlurFilter::setParameter : sigma is not a number, kept {}",
                                         f.sigma);
                          return false;
                      }
                      f.sigma = std::clamp(s, 0.f, 64.f);
                      // A value of 100 is stored as 64 with a warning and still accepted; the
                      // return value reports only the conversion.
                      if (ok && f.sigma != s)
                          GABLE_LOG_WARN("GaussianBlurFilter : sigma {} is outside 0 to 64 pixels; {} is used", s,
                                         f.sigma);
                      return ok;
                  });
}

std::vector<float> GaussianBlurFilter::taps(float sigma)
{
    // sigma is a public field and can bypass the parameter's clamp, so the range is enforced
    // again, which bounds the radius at 320. The negated test also catches NaN.
    if (!(sigma >= 0.f) || sigma > 64.f)
        sigma = std::isnan(sigma) ? 0.f : std::clamp(sigma, 0.f, 64.f);
    const int r = static_cast<int>(std::ceil(5.f * sigma));
    std::vector<float> k(static_cast<size_t>(r) + 1);
    for (int i = 0; i <= r; ++i) {
        const float fi = static_cast<float>(i);
        // For sigma 0.5, r is 3 and the taps begin 0.683, 0.157, 0.001; the kernel is symmetric,
        // so one half is enough. For sigma 0 the quotients are plus and minus infinity, erf gives
        // 1 and -1, and the single tap 1 leaves the picture unchanged.
        k[static_cast<size_t>(i)] =
            0.5f * (std::erf((fi + 0.5f) / sigma * 0.70710677f) - std::erf((fi - 0.5f) / sigma * 0.70710677f));
    }
    return k;
}

bool GaussianBlurFilter::filter(ImageBuffer* result, int quantity, bool fast) const
{
    // The cast turns a negative quantity into a huge one, so a single comparison refuses both
    // ends.
    if (!result || static_cast<unsigned>(quantity) > 5u)
        return false;
    result->removeNoiseInfo();
    // A fast run skips the blur and marks the result as a draft instead.
    if (fast) {
        result->draft = true;
        return true;
    }
    if (result->dummy)
        return true;
    if (result->onDevice())
        filterCL(result);
    else
        filterSSE(result);
    return true;
}

bool GaussianBlurFilter::filterSSE(ImageBuffer* result) const
{
    const int w = result->width, h = result->height;
    if (w <= 0 || h <= 0)
        return true;
    const std::vector<float> k = taps(sigma);
    const int r = static_cast<int>(k.size()) - 1;
    const uint32_t uw = static_cast<uint32_t>(w), uh = static_cast<uint32_t>(h);
    // One temporary serves the channels in turn; each x pass overwrites it completely.
    PixBuffer<float> tmp(uw, uh);
    // One row with R pixels on either side that repeat its end pixels: like
    // the pass along y (and both passes on the device), the pass along x
    // extends the picture by its border, so that a uniform picture stays
    // uniform up to its left and right edges.
    std::vector<float> padded(static_cast<size_t>(w + 2 * r), 0.f);
    for (int c = 0; c < result->channelCount(); ++c) {
        PixBuffer<float>* ch = result->writableChannel(c);
        if (!ch || !ch->data || ch->width < uw || ch->height < uh || !tmp.data)
            continue;
        for (uint32_t y = 0; y < uh; ++y) {
            const float* in = ch->row(y);
            std::fill(padded.begin(), padded.begin() + r, in[0]);
            std::copy(in, in + w, padded.begin() + r);
            std::fill(padded.begin() + r + w, padded.end(), in[w - 1]);
            float* t = tmp.row(y);
            // With w = 4 and r = 3 the padded row has 10 values and centre points at index 3, so
            // centre - 3 and centre + 3 + 3 are its first and last.
            const float* centre = padded.data() + r;
            for (int x = 0; x < w; ++x)
                t[x] = k[0] * centre[x];
            for (int j = 1; j <= r; ++j) {
                const float kj = k[static_cast<size_t>(j)];
                const float* right = centre + j;
                const float* left = centre - j;
                for (int x = 0; x < w; ++x)
                    t[x] += kj * (right[x] + left[x]);
            }
        }
        // The x pass must have finished the whole channel by now, because this loop overwrites the
        // rows it was read from.
        for (int y = 0; y < h; ++y) {
            float* out = ch->row(static_cast<uint32_t>(y));
            const float* t0 = tmp.row(static_cast<uint32_t>(y));
            for (int x = 0; x < w; ++x)
                out[x] = k[0] * t0[x];
            for (int m = 1; m <= r; ++m) {
                const float km = k[static_cast<size_t>(m)];
                // Rows beyond the picture are replaced by the last or first row, also when r
                // exceeds the height.
                const float* below = tmp.row(static_cast<uint32_t>(std::min(y + m, h - 1)));
                const float* above = tmp.row(static_cast<uint32_t>(std::max(y - m, 0)));
                for (int x = 0; x < w; ++x)
                    out[x] += km * (below[x] + above[x]);
            }
        }
    }
    return true;
}

bool GaussianBlurFilter::filterCL(ImageBuffer* result) const
{
    opencl::Context& context = Common::clContext();
    static const opencl::Program program = [&context] {
        ResourceStream source("/cl/gaussianblurfilter.cl");
        return context.buildProgram(std::move(source));
    }();
    // Built on the first call and kept; if that fails, later calls log the error again and leave
    // the result unblurred.
    static opencl::Kernel hKernel = program.createKernel("gaussian_blur_horizontal");
    static opencl::Kernel vKernel = program.createKernel("gaussian_blur_vertical");
    if (!hKernel.isValid() || !vKernel.isValid()) {
        GABLE_LOG_ERROR("Gaussian Blur Filter - Unable to load OpenCL kernels");
        return true;
    }
    if (result->width <= 0 || result->height <= 0 || result->channelCount() <= 0)
        return true;
    try {
        std::vector<float> k = taps(sigma);
        const int size = static_cast<int>(k.size());
        const opencl::Buffer<float> tapBuffer(context, k);
        const uint64_t w = static_cast<uint64_t>(result->width), h = static_cast<uint64_t>(result->height);
        const uint64_t n = static_cast<uint64_t>(result->channelCount());
        // The x pass writes here and the y pass writes back, so the blurred picture ends in the
        // result's own images.
        const opencl::Image2DArray temp(context, w, h, n,
                                        opencl::ImageFormat(opencl::ChannelOrder::R, opencl::ChannelType::Float));
        const opencl::Image2DArray images = result->getOpenclImage();
        const opencl::Layout layout = context.device().createLayout(3, opencl::vec4{w, h, n}, opencl::vec4{0, 0, 0});
        // The kernels are shared by every node of the process and keep
        // their arguments: one run at a time binds and enqueues them.
        static std::mutex running;
        std::lock_guard<std::mutex> lock(running);
        hKernel.reset_bindings();
        hKernel.execute(layout, images, temp, tapBuffer, size);
        vKernel.reset_bindings();
        vKernel.execute(layout, temp, images, tapBuffer, size);
        // Waits for both passes while the lock is still held.
        context.queue.finish();
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Gaussian Blur Filter - OpenCL error {} in {}", e.err(), e.what());
    }
    return true;
}
