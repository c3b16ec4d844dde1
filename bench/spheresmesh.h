#pragma once

// The geometry of the benchmarks' "spheres" scene: 20 x 20 UV spheres of
// radius 0.4 m on a 1 m grid, centred at (i - 9.5, 0.45, k - 9.5), each of
// 25 rings by 50 segments (26 rows of 50 vertices from pole to pole, both
// poles repeated per segment, so the pole rows' triangles have one vertex
// pair in common: 2500 triangles a sphere, 100 of them of no area). The
// vertices are handed out in double, the triangles as index triples, in the
// order both the render benchmark's document and the Embree replay use.

#include <cmath>

namespace bench
{

template <class Vertex, class Triangle>
void forEachSpheresElement(Vertex&& vertex, Triangle&& triangle)
{
    constexpr int grid = 20, rings = 25, segments = 50;
    constexpr double radius = 0.4, pi = 3.14159265358979323846;
    for (int i = 0; i < grid; ++i)
        for (int k = 0; k < grid; ++k) {
            const double cx = i - grid / 2 + 0.5, cy = 0.45, cz = k - grid / 2 + 0.5;
            for (int r = 0; r <= rings; ++r) {
                const double theta = pi * r / rings;
                for (int j = 0; j < segments; ++j) {
                    const double phi = 2 * pi * j / segments;
                    vertex(cx + radius * std::sin(theta) * std::cos(phi), cy + radius * std::cos(theta),
                           cz + radius * std::sin(theta) * std::sin(phi));
                }
            }
        }
    constexpr unsigned perSphere = (rings + 1) * segments;
    for (unsigned sphere = 0; sphere < grid * grid; ++sphere)
        for (unsigned r = 0; r < rings; ++r)
            for (unsigned j = 0; j < segments; ++j) {
                const unsigned a = sphere * perSphere + r * segments + j;
                const unsigned b = sphere * perSphere + r * segments + (j + 1) % segments;
                const unsigned c = a + segments, d = b + segments;
                triangle(a, c, b);
                triangle(b, c, d);
            }
}

} // namespace bench
