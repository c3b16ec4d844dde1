#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/lightsample.h"
#include "core/stokesvectors.h"
#include "nodes/interfacelaws/fresnelinterfacelaw.h"
#include "nodes/interfacelaws/mixedtabulatedinterfacelaw.h"
#include "nodes/interfacelaws/mm44interfacelaw.h"
#include "nodes/interfacelaws/polarizedtabulatedinterfacelaw.h"
#include "nodes/spectra/angularspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/interfacelaws/lawtesting.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

using namespace LawTesting;

namespace {

// The tables are read back through the registry too.
class TabulatedLaws : public RegisteredLaws
{
protected:
    static void SetUpTestSuite()
    {
        RegisteredLaws::SetUpTestSuite();
        AbstractSceneNode::registerType<AngularSpectrum>();
    }
};

// Real amplitude coefficients of a lossless dielectric interface for light
// arriving from the n1 side at theta (radians); under total reflection the
// reflectances are 1 and the transmittances 0.
struct Amplitudes
{
    double rs, rp;
    bool total;
    double Rs() const { return total ? 1.0 : rs * rs; }
    double Rp() const { return total ? 1.0 : rp * rp; }
    double Ts() const { return 1.0 - Rs(); }
    double Tp() const { return 1.0 - Rp(); }
};

Amplitudes dielectric(double n1, double n2, double theta)
{
    const double ci = std::cos(theta);
    const double st = n1 * std::sin(theta) / n2;
    if (st >= 1.0)
        return {1.0, 1.0, true};
    const double ct = std::sqrt(1.0 - st * st);
    // The sign convention of rp is the one of the Fresnel law's amplitudes.
    return {(n1 * ci - n2 * ct) / (n1 * ci + n2 * ct), (n1 * ct - n2 * ci) / (n1 * ct + n2 * ci), false};
}

constexpr double outside = 1.0, inside = 1.5;
constexpr double degree = pi / 180.0;

// A table over incidence 0 to 180 degrees (the back half mirrors the front)
// that does not depend on the wavelength.
std::shared_ptr<AngularSpectrum> table(const std::string& name, const std::function<double(double)>& f)
{
    std::vector<double> incidences;
    std::vector<float> values;
    const std::vector<float> wavelengths = {3e-7f, 9e-7f};
    for (int i = 0; i <= 720; ++i) {
        const double a = 0.25 * i;
        incidences.push_back(a);
        const float v = static_cast<float>(f((a <= 90.0 ? a : 180.0 - a) * degree));
        values.push_back(v);
        values.push_back(v);
    }
    auto s = std::make_shared<AngularSpectrum>(name);
    s->setInterp(AngularSpectrum::Angle);
    EXPECT_TRUE(s->set(incidences, wavelengths, values));
    return s;
}

std::shared_ptr<AngularSpectrum> constant(const std::string& name, double v)
{
    return table(name, [v](double) { return v; });
}

// The interface angle seen from the inside for an outside angle.
double insideAngle(double outsideTheta) { return std::asin(std::sin(outsideTheta) * outside / inside); }

const std::vector<double> angles = {0.0, 20.0, 45.0, 60.0, 75.0};

// Polarised tables of the dielectric 1 | 1.5, transmission at the outside angle.
std::shared_ptr<PolarizedTabulatedInterfaceLaw> fresnelTables()
{
    auto law = std::make_shared<PolarizedTabulatedInterfaceLaw>("intlaw");
    law->setChild(table("ers", [](double t) { return dielectric(outside, inside, t).Rs(); }));
    law->setChild(table("erp", [](double t) { return dielectric(outside, inside, t).Rp(); }));
    law->setChild(table("irs", [](double t) { return dielectric(inside, outside, t).Rs(); }));
    law->setChild(table("irp", [](double t) { return dielectric(inside, outside, t).Rp(); }));
    law->setChild(table("ts", [](double t) { return dielectric(outside, inside, t).Ts(); }));
    law->setChild(table("tp", [](double t) { return dielectric(outside, inside, t).Tp(); }));
    return law;
}

// A law whose child list a test rebuilds, to put nodes of another class
// where a table belongs (as a document may hold them).
template <class Law>
struct Rebuilt : Law
{
    using Law::Law;
    void strip() const { this->clearChildStructure(); }
};

} // namespace

// Tables filled with the Fresnel reflectances of a dielectric agree with the
// analytic law, from both sides, for s, p and unpolarised light, and what is
// not reflected is transmitted.
TEST_F(TabulatedLaws, PolarizedTablesOfFresnelValuesAgreeWithTheFresnelLaw)
{
    auto law = fresnelTables();
    ASSERT_TRUE(prepared(*law));
    FresnelInterfaceLaw fresnel("f");
    Vertex v;
    const double tol = 2e-3;
    for (double a : angles) {
        for (bool exiting : {false, true}) {
            const double theta = exiting ? insideAngle(a * degree) : a * degree;
            const SD s = exiting ? incidence(inside, outside, theta) : incidence(outside, inside, theta);
            const Mueller r = law->muellerR(s, v.ctx(), exiting);
            const Mueller t = law->muellerT(s, v.ctx(), exiting);
            const Mueller fr = fresnel.muellerR(s, v.ctx(), exiting);
            const Mueller ft = fresnel.muellerT(s, v.ctx(), exiting);
            SCOPED_TRACE(testing::Message() << a << " degrees outside, exiting " << exiting);
            for (auto [row, col] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 1}}) {
                EXPECT_NEAR(lane(r, row, col, 3), lane(fr, row, col, 3), tol);
                EXPECT_NEAR(lane(t, row, col, 3), lane(ft, row, col, 3), tol);
            }
            EXPECT_NEAR(lane(t, 2, 2, 0), lane(ft, 2, 2, 0), tol);
            // s light is (1, 1, 0, 0), p light (1, -1, 0, 0).
            const double rs = lane(r, 0, 0, 0) + lane(r, 0, 1, 0), rp = lane(r, 0, 0, 0) - lane(r, 0, 1, 0);
            const double ts = lane(t, 0, 0, 0) + lane(t, 0, 1, 0), tp = lane(t, 0, 0, 0) - lane(t, 0, 1, 0);
            // From inside, R and T come from tables at two different angles.
            const double sumTol = exiting ? 1e-3 : 1e-4;
            EXPECT_NEAR(rs + ts, 1.0, sumTol);
            EXPECT_NEAR(rp + tp, 1.0, sumTol);
            EXPECT_NEAR(law->decay(v.ctx(), true, static_cast<float>(std::cos(theta)), exiting), 1.0, 2e-3);
        }
    }
    // Seen from the inside beyond the critical angle everything is reflected.
    const SD beyond = incidence(inside, outside, 50.0 * degree);
    expectEntry(law->muellerT(beyond, v.ctx(), true), 0, 0, 0.0, 0.0);
    expectEntry(law->muellerR(beyond, v.ctx(), true), 0, 0, 1.0, 1e-3);
    EXPECT_NEAR(law->importanceRefTransRatio(v.ctx(), 1.5f, 1.f, std::cos(50.f * 0.017453292f), 0.f, true), 1.f,
                1e-2);
    const float c45 = std::cos(45.f * 0.017453292f);
    const Amplitudes d45 = dielectric(outside, inside, 45.0 * degree);
    EXPECT_NEAR(law->importanceRefTransRatio(v.ctx(), 1.f, 1.5f, c45, 0.8f, false),
                (d45.Rs() + d45.Rp()) / 2.0, 2e-3);
}

// The unpolarised tables: m00 only, the mean of s and p.
TEST_F(TabulatedLaws, MixedTablesOfFresnelValuesAgreeWithTheFresnelLaw)
{
    auto law = std::make_shared<MixedTabulatedInterfaceLaw>("intlaw");
    auto mean = [](double n1, double n2) {
        return [n1, n2](double t) {
            const Amplitudes d = dielectric(n1, n2, t);
            return 0.5 * (d.Rs() + d.Rp());
        };
    };
    law->setChild(table("er", mean(outside, inside)));
    law->setChild(table("ir", mean(inside, outside)));
    law->setChild(table("t", [&](double t) { return 1.0 - mean(outside, inside)(t); }));
    ASSERT_TRUE(prepared(*law));
    EXPECT_FALSE(law->polarized());
    FresnelInterfaceLaw fresnel("f");
    Vertex v;
    for (double a : angles) {
        for (bool exiting : {false, true}) {
            const double theta = exiting ? insideAngle(a * degree) : a * degree;
            const SD s = exiting ? incidence(inside, outside, theta) : incidence(outside, inside, theta);
            const Mueller r = law->muellerR(s, v.ctx(), exiting);
            const Mueller t = law->muellerT(s, v.ctx(), exiting);
            SCOPED_TRACE(testing::Message() << a << " degrees outside, exiting " << exiting);
            EXPECT_NEAR(lane(r, 0, 0, 5), lane(fresnel.muellerR(s, v.ctx(), exiting), 0, 0, 5), 2e-3);
            EXPECT_NEAR(lane(t, 0, 0, 5), lane(fresnel.muellerT(s, v.ctx(), exiting), 0, 0, 5), 2e-3);
            EXPECT_NEAR(lane(r, 0, 0, 5) + lane(t, 0, 0, 5), 1.0, exiting ? 1e-3 : 1e-4);
            EXPECT_EQ(lane(r, 0, 1, 5), 0.f);
            EXPECT_EQ(lane(t, 1, 1, 5), 0.f);
        }
    }
}

// Laws whose tables were never given reflect and transmit nothing.
TEST_F(TabulatedLaws, UnfilledTablesGiveNothing)
{
    std::vector<std::shared_ptr<AbstractInterfaceLaw>> laws = {
        std::make_shared<MixedTabulatedInterfaceLaw>("a"), std::make_shared<PolarizedTabulatedInterfaceLaw>("b"),
        std::make_shared<MM44InterfaceLaw>("c")};
    Vertex v;
    const SD s = incidence(1.f, 1.5f, 0.4);
    for (const auto& law : laws) {
        SCOPED_TRACE(law->typeName());
        ASSERT_TRUE(prepared(*law));
        for (bool exiting : {false, true}) {
            expectDiagonal(law->muellerR(s, v.ctx(), exiting), 0.0, 0.0);
            expectDiagonal(law->muellerT(s, v.ctx(), exiting), 0.0, 0.0);
            EXPECT_EQ(law->importanceRefTransRatio(v.ctx(), 1.f, 1.5f, 0.8f, 0.7f, exiting), 1.f);
            EXPECT_EQ(law->importanceRefTransRatio(v.ctx(), 1.f, 0.8f, exiting), 1.f);
            EXPECT_EQ(law->decay(v.ctx(), true, 0.8f, exiting), 0.f);
        }
    }
    EXPECT_EQ(laws[0]->fixedChildren().size(), 3u);
    EXPECT_EQ(laws[1]->fixedChildren().size(), 6u);
    ASSERT_EQ(laws[2]->fixedChildren().size(), 48u);
    EXPECT_EQ(laws[2]->fixedChildren()[0]->name(), "er11");
    EXPECT_EQ(laws[2]->fixedChildren()[5]->name(), "t12");
    EXPECT_EQ(laws[2]->fixedChildren()[47]->name(), "t44");
}

// Values outside [0, 1] are warned about once per condition; the mixed law
// clamps them, the polarised one uses them, and a negative table does not
// turn the retardance entries into NaN.
TEST_F(TabulatedLaws, RangeWarningsAndClamping)
{
    Vertex v;
    const SD s = incidence(1.f, 1.5f, 0.3);
    {
        LogScope log;
        auto mixed = std::make_shared<MixedTabulatedInterfaceLaw>("intlaw");
        mixed->setChild(constant("er", 1.2));
        mixed->setChild(constant("t", 0.5));
        ASSERT_TRUE(prepared(*mixed));
        EXPECT_EQ(log.count("External reflection is higher than 1"), 1u);
        EXPECT_FALSE(log.contains("Transmission is higher than 1"));
        EXPECT_FALSE(log.contains("Transmission is negative"));
        expectEntry(mixed->muellerR(s, v.ctx(), false), 0, 0, 1.0, 0.0);
    }
    {
        LogScope log;
        auto pol = std::make_shared<PolarizedTabulatedInterfaceLaw>("intlaw");
        pol->setChild(constant("ers", 1.2));
        pol->setChild(constant("erp", 1.2));
        pol->setChild(constant("irs", -0.1));
        pol->setChild(constant("irp", 0.3));
        pol->setChild(constant("ts", std::nextafter(1.f, 2.f)));
        ASSERT_TRUE(prepared(*pol));
        EXPECT_EQ(log.count("External reflection is higher than 1"), 1u);
        EXPECT_EQ(log.count("Internal reflection is negative"), 1u);
        EXPECT_EQ(log.count("Transmission is higher than 1"), 1u);
        expectEntry(pol->muellerR(s, v.ctx(), false), 0, 0, 1.2, 1e-6);
        const Mueller inner = pol->muellerR(s, v.ctx(), true);
        expectEntry(inner, 0, 0, 0.1, 1e-6);
        expectEntry(inner, 2, 2, 0.0, 0.0);
        expectEntry(inner, 3, 3, 0.0, 0.0);
    }
}

// Bad tables: a child of another class, and values that are not numbers.
TEST_F(TabulatedLaws, RefusesTablesThatCannotBeUsed)
{
    // A plain spectrum where a table belongs (as a document may hold it).
    auto wrong = std::make_shared<Rebuilt<MixedTabulatedInterfaceLaw>>("intlaw");
    wrong->strip();
    wrong->addChild(std::make_shared<AngularSpectrum>("er"), false);
    wrong->addChild(std::make_shared<AngularSpectrum>("ir"), false);
    wrong->addChild(std::make_shared<UniformSpectrum>("t", 0.5f), false);
    EXPECT_FALSE(prepared(*wrong));

    LogScope log;
    auto pol = std::make_shared<PolarizedTabulatedInterfaceLaw>("coat");
    pol->setChild(constant("tp", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(prepared(*pol));
    EXPECT_TRUE(log.containsPart("table \"tp\" of \"coat\" holds a value that is not a finite number"));

    auto mm = std::make_shared<MM44InterfaceLaw>("m");
    mm->setChild(constant("ir32", std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(prepared(*mm));
}

// A Mueller 4x4 law with the identity for transmission passes every Stokes
// vector unchanged; transmission beyond the critical angle is zero in that
// lane only.
TEST_F(TabulatedLaws, IdentityMatrixPassesLightUnchanged)
{
    auto law = std::make_shared<MM44InterfaceLaw>("intlaw");
    for (int i = 0; i < 4; ++i)
        law->setChild(constant(MM44InterfaceLaw::childName(MM44InterfaceLaw::Transmitted, i, i), 1.0));
    ASSERT_TRUE(prepared(*law));
    Vertex v;
    const GableMath::StokesVector in(SSVec(1.f), SSVec(0.3f), SSVec(-0.2f), SSVec(0.5f));
    for (double a : angles) {
        for (bool exiting : {false, true}) {
            const SD s = incidence(1.f, 1.f, a * degree);
            const GableMath::StokesVector out = law->muellerT(s, v.ctx(), exiting).multiply(in);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(out[c][2], in[c][2], 1e-6) << a << " component " << c;
        }
    }
    EXPECT_EQ(law->importanceRefTransRatio(v.ctx(), 1.f, 1.f, 0.5f, 0.5f, false), 0.f);
    EXPECT_NEAR(law->decay(v.ctx(), true, 0.5f, false), 1.f, 1e-6);
    // Lanes with the inside index 1.5 and 1.0; from inside at sin 0.8 the
    // second kind of lane totally reflects.
    SSVec etaT(1.5f);
    for (int k = 4; k < 8; ++k)
        etaT[k] = 1.f;
    const SD s = sd(SSVec(1.6f), etaT, SSVec(1.28f));
    const Mueller t = law->muellerT(s, v.ctx(), true);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(lane(t, 0, 0, k), k < 4 ? 1.f : 0.f) << k;
}

// A transmission matrix of sixteen different entries (every coupling of U
// and V with I and Q shows) reads the same whether it acts on the light
// (a light path) or on the importance coming back (an eye path, carried in
// the light's frames turned over): the sensor's reading of M S through an
// analyser is the analyser's importance taken back through M, met with S.
TEST_F(TabulatedLaws, MuellerTransmissionReadsTheSameOnLightAndEyePaths)
{
    using M = MM44InterfaceLaw;
    const double entries[16] = {0.9, 0.1, 0.2, -0.3, 0.15, 0.8, -0.25, 0.05,
                                0.35, 0.45, 0.7, -0.1, -0.2, 0.3, 0.55, 0.6};
    auto law = std::make_shared<M>("intlaw");
    for (int i = 0; i < 16; ++i)
        law->setChild(constant(M::childName(M::Transmitted, i / 4, i % 4), entries[i]));
    LogScope log;
    ASSERT_TRUE(prepared(*law));
    Vertex v;
    const GableMath::Vec3<float> x(1.f, 0.f, 0.f), y(0.f, 1.f, 0.f);
    SD s = incidence(1.f, 1.f, 0.4);
    auto reading = [](const StokesVectors& eye, const StokesVectors& light) {
        LightSample sample(1, 3.8e-7f, 7.8e-7f);
        sample.setZero();
        sample.addStokesProduct(eye, light);
        return sample.values[0][0];
    };
    const float lights[3][4] = {{1.f, 0.2f, -0.4f, 0.7f}, {1.f, 0.f, 0.f, 1.f}, {1.f, 0.6f, 0.8f, 0.f}};
    const float analysers[3][4] = {{1.f, 0.3f, 0.5f, 0.6f}, {1.f, 0.f, 0.f, -1.f}, {1.f, -0.8f, 0.f, 0.6f}};
    for (const auto& l : lights) {
        for (const auto& a : analysers) {
            StokesVectors light(StokesVectors::Radiance, 1), eye(StokesVectors::Importance, 1);
            light.resetZero(x, y);
            light.addSourceIQUV(0, SSVec(l[0]), SSVec(l[1]), SSVec(l[2]), SSVec(l[3]));
            // The importance's frame: the light's turned over.
            eye.resetZero(x, -y);
            eye.addSourceIQUV(0, SSVec(a[0]), SSVec(a[1]), SSVec(-a[2]), SSVec(-a[3]));
            StokesVectors passedLight = light, passedEye = eye;
            s.importance = false;
            passedLight.multiply(law->muellerT(s, v.ctx(), false));
            s.importance = true;
            passedEye.multiply(law->muellerT(s, v.ctx(), false));
            double expected = 0.0;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    expected += a[r] * entries[4 * r + c] * l[c];
            EXPECT_NEAR(reading(eye, passedLight), expected, 1e-5);
            EXPECT_NEAR(reading(passedEye, light), expected, 1e-5);
        }
    }
}

// Tables of the full Fresnel Mueller matrices (real amplitudes below the
// critical angle) reproduce the Fresnel law, the sign of the retardance
// entries included; negative entries pass with a warning.
TEST_F(TabulatedLaws, MuellerTablesOfFresnelMatricesMatchTheFresnelLaw)
{
    using M = MM44InterfaceLaw;
    auto law = std::make_shared<M>("intlaw");
    auto put = [&](M::Matrix which, double n1, double n2, bool transmitted) {
        auto entry = [=](int r, int c) {
            return [=](double t) {
                const Amplitudes d = dielectric(n1, n2, t);
                const double s = transmitted ? d.Ts() : d.Rs(), p = transmitted ? d.Tp() : d.Rp();
                if ((r == 0 && c == 0) || (r == 1 && c == 1))
                    return 0.5 * (s + p);
                if ((r == 0 && c == 1) || (r == 1 && c == 0))
                    return 0.5 * (s - p);
                if ((r == 2 && c == 2) || (r == 3 && c == 3))
                    return transmitted ? std::sqrt(s * p) : (d.total ? 1.0 : d.rs * d.rp);
                return 0.0;
            };
        };
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (entry(r, c)(0.3) != 0.0)
                    law->setChild(table(M::childName(which, r, c), entry(r, c)));
    };
    put(M::External, outside, inside, false);
    put(M::Transmitted, outside, inside, true);
    LogScope log;
    ASSERT_TRUE(prepared(*law));
    EXPECT_TRUE(log.contains("External reflection is negative"));
    FresnelInterfaceLaw fresnel("f");
    Vertex v;
    for (double a : angles) {
        const SD s = incidence(outside, inside, a * degree);
        const Mueller r = law->muellerR(s, v.ctx(), false), fr = fresnel.muellerR(s, v.ctx(), false);
        const Mueller t = law->muellerT(s, v.ctx(), false), ft = fresnel.muellerT(s, v.ctx(), false);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(lane(r, i / 4, i % 4, 1), lane(fr, i / 4, i % 4, 1), 2e-3) << a << " R entry " << i;
            EXPECT_NEAR(lane(t, i / 4, i % 4, 1), lane(ft, i / 4, i % 4, 1), 2e-3) << a << " T entry " << i;
        }
        EXPECT_NEAR(lane(r, 0, 0, 1) + lane(t, 0, 0, 1), 1.0, 1e-4);
    }
    // Sampling weights come from the first entries only.
    const float c = std::cos(0.7f);
    const Amplitudes d = dielectric(outside, inside, 0.7);
    EXPECT_NEAR(law->importanceRefTransRatio(v.ctx(), 1.f, 1.5f, c, 0.9f, false), 0.5 * (d.Rs() + d.Rp()), 2e-3);
}

// A misplaced "t23": the entries before it in row order have been checked
// (and warned about) when preparation fails.
TEST_F(TabulatedLaws, MuellerLawStopsAtTheFirstUnusableEntry)
{
    auto law = std::make_shared<Rebuilt<MM44InterfaceLaw>>("intlaw");
    law->setChild(constant("er22", -0.5));
    law->setChild(constant("t31", -0.5));
    std::vector<AbstractSceneNode::ConstPtr> children = law->fixedChildren();
    law->strip();
    for (const auto& c : children)
        law->addChild(c->name() == "t23" ? std::make_shared<UniformSpectrum>("t23", 0.f) : c, false);
    LogScope log;
    EXPECT_FALSE(prepared(*law));
    EXPECT_TRUE(log.contains("External reflection is negative"));
    EXPECT_FALSE(log.contains("Transmission is negative"));
}

// Every tabulated law, with its tables, written and read back in both
// encodings.
TEST_F(TabulatedLaws, DocumentRoundTrips)
{
    auto pol = fresnelTables();
    auto mm = std::make_shared<MM44InterfaceLaw>("intlaw");
    mm->setChild(constant("t34", 0.25));
    auto mixed = std::make_shared<MixedTabulatedInterfaceLaw>("intlaw");
    mixed->setChild(constant("ir", 0.75));
    Vertex v;
    const SD s = incidence(1.f, 1.5f, 0.5);
    for (const char* format : {"lyxml", "lybin"}) {
        auto p = std::dynamic_pointer_cast<PolarizedTabulatedInterfaceLaw>(readFirstNode(nodeDocument(*pol, format)));
        auto m = std::dynamic_pointer_cast<MM44InterfaceLaw>(readFirstNode(nodeDocument(*mm, format)));
        auto x = std::dynamic_pointer_cast<MixedTabulatedInterfaceLaw>(readFirstNode(nodeDocument(*mixed, format)));
        ASSERT_TRUE(p && m && x) << format;
        ASSERT_TRUE(prepared(*pol) && prepared(*p) && prepared(*m) && prepared(*x));
        EXPECT_EQ(m->fixedChildren().size(), 48u);
        const Mueller a = pol->muellerR(s, v.ctx(), false), b = p->muellerR(s, v.ctx(), false);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(lane(a, i / 4, i % 4, 0), lane(b, i / 4, i % 4, 0), 1e-6) << format << " entry " << i;
        expectEntry(m->muellerT(s, v.ctx(), false), 2, 3, 0.25, 1e-6);
        expectEntry(x->muellerR(s, v.ctx(), true), 0, 0, 0.75, 1e-6);
    }
}
