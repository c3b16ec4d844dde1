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
    MeshDataView view = MeshEncoding::viewOf(*this);
    // Normals the preparation dropped are written as they were read: one a
    // triangle, the normal of its winding.
    std::vector<Vec3<float>> windingNormals;
    std::vector<TriIndex> windingTriples;
    if (m_windingNormals) {
        windingNormalLists(&windingNormals, &windingTriples);
        view.normals = &windingNormals;
        view.normalIndices = &windingTriples;
    }
    MeshEncoding::write(writer, view);
}

bool Mesh::readData(GableIO::Reader* reader)
{
    restoreWindingNormals();
    m_surfaceChecked = false;
    MeshDataRecord record;
    if (!MeshEncoding::read(reader, &record))
        return false;
    const std::vector<std::string>& materialRefs = record.materialRefs;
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

    MeshDataSink sink;
    sink.name = name;
    sink.reserve = [this](size_t v, size_t n, size_t uv, int sets, size_t t) { reserve(v, n, uv, sets, t); };
    sink.addVertex = [this](const Vec3<double>& v) { return addVertex(v); };
    sink.addNormal = [this](const Vec3<float>& n) { return addNormal(n); };
    sink.addUvs = [this](const std::vector<Vec2<float>>& uvs) { addUvs(uvs); };
    sink.addTriangle = [this](int32_t m, const TriIndex& v, const TriIndex& n, const TriIndex& uv) {
        return addTriangle(m, v, n, uv);
    };
    return MeshEncoding::decode(reader, record, sink);
}
