#pragma once

#include <string>
#include <vector>

#include "distributions/tabledistribution1d.h"
#include "nodes/bsdfs/abstractbsdf.h"

class AbstractInterfaceLaw;
class ShaderContext;

// A reflector whose mirror normals follow an image (type
// "reflective_diffraction_map"): the first channel of "map" is a density of
// half vectors over a square window centred on the normal, of half-width
// tan("theta_max" / 2) at the wavelength "lambda_map", scaled by
// (lambda_map / lambda)^"dispersion_power" at other wavelengths, as the
// orders of a grating spread. With dispersion each lane sees its own
// pattern and lanes outside ["lambda_min", "lambda_max"] are absorbed. The
// reflectance and polarisation come from "intlaw" (a simple law by default).
class ReflectiveDiffractionMapBrdf : public DeclaredNode<ReflectiveDiffractionMapBrdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "reflective_diffraction_map";

    explicit ReflectiveDiffractionMapBrdf(const std::string& name);
    ReflectiveDiffractionMapBrdf(const ReflectiveDiffractionMapBrdf& other) = default;

    static void declareParameters(Declaration& d);
    // A value that is not a number restores the parameter's default and
    // gives false.
    bool assignParameter(const std::string& name, const GableTypes::Value& value);
    // Also the obsolete "polarized", never listed: true is taken silently,
    // false with a warning; neither changes anything.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    // Binds the law and turns the map into sampling tables; false without
    // a law or a non-empty map.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;
    bool polarized() const override;
    bool isPureSpecular(const Bounce&) const override { return false; }

    // (lambda_map / lambda)^p.
    float spreadFactor(float lambda) const;
    bool isRayToBeKilled(float lambda) const;
    // The map's density at (x, y) in [0, 1]^2.
    float valueG(float x, float y) const;
    Vec3f mapSampleHpdf(float u1, float u2, const ShaderContext& ctx, float spread) const;
    // The half-vector density at a wavelength (per unit of h.x h.y).
    float hpdf(const Bounce& bounce, const Vec3f& h, float lambda) const;
    // The wavelength of lane k of the bounce's packet; the lead lane's for k < 0.
    float laneWavelength(const Bounce& bounce, int k) const;

    float thetaMax = 10.f;
    float dispersionPower = 1.f;
    float lambdaMap = 3.9e-7f;
    float lambdaMin = 2.5e-7f;
    float lambdaMax = 2.5e-6f;

    mutable float sceneLo = 380e-9f;
    mutable float sceneHi = 780e-9f;
    mutable uint32_t width = 0;
    mutable uint32_t height = 0;
    mutable std::vector<TableDistribution1D> rows;
    mutable TableDistribution1D marginal;
    mutable float halfX = 0.f;
    mutable float halfY = 0.f;
    // Non-owning; null until prepared.
    mutable const AbstractInterfaceLaw* intlaw = nullptr;

private:
    // The row weight w of the upper row at a marginal segment and fraction.
    float upperRowWeight(unsigned i, float f, unsigned* j) const;
};
