#pragma once

#include <cmath>
#include <memory>

#include "geometries/mesh.h"

// A tessellated unit sphere: rings + 1 circles of segments vertices from pole
// to pole, each with its position as normal, and two triangles per cell.
inline std::shared_ptr<Mesh> tessellatedUnitSphere(int rings, int segments)
{
    auto mesh = std::make_shared<Mesh>();
    const double pi = 3.14159265358979323846;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            double th = pi * r / rings, ph = 2 * pi * s / segments;
            GableMath::Vec3<double> p(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
            mesh->addVertex(p);
            mesh->addNormal(GableMath::Vec3<float>(p));
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            int a = r * segments + s, b = r * segments + (s + 1) % segments;
            TriIndex t1(a, a + segments, b), t2(b, a + segments, b + segments);
            mesh->addTriangle(0, t1, t1, t1);
            mesh->addTriangle(0, t2, t2, t2);
        }
    return mesh;
}
