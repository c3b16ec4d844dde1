#include "geometries/cone.h"

#include "core/preparedata.h"
#include "core/ray.h"
#include "nodes/misc/layerset.h"
#include "geometries/sphere.h"

#include <algorithm>
#include <cmath>

using GableMath::Mat3;
using GableMath::Vec2;
using GableMath::Vec3;

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = 3.1415927410125732f;
} // namespace

ParameterList Cone::parameters() const
{
    ParameterList list;
    list.append(Parameter(Parameter::Real_t(), "rtop", m_rtop, 0.0, 1.0, 2));
    list.append(Parameter(Parameter::Bool_t(), "reverse", reverse));
    return list;
}

bool Cone::setParameter(const std::string& paramName, const GableTypes::Value& value)
{
    if (paramName == "rtop") {
        bool ok = false;
        float r = value.toNumber<float>(&ok);
        if (!(r >= 0.0f)) // below 0, NaN or no number
            r = 0.0f;
        m_rtop = std::min(r, 1.0f);
        return ok;
    }
    if (paramName == "reverse") {
        bool ok = false;
        bool v = value.toBool(&ok);
        if (ok)
            reverse = v;
        return ok;
    }
    return AbstractGeometry::setParameter(paramName, value);
}

bool Cone::prepareType(const PrepareData& data)
{
    // A shape of one material: its layer decides whether it is rendered.
    const auto ref = layerRefs().find(0);
    if (ref != layerRefs().end())
        hidden = !data.inheritedLayerSettings(ref->second).visible;
    return true;
}

double Cone::localArea() const
{
    const double d = 1.0 - m_rtop;
    return kPi * (1.0 + m_rtop) * std::sqrt(d * d + 4.0);
}

Vec3<double> Cone::pos(int, const Vec2<float>& uv) const
{
    const double phi = 2.0 * kPi * uv.x;
    const double rho = 1.0 - (1.0 - m_rtop) * static_cast<double>(uv.y);
    return Vec3<double>(rho * std::cos(phi), rho * std::sin(phi), 2.0 * uv.y - 1.0);
}

Vec3<float> Cone::shadingNormal(int, const Vec2<float>& uv) const
{
    const float phi = 2.0f * kPiF * uv.x;
    const float g = (1.0f - m_rtop) * 0.5f;
    Vec3<float> m = Vec3<float>(std::cos(phi), std::sin(phi), g).normalized();
    return reverse ? -m : m;
}

Vec3<float> Cone::tangentVector(int, const Vec2<float>& uv) const
{
    const float phi = 2.0f * kPiF * uv.x;
    return Vec3<float>(-std::sin(phi), std::cos(phi), 0.0f);
}

Mat3<float> Cone::uvDifferentialSpace(int prim, const Vec2<float>& uv) const
{
    const float phi = 2.0f * kPiF * uv.x;
    const float rho = 1.0f - (1.0f - m_rtop) * uv.y;
    const Vec3<float> n = shadingNormal(prim, uv);
    const float k2 = 1.0f / (2.0f * kPiF), k1 = 1.0f / kPiF;
    return Mat3<float>(n.x, n.y, n.z, -rho * std::sin(phi) * k2, rho * std::cos(phi) * k2, 0.0f,
                       (1.0f - m_rtop) * std::cos(phi) * k1, (1.0f - m_rtop) * std::sin(phi) * k1, -2.0f / kPiF);
}

Vec2<float> Cone::samplePrimitiveArea(int prim, float a, float b, const GableMath::Transformation& tr, float* pdf) const
{
    float v = b;
    if (m_rtop < 1.0f)
        v = (1.0f - std::sqrt(1.0f - (1.0f - m_rtop * m_rtop) * b)) / (1.0f - m_rtop);
    Vec2<float> uv(a, v);
    if (pdf)
        *pdf = static_cast<float>(1.0 / (localArea() * areaScale(geometricNormal(prim, uv), tr)));
    return uv;
}

float Cone::primitiveAreaPdfFactor(int prim, const Vec2<float>& uv, const GableMath::Transformation& tr) const
{
    return static_cast<float>(tr.coneAreaFactor() / areaScale(geometricNormal(prim, uv), tr));
}

float Cone::primitiveArea(int, const GableMath::Transformation& tr) const
{
    return static_cast<float>(tr.coneAreaFactor() * localArea());
}

float Cone::dUVdS(int prim, const Vec2<float>& uv, const GableMath::Transformation& tr, int) const
{
    const float rho = 1.0f - (1.0f - m_rtop) * uv.y;
    const float d = 1.0f - m_rtop;
    return 1.0f / (rho * std::sqrt(d * d + 4.0f) * 2.0f * kPiF * areaScale(geometricNormal(prim, uv), tr));
}

bool Cone::collide(Ray* ray) const
{
    const Vec3<double>& O = ray->origin;
    const Vec3<double>& D = ray->direction;
    const double g = (1.0 - m_rtop) * 0.5;
    const double h = 1.0 - g;
    const double g2 = g * g;
    const double A = D.x * D.x + D.y * D.y - g2 * D.z * D.z;
    const double B = 2.0 * (O.x * D.x + O.y * D.y - g2 * D.z * O.z + h * g * D.z);
    const double Cc = O.x * O.x + O.y * O.y - g2 * O.z * O.z + 2.0 * h * g * O.z - h * h;
    const double disc = B * B - 4.0 * A * Cc;
    if (!(disc > 0.0))
        return false;
    auto usable = [&](double t, double* z) {
        *z = O.z + t * D.z;
        return t > 0.0 && ray->tMinNum < t * ray->tMinDen && std::fabs(*z) <= 1.0;
    };
    double t = 0.0, z = 0.0;
    if (A == 0.0) {
        // Parallel to a generator line: the equation is linear, one root.
        t = -Cc / B;
        if (!usable(t, &z))
            return false;
    } else {
        const double sq = std::sqrt(disc);
        const double t1 = (-B - sq) / (2.0 * A), t2 = (sq - B) / (2.0 * A);
        if (usable(t1, &z))
            t = t1;
        else if (usable(t2, &z))
            t = t2;
        else
            return false;
    }
    if (ray->tNum <= t * ray->hitDen)
        return false;
    ray->tNum = t;
    ray->hitDen = 1.0;
    // u in [0, 1), the range of the points the cone's parametrisation and
    // its area sampling give (a light map's window and clamped textures
    // rely on it).
    double u = std::atan2(O.y + t * D.y, O.x + t * D.x) * 0.5 * (1.0 / kPi);
    if (u < 0.0)
        u += 1.0;
    ray->uNum = u;
    ray->vNum = (z + 1.0) * 0.5;
    ray->hitPrimitive = 0;
    ray->hitLane = 0;
    return true;
}
