#include "core/samplers/metropolissampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Vec3d = GableMath::Vec3<double>;

// The generator and the mutations written out again, for the references.
struct Lcg
{
    uint64_t state;
    double next()
    {
        state = state * 0x27BB2EE687B0B0FDULL + 0xB504F32DULL;
        return double(state) / 18446744073709551616.0;
    }
};

double mutateValue(Lcg& g, double x, double s)
{
    const double a = 2.0 * g.next() - 1.0;
    const double d = s * std::exp(-2.77 * std::fabs(a));
    double r = a > 0.0 ? x + d : x - d;
    r -= std::floor(r);
    return r >= 1.0 ? r - 1.0 : r;
}

Vec3d freshDirection(Lcg& g)
{
    const double u1 = g.next();
    const double u2 = g.next();
    const double phi = 2.0 * M_PI * u1, z = 2.0 * u2 - 1.0;
    const double r = std::sqrt(std::fmax(0.0, 1.0 - z * z));
    return Vec3d(r * std::cos(phi), r * std::sin(phi), z);
}

Vec3d mutateDirection(Lcg& g, const Vec3d& v, double s)
{
    const Vec3d w = freshDirection(g);
    const double d = w.dot(v);
    const Vec3d t = (w - v * d).normalized();
    const double c = std::fmin(1.0, 1.0 + s * s * (std::sqrt(std::fabs(d)) - 1.0));
    const double sn = std::sqrt(std::fmax(0.0, 1.0 - c * c));
    return (v * c + t * sn).normalized();
}

uint64_t seed(int a) { return uint64_t(int64_t(a)); }

// A Metropolis sampler written naively: every channel keeps all its
// coordinates and mutates each of them eagerly in every proposal. With a
// fixed number of coordinates used per vector it must hand out exactly what
// the lazy sampler hands out.
class EagerReference
{
public:
    EagerReference(int t, int T, int node, int values, int directions)
        : valueGen{seed(t + T)}, directionGen{seed(t + 2 * T)}, specialGen{seed(t + 3 * T)},
          own{(uint64_t(uint32_t(node + 1)) << 46) + seed(t)}, nValues(values), nDirections(directions)
    {
        startProposal(true, true, 0.0, 0.0);
    }

    double special;
    std::vector<double> valueProposal;
    std::vector<Vec3d> directionProposal;
    bool accepted = true;
    bool mutating = false;

    bool acceptOrReject(float a)
    {
        if (!(a >= 0.0f) || std::isinf(a))
            return accepted = false;
        return accepted = a > float(own.next());
    }

    void nextVector()
    {
        bool large = true, specialLarge = true;
        double s = 0.0;
        if (mutating) {
            large = own.next() < 0.2;
            const double u2 = own.next();
            if (!large) {
                s = std::sqrt(u2) * 0.01 * 1.5;
                specialLarge = own.next() < 0.2;
            }
        } else {
            own.next();
        }
        if (accepted) {
            valueCommitted = valueProposal;
            directionCommitted = directionProposal;
            specialCommitted = special;
        }
        startProposal(large, large || specialLarge, s, s);
        accepted = true;
    }

private:
    void startProposal(bool large, bool specialLarge, double s, double specialSize)
    {
        special = specialLarge ? specialGen.next() : mutateValue(specialGen, specialCommitted, specialSize);
        valueProposal.resize(nValues);
        directionProposal.resize(nDirections);
        // Numbers are drawn in the order of use: the test uses the values first.
        pendingLarge = large;
        pendingSize = s;
    }

public:
    double value(int i)
    {
        valueProposal[i] = pendingLarge ? valueGen.next() : mutateValue(valueGen, valueCommitted[i], pendingSize);
        return valueProposal[i];
    }
    Vec3d direction(int i)
    {
        directionProposal[i] = pendingLarge ? freshDirection(directionGen)
                                            : mutateDirection(directionGen, directionCommitted[i], pendingSize);
        return directionProposal[i];
    }

private:
    Lcg valueGen, directionGen, specialGen, own;
    int nValues, nDirections;
    std::vector<double> valueCommitted;
    std::vector<Vec3d> directionCommitted;
    double specialCommitted = 0.0;
    bool pendingLarge = true;
    double pendingSize = 0.0;
};

TEST(MetropolisSampler, MatchesAnEagerReference)
{
    struct Case { int thread, threads, node, values, directions; };
    for (const Case& c : {Case{0, 1, 0, 5, 2}, Case{3, 8, 1, 12, 1}, Case{1, 2, 4, 1, 0}}) {
        SCOPED_TRACE(c.thread);
        auto lazy = std::make_unique<MetropolisSampler>(c.thread, c.threads, c.node);
        EagerReference ref(c.thread, c.threads, c.node, c.values, c.directions);
        int largeSteps = 0, rejected = 0;
        for (int v = 0; v < 20000; ++v) {
            if (v == 300) {
                lazy->startMutations();
                ref.mutating = true;
            }
            ASSERT_EQ(lazy->specialSample(AbstractSampler::Wavelength), ref.special) << v;
            double score = 0.0;
            for (int i = 0; i < c.values; ++i) {
                const double x = lazy->next();
                ASSERT_DOUBLE_EQ(x, ref.value(i)) << "vector " << v << " value " << i;
                score += x;
            }
            for (int i = 0; i < c.directions; ++i) {
                const Vec3d d = lazy->sampleUnitSphereD();
                const Vec3d e = ref.direction(i);
                ASSERT_NEAR((d - e).length(), 0.0, 1e-12) << "vector " << v << " direction " << i;
                score += d.z;
            }
            // Some vectors are judged, with an acceptance that depends on the numbers.
            if (v % 7 != 3) {
                const float a = float(std::fabs(std::sin(score * 13.0)));
                ASSERT_EQ(lazy->acceptOrReject(a), ref.acceptOrReject(a));
                rejected += lazy->accepted ? 0 : 1;
            }
            lazy->nextVector();
            ref.nextVector();
            largeSteps += lazy->largeStep ? 1 : 0;
        }
        EXPECT_GT(rejected, 1000);
        EXPECT_NEAR(double(largeSteps - 300) / (20000 - 300), 0.2, 0.02);
    }
}

TEST(MetropolisChannel, MissedStepsAreReplayedWhenACoordinateIsUsedAgain)
{
    const uint64_t s0 = 99;
    const double sizes[] = {0.01, 0.004, 0.012, 0.007};
    MetropolisChannel<double> ch(s0);
    Lcg g{s0};
    // Proposal 1 (a large step) uses coordinates 0 and 1.
    const double v0 = ch.next(), v1 = ch.next();
    EXPECT_EQ(v0, g.next());
    EXPECT_EQ(v1, g.next());
    EXPECT_FALSE(ch.accept(sizes[0]));
    // Small steps 2, 3 and 4 use coordinate 0 only and are committed.
    double c0 = v0;
    for (int k = 0; k < 3; ++k) {
        c0 = mutateValue(g, c0, sizes[k]);
        EXPECT_DOUBLE_EQ(ch.next(), c0);
        ch.accept(sizes[k + 1]);
    }
    // Proposal 5: coordinate 0 moves once, coordinate 1 receives the three
    // recorded steps before the new one.
    EXPECT_DOUBLE_EQ(ch.next(), mutateValue(g, c0, sizes[3]));
    double c1 = v1;
    for (int k = 0; k < 3; ++k)
        c1 = mutateValue(g, c1, sizes[k]);
    EXPECT_DOUBLE_EQ(ch.next(), mutateValue(g, c1, sizes[3]));
}

TEST(MetropolisChannel, ALargeStepInBetweenRedrawsAStaleCoordinate)
{
    MetropolisChannel<double> ch(7);
    Lcg g{7};
    ch.next();
    ch.next();
    g.next();
    g.next();
    ch.accept(-1.0); // next: large step using coordinate 0 only
    EXPECT_EQ(ch.next(), g.next());
    ch.accept(0.005);
    // Coordinate 1 is older than the last large step: drawn afresh, then moved.
    ch.next();
    g.next(); // the small step of coordinate 0
    const double fresh = g.next();
    EXPECT_DOUBLE_EQ(ch.next(), mutateValue(g, fresh, 0.005));
}

TEST(MetropolisChannel, RejectedStepsAreNeverTheBase)
{
    MetropolisChannel<double> ch(3);
    Lcg g{3};
    const double v = ch.next();
    g.next();
    ch.accept(0.01);
    const double rejected = ch.next();
    EXPECT_DOUBLE_EQ(rejected, mutateValue(g, v, 0.01));
    ch.discard(0.02);
    EXPECT_DOUBLE_EQ(ch.next(), mutateValue(g, v, 0.02));
}

// A chain restarted from a vector of an earlier proposal goes on from that
// vector: the next small step moves its coordinates, a coordinate past it is
// drawn afresh (then moved), and nothing of the state it replaces is kept.
TEST(MetropolisChannel, ARestartGoesOnFromTheGivenVector)
{
    MetropolisChannel<double> ch(11);
    Lcg g{11};
    // A large step of three coordinates, then a small one that moved them.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(ch.next(), g.next());
    ch.accept(0.01);
    for (int k = 0; k < 3; ++k)
        ch.next();
    for (int k = 0; k < 3; ++k)
        g.next();
    ch.accept(0.01);
    // Restart from two other coordinates while a proposal is pending.
    ch.next();
    g.next();
    const std::vector<double> start = {0.25, 0.75};
    ch.replaceProposal(start);
    EXPECT_FALSE(ch.accept(0.008));
    const double v0 = ch.next();
    EXPECT_DOUBLE_EQ(v0, mutateValue(g, 0.25, 0.008));
    EXPECT_DOUBLE_EQ(ch.next(), mutateValue(g, 0.75, 0.008));
    const double fresh = g.next();
    EXPECT_DOUBLE_EQ(ch.next(), mutateValue(g, fresh, 0.008));
    // What the proposal has handed out so far, for a later restart.
    const std::vector<double> proposed = ch.proposed();
    ASSERT_EQ(proposed.size(), 3u);
    EXPECT_EQ(proposed[0], v0);
}

TEST(MetropolisChannel, SmallStepsWrapAround)
{
    // Find a seed whose first number moves up by its largest amount.
    for (uint64_t s = 1; s < 1000; ++s) {
        Lcg g{s};
        const double a = 2.0 * g.next() - 1.0;
        if (a <= 0.0)
            continue;
        const double size = 0.01 / std::exp(-2.77 * a); // a step of exactly 0.01
        MetropolisChannel<double> ch(s);
        EXPECT_NEAR(ch.mutate(0.999, size), 0.009, 1e-12);
        break;
    }
    MetropolisChannel<Vec3d> dir(11);
    const Vec3d v = Vec3d(1.0, 2.0, -2.0) * (1.0 / 3.0);
    for (double size : {0.0, 0.01, 0.5, 1.0}) {
        const Vec3d w = dir.mutate(v, size);
        EXPECT_NEAR(w.length(), 1.0, 1e-12);
        if (size == 0.0) {
            EXPECT_NEAR((w - v).length(), 0.0, 1e-12);
        }
    }
}

TEST(MetropolisSampler, AcceptOrRejectAndConsumption)
{
    MetropolisSampler s(0, 4, 0);
    const uint64_t before = s.lcgState;
    for (float a : {-0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(a);
        s.accepted = true;
        EXPECT_FALSE(s.acceptOrReject(a));
        EXPECT_FALSE(s.accepted);
        EXPECT_EQ(s.lcgState, before);
    }
    Lcg g{before};
    const bool expected = 1.0f > float(g.next());
    EXPECT_EQ(s.acceptOrReject(1.0f), expected);
    EXPECT_EQ(s.lcgState, g.state);

    const uint32_t c = s.valueChannel.coordinate;
    EXPECT_FALSE(s.branchingTest(0.0));
    EXPECT_TRUE(s.branchingTest(1.0));
    EXPECT_EQ(s.valueChannel.coordinate, c);
    s.branchingTest(0.3);
    EXPECT_EQ(s.valueChannel.coordinate, c + 1);

    EXPECT_TRUE(s.metropolisType());
    const double w = s.specialSample(AbstractSampler::Wavelength);
    s.next();
    EXPECT_EQ(s.specialSample(AbstractSampler::Wavelength), w);
    s.nextVector();
    EXPECT_NE(s.specialSample(AbstractSampler::Wavelength), w);
}

TEST(MetropolisSampler, DirectionMapsInLargeSteps)
{
    MetropolisSampler s(0, 1, 0);
    const GableMath::Vec3<float> n(0.0f, 3.0f, 4.0f);
    double mz = 0, mh = 0, mn = 0;
    const int count = 200000;
    for (int i = 0; i < count; ++i) {
        const GableMath::Vec3<float> d = s.sampleUnitSphereF();
        const GableMath::Vec3<float> h = s.sampleUnitHemisphereF();
        const GableMath::Vec3<float> o = s.sampleUnitHemisphereF(n * 0.2f);
        ASSERT_NEAR(d.length(), 1.0f, 1e-5f);
        ASSERT_GE(h.z, 0.0f);
        ASSERT_GE(o.dot(n), -1e-5f);
        mz += d.z, mh += h.z, mn += o.dot(n) / 5.0;
        s.nextVector();
    }
    EXPECT_NEAR(mz / count, 0.0, 6e-3);
    EXPECT_NEAR(mh / count, 0.5, 6e-3);
    EXPECT_NEAR(mn / count, 0.5, 6e-3);
}

} // namespace
