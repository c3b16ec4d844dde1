/*
 * Keeps the render settings of a scene as plain values plus three named children: instrument,
 * environment and layer set. Values arrive by name through setParameter, which handles a few older
 * names itself and passes the rest to the node family, while declareParameters supplies the checks
 * for the current names. The instrument feeds back into the values: it limits the light path depth
 * and gives the wavelength range, with defaults standing in while there is none. Preparation fails
 * unless both an instrument and an environment can be reached.
 */
#include "nodes/misc/basesetup.h"

#include <algorithm>
#include <limits>

#include "gabletypes/gablelog.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/instruments/abstractinstrument.h"
#include "nodes/misc/layerset.h"

namespace {
constexpr int32_t kMaxRequestedLightPathDepth = 999;
constexpr int32_t kMaxBackPathDepth = 1048576;
constexpr int32_t kMaxHaltTime = 1000000;
constexpr int32_t kMaxHaltSpp = 1000000000;
constexpr int32_t kMaxResolution = 65536;

// Gives no sign of a failed conversion, unlike wholeNumber, so callers have to check the range of
// the result themselves.
int32_t number(const GableTypes::Value& v)
{
    return v.toNumber<int>(nullptr, 0);
}

// A count given as a number or a text holding one; false for anything else.
bool wholeNumber(const GableTypes::Value& v, int32_t* out)
{
    bool ok = false;
    *out = v.toNumber<int>(&ok, 0);
    return ok;
}

std::string text(const GableTypes::Value& v)
{
    return v.toString(nullptr, 0, "\n");
}

// A named child is added as made, or as an empty slot of its class when the
// class is not registered, so that documents can still fill it.
void addFixedChild(const BaseSetup& setup, const AbstractSceneNode::Ptr& child, const std::string& className,
                   const std::string& name)
{
    // The empty slot is also the fallback when addChild refuses a child that was made.
    if (!child || !setup.addChild(child, false))
        setup.addChild(className, name);
}
} // namespace

// The position in this list is the stored value of intersector. setIntersector writes 0 and 1
// directly and intersectorEpsilon tests the lowest bit, so reordering or inserting entries changes
// the meaning of both.
const std::vector<std::string>& BaseSetup::intersectorChoices()
{
    static const std::vector<std::string> choices = {"arborfloat", "arbordouble", "embreefloat"};
    return choices;
}

// The child names given here are the keys the getters below look up, so the two must stay the
// same. The instrument starts as a link with no target, whereas the environment and the layers
// start as real objects.
BaseSetup::BaseSetup(const std::string& name) : SceneNodeFamily(name)
{
    addFixedChild(*this, createLinked("instrument", "instrument", ""), "instrument", "instrument");
    addFixedChild(*this, createObject("environment", "black", "environment"), "environment", "environment");
    addFixedChild(*this, createObject("layer", "generic", "layers"), "layer", "layers");
}

void BaseSetup::declareParameters(NodeDeclaration<BaseSetup>& d)
{
    using Value = GableTypes::Value;
    d.customValue(Parameter(Parameter::Bool_t{}, "metropolis", false),
                  [](const BaseSetup& n, Parameter& p) { p.assignBool(n.metropolis); },
                  [](BaseSetup& n, const Value& v) {
                      n.metropolis = v.toBool(nullptr);
                      return true;
                  });
    d.customValue(Parameter(Parameter::Choice_t{}, "intersector", 1, intersectorChoices()),
                  [](const BaseSetup& n, Parameter& p) { p.assignChoiceIndex(n.intersector); },
                  [](BaseSetup& n, const Value& v) { return n.setIntersector(v); })
        .alias("meshcollider");
    // The upper bound follows the instrument, so it is computed on each call.
    d.customValue(Parameter(Parameter::Integer_t{}, "lightpathdepth", 16, 1, kMaxRequestedLightPathDepth),
                  [](const BaseSetup& n, Parameter& p) {
                      p = Parameter(Parameter::Integer_t{}, "lightpathdepth", n.lightPathDepth, 1,
                                    n.maxLightPathDepth());
                  },
                  [](BaseSetup& n, const Value& v) {
                      const int32_t depth = number(v);
                      // One unsigned comparison covers both ends of 1..999. A depth of 0 wraps to
                      // 4294967295 and is refused, as is any negative one; 999 becomes 998 and
                      // passes, 1000 becomes 999 and is refused.
                      if (static_cast<uint32_t>(depth) - 1u >= static_cast<uint32_t>(kMaxRequestedLightPathDepth))
                          return false;
                      // A depth within 1..999 but above the instrument's own limit is lowered, not
                      // refused: 500 with a limit of 64 stores 64. The limit is that of the
                      // instrument reachable at this moment, so the order in which instrument and
                      // depth are set matters.
                      n.lightPathDepth = std::min(depth, n.maxLightPathDepth());
                      return true;
                  }).rangeChecked();
    d.customValue(Parameter(Parameter::Integer_t{}, "backpathdepth", 256, 1, kMaxBackPathDepth),
                  [](const BaseSetup& n, Parameter& p) { p.assignInt(n.backPathDepth); },
                  [](BaseSetup& n, const Value& v) {
                      const int32_t depth = number(v);
                      // Out-of-range depths are refused and the old value stays; the halt and
                      // resolution settings below clamp instead.
                      if (depth < 1 || depth > kMaxBackPathDepth)
                          return false;
                      n.backPathDepth = depth;
                      return true;
                  }).rangeChecked();
    d.customValue(Parameter(Parameter::Integer_t{}, "halttime", 0, 0, kMaxHaltTime),
                  [](const BaseSetup& n, Parameter& p) { p.assignInt(static_cast<int32_t>(n.haltTime)); },
                  [](BaseSetup& n, const Value& v) {
                      int32_t value = 0;
                      if (!wholeNumber(v, &value))
                          return false;
                      // Clamping comes before the cast because a negative number would turn into a
                      // huge unsigned one: -5 gives 0, and 2000000 gives 1000000.
                      n.haltTime = static_cast<uint64_t>(std::clamp(value, 0, kMaxHaltTime));
                      return true;
                  }).rangeChecked();
    d.customValue(Parameter(Parameter::Integer_t{}, "haltspp", 0, 0, kMaxHaltSpp),
                  [](const BaseSetup& n, Parameter& p) { p.assignInt(static_cast<int32_t>(n.haltSpp)); },
                  [](BaseSetup& n, const Value& v) {
                      int32_t value = 0;
                      if (!wholeNumber(v, &value))
                          return false;
                      // The upper limit of 1000000000 still fits in an int32_t, so the getter's
                      // cast back loses nothing for values stored here.
                      n.haltSpp = static_cast<uint64_t>(std::clamp(value, 0, kMaxHaltSpp));
                      return true;
                  }).rangeChecked();
    d.customValue(Parameter(Parameter::Integer_t{}, "xresolution", 0, 0, kMaxResolution),
                  [](const BaseSetup& n, Parameter& p) { p.assignInt(n.xResolution); },
                  [](BaseSetup& n, const Value& v) {
                      int32_t value = 0;
                      if (!wholeNumber(v, &value))
                          return false;
                      // Text that holds no number is refused above, while a number out of range is
                      // accepted and clamped: 70000 stores 65536.
                      n.xResolution = std::clamp(value, 0, kMaxResolution);
                      return true;
                  }).rangeChecked();
    d.customValue(Parameter(Parameter::Integer_t{}, "yresolution", 0, 0, kMaxResolution),
                  [](const BaseSetup& n, Parameter& p) { p.assignInt(n.yResolution); },
                  [](BaseSetup& n, const Value& v) {
                      int32_t value = 0;
                      if (!wholeNumber(v, &value))
                          return false;
                      n.yResolution = std::clamp(value, 0, kMaxResolution);
                      return true;
                  }).rangeChecked();
}

// Matches the exact text of a choice, then two short names: "float" selects arborfloat (0) and
// "double" selects arbordouble (1). Anything else returns false and leaves the current choice in
// place.
bool BaseSetup::setIntersector(const GableTypes::Value& value)
{
    const std::string name = text(value);
    const std::vector<std::string>& choices = intersectorChoices();
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == name) {
            intersector = static_cast<int32_t>(i);
            return true;
        }
    if (value == "float") {
        intersector = 0;
        return true;
    }
    if (value == "double") {
        intersector = 1;
        return true;
    }
    return false;
}

bool BaseSetup::setParameter(const std::string& name, const GableTypes::Value& value)
{
    // Older documents and the CAD importer; never written.
    if (name == "bidirectionnal") {
        // True stands for the deepest path the present instrument allows, false for a depth of 1.
        // The limit is read once, here, and stored as an ordinary depth.
        lightPathDepth = value.toBool(nullptr) ? maxLightPathDepth() : 1;
        return true;
    }
    if (name == "activeinstrument") {
        // The link carries the slot's own name, "instrument", and not the target's, because
        // renderInstrument looks the child up by that name.
        setChild(createLinked("instrument", "instrument", text(value)));
        return true;
    }
    if (name == "activeenvironment") {
        const std::string target = text(value);
        // An empty target selects the black environment, the same default the constructor makes,
        // so the slot does not end up with a link that names nothing.
        if (target.empty())
            setChild(createObject("environment", "black", "environment"));
        else
            setChild(createLinked("environment", "environment", target));
        return true;
    }
    return SceneNodeFamily::setParameter(name, value);
}

// The instrument is tested first, so a setup lacking both logs only the instrument message. A
// missing layer set is not an error here, so users of renderLayerSet must allow for null.
bool BaseSetup::prepareClass(const PrepareData&) const
{
    if (!renderInstrument()) {
        GABLE_LOG_ERROR("No instrument defined");
        return false;
    }
    if (!renderEnvironment()) {
        GABLE_LOG_ERROR("No environment defined");
        return false;
    }
    return true;
}

std::shared_ptr<AbstractInstrument const> BaseSetup::instrumentChild() const
{
    return getChild<AbstractInstrument>("instrument");
}

std::shared_ptr<AbstractEnvironment const> BaseSetup::environmentChild() const
{
    return getChild<AbstractEnvironment>("environment");
}

std::shared_ptr<AbstractLayerSet const> BaseSetup::layerSetChild() const
{
    // Unlike the two getters above, this one asks for the effective child, so renderLayerSet
    // yields the same object.
    return getEffectiveChild<AbstractLayerSet>("layers");
}

std::shared_ptr<AbstractInstrument const> BaseSetup::renderInstrument() const
{
    return getEffectiveChild<AbstractInstrument>("instrument");
}

std::shared_ptr<AbstractEnvironment const> BaseSetup::renderEnvironment() const
{
    return getEffectiveChild<AbstractEnvironment>("environment");
}

const AbstractLayerSet* BaseSetup::renderLayerSet() const
{
    // The shared pointer is released on return, so the caller gets no ownership: the result is
    // valid only while something else, normally this setup's tree, holds the layer set.
    return layerSetChild().get();
}

int32_t BaseSetup::maxLightPathDepth() const
{
    const auto instrument = renderInstrument();
    // The default keeps the depth setting usable before an instrument is assigned, for instance
    // while a document is still being read.
    return instrument ? instrument->maxLightPathDepth() : AbstractInstrument::defaultMaxLightPathDepth;
}

float BaseSetup::wlMin() const
{
    const auto instrument = renderInstrument();
    return instrument ? instrument->m_wlMin : AbstractInstrument::defaultWlMin;
}

float BaseSetup::wlMax() const
{
    const auto instrument = renderInstrument();
    return instrument ? instrument->m_wlMax : AbstractInstrument::defaultWlMax;
}

double BaseSetup::intersectorEpsilon() const
{
    // Index 1, arbordouble, is the only odd choice and gets about 2.2e-12; indices 0 and 2 work in
    // float and get about 1.2e-6. A choice added at index 3 would take the double value.
    if (intersector & 1)
        return 10000.0 * std::numeric_limits<double>::epsilon();
    return 10.0 * static_cast<double>(std::numeric_limits<float>::epsilon());
}

bool BaseSetup::readLegacySettings(GableIO::Reader* reader)
{
    return readFromScene(reader);
}

bool BaseSetup::readLegacyLayer(GableIO::Reader* reader)
{
    // The copy is offered the element, so a refusal leaves the setup as it was.
    const auto layers = getChild<AbstractLayerSet>("layers");
    if (!layers)
        return false;
    // The shared pointer owns the clone at once, so the early return below frees it.
    std::shared_ptr<AbstractSceneNode> copy(layers->clone());
    // The cast gives null for a layer set of another kind, which is then refused before any
    // reading starts.
    auto* generic = dynamic_cast<BaseLayerSet*>(copy.get());
    if (!generic || !generic->readLegacyLayer(reader))
        return false;
    // Only a copy that has read the element replaces the current set. Raw pointers obtained
    // earlier from renderLayerSet refer to the old set and must be fetched again.
    return setChild(copy);
}
