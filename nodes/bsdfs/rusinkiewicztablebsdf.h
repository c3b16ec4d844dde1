#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/bsdfs/cosinedrawtable.h"
#include "nodes/bsdfs/hsdf.h"

namespace GableIO {
class Reader;
}
class AbstractSpectrum;
class DrawChoices;

// A measured or captured BSDF (type "rusinkiewicztable") tabulated in the
// half-vector / difference-vector parameterisation: a pair of directions,
// both folded onto the upper hemisphere, gives the half vector h (their
// normalised sum) and the difference vector d (the second direction in a
// frame built on h). One hemispherical table over d is kept per cell of a
// grid over h (rings at thetaH, numPhiH cells per ring, symmetry phiHSym);
// the difference tables have numPhiD cells per ring on rings evenly spaced
// in theta_d and repeat every half turn. Each table carries one channel per
// primary spectrum (the spectrum list children "primary..."), so the value
// at a wavelength is the weighted sum of the primaries there.
//
// The same class describes reflection (sideSign +1: both directions on one
// side) and transmission (sideSign -1: one direction on each side).
//
// Tables come either from the parameters (the flat "values" list: for each
// half-vector ring and cell, each difference ring and cell, each primary)
// or by sparse accumulation of samples (startSparse, addSparse,
// finishSparse), after which the node is prepared like any other.
class RusinkiewiczTableBsdf : public DeclaredNode<RusinkiewiczTableBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "rusinkiewicztable";
    // getPackedValues gathers the channel weights of one lookup on the stack.
    static constexpr unsigned maxPrimaries = 256;
    // Largest number of half-vector or difference cells a table may declare;
    // keeps a document's counts from driving unbounded allocations.
    static constexpr uint64_t maxCells = uint64_t(1) << 24;

    using SpectrumList = std::vector<std::shared_ptr<const AbstractSpectrum>>;

    explicit RusinkiewiczTableBsdf(const std::string& name);
    RusinkiewiczTableBsdf(const RusinkiewiczTableBsdf& other) = default;

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    // The older element layout first; when that does not fit, the element is
    // read again the current way from where it started.
    bool readFromScene(GableIO::Reader* reader) override;
    bool readLegacy(GableIO::Reader* reader);
    // The consistency of knots, cell counts and difference tables (logged at
    // warning level for the knots).
    bool isValid() const;

    bool prepareType(const PrepareData& data) const override;

    // --- sparse filling ------------------------------------------------------
    static std::shared_ptr<RusinkiewiczTableBsdf> startSparse(const std::string& name, const SpectrumList& primaries,
                                                              unsigned thetaHCount, unsigned phiHScale, int symmetry,
                                                              float thetaHPower, unsigned thetaDCount,
                                                              unsigned phiDScale);
    // One sample: two tangent-space unit directions and one value per primary.
    void addSparse(const Vec3f& in, const Vec3f& out, const float* values);
    // Closes sparse filling: cells that received nothing are interpolated
    // from their neighbours in azimuth, then whole rings from the rings
    // around them. False when no sample reached any cell (nothing to fill
    // from: the table is black) or the grid was not set up for filling.
    bool finishSparse();

    // --- evaluation ----------------------------------------------------------
    // One weight per primary (values must hold as many); false, with zero
    // weights, for a pair on the wrong sides of the surface.
    bool getValues(float* values, const Vec3f& in, const Vec3f& out) const;
    SSVec getPackedValues(uint32_t packet, const Vec3f& in, const Vec3f& out) const;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& in, const Vec3f& out, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;

    // Knots of the half-vector rings, as 1 - cos(theta_h), from 0 to 1.
    std::vector<float> thetaH{0.f, 1.f};
    mutable Hsdf halfHsdf;
    mutable std::vector<Hsdf> diffHsdfs;
    std::vector<uint32_t> numPhiH{1u, 1u};
    std::vector<uint32_t> numPhiD{1u, 1u};
    int32_t phiHSym = 1;
    float sideSign = 1.f;
    std::vector<float> values;
    mutable std::vector<float> decayTable;
    mutable uint32_t decayThetaCount = 0;
    mutable uint32_t decayPhiCount = 0;
    // The effective primaries (links followed), in list order, as the
    // difference tables' channels were prepared with.
    mutable SpectrumList primaries;
    // Directions drawn after the value times the cosine: of kLt from kEt on
    // eye paths, of kEt from kLt on light paths (folded onto z >= 0).
    mutable CosineDrawTable eyeDraw;
    mutable CosineDrawTable lightDraw;
    // Whether the difference tables share one layout (as the table's own
    // filling makes them), so that a look-up places its difference vector
    // once for all of them; set by prepare.
    mutable bool diffLayoutShared = false;
    // The share of draws made through the half-vector table instead, which
    // follows lobes narrower than the cosine tables' cells.
    static constexpr double halfVectorShare = 0.05;

private:
    // The draw of a reflected direction about a half vector from the
    // half-vector table, and its density.
    void sampleHalfVector(Bounce* bounce, AbstractSampler* sampler, DrawChoices& choices) const;
    float halfVectorPdf(const Vec3f& from, const Vec3f& to) const;
    bool buildCosineDraws() const;
    // Checks 1 to 4 of isValid: what the table walk and the sampling rely on.
    bool isLayoutValid() const;
    void estimateDecay(const PrepareData& data) const;
};
