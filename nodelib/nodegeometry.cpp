/*
 * Keeps meshes, spheres and cones as scene-document data, and turns them into document elements
 * and back. Reading picks the concrete type from the element's type attribute, offers attributes
 * and prm entries to setParameter, and lets child elements add materials, layer references and
 * bulk data. Writing follows the reverse path, using parameters() to learn what a type stores. A
 * mesh is filled in order: vertices, normals and UVs first, then triangles, because each triangle
 * is checked against the lists present at that moment. Flat arrays for callers are derived from
 * those lists on request.
 */
#include "nodelib/nodegeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"
#include "geometries/meshencoding.h"
#include "nodelib/gablenode.h"
#include "nodelib/nodereading.h"

using GableMath::Vec2;
using GableMath::Vec3;
using GableTypes::Value;

namespace NodeLib {

namespace {

// An integer attribute: a decimal text, or one number truncated; else 0.
int32_t readInt(const Value& v)
{
    // Text is read up to the first character that does not belong to the number, so "12abc" gives
    // 12. Values beyond 32 bits stop at the limit: "3000000000" gives 2147483647.
    if (v.type() == Value::String) {
        const std::string s = v.stringData();
        char* end = nullptr;
        const long r = std::strtol(s.c_str(), &end, 10);
        // strtol leaves end at the start when it found no digits, which is how text without a
        // number is told from a real "0".
        if (end == s.c_str())
            return 0;
        return static_cast<int32_t>(std::clamp<long>(r, INT32_MIN, INT32_MAX));
    }
    bool ok = false;
    const double d = v.toNumber<double>(&ok, 0.0);
    // NaN would pass through clamp unchanged, and converting it to an integer is undefined, so it
    // has to be caught before the cast.
    if (!ok || !std::isfinite(d))
        return 0;
    // Clamping comes before the cast because a double outside the integer range has no defined
    // conversion. Truncation goes toward zero: -2.7 becomes -2.
    return static_cast<int32_t>(std::clamp(std::trunc(d), double(INT32_MIN), double(INT32_MAX)));
}

GableParameter boolParameter(const char* name, bool value)
{
    return GableParameter(GableParameter::Bool_t{}, name, value);
}

GableParameter realParameter(const char* name, double value, double lo, double hi)
{
    return GableParameter(GableParameter::Real_t{}, name, value, lo, hi, 2, "", 0.0, 0.0);
}

bool finite(double x)
{
    return std::isfinite(x);
}

} // namespace

// ---------------------------------------------------------------------------
// AbstractGeometry

AbstractGeometry::AbstractGeometry(const AbstractGeometry& other)
    : std::enable_shared_from_this<AbstractGeometry>(), name(other.name), material(other.material), layerRefs(other.layerRefs)
{
}

AbstractGeometry::~AbstractGeometry() = default;

std::string AbstractGeometry::stats() const
{
    return typeName() + " \"" + name + "\": " + std::to_string(numPrimitives()) + " primitive(s)";
}

// The base type declares nothing, so writeToScene emits only type, name, material and layers
// unless a subclass overrides this.
GableParamList AbstractGeometry::parameters() const
{
    return GableParamList();
}

// Subclass overrides end here with names they do not know. Returning false makes readFromScene
// raise "Bad parameter" and give up the geometry, so a new parameter must be accepted by some
// override in the chain.
bool AbstractGeometry::setParameter(const std::string& parameterName, const GableTypes::Value& value)
{
    if (parameterName != "material")
        return false;
    const std::string target = attributeText(value);
    if (target.empty())
        material.reset();
    else
        material = GableNode::createLinked("material", "material", target);
    return true;
}

// Types described fully by their parameters, such as the sphere and the cone, have no bulk data to
// add.
void AbstractGeometry::writeData(GableIO::Writer*) const {}

// Without a use for the data, the element is skipped whole, so that the loop in readFromScene goes
// on with the next sibling. Only a reader error counts as failure.
bool AbstractGeometry::readData(GableIO::Reader* reader)
{
    reader->exitXmlElement();
    return !reader->hasError();
}

// A second call for the same index replaces the earlier path. The map keeps indices sorted, so
// layers are written in ascending matid order whatever order they were added in.
void AbstractGeometry::addLayerRef(int32_t materialIndex, const std::vector<std::string>& layers)
{
    layerRefs[materialIndex] = layers;
}

// A material embedded in the geometry, or a multi material built from several references, is not a
// link itself and gives an empty name here.
std::string AbstractGeometry::getLinkedMatName() const
{
    if (material && material->typeName == "linked")
        return material->targetParameter();
    return std::string();
}

namespace {

// A number's text that holds more than the number ("500mm", "0,5") is read
// up to what follows it, as the engine reads it: the host hears which value
// of which geometry lost its tail.
void noteNumberText(const AbstractGeometry& geometry, const GableIO::Attribute& a)
{
    // A value that already arrived as a number has no text tail to report.
    if (a.value.type() != GableTypes::Value::String)
        return;
    // The geometry's own parameter list decides whether the text was meant as a number. Attributes
    // of other types are left alone, however much their text looks like one.
    const auto declared = geometry.parameters().find(a.name.c_str()).type();
    if (declared != GableParameter::Real && declared != GableParameter::Integer)
        return;
    if (const std::string note =
            GableTypes::numberTextNote(a.value.stringData(), declared == GableParameter::Integer);
        !note.empty())
        GABLE_LOG_WARN("Number {}=\"{}\" (geometry \"{}\"): {}", a.name, a.value.stringData(), geometry.name, note);
}

} // namespace

// Works in two passes: the element's attributes first, then its children until the closing tag.
// The unique_ptr owns the geometry throughout, so each early return frees the half-read object,
// and only the end element releases it to the caller.
AbstractGeometry* AbstractGeometry::readFromScene(GableIO::Reader* reader)
{
    const GableIO::Attributes attributes = reader->attributes();
    const std::string type = attributeText(attributes.value("type"));
    const std::string geometryName = attributeText(attributes.value("name"));
    // The object is created before the name is checked, so an element with both a wrong type and
    // no name is reported for its type.
    std::unique_ptr<AbstractGeometry> geometry(createGeometry(type));
    if (!geometry) {
        reader->raiseError("Wrong geometry type");
        reader->exitXmlElement();
        return nullptr;
    }
    if (geometryName.empty()) {
        reader->raiseError("Geometry name not defined");
        reader->exitXmlElement();
        return nullptr;
    }
    geometry->name = geometryName;
    for (const GableIO::Attribute& a : attributes) {
        if (a.name == "type" || a.name == "name")
            continue;
        // Handled here and not through setParameter because the target has to pass through the
        // reader's prefixing first, and setParameter has no reader.
        if (a.name == "material") {
            geometry->material = GableNode::createLinked("material", "material", reader->prefixedTarget(attributeText(a.value)));
            continue;
        }
        if (!geometry->setParameter(a.name, a.value)) {
            reader->raiseError("Bad parameter : %s=\"%s\"", a.name.c_str(), attributeText(a.value).c_str());
            reader->exitXmlElement();
            return nullptr;
        }
        // Called only after setParameter has accepted the value, so the note concerns a value that
        // is really in use.
        noteNumberText(*geometry, a);
    }
    // Each branch below has to consume its child up to and including the end tag. That is why an
    // end element seen at this level can be taken as the geometry's own and finishes the read.
    for (;;) {
        if (!NodeLib::readNextToken(reader))
            return nullptr;
        if (reader->isEndElement())
            return geometry.release();
        if (!reader->isStartElement())
            continue;
        const std::string element = reader->name();
        // Parameters may come as prm children as well as attributes, since writeToScene uses
        // either form. One prm element can carry several parameters, and a later value overrides
        // an earlier one.
        if (element == "prm") {
            const GableIO::Attributes prm = reader->attributes();
            for (const GableIO::Attribute& a : prm) {
                if (!geometry->setParameter(a.name, a.value)) {
                    reader->raiseError("Bad parameter : %s=\"%s\"", a.name.c_str(), attributeText(a.value).c_str());
                    return nullptr;
                }
                noteNumberText(*geometry, a);
            }
            reader->exitXmlElement();
        } else if (element == "material") {
            GableNode::Ptr node = GableNode::readNodeFromScene(reader, "material");
            if (!node) {
                // An error already raised deeper down says more about the cause, so the general
                // message is used only when there is none.
                if (!reader->hasError())
                    reader->raiseError("Material expected in <geometry name=\"%s\">", geometryName.c_str());
                return nullptr;
            }
            // An embedded material replaces a link set by the material attribute; whichever comes
            // last in the document wins.
            geometry->material = node;
        } else if (element == "data" || element == "meshdata") {
            // Virtual call: a mesh decodes the element, while types without bulk data skip it.
            if (!geometry->readData(reader)) {
                if (!reader->hasError())
                    reader->raiseError("Unexpected <%s> in <geometry type=\"%s\">", element.c_str(), type.c_str());
                return nullptr;
            }
        } else if (element == "layer") {
            const GableIO::Attributes layer = reader->attributes();
            std::vector<std::string> path;
            // The path is gathered from keys l0, l1, l2 and so on, up to the first missing one:
            // l0, l1 and l3 give a path of two names. Presence is tested apart from the value, so
            // that a key holding an empty text still counts as a path entry.
            for (int k = 0;; ++k) {
                const std::string key = "l" + std::to_string(k);
                bool present = false;
                for (const GableIO::Attribute& a : layer)
                    present = present || a.name == key;
                if (!present)
                    break;
                path.push_back(attributeText(layer.value(key)));
            }
            geometry->addLayerRef(readInt(layer.value("matid")), path);
            reader->exitXmlElement();
        } else {
            // An unknown child costs only a warning, so a document with extra elements still
            // loads, whereas an unknown parameter ends the read.
            GABLE_LOG_WARN("Skipping unknown element in <geometry type=\"{}\"> : <{}>", type, element);
            reader->exitXmlElement();
        }
    }
}

// All attributes must be added before the first child element starts, which fixes the order here:
// type, name, material link and short parameters first, then parameter elements, layers, an
// embedded material and finally the data.
void AbstractGeometry::writeToScene(GableIO::Writer* writer) const
{
    writer->startElement("geometry");
    writer->addAttribute("type", Value(typeName()));
    writer->addAttribute("name", Value(name));
    const bool linked = material && material->typeName == "linked";
    if (linked)
        writer->addAttribute("material", Value(material->targetParameter()));
    const GableParamList params = parameters();
    // Up to four parameters fit on the element itself, as for the sphere with its two; a longer
    // list goes into child elements. Table lists become elements in either case, and the two loops
    // use opposite conditions so that each parameter is written exactly once.
    const bool asAttributes = params.size() <= 4;
    for (const GableParameter& p : params)
        if (asAttributes && p.type() != GableParameter::TableList)
            p.writeAsAttribute(writer);
    for (const GableParameter& p : params)
        if (!asAttributes || p.type() == GableParameter::TableList)
            p.writeAsElement(writer);
    for (const auto& [matid, path] : layerRefs) {
        // An entry with an empty path is left out, so it does not come back when the document is
        // read again.
        if (path.empty())
            continue;
        writer->startElement("layer");
        writer->addAttribute("matid", Value(static_cast<int>(matid)));
        for (std::size_t k = 0; k < path.size(); ++k)
            writer->addAttribute("l" + std::to_string(k), Value(path[k]));
        writer->endElement();
    }
    // A linked material was already written as an attribute above; any other has to be stored in
    // full inside the geometry.
    if (material && !linked)
        material->writeToScene(writer, std::string());
    writeData(writer);
    writer->endElement();
}

// ---------------------------------------------------------------------------
// Mesh

Mesh::Mesh(const Mesh& other)
    : AbstractGeometry(other), smoothing(other.smoothing), vertices(other.vertices), normals(other.normals),
      uvSets(other.uvSets), vertexIndices(other.vertexIndices), materialIndices(other.materialIndices),
      m_normalIndices(other.m_normalIndices), m_uvIndices(other.m_uvIndices),
      m_ownNormalIndices(other.m_ownNormalIndices), m_ownUvIndices(other.m_ownUvIndices)
{
}

Mesh::~Mesh() = default;

std::string Mesh::stats() const
{
    return "mesh \"" + name + "\": " + std::to_string(vertices.size()) + " vertices, " +
           std::to_string(vertexIndices.size()) + " triangles";
}

GableParamList Mesh::parameters() const
{
    GableParamList list;
    list.append(boolParameter("smoothing", smoothing));
    return list;
}

// An unreadable value leaves the flag as it was and returns false, which readFromScene treats as
// an error.
bool Mesh::setParameter(const std::string& parameterName, const GableTypes::Value& value)
{
    if (parameterName == "smoothing") {
        bool ok = false;
        const bool b = value.toBool(&ok);
        if (ok)
            smoothing = b;
        return ok;
    }
    return AbstractGeometry::setParameter(parameterName, value);
}

bool Mesh::addVertex(const Vec3<double>& vertex)
{
    if (!finite(vertex.x) || !finite(vertex.y) || !finite(vertex.z))
        return false;
    vertices.push_back(vertex);
    return true;
}

bool Mesh::addNormal(const Vec3<float>& normal)
{
    if (!finite(normal.x) || !finite(normal.y) || !finite(normal.z))
        return false;
    normals.push_back(normal);
    return true;
}

// Each element of uvs is the coordinate pair of one set for the same UV index. Calls should all
// pass the same number of sets, since numUvSets stops at the first set whose length differs from
// set 0.
bool Mesh::addUvs(const std::vector<Vec2<float>>& uvs)
{
    if (uvs.empty() || uvs.size() > 4) {
        GABLE_LOG_ERROR("Mesh::addUvs : The number of uv sets must be 1 to 4");
        return false;
    }
    for (std::size_t s = 0; s < uvs.size(); ++s)
        uvSets[s].push_back(uvs[s]);
    return true;
}

void Mesh::reserve(std::size_t vertexCount, std::size_t normalCount, std::size_t uvCount, int uvSets,
                   std::size_t triangleCount)
{
    MeshEncoding::reserveLists(*this, vertexCount, normalCount, uvCount, uvSets, triangleCount);
    // The separate lists need room only once they exist. Until then addTriangle sizes them from
    // the capacity of vertexIndices when it starts them.
    if (m_ownNormalIndices)
        m_normalIndices.reserve(m_normalIndices.size() + triangleCount);
    if (m_ownUvIndices)
        m_uvIndices.reserve(m_uvIndices.size() + triangleCount);
}

// Vertex and normal indices are checked before anything is stored, so a refused triangle leaves
// the mesh unchanged. A mesh without normals accepts no triangles, as every normal index is then
// out of range.
bool Mesh::addTriangle(int32_t materialIndex, const TriIndex& v, const TriIndex& n, const TriIndex& uvIn)
{
    const int nv = static_cast<int>(vertices.size());
    for (int k = 0; k < 3; ++k)
        if (v.i[k] < 0 || v.i[k] >= nv)
            return false;
    // Only a repeated index counts as degenerate; three different vertices lying on one line are
    // accepted.
    if (v.i[0] == v.i[1] || v.i[1] == v.i[2] || v.i[0] == v.i[2])
        return false;
    const int nn = static_cast<int>(normals.size());
    for (int k = 0; k < 3; ++k)
        if (n.i[k] < 0 || n.i[k] >= nn)
            return false;
    // A bad UV index does not cost the triangle, unlike a bad vertex or normal index. With four UV
    // entries, (1, 7, -1) becomes (1, 0, 0).
    TriIndex uv = uvIn;
    const int nuv = static_cast<int>(uvSets[0].size());
    for (int k = 0; k < 3; ++k)
        if (uv.i[k] < 0 || uv.i[k] >= nuv)
            uv.i[k] = 0;
    auto same = [](const TriIndex& a, const TriIndex& b) {
        return a.i[0] == b.i[0] && a.i[1] == b.i[1] && a.i[2] == b.i[2];
    };
    // While normal triples equal the vertex triples, no second list is kept and normalIndices()
    // returns vertexIndices. The first differing triple ends the sharing: if five triangles came
    // before, their five vertex triples are copied and the sixth triple is appended. From then on
    // every triangle must add one, even an equal one, to keep the lists the same length.
    if (!same(n, v) || m_ownNormalIndices) {
        if (!m_ownNormalIndices) {
            m_normalIndices.reserve(vertexIndices.capacity());
            m_normalIndices.assign(vertexIndices.begin(), vertexIndices.end());
            m_ownNormalIndices = true;
        }
        m_normalIndices.push_back(n);
    }
    // The same scheme for UVs, tracked by its own flag, so normals may still be shared when UVs
    // are not.
    if (!same(uv, v) || m_ownUvIndices) {
        if (!m_ownUvIndices) {
            m_uvIndices.reserve(vertexIndices.capacity());
            m_uvIndices.assign(vertexIndices.begin(), vertexIndices.end());
            m_ownUvIndices = true;
        }
        m_uvIndices.push_back(uv);
    }
    // Appended last because the copies above must hold only the earlier triangles; otherwise the
    // new triangle would be counted twice in a freshly started list.
    vertexIndices.push_back(v);
    materialIndices.push_back(materialIndex);
    return true;
}

// Counts usable sets from the front. Set 0 needs at least two entries, and each further set must
// match its length: lengths 8, 8, 4, 8 give 2, since the third breaks the run.
int Mesh::numUvSets() const
{
    const std::size_t n0 = uvSets[0].size();
    if (n0 < 2)
        return 0;
    int count = 0;
    for (const auto& set : uvSets) {
        if (set.size() < 2 || set.size() != n0)
            break;
        ++count;
    }
    return count;
}

void Mesh::writeData(GableIO::Writer* writer) const
{
    MeshEncoding::write(writer, MeshEncoding::viewOf(*this));
}

// First reads the whole element into a record, then sets the material from its references, then
// lets the decoder feed the lists through the same add methods that other callers use, so decoded
// data meets the same checks. With no references in the record, the current material stays.
bool Mesh::readData(GableIO::Reader* reader)
{
    MeshDataRecord record;
    if (!MeshEncoding::read(reader, &record))
        return false;
    if (record.materialRefs.size() == 1) {
        material = GableNode::createLinked("material", "material", record.materialRefs.front());
    } else if (record.materialRefs.size() > 1) {
        // Several references become one multi material with a link per reference. Each child's id
        // is its position in the list, so three references get ids 0, 1 and 2, and a link that
        // could not be created leaves its id unused without shifting the others.
        GableNode::Ptr multi = GableNode::createObject("material", "multi", "material", false);
        if (multi) {
            for (std::size_t k = 0; k < record.materialRefs.size(); ++k) {
                GableNode::Ptr link = GableNode::createLinked("material", multi->appendName(), record.materialRefs[k]);
                if (!link)
                    continue;
                link->id = static_cast<int32_t>(k);
                multi->setChild(link);
            }
            material = multi;
        }
    }
    // The callbacks capture this mesh, so the sink must not outlive the call.
    MeshDataSink sink;
    sink.name = name;
    sink.reserve = [this](std::size_t v, std::size_t n, std::size_t uv, int sets, std::size_t t) {
        reserve(v, n, uv, sets, t);
    };
    sink.addVertex = [this](const Vec3<double>& v) { return addVertex(v); };
    sink.addNormal = [this](const Vec3<float>& n) { return addNormal(n); };
    // The result of addUvs is dropped here; a wrong number of sets shows only in the log.
    sink.addUvs = [this](const std::vector<Vec2<float>>& uvs) { addUvs(uvs); };
    sink.addTriangle = [this](int32_t m, const TriIndex& v, const TriIndex& n, const TriIndex& uv) {
        return addTriangle(m, v, n, uv);
    };
    return MeshEncoding::decode(reader, record, sink);
}

// Built once and then returned as it is, so the mesh should be complete before the first call.
// Vertex i starts at 3 * i, and the spare element keeps the array from having length zero for an
// empty mesh.
const double* Mesh::getVertices() const
{
    if (!m_vertexArray) {
        m_vertexArray = std::make_unique<double[]>(3 * vertices.size() + 1);
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            m_vertexArray[3 * i] = vertices[i].x;
            m_vertexArray[3 * i + 1] = vertices[i].y;
            m_vertexArray[3 * i + 2] = vertices[i].z;
        }
    }
    return m_vertexArray.get();
}

// Three vertex indices per triangle, also cached from the first call on: corner 1 of triangle 2 is
// entry 7.
const int32_t* Mesh::getTriangles() const
{
    if (!m_triangleArray) {
        m_triangleArray = std::make_unique<int32_t[]>(3 * vertexIndices.size() + 1);
        for (std::size_t t = 0; t < vertexIndices.size(); ++t)
            for (int k = 0; k < 3; ++k)
                m_triangleArray[3 * t + k] = vertexIndices[t].i[k];
    }
    return m_triangleArray.get();
}

// Turns normals indexed per corner into one normal per vertex. Where corners sharing a vertex name
// different normals, the last triangle in the list decides; nothing is averaged.
const float* Mesh::getVertexNormals() const
{
    if (!m_vertexNormalArray) {
        // Zeroed first: vertices that no triangle uses, and corners whose
        // normal index names no normal, keep zeros.
        m_vertexNormalArray = std::make_unique<float[]>(3 * vertices.size() + 1);
        const std::vector<TriIndex>& nidx = normalIndices();
        for (std::size_t t = 0; t < vertexIndices.size() && t < nidx.size(); ++t) {
            for (int k = 0; k < 3; ++k) {
                const int v = vertexIndices[t].i[k];
                const int n = nidx[t].i[k];
                if (v < 0 || static_cast<std::size_t>(v) >= vertices.size() || n < 0 ||
                    static_cast<std::size_t>(n) >= normals.size())
                    continue;
                m_vertexNormalArray[3 * v] = normals[n].x;
                m_vertexNormalArray[3 * v + 1] = normals[n].y;
                m_vertexNormalArray[3 * v + 2] = normals[n].z;
            }
        }
    }
    return m_vertexNormalArray.get();
}

// Half the cross product of two edges, so the length of each normal is the triangle's area and not
// 1. The corners (0,0,0), (1,0,0), (0,1,0) give (0, 0, 0.5). Vertex indices are used unchecked,
// relying on addTriangle having refused those out of range.
const float* Mesh::getTriangleNormals() const
{
    if (!m_triangleNormalArray) {
        m_triangleNormalArray = std::make_unique<float[]>(3 * vertexIndices.size() + 1);
        for (std::size_t t = 0; t < vertexIndices.size(); ++t) {
            const TriIndex& tri = vertexIndices[t];
            const Vec3<double>& p0 = vertices[tri.i[0]];
            // The subtraction is done on the double coordinates and only the difference is
            // narrowed to float, which keeps small edges accurate far from the origin.
            const Vec3<float> e1(vertices[tri.i[1]] - p0);
            const Vec3<float> e2(vertices[tri.i[2]] - p0);
            m_triangleNormalArray[3 * t] = 0.5f * (e1.y * e2.z - e1.z * e2.y);
            m_triangleNormalArray[3 * t + 1] = 0.5f * (e1.z * e2.x - e1.x * e2.z);
            m_triangleNormalArray[3 * t + 2] = 0.5f * (e1.x * e2.y - e1.y * e2.x);
        }
    }
    return m_triangleNormalArray.get();
}

// Reduces UVs from corners to vertices, the last corner winning as for normals. A successful call
// replaces the single stored array, so a pointer from an earlier call is then invalid; copy one
// set before asking for the next.
const float* Mesh::getUvs(unsigned char set) const
{
    if (set >= numUvSets())
        return nullptr;
    auto array = std::make_unique<float[]>(2 * vertices.size() + 1);
    const std::vector<TriIndex>& uidx = uvIndices();
    const std::vector<Vec2<float>>& uvs = uvSets[set];
    for (std::size_t t = 0; t < vertexIndices.size() && t < uidx.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const int v = vertexIndices[t].i[k];
            const int u = uidx[t].i[k];
            if (v < 0 || static_cast<std::size_t>(v) >= vertices.size() || u < 0 ||
                static_cast<std::size_t>(u) >= uvs.size())
                continue;
            array[2 * v] = uvs[u].x;
            array[2 * v + 1] = uvs[u].y;
        }
    }
    m_uvArray = std::move(array);
    return m_uvArray.get();
}

// ---------------------------------------------------------------------------
// Sphere and cone

GableParamList Sphere::parameters() const
{
    GableParamList list;
    list.append(boolParameter("reverse", reverse));
    list.append(realParameter("radius", radius, 0.0, 1e30));
    return list;
}

bool Sphere::setParameter(const std::string& parameterName, const GableTypes::Value& value)
{
    if (parameterName == "radius") {
        bool ok = false;
        const double r = value.toNumber<double>(&ok, 0.0);
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // values.
        if (!ok || !(r > 0.0))
            return false;
        radius = r;
        return true;
    }
    if (parameterName == "reverse") {
        bool ok = false;
        const bool b = value.toBool(&ok);
        if (ok)
            reverse = b;
        return ok;
    }
    return AbstractGeometry::setParameter(parameterName, value);
}

GableParamList Cone::parameters() const
{
    GableParamList list;
    list.append(realParameter("rtop", rtop, 0.0, 1.0));
    list.append(boolParameter("reverse", reverse));
    return list;
}

bool Cone::setParameter(const std::string& parameterName, const GableTypes::Value& value)
{
    if (parameterName == "rtop") {
        bool ok = false;
        const float r = value.toNumber<float>(&ok, 0.f);
        if (!ok)
            return false;
        // NaN is mapped to 0 first because clamp would return it unchanged. Other values are
        // pulled into range and accepted, so 1.5 is stored as 1, unlike the sphere's radius, which
        // is refused when out of range.
        rtop = std::isnan(r) ? 0.f : std::clamp(r, 0.f, 1.f);
        return true;
    }
    if (parameterName == "reverse") {
        bool ok = false;
        const bool b = value.toBool(&ok);
        if (ok)
            reverse = b;
        return ok;
    }
    return AbstractGeometry::setParameter(parameterName, value);
}

// The texts must match what typeName() returns, since writeToScene stores that and readFromScene
// passes it back here. The caller owns the result.
AbstractGeometry* createGeometry(const std::string& type)
{
    if (type == "mesh")
        return new Mesh();
    if (type == "sphere")
        return new Sphere();
    if (type == "cone")
        return new Cone();
    return nullptr;
}

// Tests for each concrete type in turn, so a new geometry type has to be added here as well as in
// createGeometry. The result is held by a shared pointer, so weak_from_this() works on the copy
// even if the source was not shared.
std::shared_ptr<AbstractGeometry> copyGeometry(const AbstractGeometry& geometry)
{
    if (const auto* mesh = dynamic_cast<const Mesh*>(&geometry))
        return std::make_shared<Mesh>(*mesh);
    if (const auto* sphere = dynamic_cast<const Sphere*>(&geometry))
        return std::make_shared<Sphere>(*sphere);
    if (const auto* cone = dynamic_cast<const Cone*>(&geometry))
        return std::make_shared<Cone>(*cone);
    return nullptr;
}

} // namespace NodeLib
