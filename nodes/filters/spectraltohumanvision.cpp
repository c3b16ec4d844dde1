/*
 * Converts a spectral result to X, Y and Z channels as seen under a chosen state of the eye. The
 * parameter setters store that state and keep a time factor up to date, which gainSensitivity()
 * combines with the base sensitivities or replaces by a decline with age. filter() checks the
 * result and passes it, or a host version of it, to convert(), which scales the spectral weights
 * by those gains, sums the channels of each pixel into three cone-based values and one rod value,
 * and mixes them according to the luminance range. Reading all inputs of a pixel before writing it
 * is what allows the work to be done in place.
 */
#include "nodes/filters/spectraltohumanvision.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/preparedata.h"
#include "gabletypes/gablelog.h"
#include "nodes/filters/filtertools.h"
#include "nodes/filters/spectralweights.h"
#include "nodes/spectra/abstractspectrum.h"
#include "nodes/spectra/basespectra.h"
#include "platform/numeric.h"

// The keys are looked up by exact float equality, so a level between two entries is not
// interpolated; setIlluminance() refuses it.
const std::map<float, std::map<std::string, float>> SpectralToHumanVisionFilter::ILLUMINANCE_MAP = {
    {0.01f, {{"alpha", 0.f}, {"beta", 0.829f}, {"lE", 0.02f}, {"mE", 0.017f}, {"aE", -0.033f}, {"bE", 0.075f}}},
    {0.1f, {{"alpha", 0.042f}, {"beta", 0.722f}, {"lE", 0.049f}, {"mE", 0.042f}, {"aE", -0.028f}, {"bE", 0.063f}}},
    {1.f, {{"alpha", 0.222f}, {"beta", 0.512f}, {"lE", 0.188f}, {"mE", 0.132f}, {"aE", -0.014f}, {"bE", 0.094f}}},
    {10.f, {{"alpha", 0.356f}, {"beta", 0.312f}, {"lE", 0.409f}, {"mE", 0.307f}, {"aE", 0.006f}, {"bE", 0.107f}}},
    {100.f, {{"alpha", 0.735f}, {"beta", 0.07f}, {"lE", 0.748f}, {"mE", 0.689f}, {"aE", 0.015f}, {"bE", 0.073f}}},
    {1000.f, {{"alpha", 1.f}, {"beta", 0.f}, {"lE", 1.f}, {"mE", 1.f}, {"aE", 0.f}, {"bE", 0.f}}},
};

namespace {

// The position of a name is the value of its enumerator: the setters cast the index found here
// straight to Environement or LumRange, so both orders must change together.
const std::vector<std::string> kEnvironementNames = {"no time adaptation", "light adaptation", "dark adaptation"};
const std::vector<std::string> kLuminanceNames = {"scotopic", "mesopic", "photopic"};
const std::vector<std::string> kIlluminanceNames = {"0.01", "0.1", "1", "10", "100", "1000"};

int indexOf(const std::vector<std::string>& names, const std::string& text)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == text)
            return static_cast<int>(i);
    return -1;
}

} // namespace

void SpectralToHumanVisionFilter::declareParameters(Declaration& d)
{
    using F = SpectralToHumanVisionFilter;
    // The conditional lists follow the order of the choices: age counts only without time
    // adaptation and time only with it, as in gainSensitivity().
    d.customValue(Parameter(Parameter::Choice_t{}, "time_adaptation", 0, kEnvironementNames),
                  [](const F& f, Parameter& p) { p.assignChoiceIndex(f.environement); },
                  [](F& f, const GableTypes::Value& v) {
                      const int i = indexOf(kEnvironementNames, v.toString(nullptr, 0, "\n"));
                      if (i < 0)
                          return false;
                      f.setEnvironement(static_cast<Environement>(i));
                      return true;
                  })
        .conditional({{"luminance", "age"}, {"luminance", "time"}, {"luminance", "time"}});
    d.customValue(Parameter(Parameter::Choice_t{}, "luminance", 2, kLuminanceNames),
                  [](const F& f, Parameter& p) { p.assignChoiceIndex(f.luminance); },
                  [](F& f, const GableTypes::Value& v) {
                      const int i = indexOf(kLuminanceNames, v.toString(nullptr, 0, "\n"));
                      if (i < 0)
                          return false;
                      f.luminance = static_cast<LumRange>(i);
                      return true;
                  })
        .conditional({{}, {"illuminance"}, {}});
    d.customValue(Parameter(Parameter::Choice_t{}, "illuminance", 3, kIlluminanceNames),
                  [](const F& f, Parameter& p) {
                      // Index 3 is "10", the level convert() also falls back to when the field
                      // holds a value that is not tabulated.
                      int index = 3;
                      for (size_t i = 0; i < kIlluminanceNames.size(); ++i)
                          if (platform::strtofC(kIlluminanceNames[i].c_str(), nullptr) == f.illuminance)
                              index = static_cast<int>(i);
                      p.assignChoiceIndex(index);
                  },
                  [](F& f, const GableTypes::Value& v) { return f.setIlluminance(v.toString(nullptr, 0, "\n")); });
    d.customValue(Parameter(Parameter::Integer_t{}, "age", 20, 0, 120),
                  [](const F& f, Parameter& p) { p.assignInt(static_cast<int32_t>(f.age)); },
                  [](F& f, const GableTypes::Value& v) {
                      bool ok = false;
                      const unsigned int a = v.toNumber<unsigned int>(&ok, 0u);
                      f.age = a > 120u ? 120u : a;
                      return ok;
                  });
    d.customValue(Parameter(Parameter::Integer_t{}, "time", 1200, 0, 1200),
                  [](const F& f, Parameter& p) { p.assignInt(static_cast<int32_t>(std::lround(f.time * 60.f))); },
                  [](F& f, const GableTypes::Value& v) {
                      bool ok = false;
                      const unsigned int s = v.toNumber<unsigned int>(&ok, 0u);
                      // The parameter is in seconds and the field in minutes: 90 is stored as 1.5,
                      // and anything above 1200 becomes 20. Going through setTime() also refreshes
                      // the time factor.
                      f.setTime(static_cast<float>(s > 1200u ? 1200u : s) / 60.f);
                      return ok;
                  });
}

bool SpectralToHumanVisionFilter::setIlluminance(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const float value = platform::strtofC(begin, &end);
    // end equals begin when no number was read. The finite test matters for NaN: it orders neither
    // before nor after any key, so find() would take it for the first entry.
    if (end == begin || !std::isfinite(value))
        return false;
    // Only the tabulated levels have coefficients.
    if (ILLUMINANCE_MAP.find(value) == ILLUMINANCE_MAP.end())
        return false;
    illuminance = value;
    return true;
}

// Without time adaptation, the gain drops by a factor of 10^loss per full decade of age above 20.
// At age 45, n is 4 - 2 = 2, so the photopic gain is 683 / 10^0.08, about 568, and the scotopic
// one 1700 / 10^0.16, about 1176. Ages 20 to 29 give n = 0 and the plain base.
double SpectralToHumanVisionFilter::gainSensitivity(LumRange range) const
{
    float base = 0.f, loss = 0.f;
    if (range == Scotopic) {
        base = SCOTOPIC_BASE_SENSITIVITY;
        loss = SCOTOPIC_DECREASED;
    } else if (range == Photopic) {
        base = PHOTOPIC_BASE_SENSITIVITY;
        loss = PHOTOPIC_DECREASED;
    } else {
        return 1.0;
    }
    // Below 20, n would be negative and raise the gain above the base, so those ages use the base
    // itself, times a factor that is 1 without time adaptation. With time adaptation the age is
    // ignored.
    if (age < 20 || environement != NoTimeAdaptation)
        return static_cast<double>(base * timeAdaptationFactor);
    const int n = static_cast<int>(age / 10) - 2;
    return static_cast<double>(base) / std::pow(std::pow(10.0, static_cast<double>(loss)), n);
}

// The factor depends on both environement and time, so both setters recompute it; writing either
// field directly leaves the old factor in use.
void SpectralToHumanVisionFilter::setEnvironement(Environement e)
{
    environement = e;
    computeTimeAdaptationFactor();
}

void SpectralToHumanVisionFilter::setTime(float minutes)
{
    time = minutes;
    computeTimeAdaptationFactor();
}

void SpectralToHumanVisionFilter::computeTimeAdaptationFactor()
{
    const double t = time;
    double f = 1.0;
    // Exactly 0 is a case of its own, as the formula would approach about 3.56 there. The cosine
    // lets the factor dip below 1 on the way: at 1 minute it is about 0.78.
    if (environement == LightAdaptation) {
        if (t == 0.0)
            f = 1000.0;
        else if (t > 12.0)
            f = 1.0;
        else
            f = 1.0 + 2.6 * std::exp(-t / 1.75) * std::cos(1.55 * std::pow(t, 0.235) + 0.171);
    } else if (environement == DarkAdaptation) {
        // The curve rises from 0 through 0.5 at 13.6 minutes. The branch for 0 gives the formula's
        // limit without raising zero to a negative power.
        if (t == 0.0)
            f = 0.0;
        else if (t > 19.5)
            f = 1.0;
        else
            f = 1.0 / (1.0 + std::pow(t / 13.6, -8.94));
    }
    timeAdaptationFactor = static_cast<float>(f);
}

bool SpectralToHumanVisionFilter::filter(ImageBuffer* result, int, bool) const
{
    if (!result)
        return false;
    if (result->channelInfos.size() < 3) {
        GABLE_LOG_WARN("Spectral to Human Vision filter : at least 3 channels needed. Filter failed.");
        return false;
    }
    if (SpectralWeights::wavelengthMap(*result).size() < 2) {
        GABLE_LOG_WARN("Spectral to Human Vision filter : at least 2 input wavelengths needed. Filter failed.");
        return false;
    }
    if (result->dummy)
        return convert(result);
    return FilterTools::onHost(result, [this](ImageBuffer* r) { return convert(r); });
}

bool SpectralToHumanVisionFilter::convert(ImageBuffer* buffer) const
{
    // The map is built again from the buffer at hand, which need not be the object that filter()
    // checked.
    const SpectralWeights::WavelengthMap map = SpectralWeights::wavelengthMap(*buffer);
    const size_t n = buffer->channelInfos.size();
    const double kp = gainSensitivity(Photopic);
    const double ks = gainSensitivity(Scotopic);
    const auto context = PrepareData::prepareNode(map.begin()->first, map.rbegin()->first);
    // The order fixes the columns of the weights: 0 to 2 are the cone-based X, Y and Z and take
    // the photopic gain, 3 is the rod response and takes the scotopic one.
    const std::vector<std::shared_ptr<AbstractSpectrum const>> curves = {
        context->commonSpectrum(BaseSpectra::XBar), context->commonSpectrum(BaseSpectra::YBar),
        context->commonSpectrum(BaseSpectra::ZBar), context->commonSpectrum(BaseSpectra::ScotopicYBar)};
    for (const auto& c : curves)
        if (!c) {
            GABLE_LOG_WARN("Spectral to Human Vision filter : no base spectra. Filter failed.");
            return false;
        }
    std::vector<std::vector<float>> w = SpectralWeights::hatWeights(map, n, *context, curves);
    for (auto& row : w) {
        for (int j = 0; j < 3; ++j)
            row[j] = static_cast<float>(kp * row[j]);
        row[3] = static_cast<float>(ks * row[3]);
    }
    buffer->removeNoiseInfo();
    if (!buffer->dummy) {
        const auto& coefs = ILLUMINANCE_MAP.count(illuminance) ? ILLUMINANCE_MAP.at(illuminance)
                                                                 : ILLUMINANCE_MAP.at(10.f);
        const float alpha = coefs.at("alpha"), beta = coefs.at("beta"), lE = coefs.at("lE"), mE = coefs.at("mE"),
                    aE = coefs.at("aE"), bE = coefs.at("bE");
        // The mesopic model raises the rod signal to the power 0.77, so its result depends on the
        // absolute level. The sums are multiplied by the gain before the model and divided by it
        // afterwards; only in the linear terms does it cancel out.
        const float q = static_cast<float>(buffer->gain);
        const float whiteLM = L_PERFECT_WHITE + M_PERFECT_WHITE;
        const ImageBuffer& source = *buffer;
        std::vector<const float*> in(n);
        for (int y = 0; y < buffer->height; ++y) {
            // Channels 0 to 2 are inputs as well. Their writable rows are taken first, since that
            // may move a channel to new storage and leave read pointers fetched earlier on the old
            // one.
            float* out[3] = {buffer->line(0, y), buffer->line(1, y), buffer->line(2, y)};
            for (size_t k = 0; k < n; ++k)
                in[k] = source.line(static_cast<int>(k), y);
            if (!out[0] || !out[1] || !out[2])
                continue;
            for (int x = 0; x < buffer->width; ++x) {
                // All four sums are finished before out is written at x, because that write
                // destroys three of the inputs. A channel without a row counts as zero.
                float sx = 0.f, sy = 0.f, sz = 0.f, sr = 0.f;
                for (size_t k = 0; k < n; ++k) {
                    if (!in[k])
                        continue;
                    const float v = in[k][x];
                    sx = std::fma(v, w[k][0], sx);
                    sy = std::fma(v, w[k][1], sy);
                    sz = std::fma(v, w[k][2], sz);
                    sr = std::fma(v, w[k][3], sr);
                }
                if (luminance == Scotopic) {
                    out[0][x] = out[1][x] = out[2][x] = sr;
                } else if (luminance == Photopic) {
                    out[0][x] = sx;
                    out[1][x] = sy;
                    out[2][x] = sz;
                } else {
                    // l + m comes to nearly yq, as the X and Z terms cancel. At 1000 lux alpha, lE
                    // and mE are 1 and the other coefficients 0, so the rods drop out: a is 0.01 *
                    // (l + m) / whiteLM, about 1.37 * yq. At 0.01 lux alpha is 0 and a comes from
                    // the rods alone.
                    const float xq = q * sx, yq = q * sy, zq = q * sz, rq = q * sr;
                    const float l = 0.15514f * xq + 0.54312f * yq - 0.03286f * zq;
                    const float m = -0.15514f * xq + 0.45684f * yq + 0.03286f * zq;
                    const float s = zq;
                    const float a = alpha * K_PERFECT_WHITE * (l + m) / whiteLM +
                                    beta * K_PRIME_PERFECT_WHITE * std::pow(rq / Y_PRIME_PERFECT_WHITE, GAMMA);
                    const float rg = lE * (l - 2.f * m) + aE * rq;
                    const float yb = mE * (l + m - s) + bE * rq;
                    out[0][x] = (1.00802f * a + 2.1486f * rg - 0.21181f * yb) / q;
                    out[1][x] = a / q;
                    out[2][x] = (a - yb) / q;
                }
            }
        }
    }
    // This drops the channels from 3 on, so it has to follow the loop that reads them. A dummy
    // buffer gets only this new description.
    SpectralWeights::describeXyz(buffer);
    return true;
}
