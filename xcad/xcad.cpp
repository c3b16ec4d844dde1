// The bridge: every export turns its handles and texts into the kit's types,
// calls one kit operation and hands the result back.
#define XCAD_BUILDING 1
#include "xcad/xcad.h"

#include "platform/cadkit/cadkit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

using namespace cadkit;

namespace
{

// A handle cell: one counted reference of a kit object, or none.
struct Cell
{
    // Counted reference owned by the cell, so whoever overwrites it must release the old object
    // first. Null marks an empty cell, which the lookups treat like a null handle.
    Object* object = nullptr;
};

// Owns its cells by value. A mesh handle taken from the table is the address of one of these
// elements, not a separately allocated cell.
struct MeshTable
{
    // With a vector, a push_back that reallocates would leave earlier element handles dangling.
    // Appending to a deque moves no element, so a table can be filled again while its handles are
    // in use.
    std::deque<Cell> cells;  // deque: elements keep their address while it grows
};

// Plain list of integers filled by the tessellator. It holds no references, so deleting the table
// is enough to free it.
struct IntTable
{
    std::vector<int32_t> values;
};

// Allocates a cell and takes a reference of its own, so the handle keeps the object alive after
// the caller's reference is gone. A null object gives an empty cell that a later open or read can
// fill.
Cell* newCell(Object* object)
{
    Cell* cell = new Cell;
    if (object)
    {
        object->addRef();
        cell->object = object;
    }
    return cell;
}

// Unchecked cast that compiles for any handle type. It is valid for cell-backed handles; the API,
// transform, face and table handles point straight at their own structures and must not come
// through here.
template <class H>
Cell* cellOf(H handle)
{
    return reinterpret_cast<Cell*>(handle);
}

// Gives the object behind a cell handle, or null both for a null handle and for an empty cell, so
// callers need one test for the two cases. The downcast is not checked at run time: T has to be
// the type that was stored.
template <class T, class H>
T* objectOf(H handle)
{
    Cell* cell = cellOf(handle);
    return cell ? static_cast<T*>(cell->object) : nullptr;
}

// Inverse of cellOf. It only casts and takes no reference.
template <class H>
H handleOf(Cell* cell)
{
    return reinterpret_cast<H>(cell);
}

// A new cell for the object, or null when there is none.
template <class H>
H newHandle(Object* object)
{
    // An absent object gives a null handle, not an empty cell. Empty cells come from the create
    // functions, where the caller needs something to fill.
    return object ? handleOf<H>(newCell(object)) : nullptr;
}

// The field of the handle's object, or the field type's zero (0, 0.0)
// when the handle is empty.
template <class T, class M, class H>
M fieldOf(H handle, M T::*field)
{
    // T and M are deduced from the member pointer, so a getter only has to name the field and its
    // return type follows from it.
    T* object = objectOf<T>(handle);
    return object ? object->*field : M{};
}

// The object's name, or null when the handle is empty.
template <class T, class H>
const char* nameOf(H handle)
{
    T* object = objectOf<T>(handle);
    // Points into the object's own string, so the text stays valid only while the object lives and
    // its name is unchanged. The caller must not free it.
    return object ? object->name.c_str() : nullptr;
}

// The number of the object's children, 0 when the handle is empty.
template <class T, class H>
int childCountOf(H handle)
{
    T* object = objectOf<T>(handle);
    return object ? static_cast<int>(object->children.size()) : 0;
}

// A new handle of the object's child at index, or null when the handle is
// empty or the index is out of range.
template <class T, class H>
H childOf(H handle, int index)
{
    T* object = objectOf<T>(handle);
    // The sign is tested before the cast to size_t, because -1 would otherwise turn into a huge
    // unsigned value and the test would no longer read as a range check.
    if (!object || index < 0 || static_cast<size_t>(index) >= object->children.size())
        return nullptr;
    // Each call makes another cell with its own reference. Asking twice for the same child gives
    // two handles, and both have to be deleted.
    return newHandle<H>(object->children[index].get());
}

// A new handle of one of the object's parts (attribute record, body, mesh,
// camera), or null when the handle is empty or the part absent.
template <class R, class T, class M, class H>
R partOf(H handle, M T::*part)
{
    T* object = objectOf<T>(handle);
    // The part gets its own reference, so its handle can outlive the handle it was taken from.
    return object ? newHandle<R>((object->*part).get()) : nullptr;
}

// The release function shared by every cell kind.
void releaseCell(Cell* cell)
{
    if (!cell)
        return;
    // Drops the reference before the cell goes. The object itself survives if other handles or its
    // parent still hold it.
    if (cell->object)
        cell->object->release();
    cell->object = nullptr;
    delete cell;
}

// UTF-32 (wchar_t on this platform) to UTF-8; characters that are not
// Unicode scalar values become U+FFFD.
std::string toUtf8(const wchar_t* text)
{
    std::string out;
    if (!text)
        return out;
    for (; *text; ++text)
    {
        // The unsigned cast turns a negative wchar_t into a value above 0x10FFFF, so the next test
        // catches it too.
        uint32_t c = static_cast<uint32_t>(*text);
        // Surrogates D800 to DFFF are not characters by themselves and have no valid UTF-8 form.
        // The replacement then takes the three-byte branch.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
        {
            // Two bytes carry 5 + 6 bits: U+00E9 gives C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            // Three bytes carry 4 + 6 + 6 bits: U+20AC gives E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            // Four bytes carry 3 + 6 + 6 + 6 bits: U+1F600 gives F0 9F 98 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 to UTF-32; a malformed sequence gives one U+FFFD per byte.
std::wstring fromUtf8(const std::string& text)
{
    std::wstring out;
    // Bytes are read as unsigned, since with a signed char the lead-byte shifts and comparisons
    // below would see negative numbers.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n)
    {
        const unsigned char b = s[i];
        // The lead byte's high bits give the sequence length: 0xxxxxxx is 1, 110xxxxx is 2,
        // 1110xxxx is 3, 11110xxx is 4. Anything else, such as a stray continuation byte, gives 0
        // and counts as malformed.
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // Keeps the payload bits of the lead byte. For C3 A9 that is 3, and the loop makes it (3
        // << 6) | 0x29 = 0xE9. The value computed for length 0 is not used.
        uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // Checks that the whole sequence lies inside the text before any continuation byte is
        // read.
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k)
        {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Smallest code point that needs each length, indexed by length. It rejects overlong
        // forms: C0 80 decodes to 0, below the 0x80 required for two bytes, and so becomes two
        // U+FFFD.
        static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (!ok)
        {
            out += static_cast<wchar_t>(0xFFFD);
            // Advances one byte rather than len, so decoding picks up again at the next valid lead
            // byte and a good character after a broken one is not swallowed.
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += len;
    }
    return out;
}

Mesh* meshOf(xcad_MeshPtr mesh)
{
    return objectOf<Mesh>(mesh);
}

// A face handle is the Face pointer itself, with no cell and no reference count. It lives as long
// as the mesh that stores it.
Face* faceOf(xcad_mesh_face face)
{
    return reinterpret_cast<Face*>(face);
}

// A transform handle is the bare pointer too, whether it was allocated by this bridge or points
// inside a component. The handle does not tell which, so the caller has to know where it came
// from.
Transform* transformOf(xcad_transfo t)
{
    return reinterpret_cast<Transform*>(t);
}

Camera* cameraOf(xcad_CameraPtr camera)
{
    return objectOf<Camera>(camera);
}

// One coordinate of one of the transform's axes, 0 for an empty handle or an
// index outside 0..2.
double axisComponent(xcad_transfo transform, Vec3 Transform::*axis, int index)
{
    const Transform* t = transformOf(transform);
    return t && index >= 0 && index < 3 ? (t->*axis)[index] : 0.0;
}

// Null outputs are skipped, so a caller can ask for a single coordinate.
void write3(const Vec3& v, double* x, double* y, double* z)
{
    if (x)
        *x = v[0];
    if (y)
        *y = v[1];
    if (z)
        *z = v[2];
}

void write3(const std::array<int, 3>& v, int* x, int* y, int* z)
{
    if (x)
        *x = v[0];
    if (y)
        *y = v[1];
    if (z)
        *z = v[2];
}

// The braced list could start either write3 overload; the int pointers select the one for integer
// triples.
void write4(const Rgba& c, int* red, int* green, int* blue, int* alpha)
{
    write3({c[0], c[1], c[2]}, red, green, blue);
    if (alpha)
        *alpha = c[3];
}

// One of the camera's points or directions; nothing is written for an empty
// handle.
void writeCameraPoint(xcad_CameraPtr camera, Vec3 Camera::*point, double* x, double* y, double* z)
{
    if (Camera* c = cameraOf(camera))
        write3(c->*point, x, y, z);
}

// The API handle is the kit's Api pointer itself. Callers test the handle for null before they
// dereference the result.
Api* apiOf(xcad_API api)
{
    return reinterpret_cast<Api*>(api);
}

// The per-vertex value of the list at index: status 0 and the value, or a
// non-zero status (no such data, index out of range) and the fallback.
template <class T>
int vertexValue(const std::vector<T>& list, int index, const T& fallback, T& out)
{
    // The fallback goes in first, so out is set on every path and callers may pass an
    // uninitialised variable.
    out = fallback;
    // An empty list means the mesh lacks this kind of data, reported separately from a bad index:
    // with no entries index 0 gives NotAvailable, with 3 entries index 3 gives OutOfRange.
    if (list.empty())
        return NotAvailable;
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        return OutOfRange;
    out = list[static_cast<size_t>(index)];
    return Ok;
}

// u (coordinate 0) or v (1) of the vertex; 0 without texture coordinates or
// for an index out of range.
float uvComponent(xcad_MeshPtr mesh, int index, int coordinate)
{
    const Mesh* m = meshOf(mesh);
    std::array<float, 2> uv;
    if (!m || vertexValue(m->uvs, index, {0.f, 0.f}, uv) != Ok)
        return 0.f;
    return uv[static_cast<size_t>(coordinate)];
}

// The texture's offset or scale, 0 for an empty handle.
double textureField(xcad_TextureInfosPtr texture, double Texture::*field)
{
    return fieldOf(texture, field);
}

// Half the opening angle in radians, from the right triangle of half-extent and focus distance: a
// half-width of 10 at focus 10 gives atan(1), about 0.785. It is 0 if any of the three lengths is
// below 1e-8, even the one the angle does not use.
double semiAngle(xcad_CameraPtr camera, double Camera::*semi)
{
    Camera* c = cameraOf(camera);
    if (!c || c->focus < 1e-8 || c->semiWidth < 1e-8 || c->semiHeight < 1e-8)
        return 0.0;
    return std::atan(c->*semi / c->focus);
}

// A setting of the tessellator; ignored while it is off.
template <class T>
void setWhileRunning(T Tessellator::*field, T value)
{
    // T is deduced from both the field and the value, so the two types must match exactly or the
    // call does not compile. Values set before the start are dropped, not remembered.
    if (tessellator().started)
        tessellator().*field = value;
}

// Common end of both start functions. The status goes through a local because the kit needs a real
// variable while the caller may pass null.
xcad_API startKit(const std::string& workingDirectory, int* status)
{
    int kitStatus = Ok;
    Api* api = cadkit::startApi(workingDirectory, kitStatus);
    if (status)
        *status = kitStatus;
    return reinterpret_cast<xcad_API>(api);
}

// Common end of both open functions. The document handle must come from xcad_createDocument, since
// its cell is filled in place.
int openInto(xcad_API api, const std::string& path, xcad_MainDocPtr document)
{
    if (!api || !document)
        return XCAD_STATUS_NULL_HANDLE;
    // Opening into a local reference means a failed open returns before the cell is touched, and
    // the handle keeps the document it had.
    Ref<Document> doc;
    const int status = cadkit::openDocument(*apiOf(api), path, doc);
    if (status != Ok)
        return status;
    Cell* cell = cellOf(document);
    if (cell->object)
        cell->object->release();
    // This reference belongs to the cell. The local one ends with the function, so without the
    // extra count the cell would be left pointing at a document it does not hold.
    doc->addRef();
    cell->object = doc.get();
    return Ok;
}

}  // namespace

extern "C" {

// ---- API object ------------------------------------------------------------

xcad_API xcad_StartAPIW(const wchar_t* workingDirectory, int* status)
{
    return startKit(toUtf8(workingDirectory), status);
}

xcad_API xcad_StartAPI(const char* workingDirectory, int* status)
{
    return startKit(workingDirectory ? workingDirectory : "", status);
}

xcad_API xcad_GetAPI(void)
{
    return reinterpret_cast<xcad_API>(currentApi());
}

void xcad_StopAPI(xcad_API api, int /*flag*/)
{
    // The handle only gates the call. The kit stops its current API, whichever non-null handle is
    // passed.
    if (api)
        stopApi();
}

int xcad_SetSchemaDir(xcad_API api, const char* folder)
{
    if (!api)
        return XCAD_STATUS_NULL_HANDLE;
    apiOf(api)->schemaDir = folder ? folder : "";
    return Ok;
}

int xcad_SetLogFile(xcad_API api, const char* file)
{
    if (!api)
        return XCAD_STATUS_NULL_HANDLE;
    apiOf(api)->logFile = file ? file : "";
    return Ok;
}

void xcad_ActivateNewFdtRead(xcad_API api)
{
    if (api)
        apiOf(api)->newFdtRead = true;
}

int xcad_GetNumColorInTable(xcad_API api)
{
    return api ? static_cast<int>(apiOf(api)->colorTable.size()) : 0;
}

int xcad_GetColorInTable(xcad_API api, int index, int* red, int* green, int* blue, int* alpha)
{
    if (!api)
        return XCAD_STATUS_NULL_HANDLE;
    const std::vector<Rgba>& table = apiOf(api)->colorTable;
    if (index < 0 || static_cast<size_t>(index) >= table.size())
    {
        // Records a readable text next to the status, for example "colour 9 of a table of 8". The
        // output values are left as they were.
        setLastError(OutOfRange, "colour " + std::to_string(index) + " of a table of " +
                                     std::to_string(table.size()));
        return OutOfRange;
    }
    write4(table[static_cast<size_t>(index)], red, green, blue, alpha);
    return Ok;
}

int xcad_typeError(int status, wchar_t* buffer)
{
    if (!buffer)
        return 0;
    // The kit's texts are bounded (maxStatusTextLength code points): the
    // whole text fits into XCAD_ERROR_TEXT_CAPACITY wide characters.
    static_assert(maxStatusTextLength < XCAD_ERROR_TEXT_CAPACITY);
    const std::wstring text = fromUtf8(statusText(status));
    // Leaves room for the terminator: at most capacity - 1 characters are copied, so the write to
    // buffer[n] stays inside a buffer of the agreed capacity.
    const size_t n = std::min<size_t>(text.size(), XCAD_ERROR_TEXT_CAPACITY - 1);
    std::copy_n(text.begin(), n, buffer);
    buffer[n] = L'\0';
    return 0;
}

// ---- Readers -------------------------------------------------------------------

bool xcad_Enable_3dmReader(void) { return false; }
// Readers that return a constant false do not reach the kit. The OBJ and STL functions below pass
// the request on and return its answer.
bool xcad_EnableAcisReader(void) { return false; }
bool xcad_EnableCatiaV4Reader(void) { return false; }
bool xcad_EnableCatiaV5Reader(void) { return false; }
bool xcad_EnableCatiaV6Reader(void) { return false; }
bool xcad_EnableCerconReader(void) { return false; }
bool xcad_EnableCerecReader(void) { return false; }
bool xcad_EnableCgrReader(void) { return false; }
bool xcad_EnableCreoviewReader(void) { return false; }
bool xcad_EnableDcmReader(void) { return false; }
bool xcad_EnableDwgReader(void) { return false; }
bool xcad_EnableGltfReader(void) { return false; }
bool xcad_EnableIfcReader(void) { return false; }
bool xcad_EnableIgesReader(void) { return false; }
bool xcad_EnableInvReader(void) { return false; }
bool xcad_EnableJtReader(void) { return false; }
bool xcad_EnableObjReader(void) { return enableReader(Reader::Obj); }
bool xcad_EnablePlmXmlReader(void) { return false; }
bool xcad_EnableProCeraReader(void) { return false; }
bool xcad_EnableProeReader(void) { return false; }
bool xcad_EnablePsReader(void) { return false; }
bool xcad_EnableRevitReader(void) { return false; }
bool xcad_EnableSolidEdgeReader(void) { return false; }
bool xcad_EnableStepReader(void) { return false; }
bool xcad_EnableStlReader(void) { return enableReader(Reader::Stl); }
bool xcad_EnableSwReader(void) { return false; }
bool xcad_EnableUgReader(void) { return false; }
bool xcad_EnableVdaReader(void) { return false; }
bool xcad_EnableXmtReader(void) { return false; }

const char* const* xcad_EnabledReaders(void)
{
    // Static storage, so the caller must not free it. The array size ties the names to the count
    // returned by xcad_EnabledReadersCount: an extra name fails to compile, a missing one would
    // leave a null entry at the end.
    static const char* const names[XCAD_READER_NAME_COUNT] = {
        "CatiaV4Reader", "CatiaV5Reader", "CatiaV6Reader",  "IgesReader",     "ProeReader",    "StepReader",
        "UgReader",      "PsReader",      "FbxReader",      "VdaReader",      "AcisReader",    "SwReader",
        "SolidEdgeReader", "InvReader",   "CgrReader",      "JtReader",       "ProCeraReader", "CerconReader",
        "CerecReader",   "DcmReader",     "PlmXmlReader",   "_3dmReader",     "DwgReader",     "IfcReader",
        "RevitReader",   "CreoviewReader", "StlReader"};
    return names;
}

int xcad_EnabledReadersCount(void) { return XCAD_READER_NAME_COUNT; }

// ---- Documents -----------------------------------------------------------------

xcad_MainDocPtr xcad_createDocument(void)
{
    // An empty cell for the open functions to fill. Until then it behaves like an empty handle,
    // and xcad_deleteDocument frees it in either state.
    return handleOf<xcad_MainDocPtr>(newCell(nullptr));
}

int xcad_OpenDocumentW(xcad_API api, const wchar_t* path, xcad_MainDocPtr document)
{
    return openInto(api, toUtf8(path), document);
}

int xcad_OpenDocument(xcad_API api, const char* path, xcad_MainDocPtr document)
{
    return openInto(api, path ? path : "", document);
}

xcad_ComponentPtr xcad_RootComponent(xcad_MainDocPtr document)
{
    Document* doc = objectOf<Document>(document);
    return doc ? newHandle<xcad_ComponentPtr>(doc->root.get()) : nullptr;
}

// Drops the document but keeps the cell, so the same handle can be opened again;
// xcad_deleteDocument is still needed to free it. Component handles taken earlier hold their own
// references. An empty or null document also gives Ok.
int xcad_EndDocument(xcad_API api, xcad_MainDocPtr document)
{
    if (!api)
        return XCAD_STATUS_NULL_HANDLE;
    Cell* cell = cellOf(document);
    if (cell && cell->object)
    {
        cell->object->release();
        cell->object = nullptr;
    }
    return Ok;
}

void xcad_deleteDocument(xcad_MainDocPtr document) { releaseCell(cellOf(document)); }

// ---- Components ----------------------------------------------------------------

int xcad_ComponentType(xcad_ComponentPtr component)
{
    return fieldOf(component, &Component::kind);
}

const char* xcad_ComponentTypeEnumToString(xcad_ComponentPtr component, int kind)
{
    // The component only has to be non-empty; the text depends on kind alone. Kind 2 gives
    // "CatalogComponentType", and 4 or -1 gives "Unknown".
    if (!objectOf<Component>(component))
        return nullptr;
    static const char* const names[] = {"InstanceComponentType", "PrototypeComponentType", "CatalogComponentType",
                                        "VirtualComponentType"};
    return kind >= 0 && kind < 4 ? names[kind] : "Unknown";
}

int xcad_ComponentAvailability(xcad_ComponentPtr component)
{
    return fieldOf(component, &Component::availability);
}

int xcad_Component_GetID(xcad_ComponentPtr component)
{
    return fieldOf(component, &Component::id);
}

const char* xcad_Component_Name(xcad_ComponentPtr component)
{
    return nameOf<Component>(component);
}

int xcad_Component_GetNumChildren(xcad_ComponentPtr component)
{
    return childCountOf<Component>(component);
}

xcad_ComponentPtr xcad_Component_GetChild(xcad_ComponentPtr component, int index)
{
    return childOf<Component>(component, index);
}

int xcad_GetDefaultChildInCatalog(xcad_ComponentPtr component)
{
    Component* c = objectOf<Component>(component);
    if (!c)
        return 0;
    // -1 says the component is not a catalog, while an empty handle gives 0, which by itself
    // cannot be told from a first child.
    return c->kind == Catalog ? c->defaultChild : -1;
}

double xcad_GetConceptionUnitScale(xcad_ComponentPtr component)
{
    return fieldOf(component, &Component::unitScale);
}

int xcad_GetCurrentLayer(xcad_ComponentPtr component)
{
    return fieldOf(component, &Component::currentLayer);
}

xcad_InfoPtr xcad_Component_GetInfos(xcad_ComponentPtr component)
{
    return partOf<xcad_InfoPtr>(component, &Component::info);
}

xcad_transfo xcad_TransformationMatrix(xcad_ComponentPtr component)
{
    Component* c = objectOf<Component>(component);
    // Borrowed pointer into the component: it ends with the component and must not be given to
    // xcad_deleteTransfo, which would delete memory that was not allocated on its own.
    return c ? reinterpret_cast<xcad_transfo>(&c->placement) : nullptr;
}

// Puts the component's construction tree into a node handle made by xcad_createNode and marks the
// component as being read, which xcad_EndComponent expects. On failure the node keeps what it
// held.
int xcad_ReadComponent(xcad_API api, xcad_ComponentPtr component, xcad_NodePtr node)
{
    if (!api || !component || !node)
        return XCAD_STATUS_NULL_HANDLE;
    Component* c = objectOf<Component>(component);
    if (!c)
        return XCAD_STATUS_NULL_HANDLE;
    if (!c->construction)
    {
        setLastError(NotAvailable, "component \"" + c->name + "\" has no construction tree");
        return NotAvailable;
    }
    Cell* cell = cellOf(node);
    // Releasing first is fine even when the cell already holds this same tree, because the
    // component's own reference keeps it alive until addRef.
    if (cell->object)
        cell->object->release();
    c->construction->addRef();
    cell->object = c->construction.get();
    // A flag on the shared object, not a counter: two reads are closed by one xcad_EndComponent,
    // and a second end returns NotReading.
    c->reading = true;
    return Ok;
}

int xcad_EndComponent(xcad_API api, xcad_ComponentPtr component)
{
    if (!api || !component)
        return XCAD_STATUS_NULL_HANDLE;
    Component* c = objectOf<Component>(component);
    if (!c)
        return XCAD_STATUS_NULL_HANDLE;
    if (!c->reading)
        return NotReading;
    // Only ends the reading state. The node handle filled by xcad_ReadComponent keeps its
    // reference and still has to be deleted.
    c->reading = false;
    return Ok;
}

void xcad_deleteComponent(xcad_ComponentPtr component) { releaseCell(cellOf(component)); }

// ---- Nodes ---------------------------------------------------------------------

xcad_NodePtr xcad_createNode(void)
{
    return handleOf<xcad_NodePtr>(newCell(nullptr));
}

int xcad_GetNodeType(xcad_NodePtr node)
{
    return fieldOf(node, &Node::kind);
}

int xcad_Node_GetID(xcad_NodePtr node)
{
    return fieldOf(node, &Node::id);
}

const char* xcad_Node_Name(xcad_NodePtr node)
{
    return nameOf<Node>(node);
}

int xcad_Node_GetNumChildren(xcad_NodePtr node)
{
    return childCountOf<Node>(node);
}

xcad_NodePtr xcad_Node_GetChild(xcad_NodePtr node, int index)
{
    return childOf<Node>(node, index);
}

xcad_InfoPtr xcad_Node_GetInfos(xcad_NodePtr node)
{
    return partOf<xcad_InfoPtr>(node, &Node::info);
}

xcad_BodyPtr xcad_GetDtk_BodyPtr(xcad_NodePtr node)
{
    return partOf<xcad_BodyPtr>(node, &Node::body);
}

xcad_MeshPtr xcad_GetDtk_MeshPtr(xcad_NodePtr node)
{
    return partOf<xcad_MeshPtr>(node, &Node::mesh);
}

xcad_CameraPtr xcad_GetDtk_CameraPtr(xcad_NodePtr node)
{
    return partOf<xcad_CameraPtr>(node, &Node::camera);
}

void xcad_deleteNode(xcad_NodePtr node) { releaseCell(cellOf(node)); }
void xcad_deleteBody(xcad_BodyPtr body) { releaseCell(cellOf(body)); }
// For mesh handles obtained from a node. An element of a mesh table is part of the table's storage
// and is released with xcad_deleteMeshTab instead.
void xcad_deleteMesh(xcad_MeshPtr mesh) { releaseCell(cellOf(mesh)); }
void xcad_deleteCamera(xcad_CameraPtr camera) { releaseCell(cellOf(camera)); }

// ---- Attribute records ---------------------------------------------------------

int xcad_GetBlankedStatus(xcad_InfoPtr info)
{
    return fieldOf(info, &Info::blanked);
}

int xcad_GetColorId(xcad_InfoPtr info)
{
    return fieldOf(info, &Info::colorId);
}

int xcad_GetInfiniteGeometryFlag(xcad_InfoPtr info)
{
    return fieldOf(info, &Info::infinite);
}

void xcad_GetColor(xcad_InfoPtr info, int* red, int* green, int* blue)
{
    if (Info* i = objectOf<Info>(info))
        write3(i->color, red, green, blue);
}

const char* xcad_GetRenderInfosName(xcad_InfoPtr info)
{
    Info* i = objectOf<Info>(info);
    // Without render information the result is null, which keeps "none" apart from a record whose
    // name is empty.
    return i && i->hasRenderInfos ? i->renderInfosName.c_str() : nullptr;
}

xcad_TextureInfosPtr xcad_GetTexture(xcad_InfoPtr info)
{
    Info* i = objectOf<Info>(info);
    return i && i->hasRenderInfos ? newHandle<xcad_TextureInfosPtr>(i->texture.get()) : nullptr;
}

void xcad_deleteInfo(xcad_InfoPtr info) { releaseCell(cellOf(info)); }

// ---- Textures ------------------------------------------------------------------

const char* xcad_get_texture_path(xcad_TextureInfosPtr texture)
{
    Texture* t = objectOf<Texture>(texture);
    return t ? t->path.c_str() : nullptr;
}

xcad_TextureTransform xcad_get_texture_transform(xcad_TextureInfosPtr texture)
{
    Texture* t = objectOf<Texture>(texture);
    // Borrowed pointer into the texture, valid while the texture lives; xcad_transform_get reads
    // it.
    return t ? reinterpret_cast<xcad_TextureTransform>(&t->placement) : nullptr;
}

// Reads the placement as a 4x4 matrix addressed by column, then row. Columns 0 to 2 are the axes
// times the scale, column 3 is the origin, unscaled. With scale 2 and a first axis of (0, 1, 0),
// column 0 row 1 gives 2.
double xcad_transform_get(xcad_TextureTransform transform, int column, int row)
{
    const auto* t = reinterpret_cast<const Transform*>(transform);
    if (!t || column < 0 || column > 3 || row < 0 || row > 3)
        return 0.0;
    // The last row is not stored; it is (0, 0, 0, 1) for every such transform. Handling it here
    // also keeps row within the three stored coordinates below.
    if (row == 3)
        return column == 3 ? 1.0 : 0.0;
    switch (column)
    {
    case 0: return t->scale * t->x[row];
    case 1: return t->scale * t->y[row];
    case 2: return t->scale * t->z[row];
    default: return t->origin[row];
    }
}

double xcad_get_texture_u_offset(xcad_TextureInfosPtr texture) { return textureField(texture, &Texture::uOffset); }
double xcad_get_texture_u_scale(xcad_TextureInfosPtr texture) { return textureField(texture, &Texture::uScale); }
double xcad_get_texture_v_offset(xcad_TextureInfosPtr texture) { return textureField(texture, &Texture::vOffset); }
double xcad_get_texture_v_scale(xcad_TextureInfosPtr texture) { return textureField(texture, &Texture::vScale); }

void xcad_DeleteTexture(xcad_TextureInfosPtr texture) { releaseCell(cellOf(texture)); }

// ---- Mesh data -----------------------------------------------------------------

int xcad_get_nb_vertices(xcad_MeshPtr mesh)
{
    Mesh* m = meshOf(mesh);
    return m ? static_cast<int>(m->vertices.size()) : 0;
}

int xcad_get_normal(xcad_MeshPtr mesh, int index, double* x, double* y, double* z, int normalize)
{
    Mesh* m = meshOf(mesh);
    if (!m)
        return XCAD_STATUS_NULL_HANDLE;
    Vec3 n;
    // On failure n is the zero vector, and it is still written below, so the outputs are defined
    // whenever the mesh exists.
    const int status = vertexValue(m->normals, index, Vec3{0, 0, 0}, n);
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // The length test avoids dividing a zero normal by zero, which would give NaN; it stays (0, 0,
    // 0). A normal (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8).
    if (status == Ok && normalize && length > 0)
        for (double& c : n)
            c /= length;
    write3(n, x, y, z);
    return status;
}

int xcad_get_color(xcad_MeshPtr mesh, int index, int* red, int* green, int* blue, int* alpha)
{
    Mesh* m = meshOf(mesh);
    if (!m)
        return XCAD_STATUS_NULL_HANDLE;
    Rgba c;
    // -1 in all four channels marks a missing colour, since 0 would read as black. The status
    // tells whether the mesh has no colours or the index is out of range.
    const int status = vertexValue(m->colors, index, Rgba{-1, -1, -1, -1}, c);
    write4(c, red, green, blue, alpha);
    return status;
}

bool xcad_has_colors(xcad_MeshPtr mesh)
{
    Mesh* m = meshOf(mesh);
    return m && !m->colors.empty();
}

bool xcad_has_normals(xcad_MeshPtr mesh)
{
    Mesh* m = meshOf(mesh);
    return m && !m->normals.empty();
}

bool xcad_has_texcoords(xcad_MeshPtr mesh)
{
    Mesh* m = meshOf(mesh);
    return m && !m->uvs.empty();
}

float xcad_GetUTexture(xcad_MeshPtr mesh, int index) { return uvComponent(mesh, index, 0); }
float xcad_GetVTexture(xcad_MeshPtr mesh, int index) { return uvComponent(mesh, index, 1); }

int xcad_get_vertex(xcad_MeshPtr mesh, int index, double* x, double* y, double* z)
{
    Mesh* m = meshOf(mesh);
    if (!m)
        return XCAD_STATUS_NULL_HANDLE;
    if (index < 0 || static_cast<size_t>(index) >= m->vertices.size())
    {
        write3({0, 0, 0}, x, y, z);
        // Separates a mesh without vertices from a bad index. In both cases the outputs have
        // already been set to zero.
        return m->vertices.empty() ? NoVertices : OutOfRange;
    }
    write3(m->vertices[index], x, y, z);
    return Ok;
}

int xcad_get_textcoords(xcad_MeshPtr mesh, int index, float* u, float* v)
{
    Mesh* m = meshOf(mesh);
    if (!m)
        return XCAD_STATUS_NULL_HANDLE;
    // Unlike the vertex, normal and colour getters, a failure here leaves u and v untouched, so
    // the status must be checked before they are used.
    if (m->uvs.empty())
        return NotAvailable;
    if (index < 0 || static_cast<size_t>(index) >= m->uvs.size())
        return OutOfRange;
    if (u)
        *u = m->uvs[index][0];
    if (v)
        *v = m->uvs[index][1];
    return Ok;
}

int xcad_compute_bb(xcad_MeshPtr mesh, double* minX, double* minY, double* minZ, double* maxX,
                    double* maxY, double* maxZ)
{
    Mesh* m = meshOf(mesh);
    if (!m)
        return XCAD_STATUS_NULL_HANDLE;
    Vec3 lo{0, 0, 0};
    Vec3 hi{0, 0, 0};
    if (!m->vertices.empty())
    {
        // Starts from a real vertex, because starting at zero would pull the origin into the box.
        // Vertices (1, 2, 3) and (4, 0, 5) give (1, 0, 3) to (4, 2, 5). Without vertices the box
        // stays all zeros and the status is NoVertices.
        lo = hi = m->vertices.front();
        for (const Vec3& p : m->vertices)
            for (int k = 0; k < 3; ++k)
            {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
    }
    write3(lo, minX, minY, minZ);
    write3(hi, maxX, maxY, maxZ);
    return m->vertices.empty() ? NoVertices : Ok;
}

void* xcad_explode(xcad_MeshPtr mesh)
{
    Mesh* m = meshOf(mesh);
    if (!m)
        return nullptr;
    m->explode();
    // The mesh is changed in place and the same handle comes back, with no new reference. It must
    // be deleted once, not twice.
    return mesh;
}

int xcad_get_nb_mesh_face(xcad_MeshPtr mesh)
{
    Mesh* m = meshOf(mesh);
    return m ? static_cast<int>(m->faces.size()) : 0;
}

xcad_mesh_face xcad_get_mesh_face(xcad_MeshPtr mesh, int index)
{
    Mesh* m = meshOf(mesh);
    if (!m || index < 0 || static_cast<size_t>(index) >= m->faces.size())
        return nullptr;
    // Borrowed pointer into the mesh's face list, valid only while the mesh lives and the list is
    // not rebuilt. There is no delete function for it.
    return reinterpret_cast<xcad_mesh_face>(&m->faces[index]);
}

int xcad_get_nbtriangles(xcad_mesh_face face)
{
    Face* f = faceOf(face);
    // Three indices make a triangle, and the division drops an incomplete rest: 7 indices count as
    // 2 triangles.
    return f ? static_cast<int>(f->indices.size() / 3) : 0;
}

int xcad_get_face_icolor(xcad_mesh_face face)
{
    Face* f = faceOf(face);
    if (!f)
        return 0;
    // -1 means the face has no attribute record of its own, 0 is the answer for a null face.
    return f->info ? f->info->colorId : -1;
}

const uint32_t* xcad_get_triangle_indices(xcad_mesh_face face, int index)
{
    Face* f = faceOf(face);
    // Tests the triangle's last index, so all three can be read from the result: triangle 2 needs
    // position 8, hence at least 9 indices. Adding 2 on the left avoids subtracting from an
    // unsigned size that may be 0.
    if (!f || index < 0 || 3 * static_cast<size_t>(index) + 2 >= f->indices.size())
        return nullptr;
    return &f->indices[3 * static_cast<size_t>(index)];
}

void xcad_get_triangle_normal(xcad_mesh_face face, int index, double* x, double* y, double* z)
{
    Face* f = faceOf(face);
    if (!f || !f->owner || index < 0)
        return;
    Vec3 n;
    // Outputs change only if the mesh can supply a normal. A caller who needs to notice the other
    // case should preset them.
    if (f->owner->triangleNormal(*f, static_cast<size_t>(index), n))
        write3(n, x, y, z);
}

void xcad_get_triangle_vertex(xcad_mesh_face face, int index, int corner, double* x, double* y, double* z)
{
    Face* f = faceOf(face);
    if (!f)
        return;
    Vec3 p{0, 0, 0};
    // Position of the corner in the index list: triangle 2, corner 1 is 3 * 2 + 1 = 7. A negative
    // argument wraps here, but the sign tests below come before k is used.
    const size_t k = 3 * static_cast<size_t>(index) + static_cast<size_t>(corner);
    if (f->owner && index >= 0 && corner >= 0 && corner < 3 && k < f->indices.size() &&
        f->indices[k] < f->owner->vertices.size())
        p = f->owner->vertices[f->indices[k]];
    write3(p, x, y, z);
}

void xcad_get_face_color(xcad_mesh_face face, int* red, int* green, int* blue)
{
    Face* f = faceOf(face);
    if (!f)
        return;
    // Writes -1 for each channel when the face has no record of its own. A null face has already
    // returned with the outputs unchanged.
    write3(f->info ? f->info->color : std::array<int, 3>{-1, -1, -1}, red, green, blue);
}

const char* xcad_get_face_name(xcad_mesh_face face)
{
    Face* f = faceOf(face);
    return f ? f->name.c_str() : nullptr;
}

// ---- Mesh tables ---------------------------------------------------------------

xcad_MeshTab xcad_createMeshTab(void)
{
    return reinterpret_cast<xcad_MeshTab>(new MeshTable);
}

int xcad_meshTabsize(xcad_MeshTab meshTab)
{
    const auto* t = reinterpret_cast<const MeshTable*>(meshTab);
    return t ? static_cast<int>(t->cells.size()) : 0;
}

xcad_MeshPtr xcad_getMeshTabElement(xcad_MeshTab meshTab, int index)
{
    auto* t = reinterpret_cast<MeshTable*>(meshTab);
    if (!t || index < 0 || static_cast<size_t>(index) >= t->cells.size())
        return nullptr;
    // Borrowed handle: the address of the cell inside the table, with no added reference. It works
    // with the mesh functions until the table is deleted.
    return handleOf<xcad_MeshPtr>(&t->cells[index]);
}

void xcad_deleteMeshTab(xcad_MeshTab meshTab)
{
    auto* t = reinterpret_cast<MeshTable*>(meshTab);
    if (!t)
        return;
    // Cells have no destructor that releases, so each reference is dropped by hand before the
    // table goes. releaseCell would not do, as it also deletes the cell, and these belong to the
    // deque.
    for (Cell& cell : t->cells)
        if (cell.object)
            cell.object->release();
    delete t;
}

xcad_Int32Tab xcad_createInt32Tab(void)
{
    return reinterpret_cast<xcad_Int32Tab>(new IntTable);
}

int xcad_int32Tabsize(xcad_Int32Tab intTab)
{
    const auto* t = reinterpret_cast<const IntTable*>(intTab);
    return t ? static_cast<int>(t->values.size()) : 0;
}

int xcad_getInt32TabElement(xcad_Int32Tab intTab, int index)
{
    const auto* t = reinterpret_cast<const IntTable*>(intTab);
    if (!t || index < 0 || static_cast<size_t>(index) >= t->values.size())
        return 0;
    // An out-of-range index gives 0 too, so compare with xcad_int32Tabsize when 0 can be a real
    // value.
    return t->values[static_cast<size_t>(index)];
}

void xcad_deleteInt32Tab(xcad_Int32Tab intTab)
{
    delete reinterpret_cast<IntTable*>(intTab);
}

// ---- Tessellator ---------------------------------------------------------------

int xcad_tess_InitTesselation(const char* workFolder, double tolerance)
{
    return startTessellator(workFolder ? workFolder : "", tolerance);
}

void xcad_tess_EndTesselation(void) { stopTessellator(); }

int xcad_tess_BodyToMeshes(xcad_BodyPtr body, xcad_MeshTab meshTab, xcad_Int32Tab intTab)
{
    Body* b = objectOf<Body>(body);
    auto* meshes = reinterpret_cast<MeshTable*>(meshTab);
    auto* ints = reinterpret_cast<IntTable*>(intTab);
    if (!b || !meshes || !ints)
        return XCAD_STATUS_NULL_HANDLE;
    std::vector<Ref<Mesh>> made;
    const int status = tessellate(*b, made, ints->values);
    // Runs whatever the status, so meshes made before a failure still reach the table. They are
    // appended after those of earlier calls, since neither this loop nor the null check clears the
    // table.
    for (Ref<Mesh>& m : made)
    {
        m->addRef();  // the table's reference
        meshes->cells.push_back(Cell{m.get()});
    }
    return status;
}

void xcad_tess_set_linear(double value) { setWhileRunning(&Tessellator::linear, value); }

double xcad_tess_set_angular(double value)
{
    setWhileRunning(&Tessellator::angular, value);
    // Echoes the argument even if the tessellator is off and the value was ignored.
    // xcad_tess_get_angular tells what is in force.
    return value;
}

double xcad_tess_set_Ratio(double value)
{
    // Zero, negative, tiny and NaN ratios are ignored, as all of them fail the comparison. The
    // argument is returned regardless.
    if (tessellator().started && value > 1e-8)
        tessellator().ratio = value;
    return value;
}

// 0.0 means the tessellator is not running, whatever value its fields still hold.
double xcad_tess_get_linear(void) { return tessellator().started ? tessellator().linear : 0.0; }
double xcad_tess_get_angular(void) { return tessellator().started ? tessellator().angular : 0.0; }
double xcad_tess_get_Ratio(void) { return tessellator().started ? tessellator().ratio : 0.0; }

void xcad_tess_set_optimize_mesh(int value) { setWhileRunning(&Tessellator::optimizeMesh, value); }
void xcad_tess_ComputeBoundariesFromMesh(int value) { setWhileRunning(&Tessellator::boundariesFromMesh, value); }
void xcad_tess_ComputeNormalesFromSurface(int value) { setWhileRunning(&Tessellator::normalsFromSurface, value); }

// ---- Transforms ----------------------------------------------------------------

xcad_transfo xcad_createTransfo(void)
{
    // Owned by the caller and freed with xcad_deleteTransfo, unlike the placement pointers taken
    // from components and textures.
    return reinterpret_cast<xcad_transfo>(new Transform);
}

// Composes two transforms so that second is applied to a point before first. The result is a new
// transform the caller must delete; the inputs are left unchanged, and a null input gives null.
xcad_transfo xcad_mult(xcad_transfo first, xcad_transfo second)
{
    const Transform* a = transformOf(first);
    const Transform* b = transformOf(second);
    if (!a || !b)
        return nullptr;
    // a's linear part (without its scale) applied to a vector.
    auto apply = [a](const Vec3& v) {
        Vec3 r;
        for (int k = 0; k < 3; ++k)
            r[k] = a->x[k] * v[0] + a->y[k] * v[1] + a->z[k] * v[2];
        return r;
    };
    auto* t = new Transform;
    // Axes are rotated without a's scale, because the scale is kept in its own field and
    // multiplied once at the end. Scaling here as well would count it twice.
    t->x = apply(b->x);
    t->y = apply(b->y);
    t->z = apply(b->z);
    const Vec3 o = apply(b->origin);
    // The second origin is a position in first's space, so it takes first's scale and offset. With
    // unrotated axes, a at origin 1 with scale 2 and b at origin 3 give 1 + 2 * 3 = 7.
    for (int k = 0; k < 3; ++k)
        t->origin[k] = a->origin[k] + a->scale * o[k];
    t->scale = a->scale * b->scale;
    return reinterpret_cast<xcad_transfo>(t);
}

double xcad_getXcomponent(xcad_transfo transform, int index)
{
    // The component is returned without the transform's scale, unlike xcad_transform_get, which
    // multiplies it in.
    return axisComponent(transform, &Transform::x, index);
}

double xcad_getYcomponent(xcad_transfo transform, int index)
{
    return axisComponent(transform, &Transform::y, index);
}

double xcad_getZcomponent(xcad_transfo transform, int index)
{
    return axisComponent(transform, &Transform::z, index);
}

void xcad_getOrigin(xcad_transfo transform, double* x, double* y, double* z)
{
    const Transform* t = transformOf(transform);
    // An empty handle leaves the outputs untouched, so they should be preset if the handle may be
    // null.
    if (t)
        write3(t->origin, x, y, z);
}

void xcad_deleteTransfo(xcad_transfo transform)
{
    // For transforms from xcad_createTransfo and xcad_mult. Null is accepted, as deleting a null
    // pointer does nothing.
    delete transformOf(transform);
}

// ---- Cameras -------------------------------------------------------------------

void xcad_OriginPoint(xcad_CameraPtr camera, double* x, double* y, double* z)
{
    writeCameraPoint(camera, &Camera::origin, x, y, z);
}

void xcad_TargetPoint(xcad_CameraPtr camera, double* x, double* y, double* z)
{
    writeCameraPoint(camera, &Camera::target, x, y, z);
}

void xcad_UpVector(xcad_CameraPtr camera, double* x, double* y, double* z)
{
    writeCameraPoint(camera, &Camera::up, x, y, z);
}

double xcad_GetSemiWidth(xcad_CameraPtr camera)
{
    return fieldOf(camera, &Camera::semiWidth);
}

double xcad_GetSemiHeight(xcad_CameraPtr camera)
{
    return fieldOf(camera, &Camera::semiHeight);
}

double xcad_GetFocusDistance(xcad_CameraPtr camera)
{
    return fieldOf(camera, &Camera::focus);
}

double xcad_GetSemiAngleX(xcad_CameraPtr camera)
{
    // Same calculation as the vertical angle, with the half-width as the side opposite the angle.
    // Doubling the result gives the full horizontal opening.
    return semiAngle(camera, &Camera::semiWidth);
}

double xcad_GetSemiAngleY(xcad_CameraPtr camera)
{
    return semiAngle(camera, &Camera::semiHeight);
}

int xcad_ProjectionType(xcad_CameraPtr camera)
{
    return fieldOf(camera, &Camera::projection);
}

}  // extern "C"
