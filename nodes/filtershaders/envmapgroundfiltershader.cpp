/*
 * Gives a ground surface the albedo at which, lit by the environment map, it reflects the radiance
 * the map shows in that place. Preparation integrates the map's irradiance E over the upper
 * hemisphere and stores pi / E per wavelength cell. Evaluation looks the map up in the direction
 * from the instrument's position to the shaded point, multiplies by the stored factor and caps the
 * product with the "albedomax" spectrum. Without a usable map, preparation still succeeds and the
 * shader answers a plain grey.
 */
#include "nodes/filtershaders/envmapgroundfiltershader.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/lightsample.h"
#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "core/samplers/hybridsobolsampler.h"
#include "gabletypes/gablelog.h"
#include "nodes/environments/envmapenvironment.h"
#include "nodes/images/abstractimage.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/misc/basesetup.h"
#include "nodes/spectra/uniformspectrum.h"
#include "textures/texturedata.h"

using GableTypes::Value;

namespace {
constexpr uint32_t packetMask = 0x1fffffffu;
// 1 / (2 pi), the density of uniform directions over a hemisphere.
constexpr float invTwoPi = 0.15915494f;
constexpr float pi = 3.1415927f;
constexpr float grey = 0.18f;
} // namespace

EnvmapGroundFilterShader::EnvmapGroundFilterShader(const std::string& name) : DeclaredNode(name)
{
    // A cap of 1 by default, so the ground does not reflect more light than it receives.
    addChild(std::make_shared<UniformSpectrum>("albedomax", 1.f), false);
    m_factors.fill(SSVec(0.f));
}

bool EnvmapGroundFilterShader::setParameter(const std::string& name, const Value& value)
{
    // Still accepted, so that scenes setting them load, but the values are ignored; the warning
    // comes once per shader.
    if (name == "up" || name == "front" || name == "center") {
        if (!m_noticeGiven) {
            GABLE_LOG_WARN("envgroundmatte filter shader now syncs with envmap automatically. up, front and "
                           "center parameters and image child are deprecated");
            m_noticeGiven = true;
        }
        return true;
    }
    if (name == "rgbmax") {
        GABLE_LOG_WARN("rgbmax is a deprecated parameter of envgroundmatte filter shader. Please use albedomax "
                       "child instead");
        bool ok = false;
        const std::array<float, 3> v = value.toVec<float, 3>(&ok);
        const float third = 0.33333334f;
        // The colour collapses to one grey cap: (0.2, 0.5, 0.8) becomes 0.5. The child is replaced
        // even when the conversion reports failure.
        const float mean = std::fma(v[2], third, std::fma(v[0], third, v[1] * third));
        setChild(std::make_shared<UniformSpectrum>("albedomax", std::clamp(mean, 0.f, 1.f)));
        return ok;
    }
    if (name == "albedomax") {
        bool ok = false;
        const float v = value.toNumber<float>(&ok, 0.f);
        setChild(std::make_shared<UniformSpectrum>("albedomax", std::clamp(v, 0.f, 1.f)));
        return ok;
    }
    return false;
}

bool EnvmapGroundFilterShader::prepareType(const PrepareData& data) const
{
    const std::shared_ptr<BaseSetup> setup = data.setup();
    const std::shared_ptr<AbstractInstrument const> instrument = setup ? setup->renderInstrument() : nullptr;
    if (!instrument)
        return false;
    if (instrument->typeName() == "lightmap" || instrument->typeName() == "materialirrad") {
        GABLE_LOG_ERROR("EnvGroundMapGround not allowed with this intrument type");
        return false;
    }
    const std::shared_ptr<AbstractEnvironment const> environment = setup->renderEnvironment();
    // Both nodes must be prepared first, since the position is read from one and the other is
    // sampled below.
    if (!data.waitNodePrepare(instrument) || !environment || !data.waitNodePrepare(environment))
        return false;

    // The origin stands in for an instrument that has no "pos" parameter convertible to three
    // numbers.
    m_centre = GableMath::Vec3<float>(0.f, 0.f, 0.f);
    for (const auto& p : instrument->parameters()) {
        bool ok = false;
        const std::array<float, 3> v = p->value().toVec<float, 3>(&ok);
        if (ok && p->name() == "pos")
            m_centre = GableMath::Vec3<float>(v[0], v[1], v[2]);
    }

    m_environment = dynamic_cast<const EnvMapEnvironment*>(environment.get());
    if (!m_environment) {
        m_fallback = true;
        return true;
    }
    // The map's image as the map itself renders it: a link stands for its target.
    const std::shared_ptr<AbstractImage const> image = m_environment->getEffectiveChild<AbstractImage>("image");
    if (!image) {
        GABLE_LOG_WARN("EnvGroundMatte Filter Shader : envmap image not found");
        m_fallback = true;
        return true;
    }
    m_texture = image->textureData();
    if (!m_texture) {
        GABLE_LOG_WARN("EnvGroundMatte Filter Shader : envmap texture not loaded");
        m_fallback = true;
        return true;
    }

    // One-sample multiple importance sampling of the irradiance of the
    // upper hemisphere, per wavelength cell: the map's own sampling against
    // uniform hemisphere sampling, each chosen with probability 1/2.
    m_factors.fill(SSVec(0.f));
    std::array<std::array<uint32_t, 8>, rows> counts{};
    auto sampler = std::make_unique<HybridSobolSampler>(3, 0, 1, 0, 0ULL);
    LightSample sample(1, static_cast<float>(data.minWavelength()), static_cast<float>(data.maxWavelength()));
    const RendererControl* control = data.rendererControl();
    for (unsigned i = 0; i < sampleCount; ++i) {
        // Polled once every 1024 samples. On a stop m_factors still holds raw sums, not factors,
        // so preparation reports failure.
        if ((i & 1023u) == 1023u && control && control->stopRequested())
            return false;
        Vec3f w;
        float p = 0.f, weight = 0.f;
        if (sampler->branchingTest(0.5)) {
            w = m_environment->sampleDirection(sampler.get(), &p);
            // Balance heuristic: the chosen technique's density over the sum of both. Where the
            // map's density also equals 1 / (2 pi), either technique gets a weight of 0.5.
            weight = p / (p + invTwoPi);
        } else {
            w = sampler->sampleUnitHemisphereF();
            p = invTwoPi;
            weight = invTwoPi / (invTwoPi + m_environment->sampleProbability(w));
        }
        const float c = std::max(w.z, 0.f);
        // Accounts for the even choice between the two techniques.
        p *= 0.5f;
        m_environment->sampleWavelengths(&sample, static_cast<float>(sampler->next()), w);
        const uint32_t packet = sample.wavelengthCode & packetMask;
        // A direction of density 0 (or a weight that is not a number) adds
        // nothing rather than an infinity.
        if (p > 0.f && c > 0.f && std::isfinite(weight)) {
            const SSVec l = m_texture->getPackedSpectrum(m_environment->sphericalToUv(w), packet,
                                                         EnvMapEnvironment::kLookupFlags);
            m_factors[packet >> 22] += l * (weight * c / p);
        }
        // Samples that added nothing, such as directions below the horizon, must be counted too,
        // or the average would come out too high. Dividing by a cell's own count also makes the
        // probability of drawing its wavelengths drop out.
        for (uint32_t& n : counts[packet >> 22])
            ++n;
        sampler->nextVector();
    }

    m_meanFactor = 0.f;
    for (int r = 0; r < rows; ++r) {
        SSVec& row = m_factors[static_cast<size_t>(r)];
        for (int k = 0; k < 8; ++k) {
            const float sum = row[k];
            // sum / count estimates E, so this is pi / E. A uniform map of radiance 2 has E = 2 pi
            // and a factor of 0.5, giving an albedo of 1. A cell with no light gets 0 instead of a
            // division by zero.
            const float cell = sum > 0.f ? static_cast<float>(counts[static_cast<size_t>(r)][static_cast<size_t>(k)]) * pi / sum : 0.f;
            row.setLane(k, cell);
            // The 29-bit packet shifted by 22 selects one of 128 rows; with 8 lanes each that
            // makes 1024 cells, hence the weight of 2^-10 for the mean.
            m_meanFactor = std::fma(cell, 0x1p-10f, m_meanFactor);
        }
    }
    m_albedoMax = getEffectiveChild<AbstractSpectrum>("albedomax").get();
    return m_albedoMax != nullptr;
}

GableMath::Vec2<float> EnvmapGroundFilterShader::lookup(const ShaderContext& ctx) const
{
    const GableMath::Vec3<double>& x = ctx.position();
    Vec3f d(static_cast<float>(x.x) - m_centre.x, static_cast<float>(x.y) - m_centre.y,
            static_cast<float>(x.z) - m_centre.z);
    const float len = d.length();
    // A point exactly at the centre has no direction and keeps the zero vector. With the centre at
    // (0, 0, 2), the point (0, 0, 0) looks straight down, along (0, 0, -1).
    if (len > 0.f)
        d = d / len;
    return m_environment->sphericalToUv(d);
}

SSVec EnvmapGroundFilterShader::getPackedValues(const ShaderContext& ctx) const
{
    if (m_fallback || !m_texture)
        return SSVec(grey);
    const uint32_t packet = ctx.wavelengthCode() & packetMask;
    const SSVec l = m_texture->getPackedSpectrum(lookup(ctx), packet, EnvMapEnvironment::kLookupFlags);
    // The cap applies lane by lane, so a bright spot in the map can be limited at some wavelengths
    // and not at others.
    return SSVec::min(l * m_factors[packet >> 22], m_albedoMax->packedValues(packet));
}

float EnvmapGroundFilterShader::decay(const ShaderContext& ctx) const
{
    if (m_fallback || !m_texture)
        return grey;
    // A scalar counterpart of getPackedValues: the mean factor replaces the one per wavelength,
    // and the cap is the spectrum's maximum.
    return std::min(m_texture->getDecay(lookup(ctx), EnvMapEnvironment::kLookupFlags) * m_meanFactor,
                    m_albedoMax->max());
}

float EnvmapGroundFilterShader::max() const
{
    // The fallback paths return before the cap is fetched; 1 still bounds the grey they answer.
    if (m_fallback || !m_albedoMax)
        return 1.f;
    return m_albedoMax->max();
}
