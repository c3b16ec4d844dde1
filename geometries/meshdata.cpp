// The mesh's "data" element of scene documents, on the mesh side: the
// numbers the shared encoding reads become vertices, normals, UV sets,
// triangles and material links here.
#include "geometries/mesh.h"

#include "gableio/gablereader.h"
#include "geometries/meshencoding.h"
#include "nodes/scenenode/abstractscenenode.h"

using GableMath::Vec2;
using GableMath::Vec3;

void Mesh::writeData(GableIO::Writer* writer) const
{
    MeshDataView view;
    view.vertices = &vertices;
    view.normals = &normals;
    view.uvSets = &uvSets;
    view.numUvSets = numUvSets();
    view.vertexIndices = &vertexIndices;
    view.normalIndices = &normalIndices();
    view.uvIndices = uvSets[0].empty() ? nullptr : &uvIndices();
    view.materialIndices = &materialIndices;
    MeshEncoding::write(writer, view);
}

bool Mesh::readData(GableIO::Reader* reader)
{
    MeshDataRecord record;
    if (!MeshEncoding::read(reader, &record))
        return false;
    const std::vector<std::string>& materialRefs = record.materialRefs;
    const std::vector<double>& vertexNumbers = record.vertexNumbers;
    const std::vector<float>& normalNumbers = record.normalNumbers;
    const std::vector<float>& uvNumbers = record.uvNumbers;
    const int sets = record.uvSets;
    const std::map<std::string, std::vector<int>>& tris = record.tris;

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
