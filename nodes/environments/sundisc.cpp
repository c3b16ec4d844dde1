#include "nodes/environments/sundisc.h"

#include <cmath>

#include "core/samplers/abstractsampler.h"
#include "gabletypes/fastmath.h"
#include "gabletypes/gablevalue.h"
#include "platform/numeric.h"

namespace SunDisc {

GableMath::Vec3<float> sampleCone(AbstractSampler* sampler, const GableMath::Vec3<double>& s, double cosMax)
{
    // 1 - cos(theta), uniform in [0, 1 - cosMax], and a uniform azimuth
    // about s, from the two numbers of a sphere direction: the sphere
    // direction drawn about s instead of about z (its height 2 u1 - 1 the
    // cosine against s), in a frame of s, so that no part across s has to
    // be found and normalised. A sampler that mutates its sphere directions
    // gives one, and the cone is drawn from its cosine and its part across s.
    double h = 0.0;
    GableMath::Vec3<double> t;
    if (!sampler->metropolisType()) {
        const double u1 = sampler->next();
        const double u2 = sampler->next();
        h = (1.0 - u1) * (1.0 - cosMax);
        double sinPhi, cosPhi;
        FastMath::sincos(FastMath::Constants<double>::twoPi * u2, &sinPhi, &cosPhi);
        // An orthonormal pair across the unit vector s, without a branch on
        // its direction.
        const double sign = std::copysign(1.0, s.z);
        const double a = -1.0 / (sign + s.z);
        const double b = s.x * s.y * a;
        const GableMath::Vec3<double> e1(1.0 + sign * s.x * s.x * a, sign * b, -sign * s.x);
        const GableMath::Vec3<double> e2(b, sign + s.y * s.y * a, -s.y);
        t = e1 * cosPhi + e2 * sinPhi;
    } else {
        const GableMath::Vec3<double> u = sampler->sampleUnitSphereD();
        const double c = u.dot(s);
        t = u - s * c;
        const double tl = t.length();
        if (tl > 0.0)
            t = t / tl;
        h = ((1.0 - c) * 0.5) * (1.0 - cosMax);
    }
    // The sine from 1 - cos(theta) keeps its precision for small cones.
    double cosTheta = 1.0 - h;
    double sinTheta = std::sqrt(std::fmax(0.0, h * (2.0 - h)));
    for (int attempt = 0; attempt < 32; ++attempt) {
        const GableMath::Vec3<double> d = t * sinTheta + s * cosTheta;
        const GableMath::Vec3<float> f(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z));
        if (inside(f, s, cosMax))
            return f;
        sinTheta *= 0.5;
        cosTheta = std::sqrt(1.0 - sinTheta * sinTheta);
    }
    return GableMath::Vec3<float>(static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.z));
}

bool readDirection(const GableTypes::Value& value, GableMath::Vec3<double>* direction)
{
    double v[3] = {0.0, 0.0, 0.0};
    bool ok = false;
    if (value.type() == GableTypes::Value::String) {
        const char* p = value.stringData().c_str();
        ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
            char* end = nullptr;
            const double n = platform::strtodC(p, &end);
            if (end == p)
                ok = false;
            else {
                v[i] = n;
                p = end;
            }
        }
    } else if (value.size() == 3) {
        switch (value.type()) {
        case GableTypes::Value::Int32List:
            for (int i = 0; i < 3; ++i)
                v[i] = value.int32Data()[static_cast<size_t>(i)];
            ok = true;
            break;
        case GableTypes::Value::FloatList:
            for (int i = 0; i < 3; ++i)
                v[i] = value.floatData()[static_cast<size_t>(i)];
            ok = true;
            break;
        case GableTypes::Value::DoubleList:
            for (int i = 0; i < 3; ++i)
                v[i] = value.doubleData()[static_cast<size_t>(i)];
            ok = true;
            break;
        default:
            break;
        }
    }
    // A component that is no finite number gives no direction at all.
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
        *direction = GableMath::Vec3<double>(0.0, 0.0, 0.0);
        return false;
    }
    GableMath::Vec3<double> d(v[0], v[1], v[2]);
    const double length = d.length();
    if (length > 0.0)
        d = d / length;
    *direction = d;
    return ok;
}

} // namespace SunDisc
