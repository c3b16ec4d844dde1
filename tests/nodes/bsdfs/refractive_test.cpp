// The refractive BSDF: Snell's law, Fresnel event probabilities, total
// internal reflection, thin sheets, the radiance scaling across an index
// change and dispersion; the rough interface's densities, its value from
// either end of a path and its smooth limit.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/refractivebsdf.h"
#include "nodes/interfacelaws/polarizerinterfacelaw.h"
#include "nodes/media/abstractmedium.h"
#include "nodes/roughnesses/flatroughness.h"
#include "nodes/roughnesses/phongroughness.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "tests/nodes/bsdfs/bsdftestsupport.h"
#include "tests/support/logcapture.h"

using namespace BsdfTest;
using GableTypes::Value;

namespace {

class Refractive : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { AbstractSceneNode::registerBuiltInTypes(); }
};

// A medium of one index at every wavelength, optionally posing as dispersive.
class IndexMedium : public AbstractMedium
{
public:
    IndexMedium(float index, bool dispersive = false) : AbstractMedium("m"), index(index), dispersive(dispersive) {}
    float n(unsigned int) const override { return index; }
    SSVec packedN(unsigned int) const override { return SSVec(index); }
    bool isDispersive() const override { return dispersive; }
    float index;
    bool dispersive;
};

// A vertex between two media; refracting unless both are the same index.
Bounce interfaceVertex(const Vec3f& known, const AbstractMedium* front, const AbstractMedium* back, bool eye = true)
{
    Bounce b = vertex(known, eye);
    b.frontMedium = front;
    b.backMedium = back;
    if (front->n(0) != back->n(0) || front->isDispersive() || back->isDispersive())
        b.flags |= Bounce::IndexChange;
    return b;
}

std::unique_ptr<RefractiveBsdf> prepared()
{
    auto b = std::make_unique<RefractiveBsdf>("glass");
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

TEST_F(Refractive, SnellAndFresnelAtAnInterface)
{
    auto glass = prepared();
    const IndexMedium air(1.f), dense(1.5f);
    RandomSampler sampler(5);
    struct Case
    {
        const char* name;
        const AbstractMedium* front;
        const AbstractMedium* back;
        double cosI;
    };
    const Case cases[] = {
        {"air to glass, normal", &air, &dense, 1.0},
        {"air to glass, 60 degrees", &air, &dense, 0.5},
        {"glass to air, inside the critical angle", &dense, &air, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double n1 = c.front->n(0), n2 = c.back->n(0);
        const double R = fresnelReflectance(c.cosI, n1, n2);
        Bounce b = interfaceVertex(Vec3f(float(std::sqrt(1.0 - c.cosI * c.cosI)), 0.f, float(c.cosI)), c.front,
                                   c.back);
        const Vec3f from = b.kEt;
        int reflected = 0;
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            glass->samplePdf(&b, &sampler);
            if (b.directionState == AbstractBsdf::SpecularReflection) {
                ++reflected;
                ASSERT_EQ(b.kLt, Vec3f(-from.x, -from.y, from.z));
                ASSERT_NEAR(pdfOf(*glass, b), R, 1e-5);
            } else {
                ASSERT_EQ(b.directionState, AbstractBsdf::SpecularRefraction);
                // Snell: n1 sin(i) = n2 sin(t), on the far side, in the
                // plane of incidence, a unit vector.
                const Vec3f t = b.kLt;
                ASSERT_LT(t.z, 0.f);
                ASSERT_NEAR(t.length(), 1.f, 1e-5f);
                ASSERT_NEAR(n1 * std::sqrt(1.0 - c.cosI * c.cosI), n2 * std::sqrt(1.0 - double(t.z) * t.z), 1e-5);
                ASSERT_LE(t.x * from.x, 0.f);
                ASSERT_NEAR(pdfOf(*glass, b), 1.0 - R, 1e-5);
            }
        }
        EXPECT_NEAR(double(reflected) / n, R, 4.0 * std::sqrt(R * (1.0 - R) / n) + 1e-9);
        EXPECT_TRUE(glass->isPureSpecular(b));
        EXPECT_FALSE(glass->hasZeroTransmission(b));
        EXPECT_EQ(glass->passthroughProba(b, b.kE), 0.f);
        EXPECT_FALSE(glass->mayHavePassthrough(true));
    }
}

TEST_F(Refractive, TotalInternalReflectionIsCertain)
{
    auto glass = prepared();
    const IndexMedium air(1.f), dense(1.5f);
    // sin(t) = 1.5 sqrt(0.75) > 1.
    Bounce b = interfaceVertex(Vec3f(std::sqrt(0.75f), 0.f, 0.5f), &dense, &air);
    class NoDraws : public RandomSampler
    {
    public:
        double next() override
        {
            ADD_FAILURE() << "a number was drawn";
            return 0.5;
        }
    } sampler;
    glass->samplePdf(&b, &sampler);
    EXPECT_EQ(b.directionState, AbstractBsdf::SpecularReflection);
    EXPECT_EQ(pdfOf(*glass, b), 1.f);
    b.directionState = AbstractBsdf::SpecularRefraction;
    EXPECT_EQ(pdfOf(*glass, b), 0.f);
}

TEST_F(Refractive, KnownDirectionBelowTheShadingPlaneRefractsUpward)
{
    // A shading normal may leave the known direction below its plane: the
    // refraction still crosses to the other side, as a unit vector.
    auto glass = prepared();
    const IndexMedium air(1.f), dense(1.5f);
    RandomSampler sampler(11);
    for (int i = 0; i < 200; ++i) {
        Bounce b = interfaceVertex(Vec3f(0.4f, 0.f, -0.8f), &air, &dense);
        glass->samplePdf(&b, &sampler);
        if (b.directionState != AbstractBsdf::SpecularRefraction)
            continue;
        ASSERT_GT(b.kLt.z, 0.f);
        ASSERT_NEAR(b.kLt.length(), 1.f, 1e-5f);
    }
}

TEST_F(Refractive, RadianceScalesWithTheIndexOnEyePathsOnly)
{
    // Across an index change radiance goes with n^2: the refracted product
    // on an eye path (light arriving from the kL side) carries the factor
    // (n_E / n_L)^2 beyond the law's transmission, a light path none.
    auto glass = prepared();
    const IndexMedium air(1.f), dense(1.5f);
    const Vec3f kE(0.f, 0.f, 1.f), kL(0.f, 0.f, -1.f);
    float values[2];
    for (bool eye : {true, false}) {
        Bounce b = interfaceVertex(kE, &air, &dense, eye);
        b.setKEt(kE);
        b.setKLt(kL);
        b.directionState = AbstractBsdf::SpecularRefraction;
        StokesVectors sv = unitStokes();
        glass->multiply(&sv, b);
        values[eye ? 0 : 1] = intensity(sv);
    }
    EXPECT_NEAR(values[0] / values[1], (1.0 / 1.5) * (1.0 / 1.5), 1e-5);
    // At normal incidence the law transmits 1 - 0.04 of the power.
    EXPECT_NEAR(values[1], 0.96f, 2e-3f);
}

TEST_F(Refractive, ThinSheetsPassLightStraightOn)
{
    auto glass = prepared();
    const IndexMedium same(1.33f);
    RandomSampler sampler;
    Bounce b = interfaceVertex(Vec3f(0.3f, 0.f, 0.9f), &same, &same);
    ASSERT_FALSE(b.hasFlag(Bounce::IndexChange));
    for (int i = 0; i < 20; ++i) {
        glass->samplePdf(&b, &sampler);
        ASSERT_EQ(b.directionState, AbstractBsdf::Passthrough);
        ASSERT_EQ(b.kL, -b.kE);
        ASSERT_EQ(pdfOf(*glass, b), 1.f);
    }
    EXPECT_EQ(glass->passthroughProba(b, b.kEt), 1.f);
    EXPECT_TRUE(glass->mayHavePassthrough(false));
    StokesVectors sv = unitStokes();
    glass->multiply(&sv, b);
    EXPECT_NEAR(intensity(sv) * std::fabs(b.kLt.z), 1.f, 1e-5f);
}

TEST_F(Refractive, ReflectionOffDispersiveGlassTakesEachWavelengthsIndex)
{
    // A reflected path keeps all eight wavelengths of its packet; each must
    // get the Fresnel share of its own index, not the lead wavelength's.
    expectLaneByLaneReflection(*prepared());
}

TEST_F(Refractive, ThinSheetInDispersiveGlassPassesEachWavelengthWithItsIndex)
{
    RefractiveBsdf smooth("glass");
    expectLaneByLanePassthrough(smooth);
}

TEST_F(Refractive, DispersionKeepsTheLeadWavelength)
{
    auto glass = prepared();
    const IndexMedium air(1.f), prism(1.5f, true);
    Bounce b = interfaceVertex(Vec3f(0.f, 0.f, 1.f), &air, &prism);
    b.wavelengthCode = (5u << 29) | 0x123456u;
    b.setKLt(Vec3f(0.f, 0.f, -1.f));
    b.directionState = AbstractBsdf::SpecularRefraction;
    EXPECT_TRUE(glass->hasDispersedPdf(b));
    const SSVec r = glass->dispersionPdfRatios(b);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(r[k], k == 5 ? 1.f : 0.f);
    StokesVectors sv = unitStokes();
    sv.wavelengthCode = b.wavelengthCode;
    glass->multiply(&sv, b);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(sv.vectors[0].x[k] > 0.f, k == 5) << k;
    // A reflection is no dispersed event.
    b.setKLt(Vec3f(0.f, 0.f, 1.f));
    EXPECT_FALSE(glass->hasDispersedPdf(b));
    EXPECT_TRUE(glass->dispersionPdfRatios(b) == 1.f);
}

TEST_F(Refractive, ChildrenAndParameters)
{
    RefractiveBsdf b("b");
    EXPECT_TRUE(b.polarized() == false); // no law bound yet
    ASSERT_TRUE(b.prepare(*context()));
    EXPECT_TRUE(b.polarized());
    ASSERT_EQ(b.parameters().size(), 1u);
    EXPECT_EQ(b.parameters()[0]->name(), "rereflections");
    {
        LogScope log;
        EXPECT_TRUE(b.setParameter("polarized", Value(false)));
        EXPECT_TRUE(log.contains("polarized=\"false\" for specular materials is obsolete and not supported anymore"));
    }
    // A flat roughness is the smooth interface.
    ASSERT_TRUE(b.setChild(std::make_shared<FlatRoughness>("roughness")));
    EXPECT_TRUE(b.prepare(*context()));
    EXPECT_TRUE(b.isPureSpecular(Bounce()));
    ASSERT_TRUE(b.setChild(std::make_shared<PhongRoughness>("roughness")));
    EXPECT_TRUE(b.prepare(*context()));
    EXPECT_FALSE(b.isPureSpecular(Bounce()));
    RefractiveBsdf bare("x");
    ASSERT_TRUE(bare.removeChild("intlaw"));
    EXPECT_FALSE(bare.prepare(*context()));
    // The older type name makes the same class.
    auto old = AbstractSceneNode::createObject("bsdf", "roughtransparent", "o");
    ASSERT_TRUE(dynamic_cast<RefractiveBsdf*>(old.get()));
    EXPECT_EQ(old->typeName(), "refractive");
}

// A rough interface: a Phong microfacet distribution of that exponent.
std::unique_ptr<RefractiveBsdf> rough(float exponent, bool rereflections)
{
    auto b = std::make_unique<RefractiveBsdf>("rough");
    auto r = std::make_shared<PhongRoughness>("roughness");
    EXPECT_TRUE(r->setChild(std::make_shared<UniformScalarShader>("exponent", exponent)));
    EXPECT_TRUE(b->setChild(r));
    EXPECT_TRUE(b->setParameter("rereflections", Value(rereflections)));
    EXPECT_TRUE(b->prepare(*context()));
    return b;
}

TEST_F(Refractive, RoughSamplesFollowTheReportedDensity)
{
    // Pearson's test over the whole sphere (20 x 16 cells in z and azimuth)
    // of sampled directions, reflected and refracted, against the integral of
    // the density the BSDF reports; absorbed samples count in no cell. A
    // polarizer law, which transmits wherever a wave can go on, leaves the
    // microfacets that totally reflect to the sampler: certain reflection
    // there, in the density too.
    const IndexMedium air(1.f), dense(1.5f);
    struct Case
    {
        const char* name;
        const AbstractMedium* front;
        const AbstractMedium* back;
        bool rereflections;
        bool polarizer = false;
    };
    const Case cases[] = {
        {"air to glass", &air, &dense, true},
        {"air to glass, absorbing", &air, &dense, false},
        {"glass to air", &dense, &air, true},
        {"glass to air through a polarizer", &dense, &air, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bsdf = rough(30.f, c.rereflections);
        if (c.polarizer) {
            ASSERT_TRUE(bsdf->setChild(std::make_shared<PolarizerInterfaceLaw>("intlaw")));
            ASSERT_TRUE(bsdf->prepare(*context()));
        }
        Bounce b = interfaceVertex(Vec3f(0.5f, 0.2f, 0.7f), c.front, c.back);
        const Vec3f from = b.kEt;
        EXPECT_FALSE(bsdf->isPureSpecular(b));
        constexpr int nz = 20, nphi = 16, sub = 6;
        std::vector<double> expected(nz * nphi, 0.0), observed(nz * nphi, 0.0);
        Bounce e = b;
        e.directionState = AbstractBsdf::NonSpecular;
        for (int iz = 0; iz < nz; ++iz)
            for (int ip = 0; ip < nphi; ++ip)
                for (int a = 0; a < sub; ++a)
                    for (int q = 0; q < sub; ++q) {
                        const double z = -1.0 + 2.0 * (iz + (a + 0.5) / sub) / nz;
                        const double phi = 2.0 * M_PI * (ip + (q + 0.5) / sub) / nphi;
                        const double r = std::sqrt(1.0 - z * z);
                        const Vec3f to(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z));
                        e.setKLt(to);
                        expected[iz * nphi + ip] +=
                            bsdf->pdf(e, from, to, true) * (2.0 / (nz * sub)) * (2.0 * M_PI / (nphi * sub));
                    }
        RandomSampler sampler(321);
        const int n = 200000;
        for (int i = 0; i < n; ++i) {
            bsdf->samplePdf(&b, &sampler);
            if (b.directionState == AbstractBsdf::Absorbed)
                continue;
            ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
            double phi = std::atan2(b.kLt.y, b.kLt.x) / (2.0 * M_PI);
            phi -= std::floor(phi);
            const int iz = std::min(nz - 1, int((b.kLt.z + 1.f) * 0.5f * nz));
            observed[iz * nphi + std::min(nphi - 1, int(phi * nphi))] += 1.0;
            // Every continuing sample carries something (but what the
            // polarizer, which only transmits, would have to reflect).
            StokesVectors sv = unitStokes();
            bsdf->multiply(&sv, b);
            if (!c.polarizer || b.kLt.z * b.kEt.z < 0.f) {
                ASSERT_GT(intensity(sv), 0.f);
            }
        }
        double chi2 = 0.0, pooledE = 0.0, pooledO = 0.0;
        int cells = 0;
        for (size_t k = 0; k < expected.size(); ++k) {
            const double ex = expected[k] * n;
            if (ex < 20.0) {
                pooledE += ex;
                pooledO += observed[k];
                continue;
            }
            chi2 += (observed[k] - ex) * (observed[k] - ex) / ex;
            ++cells;
        }
        chi2 += (pooledO - pooledE) * (pooledO - pooledE) / std::max(pooledE, 1.0);
        ++cells;
        const double dof = cells - 1;
        const double h = 2.0 / (9.0 * dof);
        EXPECT_LT(chi2, dof * std::pow(1.0 - h + 3.09 * std::sqrt(h), 3.0)) << cells << " cells";
    }
}

// A vertex of a rough interface between air (above, where the geometric
// normal points) and glass (below), as a tracer builds it for a path that
// arrives along the world direction `known`: the frame turned toward it,
// the medium it comes through in front.
Bounce sideVertex(const Vec3f& known, bool eye, const AbstractMedium* air, const AbstractMedium* glass)
{
    const bool below = known.z < 0.f;
    Bounce b = vertex(Vec3f(0.f, 0.f, 1.f), eye, below);
    if (below)
        b.normal = Vec3f(0.f, 0.f, -1.f);
    b.cacheNormalsCosine();
    b.frontMedium = below ? glass : air;
    b.backMedium = below ? air : glass;
    b.flags |= Bounce::IndexChange;
    return b;
}

TEST_F(Refractive, RoughPairReadsTheSameFromEitherEnd)
{
    // The value and the densities of a pair of directions at a rough
    // interface belong to the pair: an eye vertex (turned toward kE) and a
    // light vertex (turned toward kL) at the same point agree, also where the
    // two frames face opposite sides across a refraction. The bidirectional
    // tracer weighs and multiplies every connection with both.
    auto bsdf = rough(5.f, true);
    const IndexMedium air(1.f), glass(1.5f);
    struct Case
    {
        const char* name;
        Vec3f kE, kL; // world directions; air above
    };
    const Case cases[] = {
        {"into the glass", dir(20, 0), dir(160, 170)},
        {"out of the glass", dir(150, 0), dir(30, 200)},
        {"reflected outside", dir(35, 0), dir(40, 170)},
        {"reflected inside", dir(145, 0), dir(150, 190)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float value[2], eyePdf[2], lightPdf[2];
        for (bool eye : {true, false}) {
            Bounce b = sideVertex(eye ? c.kE : c.kL, eye, &air, &glass);
            b.setKE(c.kE);
            b.setKL(c.kL);
            b.directionState = AbstractBsdf::NonSpecular;
            StokesVectors sv = unitStokes();
            bsdf->multiply(&sv, b);
            const int k = eye ? 0 : 1;
            value[k] = intensity(sv) * std::fabs(b.kLt.z);
            eyePdf[k] = bsdf->pdf(b, b.kEt, b.kLt, true);
            lightPdf[k] = bsdf->pdf(b, b.kLt, b.kEt, false);
        }
        ASSERT_GT(value[0], 0.f);
        ASSERT_GT(eyePdf[0], 0.f);
        ASSERT_GT(lightPdf[0], 0.f);
        EXPECT_NEAR(value[1] / value[0], 1.f, 1e-5f);
        EXPECT_NEAR(eyePdf[1] / eyePdf[0], 1.f, 1e-5f);
        EXPECT_NEAR(lightPdf[1] / lightPdf[0], 1.f, 1e-5f);
    }
}

TEST_F(Refractive, RoughPolarizingInterfacePolarisesTheLightAlongItsAxisAtEitherKindOfVertex)
{
    // A linear polarizer at 35 degrees (world axis) as the rough interface's
    // law: unpolarised light leaves fully polarised along the axis seen
    // across the leaving ray, whether a light vertex hands it on or an eye
    // vertex takes a lamp's light (the path tracer's next-event estimation:
    // radiance multiplied at a vertex of the eye path).
    auto bsdf = rough(5.f, true);
    auto law = std::make_shared<PolarizerInterfaceLaw>("intlaw");
    for (const auto& [name, value] : {std::pair<const char*, Value>{"subtype", Value("linear")},
                                      {"axes", Value("xy")}, {"theta", Value("35")}})
        ASSERT_TRUE(law->setParameter(name, value)) << name;
    ASSERT_TRUE(bsdf->setChild(law));
    ASSERT_TRUE(bsdf->prepare(*context()));
    const IndexMedium air(1.f), glass(1.5f);
    const float t = 35.f * 3.14159265f / 180.f;
    const Vec3f axis(std::cos(t), std::sin(t), 0.f);
    struct Case
    {
        const char* name;
        Vec3f kE, kL; // world directions; air above
    };
    const Case cases[] = {
        {"out of the glass, seen from above", Vec3f(0.f, 0.f, 1.f), dir(160, 30)},
        {"out of the glass, obliquely", dir(20, 100), dir(150, 250)},
        {"into the glass", dir(150, 0), dir(30, 200)},
    };
    for (const Case& c : cases) {
        for (bool eye : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (eye ? ", eye vertex" : ", light vertex"));
            Bounce b = sideVertex(eye ? c.kE : c.kL, eye, &air, &glass);
            b.setKE(c.kE);
            b.setKL(c.kL);
            b.directionState = AbstractBsdf::NonSpecular;
            StokesVectors sv(StokesVectors::Radiance, 1);
            sv.resetOne(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
            bsdf->multiplyAtVertex(&sv, b);
            Vec3f x = axis - c.kE * axis.dot(c.kE);
            x = x.normalized();
            sv.baseChange(x, c.kE.cross(x));
            const StokesVectors::Vector& v = sv.vectors[0];
            ASSERT_GT(v.x[0], 0.f);
            EXPECT_NEAR(v.y[0] / v.x[0], 1.f, 1e-5f);
            EXPECT_NEAR(v.z[0] / v.x[0], 0.f, 1e-5f);
        }
    }
}

TEST_F(Refractive, NearlySmoothRoughInterfaceCarriesWhatTheSmoothOneDoes)
{
    // A very narrow microfacet lobe is a smooth interface: reflection and
    // refraction in the Fresnel proportions, every sample weighing (value
    // times cosine over density) what the smooth interface passes. Light
    // keeps its power across the interface (weight 1 both ways); importance,
    // traced from the eye, carries the radiance ratio (n_E / n_L)^2.
    auto bsdf = rough(1e5f, true);
    const IndexMedium air(1.f), glass(1.5f);
    struct Case
    {
        const char* name;
        bool eye;
        Vec3f known; // world direction of the arriving path; air above
    };
    const Case cases[] = {
        {"light into the glass", false, dir(30, 0)},
        {"light out of the glass", false, dir(160, 0)},
        {"eye in the air", true, dir(30, 0)},
        {"eye in the glass", true, dir(160, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool fromAir = c.known.z > 0.f;
        const double nKnown = fromAir ? 1.0 : 1.5, nOther = fromAir ? 1.5 : 1.0;
        const double R = fresnelReflectance(std::fabs(c.known.z), nKnown, nOther);
        // The eye side is the known side on an eye path, the other one on a
        // light path.
        const double ratio = c.eye ? nKnown / nOther : 1.0;
        RandomSampler sampler(77);
        double sums[2] = {0.0, 0.0};
        int counts[2] = {0, 0};
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            Bounce b = sideVertex(c.known, c.eye, &air, &glass);
            bsdf->samplePdf(&b, &sampler);
            ASSERT_EQ(b.directionState, AbstractBsdf::NonSpecular);
            const Vec3f& to = toOf(b);
            StokesVectors sv = unitStokes();
            bsdf->multiply(&sv, b);
            const double w = intensity(sv) * std::fabs(to.z) / pdfOf(*bsdf, b);
            const int k = fromOf(b).z * to.z < 0.f ? 1 : 0;
            sums[k] += w;
            ++counts[k];
        }
        EXPECT_NEAR(double(counts[1]) / n, 1.0 - R, 4.0 * std::sqrt(R * (1.0 - R) / n));
        EXPECT_NEAR(sums[0] / counts[0], 1.0, 0.01);
        EXPECT_NEAR(sums[1] / counts[1], ratio * ratio, 0.01 * ratio * ratio);
    }
}

TEST_F(Refractive, RoughThinSheetInDispersiveGlassPassesEachWavelengthWithItsIndex)
{
    expectLaneByLanePassthrough(*rough(30.f, true));
}

TEST_F(Refractive, RoughThinSheetAndDispersion)
{
    // A rough thin sheet with the Fresnel law reflects nothing: every
    // sample passes straight on, with probability 1, and no normal is drawn.
    auto bsdf = rough(30.f, true);
    const IndexMedium same(1.33f), air(1.f), prism(1.5f, true);
    RandomSampler sampler;
    Bounce b = interfaceVertex(Vec3f(0.3f, 0.f, 0.9f), &same, &same);
    for (int i = 0; i < 20; ++i) {
        bsdf->samplePdf(&b, &sampler);
        ASSERT_EQ(b.directionState, AbstractBsdf::Passthrough);
        ASSERT_EQ(pdfOf(*bsdf, b), 1.f);
    }
    StokesVectors sv = unitStokes();
    bsdf->multiply(&sv, b);
    EXPECT_NEAR(intensity(sv) * std::fabs(b.kLt.z), 1.f, 1e-5f);
    // Dispersion: the ratios are relative to the lead lane.
    Bounce d = interfaceVertex(Vec3f(0.3f, 0.f, 0.9f), &air, &prism);
    d.wavelengthCode = (2u << 29) | 0x1234u;
    d.setKLt(Vec3f(-0.2f, 0.f, -0.9797959f));
    d.directionState = AbstractBsdf::NonSpecular;
    ASSERT_TRUE(bsdf->hasDispersedPdf(d));
    EXPECT_EQ(bsdf->dispersionPdfRatios(d)[2], 1.f);
}
} // namespace
