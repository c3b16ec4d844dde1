#pragma once

#include <string>

#include "nodes/bsdfs/fluobsdf.h"
#include "nodes/bsdfs/orennayarbsdf.h"

class AbstractSpectrum;

// A fluorescent Oren-Nayar surface (type "fluo_oren_nayar"): the rough
// diffuse reflector of "oren_nayar" (its sampling, density, decay and alpha
// cut-out unchanged), whose reflected light is first passed through the
// fluorescent substance of "absorption" and "emission" as in
// "fluo_lambertian".
class FluorescentOrenNayarBsdf : public DeclaredNode<FluorescentOrenNayarBsdf, OrenNayarBsdf>
{
public:
    static constexpr const char* typeNameStatic = "fluo_oren_nayar";

    explicit FluorescentOrenNayarBsdf(const std::string& name);
    FluorescentOrenNayarBsdf(const FluorescentOrenNayarBsdf& other) = default;

    static void declareParameters(Declaration& d) { declareFluorescenceParameters(d); }

    // Binds "diffuse" and "sigma" as the Oren-Nayar BSDF does, and the two
    // spectra; false when any of the four is missing.
    bool prepareType(const PrepareData& data) const override;

    void multiply(StokesVectors* sv, const Bounce& bounce) const override;

    // The light of receptor r after the substance: emitted plus the
    // unabsorbed share in the diffuse colour.
    SSVec computeFluorescentDiffusion(StokesVectors* sv, const Bounce& bounce, unsigned long long r) const;

    mutable Fluorescence fluorescence;
    // Non-owning; null until prepared.
    mutable const AbstractSpectrum* absorption = nullptr;
    mutable const AbstractSpectrum* emission = nullptr;
};
