/*
 * Adds glare to an XYZ picture: the light of its brightest pixels is spread with a point-spread
 * function (PSF) and summed onto it. GlareFilter::filter checks the result, derives the angle of
 * one pixel from the camera, fetches the PSF from the PSFHandler and convolves on the host.
 * thetaPerPix carries the angle from setThetaPerPix to getPSF, so that order is fixed. The handler
 * is one object for the process; it caches the costly PSF terms, and its mutex guards them.
 */
#include "nodes/filters/hv-glare.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "gabletypes/gablelog.h"
#include "nodes/instruments/idealrectcaminstrument.h"

// ---------------------------------------------------------------------------
// Glare filter

namespace {

// The setter casts a position in this list to LumRange, so the names must keep the order of the
// enum's values.
const std::vector<std::string> kLuminanceNames = {"scotopic", "mesopic", "photopic"};

} // namespace

void GlareFilter::declareParameters(Declaration& d)
{
    using F = GlareFilter;
    // Text that matches no name is refused and the old range stays. The conditional lists
    // dispersion for the first two ranges only, as the photopic PSF has no wavelength halo.
    d.customValue(Parameter(Parameter::Choice_t{}, "luminance", Mesopic, kLuminanceNames),
                  [](const F& f, Parameter& p) { p.assignChoiceIndex(f.luminance); },
                  [](F& f, const GableTypes::Value& v) {
                      const std::string text = v.toString(nullptr, 0, "\n");
                      for (size_t i = 0; i < kLuminanceNames.size(); ++i)
                          if (text == kLuminanceNames[i]) {
                              f.luminance = static_cast<LumRange>(i);
                              return true;
                          }
                      return false;
                  })
        .conditional({{"dispersion"}, {"dispersion"}, {}});
    d.customValue(Parameter(Parameter::Bool_t{}, "dispersion", true),
                  [](const F& f, Parameter& p) { p.assignBool(f.dispersion); },
                  [](F& f, const GableTypes::Value& v) {
                      f.dispersion = v.toBool(nullptr);
                      return true;
                  });
    // A number that does not convert sets 0 and reports the failure; a
    // negative integer wraps to a large unsigned age and ends at 120.
    d.customValue(Parameter(Parameter::Integer_t{}, "age", 20, 0, 120),
                  [](const F& f, Parameter& p) { p.assignInt(static_cast<int32_t>(f.age)); },
                  [](F& f, const GableTypes::Value& v) {
                      bool ok = false;
                      const unsigned int a = v.toNumber<unsigned int>(&ok, 0u);
                      f.age = ok ? std::min(a, 120u) : 0u;
                      if (ok && a > 120u)
                          GABLE_LOG_WARN("GlareFilter : age {} is outside 0 to 120 years; 120 is used",
                                         v.toString(nullptr, 0, " "));
                      return ok;
                  });
    d.customValue(Parameter(Parameter::Real_t{}, "threshold", 10.0, 1e-12, 1e12, 2, "", 0.0, 0.0),
                  [](const F& f, Parameter& p) { p.assignReal(f.threshold); },
                  [](F& f, const GableTypes::Value& v) {
                      bool ok = false;
                      const double t = v.toNumber<double>(&ok, 0.0);
                      f.threshold = ok ? t : 0.0;
                      return ok;
                  });
}

bool GlareFilter::filter(ImageBuffer* buffer, int quantity, bool) const
{
    if (!buffer)
        return false;
    // A device result is worked on as a host copy, so a return before the final swap leaves the
    // caller's buffer as it was.
    ImageBuffer local;
    PSFHandler* handler = PSFHandler::GetInstance();
    const bool device = buffer->onDevice();
    ImageBuffer* work = buffer;
    if (device) {
        GABLE_LOG_WARN("::GlareFilter does not support openCL. Switching to host...");
        local = buffer->copyToHost();
        work = &local;
    }
    if (quantity != 0) {
        GABLE_LOG_WARN("::GlareFilter : Not Filtering (quantity=!RAW)");
        return false;
    }
    if (!work->hasChannel("X") || !work->hasChannel("Y") || !work->hasChannel("Z")) {
        GABLE_LOG_WARN("::GlareFilter : No XYZ Channels");
        return false;
    }
    if (work->dummy) {
        GABLE_LOG_TRACE("::GlareFilter : Not Filtering (isDummy)");
        return true;
    }
    work->removeNoiseInfo();
    // Has to run before getPSF, which takes the pixel angle from this filter's thetaPerPix.
    if (!setThetaPerPix(buffer))
        return false;
    // Every term of the PSF is an integral over one pixel angle: a zero or
    // non-finite angle would make each of them 0 and the normalised PSF NaN.
    if (!(thetaPerPix > 0.f) || !std::isfinite(thetaPerPix)) {
        GABLE_LOG_WARN("::GlareFilter : the camera gives no usable pixel angle ({} degrees)", thetaPerPix);
        return false;
    }
    if (work->width <= 0 || work->height <= 0)
        return true;
    // The PSF is (2W + 1)^2 64-bit pixels per component: a very wide result
    // can ask for more memory than there is. The result is then left as it
    // was (the light is added only after the whole convolution).
    try {
        cv::Mat psf = handler->getPSF(this, work);
        filterCPU(work, psf);
    } catch (const cv::Exception& e) {
        GABLE_LOG_ERROR("::GlareFilter : glare of a {} pixels wide result failed: {}", work->width, e.what());
        return false;
    } catch (const std::bad_alloc&) {
        GABLE_LOG_ERROR("::GlareFilter : not enough memory for the glare of a {} pixels wide result", work->width);
        return false;
    }
    if (device) {
        // Only a finished picture goes back to the device and takes the place of the caller's
        // result.
        local.switchToOpencl();
        std::swap(*buffer, local);
    }
    return true;
}

bool GlareFilter::setThetaPerPix(ImageBuffer* buffer) const
{
    // A result without an instrument (read from a file, made by a filter)
    // counts as one from another camera.
    const auto* cam = buffer ? dynamic_cast<const IdealRectCamInstrument*>(buffer->instrument.get()) : nullptr;
    // The cast alone would also let derived camera classes through; the type name narrows it to
    // the one class.
    if (!cam || cam->typeName() != "idealrectcam") {
        GABLE_LOG_WARN("::filter : hv-glare only works with idealrectcam instrument ");
        return false;
    }
    const float w = cam->m_sensorWidth;
    const float a = cam->m_aspectRatio;
    const float f = cam->m_focalLength;
    const int n = cam->resolution().second;
    // w / a is the sensor height, so this is the vertical field of view, matching the division by
    // the number of rows. Width 36, aspect 1.5 and focal length 50 give 27 degrees; over 1000 rows
    // that is 0.027 degrees per pixel.
    const float fov = static_cast<float>(2.0 * std::atan(0.5 * static_cast<double>(w) / static_cast<double>(a * f)));
    thetaPerPix = fov * 57.29578f / static_cast<float>(n);
    // A result resized after rendering has rows that each span rowScale of
    // the camera's rows (a PSF of the camera's own pixel angle would spread
    // the glare of a halved picture over half the angle it should).
    if (buffer->rowScale != 1.0 && std::isfinite(buffer->rowScale) && buffer->rowScale > 0.0)
        thetaPerPix = static_cast<float>(static_cast<double>(thetaPerPix) * buffer->rowScale);
    return true;
}

// Copies the pixels that cause glare and leaves the others black. If a channel has no storage, the
// picture stays black and adds no glare.
void GlareFilter::thresholdImageCPU(ImageBuffer* buffer, cv::Mat& out) const
{
    const int W = buffer->width, H = buffer->height;
    const PixBuffer<float>* px = buffer->writableChannel("X");
    const PixBuffer<float>* py = buffer->writableChannel("Y");
    const PixBuffer<float>* pz = buffer->writableChannel("Z");
    out = cv::Mat::zeros(H, W, CV_32FC3);
    if (!px || !py || !pz || !px->data || !py->data || !pz->data)
        return;
    double sum = 0.0;
    for (int y = 0; y < H; ++y) {
        const float* row = py->row(static_cast<uint32_t>(y));
        for (int x = 0; x < W; ++x)
            sum += row[x];
    }
    const uint32_t count = static_cast<uint32_t>(W) * static_cast<uint32_t>(H);
    // The threshold is a multiple of the mean Y: with a mean of 0.5 and a threshold of 10, only
    // pixels above 5 spread light. A threshold of 0 selects every pixel whose Y is above 0.
    const float t = static_cast<float>(sum / count * threshold);
    out.forEach<cv::Vec3f>([&](cv::Vec3f& v, const int* pos) {
        const uint32_t y = static_cast<uint32_t>(pos[0]), x = static_cast<uint32_t>(pos[1]);
        const float Y = py->row(y)[x];
        // The whole pixel is taken, not just the part above the threshold.
        if (Y > t)
            v = cv::Vec3f(px->row(y)[x], Y, pz->row(y)[x]);
    });
}

// Convolves the bright pixels with the PSF and adds the outcome to the picture. The picture is
// read for the source first and changed only in the last loop, so a failing convolution leaves its
// colours intact.
bool GlareFilter::filterCPU(ImageBuffer* buffer, cv::Mat& psf) const
{
    const int W = buffer->width, H = buffer->height;
    cv::Mat source;
    thresholdImageCPU(buffer, source);
    cv::Mat glare(H, W, CV_32FC3);
    // Only a dispersive PSF has three components. filter2D takes a single-channel kernel, so X, Y
    // and Z are then split and convolved each with its own.
    if (dispersion && luminance != Photopic && psf.channels() == 3) {
        std::vector<cv::Mat> p, s, g(3);
        cv::split(psf, p);
        cv::split(source, s);
        for (int c = 0; c < 3; ++c) {
            g[c] = cv::Mat::zeros(H, W, CV_32F);
            // Beyond the border the source counts as black, so no light enters from outside the
            // picture.
            cv::filter2D(s[c], g[c], -1, p[c], cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        }
        cv::merge(g, glare);
    } else {
        // Converting in place is possible because getPSF returns a matrix of its own, not one of
        // the cached ones.
        psf.convertTo(psf, CV_32F, 1, 0);
        cv::filter2D(source, glare, -1, psf, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    }
    PixBuffer<float>* px = buffer->writableChannel("X");
    PixBuffer<float>* py = buffer->writableChannel("Y");
    PixBuffer<float>* pz = buffer->writableChannel("Z");
    if (!px || !py || !pz || !px->data || !py->data || !pz->data)
        return true;
    // The glare is added on top; the bright pixels keep their own light as well.
    glare.forEach<cv::Vec3f>([&](const cv::Vec3f& v, const int* pos) {
        const uint32_t y = static_cast<uint32_t>(pos[0]), x = static_cast<uint32_t>(pos[1]);
        px->row(y)[x] += v[0];
        py->row(y)[x] += v[1];
        pz->row(y)[x] += v[2];
    });
    return true;
}

// ---------------------------------------------------------------------------
// Point-spread functions

PSFHandler* PSFHandler::pinstance_ = nullptr;
// Guards the creation of the instance and the cached matrices alike. It is not recursive, so code
// that runs inside getPSF must not call GetInstance.
std::mutex PSFHandler::mutex_;

// Row k belongs to wavelengthsNm[k] and to channel k of the dispersive f3Mat; the columns weight
// the halo in X, Y and Z. The three must keep the same order.
const float PSFHandler::xyzWeights[10][3] = {
    {0.002921f, 0.000241f, 0.01517f},  {0.064678f, 0.003622f, 0.317733f}, {0.096991f, 0.029451f, 0.559822f},
    {0.02342f, 0.15258f, 0.154826f},   {0.127231f, 0.35195f, 0.015531f},  {0.341315f, 0.330875f, 0.000685f},
    {0.314463f, 0.156899f, 0.000011f}, {0.086376f, 0.034975f, 0.f},       {0.006594f, 0.003469f, 0.f},
    {0.00014f, 0.00015f, 0.f}};

// The four weights belong to f0, f1, f2 and the halo f3, in that order, and add up to 1 for each
// range. Photopic has no halo, hence its last 0.
PSFHandler::PSFHandler()
{
    luminanceWeights[Scotopic] = {0.282f, 0.478f, 0.207f, 0.033f};
    luminanceWeights[Mesopic] = {0.368f, 0.478f, 0.138f, 0.016f};
    luminanceWeights[Photopic] = {0.384f, 0.478f, 0.138f, 0.f};
}

// Creates the handler on the first call; the lock keeps two threads from making one each.
PSFHandler* PSFHandler::GetInstance()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!pinstance_)
        pinstance_ = new PSFHandler();
    return pinstance_;
}

namespace {

// The angular interval [theta1, theta2] (degrees) of a PSF pixel: its
// distance from the centre in pixels times the pixel angle, one pixel wide.
struct Ring
{
    double theta1, theta2;
};

// The pixel 3 rows and 4 columns from the centre has distance 5; at 0.027 degrees per pixel its
// interval is 0.135 to 0.162. The centre pixel starts at 0.
inline Ring ringOf(const int* pos, int centre, double delta)
{
    const int di = pos[0] - centre, dj = pos[1] - centre;
    const double r = std::sqrt(static_cast<double>(di * di + dj * dj));
    const double t1 = r * delta;
    return {t1, t1 + delta};
}

} // namespace

// Fills the three terms that depend only on size and pixel angle. Each value is a difference of
// antiderivatives at the two ends of the ring, so a peak narrower than a pixel is still counted in
// full.
void PSFHandler::buildF0F1F2()
{
    const int n = static_cast<int>(psfSize);
    const int c = (n - 1) / 2;
    const double delta = static_cast<double>(cachedThetaPerPix);
    f0f1f2Mat = cv::Mat::zeros(n, n, CV_64FC3);
    f0f1f2Mat.forEach<cv::Vec3d>([&](cv::Vec3d& v, const int* pos) {
        const Ring r = ringOf(pos, c, delta);
        v[0] = 46083.80012354341 * (std::erf(50.0 * r.theta2) - std::erf(50.0 * r.theta1));
        const double a2 = r.theta2 + 0.02, a1 = r.theta1 + 0.02;
        // The offset of 0.02 degrees keeps both quotients finite at the centre, where theta1 is 0.
        v[1] = -10.455 * (1.0 / (a2 * a2) - 1.0 / (a1 * a1));
        v[2] = -72.37 * (1.0 / a2 - 1.0 / a1);
    });
    ++builds.f0f1f2;
}

// Fills the halo term, a ring of light around the source for each of ten wavelengths. The number
// of channels of f3Mat follows the dispersion flag, and getPSF picks its branch by the same flag.
void PSFHandler::buildF3()
{
    const int n = static_cast<int>(psfSize);
    const int c = (n - 1) / 2;
    const double delta = static_cast<double>(cachedThetaPerPix);
    auto halo = [delta, c](const int* pos, double* out) {
        const Ring r = ringOf(pos, c, delta);
        for (int k = 0; k < 10; ++k) {
            const double lambda = static_cast<double>(wavelengthsNm[k]);
            // The radius of the ring in degrees grows with the wavelength; 568 nm would give 3
            // degrees. This is what separates the colours.
            const double shift = 0.00528169014084507 * lambda;
            out[k] = (219925.36 / lambda) * (std::erf(r.theta2 - shift) - std::erf(r.theta1 - shift));
        }
    };
    // Ten doubles per pixel: a picture 1920 wide has a PSF of 3841 by 3841, and this matrix alone
    // takes about 1.18 GB.
    if (cachedDispersion != 0) {
        f3Mat = cv::Mat::zeros(n, n, CV_64FC(10));
        f3Mat.forEach<cv::Vec<double, 10>>([&](cv::Vec<double, 10>& v, const int* pos) { halo(pos, v.val); });
    } else {
        f3Mat = cv::Mat::zeros(n, n, CV_64FC1);
        f3Mat.forEach<double>([&](double& v, const int* pos) {
            double h[10];
            halo(pos, h);
            double s = 0.0;
            for (double x : h)
                s += x;
            // Without dispersion the ten rings are averaged into one channel.
            v = 0.1 * s;
        });
    }
    ++builds.f3;
}

// Draws count streaks of random brightness through the centre of a mask that getPSF has set to
// zero. The mask later multiplies PSF terms, which breaks their smooth rings into rays.
void PSFHandler::buildFlare(cv::Mat& flare, unsigned int count)
{
    const int n = flare.cols;
    int thickness = static_cast<int>(std::ceil(0.002 * n));
    if (thickness == 0)
        thickness = 1;
    // n is odd, so this is the centre pixel: 1920 for n = 3841.
    const double c = static_cast<double>(static_cast<unsigned>(0.5 * n));
    // Half the diagonal of the square, so the streaks reach into the corners.
    const double L = static_cast<double>(static_cast<unsigned>(std::ceil(n / 1.4142135623730951)));
    for (unsigned int k = 0; k < count; ++k) {
        // Half a turn is enough, since each line runs to both sides of the centre; 200 streaks lie
        // 0.9 degrees apart.
        const double a = k * M_PI / count;
        // The low 15 bits give a brightness from 0 to 1, both included.
        const double v = static_cast<double>(streakRandom() & 0x7fff) / 32767.0;
        const cv::Point p1(static_cast<int>(c + L * std::cos(a)), static_cast<int>(c + L * std::sin(a)));
        const cv::Point p2(static_cast<int>(c - L * std::cos(a)), static_cast<int>(c - L * std::sin(a)));
        cv::line(flare, p1, p2, cv::Scalar(v), thickness, cv::LINE_AA, 0);
    }
    // The negated test also catches a NaN mean, before the division by m.
    const double m = cv::mean(flare)[0];
    if (!(m > 0.0)) {
        // No streak has any weight: the mask leaves the light as it is.
        flare.setTo(cv::Scalar(1.0));
        return;
    }
    flare.convertTo(flare, -1, 1.0 / m, 0);
    // The window grows with the mask but is never below 3: n = 3841 gives 39.
    const int s = std::max(3, static_cast<int>(n / 200.0 * 2 + 1));
    cv::Mat box;
    cv::boxFilter(flare, box, -1, cv::Size(s, s), cv::Point(-1, -1), true, cv::BORDER_REFLECT);
    // Far from the centre the streaks are further apart than the box is
    // wide: where the local mean is 0 there is no streak to even out, and
    // the mask is 0 there rather than a division by zero.
    flare.forEach<double>([&](double& v, const int* pos) {
        const double b = box.at<double>(pos[1], pos[0]);
        v = b > 0.0 ? v / b : 0.0;
    });
}

// Returns a normalised PSF for the filter's settings. It compares them with those of the previous
// call, rebuilds only the cached terms they affect, then mixes the terms by luminance range and
// age. The lock is held throughout, as filters with other settings use the same caches.
cv::Mat PSFHandler::getPSF(const GlareFilter* filter, ImageBuffer* buffer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A reach of W pixels to either side lets light from one edge of a row arrive at the other.
    // The size is odd, so there is a centre pixel.
    const uint32_t N = 2u * static_cast<uint32_t>(std::max(buffer->width, 0)) + 1u;
    const bool S = N != psfSize;
    // Written as a negated equality so that a NaN angle counts as a change.
    const bool T = !(filter->thetaPerPix == cachedThetaPerPix);
    const signed char dispersion = filter->dispersion ? 1 : 0;
    const bool D = dispersion != cachedDispersion;
    const LumRange Lnew = filter->luminance;
    // Photopic calls build no masks, so those at hand may belong to an older size or angle;
    // leaving photopic therefore rebuilds them. A change between scotopic and mesopic needs new
    // weights only.
    const bool C = Lnew != cachedLuminance && cachedLuminance == Photopic;
    psfSize = N;
    cachedThetaPerPix = filter->thetaPerPix;
    cachedDispersion = dispersion;
    cachedLuminance = Lnew;

    const int n = static_cast<int>(N);
    bool masks = false;
    if (Lnew != Photopic && (S || T || C)) {
        flareMat1 = cv::Mat::zeros(n, n, CV_64FC1);
        flareMat2 = cv::Mat::zeros(n, n, CV_64FC1);
        // Seeding anew gives the same streaks on each rebuild, so equal settings give equal
        // pictures. The second mask continues the sequence and therefore differs from the first.
        streakRandom.seed(streakSeed);
        buildFlare(flareMat1, 200);
        buildFlare(flareMat2, 200);
        ++builds.flare;
        masks = true;
    }
    if (S || T)
        buildF0F1F2();
    // The halo follows size and angle through masks: photopic calls do not use it, and leaving
    // photopic sets masks.
    if (D || masks)
        buildF3();

    // A copy, so the age correction below does not touch the table.
    std::array<float, 4> w = luminanceWeights.at(Lnew);
    const uint32_t age = filter->age;
    // Age moves weight from the central peak f0 to the wide term f2. At 20 years u is 0.0011, at
    // 70 it is 0.166; for mesopic w[0] reaches 0 from 86 years on. At 120 the fourth power is
    // 207360000, which still fits 32 bits.
    const float u = static_cast<float>(static_cast<double>(age * age * age * age) * 6.9e-9);
    w[2] = w[2] + u;
    w[0] = std::max(0.f, w[0] - u);

    std::vector<cv::Mat> f;
    cv::split(f0f1f2Mat, f);
    cv::Mat psf;
    if (Lnew == Photopic) {
        // Each term is divided by its own sum first, so the weights are shares of the light and
        // not of the terms' raw sizes.
        psf = w[0] * f[0] / cv::sum(f[0])[0] + w[1] * f[1] / cv::sum(f[1])[0] + w[2] * f[2] / cv::sum(f[2])[0];
    } else if (cachedDispersion == 0) {
        // The veil and the halo get different streak masks, while the central peak stays unmasked.
        cv::Mat veil = w[1] * f[1] / cv::sum(f[1])[0] + w[2] * f[2] / cv::sum(f[2])[0];
        cv::Mat halo = w[3] * f3Mat / cv::sum(f3Mat)[0];
        psf = w[0] * f[0] / cv::sum(f[0])[0] + flareMat1.mul(veil) + flareMat2.mul(halo);
    } else {
        std::vector<cv::Mat> h;
        cv::split(f3Mat, h);
        psf = cv::Mat::zeros(n, n, CV_64FC3);
        const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
        psf.forEach<cv::Vec3d>([&](cv::Vec3d& v, const int* pos) {
            const int i = pos[0], j = pos[1];
            // The part common to X, Y and Z; only the halo added below differs between them and
            // brings in colour.
            const double b =
                (w0 * f[0].at<double>(i, j) + w1 * f[1].at<double>(i, j) + w2 * f[2].at<double>(i, j)) *
                flareMat1.at<double>(i, j);
            double x = b, y = b, z = b;
            const double m2 = flareMat2.at<double>(i, j);
            for (int k = 0; k < 10; ++k) {
                const double hk = w3 * h[k].at<double>(i, j) * m2;
                x += hk * xyzWeights[k][0];
                y += hk * xyzWeights[k][1];
                z += hk * xyzWeights[k][2];
            }
            v = cv::Vec3d(x, y, z);
        });
    }

    // The masks and the age weights change the total, so the PSF is scaled to a sum of 1 last of
    // all. With three components each sums to 1 by itself: the glare is coloured from place to
    // place, yet a source keeps its overall X, Y and Z.
    if (psf.channels() == 1) {
        psf *= 1.0 / cv::sum(psf)[0];
    } else {
        std::vector<cv::Mat> ch;
        cv::split(psf, ch);
        for (cv::Mat& m : ch)
            m *= 1.0 / cv::sum(m)[0];
        cv::merge(ch, psf);
    }
    // This matrix shares no memory with the caches, so the caller may use and change it after the
    // lock is gone.
    return psf;
}
