/*
 * Renders a surface as a mosaic of small glittering particles, each a rough mirror with its own
 * normal and roughness. The shading position selects a Voronoi cell, and the cell's number seeds a
 * private random stream that draws the normal through the base BSDF and the roughness from the
 * weighted rows. Sampling, density and evaluation each derive the particle again from the
 * position, so they agree without storing anything. prepareType must run first, as it sets the
 * cell size, the base pointer and the roughness distribution they use.
 */
#include "nodes/bsdfs/sparklifybsdf.h"

#include <cmath>
#include <memory>

#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/voronoi.h"
#include "nodes/bsdfs/reflectivebsdf.h"
#include "nodes/scenenode/valuenumbers.h"

using GableTypes::Value;

namespace {

using Vec3f = GableMath::Vec3<float>;

constexpr float pi = 3.1415927f;
constexpr float twoPi = 6.2831855f;
// Particles per square millimetre, which prepareType turns into a cell size of 0.001 / 20 =
// 0.00005.
constexpr float fallbackDensity = 400.f;

// A zero vector comes back unchanged instead of being divided by its zero length.
Vec3f normalizedOrSelf(const Vec3f& v)
{
    const float l = v.length();
    return l > 0.f ? v / l : v;
}

// The frame of a particle normal n: (t, b, n).
struct ParticleFrame
{
    Vec3f t, b, n;
    explicit ParticleFrame(const Vec3f& normal) : n(normal)
    {
        // Both candidates are perpendicular to n. Taking the larger of x and y keeps the squared
        // length of t at one half or more for a unit n, so the normalization stays well
        // conditioned. For n = (0, 0, 1) this gives t = (-1, 0, 0).
        t = n.y * n.y > n.x * n.x ? Vec3f(0.f, -n.z, n.y) : Vec3f(-n.z, 0.f, n.x);
        t = normalizedOrSelf(t);
        b = n.cross(t);
    }
    Vec3f toParticle(const Vec3f& w) const { return Vec3f(w.dot(t), w.dot(b), w.dot(n)); }
    Vec3f fromParticle(const Vec3f& p) const { return t * p.x + b * p.y + n * p.z; }
};

} // namespace

SparklifyBsdf::SparklifyBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<ReflectiveBsdf>("average"), false);
}

void SparklifyBsdf::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Real_t{}, "density", 0.0, 1e-6, 1e6, 2, "/mm\u00b2"),
                  [](const SparklifyBsdf& b, Parameter& p) { p.assignReal(b.density); },
                  [](SparklifyBsdf& b, const Value& v) { return b.assignDensity(v); });
    ParameterList columns{Parameter(Parameter::Real_t{}, "angle", 0.0, 0.0, 90.0, 2),
                          Parameter(Parameter::Real_t{}, "value", 1.0, 0.0, 1e30, 2)};
    d.customValue(Parameter(Parameter::TableList_t{}, "roughness", columns, true),
                  [](const SparklifyBsdf& b, Parameter& p) { p.assignTable(b.roughnessTable()); },
                  [](SparklifyBsdf& b, const Value& v) { return b.assignRoughness(v); });
}

// Accepts "particlesize" as another way to set the density and passes other names on. A size of
// 0.00005 gives k = 20 and a density of 400, from which prepareType gets the same size back.
bool SparklifyBsdf::setParameter(const std::string& name, const Value& value)
{
    if (name != "particlesize")
        return DeclaredNode::setParameter(name, value);
    bool ok = false;
    const float s = value.toNumber<float>(&ok);
    if (ok && s > 0.f) {
        const float k = 0.001f / s;
        density = k * k;
        return true;
    }
    // A number that is not above 0, NaN included, is accepted with a warning and the fallback; a
    // value that is no number also sets the fallback but reports failure.
    density = fallbackDensity;
    if (ok)
        warnFallbackDensity("particlesize", s);
    return ok;
}

void SparklifyBsdf::warnFallbackDensity(const char* parameter, float given) const
{
    GABLE_LOG_WARN("Sparklify BSDF {} : {} is {}; it must be a number above 0, a density of {} /mm\u00b2 is "
                   "taken instead",
                   name(), parameter, given, fallbackDensity);
}

bool SparklifyBsdf::assignDensity(const Value& value)
{
    bool ok = false;
    const float v = value.toNumber<float>(&ok);
    if (ok && v > 0.f) {
        density = v;
        return true;
    }
    density = fallbackDensity;
    if (ok)
        warnFallbackDensity("density", v);
    return ok;
}

bool SparklifyBsdf::assignRoughness(const Value& value)
{
    return ValueNumbers::readPairs(
        value, "angle", "value",
        [](float angle, float weight) { return weight >= 0.f && angle >= 0.f && angle <= 90.f; }, &roughnessRows);
}

Value::Table SparklifyBsdf::roughnessTable() const
{
    return ValueNumbers::pairTable("angle", "value", roughnessRows);
}

bool SparklifyBsdf::prepareType(const PrepareData&) const
{
    // A plain pointer that owns nothing: the child has to stay alive while it is in use, and a
    // changed child needs a new preparation. A missing child is reported by the return value at
    // the end.
    baseBsdf = getEffectiveChild<AbstractBsdf>("average").get();
    if (!(density > 0.f)) {
        GABLE_LOG_ERROR("Sparklify BSDF {} has no particle density: set \"density\" or \"particlesize\"", name());
        return false;
    }
    cellSize = 0.001f / std::sqrt(density);
    // Built afresh: appending the rows again on every preparation would let
    // a cell's roughness change from one render to the next.
    particleDistribution = DiscreteDistribution<float>();
    for (const auto& [angle, weight] : roughnessRows) {
        if (weight < 0.f) {
            GABLE_LOG_ERROR("Negative values in sparkle roughness distribution");
            return false;
        }
        particleDistribution.insertElement(angle, weight);
    }
    // Particles of roughness 0 are ideal mirrors, which no light finds.
    if (!(particleDistribution.totalWeight() > 0.0))
        GABLE_LOG_WARN("Sparklify BSDF {} has no \"roughness\" rows of positive weight: it renders black", name());
    return baseBsdf != nullptr;
}

// Gives the same particle for every call at the same position and path direction, provided the
// draws from cell keep their number and order. An added or moved draw would change the look of
// every particle.
SparklifyBsdf::ParticleProperties SparklifyBsdf::getParticleProperties(const Bounce& bounce) const
{
    // Dividing by the cell size makes one unit of p one cell size long. Doubles keep neighbouring
    // cells apart when the position is large compared with the tiny cells.
    const GableMath::Vec3<double> p = bounce.shaderContext().position() * (1.0 / double(cellSize));
    uint64_t s = Voronoi::voronoi(p);
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    Voronoi::Sampler cell(s);

    Bounce copy = bounce;
    // The known side is set to the surface normal, so the particle does not change with the
    // viewing direction. The base then draws the other side, and the half vector of the two
    // becomes the particle's normal.
    if (bounce.hasFlag(Bounce::EyePath))
        copy.setKEt(Vec3f(0.f, 0.f, 1.f));
    else
        copy.setKLt(Vec3f(0.f, 0.f, 1.f));
    baseBsdf->samplePdf(&copy, &cell);

    ParticleProperties out;
    out.normal = normalizedOrSelf(copy.kEt + copy.kLt);
    // Without any positive weight there is nothing to draw from, and the roughness keeps its
    // initial value.
    if (particleDistribution.cumulativeTable().back() != 0.f) {
        double u = cell.next();
        out.roughness = particleDistribution.sample(&u, nullptr);
    }
    return out;
}

// The Beckmann density of half vectors over solid angle, cosine included, in the particle's frame.
// At c = 1 and m = 0.5 it is 1 / (pi * 0.25) = 1.27. The early return avoids dividing by zero for
// m = 0 and for c = 0.
float SparklifyBsdf::beckmannHpdf(const Vec3f& h, float m)
{
    const float c = h.z;
    const float m2 = m * m;
    if (c <= 0.f || m2 <= 0.f)
        return 0.f;
    const float c2 = c * c;
    const float e = SSVec::exp(SSVec((c2 - 1.f) / (m2 * c2)))[0];
    return e * c / (pi * m2 * c2 * c2);
}

GableMath::Vec3<float> SparklifyBsdf::sampleBeckmannHpdf(float u, float v, float m)
{
    const float phi = twoPi * u;
    const float c = 1.f - v;
    const float s = std::sqrt(std::max(0.f, 1.f - c * c));
    const float cp = SSVec::cos(SSVec(phi))[0];
    const float sp = SSVec::sin(SSVec(phi))[0];
    Vec3f h(s * cp, s * sp, c);
    const double q = double(s) * double(s) * (double(cp) * cp + double(sp) * sp);
    if (q > 0.0 && c > 0.f) {
        // Inverts the Beckmann distribution with tan^2 = -m^2 ln(1 - v): for v = 0.5 and m = 0.5,
        // z is 1 / sqrt(1.173) = 0.923. The horizontal part is then rescaled to fit the new z, and
        // dividing by q also takes out any error of the sine and cosine. With v = 0, q is 0 and h
        // stays on the normal.
        const double z = 1.0 / std::sqrt(1.0 - double(m) * double(m) * std::log(double(c)));
        const double k = std::sqrt((1.0 - z * z) / q);
        h.x = float(h.x * k);
        h.y = float(h.y * k);
        h.z = float(z);
    }
    return h;
}

void SparklifyBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const ParticleProperties particle = getParticleProperties(*bounce);
    // Two named draws fix their order, which C++ leaves open for function arguments.
    const float first = float(sampler->next());
    const float second = float(sampler->next());
    const ParticleFrame frame(particle.normal);
    const Vec3f h = frame.fromParticle(sampleBeckmannHpdf(second, first, particle.roughness));
    const Vec3f d = fromT(*bounce);
    // Mirrors the known direction about the drawn half vector. The result can point below the
    // surface, so the state is decided after it has been stored.
    setToT(bounce, h * (2.f * d.dot(h)) - d);
    bounce->directionState = bounce->kEt.z * bounce->kLt.z > 0.f ? NonSpecular : Absorbed;
}

float SparklifyBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    if (bounce.directionState != NonSpecular || !(from.z * to.z > 0.f))
        return 0.f;
    const Vec3f h = normalizedOrSelf(from + to);
    const ParticleProperties particle = getParticleProperties(bounce);
    const float hf = h.dot(from);
    if (!(hf > 0.f))
        return 0.f;
    // Dividing by 4 h.from turns the density of half vectors into one of reflected directions.
    // With both directions and the particle normal along z and m = 0.5, it is 1.27 / 4 = 0.32.
    return beckmannHpdf(ParticleFrame(particle.normal).toParticle(h), particle.roughness) / (4.f * hf);
}

// Lets the base BSDF supply the reflected value and rescales it by G / P, the particle's lobe over
// the base's density for the direction that produces this normal.
void SparklifyBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    if (bounce.directionState != NonSpecular || !(bounce.kEt.z * bounce.kLt.z > 0.f)) {
        setZero(sv);
        return;
    }
    const Vec3f h = normalizedOrSelf(bounce.kEt + bounce.kLt);
    const ParticleProperties particle = getParticleProperties(bounce);
    const Vec3f& n = particle.normal;
    const float dE = n.dot(bounce.kEt);
    const float dL = n.dot(bounce.kLt);
    const float G = beckmannHpdf(ParticleFrame(n).toParticle(h), particle.roughness) * 0.25f;
    // The normal direction mirrored about n, which is what the base must have drawn to give this n
    // as half vector. For n = (0.6, 0, 0.8) it is (0.96, 0, 0.28).
    const Vec3f r(2.f * n.z * n.x, 2.f * n.z * n.y, 2.f * n.z * n.z - 1.f);
    const float P = baseBsdf->pdf(bounce, Vec3f(0.f, 0.f, 1.f), r, false);
    // A base that cannot have drawn this particle's normal gives it no
    // weight to rescale: nothing leaves rather than an infinity.
    if (dE > 0.f && dL > 0.f && G > 0.f && P > 0.f && std::isfinite(G / P)) {
        sv->scale *= G / P;
        baseBsdf->multiply(sv, bounce);
        return;
    }
    setZero(sv);
}
