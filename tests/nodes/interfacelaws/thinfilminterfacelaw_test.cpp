/*
 * Checks the reflection and transmission matrices of a thin-film interface law against independent
 * references: the bare Fresnel interface, the Airy formula, energy balance and reciprocity. A
 * helper builds and prepares a law from constant n, k and thickness, and each matrix holds eight
 * wavelength lanes that are split into the two polarisations before comparison. The wavelengths
 * come from the vertex, so the law and its reference have to use the same one. Further tests cover
 * prepared means, sampling ratios, thickness parsing and the document round trip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "nodes/dielectricfuncs/nkdielectricfunc.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/interfacelaws/thinfilminterfacelaw.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/interfacelaws/lawtesting.h"
#include "tests/support/nodedocuments.h"

using namespace LawTesting;

namespace {

// The empty subclass gives the suite its own name; the set-up is inherited from RegisteredLaws.
class ThinFilm : public RegisteredLaws
{
};

// Float rounding of the film's phase and admittances.
constexpr double rcpTol = 2e-3;

// The thickness is set before preparation, so the prepared means belong to this film. The checks
// are EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
// returns a value.
std::shared_ptr<ThinFilmInterfaceLaw> film(float n, float k, float d)
{
    // Children are found by name: the law looks for "dielectricfunc", so renaming this node would
    // leave the film without a function and its preparation would fail.
    auto f = std::make_shared<NKDielectricFunc>("dielectricfunc");
    f->setChild(std::make_shared<UniformSpectrum>("n", n));
    f->setChild(std::make_shared<UniformSpectrum>("k", k));
    auto law = std::make_shared<ThinFilmInterfaceLaw>("intlaw");
    EXPECT_TRUE(law->setChild(f));
    law->thickness = d;
    EXPECT_TRUE(prepared(*law));
    return law;
}

// Wavelengths of the eight lanes for this vertex, from the low 29 bits of its code. The references
// below are computed per lane, so these must be the wavelengths at which the law itself evaluates.
SSVec wavelengths(const Vertex& v) { return SSVec::packetWavelengths(v.b.wavelengthCode & 0x1FFFFFFFu, lo, hi); }

// The first matrix entry is the mean of the two polarisations and the second is half their
// difference, so the sum gives s and the difference p. With s = 0.09 and p = 0.01 the entries are
// 0.05 and 0.04, and adding or subtracting them restores both.
float Xs(const Mueller& m, int k) { return m(0, 0)[k] + m(0, 1)[k]; }
float Xp(const Mueller& m, int k) { return m(0, 0)[k] - m(0, 1)[k]; }

} // namespace

// No thickness: the bare interface, whatever the film.
TEST_F(ThinFilm, ZeroThicknessIsTheBareInterface)
{
    Vertex v;
    // The index and absorption differ clearly from both media, so any trace of the film left at
    // zero thickness would show.
    auto law = film(2.2f, 0.3f, 0.f);
    FresnelInterfaceLaw bare("bare");
    for (auto [n1, n2] : {std::pair{1.f, 1.5f}, {1.5f, 1.f}, {1.f, 1.33f}}) {
        // For the pair 1.5 to 1 the angles run past the critical one, about 0.73 rad, so total
        // reflection is compared as well.
        for (double theta = 0.0; theta < 1.5; theta += 0.1) {
            const SD s = incidence(n1, n2, theta);
            const Mueller r = law->muellerR(s, v.ctx(), false), rb = bare.muellerR(s, v.ctx(), false);
            const Mueller t = law->muellerT(s, v.ctx(), false), tb = bare.muellerT(s, v.ctx(), false);
            for (int k = 0; k < 8; ++k) {
                EXPECT_NEAR(Xs(r, k), Xs(rb, k), rcpTol) << n1 << " " << theta;
                EXPECT_NEAR(Xp(r, k), Xp(rb, k), rcpTol) << n1 << " " << theta;
                EXPECT_NEAR(Xs(t, k), Xs(tb, k), rcpTol) << n1 << " " << theta;
                EXPECT_NEAR(Xp(t, k), Xp(tb, k), rcpTol) << n1 << " " << theta;
            }
        }
    }
}

// Normal incidence on a lossless film against the Airy sum of the two
// interfaces: R = (r1^2 + r2^2 + 2 r1 r2 cos 2b) / (1 + r1^2 r2^2 + 2 r1 r2 cos 2b),
// b = 2 pi n d / lambda; and the quarter-wave coating n = sqrt(n1 n2),
// n d = lambda / 4, reflects nothing.
TEST_F(ThinFilm, AiryFormulaAndQuarterWave)
{
    Vertex v;
    const SSVec lambda = wavelengths(v);
    const double n1 = 1.0, n2 = 1.5;
    // The thick films (tens of micrometres, some hundred radians of phase)
    // show a phase computed with the reciprocal estimate of the wavelength.
    for (auto [nf, d] : {std::pair{1.38, 1.1e-7}, {2.0, 3e-7}, {1.2, 9e-7}, {1.6, 2e-5}, {1.5, 5e-5}}) {
        auto law = film(float(nf), 0.f, float(d));
        const Mueller r = law->muellerR(incidence(float(n1), float(n2), 0.0), v.ctx(), false);
        const Mueller t = law->muellerT(incidence(float(n1), float(n2), 0.0), v.ctx(), false);
        // Signed amplitudes, not reflectances: the signs decide whether the two reflections add or
        // cancel. For nf = 1.38 they are about -0.160 and -0.042.
        const double r1 = (n1 - nf) / (n1 + nf), r2 = (nf - n2) / (nf + n2);
        for (int k = 0; k < 8; ++k) {
            // The argument is the round trip 2b. For n = 1.6 and 20 micrometres at 500 nm it is
            // about 804 rad, so a relative wavelength error of 1e-4 already turns it by 0.08 rad.
            const double c = std::cos(4.0 * pi * nf * d / lambda[k]);
            // When the cosine is 1 this reduces to ((r1 + r2) / (1 + r1 r2))^2, the 4 % of bare
            // glass, so a film of whole half waves disappears.
            const double R = (r1 * r1 + r2 * r2 + 2 * r1 * r2 * c) / (1 + r1 * r1 * r2 * r2 + 2 * r1 * r2 * c);
            EXPECT_NEAR(r(0, 0)[k], R, rcpTol) << nf << " lane " << k;
            // At normal incidence s and p cannot be told apart, so their difference must vanish.
            EXPECT_NEAR(r(0, 1)[k], 0.0, rcpTol);
            EXPECT_NEAR(t(0, 0)[k], 1.0 - R, rcpTol);
        }
    }
    const double nf = std::sqrt(n1 * n2);
    for (int k : {0, 3, 7}) {
        // The film is tuned to one lane, so that lane alone is checked. Here nf is about 1.225,
        // both amplitudes are about -0.101 and the cosine is -1, which makes the numerator r1^2 +
        // r2^2 - 2 r1 r2 zero.
        auto law = film(float(nf), 0.f, float(lambda[k] / (4.0 * nf)));
        const Mueller r = law->muellerR(incidence(float(n1), float(n2), 0.0), v.ctx(), false);
        EXPECT_NEAR(r(0, 0)[k], 0.0, 1e-3) << k;
        // The bare glass reflects 4 %.
        EXPECT_LT(r(0, 0)[k], 0.04 / 20);
    }
}

// A lossless film conserves energy for both polarisations at any angle
// below the critical one, and repeats with the thickness period
// lambda / (2 n cos_f).
TEST_F(ThinFilm, LosslessConservesAndRepeats)
{
    Vertex v;
    const SSVec lambda = wavelengths(v);
    const float nf = 1.8f;
    for (float d : {5e-8f, 2.5e-7f, 1.3e-6f}) {
        auto law = film(nf, 0.f, d);
        for (auto [n1, n2] : {std::pair{1.f, 1.5f}, {1.5f, 1.f}}) {
            // Towards the denser side there is no critical angle, so the range runs up to grazing.
            // From 1.5 to 1 it ends near 0.73 rad; the loop stops 0.01 short of either limit.
            const double critical = n1 > n2 ? std::asin(n2 / n1) : pi / 2;
            for (double theta = 0.0; theta < critical - 0.01; theta += 0.07) {
                // The balance has to hold for both values of the exiting flag.
                for (bool exiting : {false, true}) {
                    const SD s = incidence(n1, n2, theta);
                    const Mueller r = law->muellerR(s, v.ctx(), exiting), t = law->muellerT(s, v.ctx(), exiting);
                    for (int k = 0; k < 8; ++k) {
                        EXPECT_NEAR(Xs(r, k) + Xs(t, k), 1.0, rcpTol) << d << " " << theta;
                        EXPECT_NEAR(Xp(r, k) + Xp(t, k), 1.0, rcpTol) << d << " " << theta;
                    }
                }
            }
        }
    }
    const double theta = 0.6;
    // Snell's law from a medium of index 1: sin 0.6 / 1.8 is about 0.314, so the cosine inside the
    // film is about 0.950.
    const double sinF = std::sin(theta) / nf;
    // The period depends on the wavelength, so the comparison is limited to lane 2, from which it
    // is derived. At 500 nm it would be about 146 nm.
    const double period = lambda[2] / (2.0 * nf * std::sqrt(1.0 - sinF * sinF));
    auto a = film(nf, 0.f, 2e-7f), b = film(nf, 0.f, float(2e-7 + period));
    const SD s = incidence(1.f, 1.5f, theta);
    EXPECT_NEAR(Xs(a->muellerR(s, v.ctx(), false), 2), Xs(b->muellerR(s, v.ctx(), false), 2), rcpTol);
    EXPECT_NEAR(Xp(a->muellerR(s, v.ctx(), false), 2), Xp(b->muellerR(s, v.ctx(), false), 2), rcpTol);
}

// An absorbing film is passive, and a thick one lets nothing through.
TEST_F(ThinFilm, AbsorbingFilm)
{
    Vertex v;
    for (float d : {2e-8f, 1e-7f, 5e-7f}) {
        auto law = film(2.f, 0.5f, d);
        for (double theta = 0.0; theta < 1.5; theta += 0.15) {
            const SD s = incidence(1.f, 1.5f, theta);
            const Mueller r = law->muellerR(s, v.ctx(), false), t = law->muellerT(s, v.ctx(), false);
            for (int k = 0; k < 8; ++k) {
                // The inequality is strict because even the 20 nm film absorbs: at 550 nm one pass
                // keeps about exp(-4 pi 0.5 d / lambda) = 0.80 of the power.
                EXPECT_LT(Xs(r, k) + Xs(t, k), 1.0) << d << " " << theta;
                EXPECT_LT(Xp(r, k) + Xp(t, k), 1.0) << d << " " << theta;
                EXPECT_GE(Xs(t, k), 0.f);
                EXPECT_GE(Xp(r, k), 0.f);
            }
        }
    }
    // Ten times the thickest film above. At 700 nm the exponent 4 pi k d / lambda is about 45, so
    // what gets through is far below the tolerance.
    auto thick = film(2.f, 0.5f, 5e-6f);
    expectEntry(thick->muellerT(incidence(1.f, 1.5f, 0.2), v.ctx(), false), 0, 0, 0.0, 1e-6);
}

TEST_F(ThinFilm, TotalReflectionAndGrazing)
{
    Vertex v;
    auto law = film(1.7f, 0.f, 3e-7f);
    // The third argument is the tangential component n sin(theta), which is the same in all
    // layers. At 1.2 it is below 1.5 and the film's 1.7 but above 1, so light propagates in the
    // film and is totally reflected at the far side.
    const Mueller r = law->muellerR(sd(SSVec(1.5f), SSVec(1.f), SSVec(1.2f)), v.ctx(), false);
    const Mueller t = law->muellerT(sd(SSVec(1.5f), SSVec(1.f), SSVec(1.2f)), v.ctx(), false);
    expectDiagonal(t, 0.0, 0.0);
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(Xs(r, k), 1.0, rcpTol);
        EXPECT_NEAR(Xp(r, k), 1.0, rcpTol);
    }
    // Exactly grazing, exactly at the far side's critical angle, exactly at
    // the film's: finite matrices.
    for (const SD& s : {sd(SSVec(1.f), SSVec(1.5f), SSVec(1.f)), sd(SSVec(1.5f), SSVec(1.f), SSVec(1.f)),
                        sd(SSVec(1.8f), SSVec(1.9f), SSVec(1.7f))}) {
        // In each of these cases the tangential component equals the index of one layer, so that
        // layer's cosine is zero and an unguarded division by it would give infinity or NaN.
        for (const Mueller& m : {law->muellerR(s, v.ctx(), false), law->muellerT(s, v.ctx(), false)})
            for (int i = 0; i < 16; ++i)
                for (int k = 0; k < 8; ++k)
                    ASSERT_TRUE(std::isfinite(m.e[i][k])) << i;
        EXPECT_LE(law->muellerR(s, v.ctx(), false)(0, 0)[0], 1.f + 2e-3f);
    }
}

TEST_F(ThinFilm, DefaultFilmAndPreparedValues)
{
    Vertex v;
    auto law = AbstractSceneNode::createObject<std::shared_ptr<ThinFilmInterfaceLaw>>("thinfilm", "l");
    ASSERT_TRUE(law);
    EXPECT_EQ(law->thickness, 2e-7f);
    ASSERT_TRUE(prepared(*law));
    // The default film must be practically invisible between two media of index 1, despite its
    // nonzero thickness.
    expectDiagonal(law->muellerT(incidence(1.f, 1.f, 0.0), v.ctx(), false), 1.0, 1e-3);
    expectDiagonal(law->muellerR(incidence(1.f, 1.f, 0.0), v.ctx(), false), 0.0, 1e-3);
    EXPECT_NEAR(law->meanTransmittance(), 1.0, 1e-3);
    EXPECT_NEAR(law->meanReflectance(), 0.0, 1e-3);
    EXPECT_NEAR(law->decay(v.ctx(), true, 0.7f, false), 1.0, 1e-3);
    EXPECT_FALSE(law->isWavelengthIndependent());
    // The mean reflectance of a lossless film between vacuum on both sides,
    // against the Airy sum averaged over the same 1024 wavelengths.
    auto coated = film(2.f, 0.f, 3e-7f);
    // With vacuum on both sides the second amplitude is the negative of this one, so the Airy sum
    // simplifies. With r1^2 = 1/9 the reflectance runs from 0 at cosine 1 to 0.36 at cosine -1.
    const double r1 = (1.0 - 2.0) / 3.0;
    double mean = 0.0;
    for (int i = 0; i < 1024; ++i) {
        // Midpoints of 1024 equal steps; the offset of one half keeps both ends of the range out
        // of the sum.
        const double l = lo + (double(hi) - lo) * (i + 0.5) / 1024.0;
        const double c = std::cos(4.0 * pi * 2.0 * 3e-7 / l);
        mean += (2 * r1 * r1 - 2 * r1 * r1 * c) / (1 + r1 * r1 * r1 * r1 - 2 * r1 * r1 * c);
    }
    mean /= 1024.0;
    EXPECT_NEAR(coated->meanReflectance(), mean, 1e-3);
    EXPECT_NEAR(coated->meanTransmittance(), 1.0 - mean, 1e-3);
    // Clone of a prepared law is prepared.
    std::unique_ptr<AbstractSceneNode> copy(coated->clone());
    // The copy is not prepared again, so exact equality shows that the prepared mean was carried
    // over by the clone.
    EXPECT_EQ(static_cast<ThinFilmInterfaceLaw*>(copy.get())->meanReflectance(), coated->meanReflectance());
    // No film function: no preparation.
    ASSERT_TRUE(law->removeChild("dielectricfunc"));
    EXPECT_FALSE(prepared(*law));
}

TEST_F(ThinFilm, RatiosAndDecay)
{
    Vertex v;
    auto weak = film(1.38f, 0.f, 1e-7f);
    // A zero cosine on the far side means nothing is transmitted, so the ratio is exactly one and
    // escapes the limits checked below.
    EXPECT_EQ(weak->importanceRefTransRatio(v.ctx(), 1.f, 1.5f, 0.7f, 0.f, false), 1.f);
    // The film reflects at most about 4 % here, yet the ratio is raised to 0.1, so
    // transmission-heavy films still get reflection samples.
    EXPECT_NEAR(weak->importanceRefTransRatio(v.ctx(), 1.f, 1.5f, 1.f, 1.f, false), 0.1, 1e-6);
    EXPECT_NEAR(weak->importanceRefTransRatio(v.ctx(), 1.f, 1.f, false), 0.1, 1e-6);
    // A quarter wave of a high index reflects 1 - 4 n2 n^2 / (n2 + n^2)^2
    // = 94 % between air and glass.
    const float lambda = wavelengths(v)[4];
    // lambda / 40 is lambda / (4 n) for n = 10. The resulting 94 % is cut to 0.9, which leaves a
    // tenth of the samples to transmission.
    auto mirror = film(10.f, 0.f, lambda / 40.f);
    EXPECT_NEAR(mirror->importanceRefTransRatio(v.ctx(), 1.f, 1.5f, 1.f, 1.f, false), 0.9, 1e-6);
    // Grazing: always reflect.
    EXPECT_NEAR(weak->importanceRefTransRatio(v.ctx(), 1.f, 0.f, false), 1.0, 1e-6);
    for (auto law : {weak, mirror}) {
        for (float c = 0.f; c <= 1.f; c += 0.1f) {
            for (bool t : {false, true}) {
                const float d = law->decay(v.ctx(), t, c, false);
                EXPECT_GE(d, 0.01f);
                EXPECT_LE(d, 1.f);
            }
        }
        EXPECT_EQ(law->decay(v.ctx(), false, 0.f, false), 1.f);
    }
}

TEST_F(ThinFilm, ThicknessParameterAndDocument)
{
    auto law = film(1.6f, 0.01f, 2e-7f);
    struct Case
    {
        const char* text;
        float stored;
        bool ok;
    };
    // The cases share one law and run in order. The first stores 3.5e-7, so the 0 after "-1e-7"
    // shows that a rejected value resets the thickness instead of keeping the old one.
    for (const Case& c : {Case{"3.5e-7", 3.5e-7f, true}, {"-1e-7", 0.f, false}, {"nan", 0.f, false}, {"thick", 0.f, false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(law->setParameter("thickness", GableTypes::Value(c.text)), c.ok);
        EXPECT_EQ(law->thickness, c.stored);
    }
    // The rejected cases left the thickness at 0, so a valid value is stored before the document
    // is written.
    ASSERT_TRUE(law->setParameter("thickness", GableTypes::Value("4.25e-7")));
    EXPECT_FALSE(law->setParameter("d", GableTypes::Value("1")));
    for (const char* format : {"lyxml", "lybin"}) {
        auto back = std::dynamic_pointer_cast<ThinFilmInterfaceLaw>(readFirstNode(nodeDocument(*law, format)));
        ASSERT_TRUE(back) << format;
        // Exact comparison: both the text and the binary format must bring back the same float.
        EXPECT_EQ(back->thickness, 4.25e-7f);
        auto f = back->getEffectiveChild<AbstractDielectricFunc>("dielectricfunc");
        ASSERT_TRUE(f);
        EXPECT_EQ(f->typeName(), "nk");
        ASSERT_TRUE(prepared(*back));
    }
}

// Reciprocity of transmission, with and without absorption in the film:
// the same pair of directions crossed either way.
TEST_F(ThinFilm, TransmissionIsReciprocal)
{
    Vertex v;
    for (float k : {0.f, 0.2f}) {
        auto law = film(1.9f, k, 3.1e-7f);
        for (float kx = 0.f; kx < 0.99f; kx += 0.11f) {
            // Swapping the media at a fixed tangential component reverses the path: 0.88 is about
            // 62 degrees in air and 36 degrees in glass. Staying below 1 keeps both sides
            // propagating.
            const Mueller in = law->muellerT(sd(SSVec(1.f), SSVec(1.5f), SSVec(kx)), v.ctx(), false);
            const Mueller out = law->muellerT(sd(SSVec(1.5f), SSVec(1.f), SSVec(kx)), v.ctx(), false);
            for (int lane = 0; lane < 8; ++lane) {
                EXPECT_NEAR(Xs(in, lane), Xs(out, lane), rcpTol) << k << " " << kx;
                EXPECT_NEAR(Xp(in, lane), Xp(out, lane), rcpTol) << k << " " << kx;
            }
        }
    }
}
