// Every registered node type, left with its default children, prepares in a
// scene's context exactly as it does on its own: the same success and the
// same spectral statistics for every spectrum of its subtree, and the same
// light estimates of environments and emitters. A spectrum that carries
// power in the visible range has luminous power: no default is black.

#include "common/common.h"
#include "core/preparedata.h"
#include "core/scene.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/scenenode/abstractscenenode.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/basespectra.h"
#include "nodes/spectra/uniformspectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kWlMin = 3.8e-7f;
constexpr float kWlMax = 7.8e-7f;

// What a prepared node answers: its success, then one figure per line.
struct Answers
{
    bool prepared = false;
    std::vector<std::pair<std::string, double>> figures;
};

void collect(const AbstractSceneNode& node, const std::string& path, Answers* a)
{
    if (const auto* s = dynamic_cast<const AbstractSpectrum*>(&node)) {
        a->figures.emplace_back(path + " luminous power", s->luminousPower());
        a->figures.emplace_back(path + " power", s->power());
        a->figures.emplace_back(path + " average", s->average());
    }
    if (const auto* e = dynamic_cast<const AbstractEnvironment*>(&node))
        a->figures.emplace_back(path + " radiant importance", e->approxAverageRadiantImportance());
    if (const auto* e = dynamic_cast<const AbstractEmitter*>(&node))
        a->figures.emplace_back(path + " luminous emittance", e->approxLuminousEmittance(1.f));
    for (const auto& c : node.fixedChildren())
        if (c)
            collect(*c, path + "/" + c->name(), a);
    for (const auto& c : node.listChildren())
        if (c)
            collect(*c, path + "/" + c->name(), a);
}

Answers prepareAndCollect(const AbstractSceneNode& node, const PrepareData& data)
{
    Answers a;
    a.prepared = node.prepare(data);
    if (a.prepared)
        collect(node, node.typeName(), &a);
    return a;
}

// A scene's preparation context, with the luminous measure and the average
// spectrum that scene preparation hands it: unprepared copies of the
// engine's spectra, which the context prepares.
std::unique_ptr<PrepareData> sceneContext(const Scene& scene)
{
    const auto ybar = Common::_cie1931_ybar_2deg ? Common::_cie1931_ybar_2deg : BaseSpectra::get(BaseSpectra::YBar);
    PrepareData::SpectrumPtr luminous(ybar ? ybar->renamedMultiplied("luminousmeasure", 683.f) : nullptr);
    PrepareData::SpectrumPtr average = std::make_shared<UniformSpectrum>("average", 1.f);
    return PrepareData::prepareScene(&scene, luminous, average, kWlMin, kWlMax, nullptr, nullptr);
}

} // namespace

TEST(DefaultChildren, EveryTypePreparesInASceneAsOnItsOwn)
{
    AbstractSceneNode::registerBuiltInTypes();
    ASSERT_TRUE(BaseSpectra::get(BaseSpectra::YBar));
    std::vector<std::pair<std::string, std::string>> types;
    for (const auto& [cls, info] : AbstractSceneNode::registeredClasses)
        for (const std::string& type : info.listedTypes)
            if (type != "linked")
                types.emplace_back(cls, type);
    std::sort(types.begin(), types.end());
    ASSERT_GT(types.size(), 150u);
    int spectra = 0;
    for (const auto& [cls, type] : types) {
        SCOPED_TRACE(cls + " " + type);
        const auto alone = AbstractSceneNode::createObject(cls, type, "n");
        const auto inScene = AbstractSceneNode::createObject(cls, type, "n");
        ASSERT_TRUE(alone && inScene);
        const Answers a = prepareAndCollect(*alone, *PrepareData::prepareNode(kWlMin, kWlMax));
        Scene scene;
        const Answers b = prepareAndCollect(*inScene, *sceneContext(scene));
        EXPECT_EQ(a.prepared, b.prepared);
        ASSERT_EQ(a.figures.size(), b.figures.size());
        for (size_t i = 0; i < a.figures.size(); ++i) {
            const auto& [what, value] = a.figures[i];
            SCOPED_TRACE(what);
            EXPECT_EQ(what, b.figures[i].first);
            const double other = b.figures[i].second;
            if (std::isnan(value))
                EXPECT_TRUE(std::isnan(other));
            else
                EXPECT_NEAR(other, value, 1e-5 * std::fabs(value) + 1e-30);
            // Power in the visible range is seen.
            if (what.size() > 6 && what.compare(what.size() - 6, 6, " power") == 0 &&
                what.find("luminous") == std::string::npos && value > 0.0) {
                EXPECT_GT(a.figures[i - 1].second, 0.0);
                EXPECT_GT(b.figures[i - 1].second, 0.0);
                ++spectra;
            }
        }
    }
    EXPECT_GT(spectra, 50);
}
