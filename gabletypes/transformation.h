#pragma once

#include "gabletypes/mat.h"
#include "gabletypes/vec.h"

#include <atomic>

namespace GableMath {

// The linear map of an instance (object to world) with its inverse, float
// copies of both, the matrix that maps normals and two area scale factors.
// Built by successive left multiplications; every derived value is refreshed
// there (the cone factor lazily, on its next use).
class Transformation {
public:
    Transformation() = default;
    Transformation(Transformation const& o) { *this = o; }
    Transformation& operator=(Transformation const& o);

    // The matrix, or its inverse when inverse is true.
    Mat3<double> const& matrix(bool inverse = false) const { return inverse ? m_inverse : m_matrix; }
    Mat3<float> const& matrixFloat(bool inverse = false) const { return inverse ? m_inverseFloat : m_matrixFloat; }
    // |det| times the inverse transpose: columns c1 x c2, c2 x c0, c0 x c1.
    Mat3<float> const& coMatrix() const { return m_coMatrix; }

    // Ratio of the lateral area of the transformed unit cone to the original
    // one, computed on first use and cached.
    double coneAreaFactor() const;

    // Composes m on the left: matrix = m * matrix. A singular or non-finite
    // m is still composed (its inverse then holds infinities or NaN), but the
    // call returns false and logs it.
    bool leftMultiply(Mat3<double> const& m);

private:
    Mat3<double> m_matrix;
    Mat3<double> m_inverse;
    Mat3<float> m_matrixFloat;
    Mat3<float> m_inverseFloat;
    Mat3<float> m_coMatrix;

public:
    // Ratio of the area of the transformed unit sphere to 4 pi.
    double sphereAreaFactor = 1.0;

private:
    // Filled without a lock by concurrent readers; they store the same value.
    mutable std::atomic<double> m_coneAreaFactor{-1.0};
};

} // namespace GableMath
