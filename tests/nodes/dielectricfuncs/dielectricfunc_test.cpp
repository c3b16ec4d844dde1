/*
 * Checks the two dielectric functions, one set by n and a, the other by n and k, through the
 * interface they share. Tests build a function, attach spectra to it as named children, prepare it
 * for the range of 500 to 800 nm and then read its flags, constants and attenuation. Scalar calls
 * take one 32-bit wavelength code, while packed calls take a code from which eight lanes are
 * spread over the range. Failed preparations and warnings are judged by the text they leave in the
 * log.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "core/preparedata.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/dielectricfuncs/nkdielectricfunc.h"
#include "nodes/spectra/cauchyspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr float lo = 5e-7f, hi = 8e-7f;

// Spectra are registered along with the dielectric functions because both are looked up by type
// name, in the factory test and when a document is read back. The registration runs once, before
// the first test of the suite.
class DielectricFuncs : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        AbstractSpectrum::registerTypes();
        AbstractDielectricFunc::registerTypes();
    }
};

// Prepares a node for the range lo to hi and returns its verdict. The preparation data is local to
// the call, and the tests read the node's constants only after it has returned.
bool prepared(const AbstractSceneNode& node)
{
    auto data = PrepareData::prepareNode(lo, hi);
    return node.prepare(*data);
}

// The name decides which input of the parent the spectrum feeds: "n", "a" or "k". Attaching one
// under a name already taken puts it in place of the former child.
std::shared_ptr<UniformSpectrum> uniform(const std::string& name, float v)
{
    return std::make_shared<UniformSpectrum>(name, v);
}

// The wavelength of lane i of a packet, in double precision.
double laneWavelength(uint32_t code, int i)
{
    // The lane number fills the top three of 31 bits and the halved code the 28 below, so lane i
    // covers the i-th eighth of the range. With code 0, lane 4 gives 4 * 2^28 / 2^31 = 0.5, or 650
    // nm. The code has to stay below 2^29, otherwise its own bits run into the lane number.
    const double fraction = static_cast<double>((static_cast<uint32_t>(i) << 28) | (code >> 1)) * 0x1p-31;
    return lo + (static_cast<double>(hi) - lo) * fraction;
}

} // namespace

TEST_F(DielectricFuncs, RegisteredTypesAndFactory)
{
    const auto& info = AbstractSceneNode::registeredClasses.at("dielectricfunc");
    EXPECT_EQ(info.listedTypes, (std::vector<std::string>{"na", "nk", "linked"}));
    auto na = AbstractSceneNode::createObject<std::shared_ptr<AbstractDielectricFunc>>("na", "f");
    ASSERT_TRUE(na);
    EXPECT_EQ(na->className(), "dielectricfunc");
    ASSERT_TRUE(prepared(*na));
    EXPECT_EQ(na->n(123u), 1.f);
    EXPECT_FALSE(na->isAbsorbing());
    EXPECT_FALSE(AbstractSceneNode::createObject<std::shared_ptr<AbstractDielectricFunc>>("bogus", "f"));
    // The index is a child spectrum, not a parameter, so setting it as a number in text form is
    // refused.
    EXPECT_FALSE(na->setParameter("n", GableTypes::Value("1.5")));
}

// Which functions absorb, colour and disperse.
TEST_F(DielectricFuncs, FlagsFromTheSpectra)
{
    struct Case
    {
        const char* what;
        std::shared_ptr<AbstractDielectricFunc> f;
        bool absorbing, coloring, dispersive;
    };
    // Only k is replaced here; n remains the one the constructor supplies.
    auto nk = [](float k) {
        auto f = std::make_shared<NKDielectricFunc>("f");
        f->setChild(uniform("k", k));
        return f;
    };
    auto dispersiveNa = std::make_shared<NADielectricFunc>("f", 1.f, 0.f);
    dispersiveNa->setChild(std::make_shared<CauchySpectrum>("n", 1.5f, 4e-15f));
    auto dispersiveNk = nk(0.f);
    dispersiveNk->setChild(std::make_shared<CauchySpectrum>("n", 1.5f, 4e-15f));
    // A constant a is grey, but a constant k is not: a = 4 pi k / lambda still varies with the
    // wavelength, so k = 0.01 counts as colouring. A dispersive n sets the colouring flag in the
    // n/a function but not in the n/k function, so neither flag can be derived from the other.
    const Case cases[] = {
        {"na a 0", std::make_shared<NADielectricFunc>("f", 1.5f, 0.f), false, false, false},
        {"na a 1000", std::make_shared<NADielectricFunc>("f", 1.5f, 1000.f), true, false, false},
        {"na dispersive n", dispersiveNa, false, true, true},
        {"nk k 0", nk(0.f), false, false, false},
        {"nk k 0.01", nk(0.01f), true, true, false},
        {"nk dispersive n, k 0", dispersiveNk, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(prepared(*c.f));
        EXPECT_EQ(c.f->isAbsorbing(), c.absorbing);
        EXPECT_EQ(c.f->isColoring(), c.coloring);
        EXPECT_EQ(c.f->isDispersive(), c.dispersive);
    }
    auto k = nk(0.01f);
    ASSERT_TRUE(prepared(*k));
    EXPECT_FLOAT_EQ(k->averageAbsorbance(), 0.01f * 22642110.f);
}

// Constants no layer or medium can have fail the preparation with an error:
// a NaN or non-positive n, a NaN or negative a or k, anywhere in the range.
TEST_F(DielectricFuncs, ConstantsOutsideTheirDomainFailThePreparation)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto nk = [](float n, float k) {
        auto f = std::make_shared<NKDielectricFunc>("f");
        f->setChild(uniform("n", n));
        f->setChild(uniform("k", k));
        return f;
    };
    // n falls from 1.5 to -0.5 over the range: negative only at its far end.
    auto falling = std::make_shared<NADielectricFunc>("f", 1.f, 0.f);
    falling->setChild(std::make_shared<CauchySpectrum>("n", -0.5f, 2.8e-13f));
    struct Case
    {
        const char* what;
        std::shared_ptr<AbstractDielectricFunc> f;
        const char* message;
    };
    const Case cases[] = {
        {"na n NaN", std::make_shared<NADielectricFunc>("f", nan, 0.f), "refractive index n"},
        {"na n 0", std::make_shared<NADielectricFunc>("f", 0.f, 0.f), "refractive index n"},
        {"na a NaN", std::make_shared<NADielectricFunc>("f", 1.f, nan), "absorption coefficient a"},
        {"na a < 0", std::make_shared<NADielectricFunc>("f", 1.5f, -10.f), "absorption coefficient a"},
        {"nk k < 0", nk(0.2f, -3.f), "extinction coefficient k"},
        {"nk n < 0", nk(-1.f, 3.f), "refractive index n"},
        {"na n negative at the long end", falling, "refractive index n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture& log = LogCapture::instance();
        // The capture is one shared instance. Without clearing it, the message about n from an
        // earlier case would satisfy a later one that logged nothing.
        log.clear();
        EXPECT_FALSE(prepared(*c.f));
        EXPECT_TRUE(log.contains(kError, c.message));
    }
    // Metals: n below 1 with a large k is fine.
    EXPECT_TRUE(prepared(*nk(0.2f, 3.f)));
}

// An n/a function (a dielectric) whose index falls below 1 renders as given
// and says so, with the lowest index and where it lies; 1 itself (vacuum, the
// default) and metals' n/k functions say nothing.
TEST_F(DielectricFuncs, DielectricIndexBelowOneIsReported)
{
    auto metal = std::make_shared<NKDielectricFunc>("f");
    metal->setChild(uniform("n", 0.2f));
    metal->setChild(uniform("k", 3.f));
    // n falls from 1.2 at the short end of the range (500 nm) to 0.956 at 800 nm.
    auto falling = std::make_shared<NADielectricFunc>("glass", 1.f, 0.f);
    // With the wavelength in micrometres the index is 0.8 + 0.1 / lambda^2, which at 0.8 gives 0.8
    // + 0.15625 = 0.956, the lowest value in the range and the one the warning has to quote.
    falling->setChild(std::make_shared<CauchySpectrum>("n", 0.8f, 0.1f));
    struct Case
    {
        const char* what;
        std::shared_ptr<AbstractDielectricFunc> f;
        const char* message;
    };
    const Case cases[] = {
        {"uniform 0.8", std::make_shared<NADielectricFunc>("glass", 0.8f, 0.f),
         "dielectric function \"glass\": the refractive index n is 0.8 at "},
        {"below 1 at the long end", falling, "dielectric function \"glass\": the refractive index n is 0.956"},
        {"vacuum", std::make_shared<NADielectricFunc>("glass", 1.f, 0.f), nullptr},
        {"metal", metal, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture& log = LogCapture::instance();
        log.clear();
        EXPECT_TRUE(prepared(*c.f));
        // A null message marks a case that must stay silent. Preparation succeeds either way,
        // since an index below 1 is a warning and not an error.
        if (c.message)
            EXPECT_TRUE(log.contains(kWarning, c.message));
        else
            EXPECT_FALSE(log.containsPart("below 1"));
    }
    LogCapture& log = LogCapture::instance();
    log.clear();
    // The angle in the message is the critical angle, asin(n): for n = 0.5 that is 30 degrees.
    ASSERT_TRUE(prepared(*std::make_shared<NADielectricFunc>("glass", 0.5f, 0.f)));
    EXPECT_TRUE(log.containsPart("reflected totally beyond 30.0 degrees"));
}

// Without absorption the attenuation is exactly 1 whatever the distance.
TEST_F(DielectricFuncs, NonAbsorbingAttenuationIsOne)
{
    NADielectricFunc f("f", 1.3f, 0.f);
    ASSERT_TRUE(prepared(f));
    // The infinite distance is the hard case: evaluating exp(-a d) with a = 0 would multiply 0 by
    // infinity and yield NaN. A negative distance must not turn into a gain either.
    for (float d : {0.f, 1.f, 1e30f, -5.f, std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(f.attenuation(7u << 29, d), 1.f);
        const SSVec p = f.packedAttenuation(1u << 21, SSVec(d));
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(p[i], 1.f);
    }
}

// Beer-Lambert: exp(-a d) per lane, exactly 0 once -a d underflows.
TEST_F(DielectricFuncs, AbsorptionIsBeerLambert)
{
    NADielectricFunc f("f", 1.f, 1000.f);
    ASSERT_TRUE(prepared(f));
    EXPECT_NEAR(f.attenuation(12345u, 0.001f), std::exp(-1.0), 1e-6);
    const float d[8] = {0.f, 1e-4f, 5e-4f, 1e-3f, 2e-3f, 5e-3f, 0.02f, 0.08f};
    const SSVec p = f.packedAttenuation(77u << 22, SSVec(d));
    // The tolerance is relative, with an absolute floor of 1e-30 for the far lanes. At d = 0.02
    // the expected value is exp(-20), about 2e-9, and the relative part decides; at d = 0.08 it is
    // exp(-80), about 2e-35, and only the floor matters.
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(p[i], std::exp(-1000.0 * d[i]), 1e-6 * std::exp(-1000.0 * d[i]) + 1e-30) << i;
    // exp(-100) is about 4e-44, less than the smallest normal float of about 1.2e-38, and the
    // result has to be a true zero rather than a denormal.
    EXPECT_EQ(f.attenuation(0u, 0.1f), 0.f); // -100 is below the exponential's range
}

// k = a lambda / (4 pi) and a = 4 pi k / lambda, lane by lane.
TEST_F(DielectricFuncs, ExtinctionAndAbsorptionAreConsistent)
{
    // With a = 4 pi * 1e6 the factor 4 pi cancels and k is simply 1e6 * lambda: 0.5 at 500 nm and
    // 0.8 at 800 nm, where the highest code lies.
    NADielectricFunc na("na", 1.f, static_cast<float>(4.0 * pi * 1e6));
    ASSERT_TRUE(prepared(na));
    EXPECT_NEAR(na.k(0u), 0.5, 1e-6); // position 0 is lo = 500 nm
    EXPECT_NEAR(na.k(0xFFFFFFFFu), 4.0 * pi * 1e6 * hi / (4.0 * pi), 1e-6);

    NKDielectricFunc nk("nk");
    nk.setChild(uniform("k", 0.5f));
    ASSERT_TRUE(prepared(nk));
    // Compared as a ratio, because a is about 1.26e7 here and a float of that size cannot meet an
    // absolute tolerance of 1e-6.
    EXPECT_NEAR(nk.a(0u) / (4.0 * pi * 1e6), 1.0, 1e-6);
    // This code is below 2^29, as laneWavelength() needs, and its low bits are set so that they
    // take part in the lane positions as well.
    const uint32_t code = (93u << 22) | 4567u;
    const SSVec a = nk.packedA(code), knk = nk.packedK(code), kna = na.packedK(code);
    for (int i = 0; i < 8; ++i) {
        const double lambda = laneWavelength(code, i);
        EXPECT_NEAR(a[i] / (4.0 * pi * 0.5 / lambda), 1.0, 1e-6) << i;
        EXPECT_EQ(knk[i], 0.5f);
        EXPECT_NEAR(kna[i] / (1e6 * lambda), 1.0, 1e-6) << i;
    }
}

// Children are followed through links; a missing child fails preparation.
TEST_F(DielectricFuncs, ChildrenLinksAndMissingChildren)
{
    NADielectricFunc f("f", 1.f, 0.f);
    auto target = uniform("absorber", 1000.f);
    // The link carries the name "a" and so takes the place of the absorption spectrum. The
    // target's own name, "absorber", plays no part in the match.
    auto link = std::make_shared<LinkedNode<AbstractSpectrum>>("a");
    link->setTarget(target);
    ASSERT_TRUE(f.setChild(link));
    ASSERT_TRUE(prepared(f));
    EXPECT_TRUE(f.isAbsorbing());
    EXPECT_EQ(f.a(0u), 1000.f);

    NKDielectricFunc g("g");
    ASSERT_TRUE(g.removeChild("k"));
    auto data = PrepareData::prepareNode(lo, hi);
    // prepareType() is called directly to see the state it leaves behind: it must store the
    // wavelength range before it gives up on the missing child.
    EXPECT_FALSE(g.prepareType(*data));
    EXPECT_EQ(g.wavelengthMin(), lo); // the range is stored even then
}

TEST_F(DielectricFuncs, UnresolvedLinkFailsWithTheLinkError)
{
    auto parent = std::make_shared<NADielectricFunc>("parent", 1.f, 0.f); // any node with children
    LogScope log;
    LinkedNode<AbstractDielectricFunc> link("f");
    // Naming a target that does not exist is accepted at this point. The error comes with
    // preparation, and the link still answers calls afterwards.
    ASSERT_TRUE(link.setParameter("target", GableTypes::Value("nowhere")));
    EXPECT_FALSE(prepared(link));
    EXPECT_TRUE(log.contains("Linked dielectricfunc has no valid target \"nowhere\""));
    EXPECT_EQ(link.n(0u), 1.f); // the family defaults
}

TEST_F(DielectricFuncs, DocumentRoundTrip)
{
    NKDielectricFunc f("glass");
    f.setChild(uniform("n", 1.52f));
    f.setChild(uniform("k", 2.5e-7f));
    // Written before either function is prepared, so the comparison at the end also shows that
    // preparing a node does not change what is saved.
    const std::string text = nodeDocument(f);
    auto read = std::dynamic_pointer_cast<AbstractDielectricFunc>(readFirstNode(text));
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->typeName(), "nk");
    EXPECT_EQ(read->name(), "glass");
    ASSERT_TRUE(prepared(*read));
    ASSERT_TRUE(prepared(f));
    // Exact equality: the document has to hold enough digits to give back the same floats. Code 1u
    // << 31 below is the middle of the range, 650 nm.
    EXPECT_EQ(read->n(99u), 1.52f);
    EXPECT_EQ(read->k(99u), 2.5e-7f);
    EXPECT_EQ(read->a(1u << 31), f.a(1u << 31));
    EXPECT_EQ(nodeDocument(*read), text);
}
