/*
 * xcad: flat C bridge over the CAD-exchange kit.
 *
 * The engine's CAD reader drives these exports to start the kit, open a CAD
 * file, walk its component tree and each component's construction-node tree,
 * tessellate bodies and read meshes, colours, textures, transforms and
 * cameras.
 *
 * Handles
 * -------
 * Every handle is an opaque pointer. Getters that return a "new" handle hand
 * the caller a heap cell holding one counted reference of a kit object; the
 * caller releases it with the matching delete function (a null handle is
 * accepted by every delete function and does nothing). Handles that belong to
 * another object (a component's placement, a mesh's face, a mesh table's
 * element, a texture's placement) are never released by the caller and live as
 * long as their owner.
 *
 * Status
 * ------
 * An int; 0 is success. XCAD_STATUS_NULL_HANDLE (-1003) is returned when a
 * required handle argument is null; any other value is a kit status whose text
 * xcad_typeError gives. Getters return neutral values (0, null) for null
 * handles.
 *
 * Text
 * ----
 * Narrow texts are UTF-8. Wide texts are wchar_t strings (UTF-32 on Linux);
 * the bridge converts them to UTF-8 for the kit.
 *
 * The bridge is single-threaded: call it from one thread at a time. The kit
 * and its tessellator exist once per process.
 *
 * Readers available in this build: the kit reads its own JSON scene format
 * (always on), OBJ (with MTL) and STL; xcad_EnableObjReader and
 * xcad_EnableStlReader return true, every other enabler returns false (no
 * reader of that format exists). The
 * kit's JSON scene format is described in platform/cadkit/cadkit.h; a sample
 * assembly is tests/xcad/fixtures/assembly.json. A path that cannot be found
 * as given is tried once more with its backslashes read as separators.
 */
#ifndef XCAD_XCAD_H
#define XCAD_XCAD_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

#if defined(XCAD_BUILDING)
#define XCAD_EXPORT __attribute__((visibility("default")))
#else
#define XCAD_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status returned by the bridge when a required handle argument is null. */
#define XCAD_STATUS_NULL_HANDLE (-1003)
/* The longest text xcad_typeError writes, in wide characters including the
 * terminating zero: the kit's status texts hold at most 255 characters (a
 * longer detail is cut), so a buffer of this size holds any of them. */
#define XCAD_ERROR_TEXT_CAPACITY 256
/* Number of names xcad_EnabledReaders lists. */
#define XCAD_READER_NAME_COUNT 27

typedef struct xcad_API_s* xcad_API;
typedef struct xcad_MainDoc_s* xcad_MainDocPtr;
typedef struct xcad_Component_s* xcad_ComponentPtr;
typedef struct xcad_Node_s* xcad_NodePtr;
typedef struct xcad_Info_s* xcad_InfoPtr;
typedef struct xcad_Body_s* xcad_BodyPtr;
typedef struct xcad_Mesh_s* xcad_MeshPtr;
typedef struct xcad_Camera_s* xcad_CameraPtr;
typedef struct xcad_TextureInfos_s* xcad_TextureInfosPtr;
typedef struct xcad_mesh_face_s* xcad_mesh_face;
typedef struct xcad_transfo_s* xcad_transfo;
typedef struct xcad_TextureTransform_s* xcad_TextureTransform;
typedef struct xcad_MeshTab_s* xcad_MeshTab;
typedef struct xcad_Int32Tab_s* xcad_Int32Tab;

/* ---- API object -------------------------------------------------------- */

/* Starts the kit (once per process) and returns the API, or null when the
 * kit could not start; writes the start status (0 on success) to *status. A
 * start while the kit runs returns the running API and writes 0. */
XCAD_EXPORT xcad_API xcad_StartAPIW(const wchar_t* workingDirectory, int* status);
/* The same with a narrow (UTF-8) folder. */
XCAD_EXPORT xcad_API xcad_StartAPI(const char* workingDirectory, int* status);
/* The running API, or null. */
XCAD_EXPORT xcad_API xcad_GetAPI(void);
/* Stops the kit and destroys the API object; null is ignored. */
XCAD_EXPORT void xcad_StopAPI(xcad_API api, int flag);
XCAD_EXPORT int xcad_SetSchemaDir(xcad_API api, const char* folder);   /* -1003 */
XCAD_EXPORT int xcad_SetLogFile(xcad_API api, const char* file);       /* -1003 */
XCAD_EXPORT void xcad_ActivateNewFdtRead(xcad_API api);
/* Number of colours in the kit's colour table (that of the document opened
 * last); 0 for null. */
XCAD_EXPORT int xcad_GetNumColorInTable(xcad_API api);
/* On status 0 writes colour index of the table (0 to 255 each); a non-zero
 * status and outs untouched for an index outside the table; -1003 for null. */
XCAD_EXPORT int xcad_GetColorInTable(xcad_API api, int index, int* red, int* green, int* blue,
                                     int* alpha);
/* Writes the text of the status, with its terminating zero, into buffer,
 * which must hold XCAD_ERROR_TEXT_CAPACITY wide characters (no length is
 * taken: no text is longer). A null buffer is ignored. Returns 0. */
XCAD_EXPORT int xcad_typeError(int status, wchar_t* buffer);

/* ---- Readers ------------------------------------------------------------- */

XCAD_EXPORT bool xcad_Enable_3dmReader(void);
XCAD_EXPORT bool xcad_EnableAcisReader(void);
XCAD_EXPORT bool xcad_EnableCatiaV4Reader(void);
XCAD_EXPORT bool xcad_EnableCatiaV5Reader(void);
XCAD_EXPORT bool xcad_EnableCatiaV6Reader(void);
XCAD_EXPORT bool xcad_EnableCerconReader(void);
XCAD_EXPORT bool xcad_EnableCerecReader(void);
XCAD_EXPORT bool xcad_EnableCgrReader(void);
XCAD_EXPORT bool xcad_EnableCreoviewReader(void);
XCAD_EXPORT bool xcad_EnableDcmReader(void);
XCAD_EXPORT bool xcad_EnableDwgReader(void);
XCAD_EXPORT bool xcad_EnableGltfReader(void);
XCAD_EXPORT bool xcad_EnableIfcReader(void);
XCAD_EXPORT bool xcad_EnableIgesReader(void);
XCAD_EXPORT bool xcad_EnableInvReader(void);
XCAD_EXPORT bool xcad_EnableJtReader(void);
XCAD_EXPORT bool xcad_EnableObjReader(void);
XCAD_EXPORT bool xcad_EnablePlmXmlReader(void);
XCAD_EXPORT bool xcad_EnableProCeraReader(void);
XCAD_EXPORT bool xcad_EnableProeReader(void);
XCAD_EXPORT bool xcad_EnablePsReader(void);
XCAD_EXPORT bool xcad_EnableRevitReader(void);
XCAD_EXPORT bool xcad_EnableSolidEdgeReader(void);
XCAD_EXPORT bool xcad_EnableStepReader(void);
XCAD_EXPORT bool xcad_EnableStlReader(void);
XCAD_EXPORT bool xcad_EnableSwReader(void);
XCAD_EXPORT bool xcad_EnableUgReader(void);
XCAD_EXPORT bool xcad_EnableVdaReader(void);
/* No reader of that kind exists: does nothing and returns false. */
XCAD_EXPORT bool xcad_EnableXmtReader(void);
/* The constant list of XCAD_READER_NAME_COUNT reader names ("CatiaV4Reader",
 * ..., "StlReader"). */
XCAD_EXPORT const char* const* xcad_EnabledReaders(void);
XCAD_EXPORT int xcad_EnabledReadersCount(void);

/* ---- Documents ----------------------------------------------------------- */

XCAD_EXPORT xcad_MainDocPtr xcad_createDocument(void);
/* Opens the file with the reader that fits it and fills the cell; on failure
 * the cell stays empty. -1003 when api or document is null. */
XCAD_EXPORT int xcad_OpenDocumentW(xcad_API api, const wchar_t* path, xcad_MainDocPtr document);
/* The same with a narrow (UTF-8) path. */
XCAD_EXPORT int xcad_OpenDocument(xcad_API api, const char* path, xcad_MainDocPtr document);
XCAD_EXPORT xcad_ComponentPtr xcad_RootComponent(xcad_MainDocPtr document); /* new or null */
XCAD_EXPORT int xcad_EndDocument(xcad_API api, xcad_MainDocPtr document);  /* -1003 */
XCAD_EXPORT void xcad_deleteDocument(xcad_MainDocPtr document);

/* ---- Components ---------------------------------------------------------- */

/* 0 instance, 1 prototype, 2 catalog, 3 virtual. */
XCAD_EXPORT int xcad_ComponentType(xcad_ComponentPtr component);
/* "InstanceComponentType", "PrototypeComponentType", "CatalogComponentType",
 * "VirtualComponentType" for 0 to 3, "Unknown" otherwise (constant texts);
 * null for a null or empty handle. */
XCAD_EXPORT const char* xcad_ComponentTypeEnumToString(xcad_ComponentPtr component, int kind);
/* 0: the component's content is not available. */
XCAD_EXPORT int xcad_ComponentAvailability(xcad_ComponentPtr component);
XCAD_EXPORT int xcad_Component_GetID(xcad_ComponentPtr component);
/* Held by the component. */
XCAD_EXPORT const char* xcad_Component_Name(xcad_ComponentPtr component);
XCAD_EXPORT int xcad_Component_GetNumChildren(xcad_ComponentPtr component);
/* New or null; for an instance child 0 is the instantiated component. */
XCAD_EXPORT xcad_ComponentPtr xcad_Component_GetChild(xcad_ComponentPtr component, int index);
/* Index of a catalog's default child; -1 for another kind; 0 for null. */
XCAD_EXPORT int xcad_GetDefaultChildInCatalog(xcad_ComponentPtr component);
/* Length of one design unit in millimetres. */
XCAD_EXPORT double xcad_GetConceptionUnitScale(xcad_ComponentPtr component);
XCAD_EXPORT int xcad_GetCurrentLayer(xcad_ComponentPtr component);
XCAD_EXPORT xcad_InfoPtr xcad_Component_GetInfos(xcad_ComponentPtr component); /* new or null */
/* The component's own placement, held by the component. */
XCAD_EXPORT xcad_transfo xcad_TransformationMatrix(xcad_ComponentPtr component);
/* Fills the node cell with the root of the component's construction tree.
 * -1003 when a handle is null. */
XCAD_EXPORT int xcad_ReadComponent(xcad_API api, xcad_ComponentPtr component, xcad_NodePtr node);
XCAD_EXPORT int xcad_EndComponent(xcad_API api, xcad_ComponentPtr component); /* -1003 */
XCAD_EXPORT void xcad_deleteComponent(xcad_ComponentPtr component);

/* ---- Nodes --------------------------------------------------------------- */

XCAD_EXPORT xcad_NodePtr xcad_createNode(void);
/* 1 body, 2 mesh, 11 camera (other kinds exist, e.g. 0 for a plain group). */
XCAD_EXPORT int xcad_GetNodeType(xcad_NodePtr node);
XCAD_EXPORT int xcad_Node_GetID(xcad_NodePtr node);
XCAD_EXPORT const char* xcad_Node_Name(xcad_NodePtr node); /* held by the node */
XCAD_EXPORT int xcad_Node_GetNumChildren(xcad_NodePtr node);
XCAD_EXPORT xcad_NodePtr xcad_Node_GetChild(xcad_NodePtr node, int index); /* new or null */
XCAD_EXPORT xcad_InfoPtr xcad_Node_GetInfos(xcad_NodePtr node);            /* new or null */
XCAD_EXPORT xcad_BodyPtr xcad_GetDtk_BodyPtr(xcad_NodePtr node);           /* new or null */
XCAD_EXPORT xcad_MeshPtr xcad_GetDtk_MeshPtr(xcad_NodePtr node);           /* new or null */
XCAD_EXPORT xcad_CameraPtr xcad_GetDtk_CameraPtr(xcad_NodePtr node);       /* new or null */
XCAD_EXPORT void xcad_deleteNode(xcad_NodePtr node);
XCAD_EXPORT void xcad_deleteBody(xcad_BodyPtr body);
XCAD_EXPORT void xcad_deleteMesh(xcad_MeshPtr mesh);
XCAD_EXPORT void xcad_deleteCamera(xcad_CameraPtr camera);

/* ---- Attribute records --------------------------------------------------- */

/* 0 shown, 1 blanked, other values for other kit states. */
XCAD_EXPORT int xcad_GetBlankedStatus(xcad_InfoPtr info);
/* Colour index; -1 when the record holds none; 0 for null. */
XCAD_EXPORT int xcad_GetColorId(xcad_InfoPtr info);
XCAD_EXPORT int xcad_GetInfiniteGeometryFlag(xcad_InfoPtr info);
/* The entity's colour (0 to 255 each; -1 each when the record holds none);
 * outs untouched for null. */
XCAD_EXPORT void xcad_GetColor(xcad_InfoPtr info, int* red, int* green, int* blue);
/* Material name; valid until the record is released; null when none. */
XCAD_EXPORT const char* xcad_GetRenderInfosName(xcad_InfoPtr info);
XCAD_EXPORT xcad_TextureInfosPtr xcad_GetTexture(xcad_InfoPtr info); /* new or null */
XCAD_EXPORT void xcad_deleteInfo(xcad_InfoPtr info);

/* ---- Textures ------------------------------------------------------------ */

/* Image path; valid until the texture is released. */
XCAD_EXPORT const char* xcad_get_texture_path(xcad_TextureInfosPtr texture);
/* The texture's placement (axes X, Y, Z, origin O, scale s as a component
 * placement), held by the texture. */
XCAD_EXPORT xcad_TextureTransform xcad_get_texture_transform(xcad_TextureInfosPtr texture);
/* M[row][column] of the placement's 4x4 matrix: row r (0 to 2) is
 * (s X[r], s Y[r], s Z[r], O[r]), row 3 is (0, 0, 0, 1); 0 for null or an
 * index outside 0 to 3. */
XCAD_EXPORT double xcad_transform_get(xcad_TextureTransform transform, int column, int row);
/* The texture's u and v offsets and scales; 0 for null. */
XCAD_EXPORT double xcad_get_texture_u_offset(xcad_TextureInfosPtr texture);
XCAD_EXPORT double xcad_get_texture_u_scale(xcad_TextureInfosPtr texture);
XCAD_EXPORT double xcad_get_texture_v_offset(xcad_TextureInfosPtr texture);
XCAD_EXPORT double xcad_get_texture_v_scale(xcad_TextureInfosPtr texture);
XCAD_EXPORT void xcad_DeleteTexture(xcad_TextureInfosPtr texture);

/* ---- Mesh data ----------------------------------------------------------- */

XCAD_EXPORT int xcad_get_nb_vertices(xcad_MeshPtr mesh); /* 0 for null */
/* Vertex position in the mesh's units. 0 when read; a non-zero status and
 * zeros in the outs for an index out of range; -1003 (outs untouched) for a
 * null mesh. */
XCAD_EXPORT int xcad_get_vertex(xcad_MeshPtr mesh, int index, double* x, double* y, double* z);
/* Vertex normal, scaled to unit length when normalize is non-zero. 0 when
 * read; a non-zero status and zeros in the outs when the mesh has no normals
 * or the index is out of range; -1003 (outs untouched) for a null mesh. */
XCAD_EXPORT int xcad_get_normal(xcad_MeshPtr mesh, int index, double* x, double* y, double* z,
                                int normalize);
/* Vertex colour (0 to 255 each). 0 when read; a non-zero status and -1 in
 * the outs when the mesh has no colours or the index is out of range; -1003
 * (outs untouched) for a null mesh. */
XCAD_EXPORT int xcad_get_color(xcad_MeshPtr mesh, int index, int* red, int* green, int* blue,
                               int* alpha);
/* Whether the mesh carries per-vertex colours, normals, texture
 * coordinates; false for null. */
XCAD_EXPORT bool xcad_has_colors(xcad_MeshPtr mesh);
XCAD_EXPORT bool xcad_has_normals(xcad_MeshPtr mesh);
XCAD_EXPORT bool xcad_has_texcoords(xcad_MeshPtr mesh);
/* u or v of the vertex; 0 for null, without texture coordinates or for an
 * index out of range. */
XCAD_EXPORT float xcad_GetUTexture(xcad_MeshPtr mesh, int index);
XCAD_EXPORT float xcad_GetVTexture(xcad_MeshPtr mesh, int index);
/* 0 when read; non-zero (outs untouched) when the mesh has no texture
 * coordinates or the index is out of range; -1003 for a null mesh. */
XCAD_EXPORT int xcad_get_textcoords(xcad_MeshPtr mesh, int index, float* u, float* v);
/* Axis-aligned box of the vertices; 1 and six zeros without vertices; -1003
 * (outs untouched) for a null mesh. */
XCAD_EXPORT int xcad_compute_bb(xcad_MeshPtr mesh, double* minX, double* minY, double* minZ,
                                double* maxX, double* maxY, double* maxZ);
/* Splits the mesh's faces so that no vertex is shared between faces (in
 * place). Returns the mesh itself, or null for a null mesh. */
XCAD_EXPORT void* xcad_explode(xcad_MeshPtr mesh);
XCAD_EXPORT int xcad_get_nb_mesh_face(xcad_MeshPtr mesh);
/* Held by the mesh; null when the index is out of range. */
XCAD_EXPORT xcad_mesh_face xcad_get_mesh_face(xcad_MeshPtr mesh, int index);
XCAD_EXPORT int xcad_get_nbtriangles(xcad_mesh_face face);
/* Colour index of the face; -1 without one; 0 for null. */
XCAD_EXPORT int xcad_get_face_icolor(xcad_mesh_face face);
/* Three vertex indices held by the face; null for null or out-of-range. */
XCAD_EXPORT const uint32_t* xcad_get_triangle_indices(xcad_mesh_face face, int index);
/* Triangle normal from its vertices (not of unit length); outs untouched for
 * null or out-of-range. */
XCAD_EXPORT void xcad_get_triangle_normal(xcad_mesh_face face, int index, double* x, double* y,
                                          double* z);
/* Position of corner (0 to 2) of the triangle; zeros when the vertex, the
 * triangle or the corner does not exist; outs untouched for null. */
XCAD_EXPORT void xcad_get_triangle_vertex(xcad_mesh_face face, int index, int corner, double* x,
                                          double* y, double* z);
/* The colour of the face's attribute record (-1 each without a record or a
 * colour); outs untouched for null. */
XCAD_EXPORT void xcad_get_face_color(xcad_mesh_face face, int* red, int* green, int* blue);
/* The face's name, held by the mesh; null for null. */
XCAD_EXPORT const char* xcad_get_face_name(xcad_mesh_face face);

/* ---- Mesh tables --------------------------------------------------------- */

XCAD_EXPORT xcad_MeshTab xcad_createMeshTab(void);
XCAD_EXPORT int xcad_meshTabsize(xcad_MeshTab meshTab); /* 0 for null */
/* Held by the table; null for null or out-of-range. */
XCAD_EXPORT xcad_MeshPtr xcad_getMeshTabElement(xcad_MeshTab meshTab, int index);
XCAD_EXPORT void xcad_deleteMeshTab(xcad_MeshTab meshTab);
XCAD_EXPORT xcad_Int32Tab xcad_createInt32Tab(void);
XCAD_EXPORT int xcad_int32Tabsize(xcad_Int32Tab intTab); /* 0 for null */
/* That element; 0 for null or out-of-range. */
XCAD_EXPORT int xcad_getInt32TabElement(xcad_Int32Tab intTab, int index);
XCAD_EXPORT void xcad_deleteInt32Tab(xcad_Int32Tab intTab);

/* ---- Tessellator --------------------------------------------------------- */

XCAD_EXPORT int xcad_tess_InitTesselation(const char* workFolder, double tolerance);
XCAD_EXPORT void xcad_tess_EndTesselation(void);
/* Appends the body's meshes to the table; -1003 when an argument is null;
 * a non-zero status when the tessellator is not started. */
XCAD_EXPORT int xcad_tess_BodyToMeshes(xcad_BodyPtr body, xcad_MeshTab meshTab, xcad_Int32Tab intTab);
XCAD_EXPORT void xcad_tess_set_linear(double value);
XCAD_EXPORT double xcad_tess_set_angular(double value);
XCAD_EXPORT double xcad_tess_set_Ratio(double value); /* kept when value <= 1e-8 */
XCAD_EXPORT double xcad_tess_get_linear(void);  /* -1 without linear tolerance; 0 when off */
XCAD_EXPORT double xcad_tess_get_angular(void); /* 0 when off */
XCAD_EXPORT double xcad_tess_get_Ratio(void);   /* 0 when off */
/* Options of the running tessellator (ignored when it is off). With
 * ComputeNormalesFromSurface non-zero the meshes it makes carry per-vertex
 * normals. */
XCAD_EXPORT void xcad_tess_set_optimize_mesh(int value);
XCAD_EXPORT void xcad_tess_ComputeBoundariesFromMesh(int value);
XCAD_EXPORT void xcad_tess_ComputeNormalesFromSurface(int value);

/* ---- Transforms ---------------------------------------------------------- */
/* A point p maps to O + s * (p.x * X + p.y * Y + p.z * Z). */

XCAD_EXPORT xcad_transfo xcad_createTransfo(void); /* identity */
/* New transform applying second first, then first; null when either is null. */
XCAD_EXPORT xcad_transfo xcad_mult(xcad_transfo first, xcad_transfo second);
XCAD_EXPORT double xcad_getXcomponent(xcad_transfo transform, int index);
XCAD_EXPORT double xcad_getYcomponent(xcad_transfo transform, int index);
XCAD_EXPORT double xcad_getZcomponent(xcad_transfo transform, int index);
XCAD_EXPORT void xcad_getOrigin(xcad_transfo transform, double* x, double* y, double* z);
/* Destroys a transform made by xcad_createTransfo or xcad_mult. */
XCAD_EXPORT void xcad_deleteTransfo(xcad_transfo transform);

/* ---- Cameras ------------------------------------------------------------- */

XCAD_EXPORT void xcad_OriginPoint(xcad_CameraPtr camera, double* x, double* y, double* z);
XCAD_EXPORT void xcad_TargetPoint(xcad_CameraPtr camera, double* x, double* y, double* z);
XCAD_EXPORT void xcad_UpVector(xcad_CameraPtr camera, double* x, double* y, double* z);
XCAD_EXPORT double xcad_GetSemiWidth(xcad_CameraPtr camera);
XCAD_EXPORT double xcad_GetSemiHeight(xcad_CameraPtr camera);
XCAD_EXPORT double xcad_GetFocusDistance(xcad_CameraPtr camera);
/* atan(semi width / focus distance); 0 when any of the three is below 1e-8. */
XCAD_EXPORT double xcad_GetSemiAngleX(xcad_CameraPtr camera);
/* atan(semi height / focus distance); 0 when any of the three is below 1e-8. */
XCAD_EXPORT double xcad_GetSemiAngleY(xcad_CameraPtr camera);
/* 1 parallel, 2 perspective. */
XCAD_EXPORT int xcad_ProjectionType(xcad_CameraPtr camera);

#ifdef __cplusplus
}
#endif

#endif /* XCAD_XCAD_H */
