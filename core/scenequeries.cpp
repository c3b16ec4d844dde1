/*
 * Supplies the sampling arithmetic for light: how often the environment is chosen, which instance
 * is picked from a cumulative table, and where environment rays meet the scene's box. The
 * functions keep no state and pass results through return values and pointers. The sampling
 * function for entry points and the density function use the same projected area, so their results
 * must be changed together.
 */
#include "core/scenequeries.h"

#include "gabletypes/gablelog.h"

#include <algorithm>
#include <cmath>

namespace SceneQueries {

using Vec3d = GableMath::Vec3<double>;
using Vec3f = GableMath::Vec3<float>;

double environmentProbability(bool environmentEmits, bool instancesEmit)
{
    if (environmentEmits && instancesEmit)
        return 0.5;
    return environmentEmits ? 1.0 : 0.0;
}

// With the table 0, 1, 4 and u = 0.5, c is 2, which lies in the second interval: the index is 1,
// the probability 3/4 and the leftover (2 - 1) / 3.
int pickLight(const std::vector<float>& C, double u, float* probability, float* leftover)
{
    const int n = static_cast<int>(C.size());
    if (n < 2)
        return -1;
    const float total = C.back();
    if (!(total != 0.0f))
        return -1;
    float c = static_cast<float>(total * u);
    // Rounding to float can lift c to the total, which no interval contains; the search below
    // would then never end.
    if (!(c >= 0.0f) || c >= total)
        c = 0.0f;
    // A stepping search from the middle with halving steps, down to single
    // steps; the index is kept inside the table whatever the steps.
    int i = (n - 1) / 2;
    int s = (n - 1) / 4;
    for (;;) {
        if (c < C[i])
            i -= s;
        else if (c < C[i + 1])
            break;
        else
            i += s;
        i = std::clamp(i, 0, n - 2);
        // The step never falls below 1 here, so a first step of 0 in a small table costs just one
        // turn.
        s = s <= 1 ? 1 : s / 2;
    }
    const float width = C[i + 1] - C[i];
    if (probability)
        *probability = width / total;
    if (leftover)
        *leftover = (c - C[i]) / width;
    return i;
}

Vec3d environmentRayOrigin(const AABB<double>& box, const Vec3d& p, const Vec3f& d)
{
    Vec3d f;
    for (int a = 0; a < 3; ++a)
        f[a] = std::max(std::fabs(box.min[a] - p[a]), std::fabs(box.max[a] - p[a]));
    // The length spans the farthest corner, so for a unit d the origin lies about on a sphere
    // around p that encloses the box.
    const double L = static_cast<float>(f.length());
    return p - Vec3d(d) * L;
}

float environmentIncidentProbability(const AABB<double>& box, const Vec3f& kL)
{
    if (box.isEmpty())
        return 0.0f;
    const Vec3d D = box.max - box.min;
    // For a 2 x 3 x 4 box and direction (0, 0, 1) only the last term remains: area 6, density 1/6.
    const double area = std::fabs(D.z * D.x * kL.y) + std::fabs(D.z * D.y * kL.x) + std::fabs(D.y * D.x * kL.z);
    const float projected = static_cast<float>(area);
    // A box without area across the direction lets no environment light in.
    if (!(projected > 0.0f))
        return 0.0f;
    return 1.0f / projected;
}

// u1 picks one of three faces by its share of the projected area and is then rescaled to a
// coordinate on it; u2 gives the other.
float sampleEnvironmentIncidentPoint(const AABB<double>& box, const Vec3f& kE, double u1, double u2,
                                     Vec3d* position)
{
    const Vec3d k(kE);
    if (box.isEmpty()) {
        *position = Vec3d(0.0, 0.0, 0.0) - k * 0.001;
        return 0.0f;
    }
    const Vec3d& m = box.min;
    const Vec3d& M = box.max;
    const Vec3d D = M - m;
    const double Ax = std::fabs(D.y * D.z * k.x);
    const double Ay = std::fabs(D.z * D.x * k.y);
    const double Az = std::fabs(D.y * D.x * k.z);
    const double S = (Ay + Ax) + Az;
    // A flat or infinite projection still gets a position, but density 0.
    if (!(S > 0.0) || !std::isfinite(S)) {
        *position = box.center() - k * 0.001;
        return 0.0f;
    }
    const double inv = 1.0 / S;
    const double Px = Ax * inv, Py = Ay * inv, Pz = Az * inv;
    Vec3d point;
    if (u1 < Px) {
        const double y = (u1 / Px) * D.y, z = u2 * D.z;
        point = k.x > 0 ? Vec3d(m.x, m.y + y, m.z + z) : Vec3d(M.x, M.y - y, M.z - z);
    } else if (u1 < Px + Py) {
        const double x = ((u1 - Px) / Py) * D.x, z = u2 * D.z;
        point = k.y > 0 ? Vec3d(m.x + x, m.y, m.z + z) : Vec3d(M.x - x, M.y, M.z - z);
    } else {
        // Rounding can lead here with Pz at 0 or push the ratio past 1, hence the guard and the
        // cap.
        const double x = Pz > 0.0 ? std::min(1.0, (u1 - Px - Py) / Pz) * D.x : 0.0, y = u2 * D.y;
        point = k.z > 0 ? Vec3d(m.x + x, m.y + y, m.z) : Vec3d(M.x - x, M.y - y, M.z);
    }
    *position = point - k * 0.001;
    return static_cast<float>(1.0 / S);
}

void warnLongMediumLoop()
{
    GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, "core/scenequeries", __LINE__,
                                 "Scene::traceMediumTracker",
                                 "Exited an abnormally long intersection loop when checking origin medium");
}

} // namespace SceneQueries
