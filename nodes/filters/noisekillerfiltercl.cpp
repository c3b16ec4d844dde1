// The device paths of the noise killer: the result's channels and its snr
// live in images of the process-wide OpenCL context and stay there.

#include <cmath>
#include <mutex>
#include <vector>

#include "common/common.h"
#include "core/opencl/opencl.h"
#include "gabletypes/gablelog.h"
#include "nodes/filters/noisekillerfilter.h"

namespace {

// One float per texel: a result with n channels becomes an image array of n layers, while the snr,
// lambda, noise and weight images are single planes shared by the layers.
const opencl::ImageFormat kFloat(opencl::ChannelOrder::R, opencl::ChannelType::Float);

// The kernel objects are shared by every noise killer of the process and
// keep their arguments between binding and running: one device run of the
// noise killer at a time.
std::mutex& deviceRuns()
{
    // A function-local static is constructed on first use, and C++ makes that construction
    // thread-safe, so concurrent first runs get the same mutex.
    static std::mutex m;
    return m;
}

// Binds the arguments of one run in order, then enqueues it.
class Launch
{
public:
    // Clears what an earlier launch of the same kernel bound, because the kernel objects outlive
    // each run. The kernel is held by reference and must outlive this object.
    explicit Launch(opencl::Kernel& kernel) : m_kernel(kernel) { m_kernel.reset_bindings(); }
    Launch& image(const opencl::Image& img)
    {
        m_kernel.bind(m_index++, img);
        return *this;
    }
    Launch& buffer(const opencl::Buffer<float>& b)
    {
        // OpenCL takes a memory object argument as the address and size of its cl_mem handle,
        // hence the local copy whose address can be passed.
        cl_mem mem = b.handle();
        m_kernel.bind(m_index++, &mem, sizeof(mem));
        return *this;
    }
    Launch& integer(int v) { return raw(&v, sizeof(v)); }
    Launch& real(float v) { return raw(&v, sizeof(v)); }
    Launch& int2(int x, int y)
    {
        // Two adjacent ints have the layout of an OpenCL int2, so the pair takes one argument
        // position. Two integer() calls would take two and shift everything bound after them.
        const int v[2] = {x, y};
        return raw(v, sizeof(v));
    }
    Launch& int4(int x, int y, int z, int w)
    {
        const int v[4] = {x, y, z, w};
        return raw(v, sizeof(v));
    }
    void run(const opencl::Layout& layout) { m_kernel.execute(layout); }

private:
    Launch& raw(const void* p, uint64_t size)
    {
        // The position advances with each bind, so the order of the chained calls is the argument
        // order. Swapping two calls of the same type still compiles but hands the kernel its
        // images or numbers exchanged.
        m_kernel.bind(m_index++, p, size);
        return *this;
    }
    opencl::Kernel& m_kernel;
    uint32_t m_index = 0;
};

bool allValid(std::initializer_list<const opencl::Kernel*> kernels)
{
    for (const opencl::Kernel* k : kernels)
        if (!k->isValid())
            return false;
    return true;
}

bool programUsable(const opencl::Program* program)
{
    // The null test comes first, so a missing program is logged like one that failed to build.
    // Callers need this check before createKernel(), which dereferences the pointer.
    if (program && program->isValid())
        return true;
    GABLE_LOG_ERROR("Noise Killer Filter - Unable to load OpenCL program");
    return false;
}

// The Gaussian of standard deviation 2 pixels integrated over each pixel,
// taps 0 ... 8.
std::vector<float> gaussianTaps()
{
    // Half of a symmetric kernel: tap 0 counts once and taps 1 to 8 once on each side, so the
    // total is 0.1974 + 2 * 0.4013, about 1.0.
    return {0.19741265f, 0.17466632f, 0.12097758f, 0.06559062f, 0.027834684f,
            0.0092447102f, 0.0024027228f, 0.00048860908f, 7.7724457e-05f};
}

struct Layouts
{
    // A plane launch has one work item per pixel and a volume launch one per pixel and layer. Each
    // kernel has to be run with the layout it indexes by.
    opencl::Layout plane, volume;
};

Layouts layoutsFor(const opencl::Context& ctx, uint64_t w, uint64_t h, uint64_t n)
{
    // The second vector is the start offset, zero here because these layouts cover the whole
    // image.
    return {ctx.device().createLayout(2, opencl::vec4{w, h}, opencl::vec4{0, 0}),
            ctx.device().createLayout(3, opencl::vec4{w, h, n}, opencl::vec4{0, 0, 0})};
}

bool usableResult(const ImageBuffer& r)
{
    // Rejects empty results before images are created, since OpenCL refuses to create an image
    // with a zero extent.
    return r.onDevice() && r.width > 0 && r.height > 0 && r.channelCount() > 0;
}

} // namespace

bool NoiseKillerFilter::filterSC_CL(ImageBuffer* result) const
{
    opencl::Program* program = getProgram();
    if (!programUsable(program))
        return true;
    // Created once, on the first call that gets past the program check, and then reused by later
    // calls and other filter instances. A kernel that was invalid at creation therefore stays
    // invalid for the process.
    static opencl::Kernel filterKernel = program->createKernel("filterSC");
    static opencl::Kernel logKernel = program->createKernel("logimg");
    static opencl::Kernel invLogKernel = program->createKernel("invlogimg");
    static opencl::Kernel sharpenKernel = program->createKernel("sharpen");
    if (!allValid({&filterKernel, &logKernel, &invLogKernel, &sharpenKernel})) {
        GABLE_LOG_ERROR("Noise Killer Filter - Unable to load OpenCL kernels");
        return true;
    }
    if (!usableResult(*result))
        return true;
    // Held until the end of the function, past finish(), so another thread cannot rebind the
    // shared kernels while this run is still binding and queueing its launches.
    std::lock_guard<std::mutex> lock(deviceRuns());
    try {
        opencl::Context& ctx = Common::clContext();
        const uint64_t w = static_cast<uint64_t>(result->width), h = static_cast<uint64_t>(result->height);
        const uint64_t n = static_cast<uint64_t>(result->channelCount());
        std::vector<float> taps = gaussianTaps();
        const opencl::Buffer<float> tapBuffer(ctx, taps);
        const opencl::Image2D snr = result->getOpenclSNR();
        const opencl::Image2DArray C = result->getOpenclImage();
        const opencl::Image2DArray A(ctx, w, h, n, kFloat);
        const Layouts l = layoutsFor(ctx, w, h, n);
        // The same scaled strength goes to all four passes, for example 2.0 for the default
        // strength of 4.
        const float s = 0.5f * strength;

        Launch(logKernel).image(C).image(A).run(l.volume);
        // Each round is a pair of separable passes, flag 0 from A to C and flag 1 from C back to
        // A. The smoothed logarithms are thus in A after any number of rounds, which is where the
        // inverse logarithm reads them.
        for (int round = 0; round < 2; ++round) {
            Launch(filterKernel).image(snr).image(A).image(C).buffer(tapBuffer).integer(8).real(s).integer(0).run(l.plane);
            Launch(filterKernel).image(snr).image(C).image(A).buffer(tapBuffer).integer(8).real(s).integer(1).run(l.plane);
        }
        Launch(invLogKernel).image(A).image(C).run(l.volume);
        ctx.queue.finish();
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Noise Killer Filter - OpenCL error {} in {}", e.err(), e.what());
    }
    return true;
}

namespace {

// Twenty explicit steps of the TV flow of the difference image D (zero at
// the start) on the logarithms L; on return D holds the final difference
// and scratch has been overwritten.
void tvIterations(opencl::Kernel& tv, const opencl::Image2D& lambda, const opencl::Image2DArray& L,
                  opencl::Image2DArray* D, opencl::Image2DArray* scratch, const opencl::Layout& volume)
{
    // The step shrinks by a tenth before each use: the first is 0.45, the twentieth about 0.061,
    // and together they make about 3.95. Changing the count or the factor changes the total flow
    // time and so the amount of smoothing.
    float dt = 0.5f;
    for (int k = 0; k < 20; ++k) {
        dt *= 0.9f;
        Launch(tv).image(lambda).image(L).image(*D).image(*scratch).real(dt).run(volume);
        // The step just queued wrote to scratch, so the exchange makes it the input of the next
        // one. It acts on the caller's objects through the pointers, which is why D names the
        // newest difference on return.
        std::swap(*D, *scratch);
    }
}

} // namespace

bool NoiseKillerFilter::filterTV_CL(ImageBuffer* result) const
{
    if (result->dummy)
        return true;
    opencl::Program* program = getProgram();
    if (!programUsable(program))
        return true;
    static opencl::Kernel filterKernel = program->createKernel("filterTV");
    static opencl::Kernel logKernel = program->createKernel("logimg");
    static opencl::Kernel invlogKernel = program->createKernel("invlogimg");
    static opencl::Kernel sumKernel = program->createKernel("sum");
    static opencl::Kernel lambdaKernel = program->createKernel("computeLambda");
    if (!allValid({&filterKernel, &logKernel, &invlogKernel, &sumKernel, &lambdaKernel})) {
        GABLE_LOG_ERROR("Noise Killer Filter - Unable to load OpenCL kernels");
        return true;
    }
    if (!usableResult(*result))
        return true;
    std::lock_guard<std::mutex> lock(deviceRuns());
    try {
        opencl::Context& ctx = Common::clContext();
        const uint64_t w = static_cast<uint64_t>(result->width), h = static_cast<uint64_t>(result->height);
        const uint64_t n = static_cast<uint64_t>(result->channelCount());
        // The flow starts from a zero difference, meaning the unsmoothed logarithms. The vector
        // holds w * h * n floats, about 33 MB for 1920 x 1080 with 4 channels, and stays alive
        // until after finish().
        std::vector<float> zeros(static_cast<size_t>(w * h * n), 0.f);
        const opencl::Image2D lambda(ctx, w, h, kFloat);
        const opencl::Image2D snr = result->getOpenclSNR();
        opencl::Image2DArray A(ctx, w, h, n, kFloat);
        opencl::Image2DArray B(ctx, w, h, n, kFloat, zeros.data());
        opencl::Image2DArray C = result->getOpenclImage();
        const Layouts l = layoutsFor(ctx, w, h, n);

        // Lambda depends on the snr and the strength but not on the flow, so one plane computed up
        // front serves all twenty steps and every layer.
        Launch(lambdaKernel).image(snr).image(lambda).real(strength).run(l.plane);
        Launch(logKernel).image(C).image(A).run(l.volume);
        std::swap(C, A); // C: the logarithms; A: the old channels, now scratch
        tvIterations(filterKernel, lambda, C, &B, &A, l.volume);
        // The flow yields a difference, not a picture, so it is added to the logarithms before
        // going back to linear values. A is free to take the sum because the last iteration left
        // nothing needed in it.
        Launch(sumKernel).image(C).image(B).image(A).run(l.volume);
        Launch(invlogKernel).image(A).image(C).run(l.volume);
        ctx.queue.finish();
        // C is the image allocated above as A: the exchange gave it the logarithms and the inverse
        // logarithm then overwrote them with the final channels. The result switches to it after
        // finish() has returned.
        result->setOpenclImage(C);
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Noise Killer Filter - OpenCL error {} in {}", e.err(), e.what());
    }
    return true;
}

bool NoiseKillerFilter::filterUltra_CL(ImageBuffer* result) const
{
    opencl::Program* program = getProgram();
    if (!programUsable(program))
        return true;
    static opencl::Kernel filterKernel = program->createKernel("filterSC");
    static opencl::Kernel filterKernelSub = program->createKernel("filterSupersampledSC");
    static opencl::Kernel logKernel = program->createKernel("logimg");
    static opencl::Kernel invLogKernel = program->createKernel("invlogimg");
    static opencl::Kernel sharpenKernel = program->createKernel("sharpen");
    static opencl::Kernel tenserKernel = program->createKernel("filterTV");
    static opencl::Kernel sumKernel = program->createKernel("sum");
    static opencl::Kernel lambdaKernel = program->createKernel("computeLambda");
    if (!allValid({&filterKernel, &logKernel, &invLogKernel, &filterKernelSub, &sharpenKernel, &tenserKernel,
                   &sumKernel, &lambdaKernel})) {
        GABLE_LOG_ERROR("Noise Killer Filter - Unable to load OpenCL kernels");
        return true;
    }
    if (!usableResult(*result))
        return true;
    std::lock_guard<std::mutex> lock(deviceRuns());
    try {
        opencl::Context& ctx = Common::clContext();
        const uint64_t w = static_cast<uint64_t>(result->width), h = static_cast<uint64_t>(result->height);
        const uint64_t n = static_cast<uint64_t>(result->channelCount());
        // Evaluates by formula the taps that gaussianTaps() lists: half the difference of erf at
        // the two pixel edges, with 0.5 for the deviation of 2 and 0.7071 for 1/sqrt(2). Tap 0 is
        // erf(0.1768), about 0.1974.
        std::vector<float> taps(9);
        for (int i = 0; i < 9; ++i)
            taps[static_cast<size_t>(i)] = (std::erf((static_cast<float>(i) + 0.5f) * 0.5f * 0.70710677f) -
                                            std::erf((static_cast<float>(i) - 0.5f) * 0.5f * 0.70710677f)) *
                                           0.5f;
        const opencl::Buffer<float> tapBuffer(ctx, taps);
        std::vector<float> zeros(static_cast<size_t>(w * h * n), 0.f);
        const opencl::Image2D snr = result->getOpenclSNR();
        opencl::Image2DArray A(ctx, w, h, n, kFloat);
        opencl::Image2DArray D(ctx, w, h, n, kFloat, zeros.data());
        opencl::Image2DArray C = result->getOpenclImage();
        const opencl::Image2D lambda(ctx, w, h, kFloat);
        const Layouts l = layoutsFor(ctx, w, h, n);

        // The flow gets three quarters of the strength because bilateral passes follow it. With
        // strength 4 lambda is computed for 3, and the later passes use 0.72.
        Launch(lambdaKernel).image(snr).image(lambda).real(0.75f * strength).run(l.plane);
        Launch(logKernel).image(C).image(A).run(l.volume);
        std::swap(C, A);
        tvIterations(tenserKernel, lambda, C, &D, &A, l.volume);
        Launch(sumKernel).image(C).image(D).image(A).run(l.volume);
        const float s = 0.18f * strength;
        // The sharpening doubles as the way back from C to A, so each round has just one bilateral
        // pass and the flag alternates 0, 1, 0, 1. Four rounds give two passes per flag value; an
        // odd count would smooth the two unequally.
        for (int round = 0; round < 4; ++round) {
            Launch(filterKernelSub).image(snr).image(A).image(C).buffer(tapBuffer).integer(8).real(s)
                .integer(round % 2).run(l.plane);
            Launch(sharpenKernel).image(C).image(A).real(-0.15f).run(l.volume);
        }
        Launch(invLogKernel).image(A).image(C).run(l.volume);
        ctx.queue.finish();
        result->setOpenclImage(C);
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Noise Killer Filter - OpenCL error {} in {}", e.err(), e.what());
    }
    return true;
}

namespace {

// The search offsets of the non-local means: (0, 0) and one of every pair
// {d, -d} of the (2a + 1)^2 window.
std::vector<std::pair<int, int>> searchOffsets(int a)
{
    // The half window is the column dx = 0 with dy >= 0, then all dy for each dx > 0. For a = 6
    // that is 7 + 6 * 13 = 85 offsets instead of 169. Listing both d and -d would count pairs
    // twice, since accumulation serves both pixels.
    std::vector<std::pair<int, int>> out;
    for (int dy = 0; dy <= a; ++dy)
        out.emplace_back(0, dy);
    for (int dx = 1; dx <= a; ++dx)
        for (int dy = -a; dy <= a; ++dy)
            out.emplace_back(dx, dy);
    return out;
}

} // namespace

bool NoiseKillerFilter::filterBL_CL(ImageBuffer* result) const
{
    if (result->dummy)
        return true;
    opencl::Program* program = getProgram();
    if (!program || !program->isValid()) {
        GABLE_LOG_ERROR("Noise Killer Filter - Unable to load OpenCL program");
        return false;
    }
    static opencl::Kernel filterKernel = program->createKernel("filterBL");
    static opencl::Kernel generateBKernel = program->createKernel("filterBLgenerateB");
    static opencl::Kernel computeOffsetDissimilarity = program->createKernel("filterBLdissimilarity");
    static opencl::Kernel accumulateKernel0 = program->createKernel("filterBLaccumulate0");
    static opencl::Kernel accumulateKernel1 = program->createKernel("filterBLaccumulate1");
    static opencl::Kernel normalizeKernel = program->createKernel("filterBLnormalize");
    static opencl::Kernel xPatchConvolutionKernel = program->createKernel("filterBLconvolX");
    static opencl::Kernel yPatchConvolutionKernel = program->createKernel("filterBLconvolY");
    static opencl::Kernel expMulKernel = program->createKernel("filterBLexpMul");
    static opencl::Kernel logImageKernel = program->createKernel("logimg");
    static opencl::Kernel zeroFill3DKernel = program->createKernel("filterBLzeroFill3D");
    static opencl::Kernel zeroFill2DKernel = program->createKernel("filterBLzeroFill2D");
    if (!allValid({&filterKernel, &generateBKernel, &computeOffsetDissimilarity, &accumulateKernel0,
                   &accumulateKernel1, &logImageKernel, &normalizeKernel, &xPatchConvolutionKernel,
                   &yPatchConvolutionKernel, &expMulKernel, &zeroFill3DKernel, &zeroFill2DKernel})) {
        GABLE_LOG_ERROR("Noise Killer Filter - Unable to load OpenCL kernels");
        return false;
    }
    // Strength 0 asks for no smoothing (its noise weights would be infinite).
    if (!usableResult(*result) || !(strength > 0.f))
        return true;
    std::lock_guard<std::mutex> lock(deviceRuns());
    try {
        opencl::Context& ctx = Common::clContext();
        const int w = result->width, h = result->height;
        const uint64_t uw = static_cast<uint64_t>(w), uh = static_cast<uint64_t>(h);
        const uint64_t n = static_cast<uint64_t>(result->channelCount());
        const opencl::Image2DArray input = result->getOpenclImage();
        // Patches are compared on the logarithms, while the accumulation averages the values of
        // input, so no inverse logarithm is needed at the end.
        const opencl::Image2DArray logChannels(ctx, uw, uh, n, kFloat);
        opencl::Image2DArray sums(ctx, uw, uh, n, kFloat), nextSums(ctx, uw, uh, n, kFloat);
        const opencl::Image2D snr = result->getOpenclSNR();
        const opencl::Image2D noise(ctx, uw, uh, kFloat), dissimilarity(ctx, uw, uh, kFloat),
            patch(ctx, uw, uh, kFloat);
        // One weight per pixel serves all layers. Sums and weights have to be written and
        // exchanged together, or a pixel's sum would be paired with the weight of other terms.
        opencl::Image2D weights(ctx, uw, uh, kFloat), nextWeights(ctx, uw, uh, kFloat);
        const Layouts l = layoutsFor(ctx, uw, uh, n);
        // The strength is above zero here; the negated comparison above also turns away NaN.
        // Strength 4 gives k = 1/3 and strength 10 about 0.13.
        const float k = 1.f / (strength * 0.75f);

        // A new OpenCL image has undefined content, and the first accumulation reads sums and
        // weights. Their next counterparts need no fill because they are written before they are
        // read.
        Launch(zeroFill3DKernel).image(sums).run(l.volume);
        Launch(zeroFill2DKernel).image(weights).run(l.plane);
        Launch(logImageKernel).image(input).image(logChannels).run(l.volume);
        Launch(generateBKernel).image(noise).image(snr).real(k).run(l.plane);

        // Half-width of the search window: 13 x 13 pixels for quality 0 and 1, 33 x 33 for 2 and
        // 65 x 65 for 3. Qualities 0 and 1 differ in the number of patch shifts instead.
        const int a = quality == 2 ? 16 : quality == 3 ? 32 : 6;
        // The unshifted patch must stay first, because runs with a single shift use entry 0. The
        // diagonal ones let a pixel be judged by patches in which it is off centre, which helps
        // beside edges.
        const int shifts[5][2] = {{0, 0}, {2, 2}, {2, -2}, {-2, 2}, {-2, -2}};
        // Every accumulation runs over the whole image and writes every
        // pixel, so the running sums carry over through the exchange; the
        // domain tells which pixels gain terms.
        auto exchange = [&] {
            std::swap(sums, nextSums);
            std::swap(weights, nextWeights);
        };
        for (const auto& [dx, dy] : searchOffsets(a)) {
            if (dx == 0 && dy == 0) {
                // The pixel's own term needs no patch comparison and enters with factor 1. It is
                // added once per shift, as for the other offsets, so that its share stays in
                // proportion. A shift of 2 needs more than 2 pixels each way to leave a domain.
                const int used = (w > 2 && h > 2 && quality > 0) ? 5 : 1;
                for (int i = 0; i < used; ++i) {
                    const int sx = shifts[i][0], sy = shifts[i][1];
                    Launch(accumulateKernel0).image(nextSums).image(nextWeights).image(sums).image(input)
                        .image(weights).image(noise).real(1.f).int2(sx, sy)
                        .int4(std::max(-sx, 0), std::max(-sy, 0), w - std::max(sx, 0), h - std::max(sy, 0))
                        .run(l.plane);
                    exchange();
                }
                continue;
            }
            // With no overlap the extent below would be zero or negative, and the cast to an
            // unsigned type would turn a negative one into a huge size.
            if (std::abs(dx) >= w || std::abs(dy) >= h)
                continue;
            // The pixels g for which g and g + d are both inside the image. For w = 100 and dx = 3
            // this is [0, 97); for h = 50 and dy = -2 it is [2, 50).
            const int xs = std::max(-dx, 0), xe = w - std::max(dx, 0);
            const int ys = std::max(-dy, 0), ye = h - std::max(dy, 0);
            // The offset makes global ids start at (xs, ys), so kernels that index by them work in
            // image coordinates.
            const opencl::Layout region = ctx.device().createLayout(
                2, opencl::vec4{static_cast<uint64_t>(xe - xs), static_cast<uint64_t>(ye - ys)},
                opencl::vec4{static_cast<uint64_t>(xs), static_cast<uint64_t>(ys)});
            Launch(computeOffsetDissimilarity).image(dissimilarity).image(logChannels).image(noise).int2(dx, dy)
                .run(region);
            // Half-width 3 along x and then y gives the 7 x 7 patch. The two planes alternate as
            // input and output, so after the exponential the finished weights are in patch, where
            // the accumulation reads them.
            Launch(xPatchConvolutionKernel).image(patch).image(dissimilarity).integer(3).run(region);
            Launch(yPatchConvolutionKernel).image(dissimilarity).image(patch).integer(3).run(region);
            Launch(expMulKernel).image(patch).image(dissimilarity).real(-0.10204082f).run(region);
            // Decided from the overlap, not the image: an overlap 3 pixels wide still leaves 1
            // pixel for a shift of 2, while a narrower one falls back to the unshifted patch.
            const int used = (xe - xs > 2 && ye - ys > 2 && quality > 0) ? 5 : 1;
            for (int i = 0; i < used; ++i) {
                const int sx = shifts[i][0], sy = shifts[i][1];
                // G(d, s): g and g + s both in the overlap region.
                const int gx0 = sx > 0 ? xs : xs - sx, gx1 = sx > 0 ? xe - sx : xe;
                // Same rule as for x: with ys = 0 and ye = 97, sy = 2 gives [0, 95) and sy = -2
                // gives [2, 97). Outside the overlap the patch plane may still hold weights of an
                // earlier offset, so a wider domain would mix those in.
                const int gy0 = sy > 0 ? ys : ys - sy, gy1 = sy > 0 ? ye - sy : ye;
                if (gx1 <= gx0 || gy1 <= gy0)
                    continue;
                Launch(accumulateKernel1).image(nextSums).image(nextWeights).image(sums).image(input).image(weights)
                    .image(patch).image(noise).int2(dx, dy).real(1.f).int2(sx, sy).int4(gx0, gy0, gx1, gy1)
                    .run(l.plane);
                // Needed after each launch, not once per offset: the next shift has to read the
                // totals just written.
                exchange();
            }
        }
        Launch(normalizeKernel).image(input).image(sums).image(weights).run(l.volume);
        ctx.queue.finish();
    } catch (const cl::Error& e) {
        GABLE_LOG_ERROR("Noise Killer Filter - OpenCL error {} in {}", e.err(), e.what());
        return false;
    }
    return true;
}
