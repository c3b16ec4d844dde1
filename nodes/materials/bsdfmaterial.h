#pragma once

#include <string>

#include "nodes/materials/abstractmaterial.h"

// A material of two BSDF children (type "bsdf", read also as
// "tabulatedbsdf"): "brdf" for light reflected to the side it came from,
// "btdf" for light transmitted to the other side. The btdf describes the
// transmission as if it reflected, in the hemisphere of the known
// direction: what it samples there is mirrored to the other side, and a
// transmitted pair is evaluated, in density and value alike, with the
// transmitted direction mirrored back. A btdf that answers on the other
// side by itself (a Lambertian transmitter) is taken as it is. The two
// children are chosen in proportion to their decays. Both children may be empty; a material without them
// scatters nothing. The base member bsdf stays null, so light transport
// always calls this material's own slots.
class BsdfMaterial : public DeclaredNode<BsdfMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "bsdf";

    explicit BsdfMaterial(const std::string& name);
    BsdfMaterial(const BsdfMaterial& other) = default;

    // Binds brdf and btdf; never fails.
    bool prepareType(const PrepareData& data) const override;

    void sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const override;
    // The larger of brdf's and btdf's, and the choice between them.
    int drawNumbers() const override;
    float pdf(const Bounce& bounce, bool eyePath) const override;
    // The sum of the two decays, at most 1.
    float decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const override;
    void multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const override;
    SSVec dispersionPdfRatios(const Bounce& bounce) const override;
    // Light reaches the other side exactly when there is a btdf: the
    // connections of the tracers must cover the transmitted half too.
    bool hasZeroTransmission(const Bounce& bounce) const override;

    // The reflection share: 0 without brdf, 1 without btdf, else
    // dR / (dR + dT) of the two decays (0.5 when the sum is not positive).
    float refTransRatio(const Bounce& bounce, const Vec3f& direction, bool eyePath) const;

    // The vertex as the btdf answers a transmitted pair: with the direction
    // an eye path (eyePath) or a light path samples mirrored back (kept in
    // *scratch) when the btdf has a density there, else the vertex itself
    // (a btdf that transmits by itself). A btdf answers on one side at a
    // time.
    const Bounce& btdfAnswer(const Bounce& bounce, bool eyePath, Bounce* scratch) const;

    // Non-owning; null when the child is empty or not a BSDF.
    mutable const AbstractBsdf* brdf = nullptr;
    mutable const AbstractBsdf* btdf = nullptr;
};
