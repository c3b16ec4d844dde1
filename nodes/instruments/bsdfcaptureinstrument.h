#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/mediumtracker.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/instruments/abstractinstrument.h"

class AbstractMedium;

// Measures the BSDF of the material at its position: a detector at
// infinity looking at a small disc (the spot) in the plane of the local
// frame (T, B, N). Every sample is a detector direction s of the local
// frame and a spot point; its ray arrives along -s. The scene is lit by
// the instrument's own environment (uniform radiance 1 from the front,
// the back or both), light paths stop after one bounce, and every finished
// path's pair of light and detector directions is binned into a tiled
// table of BSDF values: tiles by incident direction (elevation row,
// azimuth column, reflection or transmission block), pixels by outgoing
// direction.
class BsdfCaptureInstrument : public DeclaredNode<BsdfCaptureInstrument, AbstractInstrument>
{
public:
    static constexpr const char* typeNameStatic = "bsdfcapture";
    explicit BsdfCaptureInstrument(const std::string& name);

    static const std::vector<std::string>& intentCodes();
    static const std::vector<std::string>& modeCodes();
    static const std::vector<std::string>& resolutionCodes();
    static const std::vector<std::string>& anisotropyCodes();
    static const std::vector<std::string>& anisoSymCodes();

    static void declareParameters(Declaration& d);
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool prepareClass(const PrepareData& data) const override;
    bool prepareType(const PrepareData& data) const override;
    std::shared_ptr<AbstractOutput> defaultOutput() const override;
    std::pair<int, int> activeResolution(int width, int height) const override;
    Ray centerRay(const Vec3f& sensorPoint) const override;
    void sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const override;
    void setDirection(InstrumentSample* sample, const Vec3f& direction) const override;
    void setLightPoint(InstrumentSample* sample, const Vec3f& point) const override;
    float rayPdf(const Vec3f& direction, const Vec3f& point) const override;
    bool isInstrumentBounce(const Bounce& bounce) const override;
    bool hasSceneReceptors() const override { return true; }
    void queuePixels(PixQueue* queue, const LightSample& sample, const Vec3f& sensorPoint,
                     const SSVec& factor) const override;
    void postInit(const Scene& scene) override;
    float sensorArea() const override { return 1.f; }
    bool bidirS1T1Hint() const override { return false; }
    int maxLightPathDepth() const override { return 1; }
    std::vector<Gable::Quantity> quantities() const override;
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;
    std::shared_ptr<AbstractEnvironment const> environmentOverride() const override;

    // The world direction of the ray a local detector direction receives.
    Vec3f rayDirection(const Vec3f& s) const;
    // Tile size and elevation rows from the intent and resolution.
    void updateSize();
    int getActualIncidentPhi() const { return 1 << (2 * m_anisotropy); }
    int getStoredIncidentPhi() const;
    // Bins one ordered pair: a chooses the tile, o the pixel; offset shifts
    // the pair right by whole columns (its block).
    void queuePixels2(PixQueue* queue, const Vec3f& a, const Vec3f& o, float w, unsigned offset) const;

    static constexpr int ModeDisabled = 0;
    static constexpr int ModeSymmetrical = 1;
    static constexpr int ModeAsymmetrical = 2;
    static constexpr int IntentPhotometry = 0;
    static constexpr int IntentRendering = 1;

    Vec3f m_pos{0.f, 0.f, 0.f};
    mutable Vec3f m_normal{1.f, 0.f, 0.f};
    mutable Vec3f m_tangent{0.f, 0.f, 1.f};
    mutable Vec3f m_bitangent{0.f, 1.f, 0.f};
    float m_spotRadius = 0.001f;
    mutable std::vector<float> m_channelFactors;
    int m_intent = IntentPhotometry;
    int m_reflection = ModeSymmetrical;
    int m_transmission = ModeDisabled;
    int m_resolutionCode = 1;
    int m_anisotropy = 0;
    int m_anisoSym = 0;
    bool m_removeSpecular = false;
    mutable int32_t m_tileSize = 80;
    mutable int32_t m_thetaCount = 80;
    mutable int32_t m_phiCount = 1;
    mutable int32_t m_storedPhiCount = 1;
    mutable bool m_symTangent = false;
    mutable bool m_symBitangent = false;
    mutable std::vector<Vec3f> m_incidentDirs;
    mutable std::vector<float> m_incidentWeights;
    mutable std::vector<int32_t> m_storedPhiIndex;
    mutable std::vector<float> m_flipY;
    mutable std::vector<float> m_flipX;
    MediumTrackerUnit m_frontMedia;
    MediumTrackerUnit m_backMedia;
    const AbstractMedium* m_frontMedium = nullptr;
    const AbstractMedium* m_backMedium = nullptr;

private:
    // False, with the reason logged, when both modes are disabled.
    bool measuresSomething() const;
    bool asymmetrical() const { return m_reflection == ModeAsymmetrical || m_transmission == ModeAsymmetrical; }
    // The incident-sample tables and the folding of the azimuths.
    void buildTables() const;
};

// The light of a BSDF capture: uniform radiance 1 from the hemisphere in
// front of the captured material, the one behind it, or both. Made only by
// the instrument; not part of the registry.
class BsdfCaptureEnvironment : public DeclaredNode<BsdfCaptureEnvironment, AbstractEnvironment>
{
public:
    static constexpr const char* typeNameStatic = "bsdfcapture";
    explicit BsdfCaptureEnvironment(const std::string& name) : DeclaredNode(name) {}
    BsdfCaptureEnvironment(const std::string& name, const Vec3f& axis, bool front, bool back);
    static void declareParameters(Declaration&) {}

    void addRadiance(StokesVectors* stokes, const Vec3f& direction, const Vec3f& frameVector) const override;
    float approxAverageRadiantImportance() const override;
    Vec3f sampleDirection(AbstractSampler* sampler, float* pdf) const override;
    float sampleProbability(const Vec3f& direction) const override;

    Vec3f m_axis{0.f, 0.f, 1.f};
    bool m_front = true;
    bool m_back = false;
};
