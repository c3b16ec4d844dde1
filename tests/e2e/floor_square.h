/* The floor of the scene-building hosts (c_scene_host.c, cpp_typed_host.cpp):
 * a unit square mesh with texture coordinates, doubled and lifted by the
 * matrix of its instance, whose material is `material` (a linked material
 * node; the instance stores a copy, the caller keeps its node). */
#pragma once

#include "gablenode_c.h"

/* 1 when the mesh and the instance went into the scene. */
static inline int add_floor_square(gable_scene_t scene, gable_onode_t material)
{
    const double vertices[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    const float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const int32_t triangles[6] = {0, 1, 2, 0, 2, 3};
    gable_geom_t square = gableMesh_create("square", vertices, normals, uvs, 12, triangles, 0, 6);
    if (!gableScene_addGeom(scene, &square, 0))
        return 0;
    gable_instance_t placed = gableInstance_create();
    gableInstance_setGeometryName(placed, "square");
    const double matrix[16] = {2, 0, 0, 0.1, 0, 2, 0, -0.1, 0, 0, 1, 0.25, 0, 0, 0, 1};
    gableInstance_setTransform(placed, matrix);
    gableInstance_setMaterial(placed, &material, 0, 1);
    return gableScene_addInstance(scene, &placed, 0, 0) != 0;
}
