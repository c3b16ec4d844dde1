#pragma once

#include <array>
#include <vector>

#include "distributions/tabledistribution1d.h"
#include "nodes/media/abstractmedium.h"

class AbstractDielectricFunc;
class Colloid;
struct RendererControl;

// A host material with particles suspended in it (type "mie"): the
// dielectric function child "Host" gives the host's optical constants, the
// list children of class "colloid" (prefix "particle") the particle
// populations. Preparation evaluates the medium over 1024 wavelength bins,
// in 64 slices of 16 bins run on the preparation thread pool, into tables
// of index, absorption and scattering coefficient and one wavelength-averaged
// phase distribution over x = (1 - cos theta) / 2; rendering only looks the
// tables up.
//
// Bin layout: bin b = lane * 128 + slot is stored at slot * 8 + lane, so a
// packet's eight lanes are adjacent; table index i is evaluated at the
// wavelength position (i & 7) * 2^29 + (i >> 3) * 2^22 + 2^21.
//
// Without colloids the medium behaves as its host, scatters nothing and
// keeps the uniform phase distribution.
class MieMedium : public DeclaredNode<MieMedium, AbstractMedium>
{
public:
    static constexpr const char* typeNameStatic = "mie";
    static constexpr unsigned int binCount = 1024;
    static constexpr unsigned int sliceBins = 16;
    static constexpr unsigned int angleCount = 184;
    using Table = std::array<float, binCount>;

    explicit MieMedium(const std::string& name);

    // False when "Host" holds no dielectric function, when the colloids'
    // densities sum above 1 (with a message), or when the renderer asked to
    // stop before every bin was evaluated.
    bool prepareType(const PrepareData& data) const override;
    // Fills table indices first..last (both included) from the host and the
    // colloids; false when the renderer asks to stop. A preparation job.
    bool prepareWavelengthSlice(const RendererControl& control, const std::vector<float>& cosines,
                                unsigned long long first, unsigned long long last) const;

    float n(unsigned int w) const override { return m_index[binOf(w)]; }
    float a(unsigned int w) const override { return m_absorption[binOf(w)]; }
    float k(unsigned int w) const override;
    SSVec packedN(unsigned int code) const override { return row(m_index, code); }
    SSVec packedA(unsigned int code) const override { return row(m_absorption, code); }
    SSVec packedK(unsigned int code) const override;
    SSVec packedScattering(unsigned int code) const override { return row(m_scattering, code); }
    // The lead lane's coefficient when the packet's coefficients differ,
    // otherwise their common value.
    float scatterProbaDensity(unsigned int code) const override;
    float averageN() const override { return average(m_index); }
    float averageAbsorbance() const override { return average(m_absorption); }
    bool isDispersive() const override { return true; }
    bool isColoring() const override { return true; }
    // Whether any bin scatters: the tracers' connections through the medium
    // then weigh its chance of scattering on the way, as its free flights
    // do.
    bool isScattering() const override { return m_scatters; }

    // Zero vectors (zero axes) for a negative, NaN or infinite distance;
    // otherwise only the lead lane when the packet's scattering differs, and
    // exp(-(a + s) d) per lane.
    void attenuate(StokesVectors* sv, float d) const override;
    Vec3f sampleScatterPdf(AbstractSampler* sampler, const Vec3f& direction, unsigned int code) const override;
    float scatterPdf(const Vec3f& a, const Vec3f& b, unsigned int code) const override;
    void multiplyScatterVbsdf(StokesVectors* sv, const Vec3f& kL, const Vec3f& kE) const override;
    void multDispersionPdfRatios(StokesVectors* sv, unsigned int code) const override;
    void multPassthroughSlaveWlFactors(StokesVectors* sv, float d, unsigned int code) const override;

    // The fraction of the volume left to the host: 1 minus the colloids'
    // densities (1 without colloids).
    float volumeDensity() const;

    // Table index of a scalar wavelength position, and of lane 0 of a packet.
    static unsigned int binOf(unsigned int w) { return ((w >> 22) & 127u) * 8u + (w >> 29); }
    static unsigned int rowOf(unsigned int code) { return ((code >> 22) & 127u) * 8u; }
    // The wavelength position at which table index i is evaluated.
    static unsigned int binCentre(unsigned int i) { return (i & 7u) * (1u << 29) + (i >> 3) * (1u << 22) + (1u << 21); }

private:
    static SSVec row(const Table& t, unsigned int code) { return SSVec(t.data() + rowOf(code)); }
    static float average(const Table& t);
    // The one-hot vector of the lead lane when the packet's scattering
    // differs between lanes; false (nothing to drop) otherwise.
    bool leadLaneOnly(unsigned int code, SSVec* oneHot) const;

    alignas(32) mutable Table m_index{};
    alignas(32) mutable Table m_absorption{};
    alignas(32) mutable Table m_scattering{};
    mutable TableDistribution1DEx m_phase;
    mutable bool m_scatters = false;
    mutable float m_lo = 0.f;
    mutable float m_hi = 0.f;
    mutable const AbstractDielectricFunc* m_host = nullptr;
    mutable std::vector<const Colloid*> m_colloids;
    // Per angle of the preparation grid, the phase values of every bin;
    // filled by the slices, empty outside preparation.
    mutable std::vector<std::array<float, binCount>> m_angular;
};
