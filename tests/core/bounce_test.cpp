#include "core/bounce.h"
#include "core/mediumtracker.h"
#include "core/stokesvectors.h"
#include "tests/core/recordtestnodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Vec3f = GableMath::Vec3<float>;
using Vec3d = GableMath::Vec3<double>;
const Vec3f X(1.f, 0.f, 0.f), Y(0.f, 1.f, 0.f), Z(0.f, 0.f, 1.f);

// A surface vertex in the plane z = 0 with the standard frame.
Bounce surfaceVertex(const Vec3d& p = Vec3d(0, 0, 0))
{
    Bounce b;
    b.position = p;
    b.geometricNormal = Z;
    b.normal = Z;
    b.tangent = X;
    b.bitangent = Y;
    return b;
}

void expectNear(const Vec3f& a, const Vec3f& b, float tol = 1e-6f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

} // namespace

TEST(Ray, InverseDirectionsAndUnboundedHits)
{
    const Ray r(Vec3d(1, 2, 3), Vec3d(0, 2, -4));
    EXPECT_EQ(r.inverseDirection.x, std::numeric_limits<double>::infinity());
    EXPECT_EQ(r.inverseDirection.y, 0.5);
    EXPECT_EQ(r.inverseDirectionF.z, -0.25f);
    EXPECT_EQ(r.tMinNum, 0.0);
    EXPECT_EQ(r.tMinDen, 1.0);
    EXPECT_EQ(r.tNum, 1.0);
    EXPECT_EQ(r.hitDen, 0.0);
    EXPECT_EQ(r.hitInstance, nullptr);
    EXPECT_FALSE(r.hasHit());
    // Without a hit instance the vertex is left alone.
    Bounce b = surfaceVertex(Vec3d(5, 5, 5));
    r.setBounceCollided(&b);
    EXPECT_EQ(b.position.x, 5.0);
}

TEST(Bounce, ConstructionResetAndFlags)
{
    Bounce b;
    EXPECT_EQ(b.flags, uint32_t(Bounce::EyePath));
    EXPECT_EQ(b.material, nullptr);
    EXPECT_EQ(b.eyePdfCache, -1.f);
    b.flags |= Bounce::Metropolis | Bounce::BackFace | Bounce::Environment | 0x40000u;
    b.directionState = 2;
    b.instance = reinterpret_cast<const Instance*>(&b);
    b.reset();
    EXPECT_EQ(b.flags, uint32_t(Bounce::EyePath | Bounce::Metropolis));
    EXPECT_EQ(b.instance, nullptr);
    EXPECT_EQ(b.directionState, 0u);
}

TEST(Bounce, DirectionSettersKeepBothFormsAndInvalidateThePdfs)
{
    Bounce b = surfaceVertex();
    b.tangent = Y;
    b.bitangent = -X; // a rotated frame
    const Vec3f d(0.6f, 0.f, 0.8f);
    b.eyePdfCache = b.lightPdfCache = 0.5f;
    b.setKE(d);
    expectNear(b.kEt, Vec3f(0.f, -0.6f, 0.8f));
    EXPECT_EQ(b.eyePdfCache, -1.f);
    EXPECT_EQ(b.lightPdfCache, -1.f);
    b.lightPdfCache = 0.5f;
    b.setKLt(Vec3f(0.f, -0.6f, 0.8f));
    expectNear(b.kL, d);
    EXPECT_EQ(b.lightPdfCache, -1.f);
    // On a volume vertex the tangent form is (0, 0, 1) whatever the direction.
    b.flags |= Bounce::Volume;
    b.setKE(Vec3f(0.f, -1.f, 0.f));
    EXPECT_EQ(b.kEt, Z);
}

TEST(Bounce, ForbiddenRaysLeaveBetweenTheShadingAndTheGeometricSurface)
{
    Bounce b = surfaceVertex();
    const float s = std::sqrt(0.5f);
    b.normal = Vec3f(s, 0.f, s); // shading normal tilted by 45 degrees
    struct Case
    {
        Vec3f v;
        bool forbidden;
    };
    const Case cases[] = {
        {Z, false},
        {-Z, false},                      // below both surfaces
        {Vec3f(1.f, 0.f, -0.2f), true},   // below the geometric, above the shading surface
        {Vec3f(-1.f, 0.f, 0.2f), true},   // the other way round
        {Vec3f(0.f, 1.f, 0.f), true},     // tangent to the geometric surface
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v.x);
        EXPECT_EQ(b.isRayForbidden(c.v), c.forbidden);
    }
    for (uint32_t flag : {uint32_t(Bounce::Environment), uint32_t(Bounce::Volume)}) {
        Bounce e = b;
        e.flags |= flag;
        for (const Case& c : cases)
            EXPECT_FALSE(e.isRayForbidden(c.v));
    }
}

TEST(Bounce, ConnectPointsTheVerticesAtEachOther)
{
    Bounce eye = surfaceVertex(Vec3d(0, 0, 2));
    Bounce light = surfaceVertex(Vec3d(0, 0, 0));
    light.flags &= ~uint32_t(Bounce::EyePath);
    eye.connect(&light);
    expectNear(eye.kL, -Z);
    expectNear(light.kE, Z);
    expectNear(light.kEt, Z);
    EXPECT_EQ(eye.directionState, 2u);
    EXPECT_EQ(light.directionState, 2u);

    // Two vertices at one position: zero directions, state 2.
    Bounce a = surfaceVertex(), b = surfaceVertex();
    a.connect(&b);
    EXPECT_EQ(a.kL, Vec3f(0.f, 0.f, 0.f));
    EXPECT_EQ(b.kE, Vec3f(0.f, 0.f, 0.f));
    EXPECT_EQ(b.directionState, 2u);

    // A vertex at infinity gives its stored direction.
    Bounce sky = surfaceVertex(Vec3d(0, 0, 100));
    sky.flags |= Bounce::FixedDirection;
    sky.setKE(-Y);
    Bounce p = surfaceVertex();
    p.connect(&sky);
    expectNear(p.kL, Y);
    // Both fixed: nothing changes.
    Bounce sky2 = sky;
    sky2.setKE(X);
    sky.setKL(Z);
    sky.connect(&sky2);
    expectNear(sky2.kE, X);
    expectNear(sky.kL, Z);
}

TEST(Bounce, ConnectingAndSafeRays)
{
    Bounce a = surfaceVertex(Vec3d(0, 0, 0));
    Bounce b = surfaceVertex(Vec3d(0, 3, 4));
    Ray r = a.connectingRay(b);
    EXPECT_NEAR(r.direction.y, 0.6, 1e-15);
    EXPECT_NEAR(r.direction.z, 0.8, 1e-15);
    EXPECT_EQ(r.tMinNum, 0.0); // no instance: no offset
    EXPECT_EQ(r.tMinDen, 1.0);
    EXPECT_DOUBLE_EQ(r.tNum / r.hitDen, 5.0);
    EXPECT_EQ(r.hitInstance, nullptr);

    // Toward a vertex without safe distance there is no upper bound; from
    // one there is no lower bound.
    b.flags |= Bounce::NoSafeDistance;
    r = a.connectingRay(b);
    EXPECT_EQ(r.hitDen, 0.0);
    r = b.connectingRay(a);
    EXPECT_EQ(r.tMinNum, -1.0);
    EXPECT_EQ(r.tMinDen, 0.0);
    const Ray s = b.safeRay(Z);
    EXPECT_EQ(s.tMinDen, 0.0);
    EXPECT_EQ(a.safeRay(Z).tMinNum, 0.0);
    EXPECT_EQ(a.safeDistance(), 0.f);

    // Toward a vertex at infinity (its position holds a direction) there is
    // no upper bound either.
    Bounce sky = surfaceVertex(Vec3d(0, 0, 1));
    sky.flags |= Bounce::FixedDirection;
    sky.setKE(-Z);
    const Bounce far = surfaceVertex(Vec3d(0, 0, -10));
    r = far.connectingRay(sky);
    EXPECT_EQ(r.direction.z, 1.0);
    EXPECT_EQ(r.hitDen, 0.0);

    // Both at infinity: an empty ray.
    a.flags |= Bounce::FixedDirection;
    b.flags |= Bounce::FixedDirection;
    r = a.connectingRay(b);
    EXPECT_EQ(r.direction.x, 0.0);
    EXPECT_EQ(r.direction.z, 0.0);
}

TEST(Bounce, ConnectingRayOfAFixedDirectionEndsAtTheOtherVertex)
{
    // An orthographic camera's sample seen from a point of a surface at 80
    // degrees from its normal: the sample's position, the point projected
    // onto the sensor in single precision, lies micrometres off the point's
    // line along the view direction. The connecting ray must still run
    // along the view direction through the point itself, or it meets the
    // point's own surface short of the point.
    const float c = std::cos(80.f * 3.14159265f / 180.f), s = std::sin(80.f * 3.14159265f / 180.f);
    const Vec3f view(0.f, s, -c);
    const Bounce point = surfaceVertex(Vec3d(0.3, 8.7, 0.0));
    Bounce sample = surfaceVertex();
    sample.flags |= Bounce::FixedDirection | Bounce::NoSafeDistance;
    sample.setKL(view);
    const Vec3d along = Vec3d(view) * 12.0;
    const Vec3d offLine(3e-6, -2e-6, 4e-6);
    for (const Vec3d& off : {Vec3d(0, 0, 0), offLine}) {
        sample.position = point.position - along + off;
        const Ray r = sample.connectingRay(point);
        EXPECT_EQ(r.directionF, view);
        ASSERT_GT(r.hitDen, 0.0);
        const Vec3d end = r.origin + r.direction * (r.tNum / r.hitDen);
        EXPECT_NEAR((end - point.position).length(), 0.0, 1e-12);
        // The ray starts on the sample's plane across the view direction.
        EXPECT_NEAR((r.origin - sample.position).dot(Vec3d(view)), 0.0, 1e-12);
        EXPECT_NEAR(r.tNum / r.hitDen, 12.0 - off.dot(Vec3d(view)), 1e-9);
    }
}

TEST(Bounce, PolarisationDirections)
{
    Bounce b = surfaceVertex();
    b.setKE(Z);
    b.setKL(X);
    expectNear(b.polVecS(), Y); // kE x kL
    // A straight line uses normal x kL.
    b.setKE(-Y);
    b.setKL(Y);
    expectNear(b.polVecS(), Z.cross(Y).normalized());
    // kL along the normal as well: a vector perpendicular to the normal.
    b.setKE(-Z);
    b.setKL(Z);
    const Vec3f s = b.polVecS();
    EXPECT_NEAR(s.length(), 1.f, 1e-6f);
    EXPECT_NEAR(s.dot(Z), 0.f, 1e-6f);

    b.setKE(Z);
    b.setKL(X);
    const auto r = b.polarizationRotationE(b.kE);
    EXPECT_EQ(r.x, 1.f);
    EXPECT_EQ(r.y, 0.f);
    // The rotation is a unit (cos, sin) pair.
    const auto q = b.polarizationRotationE(Vec3f(0.6f, 0.8f, 0.f));
    EXPECT_NEAR(q.x * q.x + q.y * q.y, 1.f, 1e-6f);
    const auto l = b.polarizationRotationL(Vec3f(0.f, 0.6f, 0.8f));
    EXPECT_NEAR(l.x * l.x + l.y * l.y, 1.f, 1e-6f);
}

// --- scattering operations used by the scene's queries ----------------------

namespace {

// A vertex on the front of a surface that encloses `inside`, reached by an
// eye path from above (kE up) and continuing below.
Bounce interfaceVertex(const AbstractMedium* inside, const AbstractMaterial* material)
{
    Bounce b = surfaceVertex();
    b.interfaceMedium = inside;
    b.setMaterial(material);
    b.setKE(Z);
    b.setKL(-Z);
    return b;
}

} // namespace

TEST(BounceScattering, MediaOnBothSidesAndTheIndexChange)
{
    RecordsTestMedium water("water", 1.33f), sameIndex("sameindex", 1.f), nan("nan", NAN), dispersive("disp", 1.f);
    dispersive.dispersive = true;
    RecordsTestMaterial material("m");
    struct Case
    {
        const char* name;
        const AbstractMedium* inside;
        bool indexChange;
    };
    const Case cases[] = {
        {"higher index", &water, true},
        {"different medium, same index", &sameIndex, false},
        {"index not a number", &nan, true},
        {"dispersive", &dispersive, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediumTracker tracker;
        Bounce b = interfaceVertex(c.inside, &material);
        b.flags |= Bounce::IndexChange * (c.indexChange ? 0u : 1u); // a stale flag must go
        b.setFrontAndBackMedium(tracker);
        EXPECT_EQ(b.frontMedium, AbstractMedium::defaultMedium().get());
        // Arriving on the front enters the enclosed medium.
        EXPECT_EQ(b.backMedium, c.inside);
        EXPECT_EQ(b.hasFlag(Bounce::IndexChange), c.indexChange);
    }

    // Leaving through the back: the back medium is what lies outside.
    MediumTracker tracker;
    tracker.unit.enterMedium(&water);
    Bounce out = interfaceVertex(&water, &material);
    out.flags |= Bounce::BackFace;
    out.setFrontAndBackMedium(tracker);
    EXPECT_EQ(out.frontMedium, &water);
    EXPECT_EQ(out.backMedium, AbstractMedium::defaultMedium().get());
    EXPECT_TRUE(out.hasFlag(Bounce::IndexChange));

    // No enclosed medium: both sides alike; the material tells PureSpecular.
    material.pureSpecular = true;
    Bounce plain = interfaceVertex(nullptr, &material);
    plain.flags |= Bounce::IndexChange;
    plain.setFrontAndBackMedium(tracker);
    EXPECT_EQ(plain.backMedium, plain.frontMedium);
    EXPECT_FALSE(plain.hasFlag(Bounce::IndexChange));
    EXPECT_TRUE(plain.hasFlag(Bounce::PureSpecular));
}

TEST(BounceScattering, PassThroughContinuesStraightAndAppliesTheTransmission)
{
    RecordsTestMaterial glass("glass", true, 0.5f);
    glass.pdfValue = 0.75f;
    const Vec3f zero(0.f, 0.f, 0.f);

    Bounce eye = surfaceVertex();
    eye.setMaterial(&glass);
    eye.setKEt(Z);
    StokesVectors S(StokesVectors::Importance, 1);
    S.resetOne(X, Y);
    EXPECT_EQ(eye.setPassthrough(S), 0.75f);
    EXPECT_EQ(eye.kLt, -Z);
    expectNear(eye.kL, -Z);
    EXPECT_EQ(eye.directionState, 3u);
    EXPECT_EQ(eye.eyePdfCache, 0.75f);
    EXPECT_EQ(eye.lightPdfCache, -1.f);
    EXPECT_TRUE(glass.lastPdfEyeSide);
    EXPECT_FLOAT_EQ(S.vectors[0].x[0] * S.scale, 0.5f);

    // A light-path vertex continues its kL and caches the light-side density
    // (|z| of a slanted continuation scales the set).
    Bounce light = surfaceVertex();
    light.flags &= ~uint32_t(Bounce::EyePath);
    light.setMaterial(&glass);
    light.setKLt(Vec3f(0.6f, 0.f, 0.8f));
    S.resetOne(X, Y);
    EXPECT_EQ(light.setPassthrough(S), 0.75f);
    expectNear(light.kEt, Vec3f(-0.6f, 0.f, -0.8f));
    EXPECT_EQ(light.lightPdfCache, 0.75f);
    EXPECT_FALSE(glass.lastPdfEyeSide);
    EXPECT_NEAR(S.vectors[0].x[0] * S.scale, 0.5f * 0.8f, 1e-6f);

    // An ideal receiver lets nothing through.
    Bounce receiver = eye;
    receiver.flags |= Bounce::IrradianceReceiver;
    S.resetOne(X, Y);
    EXPECT_EQ(receiver.setPassthrough(S), 0.f);
    EXPECT_TRUE(S.vectors[0].x == 0.f);
    EXPECT_EQ(S.axisX, zero);
}

TEST(BounceScattering, PassThroughAndLightSourcesByVertexKind)
{
    RecordsTestMaterial glass("glass", true, 0.5f);
    RecordsTestMaterial lamp("lamp");
    RecordsTestEmitter emitter;
    lamp.emitter = &emitter;
    RecordsTestEnvironment sky;

    Bounce b = surfaceVertex();
    b.setMaterial(&glass);
    EXPECT_TRUE(b.mayHavePassthrough());
    EXPECT_FALSE(b.isLightSource());
    b.setMaterial(&lamp);
    EXPECT_FALSE(b.mayHavePassthrough());
    EXPECT_TRUE(b.isLightSource());
    for (uint32_t flag : {uint32_t(Bounce::IrradianceReceiver), uint32_t(Bounce::Volume)}) {
        Bounce k = b;
        k.setMaterial(&glass);
        k.flags |= flag;
        EXPECT_FALSE(k.mayHavePassthrough());
        k.setMaterial(&lamp);
        EXPECT_FALSE(k.isLightSource());
    }
    Bounce env = surfaceVertex();
    env.flags |= Bounce::Environment;
    env.environment = &sky;
    EXPECT_TRUE(env.isLightSource());
    Bounce none = surfaceVertex();
    EXPECT_FALSE(none.isLightSource());
    EXPECT_FALSE(none.mayHavePassthrough());
}
