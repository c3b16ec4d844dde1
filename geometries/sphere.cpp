#include "geometries/sphere.h"

#include "core/preparedata.h"
#include "core/ray.h"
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
    const double phi = static_cast<double>(2.0f * uv.x) * kPi;
    const double s = std::sin((static_cast<double>(uv.y) - 0.5) * kPi);
    const double c = std::sqrt(std::max(0.0, 1.0 - s * s));
    return Vec3<double>(c * std::cos(phi), c * std::sin(phi), s) * m_radius;
}

Vec3<float> Sphere::shadingNormal(int, const Vec2<float>& uv) const
{
    const float phi = 2.0f * uv.x * kPiF;
    const float s = std::sin((uv.y - 0.5f) * kPiF);
    const float c = std::sqrt(std::max(0.0f, 1.0f - s * s));
    Vec3<float> n(c * std::cos(phi), c * std::sin(phi), s);
    return reverse ? -n : n;
}

Vec3<float> Sphere::tangentVector(int, const Vec2<float>& uv) const
{
    const float phi = 2.0f * uv.x * kPiF;
    return Vec3<float>(-std::sin(phi), std::cos(phi), 0.0f);
}

void Sphere::surfacePoint(int prim, const Vec2<float>& uv, SurfacePoint* out) const
{
    // pos in double, and the arithmetic of shadingNormal and tangentVector
    // in single precision sharing the longitude's sine and cosine.
    out->position = Sphere::pos(prim, uv);

    const float phiF = 2.0f * uv.x * kPiF;
    const float sinPhi = std::sin(phiF);
    const float cosPhi = std::cos(phiF);
    const float sF = std::sin((uv.y - 0.5f) * kPiF);
    const float cF = std::sqrt(std::max(0.0f, 1.0f - sF * sF));
    const Vec3<float> n(cF * cosPhi, cF * sinPhi, sF);
    out->shadingNormal = reverse ? -n : n;
    out->geometricNormal = out->shadingNormal;
    out->tangent = Vec3<float>(-sinPhi, cosPhi, 0.0f);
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

Vec2<float> Sphere::samplePrimitiveArea(int prim, float a, float b, const GableMath::Transformation& tr,
                                        float* pdf) const
{
    Vec2<float> uv(a, std::acos(std::clamp(2.0f * b - 1.0f, -1.0f, 1.0f)) / kPiF);
    if (pdf) {
        const double r2 = m_radius * m_radius;
        *pdf = static_cast<float>(1.0 / (4.0 * kPi * r2 * areaScale(geometricNormal(prim, uv), tr)));
    }
    return uv;
}

float Sphere::primitiveAreaPdfFactor(int prim, const Vec2<float>& uv, const GableMath::Transformation& tr) const
{
    // The density of a hit equals the density with which sampling reaches the
    // same point: f_s / |n C| over the primitive's area 4 pi r^2 f_s.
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
    float u = static_cast<float>(std::atan2(X.y, X.x) * 0.5 * (1.0 / kPi));
    if (u < 0.0f)
        u += 1.0f;
    const double z = X.z * m_inverseRadius;
    const double v = z > 1.0 ? 1.0 : std::asin(std::max(-1.0, z)) * (1.0 / kPi) + 0.5;
    ray->uNum = u * A;
    ray->vNum = v * A;
    ray->tNum = q;
    ray->hitDen = A;
    ray->hitPrimitive = 0;
    return true;
}
