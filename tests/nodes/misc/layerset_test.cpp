#include <gtest/gtest.h>

#include "nodes/materials/abstractmaterial.h"
#include "nodes/misc/layerset.h"

using GableTypes::Value;

using LayerPath = std::vector<std::string>;

namespace
{
// A material that only needs to be told apart from others.
class TestMaterial : public DeclaredNode<TestMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "testmaterial";
    explicit TestMaterial(const std::string& name) : DeclaredNode(name) {}
    void sampleBrdfPdf(Bounce*, AbstractSampler*) const override {}
    float pdf(const Bounce&, bool) const override { return 0.f; }
    void multiplyBsdf(StokesVectors*, const Bounce&) const override {}
};

class LayerSets : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }

    // A generic layer; `material` names its material ("" for none).
    static std::shared_ptr<BaseLayerSet> layer(const std::string& name, bool visible = true,
                                               const std::string& material = "")
    {
        auto l = std::make_shared<BaseLayerSet>(name);
        l->visible = visible;
        if (!material.empty()) {
            auto m = std::make_shared<TestMaterial>("material");
            m->setComment(material); // the material's identity in the checks below
            EXPECT_TRUE(l->setChild(m));
        }
        return l;
    }

    // "<material>/<visible>" of a path, "-" for no material.
    static std::string settings(const AbstractLayerSet& root, const LayerPath& path)
    {
        const LayerSettings s = root.inheritedLayerSettings(path.begin(), path.end());
        return (s.material ? s.material->comment() : std::string("-")) + (s.visible ? "/visible" : "/hidden");
    }
};
} // namespace

TEST_F(LayerSets, DeepestMaterialWinsAndEveryLayerMustBeVisible)
{
    auto plain = layer("layers");
    for (const LayerPath& p : {LayerPath{}, LayerPath{"a"}, LayerPath{"a", "b"}})
        EXPECT_EQ(settings(*plain, p), "-/visible");

    // root M { glass G, walls (hidden), a { b B } }
    auto root = layer("layers", true, "M");
    ASSERT_TRUE(root->setChild(layer("glass", true, "G")));
    ASSERT_TRUE(root->setChild(layer("walls", false)));
    auto a = layer("a");
    ASSERT_TRUE(a->setChild(layer("b", true, "B")));
    ASSERT_TRUE(root->setChild(a));

    struct Case
    {
        LayerPath path;
        const char* expected;
    };
    const Case cases[] = {
        {{}, "M/visible"},
        {{"glass"}, "G/visible"},
        {{"doors"}, "M/visible"},       // no such layer: the descent ends at the root
        {{"glass", "x"}, "G/visible"},
        {{"walls"}, "M/hidden"},
        {{"walls", "glass"}, "M/hidden"},
        {{"a"}, "M/visible"},
        {{"a", "b"}, "B/visible"},
        {{"a", "b", "c"}, "B/visible"},
        {{"b"}, "M/visible"},           // names are matched level by level
        {{"Glass"}, "M/visible"},       // byte for byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        EXPECT_EQ(settings(*root, c.path), c.expected);
    }

    root->visible = false; // a hidden root hides everything
    for (const Case& c : cases)
        EXPECT_EQ(settings(*root, c.path).substr(settings(*root, c.path).find('/')), "/hidden");
}

TEST_F(LayerSets, LinkedChildLayersStandForTheirTargets)
{
    auto root = layer("layers", true, "M");
    auto target = layer("shared", false, "L");
    auto link = std::dynamic_pointer_cast<BaseLayerSet>(AbstractSceneNode::createLinked("layer", "linkedlayer", "shared"));
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->listChildren().empty());
    ASSERT_TRUE(root->setChild(link));
    // Unresolved: the link has nothing of its own, so the root decides.
    EXPECT_EQ(settings(*root, {"linkedlayer"}), "M/visible");
    dynamic_cast<LinkedNode<BaseLayerSet>&>(*link).setTarget(target);
    EXPECT_EQ(settings(*root, {"linkedlayer"}), "L/hidden");
    EXPECT_EQ(root->childLayer("linkedlayer"), target);
    EXPECT_EQ(root->childLayer("shared"), nullptr); // found by the link's own name
}

TEST_F(LayerSets, ParametersRegistrationAndLegacyLayers)
{
    BaseLayerSet l("x");
    EXPECT_TRUE(l.setParameter("visible", Value("no")));
    EXPECT_FALSE(l.visible);
    EXPECT_TRUE(l.setParameter("visible", Value(true)));
    EXPECT_TRUE(l.visible);
    EXPECT_FALSE(l.setParameter("hidden", Value(true)));
    const ParameterList params = l.parameters();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0]->name(), "visible");
    EXPECT_TRUE(params[0]->boolValue());
    EXPECT_FALSE(l.readLegacyLayer(nullptr));

    l.visible = false;
    std::unique_ptr<AbstractSceneNode> copy(l.clone());
    ASSERT_TRUE(dynamic_cast<BaseLayerSet*>(copy.get()));
    EXPECT_FALSE(dynamic_cast<BaseLayerSet*>(copy.get())->visible);

    for (const char* cls : {"layer", "layerset"}) {
        auto made = AbstractSceneNode::createObject(cls, "", "y");
        ASSERT_TRUE(made) << cls;
        EXPECT_EQ(made->className(), "layer");
        EXPECT_EQ(made->typeName(), "generic");
    }
    // The link type of the class is the generic layer set's.
    EXPECT_TRUE(std::dynamic_pointer_cast<LinkedNode<BaseLayerSet>>(
        AbstractSceneNode::createObject("layer", "linked", "z")));
}
