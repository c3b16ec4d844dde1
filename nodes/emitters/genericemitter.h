#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gabletypes/vec.h"
#include "nodes/emitters/abstractemitter.h"

class AbstractFilterShader;
class AbstractInterfaceLaw;
class AbstractSpectrum;

namespace GableIO {
class Reader;
}

// The base of the parametric emitters: how bright the surface is (a metric,
// a quantity and a value), its colour (the base spectrum, child "base", a
// D65 preset by default) and, through distribFunction, the angular
// distribution that each kind supplies.
//
// The radiance along kE is distribFunction * emissionFactor(area) * base
// spectrum, where emissionFactor turns the photometric setting into a
// factor of the base spectrum: under "lumflux" all surfaces of the material
// on an instance emit `value` lumens together, under "lumemit" value lm/m^2,
// and so on (see emissionFactor).
//
// The child "posmod" (class "filtershader", a constant 1 by default) scales
// the emission over the surface; the optional child "filter" (class
// "intlaw", empty by default) is a polarising filter the light leaves
// through: the law is evaluated as a transmission between two media of the
// index on the side of kE, and the first column of its Mueller matrix
// applied to the unpolarised emission.
class GenericEmitter : public AbstractEmitter
{
public:
    enum EmitterMetric : int32_t { Custom = 0, BaseSpectrum = 1 };
    enum EmitterQuantity : int32_t { LumFlux = 0, LumEmit = 1, EnerFlux = 2, EnerEmit = 3, Luminance = 4, EnerRad = 5 };
    enum BaseQuantity : int32_t { SpecFlux = 0, SpecEmit = 1, SpecRad = 2 };
    static constexpr float maxValue = 1e20f;

    explicit GenericEmitter(const std::string& name);

    ParameterList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    // False without a base spectrum or position modulation.
    bool prepareType(const PrepareData& data) const override;

    void addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const override;
    // The base spectrum times the position modulation, and the emission
    // factor of the vertex's area; no split behind a filter.
    bool pointEmission(const Bounce& bounce, PointEmission* out) const override;
    // distribFunction.
    float angularFactor(const Bounce& bounce) const override;
    bool isNonZero(const ShaderContext& ctx) const override;
    float approxImportance(float area) const override;
    float approxPower(float area) const override;
    float approxLuminousEmittance(float area) const override;
    bool polarized() const override;

    // The angular distribution of the radiance per unit exitance along the
    // vertex's kE: its integral against cos(theta) d(omega) over the
    // emitting hemisphere is 1 for the spread kinds; 0 outside the support.
    virtual float distribFunction(const Bounce& bounce) const = 0;

    // value / divisor of the quantity in force for a total emitting area
    // (m^2). 0 when that divisor is not a positive finite number (a base
    // spectrum without luminous power under a photometric quantity, an
    // area of 0 under a flux): such a surface emits nothing rather than
    // infinite or NaN radiance.
    float emissionFactor(float area) const;

    EmitterMetric metric() const { return m_metric; }
    EmitterQuantity quantity() const { return m_quantity; }
    BaseQuantity baseQuantity() const { return m_baseQuantity; }
    float value() const { return m_value; }
    const AbstractSpectrum* baseSpectrum() const { return m_baseSpectrum; }
    const AbstractFilterShader* positionModulation() const { return m_positionModulation; }
    const AbstractInterfaceLaw* filterLaw() const { return m_filterLaw; }

    // Reads an "emitter" element of type "generic" of documents older than
    // 5.6.2 (the angular kind in a nested "distribution" element, settings
    // also in nested "prm" elements) into the current emitter type; null
    // when no node results. Installed as the node reader's legacy hook.
    static std::shared_ptr<AbstractSceneNode> readLegacyEmitter(GableIO::Reader* reader);

protected:
    // mu n + sinTheta p / |p| (p as it is when its length is not positive):
    // a direction at polar cosine mu about the unit normal n, at the azimuth
    // of p, the part of a random direction across n.
    static GableMath::Vec3<float> aroundNormal(const GableMath::Vec3<float>& n, const GableMath::Vec3<float>& p,
                                               float mu, float sinTheta);
    // Whether a bell-shaped lobe about the normal of spread a = sigma^2
    // (exp(-theta^2 / a) or exp(-sin^2 theta / a)) is narrower than single
    // precision resolves: 2^-23 is 1 - mu^2 at the first float cosine below
    // 1, so below it the inverse of the sin^2 Gaussian's distribution,
    // sqrt(1 + a ln x), rounds ever more of its draws to the normal itself,
    // and the cosine of a direction carried through a tilted frame is off
    // by more than the lobe is wide. The kinds take such a spread for 0: the
    // Dirac beam along the normal, which only light paths carry. Includes 0;
    // false for a NaN.
    static bool isBeamBelowResolution(float a) { return a < 0x1p-23f; }
    // sin^2 theta of a tangent-space direction from its components across
    // the normal: near the normal they keep the precision that 1 - mu^2
    // loses (mu rounds to a multiple of 2^-24 there).
    static float sinSquaredAcross(const GableMath::Vec3<float>& t) { return t.x * t.x + t.y * t.y; }

private:
    // The kinds that offer radiance quantities (luminance, enerrad, specrad).
    bool isLambertian() const { return typeName() == "lambertian"; }

    EmitterMetric m_metric = Custom;
    BaseQuantity m_baseQuantity = SpecEmit;
    EmitterQuantity m_quantity = LumFlux;
    float m_value = 1000.f;
    mutable const AbstractSpectrum* m_baseSpectrum = nullptr;
    mutable const AbstractFilterShader* m_positionModulation = nullptr;
    mutable const AbstractInterfaceLaw* m_filterLaw = nullptr;
    // The base spectrum's luminous and radiant power, fixed by prepareType.
    mutable float m_luminousPower = 0.f;
    mutable float m_power = 0.f;
};
