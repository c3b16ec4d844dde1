#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/mediumtracker.h"
#include "distributions/discretedistribution.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/instruments/receptorsurfaces.h"

class AbstractMaterial;

// Measures, for each material of a list of targets, the light arriving on
// all surfaces that carry it, averaged over their area: a result of one
// column and one row per target name. Eye paths start on a target chosen
// by its weight, at a point uniform over its area, into the hemisphere
// above the surface. The areas travel with results as the node comment
// "areas: <m²> <m²> ...".
class MaterialIrradInstrument : public DeclaredNode<MaterialIrradInstrument, AbstractInstrument>
{
public:
    static constexpr const char* typeNameStatic = "materialirrad";
    explicit MaterialIrradInstrument(const std::string& name);
    MaterialIrradInstrument(const MaterialIrradInstrument& other);

    static void declareParameters(Declaration& d);
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool resolveLinksType(const LinkResolver& resolver, const std::string& prefix) override;
    bool prepareClass(const PrepareData& data) const override;
    bool prepareType(const PrepareData& data) const override;
    std::shared_ptr<AbstractOutput> defaultOutput() const override;
    std::pair<int, int> activeResolution(int width, int height) const override;
    const char* yHeaderName(int height, int row) const override;
    void sampleLens(AbstractSampler* sampler, InstrumentSample* sample, MediumTracker* tracker) const override;
    void setBounce(InstrumentSample* sample, const Bounce& bounce) const override;
    void setDirection(InstrumentSample* sample, const Vec3f& direction) const override;
    float rayPdf(const Vec3f& direction, const Vec3f& point) const override;
    bool isInstrumentBounce(const Bounce& bounce) const override;
    bool hasSceneReceptors() const override { return true; }
    void queuePixels(PixQueue* queue, const LightSample& sample, const Vec3f& sensorPoint,
                     const SSVec& factor) const override;
    void postInit(const Scene& scene) override;
    float sensorArea() const override { return m_totalArea; }
    float receptorSamplingProbability(const Bounce& bounce) const override;
    int bidirTMin() const override { return 0; }
    bool bidirS1T1Hint() const override { return true; }
    std::vector<Gable::Quantity> quantities() const override;
    float quantityFactor(Gable::Quantity quantity, int x, int y, int width, int height) const override;

    // Everything of the preparation over the given instances (a scene
    // preparation passes the scene's instances).
    bool prepareReceptors(const PrepareData& data, const std::vector<const Instance*>& instances) const;
    void setMatAreaAsComment() const;
    void retrieveMatAreas() const;
    GableTypes::Value::Table materialTable() const;

    std::vector<MediumTrackerUnit> m_receptorMedia;
    std::vector<std::string> m_materialNames;
    std::vector<float> m_weights;
    mutable DiscreteDistribution<void> m_receptorChoice;
    mutable std::vector<float> m_areas;
    mutable std::unordered_map<int32_t, uint32_t> m_receptorRows;
    mutable std::vector<std::shared_ptr<const AbstractMaterial>> m_materials;
    mutable std::vector<std::shared_ptr<ReceptorSurfaces::Receptor>> m_receptorDistributions;
    mutable float m_totalArea = 0.f;
    mutable float m_pixelFactor = 0.f;

private:
    // The row of a vertex's target; -1 when its material is none of them.
    int rowOf(const Bounce& bounce) const;
    mutable std::mutex m_areaLock;
};
