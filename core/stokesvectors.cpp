/*
 * Carries polarised spectral light or importance along a path by applying sources, factors,
 * Mueller matrices and frame turns to a set of Stokes vectors. Scalar factors may gather in scale,
 * so a stored number becomes a true value once multiplied by it; sources are divided by it on
 * entry and sums fold it in. Matrices act on Q and U in the current frame, so a turn into the
 * frame of the surface or scattering plane has to come before them. The unpolarised flag selects
 * short paths over the intensities, and operations that may create Q, U or V clear it.
 */
#include "core/stokesvectors.h"

#include "core/bounce.h"
#include "nodes/emitters/abstractemitter.h"
#include "nodes/materials/abstractmaterial.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/mueller.h"

#include <algorithm>
#include <cmath>

using Vec3f = GableMath::Vec3<float>;

StokesVectors::StokesVectors(Type t, unsigned long long count, bool trackUnpolarised)
    : type(t), tracking(trackUnpolarised), unpolarised(trackUnpolarised)
{
    Vector zero(SSVec(0.f), SSVec(0.f), SSVec(0.f), SSVec(0.f));
    vectors.assign(count, zero);
}

StokesVectors& StokesVectors::operator=(const StokesVectors& o)
{
    if (this == &o)
        return *this;
    // The common case copies between packets of one size: element by
    // element, without the vector's capacity checks and a library call.
    const size_t n = vectors.size();
    if (n == o.vectors.size()) {
        Vector* to = vectors.data();
        const Vector* from = o.vectors.data();
        if (unpolarised && o.unpolarised) {
            // Zeros over zeros: the intensities are all that differ.
            for (size_t i = 0; i < n; ++i)
                to[i].x = from[i].x;
        } else {
            for (size_t i = 0; i < n; ++i)
                to[i] = from[i];
        }
    } else {
        vectors = o.vectors;
    }
    // Whether the set tracks is the target's own property and is not copied. A target that does
    // not track has taken every component above and keeps the flag off.
    unpolarised = tracking && o.unpolarised;
    spectralFactor = o.spectralFactor;
    wavelengthCode = o.wavelengthCode;
    axisX = o.axisX;
    axisY = o.axisY;
    scale = o.scale;
    return *this;
}

// Clears components but touches neither scale nor frame, which the callers handle. The short path
// relies on Q, U and V being stored as zeros already, not merely ignored.
void StokesVectors::zeroAll()
{
    if (unpolarised) {
        for (Vector& v : vectors)
            v.x.setZero();
        return;
    }
    for (Vector& v : vectors) {
        v.x.setZero();
        v.y.setZero();
        v.z.setZero();
        v.w.setZero();
    }
    unpolarised = tracking;
}

// Leaves spectralFactor and wavelengthCode as they are; resetZero also returns the factor to one.
void StokesVectors::setZero(const Vec3f& x, const Vec3f& y)
{
    zeroAll();
    axisX = x;
    axisY = y;
    scale = 1.f;
}

void StokesVectors::resetZero(const Vec3f& x, const Vec3f& y)
{
    setZero(x, y);
    spectralFactor.setOne();
}

void StokesVectors::resetOne(const Vec3f& x, const Vec3f& y)
{
    resetZero(x, y);
    for (Vector& v : vectors)
        v.x.setOne();
}

void StokesVectors::resetToSource(unsigned long long index, const SSVec& I)
{
    const Vec3f zero(0.f, 0.f, 0.f);
    resetZero(zero, zero);
    // addScaled at scale 1: the source added to the zeroed intensity.
    SSVec& x = vectors[index].x;
    // The reset has put scale at 1, so the true value can be added undivided. The index is not
    // checked against the number of channels.
    x += I;
}

void StokesVectors::resetZeroAndPolarization(const Bounce& b)
{
    // Light about to leave an emitter that does not polarise carries no Q
    // and U, and a frame only turns Q and U: it stays unset ("no frame
    // yet"), as everything that polarises light later sets a frame of its
    // own first. Environments may polarise (a sky) and keep the frame.
    if (type == Radiance && !b.hasFlag(Bounce::Environment) && b.material && b.material->emitter &&
        !b.material->emitter->polarized()) {
        const Vec3f zero(0.f, 0.f, 0.f);
        resetZero(zero, zero);
        return;
    }
    // These are the axes bouncePolarization sets, so a set started at a vertex and one turned into
    // it share a frame.
    const Vec3f sv = b.polVecS();
    const Vec3f second = type == Radiance ? b.kE.cross(sv) : b.kL.cross(sv);
    resetZero(sv, second);
}

// Adds the first count components of c, in the order I, Q, U, V, as true values. With a pending
// scale of 0.25, a source of 2 is stored as 8, and 8 * 0.25 gives the 2 back.
void StokesVectors::addScaled(unsigned long long index, const SSVec* c, int count)
{
    // A scale of 0 leaves nothing of the values: they restart at zero. The
    // frame stays, since the source's Q and U are given in it (zero values
    // fit any frame).
    if (scale == 0.f) {
        zeroAll();
        scale = 1.f;
    }
    Vector& v = vectors[index];
    SSVec* dst[4] = {&v.x, &v.y, &v.z, &v.w};
    if (count > 1)
        unpolarised = false;
    if (scale != 1.f) {
        const float inv = 1.f / scale;
        for (int k = 0; k < count; ++k)
            *dst[k] += c[k] * inv;
    } else {
        for (int k = 0; k < count; ++k)
            *dst[k] += c[k];
    }
}

void StokesVectors::addSource(unsigned long long index, const SSVec& I) { addScaled(index, &I, 1); }

void StokesVectors::addSourceIQ(unsigned long long index, const SSVec& I, const SSVec& Q)
{
    const SSVec c[2] = {I, Q};
    addScaled(index, c, 2);
}

void StokesVectors::addSourceIQUV(unsigned long long index, const SSVec& I, const SSVec& Q, const SSVec& U,
                                  const SSVec& V)
{
    const SSVec c[4] = {I, Q, U, V};
    addScaled(index, c, 4);
}

void StokesVectors::multiply(const SSVec& f)
{
    if (unpolarised) {
        for (Vector& v : vectors)
            v.x *= f;
        return;
    }
    for (Vector& v : vectors) {
        v.x *= f;
        v.y *= f;
        v.z *= f;
        v.w *= f;
    }
}

void StokesVectors::multiplyDepolarized(const SSVec& f)
{
    if (unpolarised) {
        for (Vector& v : vectors)
            v.x *= f;
        return;
    }
    for (Vector& v : vectors) {
        v.x *= f;
        v.y.setZero();
        v.z.setZero();
        v.w.setZero();
    }
    unpolarised = tracking;
}

// Lets scale take the factor, so the intensities are not touched. Q, U and V are cleared for any
// f, and the flag then spares later calls that work.
void StokesVectors::multiplyDepolarized(float f)
{
    if (!unpolarised) {
        for (Vector& v : vectors) {
            v.y.setZero();
            v.z.setZero();
            v.w.setZero();
        }
        unpolarised = tracking;
    }
    scale *= f;
}

// Depolarises one wavelength lane. The flag is not set here, since the other seven lanes may still
// hold Q, U or V.
void StokesVectors::multiplyDepolarized(int lane, float f)
{
    if (lane < 0 || lane > 7)
        return;
    if (unpolarised) {
        for (Vector& v : vectors)
            v.x.setLane(lane, v.x[lane] * f);
        return;
    }
    for (Vector& v : vectors) {
        v.x.setLane(lane, v.x[lane] * f);
        v.y.setLane(lane, 0.f);
        v.z.setLane(lane, 0.f);
        v.w.setLane(lane, 0.f);
    }
}

void StokesVectors::depolarize(float d)
{
    if (unpolarised)
        return;
    // The share d is lost: 0.25 keeps three quarters of Q, U and V. At d = 1 they become zero but
    // the flag stays off, which costs time and not correctness.
    const float k = std::clamp(1.f - d, 0.f, 1.f);
    for (Vector& v : vectors) {
        v.y *= k;
        v.z *= k;
        v.w *= k;
    }
}

void StokesVectors::keepOnlyLeadWavelength()
{
    // The top three bits of the code give a lane from 0 to 7, so the index always fits the eight
    // wavelengths.
    const int lead = static_cast<int>(wavelengthCode >> 29);
    SSVec mask(0.f);
    mask.setLane(lead, 1.f);
    multiply(mask);
}

void StokesVectors::normalize()
{
    if (scale == 1.f)
        return;
    multiply(SSVec(scale));
    scale = 1.f;
}

namespace {

// Counts -0 as zero, while a not-a-number lane makes the answer false and sends the caller down
// its full path.
bool allZero(const SSVec& v)
{
    for (int k = 0; k < 8; ++k)
        if (v[k] != 0.f)
            return false;
    return true;
}

} // namespace

void StokesVectors::multiplyMuellerADG(const SSVec& A, const SSVec& D, const SSVec& G)
{
    if (unpolarised) {
        // Zero Q, U and V stay zero unless D turns intensity into Q.
        if (allZero(D)) {
            for (Vector& v : vectors)
                v.x = v.x * A;
            return;
        }
        unpolarised = false;
    }
    for (Vector& v : vectors) {
        const SSVec I = v.x * A + v.y * D;
        const SSVec Q = v.x * D + v.y * A;
        v.x = I;
        v.y = Q;
        v.z *= G;
        v.w *= G;
    }
}

void StokesVectors::multiplyMuellerSP(const SSVec& s, const SSVec& p)
{
    multiplyMuellerSPD(s, p, SSVec(0.f));
}

// For amplitudes s = 1 and p = 0.25, m is 0.625, n is 0.375 and g is 0.5: unpolarised light of
// intensity 1 leaves with I = 0.625 and Q = 0.375. The term d adds to the intensity alone, as a
// depolarised part. A product s * p below zero has no real root.
void StokesVectors::multiplyMuellerSPD(const SSVec& s, const SSVec& p, const SSVec& d)
{
    const SSVec m = (s + p) * 0.5f;
    const SSVec n = (s - p) * 0.5f;
    const SSVec g = SSVec::sqrt(s * p);
    const SSVec md = m + d;
    if (unpolarised) {
        // Alike s and p keep unpolarised light so.
        if (allZero(n)) {
            for (Vector& v : vectors)
                v.x = v.x * md;
            return;
        }
        unpolarised = false;
    }
    for (Vector& v : vectors) {
        const SSVec I = v.x * md + v.y * n;
        const SSVec Q = v.x * n + v.y * m;
        v.x = I;
        v.y = Q;
        v.z *= g;
        v.w *= g;
    }
}

void StokesVectors::multiply(const GableMath::Mat4<float>& M)
{
    // The matrix entries are not inspected, so the flag is dropped whatever they hold.
    unpolarised = false;
    for (Vector& v : vectors) {
        const SSVec in[4] = {v.x, v.y, v.z, v.w};
        SSVec out[4];
        for (int r = 0; r < 4; ++r) {
            SSVec acc(0.f);
            for (int c = 0; c < 4; ++c)
                acc += in[c] * (type == Radiance ? M(r, c) : M(c, r));
            out[r] = acc;
        }
        v = Vector(out[0], out[1], out[2], out[3]);
    }
}

void StokesVectors::multiply(const GableMath::Mat4<SSVec>& M)
{
    unpolarised = false;
    for (Vector& v : vectors)
        v = type == Radiance ? M.multiply(v) : M.transposedMultiply(v);
}

void StokesVectors::rotatePolarization(float c, float s)
{
    if (unpolarised)
        return;
    for (Vector& v : vectors) {
        const SSVec Q = v.y * c + v.z * s;
        const SSVec U = v.z * c - v.y * s;
        v.y = Q;
        v.z = U;
    }
}

void StokesVectors::rotateToFirstAxis(const Vec3f& w)
{
    // With k the cosine of the angle to w, the double-angle formulas give 2k² - 1 and twice sine
    // times cosine. At 45 degrees that is c = 0 and s = 1, so Q takes U's value and U takes -Q. w
    // has to be a unit vector across the ray, like the axes.
    const float k = w.dot(axisX);
    rotatePolarization(2.f * k * k - 1.f, 2.f * w.dot(axisY) * k);
}

void StokesVectors::baseChange(const Vec3f& x, const Vec3f& y)
{
    const Vec3f zero(0.f, 0.f, 0.f);
    // A zero x means the other side has no frame, so the present one stays.
    if (x == zero)
        return;
    // With an unset frame k would be 0 and the turn would negate Q and U, so the new axes are just
    // adopted.
    if (axisX != zero)
        rotateToFirstAxis(x);
    axisX = x;
    axisY = y;
}

void StokesVectors::bouncePolarization(const Bounce& b)
{
    const Vec3f sv = b.polVecS();
    // The turn is measured against the old axes and must precede their replacement.
    rotateToFirstAxis(sv);
    axisX = sv;
    axisY = type == Radiance ? b.kE.cross(sv) : b.kL.cross(sv);
}

void StokesVectors::reflectedIntoRightHandedFrame()
{
    if (unpolarised)
        return;
    const SSVec minus(-1.f);
    for (Vector& v : vectors) {
        v.z *= minus;
        v.w *= minus;
    }
}

void StokesVectors::scatterPolarization(const Vec3f& a, const Vec3f& b)
{
    // Straight on or straight back (a along b) every plane through the ray
    // is a plane of scattering: one across a stands for them, as a zero
    // normal would leave Q and U without a frame.
    Vec3f y = b.cross(a);
    y = y.squareLength() > 0.f ? y.normalized() : Bounce::normalIncidenceS(a);
    // Q and U are first turned into the plane of scattering across one ray, then the frame is
    // stated across the other. Importance runs the opposite way, so the roles of a and b swap.
    const Vec3f w = type == Radiance ? y.cross(b) : a.cross(y);
    rotateToFirstAxis(w);
    axisY = y;
    axisX = type == Radiance ? a.cross(axisY) : axisY.cross(b);
}

StokesVectors& StokesVectors::operator+=(const StokesVectors& o)
{
    // The frames must agree before Q and U can be added. This happens ahead of the size check, so
    // a mismatch adds nothing but leaves the set in o's frame.
    baseChange(o.axisX, o.axisY);
    if (vectors.size() != o.vectors.size()) {
        GableLog::getInstance()->log(spdlog::level::trace, VerboseNormal, "core/stokesvectors", __LINE__,
                                     "operator+=", "Stokes vectors channel mismatch");
        return *this;
    }
    if (unpolarised && o.unpolarised) {
        for (size_t i = 0; i < vectors.size(); ++i)
            vectors[i].x = vectors[i].x * scale + o.vectors[i].x * o.scale;
        scale = 1.f;
        return *this;
    }
    unpolarised = false;
    for (size_t i = 0; i < vectors.size(); ++i) {
        Vector& v = vectors[i];
        const Vector& w = o.vectors[i];
        // A stored 3 at scale 0.5 plus a stored 4 at scale 0.25 gives 2.5, kept at scale 1.
        v.x = v.x * scale + w.x * o.scale;
        v.y = v.y * scale + w.y * o.scale;
        v.z = v.z * scale + w.z * o.scale;
        v.w = v.w * scale + w.w * o.scale;
    }
    scale = 1.f;
    return *this;
}
