#pragma once

// cadkit: the small CAD-exchange kit behind the xcad bridge.
//
// It models a CAD document as reference-counted objects: a document holds a
// root component; components form the assembly tree (instance, prototype,
// catalog, virtual) and a prototype holds a construction tree of nodes; nodes
// carry bodies, ready-made meshes or cameras and an attribute record. A
// tessellator turns bodies into meshes.
//
// Readers
// -------
// * The kit's own scene format (JSON, files ending in ".json" or ".cadkit"),
//   always available:
//
//   { "format": "cadkit", "version": 1,
//     "colors": [[r,g,b], [r,g,b,a], ...],     the colour table (optional;
//                                              0..255, alpha default 255)
//     "prototypes": { "<key>": <component>, ... },        (optional)
//     "root": <component> }
//
//   <component>:
//   { "id": 12,                 kit identifier (int, default 0)
//     "name": "Bracket",        (default "")
//     "kind": 1,                0 instance, 1 prototype, 2 catalog, 3 virtual
//     "availability": 1,        0: content not available (default 1)
//     "unitScale": 25.4,        length of one design unit in mm (default 1)
//     "currentLayer": 3,        (default 0)
//     "placement": { "x": [1,0,0], "y": [0,1,0], "z": [0,0,1],
//                    "origin": [0,0,0], "scale": 1 },     (default identity)
//     "infos": <info>,          (optional)
//     "defaultChild": 0,        catalog only (default 0)
//     "children": [ <component> | { "ref": "<key>" }, ... ],
//     "nodes": <node> }         prototype only: root of the construction tree
//
//   A placement's origin is read in the design units of the part it
//   places (the engine's CAD reader scales the composed origin by the unit
//   of the prototype it reaches); its "scale" is kept by the kit, but the
//   engine's reader places parts without it (rotation and translation only).
//
//   A { "ref": "<key>" } stands for the component of that key in
//   "prototypes": every reference is the same kit object (same id), as the
//   instances of one part share their prototype.
//
//   <node>:
//   { "id": 3, "name": "Face set",
//     "kind": "body" | "mesh" | "camera" | "group" | <int>,
//                               codes: body 1, mesh 2, camera 11, group 5
//     "infos": <info>,
//     "children": [ <node>, ... ],
//     "mesh": <mesh>,           ready-made mesh (mesh nodes)
//     "body": { "meshes": [ <mesh>, ... ] },   a body tessellates into copies
//                                              of these meshes, one per entry
//     "camera": { "projection": 2 | "perspective" | "parallel" (1),
//                 "origin": [x,y,z], "target": [x,y,z], "up": [x,y,z],
//                 "semiWidth": w, "semiHeight": h, "focus": f } }
//
//   <info>:
//   { "blanked": 0, "infinite": 0, "colorId": 4,   (colorId default -1)
//     "color": [r,g,b],         the entity's colour (default -1, -1, -1)
//     "renderInfos": { "name": "Steel",
//                      "texture": { "path": "steel.png",
//                                   "transform": <placement> | [[a,b,c],[d,e,f],[g,h,i]],
//                                   "uOffset": 0, "uScale": 1,
//                                   "vOffset": 0, "vScale": 1 } } }
//
//   A relative texture "path" is taken from the folder of the file.
//   A texture's "transform" is a placement like a component's, or the three
//   rows of its linear part (scale 1, origin 0): row r gives X[r], Y[r], Z[r].
//
//   <mesh>:
//   { "vertices": [[x,y,z], ...],     in design units of the component
//     "uvs": [[u,v], ...],            optional, one per vertex
//     "normals": [[x,y,z], ...],      optional, one per vertex
//     "colors": [[r,g,b(,a)], ...],   optional, one per vertex
//     "faces": [ { "triangles": [[i,j,k], ...],
//                  "colorIndex": 2,   optional; "colorIndex" or "color"
//                  "color": [r,g,b],  gives the face an attribute record,
//                                     without both the face has none
//                  "name": "top" } ] }
//
//   Any other shape (missing root, wrong types, a triangle index beyond the
//   vertices, a uv, normal or colour count different from the vertex count,
//   an unknown or cyclic reference) makes the file malformed.
//
// * Wavefront OBJ with its MTL libraries (reader "Obj", enabled on request):
//   one prototype named after the file, one mesh node per object/group and
//   material; a material's name becomes the node's render-infos name and its
//   "map_Kd" image the texture path (relative to the MTL file's folder).
// * STL, binary or ASCII (reader "Stl", enabled on request): one prototype
//   with one mesh node.
// OBJ and STL carry no unit: the kit takes one unit as one millimetre.
//
// The kit is single-threaded: reference counts are plain integers.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace cadkit
{

// Kit statuses.
enum Status : int
{
    Ok = 0,
    NoVertices = 1,           // a mesh without vertices
    NotAvailable = 2,         // data the object does not carry
    OutOfRange = 3,           // an index beyond the object's data
    FileNotFound = 10,
    UnknownFormat = 11,
    ReaderDisabled = 12,
    MalformedFile = 13,
    NotStarted = 20,          // kit or tessellator not started
    AlreadyReading = 21,
    NotReading = 22,
    EmptyHandle = -1003
};

// The longest status text, in characters: a longer detail is cut.
constexpr size_t maxStatusTextLength = 255;

// The text of a status. When the last failure of the kit had that status, its
// detail (file name, position of the fault) follows the base text. The text
// holds at most maxStatusTextLength characters (code points).
std::string statusText(int status);
// Records the detail of a failure for statusText.
void setLastError(int status, const std::string& detail);

class Object
{
public:
    Object() = default;
    Object(const Object&) : m_refs(0) {}
    Object& operator=(const Object&) { return *this; }
    virtual ~Object() = default;

    void addRef() { ++m_refs; }
    // Drops one reference; destroys the object at 0.
    void release()
    {
        if (--m_refs == 0)
            delete this;
    }
    uint32_t refCount() const { return m_refs; }

private:
    uint32_t m_refs = 0;
};

// Counted reference to a kit object.
template <class T>
class Ref
{
public:
    Ref() = default;
    Ref(T* p) : m_p(p)
    {
        if (m_p)
            m_p->addRef();
    }
    Ref(const Ref& o) : Ref(o.m_p) {}
    Ref(Ref&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ~Ref()
    {
        if (m_p)
            m_p->release();
    }
    Ref& operator=(Ref o) noexcept
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

using Vec3 = std::array<double, 3>;
// Red, green, blue and alpha, 0 to 255.
using Rgba = std::array<int, 4>;

// A point p maps to origin + scale * (p.x * x + p.y * y + p.z * z).
struct Transform
{
    Vec3 x{1, 0, 0};
    Vec3 y{0, 1, 0};
    Vec3 z{0, 0, 1};
    Vec3 origin{0, 0, 0};
    double scale = 1.0;
};

class Texture : public Object
{
public:
    std::string path;
    Transform placement;
    double uOffset = 0;
    double uScale = 1;
    double vOffset = 0;
    double vScale = 1;
};

class Info : public Object
{
public:
    int blanked = 0;
    int infinite = 0;
    int colorId = -1;
    std::array<int, 3> color{-1, -1, -1};
    bool hasRenderInfos = false;
    std::string renderInfosName;
    Ref<Texture> texture;
};

class Mesh;

struct Face
{
    std::vector<uint32_t> indices;  // three per triangle
    Ref<Info> info;                 // the face's attribute record, may be empty
    std::string name;
    const Mesh* owner = nullptr;
};

class Mesh : public Object
{
public:
    Mesh() = default;
    Mesh(const Mesh& o);

    std::vector<Vec3> vertices;
    std::vector<std::array<float, 2>> uvs;  // empty or one per vertex
    std::vector<Vec3> normals;               // empty or one per vertex
    std::vector<Rgba> colors;                // empty or one per vertex
    std::deque<Face> faces;                  // deque: faces keep their address

    void adoptFaces();  // points every face at this mesh
    // Gives every face vertices of its own, so that no vertex is shared
    // between two faces.
    void explode();
    // Triangle normal from its vertices (cross product, not normalised).
    bool triangleNormal(const Face& face, size_t triangle, Vec3& n) const;
    // Per-vertex normals from the triangles around each vertex (area
    // weighted, unit length; 0, 0, 0 for a vertex no triangle uses).
    void computeNormals();
};

class Body : public Object
{
public:
    std::vector<Ref<Mesh>> pieces;  // what tessellation produces
};

class Camera : public Object
{
public:
    int projection = 2;
    Vec3 origin{0, 0, 0};
    Vec3 target{0, 0, -1};
    Vec3 up{0, 1, 0};
    double semiWidth = 0;
    double semiHeight = 0;
    double focus = 0;
};

enum NodeKind : int
{
    BodyNode = 1,
    MeshNode = 2,
    GroupNode = 5,
    CameraNode = 11
};

class Node : public Object
{
public:
    int id = 0;
    int kind = GroupNode;
    std::string name;
    Ref<Info> info;
    std::vector<Ref<Node>> children;
    Ref<Body> body;
    Ref<Mesh> mesh;
    Ref<Camera> camera;
};

enum ComponentKind : int
{
    Instance = 0,
    Prototype = 1,
    Catalog = 2,
    Virtual = 3
};

class Component : public Object
{
public:
    int id = 0;
    int kind = Prototype;
    int availability = 1;
    std::string name;
    double unitScale = 1.0;
    int currentLayer = 0;
    int defaultChild = 0;
    Transform placement;
    Ref<Info> info;
    std::vector<Ref<Component>> children;
    Ref<Node> construction;
    bool reading = false;
};

class Document : public Object
{
public:
    std::string path;
    Ref<Component> root;
    std::vector<Rgba> colors;  // the document's colour table
};

// Readers that must be enabled before their files open.
enum class Reader
{
    Obj,
    Stl
};
bool enableReader(Reader reader);
bool readerEnabled(Reader reader);

// Opens a file (UTF-8 path) with the reader that fits it.
int openDocument(const std::string& path, Ref<Document>& document);
// Reads a scene in the kit's own format from text (file name for messages).
int readScene(const std::string& text, const std::string& name, Ref<Document>& document);

// The process-wide kit.
struct Api
{
    std::string workingDirectory;
    std::string schemaDir;
    std::string logFile;
    bool newFdtRead = false;
    // The colour table of the document opened last.
    std::vector<Rgba> colorTable;
};
// Opens a document for the kit: on success the kit's colour table becomes
// the document's.
int openDocument(Api& api, const std::string& path, Ref<Document>& document);
// Starts the kit once per process; a start while it runs returns the running
// kit. Writes the start status (Ok) in both cases.
Api* startApi(const std::string& workingDirectory, int& status);
Api* currentApi();
void stopApi();

// The process-wide tessellator.
struct Tessellator
{
    bool started = false;
    std::string workFolder;
    double linear = 0;   // -1: no linear tolerance
    double angular = 0;  // radians
    double ratio = 0;
    // Options: a tessellation with normalsFromSurface set gives its meshes
    // per-vertex normals; the other two are kept for the caller.
    int optimizeMesh = 0;
    int boundariesFromMesh = 0;
    int normalsFromSurface = 0;
};
Tessellator& tessellator();
int startTessellator(const std::string& workFolder, double tolerance);
void stopTessellator();
// Appends the body's meshes to the output, with one integer per mesh.
int tessellate(const Body& body, std::vector<Ref<Mesh>>& meshes, std::vector<int32_t>& ints);

}  // namespace cadkit
