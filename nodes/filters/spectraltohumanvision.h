#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "nodes/filters/abstractfilter.h"

// The adaptation state of the eye.
enum LumRange : int32_t { Scotopic = 0, Mesopic = 1, Photopic = 2 };

// Spectral result -> "X", "Y", "Z" as a human observer sees it: CIE XYZ
// weighted by the photopic efficacy, the rod response in all three channels
// (scotopic), or a rod-and-cone opponent-colour model whose coefficients
// depend on the adaptation illuminance (mesopic). The observer's sensitivity
// declines with age, or follows the time course of light or dark
// adaptation.
class SpectralToHumanVisionFilter : public DeclaredNode<SpectralToHumanVisionFilter, AbstractFilter>
{
public:
    enum Environement : int32_t { NoTimeAdaptation = 0, LightAdaptation = 1, DarkAdaptation = 2 };

    static constexpr const char* typeNameStatic = "spectraltohv";

    static constexpr float SCOTOPIC_BASE_SENSITIVITY = 1700.f;
    static constexpr float PHOTOPIC_BASE_SENSITIVITY = 683.f;
    static constexpr float SCOTOPIC_DECREASED = 0.08f;
    static constexpr float PHOTOPIC_DECREASED = 0.04f;
    static constexpr float GAMMA = 0.77f;
    static constexpr float K_PERFECT_WHITE = 0.01f;
    static constexpr float K_PRIME_PERFECT_WHITE = 0.00784f;
    static constexpr float L_PERFECT_WHITE = 0.0048563196f;
    static constexpr float M_PERFECT_WHITE = 0.0024417755f;
    static constexpr float Y_PRIME_PERFECT_WHITE = 0.016504588f;

    // Illuminance (lux) -> "alpha", "beta", "lE", "mE", "aE", "bE".
    static const std::map<float, std::map<std::string, float>> ILLUMINANCE_MAP;

    explicit SpectralToHumanVisionFilter(const std::string& name) : DeclaredNode(name) {}

    static void declareParameters(Declaration& d);
    bool filter(ImageBuffer* result, int quantity, bool fast) const override;

    double gainSensitivity(LumRange range) const;
    void setEnvironement(Environement e);
    void setTime(float minutes);
    void computeTimeAdaptationFactor();
    // False (nothing changed) for a text that does not start with one of the
    // six tabulated illuminances.
    bool setIlluminance(const std::string& text);

    Environement environement = NoTimeAdaptation;
    float time = 20.f; // minutes since the change of light level
    float timeAdaptationFactor = 1.f;
    float illuminance = 10.f; // lux
    uint32_t age = 20;
    LumRange luminance = Photopic;

private:
    bool convert(ImageBuffer* buffer) const;
};
