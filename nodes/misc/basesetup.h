#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodes/scenenode/noderegistration.h"

class AbstractInstrument;
class AbstractEnvironment;
class AbstractLayerSet;
namespace GableIO {
class Reader;
} // namespace GableIO

// How a scene is rendered (class "setup", type "default"): the instrument,
// the environment and the root layer set as the fixed children
// "instrument" (a link, resolved against the scene), "environment" (black
// until a document names another) and "layers", and the render settings
// below, read directly by the render node, the scene preparation, the
// meshes and the instruments.
//
// Not changed from the start of preparation to the end of rendering; the
// queries are then called from many threads at once.
class BaseSetup : public SceneNodeFamily<BaseSetup>
{
public:
    static constexpr const char* classNameLiteral = "setup";
    // What an instrument or a setup is told is what it measures with: a
    // number outside a parameter's range is refused, not clamped.
    static constexpr bool refusesOutOfRangeValues = true;
    static constexpr const char* typeNameStatic = "default";

    // Names of the "intersector" choice, by index: 2 builds the Embree
    // intersector, the others the engine's own hierarchy; bit 0 selects
    // double precision boxes and tolerance.
    static const std::vector<std::string>& intersectorChoices();

    explicit BaseSetup(const std::string& name);
    BaseSetup(const BaseSetup& other) = default;

    AbstractSceneNode* clone() const override { return new BaseSetup(*this); }
    std::string typeName() const override { return typeNameStatic; }

    // The listed parameters, in order: "metropolis", "intersector",
    // "lightpathdepth", "backpathdepth", "halttime", "haltspp",
    // "xresolution", "yresolution".
    static void declareParameters(NodeDeclaration<BaseSetup>& d);
    // The listed parameters plus the older names "meshcollider",
    // "bidirectionnal", "activeinstrument" and "activeenvironment", which are
    // accepted but never written.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    // A refused setting is a warning: the setup keeps its value and the
    // document reads on.
    bool refusedParameterFailsRead() const override { return false; }
    // Fails with "No instrument defined" / "No environment defined" when the
    // effective instrument or environment is missing.
    bool prepareClass(const PrepareData& data) const override;

    // --- queries -------------------------------------------------------------
    // The fixed child itself (links not followed), when it is of the family.
    std::shared_ptr<AbstractInstrument const> instrumentChild() const;
    std::shared_ptr<AbstractEnvironment const> environmentChild() const;
    // The effective children (links followed).
    std::shared_ptr<AbstractLayerSet const> layerSetChild() const;
    std::shared_ptr<AbstractInstrument const> renderInstrument() const;
    std::shared_ptr<AbstractEnvironment const> renderEnvironment() const;
    // Kept alive by the setup's child.
    const AbstractLayerSet* renderLayerSet() const;
    // The effective instrument's cap on light-path depth; 999 without one.
    int32_t maxLightPathDepth() const;
    // The effective instrument's wavelength range in metres; 3.8e-7 and
    // 7.8e-7 without one.
    float wlMin() const;
    float wlMax() const;
    // Relative intersection tolerance: 10000 double epsilons for the double
    // precision hierarchy ("arbordouble"), else 10 float epsilons.
    double intersectorEpsilon() const;

    // --- older documents -------------------------------------------------------
    // A "globalsettings" element read as the setup's own element.
    bool readLegacySettings(GableIO::Reader* reader);
    // A "layer" element, offered to a copy of the layer set; the copy is kept
    // only when it took the element. The generic layer set takes none, so
    // this gives false and reads nothing.
    bool readLegacyLayer(GableIO::Reader* reader);

    // Intersector choice by name: a name of intersectorChoices, else "float"
    // (0) or "double" (1); false and unchanged otherwise.
    bool setIntersector(const GableTypes::Value& value);

    // --- settings ------------------------------------------------------------
    bool metropolis = false;
    int32_t lightPathDepth = 16;
    int32_t backPathDepth = 256;
    uint64_t haltTime = 0; // seconds, 0: none
    uint64_t haltSpp = 0;  // samples per pixel, 0: none
    int32_t intersector = 1;
    int32_t xResolution = 0; // 0: the instrument's own
    int32_t yResolution = 0;
};
