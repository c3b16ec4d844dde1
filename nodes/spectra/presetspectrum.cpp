/*
 * Presents a named base spectrum as a node by forwarding evaluation to a privately held spectrum.
 * Choosing a name replaces the held one with a clone of the shared original, and preparation
 * replaces it again with a clone prepared for the wanted range. The gain stays outside the held
 * spectrum and is applied on reading.
 */
#include "nodes/spectra/presetspectrum.h"

#include <algorithm>
#include <cmath>

#include "nodes/spectra/basespectra.h"
#include "nodes/spectra/uniformspectrum.h"

using GableTypes::Value;

namespace {
// Built once, in the order of BaseSpectra::Index, so a choice index is also a base spectrum index.
const std::vector<std::string>& presetNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < BaseSpectra::Count; ++i)
            n.emplace_back(BaseSpectra::name(i));
        return n;
    }();
    return names;
}
} // namespace

// The zero spectrum keeps m_held from being null, since the evaluation methods use it unchecked.
// It also remains when presetName is unknown, because the result of setParameter is not looked at.
PresetSpectrum::PresetSpectrum(const std::string& name, const std::string& presetName)
    : DeclaredNode(name), m_held(std::make_shared<UniformSpectrum>(std::string(), 0.f))
{
    if (!presetName.empty())
        setParameter("value", Value(presetName));
}

void PresetSpectrum::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Choice_t{}, "value", 0, presetNames()),
                  [](const PresetSpectrum& s, Parameter& p) {
                      // Index 0 is also what is listed when no name matches, as with the empty
                      // name of a node that has no preset yet.
                      int index = 0;
                      const auto& names = presetNames();
                      for (size_t i = 0; i < names.size(); ++i)
                          if (names[i] == s.m_presetName)
                              index = static_cast<int>(i);
                      p.assignChoiceIndex(index);
                  },
                  ownRules<PresetSpectrum>("value"));
    d.customValue(Parameter(Parameter::Real_t{}, "gain", 1.0, 1e-30, 1e30, 2),
                  [](const PresetSpectrum& s, Parameter& p) { p.assignReal(s.gain); },
                  ownRules<PresetSpectrum>("gain"));
}

std::shared_ptr<AbstractSpectrum const> PresetSpectrum::spectrumByName(const std::string& name)
{
    return BaseSpectra::byName(name);
}

bool PresetSpectrum::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name == "value") {
        const std::string text = value.toString(nullptr, 0, "\n");
        // The look-up comes before any change, so an unknown name leaves the former preset and its
        // spectrum in force.
        auto base = spectrumByName(text);
        if (!base)
            return false;
        m_presetName = text;
        m_held.reset(static_cast<AbstractSpectrum*>(base->clone()));
        return true;
    }
    if (name == "gain") {
        // A value that is no finite number is refused and the gain set
        // stays; others are clamped to the listed range (with a warning), as
        // the blackbody spectrum's gain is.
        bool ok = false;
        const float g = value.toNumber<float>(&ok, 0.f);
        if (!ok || !std::isfinite(g))
            return false;
        // A gain of 0 or -5 is finite and therefore becomes 1e-30 instead of being refused.
        gain = limitedNumber("gain", g, 1e-30f, 1e30f);
        return true;
    }
    return false;
}

bool PresetSpectrum::prepareType(const PrepareData& data) const
{
    // Prepared over the caller's own range, so that its packet codes name the
    // right wavelengths whatever the instrument's range.
    std::shared_ptr<AbstractSpectrum> copy(static_cast<AbstractSpectrum*>(m_held->clone()));
    auto context = PrepareData::prepareNode(static_cast<float>(data.minWavelength()),
                                            static_cast<float>(data.maxWavelength()));
    // On failure m_held still points to the former spectrum, as the work was done on a copy.
    if (!copy->prepare(*context))
        return false;
    // The swap takes no lock, so no other thread may read values from this node while it is being
    // prepared.
    m_held = copy;
    return true;
}
