#include "nodes/media/miemedium.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "core/renderercontrol.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/dielectricfuncs/nadielectricfunc.h"
#include "nodes/misc/colloid.h"
#include "nodes/spectra/angularspectrum.h"

namespace {
constexpr float invFourPi = 0.07957747f;
constexpr double pi = 3.14159265358979323846;
} // namespace

MieMedium::MieMedium(const std::string& name) : DeclaredNode(name)
{
    Ptr host = createObject("dielectricfunc", "na", "Host");
    if (!host)
        host = std::make_shared<NADielectricFunc>("Host", 1.f, 0.f);
    addChild(host, false);
    addChildList("colloid", "particle");
}

bool MieMedium::prepareType(const PrepareData& data) const
{
    // The constructor always provides a host; a document that replaced it by
    // something else fails here rather than at render time.
    m_host = getEffectiveChild<AbstractDielectricFunc>("Host").get();
    if (!m_host)
        return false;
    m_colloids = getEffectiveChildPtrList<Colloid>();
    // The particles share the volume with the host: together they cannot
    // fill more than all of it (the host's share would be negative). Shares
    // that sum to 1 within float rounding fill it.
    if (volumeDensity() < -1e-6f) {
        GABLE_LOG_ERROR("Mie medium \"{}\": its colloids fill {} of the volume; their densities must sum to at "
                        "most 1",
                        name(), 1.f - volumeDensity());
        return false;
    }
    m_lo = static_cast<float>(data.minWavelength());
    m_hi = static_cast<float>(data.maxWavelength());

    // The angle grid the colloids are evaluated on: 0 to 180 degrees.
    std::vector<float> cosines(angleCount);
    std::vector<double> degrees(angleCount);
    for (unsigned int j = 0; j < angleCount; ++j) {
        cosines[j] = static_cast<float>(std::cos(j * pi / (angleCount - 1)));
        degrees[j] = static_cast<double>(j) / (angleCount - 1) * 180.0;
    }
    m_angular.assign(angleCount, Table{});

    const RendererControl none;
    const RendererControl& control = data.rendererControl() ? *data.rendererControl() : none;
    bool complete = true;
    if (ThreadPool* pool = data.threadPool()) {
        // Every slice writes only its own table indices: no lock is needed,
        // and the tables are read only after every job has finished.
        std::vector<unsigned long long> jobs;
        jobs.reserve(binCount / sliceBins);
        for (unsigned long long off = 0; off < binCount; off += sliceBins)
            jobs.push_back(pool->enqueue(&MieMedium::prepareWavelengthSlice, this, control, cosines, off,
                                         off + sliceBins - 1));
        for (unsigned long long id : jobs)
            complete = pool->syncJob(id) && complete;
    } else {
        for (unsigned long long off = 0; off < binCount && complete; off += sliceBins)
            complete = prepareWavelengthSlice(control, cosines, off, off + sliceBins - 1);
    }

    // The phase distribution is the scattering-weighted mean over the
    // wavelengths. Where nothing scatters at any wavelength (no colloids, or
    // colloids that scatter nothing) it stays the uniform one, which keeps
    // every density finite.
    bool scatters = false;
    for (float g : m_scattering)
        scatters = scatters || g > 0.f;
    m_scatters = scatters;
    m_phase = TableDistribution1DEx();
    if (complete && scatters) {
        static_assert(std::is_same_v<Table, SpectrumBuffer>, "the angular rows are spectrum buffers");
        TableDistribution1DEx phase = AngularSpectrum::buildDistribution(
            data, AngularSpectrum::resampleSpectrumBufferAngles(degrees, AngularSpectrum::Cos, m_angular));
        if (phase.totalIntegral() > 0.0 && std::isfinite(phase.totalIntegral()))
            m_phase = std::move(phase);
    }
    m_angular.clear();
    m_angular.shrink_to_fit();
    // A stop leaves bins unevaluated: the tables are not the medium's, so
    // the preparation does not succeed.
    return complete;
}

bool MieMedium::prepareWavelengthSlice(const RendererControl& control, const std::vector<float>& cosines,
                                       unsigned long long first, unsigned long long last) const
{
    for (unsigned long long i = first; i <= last && i < binCount; ++i) {
        if (control.stopRequested())
            return false;
        const unsigned int w = binCentre(static_cast<unsigned int>(i));
        const float lambda = static_cast<float>(m_lo + (static_cast<double>(m_hi) - m_lo) * w * 0x1p-32);
        float n = m_host->n(w);
        const float a = m_host->a(w);
        float f = a, g = 0.f;
        if (!m_colloids.empty()) {
            // The host fills what the particles leave; the particles add
            // their extinction, of which the scattered part is taken out
            // again below, leaving the host's and the particles' absorption.
            f = a * volumeDensity();
            for (const Colloid* c : m_colloids) {
                const ColloidProperties p = c->getColloidProperties(*m_host, lambda, cosines);
                if (p.bulk > 0.f)
                    n += p.bulk;
                g = static_cast<float>(static_cast<double>(g) + static_cast<double>(p.scattering) * 1e6);
                f = static_cast<float>(static_cast<double>(f) + static_cast<double>(p.extinction) * 1e6);
                for (unsigned int j = 0; j < angleCount && j < p.phase.size(); ++j)
                    m_angular[j][i] = static_cast<float>(static_cast<double>(m_angular[j][i]) +
                                                         static_cast<double>(p.scattering * p.phase[j]) * 1e6);
            }
            f -= g;
        }
        m_index[i] = n;
        m_scattering[i] = g;
        m_absorption[i] = (std::isnan(a) || std::isnan(f)) ? f : std::max(a, f);
        // A bin that scatters nothing keeps zero phase values: it is never
        // chosen for a scattering event and weighs nothing in the mean.
        if (g != 0.f)
            for (unsigned int j = 0; j < angleCount; ++j)
                m_angular[j][i] /= g;
    }
    return true;
}

float MieMedium::volumeDensity() const
{
    float v = 1.f;
    for (const Colloid* c : m_colloids)
        v -= c->getDensity();
    return v;
}

float MieMedium::k(unsigned int w) const
{
    const float lambda = static_cast<float>(m_lo + (static_cast<double>(m_hi) - m_lo) * w * 0x1p-32);
    return (lambda * m_absorption[binOf(w)]) * invFourPi;
}

SSVec MieMedium::packedK(unsigned int code) const
{
    return (packedA(code) * SSVec::packetWavelengths(code, m_lo, m_hi)) * invFourPi;
}

float MieMedium::average(const Table& t)
{
    float sum = 0.f;
    for (float v : t)
        sum += v;
    return sum * 0x1p-10f;
}

bool MieMedium::leadLaneOnly(unsigned int code, SSVec* oneHot) const
{
    const SSVec s = row(m_scattering, code);
    if (!(s.hmax() > s.hmin()))
        return false;
    *oneHot = SSVec(0.f);
    oneHot->setLane(static_cast<int>(code >> 29), 1.f);
    return true;
}

float MieMedium::scatterProbaDensity(unsigned int code) const
{
    const SSVec s = row(m_scattering, code);
    const float lo = s.hmin(), hi = s.hmax();
    if (hi > lo)
        return s[static_cast<int>(code >> 29)];
    return (lo + hi) * 0.5f;
}

void MieMedium::attenuate(StokesVectors* sv, float d) const
{
    if (!(d >= 0.f) || !(std::fabs(d) <= std::numeric_limits<float>::max())) {
        sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
        return;
    }
    const unsigned int code = sv->wavelengthCode;
    const SSVec sigma = packedA(code & 0x1FFFFFFFu) + row(m_scattering, code);
    SSVec oneHot;
    if (leadLaneOnly(code, &oneHot)) {
        sv->multiply(oneHot);
        sv->spectralFactor *= oneHot;
    }
    sv->multiply(SSVec::absorb(sigma, d));
}

MieMedium::Vec3f MieMedium::sampleScatterPdf(AbstractSampler* sampler, const Vec3f& v, unsigned int) const
{
    const Vec3f s = sampler->sampleUnitSphereF();
    const float sv = s.x * v.x + s.y * v.y + s.z * v.z;
    Vec3f t(s.x - sv * v.x, s.y - sv * v.y, s.z - sv * v.z);
    const float u = std::min(std::max((1.f - sv) * 0.5f, 0.f), 1.f);
    float pdf = 0.f, fraction = 0.f;
    unsigned segment = 0;
    const float x = m_phase.sampleBilinear(u, &pdf, &segment, &fraction);
    const float mu = 2.f * x - 1.f;
    const float r = std::sqrt(1.f - std::min(mu * mu, 1.f));
    const float len = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
    if (len > 0.f)
        t = Vec3f(t.x / len, t.y / len, t.z / len);
    return Vec3f(r * t.x - mu * v.x, r * t.y - mu * v.y, r * t.z - mu * v.z);
}

float MieMedium::scatterPdf(const Vec3f& a, const Vec3f& b, unsigned int) const
{
    const float c = a.x * b.x + a.y * b.y + a.z * b.z;
    return m_phase.pdf((1.f - c) * 0.5f) * invFourPi;
}

void MieMedium::multiplyScatterVbsdf(StokesVectors* sv, const Vec3f& kL, const Vec3f& kE) const
{
    sv->multiplyDepolarized(scatterPdf(kL, kE, 0u));
    sv->multiply(row(m_scattering, sv->wavelengthCode));
}

void MieMedium::multDispersionPdfRatios(StokesVectors* sv, unsigned int code) const
{
    SSVec oneHot;
    if (leadLaneOnly(code, &oneHot))
        sv->spectralFactor *= oneHot;
}

void MieMedium::multPassthroughSlaveWlFactors(StokesVectors* sv, float, unsigned int code) const
{
    SSVec oneHot;
    if (leadLaneOnly(code, &oneHot)) {
        sv->spectralFactor *= oneHot;
        sv->multiply(oneHot);
    }
}
