#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "common/threadpool.h"
#include "core/bounce.h"
#include "core/instance.h"
#include "core/preparedata.h"
#include "core/ray.h"
#include "core/renderercontrol.h"
#include "core/scenepreparation.h"
#include "geometries/mesh.h"
#include "geometries/sphere.h"
#include "intersectors/arbor/arborintersector.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/materials/abstractmaterial.h"

namespace {

// A unit sphere scaled by 2 and moved to (10, 0, 0); rays are checked
// against the analytic intersection of a sphere of radius 2 there.
class PlacedSphere : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto sphere = std::make_shared<Sphere>();
        sphere->setRadius(1.f);
        instance.setGeometry(sphere);
        instance.transform(GableMath::Mat3<double>::diagonal(2.0, 2.0, 2.0));
        instance.translation = GableMath::Vec3<double>(10.0, 0.0, 0.0);
    }
    Instance instance;
};

TEST_F(PlacedSphere, BoundingBoxIsTheMappedBox)
{
    const AABB<double> box = instance.boundingBox();
    EXPECT_EQ(box.min.x, 8.0);
    EXPECT_EQ(box.max.x, 12.0);
    EXPECT_EQ(box.min.y, -2.0);
    EXPECT_EQ(box.max.z, 2.0);
    EXPECT_TRUE(Instance().boundingBox().isEmpty());
}

TEST_F(PlacedSphere, CollideKeepsWorldDistances)
{
    struct Case
    {
        double oy;
        bool hit;
        double t;
    };
    // From (0, oy, 0) along +x: distance to the first surface point of a
    // sphere of radius 2 around (10, 0, 0) is 10 - sqrt(4 - oy^2).
    const Case cases[] = {{0.0, true, 8.0}, {1.0, true, 10.0 - std::sqrt(3.0)}, {2.5, false, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oy);
        Ray ray(GableMath::Vec3<double>(0.0, c.oy, 0.0), GableMath::Vec3<double>(1.0, 0.0, 0.0));
        ray.tNum = 1.0;
        ray.hitDen = 0.0;
        EXPECT_EQ(instance.collide(&ray), c.hit);
        if (c.hit) {
            ASSERT_NE(ray.hitDen, 0.0);
            EXPECT_NEAR(ray.tNum / ray.hitDen, c.t, 1e-9);
        }
        EXPECT_EQ(ray.origin.y, c.oy); // the world ray itself is not moved
    }
}

TEST_F(PlacedSphere, SafeDistanceHasAFloor)
{
    instance.safeScale = 0.f;
    instance.safeOffset = 0.f;
    EXPECT_EQ(instance.safeDist(0), 1e-6);
    instance.safeScale = 2.f;
    instance.safeOffset = 1e-3f;
    EXPECT_GT(instance.safeDist(0), 1e-3);
}

// ---------------------------------------------------------------------------
// Materials, preparation and light sampling over a small emitting mesh.

// An emitter of constant importance, power and emittance per unit area.
class InstTestEmitter : public DeclaredNode<InstTestEmitter, AbstractEmitter>
{
public:
    static constexpr const char* typeNameStatic = "insttestemitter";
    using DeclaredNode::DeclaredNode;
    bool isNonZero(const ShaderContext&) const override { return true; }
    float approxImportance(float) const override { return importance; }
    float approxPower(float) const override { return 2.f * importance; }
    float approxLuminousEmittance(float) const override { return 5.f; }
    float importance = 3.f;
};

// A material whose emitter, null flag and receptor index the test sets; its
// preparation keeps them. As a multi material it answers per index from
// `table`.
class InstTestMaterial : public DeclaredNode<InstTestMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "insttestmaterial";
    using DeclaredNode::DeclaredNode;
    void sampleBrdfPdf(Bounce*, AbstractSampler*) const override {}
    float pdf(const Bounce&, bool) const override { return 0.f; }
    void multiplyBsdf(StokesVectors*, const Bounce&) const override {}
    bool prepareClass(const PrepareData&) const override { return true; }
    bool isNull() const override { return null; }
    const AbstractMaterial* effectiveMaterial(int index) const override
    {
        if (table.empty())
            return this;
        auto it = table.find(index);
        return it == table.end() ? nullptr : it->second;
    }
    bool null = false;
    std::map<int, const AbstractMaterial*> table;
};

std::shared_ptr<InstTestMaterial> testMaterial(const std::string& name)
{
    return std::make_shared<InstTestMaterial>(name);
}

// Two triangles of a unit square at z = 0 (material 0) and a right triangle
// of legs 2 beside it (material 1): local areas 0.5, 0.5 and 2.
std::shared_ptr<Mesh> squareAndTriangle()
{
    auto mesh = std::make_shared<Mesh>();
    using V = GableMath::Vec3<double>;
    for (const V& v : {V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0), V(2, 0, 0), V(4, 0, 0), V(2, 2, 0)})
        mesh->addVertex(v);
    mesh->addNormal(GableMath::Vec3<float>(0.f, 0.f, 1.f));
    const TriIndex n(0, 0, 0);
    mesh->addTriangle(0, TriIndex(0, 1, 2), n, TriIndex(0, 1, 2));
    mesh->addTriangle(0, TriIndex(0, 2, 3), n, TriIndex(0, 2, 3));
    mesh->addTriangle(1, TriIndex(4, 5, 6), n, TriIndex(4, 5, 6));
    return mesh;
}

class EmittingMesh : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emitter = std::make_shared<InstTestEmitter>("light");
        glowing = testMaterial("glowing");
        glowing->emitter = emitter.get();
        plain = testMaterial("plain");
        multi = testMaterial("material");
        multi->table = {{0, glowing.get()}, {1, plain.get()}};
        instance.setGeometry(squareAndTriangle());
        instance.material = multi;
        // A scene context without a scene or a pool: jobs run once, on the
        // thread that waits for them.
        context = PrepareData::prepareScene(nullptr, nullptr, nullptr, 3.8e-7f, 7.8e-7f, &control, nullptr);
    }

    std::shared_ptr<InstTestEmitter> emitter;
    std::shared_ptr<InstTestMaterial> glowing, plain, multi;
    Instance instance;
    RendererControl control;
    std::unique_ptr<PrepareData> context;
};

TEST_F(EmittingMesh, MaterialsResolveInstanceGeometryFallbackDefault)
{
    auto own = testMaterial("material");
    auto geometryMaterial = testMaterial("material");
    auto fallbackDefault = testMaterial("default");
    Instance i;
    auto mesh = squareAndTriangle();
    i.setGeometry(mesh);
    i.defaultMaterial = fallbackDefault.get();
    EXPECT_EQ(i.materialFromId(0), fallbackDefault.get());
    mesh->setMaterialNode(geometryMaterial);
    EXPECT_EQ(i.materialFromId(0), geometryMaterial.get());
    i.material = own;
    i.materialFallback = 0;
    EXPECT_EQ(i.materialFromId(0), own.get());
    i.materialFallback = 1;
    EXPECT_EQ(i.materialFromId(0), geometryMaterial.get());
    mesh->setMaterialNode(nullptr);
    EXPECT_EQ(i.materialFromId(0), own.get());
    // A multi material without an entry for the index passes it on.
    own->table = {{3, geometryMaterial.get()}};
    i.materialFallback = 0;
    EXPECT_EQ(i.materialFromId(0), fallbackDefault.get());
    EXPECT_EQ(i.materialFromId(3), geometryMaterial.get());
}

TEST_F(EmittingMesh, NullMaterialsWithoutReceptorsHideTheInstance)
{
    ASSERT_TRUE(instance.prepare(*context));
    EXPECT_EQ(instance.numPrimitives(), 3);
    glowing->null = true;
    plain->null = true;
    ASSERT_TRUE(instance.prepare(*context));
    EXPECT_EQ(instance.numPrimitives(), 0);
    EXPECT_FALSE(instance.hasReceptorIndex(0));
    plain->setReceptorIndex(0);
    EXPECT_EQ(instance.numPrimitives(), 3);
    EXPECT_TRUE(instance.hasReceptorIndex(0));
    EXPECT_FALSE(instance.hasReceptorIndex(1));
}

TEST_F(EmittingMesh, LightDistributionCoversTheEmittingWorldArea)
{
    // Scaled by 2: world areas 2, 2 and 8; only material 0 emits.
    instance.transform(GableMath::Mat3<double>::diagonal(2.0, 2.0, 2.0));
    instance.translation = GableMath::Vec3<double>(0.0, 0.0, 100.0);
    ASSERT_TRUE(instance.prepare(*context));
    ASSERT_EQ(instance.emittingArea.size(), 1u);
    EXPECT_NEAR(instance.emittingArea.at(glowing.get()), 4.0, 1e-6);
    EXPECT_EQ(instance.lightDistribution.elementList(), (std::vector<int32_t>{0, 1}));
    EXPECT_NEAR(instance.lightWeight(), 4.0 * emitter->importance, 1e-5);
    // The self-intersection offset grows with the distance from the origin.
    EXPECT_NEAR(instance.safeOffset, 100.0 * 2.220446049250313e-12, 1e-15);
    EXPECT_EQ(instance.safeScale, 2.f);
}

TEST_F(EmittingMesh, SampledDensityEqualsTheDensityOfAHitAtThatPoint)
{
    instance.transform(GableMath::Mat3<double>(1.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 1.0));
    ASSERT_TRUE(instance.prepare(*context));
    const double expected = emitter->importance / instance.lightWeight(); // per unit world area
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    int counts[3] = {0, 0, 0};
    const int n = 20000;
    for (int k = 0; k < n; ++k) {
        Bounce b;
        instance.sampleEmitter(&b, u01(rng), u01(rng));
        ASSERT_GE(b.primitive, 0);
        ASSERT_LT(b.primitive, 2);
        ++counts[b.primitive];
        EXPECT_NEAR(b.lightSourcePdf, expected, 1e-5 * expected);
        if (k % 1000)
            continue;
        // A ray that comes down onto the sampled point sees the same density.
        Ray ray(b.position + GableMath::Vec3<double>(0.0, 0.0, 1.0), GableMath::Vec3<double>(0.0, 0.0, -1.0));
        ray.hitPrimitive = b.primitive;
        ray.uNum = b.uv.x;
        ray.vNum = b.uv.y;
        ray.tNum = 1.0;
        ray.hitDen = 1.0;
        Bounce hit;
        instance.setBounceCollided(&hit, ray);
        EXPECT_NEAR(hit.lightSourcePdf, b.lightSourcePdf, 1e-6);
        EXPECT_NEAR((hit.position - b.position).length(), 0.0, 1e-5);
        EXPECT_FALSE(hit.hasFlag(Bounce::BackFace));
    }
    // Equal weights: chi-square with one degree of freedom, 99.9 % bound.
    const double e = n / 2.0;
    const double chi2 = (counts[0] - e) * (counts[0] - e) / e + (counts[1] - e) * (counts[1] - e) / e;
    EXPECT_LT(chi2, 10.83);
}

TEST_F(EmittingMesh, HitsOnEmittersOfAWeightlessInstanceGetNoDensity)
{
    emitter->importance = 0.f;
    ASSERT_TRUE(instance.prepare(*context));
    EXPECT_EQ(instance.lightWeight(), 0.0);
    Ray ray(GableMath::Vec3<double>(0.25, 0.75, -1.0), GableMath::Vec3<double>(0.0, 0.0, 1.0));
    ray.hitPrimitive = 1;
    ray.uNum = 0.25;
    ray.vNum = 0.5;
    ray.hitDen = 1.0;
    Bounce hit;
    instance.setBounceCollided(&hit, ray);
    EXPECT_EQ(hit.lightSourcePdf, 0.f);
    EXPECT_TRUE(hit.hasFlag(Bounce::BackFace)); // seen from below
    EXPECT_NEAR(hit.normal.z, -1.f, 1e-6f);
    EXPECT_NEAR(hit.geometricNormal.z, 1.f, 1e-6f);

    Bounce sample;
    Instance dark;
    dark.setGeometry(squareAndTriangle());
    dark.material = plain;
    ASSERT_TRUE(dark.prepare(*context));
    dark.sampleEmitter(&sample, 0.3, 0.6);
    EXPECT_EQ(sample.primitive, 0);
    EXPECT_EQ(sample.lightSourcePdf, 0.f);
}

// The cosine between the normals that isRayForbidden takes from the vertex
// is the one of the final normals: after a back-face flip and on sampled
// emitter points, and it answers as the measured cosine does.
TEST_F(EmittingMesh, FillersCacheTheCosineOfTheFinalNormals)
{
    ASSERT_TRUE(instance.prepare(*context));
    const GableMath::Vec3<float> probes[] = {{0.f, 0.f, 1.f}, {0.f, 0.f, -1.f}, {0.6f, 0.f, 0.8f}, {1.f, 0.f, 0.f}};
    auto check = [&](const Bounce& b) {
        EXPECT_EQ(b.normalsCosine, b.geometricNormal.dot(b.normal));
        Bounce measured = b;
        measured.normalsCosine = std::numeric_limits<float>::quiet_NaN();
        for (const auto& v : probes)
            EXPECT_EQ(b.isRayForbidden(v), measured.isRayForbidden(v));
    };
    for (double dz : {1.0, -1.0}) {
        SCOPED_TRACE(dz);
        Ray ray(GableMath::Vec3<double>(0.25, 0.75, -dz), GableMath::Vec3<double>(0.0, 0.0, dz));
        ray.hitPrimitive = 1;
        ray.uNum = 0.25;
        ray.vNum = 0.5;
        ray.tNum = 1.0;
        ray.hitDen = 1.0;
        Bounce hit;
        instance.setBounceCollided(&hit, ray);
        EXPECT_EQ(hit.hasFlag(Bounce::BackFace), dz > 0.0);
        check(hit);
        // reset() forgets the value before the vertex is refilled.
        hit.reset();
        EXPECT_TRUE(std::isnan(hit.normalsCosine));
    }
    Bounce sample;
    instance.sampleEmitter(&sample, 0.3, 0.6);
    check(sample);
}

TEST_F(EmittingMesh, VertexFrameIsOrthonormalAndFollowsTheUvPlacement)
{
    // A shear, first without and then with a uv rotation by 90 degrees,
    // which turns the frame's tangent onto the unturned bitangent's opposite
    // and its bitangent onto the unturned tangent.
    instance.transform(GableMath::Mat3<double>(1.0, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 2.0));
    ASSERT_TRUE(instance.prepare(*context));
    Bounce unturned;
    unturned.primitive = 0;
    unturned.uv = GableMath::Vec2<float>(0.2f, 0.3f);
    instance.setBounceData(&unturned);
    instance.uvTransform(GableMath::Mat3<float>(0.f, 1.f, 0.f, -1.f, 0.f, 0.f, 0.f, 0.f, 1.f));
    instance.uvOffset = GableMath::Vec2<float>(0.5f, 0.f);
    ASSERT_TRUE(instance.prepare(*context));
    Bounce b;
    b.primitive = 0;
    b.uv = GableMath::Vec2<float>(0.2f, 0.3f);
    instance.setBounceData(&b);
    EXPECT_NEAR((b.tangent + unturned.bitangent).length(), 0.f, 1e-6f);
    EXPECT_NEAR((b.bitangent - unturned.tangent).length(), 0.f, 1e-6f);
    EXPECT_EQ(b.instance, &instance);
    EXPECT_EQ(b.material, glowing.get());
    EXPECT_NEAR(b.normal.length(), 1.f, 1e-6f);
    EXPECT_NEAR(b.tangent.length(), 1.f, 1e-6f);
    EXPECT_NEAR(b.tangent.dot(b.normal), 0.f, 1e-6f);
    EXPECT_NEAR(b.bitangent.dot(b.normal), 0.f, 1e-6f);
    EXPECT_NEAR(b.tangent.dot(b.bitangent), 0.f, 1e-6f);
    // The texture coordinates are (uv + offset) through the uv matrix.
    const GableMath::Vec2<float> tex(b.shadingCoords[Bounce::TexU], b.shadingCoords[Bounce::TexV]);
    const auto* mesh = static_cast<const Mesh*>(instance.geometry.get());
    const GableMath::Vec2<float> raw = mesh->uv(0, b.uv);
    EXPECT_NEAR(tex.x, -raw.y, 1e-6f);
    EXPECT_NEAR(tex.y, raw.x + 0.5f, 1e-6f);
    EXPECT_EQ(b.shadingCoords[Bounce::TexW], 1.f);
    EXPECT_EQ(b.shadingCoords[Bounce::TexU2], tex.x);
    // The emitting vertex carries its material's emitting area.
    EXPECT_NEAR(b.emitterParameter, 1.f, 1e-5f); // the shear keeps the square's area
}

TEST_F(EmittingMesh, UvLessPointsTakeTheirMaterialsPlacementAndFollowAPreparedChange)
{
    // The mesh has no UVs: every point's UV is (0, 0), placed by the offset,
    // the material's transform and the instance's matrix. The glowing
    // material scales u by 2 and shifts v by 0.25; the plain one is left as
    // it is; the instance turns uv by 90 degrees.
    glowing->uvTransform = GableMath::Mat3<float>(2.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.25f, 1.f);
    instance.uvTransform(GableMath::Mat3<float>(0.f, 1.f, 0.f, -1.f, 0.f, 0.f, 0.f, 0.f, 1.f));
    auto texOf = [&](int primitive) {
        Bounce b;
        b.primitive = primitive;
        b.uv = GableMath::Vec2<float>(0.2f, 0.3f);
        instance.setBounceData(&b);
        return GableMath::Vec2<float>(b.shadingCoords[Bounce::TexU], b.shadingCoords[Bounce::TexV]);
    };
    for (const float du : {0.5f, -1.5f}) {
        SCOPED_TRACE(du);
        instance.uvOffset = GableMath::Vec2<float>(du, 0.125f);
        ASSERT_TRUE(instance.prepare(*context));
        // (u, v) -> glowing (2u, v + 0.25) -> turned (-v', u').
        const GableMath::Vec2<float> glow = texOf(0), plainTex = texOf(2);
        EXPECT_FLOAT_EQ(glow.x, -(0.125f + 0.25f));
        EXPECT_FLOAT_EQ(glow.y, 2.f * du);
        EXPECT_FLOAT_EQ(plainTex.x, -0.125f);
        EXPECT_FLOAT_EQ(plainTex.y, du);
    }
}

// The frame of a vertex on a smoothed, tilted mesh, with and without texture
// coordinates (an interpolated tangent, or the perpendicular of the normal
// that the filler of an untransformed instance keeps as it is), on an
// untransformed and on a sheared instance: orthonormal, the normal along
// the placed shading normal.
TEST(InstanceFrame, OrthonormalWithOrWithoutTangentsAndPlacement)
{
    RendererControl control;
    auto context = PrepareData::prepareScene(nullptr, nullptr, nullptr, 3.8e-7f, 7.8e-7f, &control, nullptr);
    using V = GableMath::Vec3<double>;
    using F = GableMath::Vec3<float>;
    for (bool withUvs : {false, true})
        for (bool sheared : {false, true}) {
            SCOPED_TRACE(testing::Message() << "uvs " << withUvs << " sheared " << sheared);
            auto mesh = std::make_shared<Mesh>();
            mesh->smoothing = true;
            const V corners[3] = {V(0, 0, 0), V(1, 0, 0.3), V(0.2, 1, 0.5)};
            const F normals[3] = {F(0.1f, -0.2f, 1.f), F(-0.3f, 0.1f, 0.9f), F(0.2f, 0.4f, 0.8f)};
            for (int k = 0; k < 3; ++k) {
                mesh->addVertex(corners[k]);
                mesh->addNormal(normals[k].normalized());
                if (withUvs)
                    mesh->addUvs({GableMath::Vec2<float>(float(corners[k].x), float(corners[k].y))});
            }
            mesh->addTriangle(0, TriIndex(0, 1, 2), TriIndex(0, 1, 2), TriIndex(0, 1, 2));
            Instance instance;
            instance.setGeometry(mesh);
            instance.material = testMaterial("plain");
            if (sheared)
                instance.transform(GableMath::Mat3<double>(1.0, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 2.0));
            ASSERT_TRUE(instance.prepare(*context));
            Bounce b;
            b.primitive = 0;
            b.uv = GableMath::Vec2<float>(0.3f, 0.4f);
            instance.setBounceData(&b);
            const F placed = (instance.transformation.coMatrix() * mesh->shadingNormal(0, b.uv)).normalized();
            EXPECT_NEAR(b.normal.dot(placed), 1.f, 1e-6f);
            EXPECT_NEAR(b.normal.length(), 1.f, 1e-6f);
            EXPECT_NEAR(b.tangent.length(), 1.f, 1e-6f);
            EXPECT_NEAR(b.bitangent.length(), 1.f, 1e-6f);
            EXPECT_NEAR(b.tangent.dot(b.normal), 0.f, 1e-6f);
            EXPECT_NEAR(b.bitangent.dot(b.normal), 0.f, 1e-6f);
            EXPECT_NEAR(b.tangent.dot(b.bitangent), 0.f, 1e-6f);
        }
}

TEST_F(EmittingMesh, SafeDistanceAndBumpOrientationFollowThePlacement)
{
    // Near the origin the floor holds; far away the offset grows with the
    // distance, at the tolerance of the default intersector.
    ASSERT_TRUE(instance.prepare(*context));
    EXPECT_EQ(instance.safeDist(0), 1e-6);
    instance.translation = GableMath::Vec3<double>(0.0, 3e6, 4e6);
    ASSERT_TRUE(instance.prepare(*context));
    EXPECT_NEAR(instance.safeDist(0), instance.geometry->safeDist(0) + 5e6 * 2.220446049250313e-12, 1e-12);
    instance.translation = GableMath::Vec3<double>(0.0, 0.0, 0.0);
    ASSERT_TRUE(instance.prepare(*context));
    Bounce b;
    b.primitive = 0;
    b.uv = GableMath::Vec2<float>(0.2f, 0.3f);
    instance.setBounceData(&b);
    const GableMath::Vec2<float> g(0.25f, 0.5f);
    const GableMath::Vec2<float> plain = instance.uvBumpTS(b, g);
    EXPECT_EQ(plain.x, g.x);
    // A mirror turns the uv frame over: the bump's second component flips.
    Instance mirrored;
    mirrored.setGeometry(instance.geometry);
    mirrored.material = multi;
    mirrored.transform(GableMath::Mat3<double>::diagonal(-1.0, 1.0, 1.0));
    ASSERT_TRUE(mirrored.prepare(*context));
    Bounce m;
    m.primitive = 0;
    m.uv = b.uv;
    mirrored.setBounceData(&m);
    EXPECT_EQ(mirrored.uvBumpTS(m, g).y, -plain.y);
}

// Preparing the same instances on pools of different sizes gives the same
// light distributions and statistics.
TEST(InstancePreparation, DeterministicOnAnyPool)
{
    auto emitter = std::make_shared<InstTestEmitter>("light");
    auto glowing = testMaterial("material");
    glowing->emitter = emitter.get();
    auto makeScene = [&] {
        std::vector<std::unique_ptr<Instance>> list;
        for (int k = 0; k < 12; ++k) {
            auto i = std::make_unique<Instance>();
            i->setGeometry(squareAndTriangle());
            i->material = glowing;
            i->transform(GableMath::Mat3<double>::diagonal(1.0 + k, 1.0, 0.5 + 0.25 * k));
            list.push_back(std::move(i));
        }
        return list;
    };
    struct Result
    {
        std::vector<std::vector<float>> tables;
        ScenePreparation::Statistics stats;
    };
    auto run = [&](unsigned workers) {
        ThreadPool pool(workers);
        RendererControl control;
        auto context = PrepareData::prepareScene(nullptr, nullptr, nullptr, 3.8e-7f, 7.8e-7f, &control, &pool);
        auto list = makeScene();
        EXPECT_TRUE(ScenePreparation::prepareInstances(list, *context, pool));
        Result r;
        for (const auto& i : list)
            r.tables.push_back(i->lightDistribution.cumulativeTable());
        r.stats = ScenePreparation::dropEmptyInstances(list);
        return r;
    };
    const Result one = run(1);
    EXPECT_EQ(one.stats.faces, 36);
    EXPECT_EQ(one.stats.instances, 12);
    for (unsigned workers : {3u, 8u}) {
        SCOPED_TRACE(workers);
        const Result other = run(workers);
        EXPECT_EQ(other.tables, one.tables);
        EXPECT_EQ(other.stats, one.stats);
    }
}

} // namespace

// A hit's vertex, filled from the corners in the tree's lane that gave it,
// is the vertex filled from the mesh's lists, bit for bit: for a mesh in its
// own tree under an instance that moves it (the hit comes back from the
// placed ray's copy) and for flattened meshes in the scene's tree, placed
// as they are or moved (whose lanes hold moved corners and are not taken).
TEST(InstanceHit, VertexFromTheTreeLaneIsTheVertexFromTheLists)
{
    RendererControl control;
    auto context = PrepareData::prepareScene(nullptr, nullptr, nullptr, 3.8e-7f, 7.8e-7f, &control, nullptr);
    using V = GableMath::Vec3<double>;
    // A height field of 2 (side - 1)^2 triangles over [0, 1]^2 at height z0
    // with smoothed normals.
    const auto field = [](int side, double z0) {
        auto mesh = std::make_shared<Mesh>();
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double h = 0.05 * std::sin(0.7 * x + 0.3 * y);
                mesh->addVertex(V(double(x) / (side - 1), double(y) / (side - 1), z0 + h));
                mesh->addNormal(GableMath::Vec3<float>(float(0.1 * std::cos(x)), float(0.1 * std::sin(y)), 1.f));
            }
        for (int y = 0; y + 1 < side; ++y)
            for (int x = 0; x + 1 < side; ++x) {
                const int a = y * side + x;
                const TriIndex t0(a, a + 1, a + side + 1), t1(a, a + side + 1, a + side);
                mesh->addTriangle(0, t0, t0, t0);
                mesh->addTriangle(0, t1, t1, t1);
            }
        return mesh;
    };
    struct Case
    {
        bool deinstanced;
        V translation;
    };
    for (const Case c : {Case{false, V(0.0, 0.0, 0.0)}, Case{false, V(0.25, -0.5, 1.0)}, Case{true, V(0.0, 0.0, 0.0)},
                         Case{true, V(0.25, -0.5, 1.0)}}) {
        SCOPED_TRACE(testing::Message() << "deinstanced " << c.deinstanced << " moved " << c.translation.z);
        // Large enough to take its hits' lanes.
        auto mesh = field(190, 0.5);
        ASSERT_GT(mesh->numPrimitives(), 65536);
        mesh->deinstanced = c.deinstanced;
        ASSERT_TRUE(mesh->prepare(*context));
        EXPECT_EQ(mesh->takesHitLanes(c.translation.z == 0.0), !c.deinstanced || c.translation.z == 0.0);
        std::vector<std::unique_ptr<Instance>> instances;
        instances.push_back(std::make_unique<Instance>());
        instances.back()->setGeometry(mesh);
        instances.back()->material = testMaterial("plain");
        instances.back()->translation = c.translation;
        ASSERT_TRUE(instances.back()->prepare(*context));
        ArborIntersector intersector;
        ASSERT_TRUE(intersector.build(&instances, *context));
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        int hits = 0;
        for (int i = 0; i < 2000; ++i) {
            const V o = V(u(rng), u(rng), 3.0) + c.translation;
            Ray r(o, V(0.2 * (u(rng) - 0.5), 0.2 * (u(rng) - 0.5), -1.0));
            r.hitInstance = nullptr;
            if (!intersector.collide(&r))
                continue;
            ++hits;
            ASSERT_NE(r.hitLane, 0u);
            Ray lists = r;
            lists.hitLane = 0;
            Bounce a, b;
            r.setBounceCollided(&a);
            lists.setBounceCollided(&b);
            const auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof(x)) == 0; };
            ASSERT_TRUE(same(a.position, b.position));
            ASSERT_TRUE(same(a.normal, b.normal));
            ASSERT_TRUE(same(a.geometricNormal, b.geometricNormal));
            ASSERT_TRUE(same(a.tangent, b.tangent));
            ASSERT_TRUE(same(a.bitangent, b.bitangent));
            ASSERT_TRUE(same(a.shadingCoords, b.shadingCoords));
            ASSERT_EQ(a.material, b.material);
            ASSERT_EQ(a.flags, b.flags);
        }
        EXPECT_GT(hits, 1500);
    }
}
