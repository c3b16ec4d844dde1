#include "nodes/bsdfs/velvetbsdf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/ssvec.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/drawshaders.h"
#include "nodes/filtershaders/constantfiltershader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"

namespace {

constexpr float invSqrtPi = 0.5641896f;
constexpr float invSqrt2 = 0.70710677f;
constexpr double twoPiD = 6.283185307179586;
constexpr int orders = 4;

} // namespace

VelvetBsdf::VelvetBsdf(const std::string& name) : DeclaredNode(name)
{
    addChild(std::make_shared<ConstantFilterShader>("diffuse", 0.18f), false);
    addChild(std::make_shared<UniformScalarShader>("sigma", 1.f), false);
}

void VelvetBsdf::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Real_t{}, "rebounce", 0.8, 0.0, 1.0, 2, "m", 0.05, 0.0),
                  [](const VelvetBsdf& b, Parameter& p) { p.assignReal(b.rebounce); },
                  [](VelvetBsdf& b, const GableTypes::Value& v) { return b.assignParameter("rebounce", v); });
    d.customValue(Parameter(Parameter::Real_t{}, "spread", 1.6, 1.0, 5.0, 2, "", 0.1, 0.0),
                  [](const VelvetBsdf& b, Parameter& p) { p.assignReal(b.spread); },
                  [](VelvetBsdf& b, const GableTypes::Value& v) { return b.assignParameter("spread", v); });
}

bool VelvetBsdf::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    float* field = name == "rebounce" ? &rebounce : name == "spread" ? &spread : nullptr;
    if (!field)
        return false;
    bool ok = false;
    const float v = value.toNumber<float>(&ok);
    // NaN is no number either: it would pass the clamp.
    if (!ok || std::isnan(v)) {
        *field = 1.f;
        return false;
    }
    const double lo = field == &rebounce ? 0.0 : 1.0;
    const double hi = field == &rebounce ? 1.0 : 5.0;
    *field = double(v) < lo ? float(lo) : double(v) > hi ? float(hi) : v;
    return true;
}

bool VelvetBsdf::prepareType(const PrepareData&) const
{
    diffuse = getEffectiveChild<AbstractFilterShader>("diffuse").get();
    sigma = getEffectiveChild<AbstractScalarShader>("sigma").get();
    warnIfDrawReadsDirections(sigma, "Velvet", name());
    if (!diffuse)
        return false;
    if (diffuse->max() > 1.f)
        GABLE_LOG_WARN("Velvet BSDF may have unphysical diffuse values above 1");
    return sigma != nullptr;
}

namespace {

// The error function and its complement of eight arguments z >= 0 at once,
// with exp(-z^2). Below 1, erf is its Taylor series to the term in z^23
// (the rest below 1e-10); from 1 on, erfc is the Chebyshev fit
// t exp(-z^2 - 1.26551223 + t P(t)), t = 1 / (1 + z / 2), of fractional
// error below 1.05e-7, formed as t exp(-z^2) exp(-1.26551223 + t P(t)) so
// that the large exponent is rounded once. Checked against the double
// functions at every float z in [0, 12]: erf within 1.8e-7 of its value
// (z a normal float), erfc within 4.7e-7 (1 + z^2) of its value (the
// rounding of z^2 carried into exp(-z^2)) while it is a normal float, up to
// z = 9.3, and within 1.5e-7 absolute everywhere.
struct ErfLanes
{
    __m256 gauss, erf, erfc;
};

inline __attribute__((always_inline)) ErfLanes erfLanes(__m256 z)
{
    constexpr float series[12] = {1.128379167e+00f,  -3.761263890e-01f, 1.128379167e-01f,  -2.686617065e-02f,
                                  5.223977625e-03f,  -8.548327023e-04f, 1.205533298e-04f,  -1.492565036e-05f,
                                  1.646211437e-06f,  -1.636584469e-07f, 1.480719282e-08f,  -1.229055530e-09f};
    constexpr float fit[10] = {-1.26551223f, 1.00002368f, 0.37409196f,  0.09678418f,  -0.18628806f,
                               0.27886807f,  -1.13520398f, 1.48851587f, -0.82215223f, 0.17087277f};
    const __m256 one = _mm256_set1_ps(1.f);
    const __m256 w = _mm256_mul_ps(z, z);
    const __m256 gauss = SSVecFunc::expPacked(_mm256_sub_ps(_mm256_setzero_ps(), w));
    const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(_mm256_set1_ps(0.5f), z, one));
    __m256 p = _mm256_set1_ps(fit[9]);
    for (int k = 8; k >= 0; --k)
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(fit[k]));
    const __m256 tail = _mm256_mul_ps(_mm256_mul_ps(t, gauss), SSVecFunc::expPacked(p));
    __m256 q = _mm256_set1_ps(series[11]);
    for (int k = 10; k >= 0; --k)
        q = _mm256_fmadd_ps(q, w, _mm256_set1_ps(series[k]));
    q = _mm256_mul_ps(q, z);
    const __m256 small = _mm256_cmp_ps(z, one, _CMP_LT_OQ);
    return {gauss, _mm256_blendv_ps(_mm256_sub_ps(one, tail), q, small),
            _mm256_blendv_ps(tail, _mm256_sub_ps(one, q), small)};
}

} // namespace

std::array<float, 2> VelvetBsdf::erfAndErfc(float z)
{
    const ErfLanes r = erfLanes(_mm256_set1_ps(z));
    return {_mm256_cvtss_f32(r.erf), _mm256_cvtss_f32(r.erfc)};
}

std::array<float, 4> VelvetBsdf::brdf(float x, float y, float sigma0) const
{
    std::array<float, 4> c{0.f, 0.f, 0.f, 0.f};
    const float m = std::min(x, y);
    // A lobe of no width (or a width that is no number) has no value.
    if (!(m > 0.f) || !(sigma0 > 0.f))
        return c;
    // With e(t) = exp(-t^2 / 2s^2) and E(t) = erf(t / (s sqrt 2)) of each
    // order's width s, all orders at once: lanes 0-3 of the first vector
    // hold the orders at m, 4-7 at 1 - m; of the second at m + 1 and at
    // x + y (the lobe).
    static_assert(orders == 4, "the orders fill half an eight-lane vector each");
    alignas(32) float s[8];
    s[0] = sigma0;
    for (int k = 1; k < orders; ++k)
        s[k] = s[k - 1] * spread;
    std::copy(s, s + orders, s + orders);
    const __m256 width = _mm256_load_ps(s);
    const __m256 scale = _mm256_set1_ps(invSqrt2);
    auto heights = [](float lo, float hi) { return _mm256_setr_ps(lo, lo, lo, lo, hi, hi, hi, hi); };
    const ErfLanes a = erfLanes(_mm256_mul_ps(_mm256_div_ps(heights(m, 1.f - m), width), scale));
    const ErfLanes b = erfLanes(_mm256_mul_ps(_mm256_div_ps(heights(m + 1.f, x + y), width), scale));
    alignas(32) float eA[8], EA[8], cA[8], eB[8], EB[8];
    _mm256_store_ps(eA, a.gauss);
    _mm256_store_ps(EA, a.erf);
    _mm256_store_ps(cA, a.erfc);
    _mm256_store_ps(eB, b.gauss);
    _mm256_store_ps(EB, b.erfc);
    double carried = 1.0;
    for (int k = 0; k < orders; ++k) {
        const float sk = s[k];
        // U from E(m) - E(m - 1) = erf at m plus erf at 1 - m; L from
        // E(m) - E(m + 1) as the difference of the complements, which keeps
        // its digits when both are close to 1.
        const float U = sk * invSqrtPi * (eA[k] - eA[k + 4]) + m * 0.5f * (EA[k] + EA[k + 4]);
        const float L = sk * invSqrtPi * (eA[k] - eB[k]) + m * 0.5f * (EB[k] - cA[k]);
        const float rho = U + L > 0.f ? rebounce * U / (U + L) : 0.f;
        const float G = eB[k + 4] * invSqrtPi / sk;
        const float kept = k < orders - 1 ? 1.f - rho : 1.f;
        const double share = L > 0.f ? carried / (twoPiD * double(L)) : 0.0;
        const float weight = float(share);
        // A narrow lobe seen well above grazing: L below the float range's
        // reach makes the weight infinite where the lobe G has already
        // fallen to 0 (faster than L, as exp(-(x + y)^2 / 2s^2) against
        // exp(-m^2 / 2s^2)); the product is then formed in double.
        c[size_t(k)] = std::isfinite(weight) ? weight * kept * G : float(share * double(kept) * double(G));
        carried = double(float(carried) * rho);
    }
    return c;
}

namespace {

// The orders' widths and their shares of the drawing law, from a known
// direction of absolute cosine x; false for a width that is no number
// above 0 (or that overflows), which draws the cosine law.
bool drawingLaw(float x, float sigma0, float rebounce, float spread, std::array<double, orders>* width,
                std::array<double, orders>* share)
{
    if (!(sigma0 > 0.f) || !std::isfinite(sigma0))
        return false;
    auto shares = [&](double m, std::array<double, orders>* out) {
        double s = sigma0, carried = 1.0;
        for (int k = 0; k < orders; ++k) {
            auto e = [s](double t) { return std::exp(-(t * t) / (2.0 * s * s)); };
            auto E = [s](double t) { return std::erf(t / s * double(invSqrt2)); };
            const double U = s * double(invSqrtPi) * (e(m) - e(m - 1.0)) + m * 0.5 * (E(m) - E(m - 1.0));
            const double L = s * double(invSqrtPi) * (e(m) - e(m + 1.0)) + m * 0.5 * (E(m) - E(m + 1.0));
            const double rho = U + L > 0.0 ? double(rebounce) * U / (U + L) : 0.0;
            (*out)[size_t(k)] = k < orders - 1 ? carried * (1.0 - rho) : carried;
            carried *= rho;
            s *= double(spread);
        }
    };
    // The shares at the grazing height do not depend on the direction: they
    // are kept for the last widths and parameters this thread saw.
    struct Grazing
    {
        float key[3] = {NAN, NAN, NAN};
        std::array<double, orders> shares{};
    };
    thread_local Grazing grazing;
    if (!(grazing.key[0] == sigma0 && grazing.key[1] == rebounce && grazing.key[2] == spread)) {
        shares(0.0, &grazing.shares);
        grazing.key[0] = sigma0;
        grazing.key[1] = rebounce;
        grazing.key[2] = spread;
    }
    const std::array<double, orders>& atGrazing = grazing.shares;
    std::array<double, orders> atKnown{};
    shares(std::clamp(double(x), 0.0, 1.0), &atKnown);
    double s = sigma0, total = 0.0;
    for (size_t k = 0; k < size_t(orders); ++k) {
        (*width)[k] = s;
        (*share)[k] = 0.5 * (atGrazing[k] + atKnown[k]);
        total += (*share)[k];
        s *= double(spread);
    }
    if (!(total > 0.0) || !std::isfinite(s))
        return false;
    for (double& w : *share)
        w /= total;
    return true;
}

// The drawing law from a known direction, in t = y^2: each order a Rayleigh
// law cut at 1, of share below t expm1(-t k) / expm1(-k) with k = 1 / (2 s^2).
struct HeightLaw
{
    bool drawn = false; // false: the cosine law
    std::array<double, orders> share{};
    std::array<double, orders> k{};
    std::array<double, orders> mass{}; // -expm1(-k), the share of the uncut law below 1
};

HeightLaw makeHeightLaw(float x, float sigma0, float rebounce, float spread)
{
    HeightLaw law;
    std::array<double, orders> width{};
    law.drawn = drawingLaw(x, sigma0, rebounce, spread, &width, &law.share);
    if (law.drawn)
        for (size_t i = 0; i < size_t(orders); ++i) {
            law.k[i] = 1.0 / (2.0 * width[i] * width[i]);
            law.mass[i] = -std::expm1(-law.k[i]);
        }
    return law;
}

// The law for the last directions this thread asked about: a bounce draws
// from one known direction and weighs the draw from it, and a bidirectional
// path weighs the way back from the other.
const HeightLaw& heightLaw(float x, float sigma0, float rebounce, float spread)
{
    struct Entry
    {
        float key[4];
        HeightLaw law;
    };
    thread_local Entry entries[2] = {{{NAN, NAN, NAN, NAN}, {}}, {{NAN, NAN, NAN, NAN}, {}}};
    thread_local int next = 0;
    const float key[4] = {x, sigma0, rebounce, spread};
    for (Entry& e : entries)
        if (e.key[0] == key[0] && e.key[1] == key[1] && e.key[2] == key[2] && e.key[3] == key[3])
            return e.law;
    Entry& e = entries[next];
    next = 1 - next;
    std::copy(key, key + 4, e.key);
    e.law = makeHeightLaw(x, sigma0, rebounce, spread);
    return e.law;
}

} // namespace

double VelvetBsdf::heightDensity(float x, float sigma0, double y) const
{
    if (!(y >= 0.0 && y <= 1.0))
        return 0.0;
    const HeightLaw& law = heightLaw(x, sigma0, rebounce, spread);
    if (!law.drawn)
        return 2.0 * y;
    double p = 0.0;
    for (size_t i = 0; i < size_t(orders); ++i) {
        const double k2 = law.k[i];
        // y exp(-y^2 k2) over its integral (1 - exp(-k2)) / (2 k2).
        p += law.share[i] * y * std::exp(-y * y * k2) * 2.0 * k2 / law.mass[i];
    }
    return p;
}

double VelvetBsdf::heightOf(float x, float sigma0, double c) const
{
    c = std::clamp(c, 0.0, 1.0);
    const HeightLaw& law = heightLaw(x, sigma0, rebounce, spread);
    if (!law.drawn)
        return std::sqrt(c);
    // The share below t = y^2 is the orders' shares' mean of theirs, so it
    // is c between the smallest and the largest of the orders' own heights
    // for c. It is concave in t: Newton steps from below stay below and
    // rise to it; one that leaves the bracket (by rounding) is replaced by
    // a halving.
    double lo = 1.0, hi = 0.0;
    for (size_t i = 0; i < size_t(orders); ++i) {
        if (!(law.share[i] > 0.0))
            continue;
        const double own = std::clamp(-std::log1p(-c * law.mass[i]) / law.k[i], 0.0, 1.0);
        lo = std::min(lo, own);
        hi = std::max(hi, own);
    }
    if (!(lo <= hi)) {
        lo = 0.0;
        hi = 1.0;
    }
    double t = lo;
    lo = 0.0;
    hi = 1.0;
    // The least height drawn: a draw of 0 stays off the exact grazing
    // direction.
    constexpr double tMin = 0x1p-49;
    for (int i = 0; i < 64; ++i) {
        double f = -c, slope = 0.0;
        for (size_t j = 0; j < size_t(orders); ++j) {
            const double m = std::expm1(-t * law.k[j]);
            f -= law.share[j] * m / law.mass[j];
            slope += law.share[j] * law.k[j] * (1.0 + m) / law.mass[j];
        }
        if (f < 0.0)
            lo = t;
        else
            hi = t;
        const double delta = f / slope;
        if (!(std::fabs(delta) > 0x1p-51 * t))
            break;
        double next = t - delta;
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi);
        t = next;
        if (hi - lo <= 0x1p-52 * hi)
            break;
    }
    return std::sqrt(std::max(t, tMin));
}

void VelvetBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const double p = diffuse->hasAlpha() ? double(diffuse->alpha(bounce->shaderContext())) : 1.0;
    if (!sampler->branchingTest(p)) {
        passthroughStep(bounce);
        return;
    }
    const float x = std::fabs(fromT(*bounce).z);
    const float s = sigma->value(bounce->shaderContext());
    if (sampler->metropolisType()) {
        // A sphere direction folded about the normal on the known side: its
        // height |h| is uniform, mapped through the law; a small move of the
        // sphere point is a small move of the direction.
        const bool eye = bounce->hasFlag(Bounce::EyePath);
        const Vec3f& from = eye ? bounce->kE : bounce->kL;
        const Vec3f n = bounce->normal.dot(from) > 0.f ? bounce->normal : -bounce->normal;
        const Vec3f u = sampler->sampleUnitSphereF();
        const Vec3f v =
            AbstractSampler::atHeight(u, n, std::min(1.f, float(heightOf(x, s, std::fabs(double(u.dot(n)))))));
        if (eye)
            bounce->setKL(v);
        else
            bounce->setKE(v);
    } else {
        const double c = sampler->next();
        const float phi = float(twoPiD * sampler->next());
        const float z = std::min(1.f, float(heightOf(x, s, c)));
        const float r = std::sqrt(std::max(0.f, 1.f - z * z));
        setToT(bounce, Vec3f(r * std::cos(phi), r * std::sin(phi), z));
    }
    bounce->directionState = NonSpecular;
}

float VelvetBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const float a = diffuse->alpha(ctx);
    if (bounce.directionState == Passthrough)
        return 1.f - a;
    if (bounce.directionState == NonSpecular && from.z * to.z > 0.f)
        return float(double(a) * heightDensity(std::fabs(from.z), sigma->value(ctx), std::fabs(double(to.z))) /
                     twoPiD);
    return 0.f;
}

float VelvetBsdf::decay(const Bounce& bounce, const Vec3f&, bool) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const float a = diffuse->alpha(ctx);
    return (1.f - a) + a * diffuse->decay(ctx);
}

void VelvetBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    const ShaderContext ctx = bounce.shaderContext();
    const float cE = bounce.kEt.z, cL = bounce.kLt.z;
    if (bounce.directionState == Passthrough) {
        // A grazing passthrough carries nothing (and must not divide by 0).
        if (cE == 0.f) {
            setZero(sv);
            return;
        }
        sv->scale = float(double(sv->scale) * (1.0 - double(diffuse->alpha(ctx))) / std::fabs(double(cE)));
        return;
    }
    if (bounce.directionState != NonSpecular || !(cL * cE > 0.f)) {
        setZero(sv);
        return;
    }
    const std::array<float, 4> c = brdf(std::fabs(cL), std::fabs(cE), sigma->value(ctx));
    sv->scale *= diffuse->alpha(ctx);
    const SSVec R = diffuse->getPackedValues(ctx);
    sv->multiplyDepolarized(R * (SSVec(c[0]) + R * (SSVec(c[1]) + R * (SSVec(c[2]) + R * c[3]))));
}

bool VelvetBsdf::hasZeroTransmission(const Bounce& bounce) const
{
    return !diffuse->hasAlpha() || diffuse->alpha(bounce.shaderContext()) == 1.f;
}

bool VelvetBsdf::isPureSpecular(const Bounce& bounce) const
{
    return diffuse->hasAlpha() && diffuse->alpha(bounce.shaderContext()) == 0.f;
}

bool VelvetBsdf::mayHavePassthrough(bool) const { return diffuse->hasAlpha(); }

float VelvetBsdf::passthroughProba(const Bounce& bounce, const Vec3f&) const
{
    return diffuse->hasAlpha() ? 1.f - diffuse->alpha(bounce.shaderContext()) : 0.f;
}
