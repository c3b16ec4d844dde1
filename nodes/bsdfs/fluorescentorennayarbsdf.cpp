/*
 * Evaluates a rough diffuse surface whose light first passes through a fluorescent substance.
 * prepareType binds the shaders and spectra and fills the band data; it must succeed before
 * multiply, which dereferences them without a check. For a cut-out passthrough multiply only
 * rescales the vectors, while for a reflection it takes each receptor's light from
 * computeFluorescentDiffusion and then applies the Oren-Nayar factors.
 */
#include "nodes/bsdfs/fluorescentorennayarbsdf.h"

#include <cmath>
#include <memory>

#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/filtershaders/abstractfiltershader.h"
#include "nodes/spectra/uniformspectrum.h"

FluorescentOrenNayarBsdf::FluorescentOrenNayarBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<UniformSpectrum>("absorption", 0.5f), false);
    addChild(std::make_shared<UniformSpectrum>("emission", 0.5f), false);
}

bool FluorescentOrenNayarBsdf::prepareType(const PrepareData& data) const
{
    // The base result is kept instead of being returned at once, so that both spectra are still
    // bound and their warnings logged when a shader is missing.
    const bool shaders = OrenNayarBsdf::prepareType(data);
    absorption = getEffectiveChild<AbstractSpectrum>("absorption").get();
    if (absorption && absorption->max() > 1.f)
        GABLE_LOG_WARN("Fluorescent Lambertian BSDF may have unphysical absorption values above 1");
    emission = getEffectiveChild<AbstractSpectrum>("emission").get();
    if (emission && emission->max() > 1.f)
        GABLE_LOG_WARN("Fluorescent Lambertian BSDF may have unphysical emission values above 1");
    // Evaluation reads both spectra.
    if (!shaders || !absorption || !emission)
        return false;
    return fluorescence.prepare(data, *absorption, *emission, "Fluorescent Oren-Nayar BSDF");
}

SSVec FluorescentOrenNayarBsdf::computeFluorescentDiffusion(StokesVectors* sv, const Bounce& bounce,
                                                            unsigned long long r) const
{
    // Clearing the top three bits leaves the offset within an eighth of the range, which the eight
    // lanes share: 0x60000010 becomes 0x10.
    const uint32_t code = bounce.wavelengthCode & 0x1fffffffu;
    const SSVec rho = diffuse->getPackedValues(bounce.shaderContext());
    const SSVec a = absorption->packedValues(code);
    const SSVec& I = sv->vectors[r].x;
    const SSVec out = fluorescence.transfer(I, sv->type == StokesVectors::Radiance);
    return out + (SSVec(1.f) - a * fluorescence.concentration) * rho * I;
}

void FluorescentOrenNayarBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    const ShaderContext ctx = bounce.shaderContext();
    if (bounce.directionState == Passthrough) {
        const double z = std::fabs(double(toT(bounce).z));
        // A grazing passthrough carries nothing (and must not divide by 0).
        if (z == 0.0) {
            setZero(sv);
            return;
        }
        sv->scale = float(double(sv->scale) * ((1.0 - double(diffuse->alpha(ctx))) / z));
        return;
    }
    // The product is positive only with both directions on the same side of the surface; the
    // negated test also turns away a grazing 0 and a NaN.
    if (bounce.directionState != NonSpecular || !(bounce.kLt.z * bounce.kEt.z > 0.f)) {
        setZero(sv);
        return;
    }
    const Factors f = computeR1R2(bounce);
    const float alpha = diffuse->alpha(ctx);
    const SSVec rho = diffuse->getPackedValues(ctx);
    for (unsigned long long r = 0; r < sv->vectors.size(); ++r) {
        const SSVec q = computeFluorescentDiffusion(sv, bounce, r);
        // The interreflection term sees the light after the substance once
        // more in the diffuse colour, as the plain model does with rho^2.
        auto& v = sv->vectors[r];
        // At concentration 0 nothing is emitted and q is rho I, so the sum falls back to rho r1 +
        // rho^2 r2. The other three components are cleared because the light leaves unpolarised.
        v.x = q * (f.r1 * invPi * alpha) + q * rho * (f.r2 * invPi * alpha);
        v.y = SSVec(0.f);
        v.z = SSVec(0.f);
        v.w = SSVec(0.f);
    }
}
