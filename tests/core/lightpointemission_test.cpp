#include "core/bounce.h"
#include "core/lightpointemission.h"
#include "core/preparedata.h"
#include "core/stokesvectors.h"
#include "nodes/emitters/coneemitter.h"
#include "nodes/emitters/lambertianemitter.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/interfacelaws/polarizerinterfacelaw.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/spectra/uniformspectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace {

using Vec3f = GableMath::Vec3<float>;

// A material that only carries an emitter; with ownEmission it emits as a
// type of its own does (a quarter of its emitter's light).
class EmittingTestMaterial : public DeclaredNode<EmittingTestMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "emittingtestmaterial";
    using DeclaredNode::DeclaredNode;
    void sampleBrdfPdf(Bounce*, AbstractSampler*) const override {}
    float pdf(const Bounce&, bool) const override { return 0.f; }
    void multiplyBsdf(StokesVectors*, const Bounce&) const override {}
    bool prepareClass(const PrepareData&) const override { return true; }
    void setEmission(StokesVectors* sv, const Bounce& b, float scale) const override
    {
        AbstractMaterial::setEmission(sv, b, scale);
        if (ownEmission)
            sv->scale *= 0.25f;
    }
    bool emitsThroughEmitter() const override { return !ownEmission; }
    bool ownEmission = false;
};

class LightPointEmissionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    return node.prepare(*data);
}

// A connected light-path vertex with a tilted shading frame, its geometric normal
// apart from the shading one, emitting area 2 m^2.
Bounce lightPoint(const AbstractMaterial* m)
{
    Bounce b;
    const Vec3f n = Vec3f(0.3f, -0.2f, 0.9f).normalized();
    const Vec3f t = Vec3f(0.f, 0.f, 1.f).cross(n).normalized();
    b.normal = n;
    b.geometricNormal = Vec3f(0.25f, -0.15f, 0.95f).normalized();
    b.tangent = t;
    b.bitangent = n.cross(t);
    b.flags = 0u;
    b.directionState = AbstractEmitter::SpreadSample; // as a connection leaves it
    b.emitterParameter = 2.f;
    b.wavelengthCode = (3u << 29) | (17u << 22);
    b.setMaterial(m);
    return b;
}

bool sameBits(const StokesVectors& a, const StokesVectors& b)
{
    if (a.size() != b.size() || std::memcmp(&a.scale, &b.scale, sizeof a.scale) != 0 || !(a.axisX == b.axisX) ||
        !(a.axisY == b.axisY) || std::memcmp(&a.spectralFactor, &b.spectralFactor, sizeof(SSVec)) != 0)
        return false;
    return std::memcmp(a.vectors.data(), b.vectors.data(), a.size() * sizeof(StokesVectors::Vector)) == 0;
}

} // namespace

// The prepared emission of a point gives what the vertex gives, to the
// last bit, for every direction the point is later connected along: in
// front, inside and outside a cone, behind, grazing; projected or not; for
// a modulated emitter, a Lambertian one, one behind a polarising filter and
// a material that emits in a way of its own (those two are not split).
TEST_F(LightPointEmissionTest, MatchesTheVertexEmissionInEveryDirection)
{
    auto cone = std::make_shared<ConeEmitter>("emitter");
    ASSERT_TRUE(cone->setChild(std::make_shared<UniformSpectrum>("base", 3.f)));
    ASSERT_TRUE(cone->setChild(std::make_shared<ConstantFilterShader>("posmod", 0.4f)));
    ASSERT_TRUE(cone->setParameter("quantity", GableTypes::Value("enerflux")));
    auto lambertian = std::make_shared<LambertianEmitter>("emitter");
    auto filtered = std::make_shared<ConeEmitter>("emitter");
    ASSERT_TRUE(filtered->setChild(std::make_shared<PolarizerInterfaceLaw>("filter")));
    const std::shared_ptr<AbstractEmitter> emitters[] = {cone, lambertian, filtered};

    const Vec3f directions[] = {Vec3f(0.3f, -0.2f, 0.9f), Vec3f(0.9f, 0.1f, 0.4f), Vec3f(-0.5f, 0.6f, 0.2f),
                                Vec3f(0.1f, 0.2f, -0.9f), Vec3f(1.f, 0.f, 0.f)};
    for (const auto& e : emitters) {
        ASSERT_TRUE(prepared(*e));
        for (bool own : {false, true}) {
            SCOPED_TRACE(e->typeName() + (own ? " own" : ""));
            EmittingTestMaterial m("material");
            m.emitter = e.get();
            m.ownEmission = own;
            Bounce point = lightPoint(&m);
            LightPointEmission emission;
            emission.prepare(point);
            bool someLight = false;
            for (const Vec3f& d : directions)
                for (bool projected : {false, true}) {
                    point.setKE(d.normalized());
                    StokesVectors expected(StokesVectors::Radiance, 1), split(StokesVectors::Radiance, 1);
                    point.setEmission(expected, 0.7f, projected);
                    emission.set(split, point, 0.7f, projected);
                    EXPECT_TRUE(sameBits(split, expected)) << d.x << ' ' << d.y << ' ' << d.z;
                    someLight = someLight || expected.vectors[0].x.hmax() > 0.f;
                }
            EXPECT_TRUE(someLight);
        }
    }
}
