#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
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

// The integrals of f(x, y) = {a, b} over the sensor weighted by the share of
// each point's sample that pixel (i, j) of a width x height image over the
// rectangle r takes under the bilinear filter (a tent over the pixel and half
// its neighbours, the full sample within half a pixel of the image's border),
// by a midpoint sum with n (even, so that the cells meet the image's border)
// points per pixel along each axis; rows run from the top.
template <class F>
std::array<double, 2> bilinearFootprintSum(const AbstractCamInstrument::Rect& r, int i, int j, int width, int height,
                                           int n, F f)
{
    const auto tent = [](double t, int k, int count) {
        if ((k == 0 && t < 0.5) || (k == count - 1 && t > count - 0.5))
            return 1.0;
        return std::max(0.0, 1.0 - std::abs(t - (k + 0.5)));
    };
    const double sx = (double(r.xmax) - r.xmin) / width, sy = (double(r.ymax) - r.ymin) / height;
    std::array<double, 2> sum{0.0, 0.0};
    for (int a = 0; a < 2 * n; ++a) {
        const double t = i - 0.5 + (a + 0.5) / n;
        if (t < 0.0 || t > width)
            continue;
        const double kx = tent(t, i, width);
        for (int b = 0; b < 2 * n; ++b) {
            const double u = j - 0.5 + (b + 0.5) / n;
            if (u < 0.0 || u > height)
                continue;
            const double k = kx * tent(u, j, height) * sx * sy / (double(n) * n);
            const auto v = f(r.xmin + sx * t, r.ymax - sy * u);
            sum[0] += k * v[0];
            sum[1] += k * v[1];
        }
    }
    return sum;
}

// The curved projections of the standard and fisheye cameras: the image
// circle's radius over f, and the sensor's exposure per unit response
// (1 / gain) at radius u = r / f.
struct CurvedProjection
{
    const char* projection;
    double R;
    double (*exposure)(double u);
};
inline const std::array<CurvedProjection, 4>& curvedProjections()
{
    static const std::array<CurvedProjection, 4> laws = {{
        {"equisolid", std::sqrt(2.0), [](double u) { return 1.0 - u * u / 2.0; }},
        {"orthographic", 1.0, [](double) { return 1.0; }},
        {"equidistant", std::numbers::pi / 2.0,
         [](double u) { return u > 0.0 ? std::cos(u) * std::sin(u) / u : 1.0; }},
        {"stereographic", 2.0,
         [](double u) {
             const double c = (4.0 - u * u) / (4.0 + u * u);
             return (1.0 + c) * (1.0 + c) * c / 4.0;
         }},
    }};
    return laws;
}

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
