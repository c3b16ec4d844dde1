#include "core/lightsample.h"

#include "core/stokesvectors.h"

#include <immintrin.h>

LightSample::LightSample(unsigned long long count, float wlMin, float wlMax)
    : receptorCount(count), values(count), wavelengthMin(wlMin), wavelengthMax(wlMax)
{
}

LightSample& LightSample::operator*=(float f)
{
    for (SSVec& v : values)
        v *= f;
    return *this;
}

void LightSample::setZero()
{
    // A sensor's few channels (three of a CIE XYZ sensor) as stores of
    // their own: the loop becomes a call of memset, which for so few bytes
    // takes several times as long.
    SSVec* v = values.data();
    switch (values.size()) {
    case 4: v[3].setZero(); [[fallthrough]];
    case 3: v[2].setZero(); [[fallthrough]];
    case 2: v[1].setZero(); [[fallthrough]];
    case 1: v[0].setZero(); [[fallthrough]];
    case 0: return;
    default:
        for (SSVec& x : values)
            x.setZero();
    }
}

void LightSample::setZeroAndWavelengths(const LightSample& other)
{
    setZero();
    wavelengthStep = other.wavelengthStep;
    wavelengthCode = other.wavelengthCode;
}

void LightSample::setUniformWavelengths(float u)
{
    wavelengthStep = (wavelengthMax - wavelengthMin) * 0.125f;
    // u * 2^32 truncated toward zero and kept to 32 bits.
    const double scaled = static_cast<double>(u) * 4294967296.0;
    wavelengthCode = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(scaled)));
}

float LightSample::importance() const
{
    SSVec total(0.f);
    for (const SSVec& v : values)
        total += v;
    return total.sum() * wavelengthStep;
}

namespace {

// True when every vector's Q, U and V are zero in every lane, of either
// sign (a test of their bits without the sign: any other value, NaN
// included, says no). A frame turned through a depolarising scattering
// leaves -0 behind, which is still unpolarised light.
bool unpolarised(const StokesVectors& set)
{
    const __m256 sign = _mm256_set1_ps(-0.f);
    for (const StokesVectors::Vector& v : set.vectors) {
        const __m256 any = _mm256_or_ps(_mm256_or_ps(v.y.simd(), v.z.simd()), v.w.simd());
        const __m256i bits = _mm256_castps_si256(_mm256_andnot_ps(sign, any));
        if (!_mm256_testz_si256(bits, bits))
            return false;
    }
    return true;
}

} // namespace

void LightSample::addStokesProduct(const StokesVectors& a, const StokesVectors& b)
{
    const unsigned long long na = a.size();
    const unsigned long long nb = b.size();
    if (na * nb != receptorCount)
        return;
    const float s = a.spectralFactor.sumProd(b.spectralFactor);
    if (a.isUnpolarised() || b.isUnpolarised() || unpolarised(a) || unpolarised(b)) {
        // Either side's Q, U and V are zero: the product is the
        // intensities' alone, and no rotation into a's frame is needed.
        const float f = a.scale * b.scale * (8.f / s);
        for (unsigned long long j = 0; j < nb; ++j) {
            const SSVec& I = b.vectors[j].x;
            for (unsigned long long i = 0; i < na; ++i)
                values[j * na + i] += a.vectors[i].x * I * f;
        }
        return;
    }
    const float c = a.axisX.dot(b.axisX);
    const float d = a.axisX.dot(b.axisY);
    const float cos2 = 2.f * c * c - 1.f;
    const float sin2 = 2.f * d * c;
    const float f = a.scale * b.scale * (8.f / s);
    // The rotation takes b into the frame of a's first axis that has b's
    // handedness. Importance travels towards the light in frames
    // right-handed about its own travel, the light's turned over: there
    // U and V of b change sign (with frames of one handedness they do not).
    const SSVec turn(a.axisX.cross(a.axisY).dot(b.axisX.cross(b.axisY)) < 0.f ? -1.f : 1.f);
    for (unsigned long long j = 0; j < nb; ++j) {
        const StokesVectors::Vector& vb = b.vectors[j];
        const SSVec q = vb.y * cos2 + vb.z * sin2;
        const SSVec u = (vb.z * cos2 - vb.y * sin2) * turn;
        const SSVec v = vb.w * turn;
        for (unsigned long long i = 0; i < na; ++i) {
            const StokesVectors::Vector& va = a.vectors[i];
            values[j * na + i] += (va.x * vb.x + va.y * q + va.z * u + va.w * v) * f;
        }
    }
}
