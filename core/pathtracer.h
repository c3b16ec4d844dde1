#pragma once

#include "core/abstracttracer.h"
#include "core/bounce.h"
#include "core/lightpointemission.h"
#include "core/mediumtracker.h"
#include "core/scene.h"
#include "core/stokesvectors.h"
#include "nodes/instruments/abstractinstrument.h"

class AbstractSampler;
class LightSample;
class Scene;

// The unidirectional estimator: an eye path from the instrument through the
// scene, emission collected where the path hits light sources, every
// scattering vertex connected to one light-source point chosen per estimate
// (next-event estimation) and, when the instrument asks for it, that light
// point connected straight to the instrument. Emission hits and connections
// are weighted against each other with the balance heuristic. Media are
// crossed by free-flight sampling, surfaces that let light pass are crossed
// without ending the segment, and paths are shortened by a roulette on the
// vertices' decay.
//
// samples[0] collects the connections, samples[1] the direct instrument
// connection when there is one, and every emission hit opens a sample of its
// own (each keeps its own environment direction). Eye-path samples land on
// the eye ray's image point, the direct connection on the light point's.
// The caller's array holds sampleCapacity samples; emission hits beyond it
// are added to samples[0] instead of being written past the array.
//
// One tracer per render thread: it allocates nothing during an estimate.
class PathTracerEnhanced : public AbstractTracer
{
public:
    // The number of light samples the render loops hand to estimateRadiance.
    static constexpr int sampleCapacity = 2048;

    // maxPathDepth: the most eye-path vertices, the instrument's included.
    // receptorCount x lightChannelCount must be the light samples'
    // receptorCount. trackUnpolarisedLight: the tracer's Stokes sets work
    // on intensities alone while nothing has polarised their light (the
    // same answers; off, they always carry Q, U and V).
    PathTracerEnhanced(AbstractSampler* s, const Scene* scene, unsigned maxPathDepth, unsigned long long receptorCount,
                       unsigned long long lightChannelCount, bool trackUnpolarisedLight = true);
    ~PathTracerEnhanced() override;

    int estimateRadiance(LightSample* samples) override;
    void setSampler(AbstractSampler* s) override { sampler = s; }
    void setDebugOutputMode(bool) override {}

    // The roulette factor of a vertex of decay d at depth: 1 for the first two
    // scattering vertices (when d > 0), else d * 0.99.
    static float decay(float d, unsigned depth);

private:
    // samples[count] zeroed with samples[0]'s wavelengths, placed at
    // imagePoint, receiving eye x lightStokes; returns the new count.
    int newSample(LightSample* samples, int count, const StokesVectors& eye, const GableMath::Vec3<float>& imagePoint,
                  const GableMath::Vec3<float>& envDir);
    // Completes the light point of the estimate where it waits (its
    // direction, its density), and samples[0]'s environment direction with
    // it.
    void settleLightPoint(LightSample* samples);

    AbstractSampler* sampler;
    const Scene* scene;
    MediumTracker mediumTracker;
    unsigned maxPathDepth;
    StokesVectors lightStokes;
    StokesVectors eyeStokes;
    StokesVectors connectionStokes;
    Bounce eyeVertices[2];
    Bounce connectionVertex;
    Bounce lightVertex;
    // The light point's emission, prepared once per estimate for its
    // connections.
    LightPointEmission lightEmission;
    // What the light point of the estimate leaves for its first use.
    Scene::PendingLightPoint lightPending;
    InstrumentSample instrumentSample;
};
