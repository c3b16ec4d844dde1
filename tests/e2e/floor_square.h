/* The floor of the scene-building hosts (c_scene_host.c, cpp_typed_host.cpp):
 * a unit square mesh with texture coordinates, doubled and lifted by the
 * matrix of its instance, whose material is `material` (a linked material
 * node; the instance stores a copy, the caller keeps its node). */
#pragma once

#include "gablenode_c.h"

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* The sky's spectrum: a table of wavelengths (m) and relative values. */
static const double sky_table[3][2] = {{3.8e-7, 1.0}, {5.8e-7, 2.0}, {7.8e-7, 0.5}};

/* A new tabulated spectrum "spectrum" of sky_table, through the table
   family; null when a value was refused. */
static inline gable_onode_t tabulated_sky_spectrum(void)
{
    gable_onode_t spectrum = gableNode_create("spectrum", "tabulated", "spectrum");
    gable_tablevalue_t table = gableTableValue_create();
    for (uint32_t row = 0; row < 3; ++row) {
        gable_value_t wl = gableValue_create_double(sky_table[row][0]);
        gable_value_t val = gableValue_create_double(sky_table[row][1]);
        gableTableValue_insert(table, "wl", row, wl);
        gableTableValue_insert(table, "val", row, val);
        gableValue_release(&wl);
        gableValue_release(&val);
    }
    const bool ok = gableNode_setParameter(spectrum, "data", gableValue_create_table(table), true);
    gableTableValue_release(&table);
    if (!ok)
        gableNode_release(&spectrum);
    return spectrum;
}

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
