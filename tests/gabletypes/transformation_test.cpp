/*
 * Tests a linear map that is built up by multiplying matrices on from the left, and the small
 * matrix and vector types beneath it. Expected values come from helpers that work them out
 * separately: an ellipsoid area formula, the perimeter of a regular polygon and rotations from
 * three angles. A test starts from the default map, the identity, applies its steps and then reads
 * area factors, inverse, float copies or the matrix for normals. Results are compared within a
 * tolerance where rounding enters, and exactly where it must not.
 */
#include "gabletypes/mat.h"
#include "gabletypes/transformation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using GableMath::Mat2;
using GableMath::Mat3;
using GableMath::Mat4;
using GableMath::Transformation;
using GableMath::Vec3;
using GableMath::Vec4;

const double kPi = 3.14159265358979323846;

// Area of an ellipsoid with semi-axes a, b, c over 4 pi, by the same
// approximation (p = 1.6075, final exponent 0.622083).
double ellipsoidFactor(double a, double b, double c)
{
    // Half of p, because the products below are already squared: (a²b²)^(p/2) equals (ab)^p.
    double p2 = 0.80375;
    double s = std::pow(a * a * b * b, p2) + std::pow(b * b * c * c, p2) + std::pow(a * a * c * c, p2);
    // For the unit sphere s is 3 and the factor is exactly 1. The two exponents multiply to
    // 0.9999984 rather than 1, so radius 2 gives 3.99999125 and not 4, a value the area test
    // checks for.
    return std::pow(s / 3.0, 0.622083);
}

// The closed 100-gon inscribed in the unit circle, over 2 pi.
double polygonRatio()
{
    // A chord spanning 1/100 of the circle is 2 sin(pi/100) long. A hundred of them fall slightly
    // short of the circumference, hence a ratio of about 0.99983551.
    return 100.0 * 2.0 * std::sin(kPi / 100.0) / (2.0 * kPi);
}

Mat3<double> rotation(double ax, double ay, double az)
{
    Mat3<double> x(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax));
    Mat3<double> y(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay));
    Mat3<double> z(std::cos(az), -std::sin(az), 0, std::sin(az), std::cos(az), 0, 0, 0, 1);
    // Vectors are multiplied as columns on the right, so the turn about x acts first, then y, then
    // z.
    return z * y * x;
}

void expectNear(Mat3<double> const& a, Mat3<double> const& b, double tol)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a(r, c), b(r, c), tol) << r << "," << c;
}

TEST(Transformation, AreaFactors)
{
    Transformation id;
    EXPECT_EQ(id.sphereAreaFactor, 1.0);
    EXPECT_NEAR(id.coneAreaFactor(), polygonRatio(), 1e-12);
    EXPECT_NEAR(id.coneAreaFactor(), 0.99983551, 1e-8);

    struct Case {
        const char* name;
        Mat3<double> m;
        double sphere;
    };
    // A rotation before or after the scaling turns the ellipsoid but keeps its semi-axes, so both
    // mixed cases expect the factor of (3, 2, 0.5). Taking the semi-axes from the matrix diagonal
    // would fail them.
    const Case cases[] = {
        {"scale 2", Mat3<double>::diagonal(2, 2, 2), ellipsoidFactor(2, 2, 2)},
        {"diag(2, 1, 1)", Mat3<double>::diagonal(2, 1, 1), ellipsoidFactor(2, 1, 1)},
        {"rotated diag(3, 2, 0.5)", rotation(0.3, -1.1, 2.0) * Mat3<double>::diagonal(3, 2, 0.5), ellipsoidFactor(3, 2, 0.5)},
        {"diag(3, 2, 0.5) rotated", Mat3<double>::diagonal(3, 2, 0.5) * rotation(1.3, 0.4, -0.7), ellipsoidFactor(3, 2, 0.5)},
        {"rotation", rotation(0.5, 0.6, 0.7), 1.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Transformation t;
        t.leftMultiply(c.m);
        EXPECT_NEAR(t.sphereAreaFactor, c.sphere, 1e-9);
    }
    Transformation s2;
    s2.leftMultiply(Mat3<double>::diagonal(2, 2, 2));
    EXPECT_NEAR(s2.sphereAreaFactor, 3.99999125, 1e-8);
    Transformation d2;
    d2.leftMultiply(Mat3<double>::diagonal(2, 1, 1));
    EXPECT_NEAR(d2.sphereAreaFactor, 1.70818, 1e-5);

    // The cone: base circle scaled by 2, axis by 3, under a rotation.
    Transformation cone;
    EXPECT_NEAR(cone.coneAreaFactor(), polygonRatio(), 1e-12); // fills the cache
    // The factor was read just before, so leftMultiply has to discard the cached value; otherwise
    // the next check would still see the one for the identity.
    cone.leftMultiply(Mat3<double>::diagonal(2, 2, 3));
    // The base circumference grows by 2 and the height by 3, which makes 2 * 3 = 6 times the
    // starting factor.
    EXPECT_NEAR(cone.coneAreaFactor(), 6.0 * polygonRatio(), 1e-12);
    cone.leftMultiply(rotation(0.2, 0.9, -0.4));
    EXPECT_NEAR(cone.coneAreaFactor(), 6.0 * polygonRatio(), 1e-12);
    // A shear along the base plane keeps the height measured on the normal.
    Transformation shear;
    // The z axis goes to (0.7, -0.4, 1), which is longer than 1, but its part along the base
    // normal is still 1. Using the axis length as the height would give too large a factor.
    shear.leftMultiply(Mat3<double>(1, 0, 0.7, 0, 1, -0.4, 0, 0, 1));
    EXPECT_NEAR(shear.coneAreaFactor(), polygonRatio(), 1e-12);
}

TEST(Transformation, InverseFloatCopiesAndNormalMatrix)
{
    Transformation t;
    Mat3<double> total;
    // Two rotations, an uneven scaling and a shear, all invertible. The product is not symmetric,
    // so a wrong multiplication order or a forgotten transpose shows up.
    const Mat3<double> steps[] = {rotation(0.1, 0.2, 0.3), Mat3<double>::diagonal(2, 0.5, 3),
                                  Mat3<double>(1, 0.3, 0, 0, 1, 0, 0.2, 0, 1), rotation(-1, 2, 0.5)};
    for (auto const& m : steps) {
        t.leftMultiply(m);
        total = m * total;
    }
    expectNear(t.matrix(), total, 1e-12);
    // The inverse has to follow the matrix through all the steps; a default Mat3 is the identity.
    expectNear(t.matrix() * t.matrix(true), Mat3<double>(), 1e-12);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The comparison is exact: the float copies are the double entries rounded once, not a
            // product accumulated in float.
            EXPECT_EQ(t.matrixFloat()(r, c), float(t.matrix()(r, c)));
            EXPECT_EQ(t.matrixFloat(true)(r, c), float(t.matrix(true)(r, c)));
        }
    // Normals: |det| M^-T.
    double det = t.matrix().determinant();
    // The determinant of these steps is 2 * 0.5 * 3 = 3, since the rotations and the shear
    // contribute 1. The result is held in float, so the tolerance below grows with the
    // determinant.
    Mat3<double> expected = t.matrix(true).transposed() * std::fabs(det);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(t.coMatrix()(r, c), expected(r, c), 1e-5 * std::fabs(det));

    Transformation mirror;
    mirror.leftMultiply(Mat3<double>::diagonal(-1, 1, 1));
    // Here the determinant is -1. Its absolute value keeps the mirroring as it is; the signed
    // value would give diag(1, -1, -1) and turn the normals to the other side.
    EXPECT_EQ(mirror.coMatrix(), Mat3<float>::diagonal(-1, 1, 1));
    Transformation rot;
    rot.leftMultiply(rotation(0.4, -0.2, 1.0));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rot.coMatrix()(r, c), rot.matrix()(r, c), 1e-6);

    // A singular map is composed but reported.
    Transformation flat;
    // The false return is the sign that the inverse cannot be used: the matrix itself has been
    // updated, while the inverse now holds non-finite entries.
    EXPECT_FALSE(flat.leftMultiply(Mat3<double>::diagonal(1, 1, 0)));
    EXPECT_FALSE(std::isfinite(flat.matrix(true)(2, 2)));
    EXPECT_EQ(flat.matrix(), Mat3<double>::diagonal(1, 1, 0));
    EXPECT_TRUE(Transformation().leftMultiply(rotation(1, 2, 3)));

    Transformation copy = t;
    EXPECT_EQ(copy.matrix(), t.matrix());
    EXPECT_EQ(copy.coneAreaFactor(), t.coneAreaFactor());
}

TEST(Matrices, InversesProductsAndText)
{
    // The fixed seed makes the random matrix the same on each run, so a failure can be repeated.
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-2.0f, 2.0f);
    Mat4<float> m;
    for (auto& row : m.r)
        row = Vec4<float>(d(rng), d(rng), d(rng), d(rng));
    Mat4<float> p = m * m.inverted();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(p(r, c), r == c ? 1.0f : 0.0f, 1e-4);

    // Integer entries keep every product exact, so the determinant is 0.
    Mat4<float> singular(Vec4<float>(1, 2, 3, 4), Vec4<float>(-2, 5, 1, 0), Vec4<float>(7, -1, 2, 3),
                         Vec4<float>(-2, 5, 1, 0));
    // The second and fourth rows are equal. A singular Mat4 gives NaN in all sixteen entries, so a
    // caller may test any one of them.
    Mat4<float> si = singular.inverted();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(std::isnan(si(r, c)));

    Mat4<float> sq = m * m;
    Mat4<float> self = m;
    // The matrix is both target and argument, so the old rows must still be readable while the
    // product is formed.
    self.leftMultiply(self);
    EXPECT_EQ(self, sq);
    Mat4<float> acc = m;
    acc *= m;
    EXPECT_EQ(acc, sq);
    Vec4<float> v(1.0f, -2.0f, 0.5f, 3.0f);
    Vec4<float> mv = m * v;
    for (int r = 0; r < 4; ++r)
        EXPECT_NEAR(mv[r], m(r, 0) * 1.0f - 2.0f * m(r, 1) + 0.5f * m(r, 2) + 3.0f * m(r, 3), 1e-5);

    Mat3<float> a(2, 0, 1, 1, 3, 0, 0, 1, 4);
    Mat3<float> ai = a.inverted();
    Mat3<float> ia = a * ai;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(ia(r, c), r == c ? 1.0f : 0.0f, 1e-6);
    // Multiplying by a matrix and then by its inverse must lead back to the starting vector.
    Vec3<float> x = ai * (a * Vec3<float>(1, 2, 3));
    EXPECT_NEAR(x.x, 1.0f, 1e-6);
    EXPECT_NEAR(x.y, 2.0f, 1e-6);
    EXPECT_NEAR(x.z, 3.0f, 1e-6);
    // Vec3 carries a fourth component as padding, which has to come out of the matrix product as
    // 0.
    EXPECT_EQ(x.pad, 0.0f);
    // The second row is twice the first, so the determinant is 0.
    Mat3<float> s3(1, 2, 3, 2, 4, 6, 0, 1, 1);
    Mat3<float> s3i = s3.inverted();
    EXPECT_FALSE(std::isfinite(s3i(0, 0)));

    EXPECT_EQ(Mat3<float>().toString(), "1 0 0 0 1 0 0 0 1");
    // Entries are written row by row with single blanks, and a small number gets an upper-case
    // exponent, 1E-07.
    EXPECT_EQ(Mat3<float>(1.5f, 2, 3, 4, 5, 6, 7, 8, 1e-7f).toString(), "1.5 2 3 4 5 6 7 8 1E-07");
    EXPECT_EQ(Mat2<float>(1, 2.25f, -3, 4).toString(), "1 2.25 -3 4");
    // 9 + 16 + 144 = 169, whose root is exactly 13, so no tolerance is needed.
    EXPECT_EQ(Vec3<float>(3, 4, 12).length(), 13.0f);
    EXPECT_EQ(Vec3<double>(3, 4, 12).squareLength(), 169.0);
    EXPECT_EQ(GableMath::sq(-3.0), 9.0);
}

} // namespace
