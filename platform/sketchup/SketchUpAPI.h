/*
 * The SketchUp model interface the SketchUp importer reads through: a flat C
 * API of SU functions over opaque references, every function returning a
 * status (SU_ERROR_NONE on success).
 *
 * This build reads SketchUp models written in a JSON description of its own
 * (the file keeps the ".skp" extension the scene documents name). A binary
 * model, or any file that is not such a description, fails to load with
 * SU_ERROR_SERIALIZATION.
 *
 *   { "sketchupModel": 1,
 *     "layers": [ { "name": "Layer0", "visible": true }, ... ],
 *                       the first layer is the model's default layer
 *     "materials": [ { "name": "*2", "type": 0,      0 coloured, 1 textured,
 *                                                    2 colourised texture
 *                      "color": [r, g, b, a],        bytes
 *                      "texture": { "file": "wood.png",
 *                                   "image": "<bytes written by
 *                                              SUTextureWriteToFile>" } } ],
 *                       the image's bytes, one character U+0000 to U+00FF
 *                       per byte (JSON escapes for the bytes beyond 127);
 *                       a character beyond U+00FF makes the file malformed
 *     "definitions": [ { "name": "Chair", "entities": <entities> } ],
 *     "entities": <entities>,
 *     "camera": <camera>,
 *     "scenes": [ { "name": "Scene 1", "camera": <camera> } ] }
 *                       a scene without "camera" uses no camera of its own
 *
 *   <entities>: { "faces": [ <face> ], "groups": [ <group> ],
 *                 "instances": [ <instance> ] }
 *   <face>: { "id": 1, "hidden": false, "layer": "Walls",
 *             "front": "<material name>", "back": "<material name>",
 *             "vertices": [[x, y, z], ...],                  inches
 *             "normals": [[x, y, z], ...],    default (0, 0, 1) per vertex
 *             "frontSTQ": [[s, t, q], ...],   default (x, y, 1) per vertex
 *             "backSTQ": [[s, t, q], ...],    default as frontSTQ
 *             "triangles": [[i, j, k], ...] }  indices into this face's
 *                                              vertices
 *   <group>: { "id": 7, "name": "Door", "hidden": false, "layer": "Walls",
 *              "material": "<name>", "transform": <transform>,
 *              "entities": <entities> }
 *   <instance>: { "id": 9, "definition": "Chair", "hidden": false,
 *                 "layer": ..., "material": ..., "transform": <transform> }
 *   <transform>: 16 numbers in column-major order (translation in inches
 *                in elements 12 to 14), or { "translate": [x, y, z] }
 *   <camera>: { "position": [x, y, z], "target": [x, y, z], "up": [x, y, z],
 *               "perspective": true, "fov": 35 (degrees),
 *               "aspect": 0 (0: not set), "orthoHeight": 100 (inches) }
 *
 * Faces, groups and instances without "layer" lie on the default layer.
 * Entities without "id" get identifiers of their own. Names of layers,
 * materials and definitions that are not in the model make the file
 * malformed, as do out-of-range triangle indices.
 */
#ifndef GABLE_PLATFORM_SKETCHUP_API_H
#define GABLE_PLATFORM_SKETCHUP_API_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int SUResult;
enum
{
    SU_ERROR_NONE = 0,
    SU_ERROR_NULL_POINTER_INPUT = 1,
    SU_ERROR_INVALID_INPUT = 2,
    SU_ERROR_NULL_POINTER_OUTPUT = 3,
    SU_ERROR_INVALID_OUTPUT = 4,
    SU_ERROR_NO_DATA = 5,
    SU_ERROR_OUT_OF_RANGE = 6,
    SU_ERROR_SERIALIZATION = 7,
    SU_ERROR_FILE = 8,
    SU_ERROR_UNINITIALIZED = 9
};

#define SU_DECLARE_REF(T) \
    typedef struct        \
    {                     \
        void* ptr;        \
    } T
SU_DECLARE_REF(SUEntityRef);
SU_DECLARE_REF(SUDrawingElementRef);
SU_DECLARE_REF(SUFaceRef);
SU_DECLARE_REF(SUGroupRef);
SU_DECLARE_REF(SUComponentInstanceRef);
SU_DECLARE_REF(SUComponentDefinitionRef);
SU_DECLARE_REF(SUEntitiesRef);
SU_DECLARE_REF(SUMaterialRef);
SU_DECLARE_REF(SULayerRef);
SU_DECLARE_REF(SUTextureRef);
SU_DECLARE_REF(SUSceneRef);
SU_DECLARE_REF(SUCameraRef);
SU_DECLARE_REF(SUModelRef);
SU_DECLARE_REF(SUMeshHelperRef);
SU_DECLARE_REF(SUStringRef);
SU_DECLARE_REF(SUImageRepRef);
#undef SU_DECLARE_REF

#define SU_INVALID {0}
#define SUIsInvalid(ref) ((ref).ptr == 0)
#define SUIsValid(ref) ((ref).ptr != 0)

typedef struct { double x, y, z; } SUPoint3D;
typedef struct { double x, y, z; } SUVector3D;
typedef struct { uint8_t red, green, blue, alpha; } SUColor;
typedef struct { double values[16]; } SUTransformation;

typedef enum
{
    SUMaterialType_Colored = 0,
    SUMaterialType_Textured = 1,
    SUMaterialType_ColorizedTexture = 2
} SUMaterialType;

void SUInitialize(void);
void SUTerminate(void);

/* Strings */
SUResult SUStringCreate(SUStringRef* out);
SUResult SUStringRelease(SUStringRef* string);
/* Length in bytes, without a terminator. */
SUResult SUStringGetUTF8Length(SUStringRef string, size_t* length);
/* Copies at most capacity bytes (no terminator is needed or written when the
 * text fills the capacity; otherwise a terminator follows). */
SUResult SUStringGetUTF8(SUStringRef string, size_t capacity, char* out, size_t* copied);

/* Model */
SUResult SUModelCreateFromFile(SUModelRef* model, const char* path);
SUResult SUModelRelease(SUModelRef* model);
/* Why the last SUModelCreateFromFile of the calling thread failed (the file
 * cannot be opened, is no model description, or the fault in it); empty
 * after a load that succeeded. */
SUResult SUModelGetLoadError(SUStringRef* reason);
SUResult SUModelGetEntities(SUModelRef model, SUEntitiesRef* entities);
SUResult SUModelGetCamera(SUModelRef model, SUCameraRef* camera);
SUResult SUModelGetDefaultLayer(SUModelRef model, SULayerRef* layer);
SUResult SUModelGetNumLayers(SUModelRef model, size_t* count);
SUResult SUModelGetLayers(SUModelRef model, size_t len, SULayerRef* layers, size_t* count);
SUResult SUModelGetNumScenes(SUModelRef model, size_t* count);
SUResult SUModelGetScenes(SUModelRef model, size_t len, SUSceneRef* scenes, size_t* count);
SUResult SUModelGetNumComponentDefinitions(SUModelRef model, size_t* count);
SUResult SUModelGetComponentDefinitions(SUModelRef model, size_t len, SUComponentDefinitionRef* definitions,
                                        size_t* count);
SUResult SUModelGetNumMaterials(SUModelRef model, size_t* count);
SUResult SUModelGetMaterials(SUModelRef model, size_t len, SUMaterialRef* materials, size_t* count);

/* Entities */
SUResult SUEntitiesGetNumFaces(SUEntitiesRef entities, size_t* count);
SUResult SUEntitiesGetFaces(SUEntitiesRef entities, size_t len, SUFaceRef* faces, size_t* count);
SUResult SUEntitiesGetNumGroups(SUEntitiesRef entities, size_t* count);
SUResult SUEntitiesGetGroups(SUEntitiesRef entities, size_t len, SUGroupRef* groups, size_t* count);
SUResult SUEntitiesGetNumInstances(SUEntitiesRef entities, size_t* count);
SUResult SUEntitiesGetInstances(SUEntitiesRef entities, size_t len, SUComponentInstanceRef* instances,
                                size_t* count);

/* Conversions: the reference value is kept. */
SUDrawingElementRef SUFaceToDrawingElement(SUFaceRef face);
SUDrawingElementRef SUGroupToDrawingElement(SUGroupRef group);
SUDrawingElementRef SUComponentInstanceToDrawingElement(SUComponentInstanceRef instance);
SUEntityRef SUDrawingElementToEntity(SUDrawingElementRef element);
SUEntityRef SUMaterialToEntity(SUMaterialRef material);
SUEntityRef SULayerToEntity(SULayerRef layer);
SUEntityRef SUTextureToEntity(SUTextureRef texture);
SUEntityRef SUSceneToEntity(SUSceneRef scene);

/* Entities and drawing elements */
SUResult SUEntityGetID(SUEntityRef entity, int32_t* id);
SUResult SUDrawingElementGetLayer(SUDrawingElementRef element, SULayerRef* layer);
/* SU_ERROR_NO_DATA when the element has no material. */
SUResult SUDrawingElementGetMaterial(SUDrawingElementRef element, SUMaterialRef* material);
SUResult SUDrawingElementGetHidden(SUDrawingElementRef element, bool* hidden);

/* Faces and their triangulation */
SUResult SUFaceGetFrontMaterial(SUFaceRef face, SUMaterialRef* material);
SUResult SUFaceGetBackMaterial(SUFaceRef face, SUMaterialRef* material);
SUResult SUMeshHelperCreate(SUMeshHelperRef* helper, SUFaceRef face);
SUResult SUMeshHelperRelease(SUMeshHelperRef* helper);
SUResult SUMeshHelperGetNumVertices(SUMeshHelperRef helper, size_t* count);
SUResult SUMeshHelperGetVertices(SUMeshHelperRef helper, size_t len, SUPoint3D* vertices, size_t* count);
SUResult SUMeshHelperGetNormals(SUMeshHelperRef helper, size_t len, SUVector3D* normals, size_t* count);
SUResult SUMeshHelperGetFrontSTQCoords(SUMeshHelperRef helper, size_t len, SUPoint3D* stq, size_t* count);
SUResult SUMeshHelperGetBackSTQCoords(SUMeshHelperRef helper, size_t len, SUPoint3D* stq, size_t* count);
SUResult SUMeshHelperGetNumTriangles(SUMeshHelperRef helper, size_t* count);
SUResult SUMeshHelperGetVertexIndices(SUMeshHelperRef helper, size_t len, size_t* indices, size_t* count);

/* Groups, components */
SUResult SUGroupGetName(SUGroupRef group, SUStringRef* name);
SUResult SUGroupGetEntities(SUGroupRef group, SUEntitiesRef* entities);
SUResult SUGroupGetTransform(SUGroupRef group, SUTransformation* transform);
SUResult SUComponentInstanceGetDefinition(SUComponentInstanceRef instance, SUComponentDefinitionRef* definition);
SUResult SUComponentInstanceGetTransform(SUComponentInstanceRef instance, SUTransformation* transform);
SUResult SUComponentDefinitionGetName(SUComponentDefinitionRef definition, SUStringRef* name);
SUResult SUComponentDefinitionGetEntities(SUComponentDefinitionRef definition, SUEntitiesRef* entities);

/* Materials, layers, textures */
SUResult SUMaterialGetName(SUMaterialRef material, SUStringRef* name);
SUResult SUMaterialGetType(SUMaterialRef material, SUMaterialType* type);
SUResult SUMaterialGetColor(SUMaterialRef material, SUColor* color);
SUResult SUMaterialGetTexture(SUMaterialRef material, SUTextureRef* texture);
SUResult SULayerGetName(SULayerRef layer, SUStringRef* name);
SUResult SULayerGetVisibility(SULayerRef layer, bool* visible);
SUResult SUTextureGetFileName(SUTextureRef texture, SUStringRef* name);
SUResult SUTextureWriteToFile(SUTextureRef texture, const char* path);
SUResult SUTextureGetDimensions(SUTextureRef texture, size_t* width, size_t* height, double* sScale,
                                double* tScale);
SUResult SUTextureGetImageRep(SUTextureRef texture, SUImageRepRef* image);
SUResult SUImageRepCreate(SUImageRepRef* image);
SUResult SUImageRepRelease(SUImageRepRef* image);
SUResult SUImageRepGetDataSize(SUImageRepRef image, size_t* size, size_t* bitsPerPixel);
SUResult SUImageRepGetData(SUImageRepRef image, size_t size, uint8_t* data);

/* Scenes, cameras */
SUResult SUSceneGetName(SUSceneRef scene, SUStringRef* name);
SUResult SUSceneGetUseCamera(SUSceneRef scene, bool* useCamera);
SUResult SUSceneGetCamera(SUSceneRef scene, SUCameraRef* camera);
SUResult SUCameraGetOrientation(SUCameraRef camera, SUPoint3D* position, SUPoint3D* target, SUVector3D* up);
SUResult SUCameraGetPerspectiveFrustumFOV(SUCameraRef camera, double* fov);
/* SU_ERROR_NO_DATA when the camera has no aspect ratio of its own. */
SUResult SUCameraGetAspectRatio(SUCameraRef camera, double* aspect);
SUResult SUCameraGetOrthographicFrustumHeight(SUCameraRef camera, double* height);
SUResult SUCameraGetPerspective(SUCameraRef camera, bool* perspective);

#ifdef __cplusplus
}
#endif

#endif
