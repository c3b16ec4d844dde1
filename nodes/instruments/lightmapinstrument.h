#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nodes/instruments/abstractcaminstrument.h"
#include "nodes/instruments/receptorsurfaces.h"

class AbstractMaterial;

// Measures the light arriving on the surfaces of one material, the
// receptor. Every point of the receptor's surfaces is a point of the
// sensor; the image is laid out in the surfaces' texture coordinates
// (u, v) over a window of the uv plane. Eye paths start on the receptor,
// uniformly by area, into the hemisphere above it; light paths that hit
// the receptor are hits on the instrument. The receptor area travels with
// results as the node comment "area: <m²>".
class LightMapInstrument : public DeclaredNode<LightMapInstrument, AbstractCamInstrument>
{
public:
    static constexpr const char* typeNameStatic = "lightmap";
    explicit LightMapInstrument(const std::string& name);
    LightMapInstrument(const LightMapInstrument& other);

    static void declareParameters(Declaration& d);
    bool resolveLinksType(const LinkResolver& resolver, const std::string& prefix) override;
    bool prepareType(const PrepareData& data) const override;
    Ray centerRay(const Vec3f& sensorPoint) const override;
    void sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const override;
    void setBounce(InstrumentSample* sample, const Bounce& bounce) const override;
    void setDirection(InstrumentSample* sample, const Vec3f& direction) const override;
    float rayPdf(const Vec3f& direction, const Vec3f& point) const override;
    bool isInstrumentBounce(const Bounce& bounce) const override;
    bool hasSceneReceptors() const override { return true; }
    float sensorArea() const override;
    float receptorSamplingProbability(const Bounce& bounce) const override;
    int bidirTMin() const override { return 0; }
    bool bidirS1T1Hint() const override { return true; }
    std::vector<Gable::Quantity> quantities() const override;
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;

    // Everything of the preparation after the camera base's, over the given
    // instances (a scene preparation passes the scene's instances).
    bool prepareReceptor(const PrepareData& data, const std::vector<const Instance*>& instances) const;
    // Replaces the comments with the receptor area, when there is one.
    void setMatAreaAsComment() const;
    // Reads the area back from the comments while it is 0.
    void retrieveMatArea() const;

    static constexpr int WindowBoundingBox = 0;
    static constexpr int WindowManual = 1;

    int m_uvWindow = WindowBoundingBox;
    mutable std::shared_ptr<ReceptorSurfaces::Receptor> m_receptor = std::make_shared<ReceptorSurfaces::Receptor>();
    std::string m_materialName;
    mutable std::shared_ptr<const AbstractMaterial> m_material;
    mutable int32_t m_receptorIndex = 0;
    float m_uMin = 0.f;
    float m_vMin = 0.f;
    float m_uMax = 1.f;
    float m_vMax = 1.f;
    mutable float m_area = 0.f;

private:
    mutable std::mutex m_areaLock;
};
