#include "geometries/cone.h"
#include "geometries/sphere.h"

#include "core/preparedata.h"
#include "core/ray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using GableMath::Mat3;
using GableMath::Vec2;
using GableMath::Vec3;

namespace {

constexpr double kPi = 3.14159265358979323846;

GableMath::Transformation stretched()
{
    GableMath::Transformation t;
    t.leftMultiply(Mat3<double>::diagonal(2.0, 1.0, 0.5));
    return t;
}

// chi-square of counts against equal expectations.
double chiSquare(const std::vector<int>& counts, int samples)
{
    const double e = double(samples) / counts.size();
    double chi2 = 0;
    for (int c : counts)
        chi2 += (c - e) * (c - e) / e;
    return chi2;
}

std::unique_ptr<PrepareData> context() { return PrepareData::prepareNode(3.8e-7f, 7.8e-7f); }

} // namespace

TEST(Sphere, UniformAreaSamplingPassesChiSquare)
{
    Sphere s;
    s.setRadius(2.5f);
    s.prepareType(*context());
    GableMath::Transformation id;
    // 10 bands of equal height (equal area, Archimedes) times 10 sectors.
    std::vector<int> counts(100, 0);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const int samples = 200000;
    for (int i = 0; i < samples; ++i) {
        Vec2<float> uv = s.samplePrimitiveArea(0, u(rng), u(rng), id, nullptr);
        Vec3<double> p = s.pos(0, uv);
        int band = std::min(9, static_cast<int>((p.z / 2.5 + 1.0) * 5.0));
        double phi = std::atan2(p.y, p.x);
        if (phi < 0)
            phi += 2 * kPi;
        int sector = std::min(9, static_cast<int>(phi / (2 * kPi) * 10));
        ++counts[static_cast<size_t>(band * 10 + sector)];
    }
    EXPECT_LT(chiSquare(counts, samples), 148.0); // 99 dof, 0.999 quantile
}

// The sample's latitude is the arc cosine of 2b - 1 to a few float ulps (its
// height 1 - 2b to 1e-6), from pole to pole; the unit point's moments over uniform
// numbers are those of the uniform sphere: E z = E x = 0, E z^2 = E x^2 = 1/3
// (variances 1/3 and 4/45), within 5 sigma.
TEST(Sphere, AreaSampleHeightIsLinearInTheNumberAndItsMomentsUniform)
{
    Sphere s;
    s.setRadius(2.5f);
    s.prepareType(*context());
    GableMath::Transformation id;
    const int grid = 100000;
    for (int i = 0; i <= grid; ++i) {
        const float b = float(i) / grid;
        const Vec2<float> uv = s.samplePrimitiveArea(0, 0.3f, b, id, nullptr);
        ASSERT_GE(uv.y, 0.0f);
        ASSERT_LE(uv.y, 1.0f);
        const float h = 2.0f * b - 1.0f; // as the sample rounds it
        ASSERT_NEAR(uv.y, std::acos(double(h)) / kPi, 2.5e-7) << b;
        ASSERT_NEAR(s.pos(0, uv).z / 2.5, 1.0 - 2.0 * b, 1e-6) << b;
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const int n = 200000;
    double z = 0, z2 = 0, x = 0, x2 = 0;
    for (int i = 0; i < n; ++i) {
        const Vec3<double> p = s.pos(0, s.samplePrimitiveArea(0, u(rng), u(rng), id, nullptr)) * (1.0 / 2.5);
        z += p.z;
        z2 += p.z * p.z;
        x += p.x;
        x2 += p.x * p.x;
    }
    const double k = 5.0 / std::sqrt(double(n));
    EXPECT_NEAR(z / n, 0.0, k * std::sqrt(1.0 / 3.0));
    EXPECT_NEAR(x / n, 0.0, k * std::sqrt(1.0 / 3.0));
    EXPECT_NEAR(z2 / n, 1.0 / 3.0, k * std::sqrt(4.0 / 45.0));
    EXPECT_NEAR(x2 / n, 1.0 / 3.0, k * std::sqrt(4.0 / 45.0));
}

TEST(Cone, UniformAreaSamplingPassesChiSquare)
{
    for (float rtop : {0.0f, 0.4f, 1.0f}) {
        SCOPED_TRACE(rtop);
        Cone c;
        c.setParameter("rtop", GableTypes::Value(rtop));
        GableMath::Transformation id;
        // Cells of equal lateral area: the area below height z grows with
        // 1 - rho(z)^2 (or linearly on a cylinder).
        std::vector<int> counts(100, 0);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        const int samples = 200000;
        for (int i = 0; i < samples; ++i) {
            Vec2<float> uv = c.samplePrimitiveArea(0, u(rng), u(rng), id, nullptr);
            Vec3<double> p = c.pos(0, uv);
            double rho = std::hypot(p.x, p.y);
            double f = rtop < 1.0f ? (1.0 - rho * rho) / (1.0 - double(rtop) * rtop) : (p.z + 1.0) * 0.5;
            int band = std::clamp(static_cast<int>(f * 10), 0, 9);
            double phi = std::atan2(p.y, p.x);
            if (phi < 0)
                phi += 2 * kPi;
            int sector = std::min(9, static_cast<int>(phi / (2 * kPi) * 10));
            ++counts[static_cast<size_t>(band * 10 + sector)];
        }
        EXPECT_LT(chiSquare(counts, samples), 148.0);
    }
}

TEST(Analytic, HitDensityEqualsSamplingDensityAndIntegratesToTheArea)
{
    Sphere s;
    s.setRadius(1.7f);
    s.prepareType(*context());
    Cone c;
    c.setParameter("rtop", GableTypes::Value(0.3f));
    const double pi = kPi;
    struct Case
    {
        const char* name;
        const AbstractGeometry* g;
        GableMath::Transformation t;
        double area;      // exact world area where known, else < 0
        double tolerance; // of the mean of 1/pdf against the area; 0: not checked
    };
    const Case cases[] = {
        {"sphere", &s, GableMath::Transformation(), 4 * pi * 1.7 * 1.7, 0.005},
        // The ellipsoid's area factor is an approximation good to about 1%.
        {"sphere stretched", &s, stretched(), -1, 0.015},
        {"cone", &c, GableMath::Transformation(), pi * 1.3 * std::sqrt(0.7 * 0.7 + 4), 0.005},
        // The cone area factor does not know rtop: only the densities are compared.
        {"cone stretched", &c, stretched(), -1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::mt19937 rng(4);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        const float area = k.g->primitiveArea(0, k.t);
        if (k.area > 0) {
            EXPECT_NEAR(area, k.area, 1e-3 * k.area);
        }
        double sumInverse = 0;
        const int n = 200000;
        for (int i = 0; i < n; ++i) {
            float pdf = 0;
            Vec2<float> uv = k.g->samplePrimitiveArea(0, u(rng), u(rng), k.t, &pdf);
            // A hit at the sampled point has the density sampling gave it.
            const float hit = k.g->primitiveAreaPdfFactor(0, uv, k.t) / area;
            ASSERT_NEAR(hit, pdf, 1e-4f * pdf);
            sumInverse += 1.0 / pdf;
        }
        // The mean of 1/pdf over the samples is the world area.
        if (k.tolerance > 0) {
            EXPECT_NEAR(sumInverse / n, area, k.tolerance * area);
        }
    }
}

TEST(Sphere, RayHits)
{
    Sphere s;
    s.prepareType(*context());
    struct Case
    {
        Vec3<double> o, d;
        double tmin;
        double t, u, v;
    };
    const Case cases[] = {
        {{0, 0, -5}, {0, 0, 1}, 0, 4, 0, 0},
        {{5, 0, 0}, {-1, 0, 0}, 0, 4, 0, 0.5},
        {{5, 0, 0}, {-2, 0, 0}, 0, 2, 0, 0.5},        // unnormalised direction
        {{1, 0, 0}, {-1, 0, 0}, 1e-9, 2, 0.5, 0.5},   // from the surface: the far side
    };
    for (const Case& c : cases) {
        Ray r(c.o, c.d);
        r.tMinNum = c.tmin;
        ASSERT_TRUE(s.collide(&r));
        EXPECT_NEAR(r.tNum / r.hitDen, c.t, 1e-12);
        EXPECT_NEAR(r.uNum / r.hitDen, c.u, 1e-6);
        EXPECT_NEAR(r.vNum / r.hitDen, c.v, 1e-6);
        // Not nearer than the hit just found: no second hit.
        EXPECT_FALSE(s.collide(&r));
    }
    Ray miss(Vec3<double>(0, 2, -5), Vec3<double>(0, 0, 1));
    EXPECT_FALSE(s.collide(&miss));
}

// A ray leaving a point of the surface inwards, however large the sphere and
// however grazing the ray, skips the point it starts from (the root near 0
// that rounding puts at either side of it) and reaches the far side at the
// chord's length 2 r cos(theta). The lower bound is what a path vertex on the
// sphere gives its rays, with the engine's floor of 1e-6.
TEST(Sphere, RaysLeavingTheSurfaceReachTheFarSide)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    for (float radius : {1.f, 1e4f, 1e7f, 1e12f, 1e15f}) {
        SCOPED_TRACE(radius);
        Sphere s;
        s.setRadius(radius);
        s.prepareType(*context());
        const double tMin = std::max(s.safeDist(0), 1e-6);
        int missed = 0;
        for (int k = 0; k < 2000; ++k) {
            const Vec2<float> uv(unit(rng), 0.02f + 0.96f * unit(rng));
            const Vec3<double> p = s.pos(0, uv);
            const Vec3<double> n = p * (1.0 / p.length());
            const Vec3<double> t = Vec3<double>(s.tangentVector(0, uv));
            const Vec3<double> b = n.cross(t);
            const double cosTheta = std::pow(10.0, -4.0 * unit(rng));
            const double sinTheta = std::sqrt(1.0 - cosTheta * cosTheta);
            const double phi = 2.0 * kPi * unit(rng);
            const Vec3<float> d(-n * cosTheta + (t * std::cos(phi) + b * std::sin(phi)) * sinTheta);
            Ray r(p, d);
            r.tMinNum = tMin;
            const Vec3<double> dd(d);
            const double chord = -2.0 * p.dot(dd) / dd.dot(dd);
            if (!s.collide(&r) || std::fabs(r.tNum / r.hitDen - chord) > 1e-6 * radius)
                ++missed;
        }
        EXPECT_EQ(missed, 0);
    }
}

// The surface point a hit's uv give lies where the ray met the sphere, near
// the poles too, where the latitude's sine barely changes.
TEST(Sphere, HitCoordinatesGiveTheHitPointUpToThePoles)
{
    for (float radius : {1.f, 100.f, 1e4f}) {
        SCOPED_TRACE(radius);
        Sphere s;
        s.setRadius(radius);
        s.prepareType(*context());
        for (double colatitude : {0.5, 1e-2, 1e-3, 1e-4, 1e-5, 0.0})
            for (double side : {1.0, -1.0})
                for (double phi : {0.3, 2.0, 4.5}) {
                    const Vec3<double> n(std::sin(colatitude) * std::cos(phi), std::sin(colatitude) * std::sin(phi),
                                         side * std::cos(colatitude));
                    const Vec3<double> target = n * double(radius);
                    // Along the normal from outside, and obliquely.
                    for (const Vec3<double> d : {-n, Vec3<double>(0.6, 0.0, -0.8 * side)}) {
                        Ray r(target - d * (3.0 * radius), Vec3<float>(d));
                        ASSERT_TRUE(s.collide(&r));
                        const Vec3<double> hit = r.origin + Vec3<double>(r.direction) * (r.tNum / r.hitDen);
                        const Vec2<float> uv(float(r.uNum / r.hitDen), float(r.vNum / r.hitDen));
                        EXPECT_LT((s.pos(0, uv) - hit).length(), 1e-6 * radius)
                            << colatitude << " " << side << " " << phi;
                    }
                }
    }
}

// A small sphere seen from far away: hit or missed by the line's distance from
// the centre, at the distance of the analytic root. Squared terms of the
// origin's size (1e16 here) would round away the sphere's r^2 = 1.
TEST(Sphere, FarSmallSphereIsHitWhereTheLineMeetsIt)
{
    Sphere s;
    s.prepareType(*context());
    const double far = 1e8;
    for (double h : {0.0, 0.5, 0.999, 1.001, 1.5}) {
        SCOPED_TRACE(h);
        Ray r(Vec3<double>(0.0, h, -far), Vec3<double>(0.0, 0.0, 1.0));
        const bool hit = s.collide(&r);
        EXPECT_EQ(hit, h < 1.0);
        if (hit && h < 1.0) {
            EXPECT_NEAR(r.tNum / r.hitDen, far - std::sqrt(1.0 - h * h), 1e-7);
        }
    }
}

TEST(Sphere, DifferentialsFollowTheSurface)
{
    Sphere s;
    // The u row has the length of the gradient of u, 1 / (2 pi r cos(latitude)),
    // also on the equator; the v row 1 / (pi r).
    for (float v : {0.1f, 0.3f, 0.5f, 0.7f, 0.95f}) {
        SCOPED_TRACE(v);
        Mat3<float> m = s.uvDifferentialSpace(0, Vec2<float>(0.2f, v));
        Vec3<float> ru(m(1, 0), m(1, 1), m(1, 2)), rv(m(2, 0), m(2, 1), m(2, 2));
        const double lat = (v - 0.5) * kPi;
        EXPECT_NEAR(ru.length(), 1.0 / (2 * kPi * std::cos(lat)), 1e-5);
        EXPECT_NEAR(rv.length(), 1.0 / kPi, 1e-6);
        // Along the gradient, u moves as the surface moves.
        const float du = 1e-3f;
        Vec3<double> p0 = s.pos(0, Vec2<float>(0.2f, v)), p1 = s.pos(0, Vec2<float>(0.2f + du, v));
        EXPECT_NEAR(Vec3<double>(ru).dot(p1 - p0), du, 2e-5);
    }
}

// The one-call surface query answers bit for bit what the single queries do,
// inward and outward, at the poles, the seam and points between, and its
// normal and tangent form an orthonormal frame as they are.
TEST(Sphere, SurfacePointAnswersAsTheSingleQueries)
{
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse);
        Sphere sphere;
        sphere.setRadius(2.5f);
        sphere.reverse = reverse;
        for (const Vec2<float> uv : {Vec2<float>(0.f, 0.f), Vec2<float>(0.3f, 0.5f), Vec2<float>(0.999f, 1.f),
                                     Vec2<float>(0.75f, 0.1f), Vec2<float>(0.5f, 0.77f)}) {
            AbstractGeometry::SurfacePoint p;
            sphere.surfacePoint(0, uv, &p);
            EXPECT_EQ(p.position, sphere.pos(0, uv));
            EXPECT_EQ(p.shadingNormal, sphere.shadingNormal(0, uv));
            EXPECT_EQ(p.geometricNormal, sphere.geometricNormal(0, uv));
            EXPECT_EQ(p.tangent, sphere.tangentVector(0, uv));
            EXPECT_EQ(p.uv, sphere.uv(0, uv));
            EXPECT_EQ(p.matId, sphere.matId(0));
            EXPECT_TRUE(p.orthonormalFrame);
            EXPECT_NEAR(p.shadingNormal.length(), 1.f, 2e-7f);
            EXPECT_NEAR(p.tangent.length(), 1.f, 2e-7f);
            EXPECT_NEAR(p.shadingNormal.dot(p.tangent), 0.f, 2e-7f);
        }
    }
}

TEST(Cone, RayHits)
{
    auto make = [](float rtop) {
        auto c = std::make_unique<Cone>();
        c->setParameter("rtop", GableTypes::Value(rtop));
        return c;
    };
    // A ray parallel to a generator line has one real root.
    auto apex = make(0.0f);
    Ray parallel(Vec3<double>(0, 0, -1), Vec3<double>(1, 0, 2));
    ASSERT_TRUE(apex->collide(&parallel));
    EXPECT_NEAR(parallel.tNum / parallel.hitDen, 0.5, 1e-12);
    EXPECT_NEAR(parallel.vNum / parallel.hitDen, 0.5, 1e-12);
    // Along the axis: no hit, whatever rtop.
    for (float rtop : {0.0f, 0.5f, 1.0f}) {
        Ray axis(Vec3<double>(0, 0, -3), Vec3<double>(0, 0, 1));
        EXPECT_FALSE(make(rtop)->collide(&axis));
    }
    // Hits all round the axis give texture coordinates in [0, 1) that the
    // parametrisation maps back to the hit point, on the side of negative y
    // too (u from 0.5 to 1).
    auto frustum = make(0.4f);
    for (int k = 0; k < 8; ++k) {
        const double phi = 2.0 * std::numbers::pi * (k + 0.5) / 8.0;
        const Vec3<double> target(0.8 * std::cos(phi), 0.8 * std::sin(phi), 0.3);
        Ray r(target * 4.0, -target);
        ASSERT_TRUE(frustum->collide(&r)) << k;
        const Vec2<float> uv(static_cast<float>(r.uNum / r.hitDen), static_cast<float>(r.vNum / r.hitDen));
        EXPECT_GE(uv.x, 0.f);
        EXPECT_LT(uv.x, 1.f);
        const Vec3<double> hit = r.origin + r.direction * (r.tNum / r.hitDen);
        EXPECT_LT((frustum->pos(0, uv) - hit).length(), 1e-5) << k;
    }
    // From a cylinder's inner surface to the opposite wall.
    auto cyl = make(1.0f);
    Ray inside(Vec3<double>(1, 0, 0), Vec3<double>(-1, 0, 0));
    inside.tMinNum = 1e-9;
    ASSERT_TRUE(cyl->collide(&inside));
    EXPECT_NEAR(inside.tNum / inside.hitDen, 2.0, 1e-12);
}

TEST(Analytic, Parameters)
{
    Sphere s;
    struct Case
    {
        float value;
        bool accepted;
    };
    for (const Case& c : {Case{0.0f, false}, Case{-2.0f, false}, Case{3.0f, true}}) {
        EXPECT_EQ(s.setParameter("radius", GableTypes::Value(c.value)), c.accepted);
    }
    EXPECT_EQ(s.radius(), 3.0);
    EXPECT_EQ(s.boundingBox().max, Vec3<double>(3, 3, 3));
    EXPECT_FALSE(s.setParameter("rtop", GableTypes::Value(1.0f)));
    Cone c;
    EXPECT_TRUE(c.setParameter("rtop", GableTypes::Value(1.5f)));
    EXPECT_EQ(c.rtop(), 1.0f);
    EXPECT_TRUE(c.setParameter("rtop", GableTypes::Value(-1.0f)));
    EXPECT_EQ(c.rtop(), 0.0f);
    auto box = c.primitiveUvBBox(0, Mat3<float>(), Vec2<float>());
    EXPECT_EQ(box, (std::array<float, 4>{0, 0, 1, 1}));
    // The sampling ends.
    GableMath::Transformation id;
    EXPECT_NEAR(c.samplePrimitiveArea(0, 0.3f, 1.0f, id, nullptr).y, 1.0f, 1e-6f);
    EXPECT_NEAR(c.samplePrimitiveArea(0, 0.3f, 0.0f, id, nullptr).y, 0.0f, 1e-6f);
}

// Under a placement that is neither symmetric nor a rotation (a stretch
// then a turn), the area scale at a point is the world area of a small
// patch there over its local area: the cofactor matrix carries the normal
// as a column vector, the way the instance carries normals.
TEST(Analytic, AreaScaleIsTheWorldAreaOfALocalPatch)
{
    const double t = 0.6;
    const Mat3<double> turn(std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1);
    const Mat3<double> m = Mat3<double>(1, 0, 0, 0, std::cos(0.4), -std::sin(0.4), 0, std::sin(0.4), std::cos(0.4)) *
                           turn * Mat3<double>::diagonal(2.0, 0.7, 0.4);
    GableMath::Transformation tr;
    tr.leftMultiply(m);
    Sphere s;
    Cone c;
    c.setParameter("rtop", GableTypes::Value(0.4f));
    for (const AbstractGeometry* g : {static_cast<const AbstractGeometry*>(&s), static_cast<const AbstractGeometry*>(&c)}) {
        SCOPED_TRACE(g->typeName());
        for (const Vec2<float> uv : {Vec2<float>(0.1f, 0.3f), Vec2<float>(0.55f, 0.62f), Vec2<float>(0.8f, 0.45f)}) {
            const float h = 1e-2f;
            const Vec3<double> du = g->pos(0, Vec2<float>(uv.x + h, uv.y)) - g->pos(0, Vec2<float>(uv.x - h, uv.y));
            const Vec3<double> dv = g->pos(0, Vec2<float>(uv.x, uv.y + h)) - g->pos(0, Vec2<float>(uv.x, uv.y - h));
            const double ratio = (m * du).cross(m * dv).length() / du.cross(dv).length();
            EXPECT_NEAR(areaScale(g->geometricNormal(0, uv), tr), ratio, 2e-3 * ratio);
        }
    }
}
