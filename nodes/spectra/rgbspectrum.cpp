/*
 * Mixes the three display primaries into one spectrum, each weighted by its colour component
 * raised to gamma. Unprepared values come straight from the shared base spectra, while prepared
 * ones use the primaries of the preparation context. When those primaries are tables, their
 * weighted sum is stored ahead of time for packet evaluation. That stored sum depends on weights
 * and primaries alike, so it has to be rebuilt whenever either changes.
 */
#include "nodes/spectra/rgbspectrum.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "nodes/spectra/basespectra.h"

using GableTypes::Value;

// No primaries are held yet, so recalc sets the weights and leaves the packed table empty. The
// arguments are taken as given, without the checks of assignParameter.
RgbSpectrum::RgbSpectrum(const std::string& name, float red, float green, float blue, float gamma)
    : DeclaredNode(name), m_rgb{red, green, blue}, m_gamma(gamma)
{
    recalc();
}

RgbSpectrum::RgbSpectrum(const std::string& name, const GableMath::Vec3<float>& rgb, float gamma)
    : RgbSpectrum(name, rgb[0], rgb[1], rgb[2], gamma)
{
}

void RgbSpectrum::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Rgb_t{}, "rgb", Parameter::Vec3f{0.f, 0.f, 0.f}),
                  [](const RgbSpectrum& s, Parameter& p) { p.assignVec(s.m_rgb); },
                  ownRules<RgbSpectrum>("rgb"));
    d.customValue(Parameter(Parameter::Real_t{}, "gamma", 2.2, -1e30, 1e30, 2),
                  [](const RgbSpectrum& s, Parameter& p) { p.assignReal(s.m_gamma); },
                  ownRules<RgbSpectrum>("gamma"));

}

// With gamma 2.2 a component of 0.5 gets the weight 0.5^2.2, about 0.218; 0 and 1 stay as they are
// for any positive gamma.
void RgbSpectrum::recalc()
{
    for (size_t i = 0; i < 3; ++i)
        m_weights[i] = std::pow(m_rgb[i], m_gamma);
    fillPackedTable();
}

void RgbSpectrum::fillPackedTable() const
{
    // Emptied first, so that both early returns leave it empty, which is how packedValues knows to
    // sum the primaries itself.
    m_packed.clear();
    bool tables = false;
    // A missing primary is passed over, but a single one that is not a table rules out the stored
    // sums, since its values may depend on the lower bits of the code too.
    for (const auto& p : m_primaries) {
        if (p && !dynamic_cast<const TableSpectrumBase*>(p.get()))
            return;
        tables = tables || p;
    }
    if (!tables)
        return;
    // A table's packed values depend on the cell bits of the code alone;
    // the sums are those packedValues makes, in the same order.
    constexpr uint32_t cells = static_cast<uint32_t>(TableSpectrumBase::sampleCount) / 8u;
    // Eight floats per cell. packedValues can ask for cells 0 to 127, so sampleCount must be at
    // least 1024.
    m_packed.resize(static_cast<size_t>(TableSpectrumBase::sampleCount));
    for (uint32_t c = 0; c < cells; ++c) {
        // Shifting by 22 puts the cell number where packedValues looks for it: cell 5 becomes code
        // 20971520, and its sums go to floats 40 to 47.
        SSVec sum(0.f);
        for (size_t i = 0; i < 3; ++i)
            if (m_primaries[i])
                sum.addMul(m_primaries[i]->packedValues(c << 22), m_weights[i]);
        sum.store(m_packed.data() + 8u * c);
    }
}

namespace {
// Three numbers from text, list of ints, floats or doubles of exactly three.
bool threeNumbers(const Value& value, float out[3])
{
    switch (value.type()) {
    case Value::String: {
        // Numbers in the C locale's form, whatever the host's locale.
        const std::string text = value.toString(nullptr, 0, "\n");
        // std::from_chars skips no white space and takes no leading plus sign, so both are stepped
        // over by hand. "1 2 3" is accepted, "1,2,3" stops at the first comma and is refused, and
        // text after the third number is not read.
        const char* p = text.data();
        const char* end = text.data() + text.size();
        for (int i = 0; i < 3; ++i) {
            while (p < end && std::isspace(static_cast<unsigned char>(*p)))
                ++p;
            if (p < end && *p == '+')
                ++p;
            double d = 0.0;
            const auto r = std::from_chars(p, end, d);
            // Also refuses a number beyond the range of double, such as 1e999.
            if (r.ec != std::errc() || r.ptr == p)
                return false;
            out[i] = static_cast<float>(d);
            p = r.ptr;
        }
        return true;
    }
    case Value::Int32List: {
        const auto v = value.toIntList();
        if (v.size() != 3)
            return false;
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<float>(v[static_cast<size_t>(i)]);
        return true;
    }
    case Value::FloatList: {
        const auto v = value.toFloatList();
        if (v.size() != 3)
            return false;
        for (int i = 0; i < 3; ++i)
            out[i] = v[static_cast<size_t>(i)];
        return true;
    }
    case Value::DoubleList: {
        const auto v = value.toDoubleList();
        if (v.size() != 3)
            return false;
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<float>(v[static_cast<size_t>(i)]);
        return true;
    }
    default: return false;
    }
}
} // namespace

bool RgbSpectrum::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    const int component = name == "red" ? 0 : name == "green" ? 1 : name == "blue" ? 2 : -1;
    if (component >= 0) {
        // A negative component is refused because std::pow of a negative base with a fractional
        // gamma is NaN.
        const float v = value.toNumber<float>(nullptr, 0.f);
        if (!std::isfinite(v) || v < 0.f)
            return false;
        m_rgb[static_cast<size_t>(component)] = v;
        recalc();
        return true;
    }
    if (name == "rgb") {
        float v[3];
        // Negative numbers count by their size; a number that is none (NaN,
        // infinite) is refused like a single component's.
        if (!threeNumbers(value, v) || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
            return false;
        // Stored only once all three have passed, so a refused value leaves the old colour whole.
        // An input of -0.5 is kept as 0.5.
        for (size_t i = 0; i < 3; ++i)
            m_rgb[i] = std::fabs(v[i]);
        recalc();
        return true;
    }
    if (name == "gamma") {
        // Zero has to be refused: every weight would become 1 whatever the colour, and multiply
        // divides by gamma.
        const float g = value.toNumber<float>(nullptr, 0.f);
        if (!std::isfinite(g) || !(g > 0.f))
            return false;
        m_gamma = g;
        recalc();
        return true;
    }
    return false;
}

// Returns 0 until a preparation has supplied the primaries.
float RgbSpectrum::value(uint32_t code) const
{
    float sum = 0.f;
    for (size_t i = 0; i < 3; ++i)
        if (m_primaries[i])
            sum += m_weights[i] * m_primaries[i]->value(code);
    return sum;
}

// Works without preparation. PrimaryR + i relies on the red, green and blue primaries following
// one another in BaseSpectra::Index.
float RgbSpectrum::valueUnprepared(float l) const
{
    float sum = 0.f;
    for (int i = 0; i < 3; ++i)
        if (auto p = BaseSpectra::get(BaseSpectra::PrimaryR + i))
            sum += m_weights[static_cast<size_t>(i)] * p->valueUnprepared(l);
    return sum;
}

SSVec RgbSpectrum::packedValues(uint32_t code) const
{
    // Must pick the same code bits that fillPackedTable used to place the cell.
    if (!m_packed.empty())
        return SSVec(m_packed.data() + 8u * ((code >> 22) & 127u));
    SSVec sum(0.f);
    for (size_t i = 0; i < 3; ++i)
        if (m_primaries[i])
            sum.addMul(m_primaries[i]->packedValues(code), m_weights[i]);
    return sum;
}

// Weights are linear in the factor but components are not, so these take its gamma-th root. With
// gamma 2 and factor 4, a component of 0.5 becomes 1 and its weight goes from 0.25 to 1, which is
// again 1 squared. The factor must not be negative, or the root is NaN in general.
void RgbSpectrum::multiply(float factor)
{
    const float a = std::pow(factor, 1.f / m_gamma);
    for (size_t i = 0; i < 3; ++i) {
        m_rgb[i] *= a;
        m_weights[i] *= factor;
    }
    fillPackedTable();
}

bool RgbSpectrum::prepareType(const PrepareData& data) const
{
    // The loop below adds to these sums, so preparing a second time has to start from fresh ones.
    m_stats = Statistics();
    for (int i = 0; i < 3; ++i) {
        m_primaries[i] = data.commonSpectrum(BaseSpectra::PrimaryR + i);
        if (m_primaries[i]) {
            // Luminous power and average of a weighted sum are the weighted sums of the parts, so
            // the primaries' own figures are enough.
            m_stats.luminousPower += m_weights[static_cast<size_t>(i)] * m_primaries[i]->luminousPower();
            m_stats.average += m_weights[static_cast<size_t>(i)] * m_primaries[i]->average();
        }
    }
    fillPackedTable();
    m_stats.power = integral();
    // Maxima do not add up, as the primaries may peak at different wavelengths, so this one is
    // taken from the finished mixture. The qualified call bypasses any override in this class.
    m_stats.max = AbstractSpectrum::max();
    return true;
}
