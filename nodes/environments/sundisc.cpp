#include "nodes/environments/sundisc.h"

#include <cmath>

#include "core/samplers/abstractsampler.h"
#include "gabletypes/gablevalue.h"
#include "platform/numeric.h"

namespace SunDisc {

GableMath::Vec3<float> sampleCone(AbstractSampler* sampler, const GableMath::Vec3<double>& s, double cosMax)
{
    // The cosine of a uniform sphere direction against s is uniform in
    // [-1, 1]; remapped to [cosMax, 1] it is the cosine of a uniform cone
    // direction, and the sphere direction's part across s is a uniform
    // azimuth.
    const GableMath::Vec3<double> u = sampler->sampleUnitSphereD();
    const double c = u.dot(s);
    GableMath::Vec3<double> t = u - s * c;
    const double tl = t.length();
    if (tl > 0.0)
        t = t / tl;
    // 1 - cos(theta), uniform in [0, 1 - cosMax]; the sine from it keeps
    // its precision for small cones.
    const double h = ((1.0 - c) * 0.5) * (1.0 - cosMax);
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
    // A component that is not finite is refused, the direction set stays.
    if (ok && !(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])))
        return false;
    GableMath::Vec3<double> d(v[0], v[1], v[2]);
    const double length = d.length();
    if (length > 0.0)
        d = d / length;
    *direction = d;
    return ok;
}

} // namespace SunDisc
