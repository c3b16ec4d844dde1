// The mesh's "data" element of scene documents: vertices, normals, UV sets
// and triangle records, written in bounded chunks and read in every form,
// older ones included. Uses only the document reader and writer and the
// node framework's link nodes.
#include "geometries/mesh.h"

#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "nodes/scenenode/abstractscenenode.h"

#include <cmath>
#include <cstdlib>
#include <map>

using GableMath::Vec2;
using GableMath::Vec3;

namespace {

template <class T>
void writeList(GableIO::Writer* writer, const char* name, std::vector<T>& buffer)
{
    writer->startElement(name);
    writer->addValue(GableTypes::Value(buffer));
    writer->endElement();
    buffer.clear();
}

int readCount(const GableTypes::Value& v)
{
    if (v.type() == GableTypes::Value::String) {
        std::string text = v.toString();
        char* end = nullptr;
        long r = std::strtol(text.c_str(), &end, 10);
        return end == text.c_str() ? 0 : static_cast<int>(r);
    }
    if (v.size() != 1)
        return 0;
    bool ok = false;
    double d = v.toNumber<double>(&ok);
    if (!ok || !std::isfinite(d) || std::fabs(d) > 2147483647.0)
        return 0;
    return static_cast<int>(std::trunc(d));
}

} // namespace

void Mesh::writeData(GableIO::Writer* writer) const
{
    writer->startElement("data");
    {
        std::vector<double> buffer;
        for (size_t i = 0; i < vertices.size(); ++i) {
            buffer.push_back(vertices[i].x);
            buffer.push_back(vertices[i].y);
            buffer.push_back(vertices[i].z);
            if (buffer.size() > 65537 || i + 1 == vertices.size())
                writeList(writer, "vertices", buffer);
        }
    }
    {
        std::vector<float> buffer;
        for (size_t i = 0; i < normals.size(); ++i) {
            buffer.push_back(normals[i].x);
            buffer.push_back(normals[i].y);
            buffer.push_back(normals[i].z);
            if (buffer.size() > 65537 || i + 1 == normals.size())
                writeList(writer, "normals", buffer);
        }
    }
    const int sets = numUvSets();
    writer->startElement("numuvsets");
    writer->addAttribute("value", GableTypes::Value(sets));
    writer->endElement();
    if (sets >= 1) {
        std::vector<float> buffer;
        const size_t n = uvSets[0].size();
        for (size_t i = 0; i < n; ++i) {
            for (int s = 0; s < sets; ++s) {
                buffer.push_back(uvSets[static_cast<size_t>(s)][i].x);
                buffer.push_back(uvSets[static_cast<size_t>(s)][i].y);
            }
            if (buffer.size() > 65535 || i + 1 == n)
                writeList(writer, "uvs", buffer);
        }
    }
    std::map<int, std::vector<int>> records;
    const bool hasUvs = !uvSets[0].empty();
    for (size_t t = 0; t < vertexIndices.size(); ++t) {
        const TriIndex& v = vertexIndices[t];
        const TriIndex& n = normalIndices()[t];
        const TriIndex& u = hasUvs ? uvIndices()[t] : v;
        const int32_t m = materialIndices[t];
        int bits = 1;
        if (n != v)
            bits |= 2;
        // The UV column is written whenever it differs from the vertex triple,
        // (0, 0, 0) included, so that texture coordinates survive a reload.
        if (u != v)
            bits |= 4;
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
        if (buffer.size() > 65535) {
            writer->startElement("tris");
            writer->addAttribute("type", GableTypes::Value(dataTypeString(bits)));
            writer->addValue(GableTypes::Value(buffer));
            writer->endElement();
            buffer.clear();
        }
    }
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

bool Mesh::readData(GableIO::Reader* reader)
{
    const std::string dataName = reader->name();
    std::vector<double> vertexNumbers;
    std::vector<float> normalNumbers;
    std::vector<float> uvNumbers;
    int sets = 0;
    std::vector<std::string> materialRefs;
    std::map<std::string, std::vector<int>> tris;
    for (;;) {
        if (reader->atEnd()) {
            if (!reader->hasError())
                reader->raiseError("Unexpected end of Lyric Format data");
            return false;
        }
        reader->readNext();
        if (reader->isEndElement())
            break;
        if (!reader->isStartElement())
            continue;
        const std::string element = reader->name();
        if (element == "materialrefs") {
            for (const std::string& s : reader->parse_stringlist())
                materialRefs.push_back(reader->prefixedTarget(s));
        } else if (element == "materialref") {
            materialRefs.push_back(reader->prefixedTarget(reader->attributes().value("name").toString()));
            reader->exitXmlElement();
        } else if (element == "numuvsets") {
            sets = readCount(reader->attributes().value("value"));
            reader->exitXmlElement();
        } else if (element == "vertices") {
            reader->parse_doublelist(&vertexNumbers);
        } else if (element == "normals") {
            reader->parse_floatlist(std::back_inserter(normalNumbers));
        } else if (element == "uvs") {
            reader->parse_floatlist(std::back_inserter(uvNumbers));
        } else if (element == "triangles" || element == "simpletriangles" || element == "tris") {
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
                if (nv != 1 || nn > 1 || nu > 1 || nm > 1) {
                    reader->raiseError("Wrong <tris> type : <%s>", type.c_str());
                    reader->exitXmlElement();
                    reader->exitXmlElement();
                    return false;
                }
            }
            reader->parse_intlist(&tris[type]);
        } else {
            reader->raiseError("Unknown element in <%s> : <%s>", dataName.c_str(), element.c_str());
            reader->exitXmlElement();
            return false;
        }
    }

    if (materialRefs.size() == 1) {
        setMaterialNode(AbstractSceneNode::createLinked("material", "material", materialRefs.front()));
    } else if (materialRefs.size() > 1) {
        AbstractSceneNode::Ptr multi = AbstractSceneNode::createObject("material", "multi", "material");
        if (multi) {
            for (size_t k = 0; k < materialRefs.size(); ++k) {
                AbstractSceneNode::Ptr link =
                    AbstractSceneNode::createLinked("material", multi->appendName(), materialRefs[k]);
                if (!link)
                    continue;
                link->setId(static_cast<int32_t>(k));
                multi->setChild(link);
            }
            setMaterialNode(multi);
        }
    }

    if (vertexNumbers.size() % 3 != 0) {
        reader->raiseError("Number of vertex coordinates must be a multiple of 3");
        return false;
    }
    for (size_t i = 0; i < vertexNumbers.size(); i += 3) {
        if (!addVertex(Vec3<double>(vertexNumbers[i], vertexNumbers[i + 1], vertexNumbers[i + 2]))) {
            reader->raiseError("Invalid vertex coordinates");
            return false;
        }
    }
    if (normalNumbers.size() % 3 != 0) {
        reader->raiseError("Number of normal coordinates must be a multiple of 3");
        return false;
    }
    for (size_t i = 0; i < normalNumbers.size(); i += 3) {
        if (!addNormal(Vec3<float>(normalNumbers[i], normalNumbers[i + 1], normalNumbers[i + 2]))) {
            reader->raiseError("Invalid normal coordinates");
            return false;
        }
    }
    if (!uvNumbers.empty()) {
        if (sets < 1 || sets > 4) {
            reader->raiseError("The number of uv sets must be included between 1 and 4");
            return false;
        }
        const size_t entry = static_cast<size_t>(2 * sets);
        if (uvNumbers.size() % entry != 0) {
            reader->raiseError("Number of vertex coordinates must be a multiple of (2*number of uv sets)");
            return false;
        }
        std::vector<Vec2<float>> uvs(static_cast<size_t>(sets));
        for (size_t i = 0; i < uvNumbers.size(); i += entry) {
            for (size_t s = 0; s < static_cast<size_t>(sets); ++s)
                uvs[s] = Vec2<float>(uvNumbers[i + 2 * s], uvNumbers[i + 2 * s + 1]);
            addUvs(uvs);
        }
    }
    for (const auto& [type, list] : tris) {
        int offsets[4] = {-1, -1, -1, -1}; // v, n, u, m
        unsigned w = 0;
        for (char c : type) {
            switch (c) {
            case 'v': offsets[0] = static_cast<int>(w); w += 3; break;
            case 'n': offsets[1] = static_cast<int>(w); w += 3; break;
            case 'u': offsets[2] = static_cast<int>(w); w += 3; break;
            case 'm': offsets[3] = static_cast<int>(w); w += 1; break;
            default:
                reader->raiseError("Unknown item '%c' in tris type", c);
                return false;
            }
        }
        if (list.size() % w != 0) {
            reader->raiseError("Number of '%s' triangle coordinates must be a multiple of %u", type.c_str(), w);
            return false;
        }
        if (list.empty())
            continue;
        const int* base = list.data();
        auto column = [base](int offset) { return offset >= 0 ? base + offset : nullptr; };
        addTriangles(column(offsets[0]), column(offsets[1]), column(offsets[2]), column(offsets[3]), w,
                     static_cast<unsigned>(list.size() / w));
    }
    return true;
}
