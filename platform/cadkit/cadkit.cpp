/*
 * Keeps the state the kit shares across the process (last failure, started kit, reader switches,
 * tessellator) and does the mesh work behind tessellation. Each piece of state is a function-local
 * static, built on first use. A document opened through the started kit passes its colour table on
 * to it. The tessellator has to be started before tessellate, which hands out copies of a body's
 * meshes that the caller may then explode or give normals.
 */
#include "platform/cadkit/cadkit.h"

#include <cmath>
#include <memory>

namespace cadkit
{

namespace
{

struct LastError
{
    int status = Ok;
    std::string detail;
};

// Holds one failure only: the next one replaces it, and a success does not clear it.
LastError& lastError()
{
    static LastError e;
    return e;
}

std::unique_ptr<Api>& apiSlot()
{
    static std::unique_ptr<Api> api;
    return api;
}

bool& readerFlag(Reader reader)
{
    static bool obj = false;
    static bool stl = false;
    return reader == Reader::Obj ? obj : stl;
}

}  // namespace

std::string statusText(int status)
{
    std::string text;
    switch (status)
    {
    case Ok: text = "No error"; break;
    case NoVertices: text = "The mesh has no vertices"; break;
    case NotAvailable: text = "The requested data is not available"; break;
    case OutOfRange: text = "Index out of range"; break;
    case FileNotFound: text = "File not found"; break;
    case UnknownFormat: text = "Unknown file format"; break;
    case ReaderDisabled: text = "The reader of this format is not enabled"; break;
    case MalformedFile: text = "The file is malformed"; break;
    case NotStarted: text = "Not started"; break;
    case AlreadyReading: text = "The component is already being read"; break;
    case NotReading: text = "The component is not being read"; break;
    case EmptyHandle: text = "Empty handle"; break;
    default: text = "Unknown error " + std::to_string(status); break;
    }
    const LastError& e = lastError();
    // The recorded detail is added only when it belongs to the status asked for, so text for an
    // older status does not pick up the detail of a newer failure.
    if (status != Ok && e.status == status && !e.detail.empty())
        text += ": " + e.detail;
    // Cut after maxStatusTextLength code points (a code point starts at
    // every byte that is not a continuation byte).
    size_t points = 0;
    // The cut falls on the first byte of the code point after the limit, so a character of several
    // bytes is never split.
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++points > maxStatusTextLength)
        {
            text.resize(i);
            break;
        }
    return text;
}

void setLastError(int status, const std::string& detail)
{
    lastError() = LastError{status, detail};
}

Mesh::Mesh(const Mesh& o)
    : Object(o), vertices(o.vertices), uvs(o.uvs), normals(o.normals), colors(o.colors), faces(o.faces)
{
    // The copied faces still point at the source mesh, which may be destroyed before this one.
    adoptFaces();
}

void Mesh::adoptFaces()
{
    for (Face& f : faces)
        f.owner = this;
}

// Two faces (0,1,2) and (2,1,3) over four vertices become (0,1,2) and (3,4,5) over six. Triangles
// within one face go on sharing vertices, and vertices that no face uses are dropped.
void Mesh::explode()
{
    std::vector<Vec3> newVertices;
    std::vector<std::array<float, 2>> newUvs;
    std::vector<Vec3> newNormals;
    std::vector<Rgba> newColors;
    // An attribute list is carried over only when it has one entry per vertex; otherwise it ends
    // up empty.
    const bool withUvs = uvs.size() == vertices.size() && !uvs.empty();
    const bool withNormals = normals.size() == vertices.size() && !normals.empty();
    const bool withColors = colors.size() == vertices.size() && !colors.empty();
    for (Face& f : faces)
    {
        // Vertex indices of this face only, renumbered in order of first use.
        std::vector<int64_t> map(vertices.size(), -1);
        for (uint32_t& index : f.indices)
        {
            if (index >= vertices.size())
                continue;  // left as it is: an index the mesh cannot serve
            if (map[index] < 0)
            {
                map[index] = static_cast<int64_t>(newVertices.size());
                newVertices.push_back(vertices[index]);
                if (withUvs)
                    newUvs.push_back(uvs[index]);
                if (withNormals)
                    newNormals.push_back(normals[index]);
                if (withColors)
                    newColors.push_back(colors[index]);
            }
            index = static_cast<uint32_t>(map[index]);
        }
    }
    vertices = std::move(newVertices);
    uvs = std::move(newUvs);
    normals = std::move(newNormals);
    colors = std::move(newColors);
}

// For corners (0,0,0), (2,0,0) and (0,3,0) the result is (0,0,6), twice the area of 3. On false, n
// is left unwritten.
bool Mesh::triangleNormal(const Face& face, size_t triangle, Vec3& n) const
{
    if (3 * triangle + 2 >= face.indices.size())
        return false;
    const uint32_t* t = &face.indices[3 * triangle];
    for (int k = 0; k < 3; ++k)
        if (t[k] >= vertices.size())
            return false;
    const Vec3& a = vertices[t[0]];
    const Vec3& b = vertices[t[1]];
    const Vec3& c = vertices[t[2]];
    const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const Vec3 v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return true;
}

void Mesh::computeNormals()
{
    normals.assign(vertices.size(), Vec3{0, 0, 0});
    for (const Face& f : faces)
        for (size_t t = 0; 3 * t + 2 < f.indices.size(); ++t)
        {
            Vec3 n;
            if (!triangleNormal(f, t, n))
                continue;
            // The cross product's length is twice the area: an area weight.
            for (int corner = 0; corner < 3; ++corner)
                for (int k = 0; k < 3; ++k)
                    normals[f.indices[3 * t + corner]][k] += n[k];
        }
    for (Vec3& n : normals)
    {
        // A zero sum, from an unused vertex or from triangles that cancel out, is left as it is to
        // avoid dividing by zero.
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length > 0)
            for (double& c : n)
                c /= length;
    }
}

bool enableReader(Reader reader)
{
    readerFlag(reader) = true;
    return true;
}

bool readerEnabled(Reader reader)
{
    return readerFlag(reader);
}

Api* startApi(const std::string& workingDirectory, int& status)
{
    std::unique_ptr<Api>& api = apiSlot();
    status = Ok;
    // A running kit keeps its first working directory; the new argument is ignored.
    if (api)
        return api.get();
    api = std::make_unique<Api>();
    api->workingDirectory = workingDirectory;
    return api.get();
}

int openDocument(Api& api, const std::string& path, Ref<Document>& document)
{
    const int status = openDocument(path, document);
    if (status == Ok)
        api.colorTable = document->colors;
    return status;
}

Api* currentApi()
{
    return apiSlot().get();
}

void stopApi()
{
    // Pointers handed out by startApi and currentApi dangle from here on.
    apiSlot().reset();
}

Tessellator& tessellator()
{
    static Tessellator t;
    return t;
}

int startTessellator(const std::string& workFolder, double tolerance)
{
    Tessellator& t = tessellator();
    t.started = true;
    t.workFolder = workFolder;
    // Zero or a negative tolerance selects -1, which stands for no linear tolerance. The option
    // fields are not touched here, so they survive a second start; stopTessellator resets them.
    t.linear = tolerance > 0 ? tolerance : -1.0;
    t.angular = 0.174533;
    t.ratio = 2.0;
    return Ok;
}

void stopTessellator()
{
    tessellator() = Tessellator{};
}

int tessellate(const Body& body, std::vector<Ref<Mesh>>& meshes, std::vector<int32_t>& ints)
{
    if (!tessellator().started)
    {
        setLastError(NotStarted, "the tessellator is not started");
        return NotStarted;
    }
    int32_t piece = 0;
    for (const Ref<Mesh>& m : body.pieces)
    {
        // Every tessellation makes meshes of its own: the caller may explode
        // them without changing the body.
        Ref<Mesh> made(new Mesh(*m.get()));
        // Normals that came with the piece take precedence over computed ones.
        if (tessellator().normalsFromSurface && made->normals.empty())
            made->computeNormals();
        meshes.push_back(made);
        // Numbering restarts at 0 in each call, although both output lists are appended to.
        ints.push_back(piece++);
    }
    return Ok;
}

}  // namespace cadkit
