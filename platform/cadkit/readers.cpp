// The kit's readers: its own JSON scene format, OBJ (with MTL) and STL.
#include "platform/cadkit/cadkit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace cadkit
{

namespace
{

using json = nlohmann::json;

// A fault in a file's content; its text becomes the status detail.
struct Malformed : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Folds the case so that "part.STL" and "part.stl" reach the same reader. The lambda takes
// unsigned char because std::tolower is undefined for the negative values that bytes above 127
// have where char is signed.
std::string lowerExtension(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Binary mode keeps the bytes as stored, which the exact size test of isBinaryStl depends on. When
// the file cannot be opened, bytes is left untouched.
bool readFile(const std::string& path, std::string& bytes)
{
    std::error_code ec;
    // The error_code overload reports a missing path as false instead of throwing, and a folder is
    // refused before a stream is opened on it.
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return true;
}

// ---- JSON scene --------------------------------------------------------

const json* member(const json& j, const char* key)
{
    // A value that is not an object also gives end(), hence null. A key that is present with a
    // JSON null gives a pointer, so the typed readers below refuse it instead of using their
    // fallback. The pointer leads into j and is valid only while j lives.
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// The fallback covers an absent key only; a wrong type throws. The argument where is the path of
// the enclosing object, so a detail reads like "root.placement.scale is not a number".
double number(const json& j, const char* key, double fallback, const std::string& where)
{
    const json* v = member(j, key);
    if (!v)
        return fallback;
    if (!v->is_number())
        throw Malformed(where + "." + key + " is not a number");
    return v->get<double>();
}

int integer(const json& j, const char* key, int fallback, const std::string& where)
{
    const json* v = member(j, key);
    if (!v)
        return fallback;
    // A number written as 1.0 is a floating value to the JSON library and is refused here, while
    // number() takes both forms.
    if (!v->is_number_integer())
        throw Malformed(where + "." + key + " is not an integer");
    return v->get<int>();
}

// An absent key and an empty string give the same result; a caller that must tell them apart has
// to ask member().
std::string text(const json& j, const char* key, const std::string& where)
{
    const json* v = member(j, key);
    if (!v)
        return {};
    if (!v->is_string())
        throw Malformed(where + "." + key + " is not a string");
    return v->get<std::string>();
}

Vec3 vec3(const json& v, const std::string& where)
{
    if (!v.is_array() || v.size() != 3)
        throw Malformed(where + " is not an array of three numbers");
    Vec3 r{};
    for (size_t k = 0; k < 3; ++k)
    {
        // Checked before the conversion so that the fault carries its path in the file rather than
        // the JSON library's own type error.
        if (!v[k].is_number())
            throw Malformed(where + " is not an array of three numbers");
        r[k] = v[k].get<double>();
    }
    return r;
}

Vec3 vec3(const json& j, const char* key, const Vec3& fallback, const std::string& where)
{
    const json* v = member(j, key);
    return v ? vec3(*v, where + "." + key) : fallback;
}

// Guards the functions that read by key: member() finds nothing in a value of another type, so
// without this check a wrong shape would pass as an object full of defaults. Returns its argument
// so that it can be used inside an expression.
const json& object(const json& j, const std::string& where)
{
    if (!j.is_object())
        throw Malformed(where + " is not an object");
    return j;
}

// Null means the key is absent, which callers treat as an empty list; a present value of another
// type throws.
const json* array(const json& j, const char* key, const std::string& where)
{
    const json* v = member(j, key);
    if (v && !v->is_array())
        throw Malformed(where + "." + key + " is not an array");
    return v;
}

// Red, green and blue (0 to 255), with alpha as a fourth value when
// withAlpha allows it (255 when absent).
Rgba readColor(const json& v, const std::string& where, bool withAlpha)
{
    const size_t most = withAlpha ? 4 : 3;
    if (!v.is_array() || v.size() < 3 || v.size() > most)
        throw Malformed(where + (withAlpha ? " is not three or four colour components"
                                           : " is not three colour components"));
    // Alpha starts at 255 and is overwritten only when the loop reaches a fourth value: [10,20,30]
    // gives 10, 20, 30, 255.
    Rgba c{0, 0, 0, 255};
    for (size_t k = 0; k < v.size(); ++k)
    {
        // The range is tested on 64 bits, before the narrowing to int; 4294967296 could otherwise
        // turn into 0 and pass. The type test comes first because the conversions rely on it.
        if (!v[k].is_number_integer() || v[k].get<int64_t>() < 0 || v[k].get<int64_t>() > 255)
            throw Malformed(where + " holds a colour component outside 0..255");
        c[k] = v[k].get<int>();
    }
    return c;
}

// Refuses a fourth value, so dropping c[3] loses nothing the file gave.
std::array<int, 3> readRgb(const json& v, const std::string& where)
{
    const Rgba c = readColor(v, where, false);
    return {c[0], c[1], c[2]};
}

// An absent key gives an empty list. It serves both the document's colour table and per-vertex
// mesh colours, and the index in the path tells which entry is at fault.
std::vector<Rgba> readColorList(const json& j, const char* key, const std::string& where)
{
    std::vector<Rgba> colors;
    if (const json* cs = array(j, key, where))
        for (size_t k = 0; k < cs->size(); ++k)
            colors.push_back(readColor((*cs)[k], where + "." + key + "[" + std::to_string(k) + "]", true));
    return colors;
}

Transform readPlacement(const json& p, const std::string& where)
{
    object(p, where);
    Transform t;
    // The fields of a fresh Transform serve as fallbacks, so a placement that names only an origin
    // keeps the identity axes. The axes are taken as given, without a test for length or right
    // angles.
    t.x = vec3(p, "x", t.x, where);
    t.y = vec3(p, "y", t.y, where);
    t.z = vec3(p, "z", t.z, where);
    t.origin = vec3(p, "origin", t.origin, where);
    t.scale = number(p, "scale", 1.0, where);
    return t;
}

// A texture placement: a placement object, or the three rows of its linear
// part.
Transform readTexturePlacement(const json& m, const std::string& where)
{
    if (m.is_object())
        return readPlacement(m, where);
    if (!m.is_array() || m.size() != 3)
        throw Malformed(where + " is neither a placement nor three rows of three numbers");
    Transform t;
    // The rows are transposed into axis vectors: [1,2,3], [4,5,6], [7,8,9] give x = (1,4,7), y =
    // (2,5,8) and z = (3,6,9).
    for (size_t r = 0; r < 3; ++r)
    {
        const Vec3 row = vec3(m[r], where);
        t.x[r] = row[0];
        t.y[r] = row[1];
        t.z[r] = row[2];
    }
    return t;
}

// Starts from the defaults of Info, so a key the file leaves out keeps its "not set" value, such
// as -1 for the colour.
Ref<Info> readInfo(const json& j, const std::string& where)
{
    object(j, where);
    Ref<Info> info(new Info);
    info->blanked = integer(j, "blanked", 0, where);
    info->infinite = integer(j, "infinite", 0, where);
    info->colorId = integer(j, "colorId", -1, where);
    if (const json* c = member(j, "color"))
        info->color = readRgb(*c, where + ".color");
    if (const json* r = member(j, "renderInfos"))
    {
        const std::string rw = where + ".renderInfos";
        object(*r, rw);
        // Set by the presence of the object alone: an empty "renderInfos" still counts, with an
        // empty name and no texture.
        info->hasRenderInfos = true;
        info->renderInfosName = text(*r, "name", rw);
        if (const json* t = member(*r, "texture"))
        {
            const std::string tw = rw + ".texture";
            object(*t, tw);
            Ref<Texture> texture(new Texture);
            texture->path = text(*t, "path", tw);
            // Without a transform the texture keeps the identity placement of a new Texture.
            if (const json* m = member(*t, "transform"))
                texture->placement = readTexturePlacement(*m, tw + ".transform");
            texture->uOffset = number(*t, "uOffset", 0.0, tw);
            texture->uScale = number(*t, "uScale", 1.0, tw);
            texture->vOffset = number(*t, "vOffset", 0.0, tw);
            texture->vScale = number(*t, "vScale", 1.0, tw);
            info->texture = texture;
        }
    }
    return info;
}

// Vertices are read first because every later check compares with their count. A mesh that passes
// has attribute lists that are empty or as long as the vertex list, and triangle indices that all
// name an existing vertex.
Ref<Mesh> readMesh(const json& j, const std::string& where)
{
    object(j, where);
    Ref<Mesh> mesh(new Mesh);
    if (const json* vs = array(j, "vertices", where))
        for (const json& v : *vs)
            mesh->vertices.push_back(vec3(v, where + ".vertices"));
    if (const json* uvs = array(j, "uvs", where))
    {
        // Applies to an empty array too: "uvs": [] on a mesh with vertices is malformed, whereas
        // leaving the key out is fine.
        if (uvs->size() != mesh->vertices.size())
            throw Malformed(where + ".uvs does not hold one pair per vertex");
        for (const json& uv : *uvs)
        {
            if (!uv.is_array() || uv.size() != 2 || !uv[0].is_number() || !uv[1].is_number())
                throw Malformed(where + ".uvs is not an array of number pairs");
            mesh->uvs.push_back({uv[0].get<float>(), uv[1].get<float>()});
        }
    }
    if (const json* ns = array(j, "normals", where))
    {
        if (ns->size() != mesh->vertices.size())
            throw Malformed(where + ".normals does not hold one normal per vertex");
        for (const json& n : *ns)
            mesh->normals.push_back(vec3(n, where + ".normals"));
    }
    mesh->colors = readColorList(j, "colors", where);
    // An empty colour list is accepted as no colours, since readColorList returns the same for an
    // absent key.
    if (!mesh->colors.empty() && mesh->colors.size() != mesh->vertices.size())
        throw Malformed(where + ".colors does not hold one colour per vertex");
    if (const json* faces = array(j, "faces", where))
    {
        for (size_t fi = 0; fi < faces->size(); ++fi)
        {
            const std::string fw = where + ".faces[" + std::to_string(fi) + "]";
            const json& fj = object((*faces)[fi], fw);
            Face face;
            face.name = text(fj, "name", fw);
            // The record exists only if the file gives a colour in either form, so an empty info
            // handle means the face has none of its own. With "color" alone the colorId stays -1.
            if (member(fj, "colorIndex") || member(fj, "color"))
            {
                face.info = Ref<Info>(new Info);
                face.info->colorId = integer(fj, "colorIndex", -1, fw);
                if (const json* c = member(fj, "color"))
                    face.info->color = readRgb(*c, fw + ".color");
            }
            if (const json* tris = array(fj, "triangles", fw))
            {
                for (const json& t : *tris)
                {
                    if (!t.is_array() || t.size() != 3)
                        throw Malformed(fw + ".triangles is not an array of index triples");
                    for (const json& i : t)
                    {
                        // The JSON parser stores integers without a minus sign as unsigned, so
                        // this test refuses -1 and 1.5 alike. The comparison uses 64 bits, ahead
                        // of the cast that would turn 4294967296 into 0.
                        if (!i.is_number_unsigned() || i.get<uint64_t>() >= mesh->vertices.size())
                            throw Malformed(fw + ".triangles names a vertex the mesh does not have");
                        face.indices.push_back(static_cast<uint32_t>(i.get<uint64_t>()));
                    }
                }
            }
            mesh->faces.push_back(std::move(face));
        }
    }
    // Done once all faces are in place, as each one was built outside the mesh with an empty
    // owner.
    mesh->adoptFaces();
    return mesh;
}

Ref<Camera> readCamera(const json& j, const std::string& where)
{
    object(j, where);
    Ref<Camera> camera(new Camera);
    // The two names map to codes 2 and 1. Another integer is kept without a range check, so code
    // that uses the camera must expect unknown codes; an absent key leaves the default of 2.
    if (const json* p = member(j, "projection"))
    {
        if (p->is_string() && p->get<std::string>() == "perspective")
            camera->projection = 2;
        else if (p->is_string() && p->get<std::string>() == "parallel")
            camera->projection = 1;
        else if (p->is_number_integer())
            camera->projection = p->get<int>();
        else
            throw Malformed(where + ".projection is not a projection");
    }
    camera->origin = vec3(j, "origin", camera->origin, where);
    camera->target = vec3(j, "target", camera->target, where);
    camera->up = vec3(j, "up", camera->up, where);
    camera->semiWidth = number(j, "semiWidth", 0, where);
    camera->semiHeight = number(j, "semiHeight", 0, where);
    camera->focus = number(j, "focus", 0, where);
    return camera;
}

// Reads the mesh, body and camera by their own keys, whatever the kind says, so a node's kind does
// not prove that the matching data is there.
Ref<Node> readNode(const json& j, const std::string& where, int depth)
{
    // Bounds the recursion so that a deeply nested file ends in a malformed status instead of
    // exhausting the stack. The root of a construction tree starts at 0.
    if (depth > 256)
        throw Malformed(where + ": the node tree is nested too deeply");
    object(j, where);
    Ref<Node> node(new Node);
    node->id = integer(j, "id", 0, where);
    node->name = text(j, "name", where);
    if (const json* k = member(j, "kind"))
    {
        static const std::map<std::string, int> kinds{
            {"body", BodyNode}, {"mesh", MeshNode}, {"camera", CameraNode}, {"group", GroupNode}};
        // The count test keeps at() from throwing std::out_of_range, which readScene does not
        // catch; an unknown name goes on to the Malformed branch. Integer codes pass unchanged,
        // even ones NodeKind does not list.
        if (k->is_string() && kinds.count(k->get<std::string>()))
            node->kind = kinds.at(k->get<std::string>());
        else if (k->is_number_integer())
            node->kind = k->get<int>();
        else
            throw Malformed(where + ".kind is not a node kind");
    }
    if (const json* i = member(j, "infos"))
        node->info = readInfo(*i, where + ".infos");
    if (const json* m = member(j, "mesh"))
        node->mesh = readMesh(*m, where + ".mesh");
    if (const json* b = member(j, "body"))
    {
        const std::string bw = where + ".body";
        object(*b, bw);
        Ref<Body> body(new Body);
        // A body without "meshes" is kept with no pieces, and tessellating it succeeds with no
        // output.
        if (const json* ms = array(*b, "meshes", bw))
            for (size_t k = 0; k < ms->size(); ++k)
                body->pieces.push_back(readMesh((*ms)[k], bw + ".meshes[" + std::to_string(k) + "]"));
        node->body = body;
    }
    if (const json* c = member(j, "camera"))
        node->camera = readCamera(*c, where + ".camera");
    if (const json* cs = array(j, "children", where))
        for (size_t k = 0; k < cs->size(); ++k)
            node->children.push_back(readNode((*cs)[k], where + ".children[" + std::to_string(k) + "]", depth + 1));
    return node;
}

// Builds the component tree by recursion: component() reads a component in place or passes a
// reference to shared(), which calls component() again for the prototype. Both results of a
// reference used twice are the same object, so changing one through a handle changes it for all
// its users.
class SceneReader
{
public:
    // Keeps a reference, not a copy: the parsed document must outlive the reader.
    explicit SceneReader(const json& doc) : m_doc(doc) {}

    Ref<Component> component(const json& j, const std::string& where, int depth)
    {
        if (depth > 256)
            throw Malformed(where + ": the component tree is nested too deeply");
        object(j, where);
        // A reference replaces the whole component, so other keys beside "ref" are not read.
        if (const json* r = member(j, "ref"))
        {
            if (!r->is_string())
                throw Malformed(where + ".ref is not a string");
            return shared(r->get<std::string>(), where, depth);
        }
        Ref<Component> c(new Component);
        c->id = integer(j, "id", 0, where);
        c->name = text(j, "name", where);
        // The kind is stored without a range check, and an absent one means a prototype.
        c->kind = integer(j, "kind", Prototype, where);
        c->availability = integer(j, "availability", 1, where);
        c->unitScale = number(j, "unitScale", 1.0, where);
        c->currentLayer = integer(j, "currentLayer", 0, where);
        c->defaultChild = integer(j, "defaultChild", 0, where);
        if (const json* p = member(j, "placement"))
            c->placement = readPlacement(*p, where + ".placement");
        if (const json* i = member(j, "infos"))
            c->info = readInfo(*i, where + ".infos");
        // The construction tree counts its depth from 0 again, apart from the depth of the
        // component tree.
        if (const json* n = member(j, "nodes"))
            c->construction = readNode(*n, where + ".nodes", 0);
        if (const json* cs = array(j, "children", where))
            for (size_t k = 0; k < cs->size(); ++k)
                c->children.push_back(component((*cs)[k], where + ".children[" + std::to_string(k) + "]", depth + 1));
        return c;
    }

private:
    Ref<Component> shared(const std::string& key, const std::string& where, int depth)
    {
        auto done = m_shared.find(key);
        // Each prototype is read once. Later references share the object, so its cost in time and
        // memory does not grow with the number of instances.
        if (done != m_shared.end())
            return done->second;
        const json* protos = member(m_doc, "prototypes");
        // A "prototypes" value that is missing or not an object is reported only when a reference
        // needs it, as an unknown reference.
        const json* p = protos && protos->is_object() ? member(*protos, key.c_str()) : nullptr;
        if (!p)
            throw Malformed(where + ": unknown reference \"" + key + "\"");
        // The set holds the keys whose reading is under way. If A contains a reference to B and B
        // one to A, the second request for A finds its key here and throws instead of recursing.
        // Two references to B side by side are no cycle: the first has finished and is in
        // m_shared.
        if (!m_resolving.insert(key).second)
            throw Malformed(where + ": reference \"" + key + "\" contains itself");
        // Passing depth + 1 counts a chain of references towards the nesting limit as well.
        Ref<Component> c = component(*p, "prototypes." + key, depth + 1);
        m_resolving.erase(key);
        m_shared[key] = c;
        return c;
    }

    const json& m_doc;
    std::map<std::string, Ref<Component>> m_shared;
    std::set<std::string> m_resolving;
};

// ---- OBJ ---------------------------------------------------------------

struct ObjMaterial
{
    // Empty when the library gives no image; readObj then creates no Texture.
    std::string texture;
};

// Adds to the map, so several libraries can be read one after another; an image given later for
// the same name replaces the earlier one. Keys other than the two handled here are skipped.
void readMtl(const std::filesystem::path& file, std::map<std::string, ObjMaterial>& materials)
{
    std::string bytes;
    if (!readFile(file.string(), bytes))
        return;  // a missing library leaves its materials without texture
    std::istringstream in(bytes);
    std::string line;
    std::string current;
    while (std::getline(in, line))
    {
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        if (key == "newmtl")
        {
            // Takes the rest of the line because a name may contain blanks, then strips the
            // carriage return of Windows line ends, which getline leaves in place.
            std::getline(ls >> std::ws, current);
            while (!current.empty() && (current.back() == '\r' || current.back() == ' '))
                current.pop_back();
            // The bare subscript creates the entry, so a material without an image is known too.
            materials[current];
        }
        else if (key == "map_Kd" && !current.empty())
        {
            std::string rest;
            std::getline(ls >> std::ws, rest);
            while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' '))
                rest.pop_back();
            // Options come before the file name; the name is the last word.
            const size_t blank = rest.find_last_of(' ');
            // For "-s 2 2 1 wood.png" this yields "wood.png", which is then joined to the
            // library's folder.
            std::string name = blank == std::string::npos ? rest : rest.substr(blank + 1);
            if (!name.empty())
                materials[current].texture = (file.parent_path() / name).lexically_normal().string();
        }
    }
}

// Turns an index word into a position counted from 0. Indices in the file start at 1, and negative
// ones count back from the last element read so far: with 8 elements, "1" gives 0, "8" gives 7 and
// "-1" gives 7.
int objIndex(const std::string& word, size_t count, size_t line)
{
    long v = 0;
    try
    {
        // std::stol throws for a word without digits and for a number beyond long; both become a
        // Malformed fault with the line number.
        size_t used = 0;
        v = std::stol(word, &used);
    }
    catch (const std::exception&)
    {
        throw Malformed("line " + std::to_string(line) + ": bad index \"" + word + "\"");
    }
    const long resolved = v < 0 ? static_cast<long>(count) + v : v - 1;
    // Zero needs no separate message but is named here to state that it is no valid index. The
    // count is that of the elements read up to this line, so a face cannot refer to vertices
    // further down.
    if (v == 0 || resolved < 0 || resolved >= static_cast<long>(count))
        throw Malformed("line " + std::to_string(line) + ": index out of range");
    return static_cast<int>(resolved);
}

// Makes one pass over the lines, collecting positions and texture coordinates in file-wide lists
// and copying what each face uses into the mesh of its part. The nodes are built after the pass,
// when all material libraries are known, so "mtllib" may follow the faces that use it. Lines with
// other keys, such as normals and comments, are skipped.
Ref<Document> readObj(const std::string& path, const std::string& bytes)
{
    const std::filesystem::path file(path);
    std::vector<Vec3> positions;
    std::vector<std::array<float, 2>> texcoords;
    std::map<std::string, ObjMaterial> materials;

    // The geometry of one pair of group and material. Its mesh has a single face that collects all
    // the triangles.
    struct Part
    {
        std::string name;
        std::string material;
        Ref<Mesh> mesh;
        // The same position with two texture coordinates needs two vertices, since a mesh holds
        // one uv per vertex; the same pair used again gives the vertex already made.
        std::map<std::pair<int, int>, uint32_t> vertexOf;  // (position, uv) -> vertex
        bool anyUv = false;
    };
    std::vector<Part> parts;
    // Holds positions in the vector rather than pointers, because the elements move when the
    // vector grows.
    std::map<std::pair<std::string, std::string>, size_t> partOf;
    std::string group = file.stem().string();
    std::string material;

    // Finds or creates the part for the current names. It is called for faces only, so a group
    // without faces makes no node, and returning to an earlier group and material continues the
    // same part. The reference holds only until the next part is added.
    auto currentPart = [&]() -> Part& {
        auto key = std::make_pair(group, material);
        auto it = partOf.find(key);
        if (it != partOf.end())
            return parts[it->second];
        partOf[key] = parts.size();
        Part p;
        p.name = group;
        p.material = material;
        p.mesh = Ref<Mesh>(new Mesh);
        p.mesh->faces.emplace_back();
        parts.push_back(std::move(p));
        return parts.back();
    };

    std::istringstream in(bytes);
    std::string line;
    size_t lineNo = 0;
    while (std::getline(in, line))
    {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream ls(line);
        std::string key;
        ls >> key;
        if (key == "v")
        {
            Vec3 p{};
            // Only three numbers are read; values after them on the line are ignored.
            if (!(ls >> p[0] >> p[1] >> p[2]))
                throw Malformed("line " + std::to_string(lineNo) + ": bad vertex");
            positions.push_back(p);
        }
        else if (key == "vt")
        {
            float u = 0, v = 0;
            if (!(ls >> u))
                throw Malformed("line " + std::to_string(lineNo) + ": bad texture coordinate");
            // The second coordinate is optional: when the read fails, v stays 0.
            ls >> v;
            texcoords.push_back({u, v});
        }
        else if (key == "f")
        {
            std::vector<std::pair<int, int>> corners;
            std::string word;
            while (ls >> word)
            {
                // A corner is "p", "p/t", "p//n" or "p/t/n". Without a slash, substr up to npos
                // takes the whole word.
                const size_t slash = word.find('/');
                const int p = objIndex(word.substr(0, slash), positions.size(), lineNo);
                int t = -1;
                if (slash != std::string::npos)
                {
                    const size_t slash2 = word.find('/', slash + 1);
                    // For "7/2/5" the slashes are at 1 and 3, giving a length of 1 and the word
                    // "2". For "7//5" the length is 0, so t stays -1. The normal index is not
                    // used.
                    const std::string tw = word.substr(slash + 1, slash2 == std::string::npos ? std::string::npos : slash2 - slash - 1);
                    if (!tw.empty())
                        t = objIndex(tw, texcoords.size(), lineNo);
                }
                corners.emplace_back(p, t);
            }
            if (corners.size() < 3)
                throw Malformed("line " + std::to_string(lineNo) + ": a face needs three corners");
            Part& part = currentPart();
            std::vector<uint32_t> ids;
            for (const auto& c : corners)
            {
                auto it = part.vertexOf.find(c);
                if (it == part.vertexOf.end())
                {
                    const uint32_t id = static_cast<uint32_t>(part.mesh->vertices.size());
                    part.mesh->vertices.push_back(positions[c.first]);
                    // A corner without a texture coordinate gets (0,0), which keeps the uv list as
                    // long as the vertex list.
                    part.mesh->uvs.push_back(c.second >= 0 ? texcoords[c.second] : std::array<float, 2>{0, 0});
                    part.anyUv = part.anyUv || c.second >= 0;
                    it = part.vertexOf.emplace(c, id).first;
                }
                ids.push_back(it->second);
            }
            Face& face = part.mesh->faces.front();
            // Splits a polygon into a fan around its first corner: corners a, b, c, d give (a,b,c)
            // and (a,c,d), so n corners make n - 2 triangles. The fan covers the outline exactly
            // when the polygon is convex.
            for (size_t k = 1; k + 1 < ids.size(); ++k)
            {
                face.indices.push_back(ids[0]);
                face.indices.push_back(ids[k]);
                face.indices.push_back(ids[k + 1]);
            }
        }
        else if (key == "o" || key == "g")
        {
            std::string name;
            std::getline(ls >> std::ws, name);
            // A nameless group falls back to the file's name, the same as faces ahead of any
            // group.
            group = name.empty() ? file.stem().string() : name;
        }
        else if (key == "usemtl")
        {
            std::getline(ls >> std::ws, material);
        }
        else if (key == "mtllib")
        {
            std::string name;
            // One line may list several libraries; each is looked for relative to the OBJ file.
            while (ls >> name)
                readMtl(file.parent_path() / name, materials);
        }
    }

    Ref<Component> root(new Component);
    root->kind = Prototype;
    root->id = 1;
    root->name = file.stem().string();
    Ref<Node> top(new Node);
    top->kind = GroupNode;
    top->id = 1;
    top->name = root->name;
    // Numbering of the mesh nodes starts at 2 because the group node above them has 1.
    int id = 2;
    for (Part& part : parts)
    {
        // If no corner had a texture coordinate, the list holds only (0,0) fillers and is dropped,
        // so the mesh counts as having no uvs.
        if (!part.anyUv)
            part.mesh->uvs.clear();
        part.mesh->adoptFaces();
        Ref<Node> node(new Node);
        node->kind = MeshNode;
        node->id = id++;
        node->name = part.name;
        node->mesh = part.mesh;
        if (!part.material.empty())
        {
            // The material's name is passed on even when no library defines it; only the texture
            // needs an entry with an image.
            node->info = Ref<Info>(new Info);
            node->info->hasRenderInfos = true;
            node->info->renderInfosName = part.material;
            auto m = materials.find(part.material);
            if (m != materials.end() && !m->second.texture.empty())
            {
                node->info->texture = Ref<Texture>(new Texture);
                node->info->texture->path = m->second.texture;
            }
        }
        top->children.push_back(node);
    }
    root->construction = top;
    Ref<Document> doc(new Document);
    doc->root = root;
    return doc;
}

// ---- STL ---------------------------------------------------------------

Ref<Document> stlDocument(const std::string& path, Ref<Mesh> mesh)
{
    // Both STL branches pass through here, so the face gets its owner in one place. The mesh node
    // itself is the root of the construction tree, without a group above it.
    mesh->adoptFaces();
    Ref<Component> root(new Component);
    root->kind = Prototype;
    root->id = 1;
    root->name = std::filesystem::path(path).stem().string();
    Ref<Node> node(new Node);
    node->kind = MeshNode;
    node->id = 1;
    node->name = root->name;
    node->mesh = mesh;
    root->construction = node;
    Ref<Document> doc(new Document);
    doc->root = root;
    return doc;
}

// Decides by size: 80 bytes of header, a 4-byte count, then 50 bytes per triangle. A count of 12
// demands exactly 684 bytes. The first word is no proof, as a binary header may also begin with
// "solid".
bool isBinaryStl(const std::string& bytes)
{
    if (bytes.size() < 84)
        return false;
    uint32_t count = 0;
    // Copied with memcpy because the buffer gives no alignment guarantee for a 32-bit read.
    std::memcpy(&count, bytes.data() + 80, 4);
    // The 64-bit constant keeps the product from wrapping for large counts.
    return bytes.size() == 84 + 50ull * count;
}

Ref<Document> readStl(const std::string& path, const std::string& bytes)
{
    Ref<Mesh> mesh(new Mesh);
    mesh->faces.emplace_back();
    Face& face = mesh->faces.front();
    // The size test has already proved that all count records lie inside the buffer, so the loop
    // reads without further bounds checks.
    if (isBinaryStl(bytes))
    {
        uint32_t count = 0;
        std::memcpy(&count, bytes.data() + 80, 4);
        for (uint32_t t = 0; t < count; ++t)
        {
            const char* rec = bytes.data() + 84 + 50ull * t;
            for (int k = 0; k < 3; ++k)
            {
                float p[3];
                // A record starts with a 12-byte normal, which is skipped; corner k follows at 12
                // + 12 * k. The third triangle (t = 2) starts at byte 184 and its second corner at
                // 208.
                std::memcpy(p, rec + 12 + 12 * k, 12);
                // Every triangle gets three vertices of its own, equal positions included, so the
                // indices simply run 0, 1, 2 and so on. The index is taken before the push, when
                // the size equals the new vertex's position.
                face.indices.push_back(static_cast<uint32_t>(mesh->vertices.size()));
                mesh->vertices.push_back({p[0], p[1], p[2]});
            }
        }
        return stlDocument(path, mesh);
    }
    std::istringstream in(bytes);
    std::string word;
    if (!(in >> word) || word != "solid")
        throw Malformed("neither a binary nor an ASCII STL file");
    size_t corners = 0;
    bool ended = false;
    // Reads word by word and reacts to three keywords only, so line breaks do not matter, and
    // facet normals are passed over.
    while (in >> word)
    {
        if (word == "vertex")
        {
            Vec3 p{};
            if (!(in >> p[0] >> p[1] >> p[2]))
                throw Malformed("bad vertex");
            face.indices.push_back(static_cast<uint32_t>(mesh->vertices.size()));
            mesh->vertices.push_back(p);
            ++corners;
        }
        else if (word == "endloop")
        {
            // Catches both a missing and a surplus vertex, which would shift the grouping of all
            // later indices into triples.
            if (corners != 3)
                throw Malformed("a facet needs three vertices");
            corners = 0;
        }
        else if (word == "endsolid")
        {
            ended = true;
            // Reading stops at the first solid's end; anything after it is ignored.
            break;
        }
    }
    // A file cut off in the middle lacks "endsolid"; leftover corners mean that the last loop was
    // never closed.
    if (!ended || corners != 0)
        throw Malformed("the solid does not end");
    return stlDocument(path, mesh);
}

// Texture paths of a scene that are relative are taken from the scene
// file's folder, as those of an MTL library are from the library's: the
// renderer opens them wherever the scene is read from.
void resolveTexture(const std::filesystem::path& folder, const Ref<Info>& info)
{
    if (!info || !info->texture || info->texture->path.empty())
        return;
    // A path written on Windows (a drive letter, or a backslash first)
    // stays as it is.
    const std::string& text = info->texture->path;
    if (text[0] == '\\' || (text.size() > 1 && text[1] == ':'))
        return;
    const std::filesystem::path path(text);
    // With the folder "scenes/car", the path "../steel.png" becomes "scenes/steel.png". An
    // absolute path is left alone.
    if (path.is_relative())
        info->texture->path = (folder / path).lexically_normal().string();
}

// Visits the nodes' own records only: those of mesh faces hold a colour but no texture. Nodes are
// not shared within a scene, so this walk needs no record of visited ones.
void resolveTextures(const std::filesystem::path& folder, const Ref<Node>& node)
{
    if (!node)
        return;
    resolveTexture(folder, node->info);
    for (const Ref<Node>& child : node->children)
        resolveTextures(folder, child);
}

void resolveTextures(const std::filesystem::path& folder, const Ref<Component>& component,
                     std::set<const Component*>& seen)
{
    // A shared prototype is reached once per reference. Resolving it twice would prefix a relative
    // folder twice: "a.png" in "scenes" would end as "scenes/scenes/a.png".
    if (!component || !seen.insert(component.get()).second)
        return;
    resolveTexture(folder, component->info);
    resolveTextures(folder, component->construction);
    for (const Ref<Component>& child : component->children)
        resolveTextures(folder, child, seen);
}

// Records the detail and returns the status in one expression, so a failing return leaves
// statusText something to report.
int fail(int status, const std::string& detail)
{
    setLastError(status, detail);
    return status;
}

}  // namespace

int readScene(const std::string& bytes, const std::string& name, Ref<Document>& document)
{
    try
    {
        // Must stay alive while the reader works, which holds references into it.
        const json doc = json::parse(bytes);
        object(doc, "document");
        const json* root = member(doc, "root");
        if (!root)
            throw Malformed("the document has no root component");
        SceneReader reader(doc);
        Ref<Document> d(new Document);
        d->path = name;
        d->root = reader.component(*root, "root", 0);
        d->colors = readColorList(doc, "colors", "document");
        std::set<const Component*> seen;
        // Runs on the finished tree, so references are already resolved and the folder comes from
        // the name passed in; a name without a folder leaves paths relative.
        resolveTextures(std::filesystem::path(name).parent_path(), d->root, seen);
        // Assigned as the last step: on a malformed scene the caller's handle keeps what it held.
        document = d;
        return Ok;
    }
    catch (const json::exception& e)
    {
        return fail(MalformedFile, name + ": " + e.what());
    }
    catch (const Malformed& e)
    {
        return fail(MalformedFile, name + ": " + e.what());
    }
}

int openDocument(const std::string& given, Ref<Document>& document)
{
    std::string path = given;
    std::string bytes;
    if (!readFile(path, bytes))
    {
        // Callers that build paths with backslash separators: on this
        // platform a backslash may be part of a name, so the path as given
        // is tried first.
        std::replace(path.begin(), path.end(), '\\', '/');
        // An unchanged path had no backslash, so a second attempt would be pointless. The detail
        // quotes the path as the caller wrote it, not the converted one.
        if (path == given || !readFile(path, bytes))
            return fail(FileNotFound, given);
    }
    // The format is chosen by extension alone, after the file has been read: a missing file is
    // reported as not found even when its extension is unknown.
    const std::string ext = lowerExtension(path);
    if (ext == ".json" || ext == ".cadkit")
        return readScene(bytes, path, document);
    try
    {
        if (ext == ".obj")
        {
            // Checked before parsing, so a disabled reader is reported as such even for a
            // malformed file.
            if (!readerEnabled(Reader::Obj))
                return fail(ReaderDisabled, path);
            // If readObj throws, the assignment does not happen and the caller's handle stays as
            // it was.
            document = readObj(path, bytes);
            document->path = path;
            return Ok;
        }
        if (ext == ".stl")
        {
            if (!readerEnabled(Reader::Stl))
                return fail(ReaderDisabled, path);
            document = readStl(path, bytes);
            document->path = path;
            return Ok;
        }
    }
    catch (const Malformed& e)
    {
        return fail(MalformedFile, path + ": " + e.what());
    }
    // Reached only with an extension that none of the branches above handles.
    return fail(UnknownFormat, path);
}

}  // namespace cadkit
