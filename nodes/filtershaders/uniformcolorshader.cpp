/*
 * Answers each filter shader query from one spectrum node, whatever the position on the surface.
 * The constructor supplies a default child, prepareType binds whichever child is effective, and
 * the queries read that pointer, giving 0 while it is null.
 */
#include "nodes/filtershaders/uniformcolorshader.h"

#include <memory>

#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/uniformspectrum.h"

namespace {
// The packet of a wavelength code: its low 29 bits.
constexpr uint32_t packetMask = 0x1fffffffu;
} // namespace

UniformColorShader::UniformColorShader(const std::string& name, float value) : DeclaredNode(name)
{
    addChild(std::make_shared<UniformSpectrum>("spectrum", value), false);
}

bool UniformColorShader::prepareType(const PrepareData&) const
{
    // Only a raw pointer is kept, so the child must outlive the use of this shader.
    spectrum = getEffectiveChild<AbstractSpectrum>("spectrum").get();
    return spectrum != nullptr;
}

SSVec UniformColorShader::getPackedValues(const ShaderContext& ctx) const
{
    return spectrum ? spectrum->packedValues(ctx.wavelengthCode() & packetMask) : SSVec(0.f);
}

float UniformColorShader::decay(const ShaderContext&) const { return spectrum ? spectrum->max() : 0.f; }

float UniformColorShader::max() const { return spectrum ? spectrum->max() : 0.f; }

float UniformColorShader::approxAverage() const { return spectrum ? spectrum->average() : 0.f; }
