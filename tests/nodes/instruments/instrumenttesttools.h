#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "geometries/mesh.h"
#include "nodes/instruments/abstractcaminstrument.h"
#include "nodes/materials/abstractmaterial.h"

// A sampler of reproducible pseudo-random numbers.
class RandomSampler : public AbstractSampler
{
public:
    explicit RandomSampler(uint32_t seed = 1) : m_rng(seed) {}
    double next() override { return m_dist(m_rng); }
    bool metropolisType() const override { return false; }

protected:
    void nextVectorInternal() override {}

private:
    std::mt19937 m_rng;
    std::uniform_real_distribution<double> m_dist{0.0, 1.0};
};

// Places the sensor rectangles, then prepares the camera with its children
// (the sensor first) as a scene preparation would.
inline bool prepareCamera(const AbstractCamInstrument& cam, const PrepareData& data)
{
    const_cast<AbstractCamInstrument&>(cam).postProcessParameters();
    return cam.prepare(data);
}

using V3 = GableMath::Vec3<float>;

// A material that scatters nothing: receptors select surfaces by it.
class ReceptorTestMaterial : public DeclaredNode<ReceptorTestMaterial, AbstractMaterial>
{
public:
    static constexpr const char* typeNameStatic = "receptortestmaterial";
    using DeclaredNode::DeclaredNode;
    void sampleBrdfPdf(Bounce*, AbstractSampler*) const override {}
    float pdf(const Bounce&, bool) const override { return 0.f; }
    void multiplyBsdf(StokesVectors*, const Bounce&) const override {}
    bool prepareClass(const PrepareData&) const override { return true; }
};

// A w x h rectangle at z = 0 facing +z, starting at x0, texture coordinates
// (0, 0) to (1, 1) over it (one coordinate of the first set): dUV/dS =
// 1 / (w h).
inline std::shared_ptr<Mesh> uvRectangle(double w, double h, double x0 = 0.0)
{
    auto mesh = std::make_shared<Mesh>();
    using V = GableMath::Vec3<double>;
    for (const V& v : {V(x0, 0, 0), V(x0 + w, 0, 0), V(x0 + w, h, 0), V(x0, h, 0)})
        mesh->addVertex(v);
    mesh->addNormal(GableMath::Vec3<float>(0.f, 0.f, 1.f));
    using T = GableMath::Vec2<float>;
    for (const T& t : {T(0.f, 0.f), T(1.f, 0.f), T(1.f, 1.f), T(0.f, 1.f)})
        mesh->addUvs({t});
    const TriIndex n(0, 0, 0);
    mesh->addTriangle(0, TriIndex(0, 1, 2), n, TriIndex(0, 1, 2));
    mesh->addTriangle(0, TriIndex(0, 2, 3), n, TriIndex(0, 2, 3));
    return mesh;
}

// Finds material links among the given materials by their names; nothing
// for other classes or names.
inline LinkResolver materialResolver(std::vector<std::shared_ptr<const AbstractSceneNode>> materials)
{
    LinkResolver r;
    r.lookup = [materials](const std::string& cls, const std::string& name) -> std::shared_ptr<AbstractSceneNode const> {
        if (cls != "material")
            return nullptr;
        for (const auto& m : materials)
            if (m->name() == name)
                return m;
        return nullptr;
    };
    return r;
}
