#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "distributions/discretedistribution.h"
#include "nodes/bsdfs/abstractbsdf.h"

namespace GableIO {
class Reader;
}
class AbstractSpectrum;

// A BSDF given as matrices over an "igloo" grid of the hemisphere (type
// "igloomatrix"): rings of polar angle (bounds `theta`, degrees, 0 to 90),
// ring r cut into numPhi[r] patches of equal azimuth, patch 0 of a ring
// centred on the tangent x axis. Patches are numbered ring by ring; a
// direction below the surface is placed by |cos theta|. The default grid is
// the 145-patch full basis (9 rings).
//
// Three matrices, each empty or N x N x P floats (N patches, P primaries,
// the spectrum list children "primary..."): transmission, reflection on the
// front, reflection on the back (empty: as the front). Element
// (i N + j) P + p is the BSDF value per steradian of primary p for the
// light-side patch i and the eye-side patch j; the spectral value of a pair
// is the sum over the primaries of the element times the primary.
//
// Preparation leaves the parameter matrices as given and builds the
// matrices rendering reads beside them: columns turned by half a turn of
// azimuth (a document's column patch faces the opposite way of ours),
// symmetric in the two patches and without negative values.
class IglooMatrixBsdf : public DeclaredNode<IglooMatrixBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "igloomatrix";

    // Which prepared matrix a view stands for.
    enum class View : uint8_t { None, Btdf, BrdfFront, BrdfBack };

    explicit IglooMatrixBsdf(const std::string& name);
    IglooMatrixBsdf(const IglooMatrixBsdf& other) = default;

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    // The older element layout first (flist, ilist and spectrum elements
    // with a "theta" list); otherwise the element is read again the current
    // way from where it started.
    bool readFromScene(GableIO::Reader* reader) override;
    bool readLegacy(GableIO::Reader* reader);

    bool prepareType(const PrepareData& data) const override;
    bool initAndCheckData() const;
    void unpermuteValues() const;
    void makeValuesPhysical() const;
    void buildDistributions(const PrepareData& data) const;

    uint32_t tangentSpaceToPatchIndex(const Vec3f& v) const;
    uint32_t tangentSpaceToRS(const Vec3f& v, uint32_t* ring, uint32_t* patch) const;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;

    // The prepared matrix of a view, or null.
    const std::vector<float>* matrix(View view) const;

    std::vector<float> theta{0.f, 5.f, 15.f, 25.f, 35.f, 45.f, 55.f, 65.f, 75.f, 90.f};
    std::vector<uint32_t> numPhi{1, 8, 16, 20, 24, 24, 24, 16, 12};
    std::vector<float> btdf = std::vector<float>(145 * 145, 0.f);
    std::vector<float> brdfFront = std::vector<float>(145 * 145, 0.15915494f);
    std::vector<float> brdfBack = std::vector<float>(145 * 145, 0.f);

    // Prepared.
    mutable uint32_t ringCount = 0;
    mutable uint32_t patchCount = 0;
    mutable std::vector<uint32_t> ringFirstPatch;
    mutable std::vector<float> ringCos2;
    mutable std::vector<float> transmittedWeight;
    mutable std::vector<DiscreteDistribution<void>> frontRingDistributions;
    mutable std::vector<DiscreteDistribution<void>> frontPatchDistributions;
    mutable std::vector<DiscreteDistribution<void>> backRingDistributions;
    mutable std::vector<DiscreteDistribution<void>> backPatchDistributions;
    mutable View btdfView = View::None;
    mutable View brdfFrontView = View::None;
    mutable View brdfBackView = View::None;
    // The matrices rendering reads: the parameters unpermuted and made
    // physical.
    mutable std::vector<float> preparedBtdf;
    mutable std::vector<float> preparedBrdfFront;
    mutable std::vector<float> preparedBrdfBack;
    // The effective primaries (links followed), in list order.
    mutable std::vector<std::shared_ptr<const AbstractSpectrum>> primaries;

private:
    bool frontSide(const Bounce& bounce, const Vec3f& v) const { return (v.z > 0.f) != bounce.hasFlag(Bounce::BackFace); }
    // The ring and patch distributions of the side of v.
    const std::vector<DiscreteDistribution<void>>& ringsOf(const Bounce& b, const Vec3f& v) const;
    const std::vector<DiscreteDistribution<void>>& patchesOf(const Bounce& b, const Vec3f& v) const;
};
