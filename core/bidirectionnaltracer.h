#pragma once

#include "core/abstracttracer.h"
#include "core/bounce.h"
#include "core/mediumtracker.h"
#include "core/stokesvectors.h"
#include "nodes/instruments/abstractinstrument.h"

#include <cstdint>
#include <vector>

class AbstractSampler;
class LightSample;
class Scene;

// The bidirectional estimator. For every estimate it traces a light path
// from a sampled light point and an eye path from the instrument, and
// combines every admissible pair of sub-paths: the eye path hitting a light
// (no light vertex), light vertices connected to the instrument (one eye
// vertex), the light path hitting the instrument itself (no eye vertex, only
// for instruments that allow it) and connections between every eye vertex
// and every light vertex. Each combination gets its balance-heuristic weight
// from densities recorded per vertex while the two paths are traced, so a
// weight costs one pass over the recorded arrays and nothing is re-evaluated.
//
// samples[0] receives the eye-light connections and the light hits of the
// eye path; every light vertex connected to the instrument and every hit of
// the instrument by the light path opens a sample of its own (it lands on
// another image point). The caller's array holds sampleCapacity samples;
// contributions that would open a sample beyond it are dropped rather than
// written past the array.
//
// One tracer per render thread: all arrays are sized to the depths at
// construction and nothing is allocated during an estimate.
class BidirectionnalTracer : public AbstractTracer
{
public:
    // The number of light samples the render loops hand to estimateRadiance.
    static constexpr int sampleCapacity = 2048;

    // lightDepth: the most light-path vertices; eyeDepth: the most eye-path
    // vertices, the instrument's included. receptorCount x lightChannelCount
    // must be the light samples' receptorCount. trackUnpolarisedLight: the
    // Stokes sets work on intensities alone while nothing has polarised
    // their light (the same answers; off, they always carry Q, U and V).
    BidirectionnalTracer(AbstractSampler* s, const Scene* scene, unsigned lightDepth, unsigned eyeDepth,
                         unsigned long long receptorCount, unsigned long long lightChannelCount,
                         bool trackUnpolarisedLight = true);
    ~BidirectionnalTracer() override;

    int estimateRadiance(LightSample* samples) override;
    void setSampler(AbstractSampler* s) override { sampler = s; }
    void setDebugOutputMode(bool) override {}

    // The roulette factor of a vertex of decay d at depth: 1 for the first two
    // scattering vertices (when d > 0), else d * 0.99.
    static float decay(float d, int depth);

    // The balance-heuristic weight of a strategy of s light vertices and t eye
    // vertices ending at the light-side vertex y and the eye-side vertex z; x
    // is the crossing factor of the connection (1 for hits). Reads the arrays
    // recorded by the last estimate.
    float bidirWeight(int s, int t, const Bounce& y, const Bounce& z, float x) const;

    // --- what the weights read (recorded while tracing) ----------------------
    // Per eye vertex k: the area density with which the eye path produced
    // vertex k from k - 1 (crossing factors included; entry 0 the instrument
    // sample's point density), the factor turning a density at k toward k - 1
    // into an area density at k - 1, the light-path density and decay of
    // vertex k, whether its outgoing direction was not sampled from a density,
    // and its two halting probabilities.
    struct EyeArrays
    {
        LineVector<float> areaPdf;
        LineVector<float> reverseGeometry;
        LineVector<float> reversePdf;
        LineVector<float> reverseDecay;
        LineVector<uint8_t> delta;
        LineVector<float> halt;      // eyeHaltProba
        LineVector<float> otherHalt; // lightHaltProba
    };
    // Per light vertex k, mirrored: reversePdf holds eyePathPdf, reverseDecay
    // eyePathDecay, halt lightHaltProba and otherHalt eyeHaltProba; entry 0 of
    // areaPdf is the light point's lightSourcePdf (+inf when not positive).
    using LightArrays = EyeArrays;

    EyeArrays& eyeArrays() { return eye; }
    LightArrays& lightArrays() { return light; }
    unsigned lightPathDepth() const { return lightDepth; }
    unsigned eyePathDepth() const { return eyeDepth; }
    int minEyeVertices() const { return tMin; }
    bool lightPointToInstrument() const { return s1t1; }

private:
    // Traces the light path into lightVertices and the light arrays; adds
    // the light path's hits on the instrument as new samples. Returns the
    // number of light vertices (at least 1).
    int traceLightPath(LightSample* samples, int* count);
    // One eye segment from prev to next (segment k): crossings of
    // pass-through surfaces and media, the densities of both ends, and the
    // emission when next is a light. Returns the crossing factor, 0 when the
    // path ends.
    float collideSampledThrough(Bounce* prev, Bounce* next, float rr, StokesVectors& E, LightSample& sample0, int k);
    // One light segment, mirrored; hits on the instrument open new samples.
    float collideSampledThroughLight(Bounce* prev, Bounce* next, float rr, StokesVectors& P, LightSample* samples,
                                     int k, int* count);
    // Applies the interface crossing of a vertex to the working medium unit.
    void crossing(const Bounce& b);
    // |a - b|^2, or 1 when either vertex is at infinity (connections then
    // follow the stored direction and no distance applies).
    static float squaredDistance(const Bounce& a, const Bounce& b);
    // The light a connection carries from y, the last of s light vertices,
    // toward c with the strategy's weight w: the light point's emission
    // (s == 1) or the light of the sub-path scattered at y, times the
    // cosine at y over the squared distance.
    void connectionLight(StokesVectors& S, const Bounce& y, const Bounce& c, int s, float w) const;
    // Opens samples[*count] (zeroed with samples[0]'s wavelengths, at the
    // instrument sample's image point) with eye x light times f; false, with
    // nothing written, when the array is full.
    bool newSample(LightSample* samples, int* count, const StokesVectors& eyeSet, const StokesVectors& lightSet,
                   float f);

    AbstractSampler* sampler;
    const Scene* scene;
    const AbstractInstrument* instrument;
    unsigned lightDepth;
    int tMin;
    unsigned eyeDepth;
    bool s1t1;
    // False when the light point of the estimate has no usable density (no
    // light could be sampled): nothing is divided by it then.
    bool lightPointUsable = false;
    StokesVectors eyeStokes;
    StokesVectors connectionStokes;
    StokesVectors lightStokes;
    LineVector<StokesVectors> lightPathStokes;
    Bounce connectionVertex;
    Bounce eyeVertices[2];
    LineVector<Bounce> lightVertices;
    EyeArrays eye;
    LightArrays light;
    MediumTracker mediumTracker;
    InstrumentSample instrumentSample;
};
