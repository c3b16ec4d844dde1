#include "core/bounce.h"
#include "core/bouncelight.h"
#include "core/mediumtracker.h"
#include "core/preparedata.h"
#include "core/stokesvectors.h"
#include "nodes/bsdfs/specularbsdf.h"
#include "nodes/interfacelaws/simpleinterfacelaw.h"
#include "nodes/materials/genericmaterial.h"
#include "tests/core/recordtestnodes.h"
#include "tests/support/sphericalchi2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

using Vec3f = GableMath::Vec3<float>;
const Vec3f X(1.f, 0.f, 0.f), Y(0.f, 1.f, 0.f), Z(0.f, 0.f, 1.f);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A vertex in the plane z = 0 with the standard frame.
Bounce planeVertex(uint32_t extraFlags = 0)
{
    Bounce b;
    b.geometricNormal = Z;
    b.normal = Z;
    b.tangent = X;
    b.bitangent = Y;
    b.flags |= extraFlags;
    return b;
}

// A vertex with the geometric normal z, the shading frame (n, t) and the
// material, its known direction set (kE on an eye path, kL on a light path).
Bounce tiltedVertex(bool eyePath, uint32_t extraFlags, const Vec3f& n, const Vec3f& t, const AbstractMaterial* m,
                    const Vec3f& known)
{
    Bounce b;
    b.flags = (eyePath ? Bounce::EyePath : 0u) | extraFlags;
    b.geometricNormal = Z;
    b.normal = n;
    b.tangent = t;
    b.bitangent = n.cross(t);
    b.setMaterial(m);
    if (eyePath)
        b.setKE(known);
    else
        b.setKL(known);
    return b;
}

class MetropolisTestSampler : public RecordsTestSampler
{
public:
    using RecordsTestSampler::RecordsTestSampler;
    bool metropolisType() const override { return true; }
};

// A material that counts its density calls and answers a chosen decay and
// pass-through probability.
class CountingMaterial : public RecordsTestMaterial
{
public:
    CountingMaterial() : RecordsTestMaterial("counting") {}
    float pdf(const Bounce& b, bool eyePath) const override
    {
        ++pdfCalls;
        return RecordsTestMaterial::pdf(b, eyePath);
    }
    float decay(const Bounce&, const Vec3f& d, bool) const override
    {
        decayDirection = d;
        return decayValue;
    }
    float passthroughProba(const Bounce&, const Vec3f&) const override { return passthrough; }

    mutable int pdfCalls = 0;
    mutable Vec3f decayDirection;
    float decayValue = 0.5f;
    float passthrough = 0.25f;
};

// A medium that scatters isotropically.
class IsotropicMedium : public RecordsTestMedium
{
public:
    IsotropicMedium() : RecordsTestMedium("fog", 1.f) {}
    Vec3f sampleScatterPdf(AbstractSampler* s, const Vec3f&, unsigned int) const override
    {
        return s->sampleUnitSphereF();
    }
    float scatterPdf(const Vec3f&, const Vec3f&, unsigned int) const override { return 0.07957747f; }
};

} // namespace

// The ideal receiver samples the hemisphere on the side of the known
// direction with the density it reports: cosine-weighted, or uniform under a
// Metropolis sampler.
TEST(BounceScattering, IrradianceReceiverSamplingMatchesItsDensity)
{
    for (bool metropolis : {false, true}) {
        SCOPED_TRACE(metropolis ? "metropolis" : "quasi-random");
        RecordsTestSampler plain(7);
        MetropolisTestSampler mlt(7);
        AbstractSampler* sampler = metropolis ? static_cast<AbstractSampler*>(&mlt) : &plain;
        Bounce b = planeVertex(Bounce::IrradianceReceiver | (metropolis ? Bounce::Metropolis : 0u));
        b.setKE(Vec3f(0.3f, 0.f, 0.9539392f));

        auto draw = [&] {
            b.sampleBrdf(sampler);
            EXPECT_EQ(b.directionState, 2u);
            return b.kL;
        };
        auto density = [&](const Vec3f& d) -> double {
            Bounce q = planeVertex(b.flags);
            q.setKE(b.kE);
            q.setKL(d);
            q.directionState = 2;
            return q.eyePathPdf();
        };
        const auto r = SphericalChi2::test(density, draw, 200000, 10, 12, SphericalChi2::pi / 2);
        EXPECT_GT(r.pValue, 1e-3) << "chi2 " << r.chi2 << " dof " << r.dof;
        EXPECT_NEAR(r.expectedTotal, 1.0, 2e-3);
    }

    // Known direction below the surface: samples below it too.
    RecordsTestSampler s(3);
    Bounce b = planeVertex(Bounce::IrradianceReceiver);
    b.setKE(-Z);
    for (int i = 0; i < 1000; ++i) {
        b.sampleBrdf(&s);
        ASSERT_LE(b.kL.z, 0.f);
        ASSERT_NEAR(b.kL.length(), 1.f, 1e-5f);
    }
    EXPECT_GT(b.eyePathPdf(), 0.f);
}

TEST(BounceScattering, IrradianceReceiverValuesAndDensities)
{
    Bounce b = planeVertex(Bounce::IrradianceReceiver);
    b.setKE(Z);
    b.setKL(Vec3f(0.f, 0.6f, 0.8f));
    // Not sampled: density 0, and that 0 is cached.
    EXPECT_EQ(b.eyePathPdf(), 0.f);
    EXPECT_EQ(b.eyePdfCache, 0.f);
    b.directionState = 2;
    EXPECT_EQ(b.eyePathPdf(), 0.f); // the cache answers
    b.setKL(Vec3f(0.f, 0.6f, 0.8f));
    b.directionState = 2;
    EXPECT_FLOAT_EQ(b.eyePathPdf(), 0.8f / float(M_PI));

    EXPECT_FLOAT_EQ(b.emissionPdf(), 0.15915494f);
    EXPECT_EQ(b.eyeHaltProba(), 1.f);
    EXPECT_EQ(b.eyePathDecay(), 1.f);
    EXPECT_TRUE(b.matHasZeroTransmission());
    EXPECT_FALSE(b.isLightSource());

    // Value 1 on the side of kE (depolarised), 0 through the surface.
    StokesVectors S(StokesVectors::Importance, 1);
    S.resetOne(X, Y);
    const float intensity = S.vectors[0].x[0];
    b.multiplyBsdf(S);
    EXPECT_EQ(S.vectors[0].x[0], intensity);
    EXPECT_EQ(S.vectors[0].y[0], 0.f);
    b.setKL(Vec3f(0.f, 0.6f, -0.8f));
    b.multiplyBsdf(S);
    EXPECT_EQ(S.vectors[0].x[0], 0.f);
    EXPECT_EQ(S.axisX.length(), 0.f);
}

TEST(BounceScattering, SurfaceDensitiesAreCachedUntilADirectionChanges)
{
    CountingMaterial m;
    Bounce b = planeVertex();
    b.setMaterial(&m);
    b.setKE(Z);
    b.setKL(Vec3f(0.f, 0.6f, 0.8f));
    EXPECT_EQ(b.eyePathPdf(), 0.25f);
    EXPECT_EQ(b.eyePathPdf(), 0.25f);
    EXPECT_EQ(m.pdfCalls, 1);
    EXPECT_TRUE(m.lastPdfEyeSide);
    EXPECT_EQ(b.lightPathPdf(), 0.25f);
    EXPECT_FALSE(m.lastPdfEyeSide);
    EXPECT_EQ(m.pdfCalls, 2);
    b.setKLt(Vec3f(0.6f, 0.f, 0.8f));
    m.pdfValue = 0.5f;
    EXPECT_EQ(b.eyePathPdf(), 0.5f);
    EXPECT_EQ(m.pdfCalls, 3);

    EXPECT_FLOAT_EQ(b.eyeHaltProba(), 0.75f);
    EXPECT_FLOAT_EQ(b.lightHaltProba(), 0.75f);
    // The quick halt test asks a material that may let light pass, and
    // answers 1 for one that tells it never does.
    EXPECT_FLOAT_EQ(eyeHaltProbaAt(b), 0.75f);
    m.fixedAnswers = AbstractBsdf::NeverPassthrough;
    EXPECT_EQ(eyeHaltProbaAt(b), 1.f);
    EXPECT_EQ(b.eyeHaltProba(), 1.f);
    m.fixedAnswers = 0;
    b.flags |= Bounce::InstrumentHit;
    EXPECT_EQ(b.lightHaltProba(), 1.f);

    // Shading-normal correction of light paths: 1 when the shading frame is
    // the geometric one.
    EXPECT_FLOAT_EQ(b.adjointBrdfFactor(), 1.f);
}

TEST(BounceScattering, DecaysAreClampedButNaNPassesThrough)
{
    struct Case { float value; float expected; };
    const Case cases[] = {{1.7f, 1.f}, {-0.2f, 0.f}, {0.4f, 0.4f}};
    CountingMaterial m;
    Bounce b = planeVertex();
    b.setMaterial(&m);
    b.setKE(Z);
    b.setKL(Z);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        m.decayValue = c.value;
        EXPECT_EQ(b.lightPathDecay(), c.expected);
        EXPECT_EQ(b.eyePathDecay(), c.expected);
    }
    m.decayValue = kNaN;
    EXPECT_TRUE(std::isnan(b.lightPathDecay()));

    // Volume and environment vertices do not decay.
    Bounce v = planeVertex(Bounce::Volume);
    EXPECT_EQ(v.eyePathDecay(), 1.f);
    EXPECT_EQ(v.lightPathDecay(), 1.f);
    Bounce e = planeVertex(Bounce::Environment);
    EXPECT_EQ(e.eyePathDecay(), 1.f);
}

// A material's decay reads the direction in the shading frame, as a BSDF's
// does: below a surface facing down, a direction has a positive z.
TEST(BounceScattering, MaterialDecaysReadTheDirectionInTheShadingFrame)
{
    CountingMaterial m;
    for (const bool eyePath : {true, false}) {
        SCOPED_TRACE(eyePath);
        const Vec3f known = Vec3f(0.f, 0.6f, -0.8f);
        Bounce b = tiltedVertex(eyePath, 0, -Z, X, &m, known);
        if (eyePath)
            b.setKL(-Z);
        else
            b.setKE(-Z);
        b.eyePathDecay();
        EXPECT_FLOAT_EQ(m.decayDirection.z, eyePath ? 0.8f : 1.f);
        b.lightPathDecay();
        EXPECT_FLOAT_EQ(m.decayDirection.z, eyePath ? 1.f : 0.8f);
    }
}

// A volume vertex asks the medium the path is in.
TEST(BounceScattering, VolumeVertexAsksTheFrontMedium)
{
    IsotropicMedium medium;
    medium.sigma = 0.5f;
    Bounce b = planeVertex(Bounce::Volume);
    b.frontMedium = &medium;
    b.setKE(Z);
    RecordsTestSampler s(11);
    b.sampleBrdf(&s);
    EXPECT_EQ(b.directionState, 2u);
    EXPECT_EQ(b.kLt.z, 1.f); // the tangent form of a volume direction
    EXPECT_NEAR(b.kL.length(), 1.f, 1e-5f);
    EXPECT_FLOAT_EQ(b.eyePathPdf(), 0.07957747f * 0.5f);
    EXPECT_FLOAT_EQ(b.lightPathPdf(), 0.07957747f * 0.5f);
    EXPECT_FLOAT_EQ(b.eyeHaltProba(), 0.5f);
    EXPECT_FLOAT_EQ(eyeHaltProbaAt(b), 0.5f);
    EXPECT_FALSE(b.matHasZeroTransmission());
    EXPECT_EQ(b.adjointBrdfFactor(), 1.f);

    // Without a medium nothing is sampled and nothing crashes.
    Bounce empty = planeVertex(Bounce::Volume);
    empty.setKE(Z);
    empty.sampleBrdf(&s);
    EXPECT_EQ(empty.directionState, 0u);
    EXPECT_EQ(empty.eyePathPdf(), 0.f);
}

// A thin specular sheet under a tilted shading normal: the probability that
// a path halts at the vertex rather than passing straight through is the
// probability with which sampling scatters there instead of passing, on
// eye and light paths alike (both read the known direction's cosine to the
// shading normal, not to the world's z axis).
TEST(BounceScattering, HaltProbabilitiesAreThoseOfSampling)
{
    AbstractSceneNode::registerBuiltInTypes();
    auto law = std::make_shared<SimpleInterfaceLaw>("intlaw");
    ASSERT_TRUE(law->setParameter("r0", GableTypes::Value(0.2)));
    auto sheet = std::make_shared<SpecularBsdf>("bsdf");
    ASSERT_TRUE(sheet->setChild(law));
    GenericMaterial material("sheet");
    ASSERT_TRUE(material.setChild(sheet));
    ASSERT_TRUE(material.prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f)));

    const MediumTracker tracker;
    const Vec3f n = Vec3f(0.5f, 0.f, 0.8f).normalized();
    const Vec3f t = Vec3f(0.8f, 0.f, -0.5f).normalized();
    for (bool eyePath : {true, false})
        for (const Vec3f& known : {Vec3f(0.f, 0.f, 1.f), Vec3f(-0.6f, 0.3f, 0.74f).normalized()}) {
            SCOPED_TRACE(std::string(eyePath ? "eye " : "light ") + std::to_string(known.x));
            Bounce b = tiltedVertex(eyePath, 0u, n, t, &material, known);
            b.setFrontAndBackMedium(tracker);
            ASSERT_FALSE(b.hasFlag(Bounce::IndexChange));
            const float halt = eyePath ? b.eyeHaltProba() : b.lightHaltProba();
            RecordsTestSampler sampler(5);
            const int count = 40000;
            int passed = 0;
            for (int i = 0; i < count; ++i) {
                Bounce s = b;
                s.sampleBrdf(&sampler);
                passed += s.directionState == 3u;
            }
            const double share = double(passed) / count, p = 1.0 - halt;
            EXPECT_NEAR(share, p, 4.0 * std::sqrt(p * (1.0 - p) / count) + 1e-6);
            // The shading cosine differs from the world one here: the test
            // tells the two apart.
            const float c = (eyePath ? b.kEt : b.kLt).z;
            EXPECT_GT(std::fabs(c - known.z), 0.05f);
        }
}

// A Lambertian surface hands the density of its cosine draw to the vertex:
// the cached value is the one the vertex computes afresh, to the last bit,
// on eye and light paths, with the known direction on either side of the
// shading normal (the draw then has density 0), and under a Metropolis
// sampler, which draws otherwise and hands nothing over.
TEST(BounceScattering, HandedOverDensityIsTheComputedOne)
{
    AbstractSceneNode::registerBuiltInTypes();
    GenericMaterial material("white"); // a Lambertian "bsdf" child by default
    ASSERT_TRUE(material.prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f)));
    const Vec3f n = Vec3f(0.5f, 0.f, 0.8f).normalized();
    const Vec3f t = Vec3f(0.8f, 0.f, -0.5f).normalized();
    RecordsTestSampler plain(3);
    MetropolisTestSampler mutating(4);
    for (AbstractSampler* sampler : {static_cast<AbstractSampler*>(&plain), static_cast<AbstractSampler*>(&mutating)})
        for (bool eyePath : {true, false})
            for (const Vec3f& known : {Vec3f(0.1f, 0.2f, 0.9f), Vec3f(-0.9f, 0.1f, 0.2f)}) {
                SCOPED_TRACE(std::string(eyePath ? "eye " : "light ") + std::to_string(known.x) +
                             (sampler == &plain ? "" : " metropolis"));
                Bounce b = tiltedVertex(eyePath, sampler == &mutating ? uint32_t(Bounce::Metropolis) : 0u, n, t,
                                        &material, known.normalized());
                for (int i = 0; i < 200; ++i) {
                    b.sampleBrdf(sampler);
                    const float handed = eyePath ? b.eyePdfCache : b.lightPdfCache;
                    EXPECT_EQ(handed >= 0.f, sampler == &plain);
                    Bounce fresh = b;
                    fresh.eyePdfCache = fresh.lightPdfCache = -1.f;
                    const float computed = eyePath ? fresh.eyePathPdf() : fresh.lightPathPdf();
                    if (handed >= 0.f) {
                        EXPECT_EQ(std::memcmp(&handed, &computed, sizeof handed), 0) << handed << ' ' << computed;
                    }
                    // Density 0 exactly when the draw lies across the shading
                    // normal from the known direction.
                    const float a = (eyePath ? b.kEt : b.kLt).z, c = (eyePath ? b.kLt : b.kEt).z;
                    EXPECT_EQ(computed > 0.f, a * c > 0.f);
                }
            }
}

// The quick light-source test answers as the vertex does for every kind of
// vertex: surfaces with and without an emitter or a material, environment
// vertices with and without an environment, volume events and ideal
// receivers on an emitting material.
TEST(BounceScattering, QuickLightSourceTestAnswersAsTheVertex)
{
    RecordsTestEmitter emitter;
    RecordsTestMaterial plain("plain"), emitting("emitting");
    emitting.emitter = &emitter;
    RecordsTestEnvironment environment;
    const struct
    {
        const AbstractMaterial* material;
        const AbstractEnvironment* environment;
        uint32_t flags;
        bool emits;
    } cases[] = {
        {nullptr, nullptr, 0u, false},
        {&plain, nullptr, 0u, false},
        {&emitting, nullptr, 0u, true},
        {&emitting, nullptr, Bounce::BackFace, true},
        {nullptr, &environment, Bounce::Environment, true},
        {nullptr, nullptr, Bounce::Environment, false},
        {&emitting, nullptr, Bounce::Volume, false},
        {&emitting, nullptr, Bounce::IrradianceReceiver, false},
    };
    for (const auto& c : cases) {
        Bounce b = planeVertex(c.flags);
        b.setMaterial(c.material);
        b.environment = c.environment;
        EXPECT_EQ(b.isLightSource(), c.emits) << c.flags;
        EXPECT_EQ(isLightSourceAt(b), c.emits) << c.flags;
    }
}

// The quick passthrough, transmission and media queries answer as the vertex
// for surfaces whose material tells its fixed answers or not, with and
// without an enclosed medium, and for volume events and ideal receivers.
TEST(BounceScattering, QuickSurfaceQueriesAnswerAsTheVertex)
{
    IsotropicMedium medium;
    RecordsTestMaterial plain("plain"), passing("passing", true), specular("specular"), fixed("fixed"),
        enclosing("enclosing");
    specular.pureSpecular = true;
    fixed.fixedAnswers = AbstractBsdf::NeverPassthrough | AbstractBsdf::NeverPureSpecular | AbstractBsdf::NeverTransmits;
    enclosing.fixedAnswers = fixed.fixedAnswers;
    enclosing.bulkMedium = &medium;
    const MediumTracker tracker;
    const AbstractMaterial* materials[] = {nullptr, &plain, &passing, &specular, &fixed, &enclosing};
    const uint32_t flagSets[] = {0u, Bounce::BackFace, Bounce::Volume, Bounce::IrradianceReceiver,
                                 Bounce::IndexChange | Bounce::PureSpecular};
    for (const AbstractMaterial* m : materials)
        for (uint32_t flags : flagSets) {
            SCOPED_TRACE((m ? m->name() : std::string("none")) + " " + std::to_string(flags));
            Bounce b = planeVertex(flags);
            b.setMaterial(m);
            b.interfaceMedium = m ? m->bulkMedium : nullptr;
            b.setKE(Vec3f(0.f, 0.6f, 0.8f));
            EXPECT_EQ(mayHavePassthroughAt(b), b.mayHavePassthrough());
            EXPECT_EQ(matHasZeroTransmissionAt(b), b.matHasZeroTransmission());
            Bounce quick = b, full = b;
            setFrontAndBackMediumAt(quick, tracker);
            full.setFrontAndBackMedium(tracker);
            EXPECT_EQ(quick.frontMedium, full.frontMedium);
            EXPECT_EQ(quick.backMedium, full.backMedium);
            EXPECT_EQ(quick.flags, full.flags);
        }
}

// The quick scattering value, dispersion ratios, density and decay of a
// vertex whose BSDF neither polarises nor disperses are the vertex's own,
// bit for bit, also where the vertex is a volume event, an ideal receiver or
// an environment direction.
TEST(BounceScattering, QuickScatteringValueIsTheVertexOwn)
{
    AbstractSceneNode::registerBuiltInTypes();
    GenericMaterial material("white"); // a Lambertian "bsdf" child by default
    ASSERT_TRUE(material.prepare(*PrepareData::prepareNode(3.8e-7f, 7.8e-7f)));
    ASSERT_TRUE(material.bsdf && (material.bsdf->fixedAnswers & AbstractBsdf::Depolarizing));
    IsotropicMedium medium;
    for (uint32_t flags :
         {0u, uint32_t(Bounce::Volume), uint32_t(Bounce::IrradianceReceiver), uint32_t(Bounce::Environment)})
        for (const Vec3f& l : {Vec3f(0.f, 0.6f, 0.8f), Vec3f(0.f, 0.6f, -0.8f)}) {
            SCOPED_TRACE(std::to_string(flags) + " " + std::to_string(l.z));
            Bounce b = planeVertex(flags);
            b.setMaterial(&material);
            b.frontMedium = &medium;
            b.setKE(Vec3f(0.3f, 0.f, 0.9539392f));
            b.setKL(l);
            b.directionState = 2;
            StokesVectors quick(StokesVectors::Importance, 3), full(StokesVectors::Importance, 3);
            quick.resetOne(X, Y);
            quick.scale = 0.7f;
            full = quick;
            multiplyBsdfAt(b, quick);
            multDispersionPdfRatiosAt(b, quick);
            b.multiplyBsdf(full);
            b.multDispersionPdfRatios(full);
            EXPECT_EQ(std::memcmp(&quick.scale, &full.scale, sizeof full.scale), 0);
            EXPECT_EQ(std::memcmp(&quick.spectralFactor, &full.spectralFactor, sizeof full.spectralFactor), 0);
            for (size_t i = 0; i < full.vectors.size(); ++i)
                EXPECT_EQ(std::memcmp(&quick.vectors[i], &full.vectors[i], sizeof full.vectors[i]), 0) << i;
            const Bounce fresh = b;
            const float quickPdf = eyePathPdfAt(b), fullPdf = fresh.eyePathPdf();
            EXPECT_EQ(std::memcmp(&quickPdf, &fullPdf, sizeof fullPdf), 0) << quickPdf << ' ' << fullPdf;
            EXPECT_EQ(b.eyePdfCache, fresh.eyePdfCache);
            EXPECT_EQ(eyePathDecayAt(b), b.eyePathDecay());
        }
}
