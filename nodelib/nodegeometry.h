#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gabletypes/gablevalue.h"
#include "gabletypes/vec.h"
#include "geometries/triindex.h"
#include "nodelib/gableparameter.h"

namespace GableIO {
class Reader;
class Writer;
} // namespace GableIO

class GableNode;

// The node library's geometries: what a scene document holds of a mesh, a
// sphere or a cone, without anything of ray intersection. They live in
// their own namespace because the engine's geometry classes of the same
// names are a different build; the scene-document walker only passes
// geometry pointers on, so the two never meet.
namespace NodeLib {

// A geometry held by a shared pointer (the geometries of a scene) can tell
// so through weak_from_this(), which the C API asks before it frees one.
class AbstractGeometry : public std::enable_shared_from_this<AbstractGeometry>
{
public:
    AbstractGeometry() = default;
    // Shares the material node; copies the name and the layer references.
    AbstractGeometry(const AbstractGeometry& other);
    AbstractGeometry& operator=(const AbstractGeometry&) = delete;
    virtual ~AbstractGeometry();

    virtual std::string typeName() const = 0;
    virtual std::string stats() const;
    virtual int numPrimitives() const = 0;
    virtual GableParamList parameters() const;
    // "material": a non-empty text links the material of that name, an
    // empty one removes it. Subclasses handle their own names first.
    virtual bool setParameter(const std::string& name, const GableTypes::Value& value);
    virtual void writeData(GableIO::Writer* writer) const;
    // Reads a "data" element (the reader stands on its start).
    virtual bool readData(GableIO::Reader* reader);

    // A new geometry read from the "geometry" element the reader stands on,
    // owned by the caller; null with an error raised on the reader.
    static AbstractGeometry* readFromScene(GableIO::Reader* reader);
    void writeToScene(GableIO::Writer* writer) const;

    void addLayerRef(int32_t materialIndex, const std::vector<std::string>& layers);
    // The material name the material node links to; empty without a linked
    // material.
    std::string getLinkedMatName() const;

    std::string name;
    std::shared_ptr<GableNode> material;
    std::map<int32_t, std::vector<std::string>> layerRefs;
};

class Mesh : public AbstractGeometry
{
public:
    Mesh() = default;
    // Copies every list; the flat arrays of the copy start empty.
    Mesh(const Mesh& other);
    ~Mesh() override;

    std::string typeName() const override { return "mesh"; }
    std::string stats() const override;
    int numPrimitives() const override { return static_cast<int>(vertexIndices.size()); }
    GableParamList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    void writeData(GableIO::Writer* writer) const override;
    bool readData(GableIO::Reader* reader) override;

    // False (nothing stored) for a coordinate that is not finite.
    bool addVertex(const GableMath::Vec3<double>& vertex);
    bool addNormal(const GableMath::Vec3<float>& normal);
    // One pair per UV set (1 to 4 sets).
    bool addUvs(const std::vector<GableMath::Vec2<float>>& uvs);
    // False (nothing stored) for a degenerate triangle or an index outside
    // the vertices or normals.
    bool addTriangle(int32_t materialIndex, const TriIndex& v, const TriIndex& n, const TriIndex& uv);
    // Room for that many more of each (UV entries in the first uvSets sets),
    // so that the lists are allocated once (the own normal and UV triples a
    // triangle may start take the room of the vertex triples).
    void reserve(std::size_t vertexCount, std::size_t normalCount, std::size_t uvCount, int uvSets,
                 std::size_t triangleCount);
    int numUvSets() const;
    const std::vector<TriIndex>& normalIndices() const { return m_ownNormalIndices ? m_normalIndices : vertexIndices; }
    const std::vector<TriIndex>& uvIndices() const { return m_ownUvIndices ? m_uvIndices : vertexIndices; }

    // Flat arrays for the C API, built on first use (the UV array on every
    // call) and owned by the mesh. Entries of vertices that no triangle
    // uses hold zeros.
    const double* getVertices() const;
    const int32_t* getTriangles() const;
    const float* getVertexNormals() const;
    const float* getTriangleNormals() const;
    const float* getUvs(unsigned char set) const;

    bool smoothing = true;
    std::vector<GableMath::Vec3<double>> vertices;
    std::vector<GableMath::Vec3<float>> normals;
    std::array<std::vector<GableMath::Vec2<float>>, 4> uvSets;
    std::vector<TriIndex> vertexIndices;
    std::vector<int32_t> materialIndices;

private:
    std::vector<TriIndex> m_normalIndices;
    std::vector<TriIndex> m_uvIndices;
    bool m_ownNormalIndices = false;
    bool m_ownUvIndices = false;

    mutable std::unique_ptr<double[]> m_vertexArray;
    mutable std::unique_ptr<int32_t[]> m_triangleArray;
    mutable std::unique_ptr<float[]> m_vertexNormalArray;
    mutable std::unique_ptr<float[]> m_triangleNormalArray;
    mutable std::unique_ptr<float[]> m_uvArray;
};

class Sphere : public AbstractGeometry
{
public:
    std::string typeName() const override { return "sphere"; }
    int numPrimitives() const override { return 1; }
    GableParamList parameters() const override;
    // "radius" refuses a value that is not above 0.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    bool reverse = false;
    double radius = 1.0;
};

class Cone : public AbstractGeometry
{
public:
    std::string typeName() const override { return "cone"; }
    int numPrimitives() const override { return 1; }
    GableParamList parameters() const override;
    // "rtop" is clamped to 0 .. 1.
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;

    float rtop = 1.f;
    bool reverse = false;
};

// A geometry of a document type ("mesh", "sphere", "cone"), or null.
AbstractGeometry* createGeometry(const std::string& type);
// A copy of a mesh, sphere or cone; null for any other type.
std::shared_ptr<AbstractGeometry> copyGeometry(const AbstractGeometry& geometry);

} // namespace NodeLib
