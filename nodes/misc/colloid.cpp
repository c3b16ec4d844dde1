#include "nodes/misc/colloid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/preparedata.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/ssvec.h"
#include "nodes/scenenode/valuenumbers.h"
#include "nodes/dielectricfuncs/abstractdielectricfunc.h"

using GableTypes::Value;

namespace {
constexpr float twoPi = 6.2831855f;
constexpr float fourPi = 12.566371f;
constexpr float fourThirdsPi = 4.1887903f;
constexpr float piPhase = 3.1415927f;
constexpr unsigned tabulationCount = 1024;
// The largest particle radius, micrometres.
constexpr float maxRadius = 1000.f;

float norm2(Colloid::Complex z) { return z.real() * z.real() + z.imag() * z.imag(); }
} // namespace

Colloid::Colloid(const std::string& name) : SceneNodeFamily(name)
{
    if (Ptr particle = createObject("dielectricfunc", "nk", "Particle"))
        addChild(particle, false);
}

void Colloid::declareParameters(NodeDeclaration<Colloid>& d)
{
    d.customValue(Parameter(Parameter::Real_t{}, "density", 1e-9, 0.0, 1.0, 5, std::string(), 0.0, 0.0),
                  [](const Colloid& c, Parameter& p) { p.assignReal(c.m_density); },
                  [](Colloid& c, const Value& v) { return c.setDensity(v); });
    ParameterList columns{Parameter(Parameter::Real_t{}, "size", 0.0, 0.0, maxRadius, 5, "\xC2\xB5m", 0.0, 0.0),
                          Parameter(Parameter::Real_t{}, "value", 1.0, 0.0, 1e35, 5, std::string(), 0.0, 0.0)};
    d.customValue(Parameter(Parameter::TableList_t{}, "sizedistribution", columns, true),
                  [](const Colloid& c, Parameter& p) { p.assignTable(c.sizeDistributionTable()); },
                  [](Colloid& c, const Value& v) { return c.setSizeDistribution(v); });
}

bool Colloid::setDensity(const Value& value)
{
    bool ok = false;
    m_density = value.toNumber<float>(&ok, 0.f);
    // The number is kept even when refused: one outside 0..1 fails the next
    // preparation.
    if (ok && m_density >= 0.f && m_density <= 1.f)
        return true;
    if (ok && m_density > 1.f)
        GABLE_LOG_ERROR("Volume density {} above 1: particles cannot fill more than the whole volume", m_density);
    else
        GABLE_LOG_ERROR("Negative values in volume density");
    return false;
}

bool Colloid::setSizeDistribution(const Value& value)
{
    // The radius column's range: the series of a sphere has about 2 pi r /
    // lambda orders, evaluated for every bin of the medium's tables, with
    // working lists of that length on every preparation thread. Past a
    // millimetre that costs minutes and gigabytes for what geometric optics
    // describes as well.
    float tooLarge = 0.f;
    const bool ok = ValueNumbers::readPairs(value, "size", "value",
                                            [&tooLarge](float size, float number) {
                                                if (size > maxRadius)
                                                    tooLarge = size;
                                                return size >= 0.f && size <= maxRadius && number >= 0.f;
                                            },
                                            &m_sizeDistribution);
    if (tooLarge > 0.f)
        GABLE_LOG_ERROR("Particle radius {} \xC2\xB5m above {} \xC2\xB5m in the size distribution", tooLarge,
                        maxRadius);
    return ok;
}

Value::Table Colloid::sizeDistributionTable() const
{
    return ValueNumbers::pairTable("size", "value", m_sizeDistribution);
}

bool Colloid::prepareType(const PrepareData& data) const
{
    m_wlMin = static_cast<float>(data.minWavelength());
    m_wlMax = static_cast<float>(data.maxWavelength());
    m_particle = getEffectiveChild<AbstractDielectricFunc>("Particle").get();
    // A volume fraction is a number of 0 to 1 (NaN included in the refusal).
    if (!m_particle || !(m_density >= 0.f && m_density <= 1.f))
        return false;
    for (const auto& [size, number] : m_sizeDistribution)
        if (size < 0.f || number < 0.f) {
            GABLE_LOG_ERROR("Negative values in size or number density distribution");
            return false;
        }
    return true;
}

float Colloid::getRmin() const { return m_sizeDistribution.empty() ? 0.f : m_sizeDistribution.front().first; }

float Colloid::getRmax() const { return m_sizeDistribution.empty() ? 0.f : m_sizeDistribution.back().first; }

float Colloid::getVolume() const
{
    const size_t count = m_sizeDistribution.size();
    if (count == 0)
        return 0.f;
    if (count == 1) {
        const auto [r, w] = m_sizeDistribution.front();
        return fourThirdsPi * (r * r * r) * w;
    }
    float sum = 0.f;
    for (size_t i = 1; i < count; ++i) {
        const auto [r0, w0] = m_sizeDistribution[i - 1];
        const auto [r, w] = m_sizeDistribution[i];
        sum += (r * r * r) * (r - r0) * ((w0 + w) * 0.5f);
    }
    return fourThirdsPi * sum;
}

float Colloid::getRatio() const { return m_density / getVolume(); }

float Colloid::getnmax() const
{
    if (!m_particle)
        return 0.f;
    double largest = 0.0;
    for (unsigned j = 0; j < tabulationCount; ++j) {
        const uint32_t h = (j % 8u) * (1u << 29) + (2u * (j / 8u) + 1u) * (1u << 21);
        const float lambda =
            static_cast<float>(m_wlMin + (static_cast<double>(m_wlMax) - m_wlMin) * h * 0x1p-32);
        const double value = std::fabs(static_cast<double>(m_particle->k(h))) / (lambda * 1e6);
        largest = std::max(largest, value);
    }
    return static_cast<float>(largest);
}

ColloidProperties Colloid::getColloidProperties(const AbstractDielectricFunc& host, float wavelength,
                                                const std::vector<float>& mu) const
{
    ColloidProperties out;
    out.phase.assign(mu.size(), 0.f);
    const float scale = m_density / getVolume();

    uint32_t index = 0;
    if (wavelength > m_wlMax)
        index = 4294967295u;
    else if (wavelength >= m_wlMin && m_wlMax > m_wlMin)
        index = static_cast<uint32_t>((static_cast<double>(wavelength) - m_wlMin) /
                                      (static_cast<double>(m_wlMax) - m_wlMin) * 4294967295.0);
    const float nh = host.n(index), kh = host.k(index);
    const AbstractDielectricFunc* particle = m_particle;
    const float np = particle ? particle->n(index) : 1.f;
    const float kp = particle ? particle->k(index) : 0.f;
    const Complex mh(nh, kh), mp(np, kp);
    const float lambda = wavelength * 1e6f;

    float sSca = 0.f, sExt = 0.f, sG = 0.f, sBulk = 0.f, sW = 0.f;
    const size_t count = m_sizeDistribution.size();
    for (size_t i = 0; i < count; ++i) {
        const auto [r, value] = m_sizeDistribution[i];
        float dr = 1.f, w = value;
        if (count > 1) {
            dr = i == 0 ? 0.f : r - m_sizeDistribution[i - 1].first;
            w = i == 0 ? 0.f : (m_sizeDistribution[i - 1].second + value) * 0.5f;
        }
        // A sphere of radius 0 scatters and absorbs nothing; its size
        // parameter of 0 would divide the series by zero.
        if (!(r > 0.f))
            continue;
        ScatterCoefficients rec;
        rec.wavelength = lambda;
        rec.radius = r;
        rec.hostIndex = mh;
        rec.particleIndex = mp;
        rec.x = Complex(twoPi * r * nh / lambda, twoPi * r * kh / lambda);
        rec.y = (twoPi * r / lambda) * mp;
        preciseCoefficients(rec);
        const float cSca = scatter(rec);
        const float cExt = extinc(rec);
        const float g = asym_g(rec);
        const float b = bulk_medium(rec);
        const std::vector<float> p = phase_func(rec, mu);
        const float number = scale * w;
        sSca += dr * number * cSca;
        sExt += dr * number * cExt;
        sG += dr * cSca * g;
        sBulk += dr * number * lambda * b;
        sW += dr * cSca;
        for (size_t j = 0; j < mu.size(); ++j)
            out.phase[j] += dr * cSca * p[j];
    }
    out.scattering = sSca;
    out.extinction = sExt;
    out.bulk = sBulk;
    if (std::isnan(out.scattering))
        GABLE_LOG_ERROR("NaN values in colloid !");
    // Without any scattering radius both means have no weight: no asymmetry
    // and a zero phase function (the medium weights it by the scattering,
    // which is 0 too).
    if (sW != 0.f) {
        out.asymmetry = sG / sW;
        for (float& v : out.phase)
            v /= sW;
    }
    return out;
}

// --- Mie theory of one sphere ---------------------------------------------

namespace {
// The recurrences in the precision of T. The product recurrence of
// psi_n xi_n cancels where psi_{n-1}(x) is close to 0 (near every zero of a
// spherical Bessel function below the series length): in single precision
// a size parameter within 1e-4 of such a zero loses up to every digit of
// the coefficients, and an extinction that should equal the scattering of
// a clear sphere misses it by percents. The colloid therefore runs them in
// double precision and rounds the coefficients.
//
// The downward recurrence of D_n(z) forgets its starting value only over
// the orders above |z|; below them an error in it is carried down almost
// whole. Started from 0 at the series length, which is below |m x| for a
// particle of index 1.3 or more above its host's, it gave the extinction
// of spheres of index 2.5 wrong by up to 60 %. `start` is the order the
// recurrence starts from (at least M); the first M + 1 entries are
// returned.
template <class T>
std::vector<std::complex<T>> logDerivatives(std::complex<T> z, int M, int start)
{
    if (M < 0)
        return {};
    start = std::max(start, M);
    std::vector<std::complex<T>> d(static_cast<size_t>(start) + 1, std::complex<T>(0, 0));
    for (int i = start - 1; i >= 0; --i) {
        const std::complex<T> c = static_cast<T>(i + 1) / z;
        d[static_cast<size_t>(i)] = c - T(1) / (c + d[static_cast<size_t>(i) + 1]);
    }
    d.resize(static_cast<size_t>(M) + 1);
    return d;
}

// The order from which the recurrence of D_n(z) settles by order M: past
// both M and |z|, with a margin of 16 orders over which the starting error
// decays by more than 1e-16. An index so far beyond any material's that
// |z| exceeds 16 times the series length starts from there, bounding the
// work and memory of one radius.
int settledStart(std::complex<double> z, int M)
{
    const double bound = 16.0 * (static_cast<double>(M) + 1.0);
    const double modulus = std::abs(z);
    const int beyond = modulus < bound ? static_cast<int>(std::ceil(modulus)) : static_cast<int>(bound);
    return std::max(M, beyond) + 16;
}

// (1 - e^{iz}) / 2 without the cancellation of 1 - e^{iz} for a small z:
// with e^{iz} = e^a (cos t + i sin t), a = -Im z, t = Re z, the real part
// is 2 sin^2(t/2) - expm1(a) cos t. Its real part, of order |z|^2, carries
// the scattering of spheres far below the wavelength, whose coefficients
// the recurrences below build from it: 1 - cos t would leave it an absolute
// error of the rounding of 1, far above it.
template <class T>
std::complex<T> halfOneMinusExpI(std::complex<T> z)
{
    const T a = -z.imag(), t = z.real();
    const T s = std::sin(t * T(0.5));
    const T re = T(2) * s * s - std::expm1(a) * std::cos(t);
    const T im = -std::exp(a) * std::sin(t);
    return std::complex<T>(re, im) * T(0.5);
}

template <class T>
void mieCoefficients(std::complex<T> x, std::complex<T> mh, std::complex<T> mp, size_t n,
                     const std::vector<std::complex<T>>& Dx, const std::vector<std::complex<T>>& Dy,
                     std::vector<Colloid::Complex>* a, std::vector<Colloid::Complex>* b)
{
    using C = std::complex<T>;
    const C i1(0, 1);
    n = std::min({n, Dx.empty() ? size_t(0) : Dx.size() - 1, Dy.empty() ? size_t(0) : Dy.size() - 1});
    C p = halfOneMinusExpI(T(2) * x);  // psi_0 xi_0 = (1 - e^{2ix}) / 2
    C q = halfOneMinusExpI(T(-2) * x); // psi_0 / xi_0 = (1 - e^{-2ix}) / 2
    C c = i1;                                           // xi_0' / xi_0
    a->assign(1, Colloid::Complex(0.f, 0.f));
    b->assign(1, Colloid::Complex(0.f, 0.f));
    a->reserve(n + 1);
    b->reserve(n + 1);
    for (size_t k = 1; k <= n; ++k) {
        const C j = static_cast<T>(k) / x;
        p = p * (j - Dx[k - 1]) * (j - c);
        c = Dx[k] + i1 / p;
        q = q * (c + j) / (Dx[k] + j);
        const C ak = q * (mh * Dy[k] - mp * Dx[k]) / (mh * Dy[k] - mp * c);
        const C bk = q * (mp * Dy[k] - mh * Dx[k]) / (mp * Dy[k] - mh * c);
        a->emplace_back(static_cast<float>(ak.real()), static_cast<float>(ak.imag()));
        b->emplace_back(static_cast<float>(bk.real()), static_cast<float>(bk.imag()));
    }
}

std::complex<double> widened(Colloid::Complex z) { return {z.real(), z.imag()}; }

// Below this size parameter the recurrences lose the real parts of the
// coefficients even in double precision: the scattering of a sphere is of
// order x^6 there, built from terms of order x^3 and less that cancel.
constexpr double dipoleSizeParameter = 0.01;

// A sphere far below the wavelength (|x| and |m x| small) is an electric
// dipole: a_1 = -i c / (1 - i c) with c = 2/3 x^3 (m^2 - 1) / (m^2 + 2), m
// the particle's index relative to the host's; the other coefficients are
// smaller by x^2 and more and are left at 0. The radiative form keeps the
// optical theorem: Re a_1 = |a_1|^2 + the absorption 2/3 x^3 Im(...) / |1 -
// i c|^2, so a clear sphere extinguishes exactly what it scatters.
void dipoleCoefficients(std::complex<double> x, std::complex<double> m, size_t n, std::vector<Colloid::Complex>* a,
                        std::vector<Colloid::Complex>* b)
{
    const std::complex<double> i1(0, 1), m2 = m * m;
    const std::complex<double> c = 2.0 / 3.0 * x * x * x * (m2 - 1.0) / (m2 + 2.0);
    const std::complex<double> a1 = -i1 * c / (1.0 - i1 * c);
    a->assign(n + 1, Colloid::Complex(0.f, 0.f));
    b->assign(n + 1, Colloid::Complex(0.f, 0.f));
    (*a)[1] = Colloid::Complex(static_cast<float>(a1.real()), static_cast<float>(a1.imag()));
}
} // namespace

int Colloid::maxIteration(Complex z)
{
    const float m = std::abs(z);
    return static_cast<int>(std::ceil(std::fma(4.3f, std::cbrt(m), m + 1.f)));
}

std::vector<Colloid::Complex> Colloid::An_z_M(Complex z, int M) { return logDerivatives<float>(z, M, M); }

void Colloid::all_AN_BN(ScatterCoefficients& rec, const std::vector<Complex>& Dx, const std::vector<Complex>& Dy)
{
    mieCoefficients<float>(rec.x, rec.hostIndex, rec.particleIndex, rec.seriesLength, Dx, Dy, &rec.a, &rec.b);
}

void Colloid::preciseCoefficients(ScatterCoefficients& rec)
{
    const int n = maxIteration(rec.x);
    rec.seriesLength = static_cast<uint32_t>(n);
    const std::complex<double> x = widened(rec.x);
    if (n >= 1 && std::abs(x) < dipoleSizeParameter && std::abs(widened(rec.y)) < dipoleSizeParameter * 5.0) {
        dipoleCoefficients(x, widened(rec.particleIndex) / widened(rec.hostIndex), static_cast<size_t>(n), &rec.a,
                           &rec.b);
        return;
    }
    mieCoefficients<double>(x, widened(rec.hostIndex), widened(rec.particleIndex), rec.seriesLength,
                            logDerivatives<double>(x, n, settledStart(x, n)),
                            logDerivatives<double>(widened(rec.y), n, settledStart(widened(rec.y), n)), &rec.a, &rec.b);
}

float Colloid::extinc(const ScatterCoefficients& rec)
{
    const float nh = rec.hostIndex.real(), kh = rec.hostIndex.imag();
    const Complex mh2(nh * nh - kh * kh, 2.f * nh * kh);
    float sum = 0.f;
    for (size_t n = 0; n < rec.a.size() && n < rec.b.size(); ++n)
        sum += static_cast<float>(2 * n + 1) * ((rec.a[n] + rec.b[n]) / mh2).real();
    return rec.wavelength * rec.wavelength / twoPi * sum;
}

float Colloid::scatter(const ScatterCoefficients& rec)
{
    const float nh = rec.hostIndex.real(), kh = rec.hostIndex.imag();
    const float eta = fourPi * rec.radius * kh / rec.wavelength;
    float g = twoPi;
    if (static_cast<double>(eta) >= 0.001)
        g = twoPi * (2.f * ((eta - 1.f) * std::exp(eta) + 1.f) / (eta * eta));
    float sum = 0.f;
    for (size_t n = 1; n < rec.a.size() && n < rec.b.size(); ++n)
        sum += static_cast<float>(2 * n + 1) * (norm2(rec.a[n]) + norm2(rec.b[n]));
    return rec.wavelength * rec.wavelength * std::exp(-eta) / ((nh * nh + kh * kh) * g) * sum;
}

float Colloid::asym_g(const ScatterCoefficients& rec)
{
    const size_t count = std::min(rec.a.size(), rec.b.size());
    if (count < 3) // orders 0, 1, 2 at least: N >= 2
        return std::numeric_limits<float>::quiet_NaN();
    float num = 0.f, den = 0.f;
    for (size_t n = 1; n + 1 < count; ++n) {
        const float fn = static_cast<float>(n);
        const Complex& an = rec.a[n];
        const Complex& bn = rec.b[n];
        num += fn * (fn + 2.f) / (fn + 1.f) *
                   (an * std::conj(rec.a[n + 1]) + bn * std::conj(rec.b[n + 1])).real() +
               (2.f * fn + 1.f) / (fn * (fn + 1.f)) * (an * std::conj(bn)).real();
        den += (2.f * fn + 1.f) * 0.5f * (norm2(an) + norm2(bn));
    }
    return num / den;
}

float Colloid::bulk_medium(const ScatterCoefficients& rec)
{
    const float l2 = rec.wavelength * rec.wavelength;
    const Complex k(twoPi * rec.hostIndex.real() / l2, twoPi * rec.hostIndex.imag() / l2);
    const Complex c = k * k;
    float sum = 0.f;
    for (size_t n = 0; n < rec.a.size() && n < rec.b.size(); ++n)
        sum += static_cast<float>(2 * n + 1) * 0.5f * ((rec.a[n] + rec.b[n]) / c).imag();
    return sum;
}

std::vector<float> Colloid::phase_func(const ScatterCoefficients& rec, const std::vector<float>& mu)
{
    std::vector<float> out(mu.size(), 0.f);
    const size_t count = std::min(rec.a.size(), rec.b.size());
    const float fourPiPhase = 4.f * piPhase;
    for (size_t block = 0; block < mu.size(); block += 8) {
        float lanes[8] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
        const size_t width = std::min<size_t>(8, mu.size() - block);
        std::copy(mu.begin() + static_cast<std::ptrdiff_t>(block),
                  mu.begin() + static_cast<std::ptrdiff_t>(block + width), lanes);
        const SSVec m(lanes);
        SSVec piPrev(0.f), piCur(1.f), tau = m;
        SSVec s1r(0.f), s1i(0.f), s2r(0.f), s2i(0.f);
        float w = 0.f;
        for (size_t n = 1; n + 1 < count; ++n) {
            const float fn = static_cast<float>(n);
            const float f = (2.f * fn + 1.f) / (fn * (fn + 1.f));
            const Complex an = rec.a[n], bn = rec.b[n];
            s1r += (piCur * an.real() + tau * bn.real()) * f;
            s1i += (piCur * an.imag() + tau * bn.imag()) * f;
            s2r += (tau * an.real() + piCur * bn.real()) * f;
            s2i += (tau * an.imag() + piCur * bn.imag()) * f;
            w += (2.f * fn + 1.f) * (norm2(an) + norm2(bn));
            const SSVec piNext = m * piCur * ((2.f * fn + 1.f) / fn) - piPrev * ((fn + 1.f) / fn);
            tau = m * piNext * (fn + 1.f) - piCur * (fn + 2.f);
            piPrev = piCur;
            piCur = piNext;
        }
        const SSVec value = (s1r * s1r + s1i * s1i + s2r * s2r + s2i * s2i) / (fourPiPhase * w);
        float values[8];
        value.store(values);
        std::copy(values, values + width, out.begin() + static_cast<std::ptrdiff_t>(block));
    }
    return out;
}
