#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/bsdfs/fluorescence.h"

class AbstractSpectrum;

// A fluorescent Lambertian surface (type "fluo_lambertian"): diffuse
// reflection in the colour of the spectrum "diffusion", less the share c a
// absorbed by the fluorescent substance ("absorption" a, scaled by the
// "concentrationParameter" c), of which the "quantumYield" is emitted again
// with the shape of the spectrum "emission" across the packet's bands.
// Depolarising; cosine-weighted sampling.
class FluoBsdf : public DeclaredNode<FluoBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "fluo_lambertian";

    explicit FluoBsdf(const std::string& name);
    FluoBsdf(const FluoBsdf& other) = default;

    static void declareParameters(Declaration& d);

    // Binds the three spectra and forms the bands; false when any is
    // missing.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce&) const override { return true; }
    bool isPureSpecular(const Bounce&) const override { return false; }
    bool mayHavePassthrough(bool) const override { return false; }
    float passthroughProba(const Bounce&, const Vec3f&) const override { return 0.f; }

    // The fluorescence state; the two parameters live in it.
    mutable Fluorescence fluorescence;
    // Non-owning; null until prepared.
    mutable const AbstractSpectrum* absorption = nullptr;
    mutable const AbstractSpectrum* emission = nullptr;
    mutable const AbstractSpectrum* diffusion = nullptr;
};

// The two parameters of the fluorescent types, shares from 0 to 1 of the
// node: a number outside that range is taken at its nearest end, with a
// warning naming the node and the parameter (a yield above 1 would emit
// more light than the surface absorbs, a negative one take light away); a
// value that is no finite number stores 0 and returns false.
bool assignFluorescenceParameter(const AbstractSceneNode& node, const char* parameter, float* field,
                                 const GableTypes::Value& value);

// Declares "concentrationParameter" and "quantumYield" of a node whose
// member `fluorescence` holds them.
template <class Node>
void declareFluorescenceParameters(NodeDeclaration<Node>& d)
{
    d.customValue(Parameter(Parameter::Real_t{}, "concentrationParameter", 1.0, 0.0, 1.0, 3),
                  [](const Node& b, Parameter& p) { p.assignReal(b.fluorescence.concentration); },
                  [](Node& b, const GableTypes::Value& v) {
                      return assignFluorescenceParameter(b, "concentrationParameter", &b.fluorescence.concentration, v);
                  });
    d.customValue(Parameter(Parameter::Real_t{}, "quantumYield", 0.0, 0.0, 1.0, 3),
                  [](const Node& b, Parameter& p) { p.assignReal(b.fluorescence.quantumYield); },
                  [](Node& b, const GableTypes::Value& v) {
                      return assignFluorescenceParameter(b, "quantumYield", &b.fluorescence.quantumYield, v);
                  });
}
