// The mesh's "data" element of scene documents: vertices, normals, UV sets
// and triangle records, written in bounded chunks and read in every form,
// older ones included. Uses only the document reader and writer (and the log,
// for the triangles the mesh does not take).
#include "geometries/meshencoding.h"

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {

// Writes the buffer as one element of that name and empties it, so that the caller goes on filling
// the same buffer for the next chunk. A long list thus becomes several elements of one name, which
// read() joins again.
template <class T>
void writeList(GableIO::Writer* writer, const char* name, std::vector<T>& buffer)
{
    writer->startElement(name);
    writer->addValue(GableTypes::Value(buffer));
    writer->endElement();
    buffer.clear();
}

// Reads a count stored either as text or as a number. Anything that gives no number becomes 0, so
// the caller needs no error path here: decode() refuses 0 as a UV set count once there are UV
// numbers.
int readCount(const GableTypes::Value& v)
{
    if (v.type() == GableTypes::Value::String) {
        std::string text = v.toString();
        char* end = nullptr;
        long r = std::strtol(text.c_str(), &end, 10);
        // When strtol consumes nothing, end still points at the start: "abc" gives 0, while "2
        // sets" gives 2.
        return end == text.c_str() ? 0 : static_cast<int>(r);
    }
    if (v.size() != 1)
        return 0;
    bool ok = false;
    double d = v.toNumber<double>(&ok);
    // Tested before the cast below, because converting a NaN, an infinity or a number outside the
    // int range to int is undefined. What passes is cut towards zero: 2.9 becomes 2.
    if (!ok || !std::isfinite(d) || std::fabs(d) > 2147483647.0)
        return 0;
    return static_cast<int>(std::trunc(d));
}

// Raises the reader's error at the first corner whose index lies outside 0 to count - 1. With a
// count of 0 every index fails, so callers skip the call where an empty list is allowed.
bool checkIndices(GableIO::Reader* reader, const TriIndex& triple, size_t count, const char* what, const char* list,
                  const std::string& type)
{
    for (int k = 0; k < 3; ++k) {
        const int index = triple.i[k];
        // The sign is tested first: cast to size_t, -1 would become a huge number, and the message
        // prints the signed index as it was read.
        if (index < 0 || static_cast<size_t>(index) >= count) {
            reader->raiseError("%s index %d of a '%s' triangle is outside the %zu %s", what, index, type.c_str(), count,
                               list);
            return false;
        }
    }
    return true;
}

// The columns of a triangle row of the column types `type`: the offset in
// the row of each of v, n, u and m (-1 when absent) and the numbers a row
// holds. False at the first letter that names no column, which *unknown
// then holds.
bool rowLayout(const std::string& type, int offsets[4], unsigned* width, char* unknown)
{
    // An offset is the row's width before its column is added. For "vum", v starts at 0, u at 3
    // and m at 6, the width is 7 and n stays -1. Letters may come in any order, since the offsets
    // follow the text.
    offsets[0] = offsets[1] = offsets[2] = offsets[3] = -1;
    *width = 0;
    for (char c : type) {
        switch (c) {
        case 'v': offsets[0] = static_cast<int>(*width); *width += 3; break;
        case 'n': offsets[1] = static_cast<int>(*width); *width += 3; break;
        case 'u': offsets[2] = static_cast<int>(*width); *width += 3; break;
        case 'm': offsets[3] = static_cast<int>(*width); *width += 1; break;
        default: *unknown = c; return false;
        }
    }
    return true;
}

// Compares the indices, not the positions: two vertices at the same point under different indices
// count as distinct.
bool distinct(const TriIndex& t)
{
    return t.i[0] != t.i[1] && t.i[1] != t.i[2] && t.i[0] != t.i[2];
}

// windingNormal of triangle t, whose indices are within `numbers`.
GableMath::Vec3<float> windingNormalOf(const std::vector<double>& numbers, const TriIndex& t)
{
    // The numbers are the flat x, y, z list of the document, so vertex 4 is read from places 12,
    // 13 and 14.
    auto point = [&](int k) {
        const size_t i = 3 * static_cast<size_t>(t.i[k]);
        return GableMath::Vec3<double>(numbers[i], numbers[i + 1], numbers[i + 2]);
    };
    return MeshEncoding::windingNormal(point(0), point(1), point(2));
}

// Compares bits instead of values because == takes +0 and -0 as equal and a NaN as different from
// itself. Normals left out of the document must come back exactly, the sign of a zero included.
bool sameBits(const GableMath::Vec3<float>& a, const GableMath::Vec3<float>& b)
{
    return std::bit_cast<uint32_t>(a.x) == std::bit_cast<uint32_t>(b.x)
           && std::bit_cast<uint32_t>(a.y) == std::bit_cast<uint32_t>(b.y)
           && std::bit_cast<uint32_t>(a.z) == std::bit_cast<uint32_t>(b.z);
}

// True when the mesh's normals are those that data without normals give:
// each triangle's three normals are, bit for bit, the normal of its winding,
// and each normal is one of them. Written without them, the data read back
// make the same normals again, so the writer leaves them and the triangles'
// normal columns out (a million triangles: 24 MB less).
bool windingNormalsOnly(const MeshDataView& mesh)
{
    const auto& normals = *mesh.normals;
    const auto& vertices = *mesh.vertices;
    const auto& vertexIndices = *mesh.vertexIndices;
    if (normals.empty() || !mesh.normalIndices || mesh.normalIndices->size() != vertexIndices.size())
        return false;
    // Marks the normals some triangle names. One that no triangle names could not be made again
    // from the triangles, and would be lost if the normals were left out.
    std::vector<bool> used(normals.size(), false);
    for (size_t t = 0; t < vertexIndices.size(); ++t) {
        const TriIndex& v = vertexIndices[t];
        const TriIndex& n = (*mesh.normalIndices)[t];
        // Indices are checked before they are used below. A triangle naming something outside its
        // list makes the answer false, and the normals are then written as they stand.
        for (int k = 0; k < 3; ++k)
            if (v.i[k] < 0 || static_cast<size_t>(v.i[k]) >= vertices.size() || n.i[k] < 0
                || static_cast<size_t>(n.i[k]) >= normals.size())
                return false;
        const GableMath::Vec3<float> winding = MeshEncoding::windingNormal(
            vertices[static_cast<size_t>(v.i[0])], vertices[static_cast<size_t>(v.i[1])],
            vertices[static_cast<size_t>(v.i[2])]);
        for (int k = 0; k < 3; ++k) {
            const size_t i = static_cast<size_t>(n.i[k]);
            if (!sameBits(normals[i], winding))
                return false;
            used[i] = true;
        }
    }
    // False when one normal was left unmarked. A mesh with normals but no triangles ends here too,
    // with nothing marked, and so keeps its normals.
    return std::find(used.begin(), used.end(), false) == used.end();
}

} // namespace

// The letters stand in the order v, n, u, m, the order in which write() appends the columns of a
// row. The two must change together, since decode() finds the columns from this text: 5 gives
// "vu", 9 gives "vm".
std::string MeshEncoding::dataTypeString(int bits)
{
    std::string s;
    if (bits & 1)
        s += 'v';
    if (bits & 2)
        s += 'n';
    if (bits & 4)
        s += 'u';
    if (bits & 8)
        s += 'm';
    return s;
}

// Writes the lists first, then the triangles grouped by the columns they need. The view's normal
// triples and material indices must hold an entry for each vertex triple, since they are read at
// the same position; the UV triples may be null, and the vertex triples then stand for them.
void MeshEncoding::write(GableIO::Writer* writer, const MeshDataView& mesh)
{
    const auto& vertices = *mesh.vertices;
    const auto& normals = *mesh.normals;
    const auto& uvSets = *mesh.uvSets;
    // Decided once and used in two places below, for the normal list and for the triangles' normal
    // column. Both must go together: with the list written but the column left out, decode() would
    // take the vertex triple as the normal triple.
    const bool windingOnly = windingNormalsOnly(mesh);
    writer->startElement("data");
    {
        std::vector<double> buffer;
        for (size_t i = 0; i < vertices.size(); ++i) {
            buffer.push_back(vertices[i].x);
            buffer.push_back(vertices[i].y);
            buffer.push_back(vertices[i].z);
            // Tested after whole vertices, so a chunk never splits one: the buffer goes out at
            // 65538 numbers, which is 21846 vertices. The second condition writes the remainder at
            // the last vertex, and an empty list writes no element.
            if (buffer.size() > 65537 || i + 1 == vertices.size())
                writeList(writer, "vertices", buffer);
        }
    }
    {
        std::vector<float> buffer;
        for (size_t i = 0; !windingOnly && i < normals.size(); ++i) {
            buffer.push_back(normals[i].x);
            buffer.push_back(normals[i].y);
            buffer.push_back(normals[i].z);
            if (buffer.size() > 65537 || i + 1 == normals.size())
                writeList(writer, "normals", buffer);
        }
    }
    const int sets = mesh.numUvSets;
    writer->startElement("numuvsets");
    writer->addAttribute("value", GableTypes::Value(sets));
    writer->endElement();
    if (sets >= 1) {
        std::vector<float> buffer;
        // The first set's length stands for all of them, so each set in use must hold at least as
        // many entries.
        const size_t n = uvSets[0].size();
        for (size_t i = 0; i < n; ++i) {
            // The sets are interleaved entry by entry: with two sets an entry is u0 v0 u1 v1, the
            // layout decode() takes apart.
            for (int s = 0; s < sets; ++s) {
                buffer.push_back(uvSets[static_cast<size_t>(s)][i].x);
                buffer.push_back(uvSets[static_cast<size_t>(s)][i].y);
            }
            if (buffer.size() > 65535 || i + 1 == n)
                writeList(writer, "uvs", buffer);
        }
    }
    // One buffer for each combination of columns, since all rows of an element have the same
    // width. Triangles keep their order within a combination but not across them: with materials
    // 0, 2, 0 and shared triples, the first and third go to "v" and the second to "vm".
    std::map<int, std::vector<int>> records;
    const auto& vertexIndices = *mesh.vertexIndices;
    for (size_t t = 0; t < vertexIndices.size(); ++t) {
        const TriIndex& v = vertexIndices[t];
        const TriIndex& n = (*mesh.normalIndices)[t];
        const TriIndex& u = mesh.uvIndices ? (*mesh.uvIndices)[t] : v;
        const int32_t m = (*mesh.materialIndices)[t];
        int bits = 1;
        // A normal triple equal to the vertex triple is left out, because decode() puts the vertex
        // triple where the column is absent.
        if (n != v && !windingOnly)
            bits |= 2;
        // The UV column is written whenever it differs from the vertex triple,
        // (0, 0, 0) included, so that texture coordinates survive a reload.
        if (u != v)
            bits |= 4;
        // Material 0 needs no column: decode() gives 0 to the rows of a type without m.
        if (m > 0)
            bits |= 8;
        std::vector<int>& buffer = records[bits];
        buffer.insert(buffer.end(), v.i, v.i + 3);
        if (bits & 2)
            buffer.insert(buffer.end(), n.i, n.i + 3);
        if (bits & 4)
            buffer.insert(buffer.end(), u.i, u.i + 3);
        if (bits & 8)
            buffer.push_back(m);
        // Checked after a whole row, so an element holds complete rows: a "vm" buffer goes out at
        // 65536 numbers, which is 16384 triangles.
        if (buffer.size() > 65535) {
            writer->startElement("tris");
            writer->addAttribute("type", GableTypes::Value(dataTypeString(bits)));
            writer->addValue(GableTypes::Value(buffer));
            writer->endElement();
            buffer.clear();
        }
    }
    // Writes what is left of each combination. A buffer flushed by its very last triangle is still
    // in the map but empty, hence the test.
    for (auto& [bits, buffer] : records) {
        if (buffer.empty())
            continue;
        writer->startElement("tris");
        writer->addAttribute("type", GableTypes::Value(dataTypeString(bits)));
        writer->addValue(GableTypes::Value(buffer));
        writer->endElement();
    }
    writer->endElement();
}

// Gathers the raw numbers of the whole element before anything is interpreted, so the children may
// come in any order: decode() needs the number of UV sets and the list sizes before it can judge
// the rest. Each branch has to consume its child's end as well, because the next end element met
// in this loop is taken as the end of the data.
bool MeshEncoding::read(GableIO::Reader* reader, MeshDataRecord* record)
{
    // Copied now, as the reader's name changes with every child read, and the error for an unknown
    // element names the parent.
    const std::string dataName = reader->name();
    for (;;) {
        if (reader->atEnd()) {
            // An error the reader already holds says more about the cause, so it is not replaced.
            if (!reader->hasError())
                reader->raiseError("Unexpected end of Lyric Format data");
            return false;
        }
        reader->readNext();
        if (reader->isEndElement())
            return true;
        if (!reader->isStartElement())
            continue;
        const std::string element = reader->name();
        if (element == "materialrefs") {
            for (const std::string& s : reader->parse_stringlist())
                record->materialRefs.push_back(reader->prefixedTarget(s));
        } else if (element == "materialref") {
            record->materialRefs.push_back(reader->prefixedTarget(reader->attributes().value("name").toString()));
            reader->exitXmlElement();
        } else if (element == "numuvsets") {
            record->uvSets = readCount(reader->attributes().value("value"));
            reader->exitXmlElement();
        } else if (element == "vertices") {
            reader->parse_doublelist(&record->vertexNumbers);
        } else if (element == "normals") {
            // Appends, so the chunks the writer made of one long list become one list again.
            reader->parse_floatlist(std::back_inserter(record->normalNumbers));
        } else if (element == "uvs") {
            reader->parse_floatlist(std::back_inserter(record->uvNumbers));
        } else if (element == "triangles" || element == "simpletriangles" || element == "tris") {
            // The two fixed-layout elements are turned into column types, so that decode() knows a
            // single form of triangle row.
            std::string type = element == "triangles" ? "vum" : element == "simpletriangles" ? "vm" : "";
            if (element == "tris") {
                type = reader->attributes().value("type").toString();
                int nv = 0, nn = 0, nu = 0, nm = 0;
                for (char c : type) {
                    nv += c == 'v';
                    nn += c == 'n';
                    nu += c == 'u';
                    nm += c == 'm';
                }
                // Vertices are required, and a column given twice would leave its offset
                // ambiguous: "vv" and "nu" are refused here. A letter that names no column passes,
                // and is refused by rowLayout() in decode().
                if (nv != 1 || nn > 1 || nu > 1 || nm > 1) {
                    reader->raiseError("Wrong <tris> type : <%s>", type.c_str());
                    reader->exitXmlElement();
                    reader->exitXmlElement();
                    return false;
                }
            }
            // Elements of one type share a list, whatever their number. The key is the text
            // itself, so "vn" and "nv" stay apart, each with its own layout.
            reader->parse_intlist(&record->tris[type]);
        } else {
            reader->raiseError("Unknown element in <%s> : <%s>", dataName.c_str(), element.c_str());
            reader->exitXmlElement();
            return false;
        }
    }
}

// Hands the record to the sink in a fixed order: room, vertices, normals, UVs, then triangles,
// whose indices are checked against the lists before them. On an error it returns false at once
// and takes nothing back, so the sink keeps what it was given until then.
bool MeshEncoding::decode(GableIO::Reader* reader, const MeshDataRecord& record, const MeshDataSink& sink)
{
    using GableMath::Vec2;
    using GableMath::Vec3;
    const std::vector<double>& vn = record.vertexNumbers;
    if (vn.size() % 3 != 0) {
        reader->raiseError("Number of vertex coordinates must be a multiple of 3");
        return false;
    }
    if (sink.reserve) {
        size_t triangleRows = 0;
        for (const auto& [type, list] : record.tris) {
            int offsets[4];
            unsigned width = 0;
            char unknown = 0;
            // A type that cannot be laid out is passed over, as this is just a count for
            // reserving: the triangle loop below raises the error. A "vum" list of 14 numbers
            // counts as 2 rows.
            if (rowLayout(type, offsets, &width, &unknown) && width > 0)
                triangleRows += list.size() / width;
        }
        const size_t normalCount = record.normalNumbers.size() / 3;
        const size_t uvEntries =
            record.uvSets >= 1 && record.uvSets <= 4 ? record.uvNumbers.size() / size_t(2 * record.uvSets) : 0;
        // Without normals in the data, the triangle loop adds at most one a triangle, so the
        // number of rows is the room they need.
        sink.reserve(vn.size() / 3, normalCount > 0 ? normalCount : triangleRows, uvEntries, record.uvSets,
                     triangleRows);
    }
    for (size_t i = 0; i < vn.size(); i += 3) {
        if (!sink.addVertex(Vec3<double>(vn[i], vn[i + 1], vn[i + 2]))) {
            reader->raiseError("Invalid vertex coordinates");
            return false;
        }
    }
    const std::vector<float>& nn = record.normalNumbers;
    if (nn.size() % 3 != 0) {
        reader->raiseError("Number of normal coordinates must be a multiple of 3");
        return false;
    }
    size_t zeroNormals = 0;
    for (size_t i = 0; i < nn.size(); i += 3) {
        if (!sink.addNormal(Vec3<float>(nn[i], nn[i + 1], nn[i + 2]))) {
            reader->raiseError("Invalid normal coordinates");
            return false;
        }
        // Such a normal is kept, since dropping it would shift the indices of those after it.
        // Negative zeros compare equal to zero and count too.
        if (nn[i] == 0.f && nn[i + 1] == 0.f && nn[i + 2] == 0.f)
            ++zeroNormals;
    }
    // A normal of no length points nowhere: the surface shades wrongly (too
    // dark, or black) where its triangles use it.
    if (zeroNormals > 0)
        GABLE_LOG_WARN("Mesh \"{}\" : {} of its {} normals have zero length, its surface shades wrongly where they "
                       "are used", sink.name, zeroNormals, nn.size() / 3);
    const std::vector<float>& uvn = record.uvNumbers;
    if (!uvn.empty()) {
        const int sets = record.uvSets;
        // Tested just when there are UV numbers: a document without any may state any number of
        // sets. It also keeps the entry size below from being 0 in the remainder.
        if (sets < 1 || sets > 4) {
            reader->raiseError("The number of uv sets must be included between 1 and 4");
            return false;
        }
        const size_t entry = static_cast<size_t>(2 * sets);
        if (uvn.size() % entry != 0) {
            reader->raiseError("Number of vertex coordinates must be a multiple of (2*number of uv sets)");
            return false;
        }
        std::vector<Vec2<float>> uvs(static_cast<size_t>(sets));
        for (size_t i = 0; i < uvn.size(); i += entry) {
            // With two sets an entry is 4 numbers: set 0 takes the first two, set 1 the next two.
            for (size_t s = 0; s < uvs.size(); ++s)
                uvs[s] = Vec2<float>(uvn[i + 2 * s], uvn[i + 2 * s + 1]);
            sink.addUvs(uvs);
        }
    }
    // Normals made from the triangles' winding, for data without normals.
    int faceNormals = 0;
    size_t triangles = 0, refused = 0;
    const size_t vertexCount = vn.size() / 3;
    const size_t normalCount = nn.size() / 3;
    // The number of sets is tested again because it may be out of range when there are no UV
    // numbers, and 0 sets would divide by zero.
    const size_t uvCount = record.uvSets >= 1 && record.uvSets <= 4 ? uvn.size() / static_cast<size_t>(2 * record.uvSets) : 0;
    for (const auto& [type, list] : record.tris) {
        int offsets[4]; // v, n, u, m
        unsigned width = 0;
        char unknown = 0;
        if (!rowLayout(type, offsets, &width, &unknown)) {
            reader->raiseError("Unknown item '%c' in tris type", unknown);
            return false;
        }
        // A record with no columns (an empty type) holds no triangle at all.
        if (width == 0 || list.size() % width != 0) {
            reader->raiseError("Number of '%s' triangle coordinates must be a multiple of %u", type.c_str(), width);
            return false;
        }
        auto triple = [](const int* row, int offset, const TriIndex& otherwise) {
            return offset >= 0 ? TriIndex(row[offset], row[offset + 1], row[offset + 2]) : otherwise;
        };
        // Normals are made just for data that hold none at all. If the list has normals but the
        // row no normal column, the vertex triple names them instead.
        const bool flat = offsets[1] < 0 && normalCount == 0;
        for (size_t t = 0; t < list.size(); t += width) {
            const int* row = list.data() + t;
            const TriIndex v = triple(row, offsets[0], TriIndex());
            const TriIndex n = triple(row, offsets[1], v);
            const TriIndex uv = triple(row, offsets[2], v);
            // An index outside its list is wrong data, not a triangle to drop.
            // A triple the record does not hold is the vertex triple; it is
            // held to the normals only when there are any, and to the UVs
            // never (the mesh puts UV 0 there).
            if (!checkIndices(reader, v, vertexCount, "Vertex", "vertices", type)
                || ((offsets[1] >= 0 || normalCount > 0) && !checkIndices(reader, n, normalCount, "Normal", "normals", type))
                || (offsets[2] >= 0 && uvCount > 0 && !checkIndices(reader, uv, uvCount, "UV", "UV entries", type)))
                return false;
            TriIndex normal = n;
            // A triangle naming a vertex twice gets no normal, because the mesh refuses it: the
            // normal would stay in the list with no triangle using it, and windingNormalsOnly()
            // would then be false when the mesh is written.
            if (flat && distinct(v)) {
                if (!sink.addNormal(windingNormalOf(vn, v))) {
                    reader->raiseError("Invalid normal coordinates");
                    return false;
                }
                // All three corners name the normal just added, so the face is flat: the third
                // such triangle gets (2, 2, 2). The counter runs on across the types and matches
                // the places in the list because the data brought no normals of their own.
                normal = TriIndex(faceNormals, faceNormals, faceNormals);
                ++faceNormals;
            }
            ++triangles;
            // A refused triangle is counted and the reading goes on, unlike a wrong index, which
            // fails the whole data.
            if (!sink.addTriangle(offsets[3] >= 0 ? row[offsets[3]] : 0, v, normal, uv))
                ++refused;
        }
    }
    if (refused > 0)
        GABLE_LOG_WARN("Mesh \"{}\" : {} of its {} triangles name one vertex twice and are left out", sink.name,
                       refused, triangles);
    return true;
}
