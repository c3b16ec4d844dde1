/*
 * Resolves a path of layer names to a material and a visibility. The walk is recursive: each layer
 * hands the rest of the path to the child matching the first name, then completes the answer on
 * the way back up. Child lookup goes through childLayer, so links are followed before the
 * recursion continues.
 */
#include "nodes/misc/layerset.h"

#include "nodes/materials/abstractmaterial.h"

LayerSettings AbstractLayerSet::inheritedLayerSettings(PathIterator, PathIterator) const
{
    return LayerSettings{};
}

void AbstractLayerSet::registerTypes()
{
    AbstractSceneNode::registerType<BaseLayerSet>();
    AbstractSceneNode::registerType<LinkedNode<AbstractLayerSet>>();
}

BaseLayerSet::BaseLayerSet(const std::string& name) : DeclaredNode(name)
{
    addChildList("layer", "child");
    addChild("material", "material");
}

void BaseLayerSet::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Bool_t{}, "visible", true),
                  [](const BaseLayerSet& n, Parameter& p) { p.assignBool(n.visible); },
                  [](BaseLayerSet& n, const GableTypes::Value& v) {
                      n.visible = v.toBool(nullptr);
                      return true;
                  });
}

std::shared_ptr<AbstractLayerSet const> BaseLayerSet::childLayer(const std::string& name) const
{
    // Child layers that are links answer for their targets: a linked layer
    // stands for the layer it names, with its visibility and material.
    for (const ConstPtr& c : listChildren()) {
        if (!c || c->name() != name)
            continue;
        // A child with the right name that does not resolve to a layer set is passed over, and the
        // search goes on to later children of the same name.
        if (auto layer = std::dynamic_pointer_cast<AbstractLayerSet const>(effectiveNode(c)))
            return layer;
    }
    return nullptr;
}

LayerSettings BaseLayerSet::inheritedLayerSettings(PathIterator first, PathIterator last) const
{
    LayerSettings settings;
    std::shared_ptr<AbstractMaterial const> own = getEffectiveChild<AbstractMaterial>("material");
    // An empty rest of the path, or a name without a match, leaves the defaults in place, so this
    // layer's own values decide.
    if (first != last)
        if (auto child = childLayer(*first))
            settings = child->inheritedLayerSettings(first + 1, last);
    // Filled in after the descent so that the deeper material wins. For the path a, b where only a
    // has a material, b returns none and a supplies its own.
    if (!settings.material)
        settings.material = std::move(own);
    if (!visible)
        settings.visible = false;
    return settings;
}

bool BaseLayerSet::readLegacyLayer(GableIO::Reader*)
{
    return false;
}
