#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <unordered_map>
#include <array>

#include <opencv2/core.hpp>

#include "nodes/filters/abstractfilter.h"
#include "nodes/filters/spectraltohumanvision.h" // LumRange

// The glare a human eye sees around the bright parts of an XYZ result: the
// pixels whose Y lies far above the image's mean Y are spread with the
// eye's point-spread function (PSFHandler) and added to "X", "Y" and "Z".
// The PSF's angular scale comes from the result's ideal rectilinear camera.
// Raw results only; a result on the OpenCL device is filtered on a host
// copy that goes back to the device.
class GlareFilter : public DeclaredNode<GlareFilter, AbstractFilter>
{
public:
    static constexpr const char* typeNameStatic = "glare";
    explicit GlareFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;

    // thetaPerPix from the result's instrument (vertical field of view over
    // its row count); false, with a warning, when the instrument is missing
    // or not an ideal rectilinear camera.
    bool setThetaPerPix(ImageBuffer* buffer) const;
    // The glare sources: (X, Y, Z) where Y > threshold x mean Y, else 0.
    void thresholdImageCPU(ImageBuffer* buffer, cv::Mat& out) const;
    // Spreads the sources with the PSF and adds them to X, Y and Z. A
    // one-channel psf is converted to 32-bit floats in place.
    bool filterCPU(ImageBuffer* buffer, cv::Mat& psf) const;

    uint32_t age = 20;       // years; moves weight from the peak to the scatter
    bool dispersion = true;  // coloured halo (three-channel PSF) outside photopic vision
    LumRange luminance = Mesopic;
    double threshold = 10.0; // source threshold, in multiples of the mean Y
    // Degrees per pixel, written by every run (one run of a node at a time).
    mutable float thetaPerPix = 0.01f;
};

// The process-wide builder and cache of the eye's point-spread function
// (peak F0, veiling terms F1 and F2, wavelength-dependent halo F3, random
// radial streaks outside photopic vision). Components are rebuilt only when
// the size, the pixel angle, the dispersion flag or the way out of photopic
// vision asks for it; every call weights and normalises them into a new PSF.
class PSFHandler
{
public:
    static PSFHandler* GetInstance();

    // A new (2W + 1)-square PSF for a W-pixel-wide result with the filter's
    // settings; each channel sums to 1 (three channels, X Y Z, with
    // dispersion outside photopic vision, else one). Holds the handler's
    // lock throughout.
    cv::Mat getPSF(const GlareFilter* filter, ImageBuffer* buffer);

    void buildF0F1F2();
    void buildF3();
    // Draws `count` weighted lines through the centre of the zero matrix
    // and evens them out against their local box mean.
    void buildFlare(cv::Mat& flare, unsigned int count);

    // How often each component was rebuilt (for tests of the cache rules).
    struct BuildCounts
    {
        unsigned flare = 0; // one per mask pair
        unsigned f0f1f2 = 0;
        unsigned f3 = 0;
    };
    BuildCounts builds;

    cv::Mat f0f1f2Mat;
    cv::Mat f3Mat;
    cv::Mat flareMat1;
    cv::Mat flareMat2;
    uint32_t psfSize = 0;
    float cachedThetaPerPix = 0.f;
    LumRange cachedLuminance = Scotopic;
    signed char cachedDispersion = -1; // not yet known
    static constexpr uint32_t wavelengthsNm[10] = {380, 420, 460, 500, 540, 580, 620, 660, 700, 740};
    static const float xyzWeights[10][3];
    std::unordered_map<int32_t, std::array<float, 4>> luminanceWeights;

    // The streak weights' uniform source over 0..32767, private so that
    // other users of a random generator do not shift it, and seeded afresh
    // for every pair of masks: equal requests give equal masks.
    static constexpr std::minstd_rand::result_type streakSeed = 1;
    std::minstd_rand streakRandom{streakSeed};

private:
    PSFHandler();
    static PSFHandler* pinstance_;
    static std::mutex mutex_;
};
