#pragma once

#include <cmath>
#include <memory>
#include <vector>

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

// A closed tessellated sphere appended to raw lists: a vertex at each pole,
// rings - 1 circles of segments vertices between them, and every edge shared
// by two triangles (no degenerate triangles at the poles).
template <class Triangle>
inline void appendTessellatedSphere(std::vector<GableMath::Vec3<double>>& vertices, std::vector<Triangle>& triangles,
                                    const GableMath::Vec3<double>& centre, double radius, int rings, int segments)
{
    const double pi = 3.14159265358979323846;
    const int base = static_cast<int>(vertices.size());
    vertices.push_back(centre + GableMath::Vec3<double>(0, 0, -radius));
    for (int r = 1; r < rings; ++r) {
        const double th = pi * r / rings - pi / 2;
        for (int k = 0; k < segments; ++k) {
            const double ph = 2 * pi * k / segments;
            vertices.push_back(centre + GableMath::Vec3<double>(radius * std::cos(th) * std::cos(ph),
                                                                radius * std::cos(th) * std::sin(ph),
                                                                radius * std::sin(th)));
        }
    }
    vertices.push_back(centre + GableMath::Vec3<double>(0, 0, radius));
    auto at = [base, segments](int r, int k) { return base + 1 + (r - 1) * segments + (k % segments); };
    const int top = static_cast<int>(vertices.size()) - 1;
    for (int k = 0; k < segments; ++k)
        triangles.emplace_back(base, at(1, k + 1), at(1, k));
    for (int r = 1; r < rings - 1; ++r)
        for (int k = 0; k < segments; ++k) {
            triangles.emplace_back(at(r, k), at(r, k + 1), at(r + 1, k + 1));
            triangles.emplace_back(at(r, k), at(r + 1, k + 1), at(r + 1, k));
        }
    for (int k = 0; k < segments; ++k)
        triangles.emplace_back(at(rings - 1, k), at(rings - 1, k + 1), top);
}
