// BSDFs in scene documents: a generic material with its Lambertian BSDF
// written and read back, and a small scene whose material is prepared for
// rendering.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/instance.h"
#include "core/renderercontrol.h"
#include "core/scene.h"
#include "nodes/bsdfs/blackbsdf.h"
#include "nodes/bsdfs/lambertianbsdf.h"
#include "nodes/environments/abstractenvironment.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/materials/genericmaterial.h"
#include "renderer/renderconfig.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/nodes/instruments/testinstrument.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

using GableTypes::Value;

namespace {

// Nodes are written to a document or parsed from a literal one, looked up as children by name,
// then prepared, after which the bound bsdf pointer is checked. The first test works on single
// material nodes, the second on a whole scene, where preparation runs through the scene instead of
// the node. Both need the node types registered first, since documents name them by type string.
class BsdfDocuments : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AbstractSceneNode::registerBuiltInTypes();
        // The scene document asks for a "testinstrument", which comes from the test tree, so it is
        // registered separately, before any document is read.
        AbstractSceneNode::registerType<TestInstrument>();
    }
};

// The diffuse value of a generic material's Lambertian BSDF.
float diffuseOf(const AbstractSceneNode& material)
{
    // Goes through the child lookup rather than the bound pointers, so it works on a material that
    // has not been prepared. A missing node records a failure and gives -1, which matches no
    // expected value; ASSERT_TRUE cannot be used in a function that returns a value.
    auto bsdf = material.getEffectiveChild<LambertianBsdf>("bsdf");
    EXPECT_TRUE(bsdf);
    if (!bsdf)
        return -1.f;
    auto diffuse = bsdf->getEffectiveChild<ConstantFilterShader>("diffuse");
    EXPECT_TRUE(diffuse);
    return diffuse ? diffuse->value : -1.f;
}

TEST_F(BsdfDocuments, GenericMaterialWithLambertianRoundTrips)
{
    GenericMaterial material("paint");
    // The material hands what it does not know to its BSDF.
    ASSERT_TRUE(material.setChild(std::make_shared<ConstantFilterShader>("diffuse", 0.625f)));
    // 0.625 is 5/8, exact in binary floating point, so the comparisons can ask for equality even
    // after a trip through text.
    EXPECT_EQ(diffuseOf(material), 0.625f);
    for (const char* format : {"lyxml", "lybin"}) {
        SCOPED_TRACE(format);
        auto back = readFirstNode(nodeDocument(material, format));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->typeName(), "generic");
        EXPECT_EQ(back->name(), "paint");
        EXPECT_EQ(diffuseOf(*back), 0.625f);
        // The bsdf member is read only after preparation; the checks above need just the child
        // nodes.
        ASSERT_TRUE(back->prepare(*BsdfTest::context()));
        EXPECT_TRUE(dynamic_cast<const LambertianBsdf*>(dynamic_cast<AbstractMaterial&>(*back).bsdf));
    }
    // A hand-written document with a transmitter in the slot.
    auto read = readFirstNode(R"(<?xml version="1.0"?><lyricroot version="12.0.0">
        <material type="generic" name="sheet"><bsdf type="lambertian_transmitter" name="bsdf">
          <filtershader type="uniform" name="diffuse"><spectrum type="uniform" name="spectrum" value="0.25"/>
          </filtershader></bsdf></material></lyricroot>)");
    ASSERT_TRUE(read);
    auto bsdf = read->getEffectiveChild<AbstractBsdf>("bsdf");
    ASSERT_TRUE(bsdf);
    EXPECT_EQ(bsdf->typeName(), "lambertian_transmitter");
    ASSERT_TRUE(read->prepare(*BsdfTest::context()));
    // The uniform spectrum of 0.25 must come out as the decay. The comparison allows a few units
    // in the last place, as the value passes through a spectrum and a filter shader.
    EXPECT_FLOAT_EQ(bsdf->decay(Bounce(), GableMath::Vec3<float>(0.f, 0.f, 1.f), true), 0.25f);
}

TEST_F(BsdfDocuments, SceneWithAGenericMaterialPreparesForRendering)
{
    Scene scene;
    std::istringstream in(R"(<?xml version="1.0"?><lyricroot version="12.0.0">
        <material type="generic" name="paint"><filtershader type="constant" name="diffuse" value="0.5"/></material>
        <instrument type="testinstrument" name="cam"/>
        <setup type="default" name="main">
          <instrument type="linked" name="instrument" target="cam"/>
          <environment type="uniform" name="environment" value="1000"/>
        </setup>
        <geometry type="mesh" name="tri" material="paint">
          <data><vertices>0 0 0 1 0 0 0 1 0</vertices><normals>0 0 1 0 0 1 0 0 1</normals>
            <tris type="v">0 1 2</tris></data>
        </geometry>
        <instance geometry="tri" material="paint"/>
        <prm defaultsetup="main"/>
        </lyricroot>)");
    // Opened ahead of the read, so the scope spans both reading and preparation.
    LogScope log;
    ASSERT_TRUE(scene.read(&in));
    RenderConfig config;
    ASSERT_TRUE(scene.prepareForRendering(2, config, RendererControl()));
    EXPECT_FALSE(LogCapture::instance().countFrom(kError)) << ::testing::PrintToString(log.taken());

    // Fatal, because the next line indexes the first element; the document holds exactly one
    // instance element.
    ASSERT_EQ(scene.instances.size(), 1u);
    const AbstractMaterial* material = scene.instances[0]->materialFromId(0);
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->typeName(), "generic");
    // The material's foreign child went to its Lambertian BSDF, which is bound.
    auto* lambertian = dynamic_cast<const LambertianBsdf*>(material->bsdf);
    ASSERT_NE(lambertian, nullptr);
    ASSERT_NE(lambertian->diffuse, nullptr);
    EXPECT_EQ(lambertian->diffuse->max(), 0.5f);

    // The environment's own material is a black generic material.
    ASSERT_NE(scene.environment, nullptr);
    const auto& sky = scene.environment->environmentMaterial();
    ASSERT_TRUE(sky);
    EXPECT_TRUE(dynamic_cast<const BlackBsdf*>(sky->bsdf));
}

} // namespace
