#pragma once

#include <array>
#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AbstractDielectricFunc;
class AbstractFilterShader;
class AbstractInterfaceLaw;

// A diffuse base under a smooth dielectric coat (type "coateddiffuse"). At
// the coat light is mirrored with the reflectance and polarisation change of
// the interface law "intlaw", or refracted into the coat, attenuated over
// "coatingthickness" by the coat's absorbance ("dielectricfunc", index 1.52
// by default), scattered by the base ("diffuse", 0.5 by default), and
// refracted out again. The light the coat's inner surface sends back onto
// the base is summed as a geometric series through a table of the mean
// inner reflectance, prepared for 128 bands of wavelength codes.
class CoatedDiffuseBsdf : public DeclaredNode<CoatedDiffuseBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "coateddiffuse";
    static constexpr int tableSize = 128;
    static constexpr float maxThickness = 1000.f;

    explicit CoatedDiffuseBsdf(const std::string& name);
    CoatedDiffuseBsdf(const CoatedDiffuseBsdf& other) = default;

    static void declareParameters(Declaration& d);
    // "coatingthickness": clamped to [0, 1000]; 0 and false when the value
    // is not a number.
    bool assignThickness(const GableTypes::Value& value);

    // Binds the three children and fills the inner-reflection table; false
    // (silently) when a child is missing.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    bool polarized() const override;

    // The cosine of a direction of cosine c refracted with index ratio eta.
    static SSVec refractedCosTheta(float c, const SSVec& eta);
    // v (pointing away from the plane z = 0 on its own side) refracted
    // through the plane with index ratio eta; the result lies on the other
    // side.
    static Vec3f refractedRay(const Vec3f& v, float eta);

    // The probability of the mirror branch for a from-direction.
    float specularProbability(const Bounce& bounce, const Vec3f& from) const;

    float thickness = 0.f;
    // Non-owning; null until prepared.
    mutable const AbstractFilterShader* diffuse = nullptr;
    mutable const AbstractDielectricFunc* coat = nullptr;
    mutable const AbstractInterfaceLaw* intlaw = nullptr;
    // Per band of wavelength codes (the code's top 7 bits): the cosine-
    // weighted mean reflectance of the coat seen from inside, times the
    // coat's transmittance down and up.
    mutable std::array<SSVec, tableSize> innerReflection{};

private:
    void fillTable() const;
};
