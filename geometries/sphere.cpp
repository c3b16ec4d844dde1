#include "geometries/sphere.h"

#include "core/preparedata.h"
#include "core/ray.h"
#include "gabletypes/fastmath.h"
#include "nodes/misc/basesetup.h"
#include "nodes/misc/layerset.h"

#include <algorithm>
#include <cmath>

using GableMath::Mat3;
using GableMath::Vec2;
using GableMath::Vec3;

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = 3.1415927410125732f;

// The unit vector of the point (u, v): longitude 2 pi u, latitude
// pi (v - 1/2), in double precision (a point of a large sphere has to lie on
// it to the last bits: a ray leaving it must not find it again). The fast
// sine and cosine keep |(cos, sin)| within 2.3e-16 of 1 (the library's
// within 1.2e-16), their angle within 2e-15.
struct UnitPoint
{
    double cosPhi, sinPhi, c, z;
};

inline UnitPoint unitPoint(const Vec2<float>& uv)
{
    UnitPoint p;
    const double phi = static_cast<double>(2.0f * uv.x) * kPi;
    FastMath::sincos(phi, &p.sinPhi, &p.cosPhi);
    // The distance from the axis as sqrt(1 - z^2), not the latitude's
    // cosine from the same evaluation: the square root keeps c^2 + z^2 at 1
    // to the last bit, which a ray leaving a large sphere at a grazing
    // angle needs to find its far side (with the series' cosine, one such
    // ray in 10^4 missed it in a build that does not fuse products).
    double cosLatitude = 0.0;
    FastMath::sincosHalfTurn((static_cast<double>(uv.y) - 0.5) * kPi, &p.z, &cosLatitude);
    p.c = std::sqrt(std::max(0.0, 1.0 - p.z * p.z));
    return p;
}

// A placement that only moves the sphere (its cofactor matrix the
// identity) scales no area: |C n| = |n|, which is 1 for the unit normal to
// its rounding, so that the area densities need not make the normal.
inline bool scalesNoArea(const GableMath::Transformation& tr)
{
    const Mat3<float>& c = tr.coMatrix();
    return c.c[0] == Vec3<float>(1.0f, 0.0f, 0.0f) && c.c[1] == Vec3<float>(0.0f, 1.0f, 0.0f) &&
           c.c[2] == Vec3<float>(0.0f, 0.0f, 1.0f);
}

inline Vec3<float> pointNormal(const UnitPoint& p)
{
    return Vec3<float>(static_cast<float>(p.c * p.cosPhi), static_cast<float>(p.c * p.sinPhi),
                       static_cast<float>(p.z));
}
} // namespace

float areaScale(const Vec3<float>& n, const GableMath::Transformation& tr)
{
    // The area scale at a point of normal n: |C n|, the cofactor matrix
    // applying to column vectors as it does to the instance's normals.
    return (tr.coMatrix() * n).length();
}

Sphere::Sphere() = default;

void Sphere::setRadius(float x)
{
    m_radius = x;
    const double lo = std::min<double>(x, -x), hi = std::max<double>(x, -x);
    m_bounds = AABB<double>(Vec3<double>(lo, lo, lo), Vec3<double>(hi, hi, hi));
}

ParameterList Sphere::parameters() const
{
    ParameterList list;
    list.append(Parameter(Parameter::Bool_t(), "reverse", reverse));
    list.append(Parameter(Parameter::Real_t(), "radius", m_radius, -1e30, 1e30, 2));
    return list;
}

bool Sphere::setParameter(const std::string& paramName, const GableTypes::Value& value)
{
    if (paramName == "reverse") {
        bool ok = false;
        bool v = value.toBool(&ok);
        if (ok)
            reverse = v;
        return ok;
    }
    if (paramName == "radius") {
        bool ok = false;
        float r = value.toNumber<float>(&ok);
        if (!(r > 0.0f))
            return false;
        setRadius(r);
        return ok;
    }
    return AbstractGeometry::setParameter(paramName, value);
}

bool Sphere::prepareType(const PrepareData& data)
{
    // A shape of one material: its layer decides whether it is rendered.
    const auto ref = layerRefs().find(0);
    if (ref != layerRefs().end())
        hidden = !data.inheritedLayerSettings(ref->second).visible;
    m_inverseRadius = 1.0 / m_radius;
    // The tolerance of the setup's intersector, as a mesh takes it over its
    // largest coordinate; a stand-alone context keeps the double one.
    const std::shared_ptr<BaseSetup> setup = data.setup();
    const double epsilon = setup ? setup->intersectorEpsilon() : 2.220446049250313e-12;
    m_safeDistance = epsilon * m_radius;
    return true;
}

Vec3<double> Sphere::pos(int, const Vec2<float>& uv) const
{
    const UnitPoint p = unitPoint(uv);
    return Vec3<double>(p.c * p.cosPhi, p.c * p.sinPhi, p.z) * m_radius;
}

Vec3<float> Sphere::shadingNormal(int, const Vec2<float>& uv) const
{
    const Vec3<float> n = pointNormal(unitPoint(uv));
    return reverse ? -n : n;
}

Vec3<float> Sphere::tangentVector(int, const Vec2<float>& uv) const
{
    const UnitPoint p = unitPoint(uv);
    return Vec3<float>(static_cast<float>(-p.sinPhi), static_cast<float>(p.cosPhi), 0.0f);
}

void Sphere::surfacePoint(int prim, const Vec2<float>& uv, SurfacePoint* out) const
{
    // The answers of pos, shadingNormal and tangentVector from one
    // evaluation of the point's angles.
    const UnitPoint p = unitPoint(uv);
    out->position = Vec3<double>(p.c * p.cosPhi, p.c * p.sinPhi, p.z) * m_radius;
    const Vec3<float> n = pointNormal(p);
    out->shadingNormal = reverse ? -n : n;
    out->geometricNormal = out->shadingNormal;
    out->tangent = Vec3<float>(static_cast<float>(-p.sinPhi), static_cast<float>(p.cosPhi), 0.0f);
    // Normal and tangent are unit vectors and perpendicular in double
    // precision (to 3e-16) and to a float's rounding after it: an
    // orthonormal frame as it is.
    out->orthonormalFrame = true;
    out->uv = uv;
    out->matId = matId(prim);
}

Mat3<float> Sphere::uvDifferentialSpace(int prim, const Vec2<float>& uv) const
{
    const double phi = 2.0 * kPi * uv.x;
    const double s = std::sin((static_cast<double>(uv.y) - 0.5) * kPi);
    const double c = std::sqrt(std::max(0.0, 1.0 - s * s));
    const Vec3<float> n = shadingNormal(prim, uv);
    // The u direction scales with the inverse of the latitude's cosine: finite
    // everywhere but at the poles.
    const double ku = 1.0 / (c * 2.0 * kPi);
    const double kv = 1.0 / kPi;
    return Mat3<float>(n.x, n.y, n.z, static_cast<float>(-std::sin(phi) * ku), static_cast<float>(std::cos(phi) * ku),
                       0.0f, static_cast<float>(s * std::cos(phi) * kv), static_cast<float>(s * std::sin(phi) * kv),
                       static_cast<float>(-c * kv));
}

Vec2<float> Sphere::samplePrimitiveArea(int, float a, float b, const GableMath::Transformation& tr,
                                        float* pdf) const
{
    // The height z = 1 - 2b uniform in [-1, 1] (Archimedes: uniform in
    // area), at the latitude whose sine it is.
    const float x = std::clamp(2.0f * b - 1.0f, -1.0f, 1.0f);
    const Vec2<float> uv(a, std::min(1.0f, FastMath::acos(x) * (1.0f / kPiF)));
    if (pdf && scalesNoArea(tr)) {
        *pdf = static_cast<float>(1.0 / (4.0 * kPi * (m_radius * m_radius)));
    } else if (pdf) {
        // The normal there from the height and the longitude's sine and
        // cosine (either sign of the normal has the same area scale).
        float sinPhi = 0.0f, cosPhi = 1.0f;
        FastMath::sincos(2.0f * kPiF * std::clamp(a, 0.0f, 1.0f), &sinPhi, &cosPhi);
        const float rho = std::sqrt(std::max(0.0f, 1.0f - x * x));
        const Vec3<float> n(rho * cosPhi, rho * sinPhi, -x);
        const double r2 = m_radius * m_radius;
        *pdf = static_cast<float>(1.0 / (4.0 * kPi * r2 * areaScale(n, tr)));
    }
    return uv;
}

float Sphere::primitiveAreaPdfFactor(int prim, const Vec2<float>& uv, const GableMath::Transformation& tr) const
{
    // The density of a hit equals the density with which sampling reaches the
    // same point: f_s / |n C| over the primitive's area 4 pi r^2 f_s.
    if (scalesNoArea(tr))
        return static_cast<float>(tr.sphereAreaFactor);
    return static_cast<float>(tr.sphereAreaFactor / areaScale(geometricNormal(prim, uv), tr));
}

float Sphere::primitiveArea(int, const GableMath::Transformation& tr) const
{
    const float fs = static_cast<float>(tr.sphereAreaFactor);
    return static_cast<float>(4.0f * kPiF * m_radius * m_radius * fs);
}

float Sphere::dUVdS(int prim, const Vec2<float>& uv, const GableMath::Transformation& tr, int) const
{
    const float c = std::cos((uv.y - 0.5f) * kPiF);
    return static_cast<float>(
        1.0 / (m_radius * m_radius * areaScale(geometricNormal(prim, uv), tr) * 2.0f * kPiF * kPiF * c));
}

bool Sphere::collide(Ray* ray) const
{
    const Vec3<double>& O = ray->origin;
    const Vec3<double>& D = ray->direction;
    const double b = D.dot(O);
    const double A = D.dot(D);
    // b^2 - (|O|^2 - r^2) A, with b^2 - |O|^2 A taken as -|D x O|^2: the
    // line's squared distance from the centre (times A) keeps its precision
    // when the origin is far from a small sphere, where b^2 and |O|^2 A
    // would cancel to their rounding.
    const double disc = m_radius * m_radius * A - D.cross(O).squareLength();
    if (!(disc >= 0.0))
        return false;
    const double sq = std::sqrt(disc);
    double q = -b - sq;
    if (ray->tMinNum * A >= ray->tMinDen * q) {
        q = sq - b;
        if (ray->tMinNum * A >= ray->tMinDen * q)
            return false;
    }
    if (q * ray->hitDen >= A * ray->tNum)
        return false;
    const Vec3<double> X = O + D * (q / A);
    // The hit's angles in float, as its uv are kept, each within 5e-8 turn,
    // exact on the axes and at the poles. The latitude is the arctangent of
    // the height over the distance from the axis: an arc sine of the height
    // alone, rounded to float, would be off by up to 3e-4 near a pole.
    const float x = static_cast<float>(X.x * m_inverseRadius), y = static_cast<float>(X.y * m_inverseRadius),
                z = static_cast<float>(X.z * m_inverseRadius);
    float u = FastMath::atan2Turns(y, x);
    if (u < 0.0f)
        u += 1.0f;
    const float latitude = FastMath::atan2TurnsQuadrant(std::fabs(z), std::sqrt(x * x + y * y));
    const double v = 0.5 + static_cast<double>(std::copysign(2.0f * latitude, z));
    ray->uNum = u * A;
    ray->vNum = v * A;
    ray->tNum = q;
    ray->hitDen = A;
    ray->hitPrimitive = 0;
    ray->hitLane = 0;
    return true;
}
