#include "core/bounce.h"

#include "core/instance.h"

#include <cmath>
#include <limits>

using Vec3f = GableMath::Vec3<float>;
using Vec3d = GableMath::Vec3<double>;

namespace {

// A ray leaving b starts past b's self-intersection offset, or is unbounded
// below where b has none.
void setSafeLowerBound(const Bounce& b, Ray* r)
{
    if (b.hasFlag(Bounce::NoSafeDistance)) {
        r->tMinNum = -1.0;
        r->tMinDen = 0.0;
    } else {
        r->tMinNum = b.safeDistance();
        r->tMinDen = 1.0;
    }
}

} // namespace

Bounce::Bounce() {}

void Bounce::connect(Bounce* other)
{
    if (hasFlag(FixedDirection)) {
        if (other->hasFlag(FixedDirection))
            return;
        other->setKE(-kL);
        other->directionState = 2;
        return;
    }
    if (other->hasFlag(FixedDirection)) {
        setKL(-other->kE);
        directionState = 2;
        return;
    }
    const Vec3f d(position - other->position);
    const float l = d.length();
    const Vec3f u = l > 0.f ? d / l : d;
    other->setKE(u);
    setKL(-u);
    other->directionState = 2;
    directionState = 2;
}

float Bounce::safeDistance() const
{
    return instance ? static_cast<float>(instance->safeDist(primitive)) : 0.f;
}

Ray Bounce::safeRay(const Vec3f& d) const
{
    Ray r(position, d);
    setSafeLowerBound(*this, &r);
    return r;
}

Ray Bounce::connectingRay(const Bounce& other) const
{
    if (hasFlag(FixedDirection) && other.hasFlag(FixedDirection))
        return Ray();
    // Built in place in the caller's ray: boundedRayTo has a single named result.
    return boundedRayTo(other);
}

Ray Bounce::boundedRayTo(const Bounce& other) const
{
    Vec3d direction;
    // The distance between the vertices, measured once for the direction
    // and for the upper bound.
    double distance = 0.0;
    if (hasFlag(FixedDirection)) {
        direction = Vec3d(kL);
    } else if (other.hasFlag(FixedDirection)) {
        direction = Vec3d(-other.kE);
    } else {
        direction = other.position - position;
        distance = direction.length();
        if (distance > 0.0)
            direction = direction / distance;
    }
    Vec3d origin = position;
    if (hasFlag(FixedDirection)) {
        // A vertex with a fixed direction of its own (an orthographic
        // camera's sensor point) sees other along its line through other:
        // the ray starts where that line crosses the plane of this vertex
        // across the direction, and ends at other. Its position, projected
        // from other in single precision, may lie micrometres off that
        // line, and a ray from it would meet other's surface short of other
        // where it reaches that surface at a grazing angle.
        const Vec3d toOther = other.position - position;
        const double along = toOther.dot(direction) / direction.dot(direction);
        if (along > 0.0) {
            origin = other.position - direction * along;
            distance = along;
        } else {
            distance = toOther.length();
        }
    }
    Ray r(origin, direction);
    setSafeLowerBound(*this, &r);
    // A vertex at infinity (a direction of the environment) bounds nothing:
    // its position is a direction, not a point along the ray.
    if (other.hasFlag(NoSafeDistance) || other.hasFlag(FixedDirection)) {
        r.tNum = 1.0;
        r.hitDen = 0.0;
    } else {
        r.tNum = distance - static_cast<double>(other.safeDistance());
        r.hitDen = 1.0;
    }
    return r;
}

Vec3f Bounce::polVecS() const
{
    Vec3f s = kE.cross(kL);
    if (directionState == 3 || s.squareLength() == 0.f)
        s = normal.cross(kL);
    if (s.squareLength() == 0.f)
        s = normalIncidenceS(normal);
    return s.normalized();
}

Bounce::Vec3f Bounce::normalIncidenceS(const Vec3f& n)
{
    const Vec3f s = n.y * n.y > n.x * n.x ? Vec3f(0.f, -n.z, n.y) : Vec3f(-n.z, 0.f, n.x);
    return s.normalized();
}

namespace {

GableMath::Vec2<float> rotationTo(const Vec3f& k, const Vec3f& v, const Vec3f& s)
{
    const Vec3f t = k.cross(v);
    if (t.squareLength() == 0.f)
        return GableMath::Vec2<float>(1.f, 0.f);
    const Vec3f th = t.normalized();
    const Vec3f wh = th.cross(k).normalized();
    return GableMath::Vec2<float>(-s.dot(wh), s.dot(th));
}

} // namespace

GableMath::Vec2<float> Bounce::polarizationRotationE(const Vec3f& v) const
{
    if (kE.cross(v).squareLength() == 0.f)
        return GableMath::Vec2<float>(1.f, 0.f);
    return rotationTo(kE, v, polVecS());
}

GableMath::Vec2<float> Bounce::polarizationRotationL(const Vec3f& v) const
{
    if (kL.cross(v).squareLength() == 0.f)
        return GableMath::Vec2<float>(1.f, 0.f);
    return rotationTo(kL, v, polVecS());
}
