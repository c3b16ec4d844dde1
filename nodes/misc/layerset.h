#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nodes/scenenode/noderegistration.h"

class AbstractMaterial;
namespace GableIO {
class Reader;
} // namespace GableIO

// What a layer path gives an instance: the material that replaces its own
// materials (empty: none) and whether it is rendered at all.
struct LayerSettings
{
    std::shared_ptr<AbstractMaterial const> material;
    bool visible = true;
};

// The family of layer sets (class "layer", older documents say "layerset"):
// a tree of named layers that decides, along an instance's layer path
// (layer names, outermost first), whether the instance is visible and which
// material overrides its own. Read-only once a scene is built; the
// operations below may run on several preparation threads at once.
class AbstractLayerSet : public SceneNodeFamily<AbstractLayerSet>
{
public:
    static constexpr const char* classNameLiteral = "layer";
    using PathIterator = std::vector<std::string>::const_iterator;

    explicit AbstractLayerSet(const std::string& name) : SceneNodeFamily(name) {}

    // "generic" then "linked", under class "layer" (layersetregistration.cpp).
    static void registerTypes();

    // The settings inherited along the path [first, last). The family's
    // answer: no material, visible, whatever the path.
    virtual LayerSettings inheritedLayerSettings(PathIterator first, PathIterator last) const;
};

// The generic layer set (type "generic"): a "visible" switch, an optional
// "material" child and child layers in its list (element prefix "child").
class BaseLayerSet : public DeclaredNode<BaseLayerSet, AbstractLayerSet>
{
public:
    static constexpr const char* typeNameStatic = "generic";

    explicit BaseLayerSet(const std::string& name);

    // "visible": boolean, true.
    static void declareParameters(Declaration& d);

    bool prepareType(const PrepareData&) const override { return true; }

    // Along a path the deepest layer with a material decides the material,
    // and the result is visible only when every layer met (this one
    // included) is. A name without a matching child layer ends the descent.
    LayerSettings inheritedLayerSettings(PathIterator first, PathIterator last) const override;

    // The first child layer named `name` (byte for byte), links followed;
    // empty when none.
    std::shared_ptr<AbstractLayerSet const> childLayer(const std::string& name) const;

    // Layer elements of older documents are not understood by the generic
    // layer set: false, nothing is read and nothing changes.
    bool readLegacyLayer(GableIO::Reader* reader);

    bool visible = true;
};
