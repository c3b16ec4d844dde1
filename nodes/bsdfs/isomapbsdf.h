#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/abstractbsdf.h"

class RusinkiewiczTableBsdf;

// An isotropic surface measured as hemispherical images (type "isomap"):
// each image child shows, for one angle of incidence ("thetas", degrees,
// matched to the images by position), the spectral value scattered into
// every outgoing direction of the upper hemisphere, drawn as a disc whose
// radius 1 is 88 degrees from the normal. Preparation turns the images into
// an internal Rusinkiewicz table (32 primaries of 12.5 nm over 380 to
// 780 nm) and every rendering question is answered by that table.
class IsoMapBsdf : public DeclaredNode<IsoMapBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "isomap";
    static constexpr unsigned primaryCount = 32;
    // An angle no row gave (unreadable or negative): preparation refuses it.
    static constexpr float missingTheta = -1.f;

    explicit IsoMapBsdf(const std::string& name);
    IsoMapBsdf(const IsoMapBsdf& other) = default;

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;

    // The peak wavelength of primary i, metres.
    static float primaryPeak(unsigned i) { return float(386.25e-9 + 12.5e-9 * double(i)); }

    std::vector<float> thetas;
    // Shared with copies; replaced by each preparation that gets as far as
    // finishing a table.
    mutable std::shared_ptr<RusinkiewiczTableBsdf> internalTable;
};
