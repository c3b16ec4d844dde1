/*
 * Draws the random vectors of a Metropolis sampler and mutates them lazily, one coordinate at a
 * time. Each channel keeps the accepted state in values and the vector being drawn in proposal:
 * next() fills the proposal, then accept() commits it or discard() drops it. acceptOrReject only
 * records a verdict; nextVectorInternal applies it to the three channels while it chooses their
 * next step. The verdict therefore belongs after a vector's draws and before the next vector, and
 * a vector without one counts as accepted.
 */
#include "core/samplers/metropolissampler.h"

#include "gabletypes/fastmath.h"

#include <cmath>

namespace {

using Vec3d = GableMath::Vec3<double>;

double wrap01(double x)
{
    double r = x - std::floor(x);
    // A tiny negative x rounds up to 1: for -1e-20 the floor is -1 and the difference exactly 1.0,
    // which becomes 0 here.
    if (r >= 1.0)
        r -= 1.0;
    return r;
}

// Equal slices of z cut equal areas from the sphere, so uniform inputs give uniform directions: u1
// = 0.25 and u2 = 0.5 give about (0, 1, 0).
Vec3d directionFrom(double u1, double u2)
{
    const double phi = FastMath::Constants<double>::twoPi * u1;
    const double z = 2.0 * u2 - 1.0;
    double s, c;
    FastMath::sincos(phi, &s, &c);
    const double r = std::sqrt(std::fmax(0.0, 1.0 - z * z));
    return Vec3d(r * c, r * s, z);
}

} // namespace

template <>
double MetropolisChannel<double>::largeStepRandom()
{
    return uniform();
}

template <>
Vec3d MetropolisChannel<Vec3d>::largeStepRandom()
{
    // Separate statements fix the order of the two draws; as function arguments their order would
    // be unspecified.
    const double u1 = uniform();
    const double u2 = uniform();
    return directionFrom(u1, u2);
}

template <>
double MetropolisChannel<double>::mutate(const double& x, double s)
{
    const double a = 2.0 * uniform() - 1.0;
    const double d = s * std::exp(-2.77 * std::fabs(a));
    return wrap01(a > 0.0 ? x + d : x - d);
}

// Turns v towards a random direction w, by an angle of cosine c: s = 0.1 and d = 0.25 give c =
// 0.995, about 5.7 degrees; s = 0 leaves v in place.
template <>
Vec3d MetropolisChannel<Vec3d>::mutate(const Vec3d& v, double s)
{
    const Vec3d w = largeStepRandom();
    const double d = w.dot(v);
    Vec3d t = w - v * d;
    const double c = std::fmin(1.0, 1.0 + s * s * (std::sqrt(std::fabs(d)) - 1.0));
    const double sn2 = 1.0 - c * c;
    const double sn = sn2 < 0.0 ? 0.0 : std::sqrt(sn2);
    // t vanishes when w is parallel to v, hence the test before dividing.
    const double tl = t.length();
    if (tl > 0.0)
        t = t / tl;
    Vec3d r = v * c + t * sn;
    const double rl = r.length();
    if (rl > 0.0)
        r = r / rl;
    return r;
}

template <typename T>
T MetropolisChannel<T>::next()
{
    const uint32_t i = coordinate;
    T value;
    if (largeStep) {
        value = largeStepRandom();
    } else {
        while (values.size() <= i) {
            values.push_back(largeStepRandom());
            lastModified.push_back(lastLargeStep);
        }
        uint64_t t = lastModified[i];
        // A large step accepted since this coordinate was last drawn replaced the whole vector, so
        // the old value is void.
        if (t < lastLargeStep) {
            values[i] = largeStepRandom();
            lastModified[i] = t = lastLargeStep;
        }
        T x = values[i];
        bool replayed = false;
        // Replays the accepted small steps this coordinate missed. With lastLargeStep 5, t = 6 and
        // iteration 9, steps 7 and 8 use sizeHistory[1] and [2], and the value is then current as
        // of 8.
        for (uint64_t k = t + 1; k + 1 <= iteration; ++k) {
            const uint64_t h = k - lastLargeStep - 1;
            if (h >= sizeHistory.size())
                break;
            x = mutate(x, sizeHistory[h]);
            replayed = true;
        }
        if (replayed) {
            values[i] = x;
            lastModified[i] = iteration - 1;
        }
        // The mutated value goes to the proposal alone, so a rejection has nothing to undo.
        value = mutate(x, mutationSize);
    }
    if (proposal.size() <= i)
        proposal.resize(std::size_t(i) + 1);
    proposal[i] = value;
    coordinate = i + 1;
    return value;
}

template <typename T>
bool MetropolisChannel<T>::accept(double nextSize)
{
    if (largeStep) {
        lastLargeStep = iteration;
    } else {
        // Entry h holds the size of step lastLargeStep + 1 + h; the resize also drops entries from
        // before the last large step.
        sizeHistory.resize(iteration - lastLargeStep);
        sizeHistory.back() = mutationSize;
    }
    if (values.size() < coordinate) {
        values.resize(coordinate);
        lastModified.resize(coordinate);
    }
    // Coordinates not drawn keep their old stamp, and next() catches them up later.
    for (uint32_t i = 0; i < coordinate; ++i) {
        values[i] = proposal[i];
        lastModified[i] = iteration;
    }
    // Must follow the bookkeeping above, which needs the mode and size of the step just finished.
    setNextMode(nextSize);
    ++iteration;
    coordinate = 0;
    return largeStep;
}

template <typename T>
void MetropolisChannel<T>::discard(double nextSize)
{
    // iteration stays put, since it counts accepted vectors only.
    coordinate = 0;
    setNextMode(nextSize);
}

template class MetropolisChannel<double>;
template class MetropolisChannel<Vec3d>;

// ---------------------------------------------------------------------------

MetropolisSampler::MetropolisSampler(int threadIndex, int threadCount, int nodeIndex, uint32_t seed)
    : specialValue(0.0)
    , largeStep(true)
    , accepted(true)
    , mutating(false)
    , mutationScale(0.01)
    , largeStepProbability(0.2)
    , valueChannel(uint64_t(int64_t(int32_t(uint32_t(threadIndex) + uint32_t(threadCount)))) + (uint64_t(seed) << 32))
    , directionChannel(uint64_t(int64_t(int32_t(uint32_t(threadIndex) + 2u * uint32_t(threadCount)))) +
                       (uint64_t(seed) << 32))
    , specialChannel(uint64_t(int64_t(int32_t(uint32_t(threadIndex) + 3u * uint32_t(threadCount)))) +
                     (uint64_t(seed) << 32))
    , lcgState(((uint64_t(uint32_t(nodeIndex + 1)) << 46) + uint64_t(int64_t(threadIndex))) ^ (uint64_t(seed) << 54))
{
    specialValue = specialChannel.next();
}

MetropolisSampler::~MetropolisSampler() = default;

bool MetropolisSampler::acceptOrReject(float a)
{
    // Written as a negation so that NaN is rejected too; no random number is used up here.
    if (!(a >= 0.0f) || std::isinf(a)) {
        accepted = false;
        return false;
    }
    const float u = float(c_rand());
    accepted = a > u;
    return accepted;
}

MetropolisSampler::Vector MetropolisSampler::proposalVector() const
{
    return {valueChannel.proposed(), directionChannel.proposed(), specialChannel.proposed()};
}

void MetropolisSampler::restartFrom(const Vector& v)
{
    valueChannel.replaceProposal(v.values);
    directionChannel.replaceProposal(v.directions);
    specialChannel.replaceProposal(v.special);
    largeStep = true;
    accepted = true;
}

GableMath::Vec3<float> MetropolisSampler::sampleUnitSphereF()
{
    return GableMath::Vec3<float>(sampleUnitSphereD());
}

GableMath::Vec3<float> MetropolisSampler::sampleUnitHemisphereF()
{
    GableMath::Vec3<float> v = sampleUnitSphereF();
    v.z = std::fabs(v.z);
    return v;
}

GableMath::Vec3<float> MetropolisSampler::sampleUnitHemisphereF(const GableMath::Vec3<float>& normal)
{
    // Reflects a direction below the surface instead of redrawing it, so the number of draws is
    // fixed. The normal must have unit length.
    const GableMath::Vec3<float> v = sampleUnitSphereF();
    const float d = v.dot(normal);
    return d < 0.0f ? v - normal * (2.0f * d) : v;
}

// A certain outcome draws no number, so p decides which coordinates the later draws get.
bool MetropolisSampler::branchingTest(double p)
{
    if (p <= 0.0)
        return false;
    if (p >= 1.0)
        return true;
    return p > next();
}

double MetropolisSampler::specialSample(SpecialSample which)
{
    return which == Wavelength ? specialValue : next();
}

void MetropolisSampler::nextVectorInternal()
{
    const double p = largeStepProbability;
    bool large = true;
    if (mutating) {
        const double u1 = c_rand();
        largeStep = u1 < p;
        const double u2 = c_rand();
        if (!largeStep) {
            large = false;
            const double s = std::sqrt(u2) * mutationScale * 1.5;
            const double u3 = c_rand();
            // The special channel may take a large step of its own while the other two take small
            // ones.
            const double specialSize = u3 < p ? -1.0 : s;
            if (accepted) {
                specialChannel.accept(specialSize);
                valueChannel.accept(s);
                directionChannel.accept(s);
            } else {
                specialChannel.discard(specialSize);
                valueChannel.discard(s);
                directionChannel.discard(s);
            }
        }
    } else {
        largeStep = true;
        c_rand(); // keeps the generator in step with the mutation phase
    }
    if (large) {
        if (accepted) {
            specialChannel.accept(-1.0);
            valueChannel.accept(-1.0);
            directionChannel.accept(-1.0);
        } else {
            specialChannel.discard(-1.0);
            valueChannel.discard(-1.0);
            directionChannel.discard(-1.0);
        }
    }
    // Drawn once per vector, after the channels were rewound, so repeated Wavelength requests see
    // the same number.
    specialValue = specialChannel.next();
    accepted = true;
}
