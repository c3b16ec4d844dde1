/*
 * Exercises a reflecting and a transmitting ideal polarizer material through the Mueller matrix
 * and axis they hold after preparation, and through the Stokes vectors they multiply. Most tests
 * build the material with the polarizer helper, which sets the parameters first and prepares last,
 * because matrix and axis are read from a prepared node. A test then makes a vertex, lets the
 * material sample a direction or sets directionState by hand, and passes light through
 * multiplyBsdf. The kind of event in directionState decides whether the material answers or
 * empties the vectors. Light carries its own frame, so the later tests check the frame it leaves
 * in as well as its intensity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nodes/materials/idealreflectionpolarizermaterial.h"
#include "nodes/materials/idealtransmissionpolarizermaterial.h"
#include "tests/nodes/materials/materialtesting.h"
#include "tests/support/logcapture.h"
#include "tests/support/nodedocuments.h"

using namespace MaterialTesting;
using GableTypes::Value;

namespace {

// Adds nothing to the base fixture; it gives these tests a suite of their own.
class IdealPolarizers : public RegisteredMaterials
{
};

// The wording, with the space before the exclamation mark, has to match what the materials log.
// Several tests expect these messages to be absent, and those would go on passing unnoticed if the
// two texts drifted apart.
const std::string notPassive = "Mueller Matrix may be not passive !";
const std::string notPure = "Mueller Matrix may be not pure !";

// Builds, configures and prepares a material in one step. The checks are EXPECT and not ASSERT
// because ASSERT cannot be used in a function that returns a value; a failed preparation is
// therefore reported but the node is still returned.
template <class P>
std::shared_ptr<P> polarizer(std::vector<std::pair<const char*, Value>> params)
{
    auto p = std::make_shared<P>("polarizer");
    for (const auto& [name, value] : params)
        EXPECT_TRUE(p->setParameter(name, value)) << name;
    EXPECT_TRUE(prepared(*p));
    return p;
}

// Takes the entries row by row: entry i belongs to row i / 4 and column i % 4, so entry 11 is m(2,
// 3). A list shorter than 16 leaves the remaining entries unchecked.
void expectMatrix(const GableMath::Mat4<float>& m, std::initializer_list<float> rows)
{
    int i = 0;
    for (float v : rows) {
        EXPECT_NEAR(m(i / 4, i % 4), v, 1e-6) << "entry " << i;
        ++i;
    }
}

// A surface facing world x: tangent y, bitangent z. Light arrives from -x
// and leaves towards +x (a pass-through), whose canonical Stokes frame has
// its x axis along world z.
const Vec3f T(0.f, 1.f, 0.f), B(0.f, 0.f, 1.f), N(1.f, 0.f, 0.f);
// The direction the carried vectors come from is -x in both cases. It sits in kE on an eye path
// and in kL on a light path, so swapping the two keeps the travel towards +x.
Bounce straightThrough(bool eyePath)
{
    Bounce b = eyePath ? vertex(Vec3f(-1.f, 0.f, 0.f), Vec3f(1.f, 0.f, 0.f), true, T, B, N)
                       : vertex(Vec3f(1.f, 0.f, 0.f), Vec3f(-1.f, 0.f, 0.f), false, T, B, N);
    // Nothing is sampled here, so the event has to be named by hand; with another kind the
    // materials would empty the vectors.
    b.directionState = AbstractMaterial::Passthrough;
    return b;
}

} // namespace

TEST_F(IdealPolarizers, DefaultsAbsorbEverything)
{
    // Opened before the node is made, so that messages from construction and preparation are both
    // caught.
    LogScope log;
    auto p = polarizer<IdealTransmissionPolarizerMaterial>({});
    EXPECT_TRUE(p->fixedChildren().empty());
    EXPECT_EQ(p->typeName(), "idealtranspolarizer");
    EXPECT_EQ(IdealReflectionPolarizerMaterial("r").typeName(), "idealreflpolarizer");
    const ParameterList params = p->parameters();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0]->name(), "value");
    // The parameter stores an index into its choices; looking the name up through that index
    // checks both together.
    EXPECT_EQ(params[0]->choiceNames().at(params[0]->choiceIndex()), "factor");
    expectMatrix(p->muellerMatrix, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(log.contains(notPassive));
    EXPECT_FALSE(log.contains(notPure));
    Bounce b = straightThrough(false);
    EXPECT_EQ(p->decay(b, b.kLt, false), 0.f);
    // The y axis of a frame is the travel direction crossed with its x axis: (1,0,0) x (0,0,1) =
    // (0,-1,0), which is -T. With +T the frame would have the wrong handedness and the sign of U
    // would flip.
    StokesVectors sv = unitLight(StokesVectors::Radiance, B, -T);
    p->multiplyBsdf(&sv, b);
    EXPECT_EQ(intensity(sv), 0.f);
}

TEST_F(IdealPolarizers, PresetNamesAreExact)
{
    IdealReflectionPolarizerMaterial p("p");
    // The numbers are pinned on purpose: reordering the presets changes the kind a name selects,
    // and this table shows it.
    const struct
    {
        const char* name;
        int kind;
    } cases[] = {{"diattenuator", 10}, {"customPolarizer", 0}, {"HWPRotatedPolarizer", 6}, {"factor", 8}};
    for (const auto& c : cases) {
        EXPECT_TRUE(p.setParameter("value", Value(c.name)));
        EXPECT_EQ(p.matrixPreset.kind, c.kind) << c.name;
    }
    // A name of no preset is refused and the preset held is kept (as the
    // factor preset, whose F is 0, it would absorb everything unheard).
    EXPECT_TRUE(p.setParameter("value", Value("diattenuator")));
    // An empty name, a wrong capital, a shortened name and a misspelling: the match is exact and
    // does not fall back to the nearest preset.
    for (const char* name : {"", "Diattenuator", "polarizer", "diattenuater"}) {
        EXPECT_FALSE(p.setParameter("value", Value(name))) << name;
        EXPECT_EQ(p.matrixPreset.kind, 10) << name;
    }
    // A text that is not a number is refused, and theta stays at 0 instead of taking a
    // half-converted value.
    EXPECT_FALSE(p.setParameter("theta", Value("steep")));
    EXPECT_EQ(p.matrixPreset.theta, 0.f);
    EXPECT_TRUE(p.setParameter("m23", Value(0.5)));
    // Entry names count rows and columns from 0, so m23 is stored at 2 * 4 + 3 = 11. The last
    // valid name is m33, which is why m44 is refused below.
    EXPECT_EQ(p.matrixPreset.entries[11], 0.5f);
    EXPECT_FALSE(p.setParameter("m44", Value(0.5)));
    EXPECT_FALSE(p.setParameter("multiplier", Value(0.5)));
}

// The matrices of the presets and the two checks against valabs.
TEST_F(IdealPolarizers, PresetMatricesAndChecks)
{
    using R = IdealReflectionPolarizerMaterial;
    {
        LogScope log;
        // At valabs 1 the entries of this preset are 0.5, since half of unpolarised light passes;
        // valabs 2 doubles them to 1. The passivity check stays silent because it measures against
        // valabs, although light polarised along the axis would leave with 1 + 1 = 2 times its
        // intensity.
        auto p = polarizer<R>({{"value", Value("linearHorizontalPolarizer")}, {"valabs", Value(2.0)}});
        expectMatrix(p->muellerMatrix, {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_FALSE(log.contains(notPassive));
    }
    {
        LogScope log;
        // The custom matrix starts as the identity, so these four entries make the upper left
        // block all ones and the rest 0. Light with I = Q = 1 would leave with I = 2, which is not
        // passive at valabs 1. It is still pure, being twice an ideal polarizer.
        polarizer<R>({{"value", Value("customMuellerMatrix")},
                      {"m01", Value(1.0)},
                      {"m10", Value(1.0)},
                      {"m22", Value(0.0)},
                      {"m33", Value(0.0)}});
        EXPECT_TRUE(log.contains(notPassive));
        EXPECT_FALSE(log.contains(notPure));
    }
    {
        LogScope log;
        polarizer<R>({{"value", Value("customMuellerMatrix")}});
        // The untouched custom matrix must log nothing at all, which is stricter than the absence
        // of the two known messages.
        EXPECT_TRUE(log.taken().empty());
    }
    {
        LogScope log;
        // With m00 left at 1, the polarised part of the light is halved while its intensity stays.
        // That depolarises, so the matrix is not pure, but no light is gained and it remains
        // passive.
        polarizer<R>({{"value", Value("customMuellerMatrix")},
                      {"m11", Value(0.5)},
                      {"m22", Value(0.5)},
                      {"m33", Value(0.5)}});
        EXPECT_TRUE(log.contains(notPure));
        EXPECT_FALSE(log.contains(notPassive));
    }
    // px and py scale amplitudes, so intensities scale with their squares: (0.25 + 0.25) / 2 =
    // 0.25 on the first two diagonal entries, and px * py = 0.25 on the last two.
    auto custom = polarizer<R>({{"value", Value("customPolarizer")}, {"px", Value(0.5)}, {"py", Value(0.5)}});
    expectMatrix(custom->muellerMatrix, {0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.25f});
    // With px equal to py no axis is favoured, and the tie goes to y; a larger px, as below, gives
    // x.
    EXPECT_EQ(custom->polarizerAxis.y, 1.f);
    auto one = polarizer<R>({{"value", Value("customPolarizer")}, {"px", Value(1.0)}});
    auto dia = polarizer<R>({{"value", Value("diattenuator")}, {"px", Value(1.0)}});
    auto horizontal = polarizer<R>({{"value", Value("linearHorizontalPolarizer")}});
    // Compared exactly: three ways of asking for the same polarizer have to end in identical
    // entries, not just close ones.
    EXPECT_TRUE(one->muellerMatrix == horizontal->muellerMatrix);
    EXPECT_TRUE(dia->muellerMatrix == horizontal->muellerMatrix);
    EXPECT_EQ(one->polarizerAxis.x, 1.f);
    auto vertical = polarizer<R>({{"value", Value("linearVerticalPolarizer")}});
    // The matrix is stated in the frame of polarizerAxis. Horizontal and vertical therefore share
    // one matrix and differ only in the axis, so a test of the matrix alone could not tell them
    // apart.
    EXPECT_TRUE(vertical->muellerMatrix == horizontal->muellerMatrix);
    EXPECT_EQ(vertical->polarizerAxis.y, 1.f);
    auto qwp = polarizer<R>({{"value", Value("QWPRotatedPolarizer")}, {"theta", Value(90.0)}});
    // Turning by theta moves the axis to (cos 90, sin 90) = (0, 1) and leaves the matrix as that
    // of an unturned quarter wave retarder, the same one the linearRetarder below gives.
    expectMatrix(qwp->muellerMatrix, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0});
    EXPECT_NEAR(qwp->polarizerAxis.y, 1.f, 1e-6);
    auto retarder = polarizer<R>({{"value", Value("linearRetarder")}, {"phase", Value(90.0)}});
    // For a phase of 90 degrees the lower right block is cos 90 = 0 on the diagonal, with -sin 90
    // = -1 above it and 1 below.
    expectMatrix(retarder->muellerMatrix, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0});
}

// A matrix with an entry that is not a number is refused at preparation.
TEST_F(IdealPolarizers, RefusesMatricesThatAreNotNumbers)
{
    // Built without the polarizer helper, which would report the refusal expected here as a
    // failure.
    IdealTransmissionPolarizerMaterial p("sheet");
    EXPECT_TRUE(p.setParameter("value", Value("customMuellerMatrix")));
    // The setter takes the value as it is; the refusal comes at preparation, when the matrix is
    // built from all parameters together.
    EXPECT_TRUE(p.setParameter("m12", Value(std::numeric_limits<double>::quiet_NaN())));
    LogScope log;
    EXPECT_FALSE(prepared(p));
    EXPECT_TRUE(log.containsPart("\"sheet\" has a Mueller matrix entry that is not a finite number"));
    IdealTransmissionPolarizerMaterial f("f");
    // The default preset is factor, so an infinite F alone is enough to spoil the matrix.
    EXPECT_TRUE(f.setParameter("F", Value(std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(prepared(f));
}

// An ideal linear polarizer passes half of unpolarised light; a second one
// at theta passes cos^2(theta) of that (Malus), on light paths and, with
// the transposed matrices, on eye paths.
TEST_F(IdealPolarizers, LinearPolarizersFollowMalusLaw)
{
    using P = IdealTransmissionPolarizerMaterial;
    auto first = polarizer<P>({{"value", Value("linearHorizontalPolarizer")}});
    for (double theta : {0.0, 30.0, 45.0, 60.0, 90.0, 135.0}) {
        auto second = polarizer<P>({{"value", Value("linearRotatedPolarizer")}, {"theta", Value(theta)}});
        for (bool eyePath : {false, true}) {
            // One vertex serves both sheets. Incidence is normal, so the cosine correction is 1
            // and the intensities below come from the matrices alone.
            const Bounce b = straightThrough(eyePath);
            StokesVectors sv =
                unitLight(eyePath ? StokesVectors::Importance : StokesVectors::Radiance, B, Vec3f(0.f, -1.f, 0.f));
            first->multiplyBsdf(&sv, b);
            EXPECT_NEAR(intensity(sv), 0.5f, 1e-6);
            // The vectors go on from the first sheet without a reset, so the second must read them
            // in the frame in which the first left them.
            second->multiplyBsdf(&sv, b);
            const double c = std::cos(theta * 3.14159265358979 / 180.0);
            // For theta 60 the cosine is 0.5 and the light left is 0.5 * 0.25 = 0.125; for 90 it
            // is 0.
            EXPECT_NEAR(intensity(sv), 0.5 * c * c, 1e-5) << theta << " eye path " << eyePath;
        }
    }
}

TEST_F(IdealPolarizers, DirectionsDensitiesAndFlags)
{
    auto refl = polarizer<IdealReflectionPolarizerMaterial>({});
    auto trans = polarizer<IdealTransmissionPolarizerMaterial>({{"value", Value("factor")}, {"F", Value(1.0)}});
    // The length before normalising is sqrt(0.09 + 0.16 + 0.25) = 0.7071, so z becomes 0.7071:
    // incidence at 45 degrees and an expected scale of about 1.414.
    const Vec3f known = Vec3f(0.3f, -0.4f, 0.5f).normalized();
    for (bool eyePath : {true, false}) {
        // Both directions start out as known only to fill the vertex; sampling replaces the
        // continuing one, kL on eye paths and kE on light paths.
        Bounce r = eyePath ? vertex(known, known, true) : vertex(known, known, false);
        Bounce t = r;
        SequenceSampler sampler;
        refl->sampleBrdfPdf(&r, &sampler);
        trans->sampleBrdfPdf(&t, &sampler);
        const Vec3f& rs = eyePath ? r.kLt : r.kEt;
        const Vec3f& ts = eyePath ? t.kLt : t.kEt;
        EXPECT_NEAR(rs.x, -known.x, 1e-6);
        EXPECT_NEAR(rs.z, known.z, 1e-6);
        EXPECT_NEAR(ts.x, -known.x, 1e-6);
        EXPECT_NEAR(ts.z, -known.z, 1e-6);
        EXPECT_EQ(r.directionState, AbstractMaterial::MirrorReflection);
        EXPECT_EQ(t.directionState, AbstractMaterial::Passthrough);
        EXPECT_EQ(refl->pdf(r, eyePath), 1.f);
        EXPECT_EQ(trans->pdf(t, eyePath), 1.f);
        // Each material has a density only for its own kind of event, so the other one's sample
        // gives 0 even though its direction is valid.
        EXPECT_EQ(refl->pdf(t, eyePath), 0.f);
        EXPECT_EQ(trans->pdf(r, eyePath), 0.f);
        // The identity leaves the light as it is but for the cosine
        // correction of the continuing direction (0.5 / |known|: 60 degrees
        // doubles the scale).
        StokesVectors sv = unitLight(StokesVectors::Radiance, Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f));
        trans->multiplyBsdf(&sv, t);
        EXPECT_NEAR(sv.scale, 1.f / std::fabs(known.z), 1e-5);
        EXPECT_NEAR(sv.vectors[0].x[0], 1.f, 1e-6);
        // After another event the vectors are emptied.
        refl->multiplyBsdf(&sv, t);
        EXPECT_EQ(intensity(sv), 0.f);
        EXPECT_EQ(sv.scale, 1.f);
    }
    Bounce b = vertex(known, known);
    EXPECT_TRUE(refl->hasZeroTransmission(b));
    EXPECT_FALSE(refl->mayHavePassthrough(true));
    EXPECT_EQ(refl->passthroughProba(b, b.kE), 0.f);
    EXPECT_TRUE(refl->isPureSpecular(b));
    EXPECT_FALSE(trans->hasZeroTransmission(b));
    EXPECT_TRUE(trans->mayHavePassthrough(false));
    EXPECT_EQ(trans->passthroughProba(b, b.kE), 1.f);
    // The factor preset with F 0 and valabs 0 has a matrix of zeros. The flags thus follow what
    // the sheet lets through and not merely its type.
    auto opaque = polarizer<IdealTransmissionPolarizerMaterial>({{"valabs", Value(0.0)}});
    EXPECT_TRUE(opaque->hasZeroTransmission(b));
    EXPECT_FALSE(opaque->mayHavePassthrough(false));
}

// Parameters survive a document in both encodings; the copy prepares to the
// same matrix and axis.
TEST_F(IdealPolarizers, DocumentRoundTrips)
{
    auto p = polarizer<IdealReflectionPolarizerMaterial>(
        {{"value", Value("linearRotatedPolarizer")}, {"theta", Value(30.0)}, {"valabs", Value(0.8)}});
    // Unequal values at m03 and m30 make a document that swaps rows and columns visible.
    auto c = polarizer<IdealTransmissionPolarizerMaterial>({{"value", Value("customMuellerMatrix")},
                                                           {"m03", Value(0.25)},
                                                           {"m30", Value(-0.5)}});
    for (const char* format : {"lyxml", "lybin"}) {
        // The cast gives null when a document comes back as another type, which the ASSERT below
        // catches before the pointers are used.
        auto back = std::dynamic_pointer_cast<IdealReflectionPolarizerMaterial>(readFirstNode(nodeDocument(*p, format)));
        auto cb = std::dynamic_pointer_cast<IdealTransmissionPolarizerMaterial>(readFirstNode(nodeDocument(*c, format)));
        ASSERT_TRUE(back && cb) << format;
        // The documents carry parameters; matrix and axis are compared only after the copies have
        // been prepared from them.
        ASSERT_TRUE(prepared(*back) && prepared(*cb));
        EXPECT_EQ(back->matrixPreset.kind, int(IdealPolarizerMaterial::LinearRotated));
        EXPECT_TRUE(back->muellerMatrix == p->muellerMatrix);
        EXPECT_NEAR(back->polarizerAxis.x, p->polarizerAxis.x, 1e-6);
        EXPECT_NEAR(back->polarizerAxis.y, p->polarizerAxis.y, 1e-6);
        EXPECT_TRUE(cb->muellerMatrix == c->muellerMatrix);
        EXPECT_TRUE(back->fixedChildren().empty());
    }
}

// A reflecting sheet of the identity is a mirror: linearly polarised light
// leaves polarised along the mirror image of its direction, whatever frame
// it arrived in and at any incidence (normal incidence too), on light and
// eye paths alike.
TEST_F(IdealPolarizers, ReflectionKeepsTheMirrorImageOfThePolarisation)
{
    auto mirror = polarizer<IdealReflectionPolarizerMaterial>({{"value", Value("factor")}, {"F", Value(1.0)}});
    const Vec3f n(0.f, 0.f, 1.f);
    for (float incidence : {0.f, 0.3f, 1.f}) {
        // Arriving along -from, leaving along to, its mirror image.
        const Vec3f from = Vec3f(std::sin(incidence), 0.2f * std::sin(incidence), std::cos(incidence)).normalized();
        const Vec3f to(-from.x, -from.y, from.z);
        for (bool eyePath : {false, true}) {
            // The arriving side is kE on an eye path and kL on a light path, so from and to change
            // places with it.
            Bounce b = eyePath ? vertex(from, to, true) : vertex(to, from, false);
            b.directionState = AbstractMaterial::MirrorReflection;
            const Vec3f travel = -from; // the arriving vectors' direction of travel
            // Takes world y less its part along the ray, which leaves a vector across the ray. The
            // rays used here stay well away from world y, so the length divided by below is not 0.
            Vec3f x = Vec3f(0.f, 1.f, 0.f) - travel * travel.y;
            x = x * (1.f / x.length());
            const Vec3f y = travel.cross(x);
            for (double frame : {0.0, 0.7, 2.0}) {
                for (double psi : {0.0, 0.4, 0.785398, 1.3}) {
                    // Polarised along e at psi from the frame's x axis, the
                    // frame itself turned by `frame`.
                    const float c = float(std::cos(frame)), s = float(std::sin(frame));
                    // Turning both axes by the same angle keeps them perpendicular and of the same
                    // handedness.
                    const Vec3f fx = x * c + y * s, fy = y * c - x * s;
                    StokesVectors sv =
                        unitLight(eyePath ? StokesVectors::Importance : StokesVectors::Radiance, fx, fy);
                    // Stokes angles are doubled: at psi = 0.785398, a quarter of pi, Q is 0 and U
                    // is 1. With I = 1 the light is fully polarised.
                    sv.vectors[0].y = SSVec(float(std::cos(2 * psi)));
                    sv.vectors[0].z = SSVec(float(std::sin(2 * psi)));
                    const Vec3f e = fx * float(std::cos(psi)) + fy * float(std::sin(psi));
                    // Mirrors e at the sheet by reversing its part along the normal.
                    const Vec3f expected = e - n * (2.f * e.dot(n));
                    mirror->multiplyBsdf(&sv, b);
                    const float Q = sv.vectors[0].y[0], U = sv.vectors[0].z[0], I = sv.vectors[0].x[0];
                    // Checked before the angle is taken, since Q and U have a meaningful direction
                    // only while the light is polarised.
                    EXPECT_NEAR(std::hypot(Q, U), I, 1e-5);
                    // Halves the angle to undo the doubling, then applies it in whatever frame the
                    // light has left in.
                    const float out = 0.5f * std::atan2(U, Q);
                    const Vec3f leaving = sv.axisX * std::cos(out) + sv.axisY * std::sin(out);
                    // A polarisation direction has no sign, and half of atan2 fixes it only up to
                    // 180 degrees; hence the absolute value.
                    EXPECT_NEAR(std::fabs(leaving.dot(expected)), 1.f, 1e-5)
                        << "incidence " << incidence << " eye path " << eyePath << " frame " << frame << " psi "
                        << psi;
                }
            }
        }
    }
}

// Unpolarised light without a frame, through a polarizer on a ray along
// world z, straight down onto a sheet and along a standing sheet's own axis
// (where neither the axis nor world z gives the ray a frame): the light
// leaves linearly polarised, so it must leave in a frame across its ray.
TEST_F(IdealPolarizers, PolarisedLightLeavesInAFrameAcrossItsRay)
{
    // Zero axes stand for light without a frame, which the material has to supply itself.
    const Vec3f z(0.f, 0.f, 1.f), zero(0.f, 0.f, 0.f);
    const struct
    {
        const char* what;
        Vec3f t, b, n, towardsLight; // frame of the sheet, kL
        bool reflection;
    } cases[] = {
        {"down through a flat sheet", Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f), z, z, false},
        {"down onto a flat mirror sheet", Vec3f(1.f, 0.f, 0.f), Vec3f(0.f, 1.f, 0.f), z, z, true},
        {"along a standing sheet's axis", Vec3f(0.f, 1.f, 0.f), z, Vec3f(1.f, 0.f, 0.f), z, false},
        {"along a standing mirror sheet's axis", Vec3f(0.f, 1.f, 0.f), z, Vec3f(1.f, 0.f, 0.f), z, true},
    };
    auto trans = polarizer<IdealTransmissionPolarizerMaterial>({{"value", Value("linearVerticalPolarizer")}});
    auto refl = polarizer<IdealReflectionPolarizerMaterial>({{"value", Value("linearVerticalPolarizer")}});
    for (const auto& c : cases) {
        // Both operands of the conditional need one type, so the first is cast to the shared base
        // and the second converts to it.
        const IdealPolarizerMaterial& p = c.reflection ? static_cast<const IdealPolarizerMaterial&>(*refl) : *trans;
        for (bool eyePath : {false, true}) {
            Bounce b = vertex(c.towardsLight, c.towardsLight, eyePath, c.t, c.b, c.n);
            SequenceSampler sampler;
            // Must come before multiplyBsdf: it writes the continuing direction and the kind of
            // event that the product depends on.
            p.sampleBrdfPdf(&b, &sampler);
            StokesVectors sv = unitLight(eyePath ? StokesVectors::Importance : StokesVectors::Radiance, zero, zero);
            p.multiplyBsdf(&sv, b);
            // The direction in which the vectors travel on, away from the sheet: kL on eye paths,
            // kE on light paths.
            const Vec3f d = eyePath ? b.kL : b.kE;
            const float I = sv.vectors[0].x[0], Q = sv.vectors[0].y[0], U = sv.vectors[0].z[0];
            const std::string where = std::string(c.what) + (eyePath ? ", eye path" : ", light path");
            EXPECT_NEAR(I, 0.5f, 1e-6) << where;
            // Fully polarised light has its whole intensity in Q and U, so a frame is needed to
            // say in which direction.
            EXPECT_NEAR(std::hypot(Q, U), I, 1e-6) << where;
            EXPECT_NEAR(sv.axisX.length(), 1.f, 1e-6) << where;
            EXPECT_NEAR(sv.axisX.dot(d), 0.f, 1e-6) << where;
            // Fixes the handedness as well: y must be the ray crossed with x and not its opposite.
            EXPECT_NEAR((sv.axisY - d.cross(sv.axisX)).length(), 0.f, 1e-6) << where;
        }
    }
}
