#pragma once

#include <string>

#include "nodes/bsdfs/abstractbsdf.h"

class AngularSpectrum;

// A reflection lobe around the mirror direction (type "lobe"): the value is
// the angular spectrum "lobe" at the cosine between the outgoing direction
// and the mirror image of the incoming one, over pi; it reflects only and
// depolarises. Such a lobe need not conserve energy, so preparation
// estimates its directional albedo at 101 incidences, logs the largest, and
// decay answers with it.
class LobeBsdf : public DeclaredNode<LobeBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "lobe";

    explicit LobeBsdf(const std::string& name);
    LobeBsdf(const LobeBsdf& other) = default;

    // Binds the lobe and estimates the albedo; false (silently) without it.
    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    // The estimated maximum albedo, whatever the vertex.
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;

    // The cosine between b and the mirror image of a about the normal.
    static float mirrorCosine(const Vec3f& a, const Vec3f& b) { return a.z * b.z - a.x * b.x - a.y * b.y; }

    // Non-owning; null until prepared.
    mutable const AngularSpectrum* lobe = nullptr;
    mutable float maxAlbedo = 0.f;

private:
    void estimateAlbedo(const PrepareData& data) const;
};
