#pragma once

#include <string>
#include <vector>

#include "gabletypes/mat.h"
#include "gabletypes/vec.h"
#include "nodes/materials/abstractmaterial.h"

// What the two ideal polarizer materials share: an ideal optical element
// on a surface that scatters into one direction only (the mirror direction
// for the reflecting kind, straight on for the transmitting one) and
// multiplies the path's Stokes vectors by one Mueller matrix chosen among
// eleven presets by the parameter "value". Oriented presets carry their
// pass axis in the tangent plane; the matrix acts in the frame whose x axis
// is that axis projected perpendicular to the continuing ray, and the
// vectors always leave in the canonical frame of that ray (x towards world
// z). No children: no bulk medium, no normal shader, no emitter, no BSDF.
class IdealPolarizerMaterial : public AbstractMaterial
{
public:
    enum Preset {
        CustomPolarizer, LinearHorizontal, LinearVertical, Rotator, LinearRotated, QuarterWavePlate,
        HalfWavePlate, CustomMuellerMatrix, Factor, LinearRetarder, Diattenuator, PresetCount
    };

    // The preset and its values, as setParameter stores them.
    struct MuellerMatrixPreset
    {
        int32_t kind = Factor;
        float theta = 0.f;  // degrees
        float valabs = 1.f; // transmittance along the axis; also the passivity bound
        float phase = 0.f;  // degrees
        float px = 0.f;
        float py = 0.f;
        float F = 0.f;
        // m00, m01, ... m33, row-major.
        float entries[16] = {1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f};
    };

    // The names of "value", in preset order (the stored index is the kind).
    static const std::vector<std::string>& presetNames();

    IdealPolarizerMaterial(const std::string& name, bool reflection);
    IdealPolarizerMaterial(const IdealPolarizerMaterial& other) = default;

    // The kind of the named preset; any other text (also "factor") gives
    // Factor. Sets matrixPreset.kind.
    int matrixByName(const std::string& name);
    // muellerMatrix and polarizerAxis from the preset.
    void ComputeMatrix(const MuellerMatrixPreset& preset) const;

    // "value" (a preset name), the preset values and "m00" ... "m33"; a
    // number that does not convert stores 0 and gives false.
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    // The reflecting kind mirrors (directionState MirrorReflection), the
    // transmitting kind goes straight on (Passthrough). No number is drawn.
    void sampleBrdfPdf(Bounce* bounce, AbstractSampler* sampler) const override;
    // 1 after the material's own event, else 0.
    float pdf(const Bounce& bounce, bool eyePath) const override;
    // m00 clamped to [0, 1].
    float decay(const Bounce& bounce, const Vec3f& known, bool eyePath) const override;
    void multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const override;
    bool hasZeroTransmission(const Bounce& bounce) const override;
    bool mayHavePassthrough(bool mediaDiffer) const override;
    float passthroughProba(const Bounce& bounce, const Vec3f& known) const override;
    bool isPureSpecular(const Bounce&) const override { return true; }

    // Computed by prepareType (the only place they change).
    mutable GableMath::Mat4<float> muellerMatrix;
    MuellerMatrixPreset matrixPreset;
    mutable GableMath::Vec3<float> polarizerAxis{0.f, 0.f, 0.f};

protected:
    // The preparation both kinds share: the cached BSDF cleared, the matrix
    // computed and checked. *finite is false when an entry is not a finite
    // number (the caller refuses the matrix).
    void prepareMatrix(bool* notPassive, bool* notPure, bool* finite) const;

    // prepareMatrix with its outcome logged: an error naming who (the node
    // class) when the matrix is refused, warnings when it may not be
    // passive or pure. False when the matrix is refused.
    bool prepareCheckedMatrix(const char* who) const;

    // The parameter "value" with one conditional list per preset, and the
    // preset values, declared for a node class N derived from this one.
    template <class N>
    static void declarePresetParameters(NodeDeclaration<N>& d);

private:
    uint32_t ownKind() const { return m_reflection ? MirrorReflection : Passthrough; }
    bool m_reflection;
};

template <class N>
void IdealPolarizerMaterial::declarePresetParameters(NodeDeclaration<N>& d)
{
    auto setter = [](const char* name) {
        return [name](N& n, const GableTypes::Value& v) { return n.assignParameter(name, v); };
    };
    auto real = [&](const char* name, double min, double max, unsigned decimals, auto field) {
        d.customValue(Parameter(Parameter::Real_t{}, name, 0.0, min, max, decimals, std::string(), 0.0, 0.0),
                      [field](const N& n, Parameter& p) { p.assignReal(double(field(n.matrixPreset))); },
                      setter(name));
    };
    std::vector<std::string> entryNames;
    for (int i = 0; i < 16; ++i)
        entryNames.push_back("m" + std::to_string(i / 4) + std::to_string(i % 4));
    d.customValue(Parameter(Parameter::Choice_t{}, "value", int32_t(Factor), presetNames()),
                  [](const N& n, Parameter& p) { p.assignChoiceIndex(n.matrixPreset.kind); }, setter("value"))
        .conditional({{"px", "py"},
                      {"valabs"},
                      {"valabs"},
                      {"theta"},
                      {"theta", "valabs"},
                      {"theta"},
                      {"theta"},
                      entryNames,
                      {"F"},
                      {"phase"},
                      {"px", "py"}});
    real("px", 0.0, 1.0, 3, [](const MuellerMatrixPreset& m) { return m.px; });
    real("py", 0.0, 1.0, 3, [](const MuellerMatrixPreset& m) { return m.py; });
    real("valabs", 0.0, 2.0, 3, [](const MuellerMatrixPreset& m) { return m.valabs; });
    real("theta", 0.0, 360.0, 3, [](const MuellerMatrixPreset& m) { return m.theta; });
    real("F", -1e30, 1e30, 2, [](const MuellerMatrixPreset& m) { return m.F; });
    real("phase", 0.0, 360.0, 3, [](const MuellerMatrixPreset& m) { return m.phase; });
    static const char* const names[16] = {"m00", "m01", "m02", "m03", "m10", "m11", "m12", "m13",
                                          "m20", "m21", "m22", "m23", "m30", "m31", "m32", "m33"};
    for (int i = 0; i < 16; ++i)
        real(names[i], -1.0, 1.0, 3, [i](const MuellerMatrixPreset& m) { return m.entries[i]; });
}
