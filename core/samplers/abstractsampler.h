#pragma once

#include "gabletypes/fastmath.h"
#include "gabletypes/vec.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

// The source of the numbers in [0, 1) that drive every random decision of
// light transport. Numbers are handed out in sample vectors: one vector serves
// one estimate, its numbers are consumed one after the other, and nextVector
// moves on to the next vector. A sampler belongs to one thread, on cache
// lines of its own (see CacheLineAllocator).
//
// Everything here is inline so that samplers outside the engine modules (the
// procedural-noise sampler of the maths library) can derive from it without
// linking them.
class alignas(64) AbstractSampler
{
public:
    enum SpecialSample { Wavelength = 0 };

    // The recycled number of the branching test of one stream.
    struct BranchReuse
    {
        double value = 0.0;
        double scale = 0.0;
    };

    AbstractSampler() = default;
    virtual ~AbstractSampler() {}

    // The next number of the current vector.
    virtual double next() = 0;
    // The next `count` numbers of the current vector into u, the numbers
    // that as many calls of next() would give, in one call.
    virtual void nextNumbers(double* u, int count)
    {
        for (int i = 0; i < count; ++i)
            u[i] = next();
    }
    // The next two numbers of the current vector, the two that next() twice
    // would give (the first in the low lane), in one register: a caller
    // that takes them together (a lens point, a sensor point) reads them
    // there instead of loading both from two stores of a buffer.
    virtual __m128d nextPair()
    {
        const double a = next();
        const double b = next();
        return _mm_setr_pd(a, b);
    }
    // True when the sampler mutates its vectors instead of drawing new ones.
    virtual bool metropolisType() const = 0;

    // Uniform direction on the unit sphere (density 1 / (4 pi)).
    virtual GableMath::Vec3<float> sampleUnitSphereF()
    {
        const double u1 = next();
        const double u2 = next();
        return unitSphereFromNumbers(u1, u2);
    }
    // The direction sampleUnitSphereF makes of its two numbers (a sampler
    // that draws its own sphere directions, the Metropolis one, aside).
    static GableMath::Vec3<float> unitSphereFromNumbers(double u1, double u2)
    {
        const float z = 2.0f * float(u1) - 1.0f;
        const float phi = FastMath::Constants<float>::twoPi * float(u2);
        return onCircle(phi, z);
    }

    // Uniform direction in the hemisphere around normal (density 1 / (2 pi)).
    virtual GableMath::Vec3<float> sampleUnitHemisphereF(const GableMath::Vec3<float>& normal)
    {
        const float u1 = float(next());
        const float u2 = float(next());
        const float phi = FastMath::Constants<float>::twoPi * u1;
        const float z = 1.0f - u2;
        const GableMath::Vec3<float> d = onCircle(phi, z);

        GableMath::Vec3<float> n = normal;
        const float nl = n.length();
        if (nl > 0.0f)
            n = n / nl;
        GableMath::Vec3<float> t = std::fabs(n.y) > std::fabs(n.x) ? GableMath::Vec3<float>(0.0f, -n.z, n.y)
                                                                    : GableMath::Vec3<float>(-n.z, 0.0f, n.x);
        const float tl = t.length();
        if (tl > 0.0f)
            t = t / tl;
        const GableMath::Vec3<float> s = t.cross(n);
        return t * d.x + s * d.y + n * d.z;
    }

    // Uniform direction in the hemisphere z >= 0 (density 1 / (2 pi)).
    virtual GableMath::Vec3<float> sampleUnitHemisphereF()
    {
        const float u1 = float(next());
        const float u2 = float(next());
        const float phi = FastMath::Constants<float>::twoPi * u1;
        const float z = 1.0f - u2;
        return onCircle(phi, z);
    }

    // A cosine-weighted direction about the unit vector n (density
    // cos / pi), folded from a sphere direction: the height h of a uniform
    // point of the sphere has |h| uniform, so c = sqrt(|h|) has c^2 uniform,
    // the cosine law, and the point keeps its azimuth about n. A small move
    // of the sphere point is a small move of the direction, so a mutating
    // sampler's sphere directions serve as they are.
    GableMath::Vec3<float> sampleCosineHemisphereF(const GableMath::Vec3<float>& n)
    {
        return cosineFromSphere(sampleUnitSphereF(), n);
    }
    static GableMath::Vec3<float> cosineFromSphere(const GableMath::Vec3<float>& p, const GableMath::Vec3<float>& n)
    {
        return atHeight(p, n, std::min(1.f, std::sqrt(std::fabs(p.dot(n)))));
    }
    // The unit direction of height z about n (in [0, 1]) that keeps the
    // azimuth of the sphere point p about n. A draw of any law in the
    // height folds a sphere direction this way: |p . n| is uniform in
    // [0, 1], to be mapped to the height through the law's inverse
    // distribution.
    static GableMath::Vec3<float> atHeight(const GableMath::Vec3<float>& p, const GableMath::Vec3<float>& n, float z)
    {
        const GableMath::Vec3<float> t = p - n * p.dot(n);
        const float len = t.length();
        const GableMath::Vec3<float> side = len > 0.f ? t * (1.f / len) : t;
        return side * std::sqrt(std::max(0.f, 1.f - z * z)) + n * z;
    }

    virtual GableMath::Vec3<double> sampleUnitSphereD()
    {
        const double u1 = next();
        const double u2 = next();
        const double z = 2.0 * u1 - 1.0;
        const double phi = FastMath::Constants<double>::twoPi * u2;
        double s, c;
        FastMath::sincos(phi, &s, &c);
        const double r = std::sqrt(std::fmax(0.0, 1.0 - z * z));
        return GableMath::Vec3<double>(r * c, r * s, z);
    }

    // Uniform point in the unit disc.
    virtual GableMath::Vec2<float> sampleUnitDiscF()
    {
        const float u1 = float(next());
        const float u2 = float(next());
        return unitDiscF(u1, u2);
    }
    // The point of the unit disc at radius sqrt(u1) and angle 2 pi u2, the
    // one sampleUnitDiscF draws from those numbers.
    static GableMath::Vec2<float> unitDiscF(float u1, float u2)
    {
        const float r = std::sqrt(u1);
        float s, c;
        FastMath::sincos(FastMath::Constants<float>::twoPi * u2, &s, &c);
        return GableMath::Vec2<float>(r * c, r * s);
    }

    virtual GableMath::Vec2<double> sampleUnitDiscD()
    {
        const double u1 = next();
        const double u2 = next();
        const double r = std::sqrt(u1);
        double s, c;
        FastMath::sincos(FastMath::Constants<double>::twoPi * u2, &s, &c);
        return GableMath::Vec2<double>(r * c, r * s);
    }

    // Russian-roulette decision; one uniform number serves a chain of
    // decisions of one stream until the product of the probabilities taken
    // falls below 0.001.
    virtual bool branchingTest(double p)
    {
        if (p <= 0.0)
            return false;
        if (p >= 1.0)
            return true;
        if (!(p == p))
            return false;
        BranchReuse& r = branchReuse[pathStream == 0 ? 0 : 1];
        double u;
        if (r.scale < 0.001) {
            u = next();
            r.scale = 1.0;
        } else {
            u = r.value;
        }
        if (p > u) {
            r.value = u / p;
            r.scale = p * r.scale;
            return true;
        }
        r.value = (u - p) / (1.0 - p);
        r.scale = (1.0 - p) * r.scale;
        return false;
    }

    virtual double specialSample(SpecialSample) { return next(); }

    // A number that takes no dimension of the sample vector: pseudo-random
    // where the sampler has such numbers beside its sequence, so that a
    // choice made from it is independent of every coordinate of the vector.
    // Base: next().
    virtual double offSequence() { return next(); }

    // Closes the current vector and opens the next one.
    void nextVector()
    {
        branchReuse[0].scale = 0.0;
        branchReuse[1].scale = 0.0;
        nextVectorInternal();
    }

    // 0 the eye-path stream, any other value the light-path stream.
    int pathStream = 0;
    // Set by a tracer whose estimates draw on both streams, one after the
    // other: each stream then keeps dimensions of its own (the light stream
    // the first half of a vector's, the eye stream the second), whatever
    // the other drew. Started after the light path's numbers, the eye
    // path's dimensions would depend on how many the light path took, and
    // a low-discrepancy sequence is not uniform in a dimension chosen by
    // its own earlier coordinates (a bidirectional tracer's eye paths read
    // a glossy coat a few tenths of a percent bright).
    bool separateStreams = false;
    BranchReuse branchReuse[2];

protected:
    virtual void nextVectorInternal() = 0;

private:
    static GableMath::Vec3<float> onCircle(float phi, float z)
    {
        float s, c;
        FastMath::sincos(phi, &s, &c);
        const float r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
        return GableMath::Vec3<float>(r * c, r * s, z);
    }
};
