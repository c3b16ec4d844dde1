/*
 * Maintains a linear map together with the values derived from it. leftMultiply is the step that
 * changes the map: it updates the inverse, float copies, normal matrix and sphere factor at once,
 * and marks the cone factor stale. coneAreaFactor then recomputes that one on demand.
 */
#include "gabletypes/transformation.h"

#include "gabletypes/gablelog.h"

#include <algorithm>
#include <cmath>

namespace GableMath {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Ellipsoid area from the eigenvalues of M M^T (the squared semi-axes):
// ((l1 l2)^(p/2) + (l2 l3)^(p/2) + (l1 l3)^(p/2)) / 3)^(1/p), p = 1.6075.
double sphereFactor(Mat3<double> const& m)
{
    Mat3<double> s = m * m.transposed();
    double w = s.trace() / 3.0;
    double l1, l2, l3;
    // A diagonal matrix already shows its eigenvalues. This branch also catches multiples of the
    // identity, for which p below would be 0 and q would be 0/0.
    if (s(0, 1) == 0.0 && s(0, 2) == 0.0 && s(1, 2) == 0.0 && s(1, 0) == 0.0 && s(2, 0) == 0.0 && s(2, 1) == 0.0) {
        l1 = s(0, 0);
        l2 = s(1, 1);
        l3 = s(2, 2);
    } else {
        Mat3<double> b = s - Mat3<double>::diagonal(w, w, w);
        double p = std::sqrt((b * b).trace() / 6.0);
        double q = b.determinant() / (2.0 * p * p * p);
        // Rounding can push q slightly outside [-1, 1], where acos gives NaN.
        double phi = std::acos(std::clamp(q, -1.0, 1.0));
        l1 = w + 2.0 * p * std::cos(phi / 3.0);
        l2 = w + 2.0 * p * std::cos(phi / 3.0 + 2.0943951023931953);
        l3 = w + 2.0 * p * std::cos(phi / 3.0 + 4.1887902047863905);
    }
    // The exponent is p/2 because l1 to l3 are squared semi-axes. A uniform scale by 2 makes each
    // 4, and the result is about 4.
    double sum = std::pow(l1 * l2, 0.80375) + std::pow(l2 * l3, 0.80375) + std::pow(l1 * l3, 0.80375);
    return std::pow(sum / 3.0, 0.622083);
}

} // namespace

Transformation& Transformation::operator=(Transformation const& o)
{
    // The atomic member rules out a defaulted assignment, so a new member must be added here by
    // hand; the copy constructor relies on it too.
    m_matrix = o.m_matrix;
    m_inverse = o.m_inverse;
    m_matrixFloat = o.m_matrixFloat;
    m_inverseFloat = o.m_inverseFloat;
    m_coMatrix = o.m_coMatrix;
    sphereAreaFactor = o.sphereAreaFactor;
    m_coneAreaFactor.store(o.m_coneAreaFactor.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

bool Transformation::leftMultiply(Mat3<double> const& m)
{
    const double det = m.determinant();
    const bool regular = std::isfinite(det) && det != 0.0;
    if (!regular)
        GABLE_LOG_WARN("Transformation::leftMultiply : singular or non-finite matrix ({}), its inverse is undefined",
                       m.toString());
    m_matrix = m * m_matrix;
    // The inverse of a product reverses the order, so the new factor goes on the right.
    m_inverse = m_inverse * m.inverted();
    m_matrixFloat = Mat3<float>(m_matrix);
    m_inverseFloat = Mat3<float>(m_inverse);

    Vec3<double> const& c0 = m_matrix.column(0);
    Vec3<double> const& c1 = m_matrix.column(1);
    Vec3<double> const& c2 = m_matrix.column(2);
    Mat3<double> co(c1.cross(c2), c2.cross(c0), c0.cross(c1));
    // The cross products equal det times the inverse transpose; a mirroring map has det < 0, and
    // the flip turns that into |det|.
    if (c0.cross(c1).dot(c2) < 0.0)
        co = co * -1.0;
    m_coMatrix = Mat3<float>(co);

    sphereAreaFactor = sphereFactor(m_matrix);
    // A negative value marks the cache as empty. The other members are plain, so no thread may
    // read the object during this call.
    m_coneAreaFactor.store(-1.0, std::memory_order_relaxed);
    return regular;
}

double Transformation::coneAreaFactor() const
{
    double cached = m_coneAreaFactor.load(std::memory_order_relaxed);
    if (cached >= 0.0)
        return cached;
    Vec3<double> const& c0 = m_matrix.column(0);
    Vec3<double> const& c1 = m_matrix.column(1);
    Vec3<double> const& c2 = m_matrix.column(2);
    // Circumference of the transformed unit circle as a closed 100-gon.
    double perimeter = 0.0;
    // c0 is the point at angle 0, and i = 100 returns to it, closing the polygon.
    Vec3<double> prev = c0;
    for (int i = 1; i <= 100; ++i) {
        double theta = i * kTwoPi / 100.0;
        Vec3<double> pt = c0 * std::cos(theta) + c1 * std::sin(theta);
        perimeter += (pt - prev).length();
        prev = pt;
    }
    Vec3<double> n = c0.cross(c1);
    double len = n.length();
    // If c0 and c1 are parallel, n stays zero and the factor is 0, which is cached like any other.
    if (len > 0.0)
        n = n / len;
    // The dot product is the transformed cone's height above its base plane. Doubling all axes
    // doubles both perimeter and height, so the factor grows fourfold.
    double factor = perimeter * std::fabs(n.dot(c2)) / kTwoPi;
    m_coneAreaFactor.store(factor, std::memory_order_relaxed);
    return factor;
}

} // namespace GableMath
