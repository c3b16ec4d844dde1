/*
 * Checks how spectrum nodes are made, linked and listed through the general node interface rather
 * than through their own constructors. Nodes come from a static registry looked up by class and
 * type name, which the fixture fills before the tests run. The link tests answer lookups from
 * lambdas in place of a scene, so a link gets its target only when resolveLinks runs; creating it
 * merely stores a name. The order of types and parameters is compared as well as their names, so
 * reordering either in the library fails here.
 */
#include <gtest/gtest.h>

#include "core/preparedata.h"
#include "nodes/spectra/cauchyspectrum.h"
#include "nodes/spectra/squarespectrum.h"
#include "nodes/spectra/trianglespectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/spectra/spectrumtestdata.h"

using GableTypes::Value;

namespace {
class SpectrumRegistry : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. createObject finds types in a static registry,
    // so nothing could be made by name without this call.
    static void SetUpTestSuite() { AbstractSpectrum::registerTypes(); }
};

// The quoted name is the target that LinksResolveByName gives its first link, so the two have to
// change together.
const char* const noTarget = "Linked spectrum has no valid target \"sun\"";
} // namespace

TEST_F(SpectrumRegistry, TypesDefaultsAndExtraNames)
{
    // A null "made" means that no node may come back for this type name.
    struct Case { const char* type; const char* made; };
    // An empty type gives the default, "peak" is a second name whose node reports itself as
    // "square", and "Square" finds nothing because case counts.
    const Case cases[] = {{"", "blackbody"},        {"blackbody", "blackbody"}, {"cauchy", "cauchy"},
                          {"abbenumber", "abbenumber"}, {"cie-xyz", "cie-xyz"}, {"preset", "preset"},   {"rgb", "rgb"},
                          {"square", "square"},     {"peak", "square"},         {"tabulated", "tabulated"},
                          {"triangle", "triangle"}, {"uniform", "uniform"},     {"linked", "linked"},
                          {"Square", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto node = AbstractSceneNode::createObject("spectrum", c.type, "n");
        if (!c.made) {
            EXPECT_FALSE(node);
            continue;
        }
        ASSERT_TRUE(node);
        EXPECT_EQ(node->typeName(), c.made);
        EXPECT_EQ(node->className(), "spectrum");
        // createObject returns the general node pointer, so the cast shows that the factory really
        // built a member of the spectrum family.
        EXPECT_TRUE(std::dynamic_pointer_cast<AbstractSpectrum>(node));
    }
    EXPECT_FALSE(AbstractSceneNode::createObject("Spectrum", "", "n"));
    const auto& info = AbstractSceneNode::registeredClasses.at("spectrum");
    EXPECT_EQ(info.defaultType, "blackbody");
    // "peak" is absent although it can be created: an extra name makes nodes but is not listed as
    // a type of its own.
    const std::vector<std::string> listed = {"blackbody", "cauchy", "abbenumber", "cie-xyz", "preset", "rgb", "square",
                                             "tabulated", "triangle", "uniform",   "linked"};
    EXPECT_EQ(info.listedTypes, listed);
    // Registering again must not append the types a second time. Other suites call registerTypes
    // too, and they may share one process with this one.
    AbstractSpectrum::registerTypes();
    EXPECT_EQ(AbstractSceneNode::registeredClasses.at("spectrum").listedTypes, listed);

    // What the factories make.
    auto tri = std::dynamic_pointer_cast<TriangleSpectrum>(AbstractSceneNode::createObject("spectrum", "triangle", "t"));
    ASSERT_TRUE(tri);
    // Wavelengths are in metres, so the default triangle runs from 380 nm over its peak at 580 nm
    // to 780 nm.
    EXPECT_EQ(tri->m_min, 3.8e-7f);
    EXPECT_EQ(tri->m_center, 5.8e-7f);
    EXPECT_EQ(tri->m_max, 7.8e-7f);
    EXPECT_EQ(tri->m_top, 1.f);
    auto uni = std::dynamic_pointer_cast<UniformSpectrum>(AbstractSceneNode::createObject("spectrum", "uniform", "u"));
    EXPECT_EQ(uni->m_value, 0.f);
    auto cau = std::dynamic_pointer_cast<CauchySpectrum>(AbstractSceneNode::createObject("spectrum", "cauchy", "c"));
    EXPECT_EQ(cau->m_b, 1.f);
    EXPECT_EQ(cau->m_c, 0.f);
    auto abbe = std::dynamic_pointer_cast<AbbeNumberSpectrum>(
        AbstractSceneNode::createObject("spectrum", "abbenumber", "a"));
    // These defaults belong to the Abbe-number type alone; the Cauchy node above starts from 1 and
    // 0 for its own pair.
    EXPECT_EQ(abbe->m_nd, 1.f);
    EXPECT_EQ(abbe->m_vd, 25.f);
}

TEST_F(SpectrumRegistry, LinksResolveByName)
{
    auto sun = std::make_shared<UniformSpectrum>("sun", 2.f);
    auto other = std::make_shared<UniformSpectrum>("other", 5.f);
    LinkResolver scene;
    // Answers for the class "spectrum" only, so a link that asked under another class name would
    // stay unresolved and fail the test.
    scene.lookup = [&](const std::string& cls, const std::string& name) -> AbstractSceneNode::ConstPtr {
        if (cls != "spectrum")
            return nullptr;
        return name == "sun" ? sun : name == "other" ? other : nullptr;
    };

    auto link = AbstractSceneNode::createLinked<std::shared_ptr<AbstractSpectrum>>("l", "sun");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->typeName(), "linked");
    // "value" is a parameter of the uniform spectrum the link points to. The link refuses it, so
    // parameters are not passed on to the target.
    EXPECT_FALSE(link->setParameter("value", Value(1.0)));
    ASSERT_EQ(link->parameters().size(), 1u);
    EXPECT_EQ(link->parameters()[0]->text(), "sun");
    EXPECT_EQ(link->parameters()[0]->linkClass(), "spectrum");

    // Unresolved: its own error; used directly it is the family's defaults.
    {
        LogScope log;
        auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
        // Preparing before resolveLinks has run must fail and name the wanted target in the log.
        EXPECT_FALSE(link->prepare(*data));
        EXPECT_TRUE(log.contains(noTarget));
    }
    ASSERT_TRUE(link->resolveLinks(scene, ""));
    EXPECT_EQ(link->link(), sun);
    // The target is uniform with value 2, yet the resolved link still answers 0 and says it is not
    // uniform. Code that needs the real values has to go through link() or getEffectiveChild.
    EXPECT_EQ(link->value(123), 0.f);
    EXPECT_FALSE(link->isUniform());
    EXPECT_EQ(link->packedValues(0), SSVec(0.f));

    // A parent's fixed child that is a link reaches the target, also through a chain.
    auto second = AbstractSceneNode::createLinked<std::shared_ptr<AbstractSpectrum>>("m", "l");
    LinkResolver chain = scene;
    // Knows the first link as "l" and hands other names to the plain scene. The first link was
    // resolved above, so the chain is complete once the second one is.
    chain.lookup = [&](const std::string& cls, const std::string& name) -> AbstractSceneNode::ConstPtr {
        return name == "l" ? AbstractSceneNode::ConstPtr(link) : scene.object(cls, name);
    };
    ASSERT_TRUE(second->resolveLinks(chain, ""));
    auto holder = std::make_shared<SquareSpectrum>("holder");
    holder->addChild(second, false);
    // The child is asked for by the link's own name, "m", and the answer is the end of the chain:
    // "m" leads to "l", which leads to "sun".
    EXPECT_EQ(holder->getEffectiveChild<AbstractSpectrum>("m"), sun);

    // The clone shares the target; resolving the clone again leaves the original.
    std::shared_ptr<AbstractSpectrum> copy(static_cast<AbstractSpectrum*>(link->clone()));
    EXPECT_EQ(copy->link(), sun);
    copy->setParameter("target", Value("other"));
    ASSERT_TRUE(copy->resolveLinks(scene, ""));
    EXPECT_EQ(copy->link(), other);
    EXPECT_EQ(link->link(), sun);
    // A name that finds nothing clears the target.
    copy->setParameter("target", Value(42.0));
    // The number was taken as a target name: had it been refused, "other" would still be set and
    // resolving would succeed.
    EXPECT_FALSE(copy->resolveLinks(scene, ""));
    EXPECT_FALSE(copy->link());
}

TEST_F(SpectrumRegistry, ListedParameters)
{
    // The names are in the order in which parameters() lists them, and the whole vector is
    // compared, so an added, missing or moved parameter fails.
    struct Case { const char* type; std::vector<std::string> names; };
    const Case cases[] = {
        {"blackbody", {"temp", "gain"}}, {"cauchy", {"b", "c"}},       {"abbenumber", {"nd", "Vd"}},
        {"cie-xyz", {"mode", "xyz"}},    {"preset", {"value", "gain"}}, {"rgb", {"rgb", "gamma"}},
        {"square", {"min", "max", "base", "top"}}, {"tabulated", {"data"}},
        {"triangle", {"min", "center", "max", "top"}}, {"uniform", {"value"}}, {"linked", {"target"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto node = AbstractSceneNode::createObject("spectrum", c.type, "n");
        ASSERT_TRUE(node);
        std::vector<std::string> names;
        for (const auto& p : node->parameters())
            names.push_back(p->name());
        EXPECT_EQ(names, c.names);
    }
    // Listed values are the current ones; ranges as declared.
    auto bb = AbstractSceneNode::createObject("spectrum", "blackbody", "b");
    ASSERT_TRUE(bb->setParameter("temp", Value(3000.0)));
    // Index 0 is "temp" because the blackbody lists its temperature before its gain, as checked
    // above.
    const auto temp = bb->parameters()[0];
    EXPECT_EQ(temp->realValue(), 3000.0);
    EXPECT_EQ(temp->realMax(), 50000.0);
    EXPECT_EQ(temp->unit(), "K");
    EXPECT_EQ(temp->stepBase(), 100.0);
    // The Abbe-number spectrum takes only its own two.
    auto abbe = AbstractSceneNode::createObject("spectrum", "abbenumber", "a");
    // "b" is a Cauchy parameter, so the Abbe-number type must refuse it rather than pass it on.
    EXPECT_FALSE(abbe->setParameter("b", Value(2.0)));
    EXPECT_TRUE(abbe->setParameter("Vd", Value(50.0)));
}
