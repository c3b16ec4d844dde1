/*
 * Emits light from a fisheye image of the hemisphere and draws directions by the importance of its
 * pixels. prepareType resolves the children, wraps the texture in a view, builds the distribution
 * over it and stores three integrals; emission, density and sampling read that state, so it has to
 * run first, and again after the projection, thetamax or a child changes. samplePdf and pdf ask
 * the distribution, while addEmission reads the texture directly and scales it by emissionFactor.
 * The approx methods multiply the same factor by the stored integrals.
 */
#include "nodes/emitters/hemispheremapemitter.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/bounce.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/images/abstractimage.h"
#include "nodes/spectra/uniformspectrum.h"
#include "textures/texturedata.h"

// The texture store seen as the image a sphere-map distribution reads.
class HemisphereMapEmitter::TextureView : public SphereMapImage
{
public:
    // Keeps a plain pointer and owns nothing: the texture has to outlive the view.
    explicit TextureView(const AbstractTextureData* t) : m_t(t) {}

    unsigned width() const override { return m_t->width; }
    unsigned height() const override { return m_t->height; }
    float getImportance(unsigned x, unsigned y) const override { return m_t->getImportance(x, y); }
    float getImportance(const BilinearCoords& c) const override { return m_t->getImportance(convert(c)); }
    SSVec getPackedSpectrum(const BilinearCoords& c, unsigned code, unsigned kind) const override
    {
        return m_t->getPackedSpectrum(convert(c), code, static_cast<int>(kind));
    }
    void accumulate(std::vector<double>& sums, unsigned x, unsigned y, double weight) const override
    {
        // The sums are double but the texture takes a float weight, so the weight is rounded here
        // before it is applied.
        m_t->accumulate(&sums, x, y, static_cast<float>(weight));
    }
    float accumulatedDecay(const std::vector<double>& s) const override { return m_t->accumulatedDecay(s); }
    float accumulatedImportance(const std::vector<double>& s) const override { return m_t->accumulatedImportance(s); }
    float accumulatedPower(const std::vector<double>& s) const override { return m_t->accumulatedPower(s); }
    float accumulatedLuminousPower(const std::vector<double>& s) const override
    {
        return m_t->accumulatedLuminousPower(s);
    }

private:
    // The two BilinearCoords are separate types with matching fields, so the values are copied one
    // by one.
    static AbstractTextureData::BilinearCoords convert(const BilinearCoords& c)
    {
        AbstractTextureData::BilinearCoords r;
        r.x0 = c.x0;
        r.x1 = c.x1;
        r.y0 = c.y0;
        r.y1 = c.y1;
        r.wx0 = c.wx0;
        r.wx1 = c.wx1;
        r.wy0 = c.wy0;
        r.wy1 = c.wy1;
        return r;
    }
    const AbstractTextureData* m_t;
};

namespace {
// The position in the list is the stored setting: setParameter saves the index and emissionFactor
// switches on it as a Photometry. "lux" sits at 3, the value of Lux, so this list and the enum
// have to keep the same order.
const std::vector<std::string> photometryNames = {"radiance", "radiantintensity", "lumen", "lux", "watt", "wattperm2"};
const std::vector<std::string> projectionNames = {"equidistant", "equisolid"};

// A number from a text (stream extraction) or a one-element numeric value.
bool readNumber(const GableTypes::Value& v, float* out)
{
    if (v.type() == GableTypes::Value::String) {
        std::istringstream stream(v.stringData());
        float x = 0.f;
        // Extraction stops after the leading number, so "12.5 lm" reads as 12.5; a text without
        // one fails and leaves *out untouched.
        if (!(stream >> x))
            return false;
        *out = x;
        return true;
    }
    bool ok = false;
    const float x = v.toNumber<float>(&ok, 0.f);
    if (ok)
        *out = x;
    return ok;
}

// A zero, negative, infinite or NaN divisor gives 0, so a black map yields no light rather than
// infinite radiance.
float quotient(float v, float d) { return d > 0.f && std::isfinite(d) ? v / d : 0.f; }
} // namespace

HemisphereMapEmitter::HemisphereMapEmitter(const std::string& name) : DeclaredNode(name)
{
    // Whichever branch runs, the child is called "map", the name prepareType looks up.
    if (auto image = createObject("image", "file", "map"))
        addChild(image, false);
    else
        addChild("image", "map");
    // prepareType refuses to run without this child, so a default is there from the start.
    addChild(std::make_shared<UniformSpectrum>("base", 1.f), false);
}

ParameterList HemisphereMapEmitter::parameters() const
{
    // Both "multiplier" and "value" show m_value; the photometry decides just the label and the
    // unit.
    auto one = [this](const char* name, const char* unit) {
        ParameterList l;
        l.append(std::make_shared<Parameter>(Parameter::Real_t{}, name, m_value, 0.0, 1e20, 3, unit));
        return l;
    };
    ParameterList list = AbstractEmitter::parameters();
    list.append(std::make_shared<Parameter>(Parameter::Choice_t{}, "projection", m_projection, projectionNames));
    list.append(std::make_shared<Parameter>(Parameter::Real_t{}, "thetamax", m_thetaMax, 1.0, 90.0, 3, ""));
    // One sub-list per photometry, in the order of photometryNames: the fourth, in lx, belongs to
    // "lux".
    list.append(std::make_shared<Parameter>(
        Parameter::Choice_t{}, "photometry", m_photometry, photometryNames,
        std::vector<ParameterList>{one("multiplier", ""), one("multiplier", ""), one("value", "lm"), one("value", "lx"),
                                   one("value", "W"), one("value", "W/m\u00b2")}));
    return list;
}

bool HemisphereMapEmitter::setParameter(const std::string& name, const GableTypes::Value& v)
{
    if (name == "photometry" || name == "projection") {
        const std::string text = v.toString(nullptr, 0, "\n");
        const std::vector<std::string>& names = name == "photometry" ? photometryNames : projectionNames;
        const auto it = std::find(names.begin(), names.end(), text);
        // An unknown text is refused before anything is stored, so the earlier choice stays in
        // force.
        if (it == names.end())
            return false;
        (name == "photometry" ? m_photometry : m_projection) = static_cast<int32_t>(it - names.begin());
        return true;
    }
    if (name == "thetamax" || name == "value" || name == "multiplier") {
        float x = 0.f;
        if (!readNumber(v, &x))
            return false;
        // thetamax is in degrees and is pulled into the range that parameters() announces: 120
        // becomes 90. The other two names write the same field, so the later one set wins.
        if (name == "thetamax")
            m_thetaMax = std::clamp(x, 1.f, 90.f);
        else
            m_value = limitedNumber(name, x, 0.f, maxValue);
        return true;
    }
    return false;
}

bool HemisphereMapEmitter::prepareType(const PrepareData&) const
{
    // The setup is cached in mutable members because preparation is const; the pointers are plain
    // ones and do not keep the children alive.
    m_map = getEffectiveChild<AbstractImage>("map").get();
    m_base = getEffectiveChild<AbstractSpectrum>("base").get();
    if (!m_map || !m_base)
        return false;
    m_texture = m_map->textureData();
    if (!m_texture) {
        GABLE_LOG_ERROR("HemisphereMapEmitter::prepareType : the map of \"{}\" holds no pixels", name());
        return false;
    }
    // The distribution reads the image through this view, so the view is made before build and
    // kept in a member afterwards.
    m_view = std::make_shared<TextureView>(m_texture);
    // 1.5707964 / 90 turns degrees into radians: a thetamax of 45 is passed as 0.7854.
    m_distribution.build(m_view.get(), static_cast<SphereMapDistribution::Projection>(m_projection),
                         m_thetaMax * 1.5707964f / 90.f, 0, 0, -1, -1, true);
    m_importanceIntegral = m_distribution.integratedImportance;
    m_powerIntegral = m_distribution.integratedPower;
    m_luminousIntegral = m_distribution.integratedLuminousPower;
    return true;
}

float HemisphereMapEmitter::emissionFactor(float area) const
{
    // Flux settings divide by area times integral, exitance settings by the integral alone. With
    // 1000 lm, 2 m^2 and a luminous integral of 4 the factor is 1000 / 8 = 125;
    // approxLuminousEmittance then gives 4 * 125 = 500 lm/m^2, which over 2 m^2 is the 1000 lm
    // asked for.
    const float v = m_value;
    switch (m_photometry) {
    case Radiance: return v;
    case RadiantIntensity: return quotient(v, m_luminousIntegral);
    case Lumen: return quotient(v, area * m_luminousIntegral);
    case Lux: return quotient(v, m_luminousIntegral);
    case Watt: return quotient(v, area * m_powerIntegral);
    case WattPerM2: return quotient(v, m_powerIntegral);
    default: return quotient(v, area * m_luminousIntegral);
    }
}

void HemisphereMapEmitter::addEmission(StokesVectors* sv, const Bounce& bounce, float weight) const
{
    // m_texture is null until prepareType has found pixels, so an unprepared emitter adds nothing.
    if (!m_texture || !isSpreadEmission(bounce))
        return;
    const GableMath::Vec2<float> uv = m_distribution.tangentSpaceToUv(bounce.kEt, nullptr);
    // Looked up clamped, a direction beyond the image would take the colour
    // of the edge texel it points past.
    if (!SphereMapDistribution::onImage(uv))
        return;
    // The mask passes on the low 29 bits of the wavelength code and drops the upper three.
    const SSVec S = m_texture->getPackedSpectrum(uv, bounce.wavelengthCode & 0x1FFFFFFFu, AbstractTextureData::Bilinear);
    // The bounce's emitterParameter serves as the total emitting area in the factor.
    sv->addSource(0, S * (weight * emissionFactor(bounce.emitterParameter)));
}

float HemisphereMapEmitter::pdf(const Bounce& bounce) const
{
    // Uses the same test as addEmission, so a bounce rejected here carries no emission either.
    if (!m_texture || !isSpreadEmission(bounce))
        return 0.f;
    return m_distribution.pdf(bounce.kEt);
}

void HemisphereMapEmitter::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    float density = 0.f;
    const GableMath::Vec3<float> d = m_distribution.sampleDirection(sampler, &density);
    // Written as a negated comparison so that a NaN z is rejected too; kEt then keeps its previous
    // value.
    if (!(d.z > 0.f)) {
        bounce->directionState = NoSample;
        bounce->lightPdfCache = 0.f;
        return;
    }
    bounce->setKEt(d);
    bounce->directionState = SpreadSample;
    // The density that came with the draw is cached, which spares a second evaluation through pdf.
    bounce->lightPdfCache = density;
}

bool HemisphereMapEmitter::isNonZero(const ShaderContext&) const
{
    // Judged from the marginal that prepareType built from the map's importance.
    return m_distribution.marginal.totalImportance() > 0.f;
}

float HemisphereMapEmitter::approxImportance(float area) const { return m_importanceIntegral * emissionFactor(area); }
float HemisphereMapEmitter::approxPower(float area) const { return m_powerIntegral * emissionFactor(area); }
float HemisphereMapEmitter::approxLuminousEmittance(float area) const
{
    // Under "lux" the integral cancels and the result is the set value itself, as long as the
    // integral is positive and finite.
    return m_luminousIntegral * emissionFactor(area);
}
