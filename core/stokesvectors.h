#pragma once

#include "gabletypes/cachelinealloc.h"
#include "gabletypes/mat.h"
#include "gabletypes/ssvec.h"
#include "gabletypes/vec.h"

#include <cstdint>
#include <vector>

class Bounce;

// Polarised spectral light (Radiance) or importance (Importance) carried
// along a path: one Stokes vector (I, Q, U, V, each eight wavelengths) per
// channel, all in one polarisation frame (axisX, axisY; a zero axisX means no
// frame yet), a per-lane spectral factor for dispersion and a pending scalar
// scale: the true value of a component is component * scale, so scalar
// factors of light transport touch one float only.
//
// A set built to track unpolarised light (trackUnpolarised) knows when its
// Q, U and V are zero in every vector and lane (unpolarised) and then
// works on the intensities alone: factors, frame turns and copies skip
// what would only multiply, turn or copy zeros. The answers are those of
// the full vectors: an operation that may give light a polarisation
// computes every component and ends the state, and resets start it again.
// Code that writes the vectors directly must keep a set it writes Q, U or
// V of out of that state (setPolarised). Sets that do not track never
// enter it.
class StokesVectors
{
public:
    enum Type : int32_t { Importance = 0, Radiance = 1 };
    // x = I, y = Q, z = U, w = V.
    using Vector = GableMath::Vec4<SSVec>;
    using Vec3f = GableMath::Vec3<float>;

    StokesVectors(Type type, unsigned long long count, bool trackUnpolarised = false);
    StokesVectors(const StokesVectors&) = default;
    // Copies everything but the type, which stays the target's.
    StokesVectors& operator=(const StokesVectors& o);

    unsigned long long size() const { return vectors.size(); }

    // True when Q, U and V are known to be zero (only in a tracking set).
    bool isUnpolarised() const { return unpolarised; }
    bool tracksUnpolarised() const { return tracking; }
    // After a direct write of Q, U or V: the set no longer assumes them zero.
    void setPolarised() { unpolarised = false; }
    // After a direct write of zeros to every Q, U and V.
    void setUnpolarisedIfTracked() { unpolarised = tracking; }

    // --- resets (each sets scale to 1) -------------------------------------
    void setZero(const Vec3f& x, const Vec3f& y);
    void resetZero(const Vec3f& x, const Vec3f& y);
    void resetOne(const Vec3f& x, const Vec3f& y);
    // Zero, in the frame of the vertex (polVecS and kE or kL crossed with it);
    // radiance at a vertex whose material's emitter does not polarise gets
    // no frame (zero axes), which no value of unpolarised light depends on.
    void resetZeroAndPolarization(const Bounce& b);
    // resetZero without a frame, then addSource(index, I): what an emitter
    // that does not polarise gives, in one pass.
    void resetToSource(unsigned long long index, const SSVec& I);

    // --- sources: values are true values, divided by the pending scale -----
    void addSource(unsigned long long index, const SSVec& I);
    void addSourceIQ(unsigned long long index, const SSVec& I, const SSVec& Q);
    void addSourceIQUV(unsigned long long index, const SSVec& I, const SSVec& Q, const SSVec& U, const SSVec& V);

    // --- scalar and spectral factors ---------------------------------------
    void multiply(const SSVec& f);
    void multiplyDepolarized(const SSVec& f);
    void multiplyDepolarized(float f);
    void multiplyDepolarized(int lane, float f);
    void depolarize(float d);
    void keepOnlyLeadWavelength();
    void normalize();

    // --- Mueller matrices (transposed for importance) ----------------------
    void multiplyMuellerADG(const SSVec& A, const SSVec& D, const SSVec& G);
    void multiplyMuellerSP(const SSVec& s, const SSVec& p);
    void multiplyMuellerSPD(const SSVec& s, const SSVec& p, const SSVec& d);
    void multiply(const GableMath::Mat4<float>& M);
    void multiply(const GableMath::Mat4<SSVec>& M);

    // --- frames ------------------------------------------------------------
    // Q' = Q c + U s, U' = -Q s + U c (c, s: cos and sin of twice the angle).
    void rotatePolarization(float c, float s);
    void baseChange(const Vec3f& x, const Vec3f& y);
    void bouncePolarization(const Bounce& b);
    // After a reflection's Mueller matrix: the matrices of reflection give
    // the reflected field in the frame whose p axis is the arriving one's
    // mirror image (s and p amplitudes alike along a mirror's normal); turned
    // over into the right-handed frame of the continuing ray.
    void reflectedIntoRightHandedFrame();
    void scatterPolarization(const Vec3f& a, const Vec3f& b);

    // Adopts o's frame, then adds o's true values (scale folded into both).
    StokesVectors& operator+=(const StokesVectors& o);

    LineVector<Vector> vectors;
    Vec3f axisX{0.f, 0.f, 0.f};
    Vec3f axisY{0.f, 0.f, 0.f};
    SSVec spectralFactor{1.f};
    float scale = 1.f;
    uint32_t wavelengthCode = 0;
    Type type;

private:
    bool tracking = false;
    // Q, U and V are zero in every vector and lane (either sign). Only a
    // tracking set is ever in this state.
    bool unpolarised = false;

    void zeroAll();
    // The rotation that takes the frame to a new first axis w.
    void rotateToFirstAxis(const Vec3f& w);
    void addScaled(unsigned long long index, const SSVec* components, int count);
};
