#pragma once

/*
 * The flat C API of the scene-node library libgableNode.
 *
 * Objects cross the boundary as opaque handles whose bits are the object's
 * address; a null handle is 0. The library does not validate handles.
 *
 * Ownership:
 *  - owned handles (made by a create, copy or clone function) are released
 *    exactly once with the release function of their family, which takes
 *    the address of the caller's variable and stores null into it;
 *  - borrowed handles (a node's child, a parameter, a raw data block, a
 *    value's colour or table, the content of a scene) stay valid while
 *    their owner lives and the part is not replaced; never release them;
 *  - const char* results are borrowed texts held by the object;
 *  - char* results are character arrays on the C heap (malloc), holding the
 *    text and one terminating zero byte; free them with freeCharArray (or
 *    free);
 *  - arrays of handles are kept by the library per owner until the next
 *    call of the same function for the same owner or the owner's release.
 *
 * Nodes, geometries and instances that a parent, a scene or a material slot
 * holds are kept by the library's shared ownership. Their release functions,
 * and the add functions that would release them (keep not 1), refuse to
 * free such an object: it is never the caller's, whatever handle the caller
 * has. A share (gableShare_*) lets a host hold an object the same way, or
 * watch one and learn when its owner let it go.
 *
 * Diagnostics (a document that cannot be read, a refused parameter or
 * child, a node that cannot be made) go to the library's log, which a host
 * reads through gableNode_addLogMessageCallbackSink.
 *
 * Calls must be serialised by the caller: nothing here takes a lock.
 */

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(GABLE_NODE_BUILDING_API)
#define GABLE_NODE_C_API __attribute__((visibility("default")))
#else
#define GABLE_NODE_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct gable_onode* gable_onode_t;
typedef struct gable_parameter* gable_parameter_t;
typedef struct gable_value* gable_value_t;
typedef struct gable_tablevalue* gable_tablevalue_t;
typedef struct gable_tricolor* gable_tricolor_t;
typedef struct gable_scene* gable_scene_t;
typedef struct gable_geom* gable_geom_t;
typedef struct gable_instance* gable_instance_t;
typedef struct gable_share* gable_share_t;

/* --- character arrays ------------------------------------------------------ */
GABLE_NODE_C_API void freeCharArray(char* array);

/* --- nodes ------------------------------------------------------------------ */
GABLE_NODE_C_API void gableNode_register(void);
/* Adds a sink to the library's log: callback(user, text, message type) for
   every message from debug level up; an empty pattern keeps the default
   line format. */
GABLE_NODE_C_API void gableNode_addLogMessageCallbackSink(void (*callback)(uint64_t, const char*, int),
                                                          uint64_t user, const char* pattern);
GABLE_NODE_C_API gable_onode_t gableNode_create(const char* className, const char* typeName, const char* name);
GABLE_NODE_C_API gable_onode_t gableNode_clone(gable_onode_t node);
GABLE_NODE_C_API gable_onode_t gableNode_copy(gable_onode_t node);
GABLE_NODE_C_API void gableNode_release(gable_onode_t* node);
GABLE_NODE_C_API const char* gableNode_name(gable_onode_t node);
GABLE_NODE_C_API bool gableNode_setName(gable_onode_t node, const char* name);
GABLE_NODE_C_API const char* gableNode_comments(gable_onode_t node);
GABLE_NODE_C_API void gableNode_setComments(gable_onode_t node, const char* comments);
GABLE_NODE_C_API const char* gableNode_className(gable_onode_t node);
GABLE_NODE_C_API const char* gableNode_typeName(gable_onode_t node);
GABLE_NODE_C_API bool gableNode_isVoid(gable_onode_t node);
GABLE_NODE_C_API bool gableNode_isDeleter(gable_onode_t node);
GABLE_NODE_C_API int32_t gableNode_getId(gable_onode_t node);
GABLE_NODE_C_API void gableNode_setId(gable_onode_t node, int32_t id);
GABLE_NODE_C_API gable_onode_t gableNode_parentNode(gable_onode_t node);
GABLE_NODE_C_API bool gableNode_isListType(gable_onode_t node);
GABLE_NODE_C_API const char* gableNode_listClass(gable_onode_t node);
GABLE_NODE_C_API gable_onode_t gableNode_getChild(gable_onode_t node, const char* name);
GABLE_NODE_C_API gable_onode_t gableNode_getListChild(gable_onode_t node, const char* name);
GABLE_NODE_C_API gable_onode_t* gableNode_children(gable_onode_t node, int32_t* count);
GABLE_NODE_C_API gable_onode_t* gableNode_getChildList(gable_onode_t node, int32_t* count);
/* Stores a deep copy of the child in the place of its class and name; null,
   said in the log with the places the parent has, when it has none such. */
GABLE_NODE_C_API gable_onode_t gableNode_setChild(gable_onode_t parent, gable_onode_t child);
GABLE_NODE_C_API gable_parameter_t* gableNode_getParameters(gable_onode_t node, uint32_t* count);
/* Converts the value to the parameter's kind; false, said in the log, for a
   name the node lacks or a value the parameter refuses. A direction (a
   vector parameter kept at unit length, such as a sun's "sunpos" or a
   camera's "forwards") refuses a vector without a finite length above 0
   and keeps the direction it holds. */
GABLE_NODE_C_API bool gableNode_setParameter(gable_onode_t node, const char* name, gable_value_t value, bool release);
GABLE_NODE_C_API uint32_t gableNode_getRawDataSize(gable_onode_t node);
GABLE_NODE_C_API char* gableNode_getRawDataName(gable_onode_t node, uint32_t index);
GABLE_NODE_C_API uint32_t gableNode_getRawDataType(gable_onode_t node, const char* name);
GABLE_NODE_C_API gable_value_t gableNode_getRawDataValue(gable_onode_t node, const char* name);
GABLE_NODE_C_API bool gableNode_setRawDataValue(gable_onode_t node, const char* name, gable_value_t value);
GABLE_NODE_C_API char* gableNode_serialize(gable_onode_t node, bool binary, int32_t* size);
/* Build inputs of the script bindings, written from the registry: one
   binding source per class and "nodes_downcaster.hpp" in the folder (made
   when missing), and the header of typed wrapper classes. */
GABLE_NODE_C_API void gableNode_generatePythonBindings(const char* folder);
GABLE_NODE_C_API void gableNode_generateCppWrapperNodes(const char* path);

/* --- shares --------------------------------------------------------------------
 * A share holds a node, a geometry or an instance (hold true) or watches it
 * (hold false), through the library's shared ownership.
 *  - Holding an owned handle (made by a create, copy or clone function)
 *    takes it over: the object is freed when its last holder (this share, a
 *    copy of it, a parent or a scene) lets it go; its release function no
 *    longer frees it. Holding a borrowed handle keeps the object alive
 *    beside its owner.
 *  - Watching gives null for an object that no shared owner holds (an owned
 *    handle that nothing holds yet: hold it instead).
 *  - gableShare_alive is true while the object exists; always true for a
 *    holding share.
 * The handle itself stays the object's address, to be passed to the other
 * functions while gableShare_alive answers true. */
GABLE_NODE_C_API gable_share_t gableShare_node(gable_onode_t node, bool hold);
GABLE_NODE_C_API gable_share_t gableShare_geometry(gable_geom_t geometry, bool hold);
GABLE_NODE_C_API gable_share_t gableShare_instance(gable_instance_t instance, bool hold);
/* A new share that watches what this one holds or watches; null for null. */
GABLE_NODE_C_API gable_share_t gableShare_watch(gable_share_t share);
GABLE_NODE_C_API bool gableShare_alive(gable_share_t share);
GABLE_NODE_C_API bool gableShare_holds(gable_share_t share);
GABLE_NODE_C_API void gableShare_release(gable_share_t* share);

/* --- parameters (always borrowed) --------------------------------------------- */
GABLE_NODE_C_API const char* gableParameter_name(gable_parameter_t p);
GABLE_NODE_C_API uint32_t gableParameter_type(gable_parameter_t p);
GABLE_NODE_C_API gable_value_t gableParameter_value(gable_parameter_t p);
GABLE_NODE_C_API bool gableParameter_setValue(gable_parameter_t p, gable_value_t value);
GABLE_NODE_C_API gable_parameter_t gableParameter_findRecursive(gable_parameter_t p, const char* name);
GABLE_NODE_C_API bool gableParameter_setValueRecursive(gable_parameter_t p, const char* name, gable_value_t value);
GABLE_NODE_C_API double gableParameter_realValue(gable_parameter_t p);
GABLE_NODE_C_API double gableParameter_realMin(gable_parameter_t p);
GABLE_NODE_C_API double gableParameter_realMax(gable_parameter_t p);
GABLE_NODE_C_API uint32_t gableParameter_realDecimals(gable_parameter_t p);
GABLE_NODE_C_API const char* gableParameter_realUnit(gable_parameter_t p);
GABLE_NODE_C_API bool gableParameter_realIsAutoSteps(gable_parameter_t p);
GABLE_NODE_C_API bool gableParameter_realIsLinSteps(gable_parameter_t p);
GABLE_NODE_C_API bool gableParameter_realIsLogSteps(gable_parameter_t p);
GABLE_NODE_C_API double gableParameter_realLogStepBase(gable_parameter_t p);
GABLE_NODE_C_API double gableParameter_realLogStepRatio(gable_parameter_t p);
GABLE_NODE_C_API double gableParameter_realLinStepIncrement(gable_parameter_t p);
GABLE_NODE_C_API int32_t gableParameter_integerValue(gable_parameter_t p);
GABLE_NODE_C_API int32_t gableParameter_integerMin(gable_parameter_t p);
GABLE_NODE_C_API int32_t gableParameter_integerMax(gable_parameter_t p);
GABLE_NODE_C_API bool gableParameter_boolValue(gable_parameter_t p);
GABLE_NODE_C_API const char* gableParameter_labelValue(gable_parameter_t p);
GABLE_NODE_C_API const char* gableParameter_stringValue(gable_parameter_t p);
GABLE_NODE_C_API const char* gableParameter_pathValue(gable_parameter_t p);
GABLE_NODE_C_API uint64_t gableParameter_pathExtensionSize(gable_parameter_t p);
GABLE_NODE_C_API const char* gableParameter_pathExtension(gable_parameter_t p, uint32_t index);
GABLE_NODE_C_API const float* gableParameter_vectorValue(gable_parameter_t p);
GABLE_NODE_C_API bool gableParameter_vectorNormalized(gable_parameter_t p);
GABLE_NODE_C_API const float* gableParameter_rgbValue(gable_parameter_t p);
GABLE_NODE_C_API uint32_t gableParameter_choicesSize(gable_parameter_t p);
GABLE_NODE_C_API const char* gableParameter_choiceName(gable_parameter_t p, uint32_t choice);
GABLE_NODE_C_API uint32_t gableParameter_choiceParametersSize(gable_parameter_t p, uint32_t choice);
/* Throws std::out_of_range (to C++ callers) for an index past either list. */
GABLE_NODE_C_API gable_parameter_t gableParameter_choiceParameter(gable_parameter_t p, uint32_t choice, uint32_t index);
GABLE_NODE_C_API gable_tablevalue_t gableParameter_tableValues(gable_parameter_t p);
GABLE_NODE_C_API uint32_t gableParameter_tableColumnParamsSize(gable_parameter_t p);
GABLE_NODE_C_API gable_parameter_t gableParameter_tableColumnParam(gable_parameter_t p, uint32_t column);
GABLE_NODE_C_API float gableParameter_mat2Value(gable_parameter_t p, uint8_t i, uint8_t j);
GABLE_NODE_C_API float gableParameter_mat3Value(gable_parameter_t p, uint8_t i, uint8_t j);

/* --- values ------------------------------------------------------------------- */
GABLE_NODE_C_API gable_value_t gableValue_create(void);
GABLE_NODE_C_API gable_value_t gableValue_create_int32(int32_t v);
GABLE_NODE_C_API gable_value_t gableValue_create_uint64(uint64_t v);
GABLE_NODE_C_API gable_value_t gableValue_create_float(float v);
GABLE_NODE_C_API gable_value_t gableValue_create_double(double v);
GABLE_NODE_C_API gable_value_t gableValue_create_bool(bool v);
GABLE_NODE_C_API gable_value_t gableValue_create_c_str(const char* text);
GABLE_NODE_C_API gable_value_t gableValue_create_tricolor(gable_tricolor_t color);
GABLE_NODE_C_API gable_value_t gableValue_create_table(gable_tablevalue_t table);
GABLE_NODE_C_API gable_value_t gableValue_create_vec_int32_t(const int32_t* data, uint32_t count);
GABLE_NODE_C_API gable_value_t gableValue_create_vec_uint32_t(const uint32_t* data, uint32_t count);
GABLE_NODE_C_API gable_value_t gableValue_create_vec_uint64_t(const uint64_t* data, uint32_t count);
GABLE_NODE_C_API gable_value_t gableValue_create_vec_float(const float* data, uint32_t count);
GABLE_NODE_C_API gable_value_t gableValue_create_vec_double(const double* data, uint32_t count);
GABLE_NODE_C_API gable_value_t gableValue_create_vec_char(const char* data, uint32_t count);
GABLE_NODE_C_API gable_value_t gableValue_copy(gable_value_t value);
GABLE_NODE_C_API void gableValue_release(gable_value_t* value);
GABLE_NODE_C_API uint32_t gableValue_type(gable_value_t value);
GABLE_NODE_C_API uint64_t gableValue_size(gable_value_t value);
/* The typed getters answer null for an empty list or a value of another kind. */
GABLE_NODE_C_API const int32_t* gableValue_get_int32(gable_value_t value);
GABLE_NODE_C_API const uint64_t* gableValue_get_uint64(gable_value_t value);
GABLE_NODE_C_API const float* gableValue_get_float(gable_value_t value);
GABLE_NODE_C_API const double* gableValue_get_double(gable_value_t value);
GABLE_NODE_C_API const char* gableValue_get_binary(gable_value_t value);
GABLE_NODE_C_API const char* gableValue_get_c_str(gable_value_t value);
GABLE_NODE_C_API bool gableValue_get_bool(gable_value_t value);
GABLE_NODE_C_API gable_tricolor_t gableValue_get_color(gable_value_t value);
GABLE_NODE_C_API gable_tablevalue_t gableValue_get_table(gable_value_t value);
GABLE_NODE_C_API char* gableValue_toString(gable_value_t value);

/* --- table values -------------------------------------------------------------- */
GABLE_NODE_C_API gable_tablevalue_t gableTableValue_create(void);
GABLE_NODE_C_API gable_tablevalue_t gableTableValue_copy(gable_tablevalue_t table);
GABLE_NODE_C_API void gableTableValue_release(gable_tablevalue_t* table);
GABLE_NODE_C_API uint64_t gableTableValue_numColumns(gable_tablevalue_t table);
GABLE_NODE_C_API uint32_t gableTableValue_numRows(gable_tablevalue_t table);
/* Throws std::out_of_range (to C++ callers) for a column past the end. */
GABLE_NODE_C_API char* gableTableValue_columnName(gable_tablevalue_t table, uint32_t column);
GABLE_NODE_C_API bool gableTableValue_hasColumn(gable_tablevalue_t table, const char* name);
GABLE_NODE_C_API uint32_t gableTableValue_columnIndex(gable_tablevalue_t table, const char* name);
GABLE_NODE_C_API uint32_t gableTableValue_addColumn(gable_tablevalue_t table, const char* name);
GABLE_NODE_C_API gable_value_t gableTableValue_get(gable_tablevalue_t table, uint32_t column, uint32_t row);
GABLE_NODE_C_API bool gableTableValue_set(gable_tablevalue_t table, uint32_t column, uint32_t row, gable_value_t value);
GABLE_NODE_C_API gable_value_t gableTableValue_get_byColName(gable_tablevalue_t table, const char* column, uint32_t row);
GABLE_NODE_C_API void gableTableValue_set_bycolName(gable_tablevalue_t table, const char* column, uint32_t row,
                                                    gable_value_t value);
GABLE_NODE_C_API void gableTableValue_insert(gable_tablevalue_t table, const char* column, uint32_t row,
                                             gable_value_t value);
GABLE_NODE_C_API void gableTableValue_resizeRows(gable_tablevalue_t table, uint32_t count);
GABLE_NODE_C_API void gableTableValue_insertRows(gable_tablevalue_t table, uint32_t position, uint32_t count);
GABLE_NODE_C_API void gableTableValue_removeRow(gable_tablevalue_t table, uint32_t row);
GABLE_NODE_C_API void gableTableValue_clear(gable_tablevalue_t table);
GABLE_NODE_C_API void gableTableValue_clearRows(gable_tablevalue_t table);

/* --- colours ------------------------------------------------------------------- */
GABLE_NODE_C_API gable_tricolor_t gableTriColor_create(void);
GABLE_NODE_C_API gable_tricolor_t gableTriColor_create_enum(int32_t space, float a, float b, float c);
GABLE_NODE_C_API gable_tricolor_t gableTriColor_create_name(const char* space, float a, float b, float c);
GABLE_NODE_C_API gable_tricolor_t gableTriColor_create_fromString(const char* text);
GABLE_NODE_C_API gable_tricolor_t gableTriColor_copy(gable_tricolor_t color);
GABLE_NODE_C_API void gableTriColor_release(gable_tricolor_t* color);
GABLE_NODE_C_API const float* gableTriColor_coords(gable_tricolor_t color);
GABLE_NODE_C_API void gableTriColor_setCoord(gable_tricolor_t color, float a, float b, float c);
GABLE_NODE_C_API int32_t gableTriColor_space(gable_tricolor_t color);
GABLE_NODE_C_API void gableTriColor_setSpace_byEnum(gable_tricolor_t color, int32_t space);
GABLE_NODE_C_API int32_t gableTriColor_setSpace_byName(gable_tricolor_t color, const char* space);
GABLE_NODE_C_API const char* gableTriColor_spaceToString(int32_t space);
GABLE_NODE_C_API int32_t gableTriColor_spaceFromString(const char* space);
GABLE_NODE_C_API char* gableTriColor_toString(gable_tricolor_t color);
/* For a space name none of the spaces has, the text that says so and lists
 * the names (free it with freeCharArray); null for a known name, an empty
 * text or null. */
GABLE_NODE_C_API char* gableTriColor_unknownSpaceName(const char* space);

/* --- scenes ---------------------------------------------------------------------- */
/* Format codes: 0 XML, 1 binary, 2 compressed XML, 3 compressed binary; any
   other code writes XML. */
GABLE_NODE_C_API gable_scene_t gableScene_create(const char* name);
GABLE_NODE_C_API gable_scene_t gableScene_copy(gable_scene_t scene);
GABLE_NODE_C_API void gableScene_release(gable_scene_t* scene);
GABLE_NODE_C_API const char* gableScene_name(gable_scene_t scene);
GABLE_NODE_C_API void gableScene_setName(gable_scene_t scene, const char* name);
GABLE_NODE_C_API const char* gableScene_getActiveSetupName(gable_scene_t scene);
GABLE_NODE_C_API bool gableScene_setActiveSetupName(gable_scene_t scene, const char* name);
GABLE_NODE_C_API void gableScene_addSearchPath(gable_scene_t scene, const char* folder);
GABLE_NODE_C_API bool gableScene_addImport(gable_scene_t scene, const char* path, int load, uint64_t elements,
                                           const char* prefix);
/* The add functions store a copy and release the caller's object unless keep
   is 1; an object that a shared owner holds is not the caller's to release:
   then nothing is added and the result is null. */
GABLE_NODE_C_API gable_onode_t gableScene_addNode(gable_scene_t scene, gable_onode_t* node, int keep);
GABLE_NODE_C_API gable_geom_t gableScene_addGeom(gable_scene_t scene, gable_geom_t* geometry, int keep);
/* layers: null-terminated array of null-terminated arrays of layer names. */
GABLE_NODE_C_API gable_instance_t gableScene_addInstance(gable_scene_t scene, gable_instance_t* instance,
                                                         const char*** layers, int keep);
GABLE_NODE_C_API bool gableScene_removeNode(gable_scene_t scene, gable_onode_t node);
GABLE_NODE_C_API bool gableScene_removeGeom(gable_scene_t scene, gable_geom_t geometry);
GABLE_NODE_C_API bool gableScene_removeInstance(gable_scene_t scene, gable_instance_t instance);
GABLE_NODE_C_API bool gableScene_remove(gable_scene_t scene, uint64_t address);
GABLE_NODE_C_API void gableScene_clear(gable_scene_t scene);
GABLE_NODE_C_API void gableScene_clearNodes(gable_scene_t scene);
GABLE_NODE_C_API void gableScene_clearGeometry(gable_scene_t scene);
GABLE_NODE_C_API void gableScene_clearInstances(gable_scene_t scene);
GABLE_NODE_C_API gable_onode_t* gableScene_getNodes(gable_scene_t scene, int32_t* count);
GABLE_NODE_C_API gable_geom_t* gableScene_getGeometries(gable_scene_t scene, int32_t* count);
GABLE_NODE_C_API gable_geom_t* gableScene_getMeshes(gable_scene_t scene, int32_t* count);
GABLE_NODE_C_API gable_geom_t* gableScene_getSpheres(gable_scene_t scene, int32_t* count);
GABLE_NODE_C_API gable_geom_t* gableScene_getCones(gable_scene_t scene, int32_t* count);
GABLE_NODE_C_API gable_instance_t* gableScene_getInstances(gable_scene_t scene, int32_t* count);
GABLE_NODE_C_API gable_onode_t* gableScene_findNodes(gable_scene_t scene, const char* className, const char* typeName,
                                                     const char* name, uint32_t* count);
GABLE_NODE_C_API gable_geom_t* gableScene_findGeometries(gable_scene_t scene, const char* name, uint32_t* count);
GABLE_NODE_C_API char* gableScene_writeToChar(gable_scene_t scene, uint32_t format, int32_t* length);
/* True when the file was opened and the whole document written. */
GABLE_NODE_C_API bool gableScene_writeToFile(gable_scene_t scene, const char* path, uint32_t format);
GABLE_NODE_C_API bool gableScene_readFromChar(gable_scene_t scene, const char* bytes, uint32_t length);
GABLE_NODE_C_API bool gableScene_readFromFile(gable_scene_t scene, const char* path);

/* --- geometries, meshes, spheres, cones -------------------------------------------- */
GABLE_NODE_C_API void gableGeometry_release(gable_geom_t* geometry);
GABLE_NODE_C_API gable_geom_t gableGeometry_copy(gable_geom_t geometry);
GABLE_NODE_C_API const char* gableGeometry_name(gable_geom_t geometry);
GABLE_NODE_C_API void gableGeometry_setName(gable_geom_t geometry, const char* name);
GABLE_NODE_C_API char* gableGeometry_getType(gable_geom_t geometry);
GABLE_NODE_C_API int gableGeometry_numPrimitives(gable_geom_t geometry);
GABLE_NODE_C_API gable_onode_t gableGeometry_getMaterial(gable_geom_t geometry);
GABLE_NODE_C_API void gableGeometry_setMaterial(gable_geom_t geometry, gable_onode_t material);
GABLE_NODE_C_API char* gableGeometry_getMaterialName(gable_geom_t geometry);
GABLE_NODE_C_API void gableGeometry_setMaterialName(gable_geom_t geometry, const char* name);
GABLE_NODE_C_API void gableGeometry_addLayerRef(gable_geom_t geometry, int materialId, const char** layers);
GABLE_NODE_C_API char* gableGeometry_serialize(gable_geom_t geometry, int binary, int32_t* size);

GABLE_NODE_C_API gable_geom_t gableMesh_create(const char* name, const double* vertices, const float* normals,
                                               const float* uvs, int verticesSize, const int32_t* triangles,
                                               const int32_t* materialIds, int trianglesSize);
GABLE_NODE_C_API const double* gableMesh_getVertices(gable_geom_t mesh);
GABLE_NODE_C_API const int32_t* gableMesh_getTriangles(gable_geom_t mesh);
GABLE_NODE_C_API const float* gableMesh_getVertexNormals(gable_geom_t mesh);
GABLE_NODE_C_API const float* gableMesh_getTriangleNormals(gable_geom_t mesh);
GABLE_NODE_C_API const float* gableMesh_getUvs(gable_geom_t mesh);
GABLE_NODE_C_API uint32_t gableMesh_getVerticesSize(gable_geom_t mesh);
GABLE_NODE_C_API uint64_t gableMesh_getTrianglesSize(gable_geom_t mesh);
GABLE_NODE_C_API uint32_t gableMesh_getVertexNormalsSize(gable_geom_t mesh);
GABLE_NODE_C_API uint64_t gableMesh_getTriangleNormalsSize(gable_geom_t mesh);
GABLE_NODE_C_API uint32_t gableMesh_getUvsSize(gable_geom_t mesh);

GABLE_NODE_C_API gable_geom_t gableSphere_create(const char* name, float radius, bool reverse);
GABLE_NODE_C_API float gableSphere_getRadius(gable_geom_t sphere);
GABLE_NODE_C_API bool gableSphere_setRadius(gable_geom_t sphere, float radius);
GABLE_NODE_C_API bool gableSphere_getReverse(gable_geom_t sphere);
GABLE_NODE_C_API bool gableSphere_setReverse(gable_geom_t sphere, bool reverse);
GABLE_NODE_C_API gable_geom_t gableCone_create(const char* name, float rtop, bool reverse);
GABLE_NODE_C_API float gableCone_getRtop(gable_geom_t cone);
GABLE_NODE_C_API bool gableCone_setRtop(gable_geom_t cone, float rtop);
GABLE_NODE_C_API bool gableCone_getReverse(gable_geom_t cone);
GABLE_NODE_C_API bool gableCone_setReverse(gable_geom_t cone, bool reverse);

/* --- instances ----------------------------------------------------------------------- */
GABLE_NODE_C_API gable_instance_t gableInstance_create(void);
GABLE_NODE_C_API gable_instance_t gableInstance_copy(gable_instance_t instance);
GABLE_NODE_C_API void gableInstance_release(gable_instance_t* instance);
GABLE_NODE_C_API const char* gableInstance_geometryName(gable_instance_t instance);
GABLE_NODE_C_API void gableInstance_setGeometryName(gable_instance_t instance, const char* name);
/* Row-major 4x4 placement held by the instance; each call rewrites it. */
GABLE_NODE_C_API const double* gableInstance_getTransform(gable_instance_t instance);
GABLE_NODE_C_API void gableInstance_setTransform(gable_instance_t instance, const double* matrix);
GABLE_NODE_C_API gable_onode_t gableInstance_material(gable_instance_t instance);
/* Stores a deep copy; releases the caller's node when keep's low byte is 0
   (a node that a shared owner holds is then refused: nothing changes). */
GABLE_NODE_C_API void gableInstance_setMaterial(gable_instance_t instance, gable_onode_t* node, int fallback, int keep);
GABLE_NODE_C_API char* gableInstance_serialize(gable_instance_t instance, int binary, int32_t* size);

#ifdef __cplusplus
}
#endif
