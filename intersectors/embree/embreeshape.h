#pragma once

#include "geometries/triindex.h"
#include "gabletypes/mat.h"
#include "gabletypes/vec.h"
#include "intersectors/arbor/aabb.h"

#include <string>
#include <vector>

class Instance;

// What the Embree intersector needs of one placed geometry: its kind, its
// data in local space and its placement p·L + T (row vectors). The lists of
// a mesh are referred to, not copied: the triangle list is handed to Embree
// as it is and must stay unchanged while the intersector exists.
struct EmbreeShape
{
    enum Kind { Unsupported, Mesh, Sphere, Cone };

    Kind kind = Unsupported;
    std::string typeName;
    // The hit instance reported for this shape (never dereferenced here).
    Instance* instance = nullptr;
    // The geometry shared by several shapes: instances of one mesh that is
    // not deinstanced share one Embree scene, keyed by this pointer.
    const void* geometryKey = nullptr;

    // Mesh.
    const std::vector<TriIndex>* triangles = nullptr;
    const std::vector<GableMath::Vec3<double>>* vertices = nullptr;
    bool deinstanced = false;

    // Sphere radius; cone radius at z = +1.
    double radius = 1.0;
    float rtop = 1.0f;

    // Placement.
    GableMath::Mat3<double> matrix;
    GableMath::Mat3<float> matrixFloat;
    GableMath::Mat3<float> inverseFloat;
    GableMath::Vec3<double> translation{0.0, 0.0, 0.0};
    // World bounds of the shape.
    AABB<double> bounds;
    // False when the shape stands in world space without a placement.
    bool placed = true;
};
