#pragma once

#include "geometries/abstractgeometry.h"
#include "geometries/triindex.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Arbor {
class BvhTree;
}

// The triangle mesh. Positions in double precision, normals and UVs in
// single; normal and UV triples share the vertex triples until a triangle
// needs its own.
class Mesh : public AbstractGeometry
{
public:
    Mesh();
    ~Mesh() override;

    // --- building ------------------------------------------------------------
    bool addVertex(const GableMath::Vec3<double>& v);
    bool addNormal(const GableMath::Vec3<float>& n);
    void addUvs(const std::vector<GableMath::Vec2<float>>& uvs);
    // False, with nothing added, for a triangle the mesh cannot hold (below).
    bool addTriangle(int materialIndex, const TriIndex& v, const TriIndex& n, const TriIndex& uv);
    void addTriangles(const int* vertex, const int* normal, const int* uv, const int* material, unsigned stride,
                      unsigned count);
    // Room for that many more of each (UV entries in the first uvSets sets),
    // so that the lists are allocated once (the own normal and UV triples a
    // triangle may start take the room of the vertex triples).
    void reserve(size_t vertexCount, size_t normalCount, size_t uvCount, int uvSets, size_t triangleCount);
    int numUvSets() const;
    GableMath::Vec3<double>& vertex(int i) { return vertices[static_cast<size_t>(i)]; }
    GableMath::Vec3<float> areaVector(int triangle) const;
    static std::string dataTypeString(int bits);

    // --- geometry ------------------------------------------------------------
    std::string typeName() const override { return "mesh"; }
    GableMath::Vec3<double> pos(int t, const GableMath::Vec2<float>& uv) const override;
    GableMath::Vec3<float> shadingNormal(int t, const GableMath::Vec2<float>& uv) const override;
    GableMath::Vec3<float> geometricNormal(int t, const GableMath::Vec2<float>& uv) const override;
    GableMath::Vec2<float> uv(int t, const GableMath::Vec2<float>& uv) const override;
    int32_t matId(int t) const override { return materialIndices.at(static_cast<size_t>(t)); }
    std::vector<int32_t> allMatIds() const override { return usedMaterialIds; }
    GableMath::Mat3<float> uvDifferentialSpace(int t, const GableMath::Vec2<float>& uv) const override;
    GableMath::Vec3<float> tangentVector(int t, const GableMath::Vec2<float>& uv) const override;
    void surfacePoint(int t, const GableMath::Vec2<float>& uv, SurfacePoint* out) const override;
    // The corners from the hit's lane, which the leaf's test has just read,
    // instead of from the vertex list through the index triple.
    void surfacePointAtHit(int t, const GableMath::Vec2<float>& uv, uintptr_t hitLane,
                           SurfacePoint* out) const override;
    // True once prepared with every surface index checked, for a mesh of
    // more than kFlatFrameLimit triangles (whose lists a render does not
    // keep in cache; a smaller one's corners are at hand as they are) in its
    // own tree (which holds its vertices as they are) or, deinstanced, under
    // an instance placed as it is with no vertex coordinate -0 (placing
    // adds zeros, which leave every other number as it is).
    bool takesHitLanes(bool placedAsIs) const override;
    GableMath::Vec2<float> samplePrimitiveArea(int t, float r1, float r2, const GableMath::Transformation& tr,
                                               float* pdf) const override;
    // True: 1 / the triangle's area wherever the point falls.
    bool uniformPrimitiveAreaDensity() const override { return true; }
    float primitiveAreaPdfFactor(int, const GableMath::Vec2<float>&, const GableMath::Transformation&) const override
    {
        return 1.0f;
    }
    float primitiveArea(int t, const GableMath::Transformation& tr) const override;
    float dUVdS(int t, const GableMath::Vec2<float>& uv, const GableMath::Transformation& tr, int set) const override;
    std::array<float, 4> primitiveUvBBox(int t, const GableMath::Mat3<float>& m,
                                         const GableMath::Vec2<float>& offset) const override;
    double safeDist(int) const override { return safeDistance; }
    bool uniformSafeDist() const override { return true; }
    bool collide(Ray* ray) const override;
    bool occluded(Ray* ray) const override;
    const AABB<double>& boundingBox() const override { return bounds; }
    // For a mesh of up to kPlacedVertexLimit vertices, the box of its mapped
    // vertices; the base's for a larger one.
    AABB<double> placedBoundingBox(const GableMath::Mat3<double>& m, const GableMath::Vec3<double>& t) const override;
    static constexpr size_t kPlacedVertexLimit = 4096;
    std::string stats() const override;
    bool prepareType(const PrepareData& data) override;
    int32_t numPrimitives() const override { return static_cast<int32_t>(vertexIndices.size()); }
    ParameterList parameters() const override;
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    void writeData(GableIO::Writer* writer) const override;
    bool readData(GableIO::Reader* reader) override;

    bool buildAccelerationStructure(const PrepareData& data);
    bool buildUvDifferentials();
    // The triangles whose area vector single precision holds in the mesh's
    // own coordinates but not once placed by the linear part `linear` of an
    // instance (row vectors: p linear), as prepared: 0 at once when the
    // largest triangle cannot grow that far under it.
    size_t trianglesTooLargeWhenPlaced(const GableMath::Mat3<double>& linear) const;

    // --- per-triangle helpers (Part of the surface queries) -----------------
    GableMath::Mat2<float> triangleUvMatrix(int t, int set) const;
    GableMath::Mat3<float> uvDifferentialSpace(int t, int set) const;
    GableMath::Vec3<float> tangentVector(int t, int set) const;
    bool isNormalShadingSmooth(int t1, int t2, int set) const;
    // True when the preparation kept the per-triangle records of a large
    // mesh of flat faces (below) that surfacePoint reads.
    bool keepsFlatFaces() const { return m_flatFaceCount != 0; }
    // True when those records hold nothing a hit's corners do not give (one
    // material index; with smoothing, each face's winding normal): a hit
    // given its corners reads none, and a mesh in one of the engine's own
    // trees keeps none of them.
    bool fillsFacesFromCorners() const { return m_windingFaces; }

    // The normal triples (the vertex triples until a triangle needs its
    // own). Once a preparation dropped the normals (windingNormals()), the
    // normal list is empty and these name nothing; any change of the mesh's
    // data or parameters, and the next preparation, make both again.
    const std::vector<TriIndex>& normalIndices() const { return m_ownNormals ? ownNormalIndices : vertexIndices; }
    // True when the preparation kept no normals: every face's normal is the
    // normal of its winding (MeshEncoding::windingNormal of its corners, bit
    // for bit, as data read without normals give), which the surface queries
    // then make from the corners or take from the face records. Only a large
    // mesh of flat faces that fillsFacesFromCorners(), with smoothing, drops
    // them (a million triangles: 28 MB).
    bool windingNormals() const { return m_windingNormals; }
    const std::vector<TriIndex>& uvIndices() const { return m_ownUvs ? ownUvIndices : vertexIndices; }
    const Arbor::BvhTree* tree() const { return m_tree.get(); }

    // The precision the mesh's own tree is built in, and the relative
    // self-intersection offset: the setup's "intersector" choice and
    // intersector epsilon (0 "arborfloat", 1 "arbordouble", 2 Embree).
    int intersectorChoice = 1;
    double intersectorEpsilon = 2.220446049250313e-12;

    bool deinstanced = false;
    bool smoothing = true;
    double safeDistance = 0.0;
    std::vector<GableMath::Vec3<double>> vertices;
    std::vector<GableMath::Vec3<float>> normals;
    std::array<std::vector<GableMath::Vec2<float>>, 4> uvSets;
    std::vector<std::array<float, 4>> uDifferentials;
    std::vector<std::array<float, 4>> vDifferentials;
    std::vector<GableMath::Vec3<float>> tangents;
    std::vector<TriIndex> vertexIndices;
    std::vector<TriIndex> differentialIndices;
    std::vector<TriIndex> ownNormalIndices;
    std::vector<TriIndex> ownUvIndices;
    std::vector<int32_t> materialIndices;
    std::vector<int32_t> usedMaterialIds;
    AABB<double> bounds;

private:
    const TriIndex& vtri(int t) const { return vertexIndices.at(static_cast<size_t>(t)); }
    const TriIndex& ntri(int t) const { return normalIndices().at(static_cast<size_t>(t)); }
    const TriIndex& uvtri(int t) const { return uvIndices().at(static_cast<size_t>(t)); }
    GableMath::Vec2<float> uvAt(int set, int index) const;
    // Warns when the mesh holds no triangle of non-zero area.
    void warnIfInvisible() const;
    // Warns of triangles too large for single-precision normals, and keeps
    // the largest area of the others.
    void warnIfTooLarge();
    double uvDeterminant(int t, int set) const;

    // The normal and UV triples live in the own lists once a triangle needs
    // them (the flags pick the list, so copies never point into another mesh).
    bool m_ownNormals = false;
    bool m_ownUvs = false;
    // The largest area (double precision) of the triangles whose area
    // vector single precision holds, as of the last preparation.
    double m_largestArea = 0.0;
    // Set by a preparation that found every index the surface queries read
    // within its list: surfacePoint then reads the lists unchecked. Cleared
    // when parameters or data change.
    bool m_surfaceChecked = false;
    // Set with m_surfaceChecked when the first UV set holds nothing but
    // (+0, +0): every surface point's UV is then (0, 0) (a mesh without UV
    // coordinates), and the unchecked surfacePoint gives it without reading
    // the corners.
    bool m_uvsZero = false;
    // A flat face given its normal at every corner (three equal corner
    // normals), or any face with smoothing off, has that normal everywhere.
    // Kept by the preparation of a mesh of at most kFlatFrameLimit triangles,
    // when it has such faces: per triangle 1 for a flat face (with smoothed
    // tangents, one whose three corner tangents agree: flatFaceTangent),
    // whose unit normal, tangent and unit geometric normal the unchecked
    // surfacePoint then takes as they are, an orthonormal frame, instead of
    // normalising them at every point. Empty otherwise.
    static constexpr size_t kFlatFrameLimit = size_t(1) << 16;
    struct FlatFrame
    {
        GableMath::Vec3<float> normal;
        GableMath::Vec3<float> tangent;
        // unitNormal of the face's geometric normal.
        GableMath::Vec3<float> geometric;
    };
    std::vector<uint8_t> m_flatTriangles;
    std::vector<FlatFrame> m_flatFrames;
    // Set with m_surfaceChecked when some face is flat: without any, the
    // unchecked surfacePoint blends the corner normals without comparing them.
    bool m_anyFlatFace = false;
    // A mesh of more than kFlatFrameLimit triangles without UVs or smoothed
    // tangents whose every face is flat (each face's three corner normals
    // equal, or smoothing off: a tessellated model given one normal per
    // face, or read without normals) keeps per triangle its corner normal
    // and its material index in one record of 16 bytes, read beside the
    // triangle's vertex triple: a hit's surface point then waits for the
    // triple and the record (side by side in memory order), then for the
    // three corners, instead of also for the normal triple and the normals
    // it names. It costs 16 MB per million triangles beside the lists. (A
    // record of the corners too, 88 bytes, spares the wait for the corners
    // but rendered render_bench's spheres no faster, its cache line holding
    // less than one triangle where one of index triples holds five; it took
    // 88 MB a million triangles and a fifth of that scene's preparation.)
    // Empty otherwise, and also when m_windingFaces (below) makes them
    // redundant in a mesh of the engine's own trees.
    struct FlatFace
    {
        float normal[3];
        int32_t matId;
    };
    std::vector<FlatFace> m_flatFaces;
    // The triangles answered as flat faces: every triangle when the records
    // are kept or dropped for m_windingFaces, else 0.
    size_t m_flatFaceCount = 0;
    void keepFlatFaces();
    // corners: the triangle's three corners when the caller has them, else
    // null (then read through its index triple).
    void flatFacePoint(size_t t, const GableMath::Vec2<float>& uv, const GableMath::Vec3<double>* corners,
                       SurfacePoint* out) const;
    // Set with m_surfaceChecked when some vertex has a coordinate -0.
    bool m_negativeZeroVertex = false;
    // Set with the flat faces' records when all of them hold one material
    // index (m_facesMatId) and, with smoothing, each the normal of its
    // winding (MeshEncoding::windingNormal, bit for bit: data without
    // normals): a hit given its corners then reads no record, its normal
    // made from the corners at hand, and in the engine's own trees the
    // records are not kept (16 MB a million triangles): a hit without its
    // lane reads its corners through the index triple.
    bool m_windingFaces = false;
    int32_t m_facesMatId = 0;
    bool m_windingNormals = false;
    // The end of a preparation: drops the normals and their triples when
    // m_windingFaces holds with smoothing.
    void dropWindingNormals();
    // Makes one normal a triangle again, the normal of its winding, and
    // triples naming it, for whatever reads or changes the lists.
    void restoreWindingNormals();
    // Appends one normal a triangle, the normal of its winding, and the
    // triples naming it: the lists that data read without normals gives.
    void windingNormalLists(std::vector<GableMath::Vec3<float>>* normalList, std::vector<TriIndex>* triples) const;
    bool surfaceIndicesValid() const;
    // Sets m_surfaceChecked, m_uvsZero and the flat faces' frames at the end
    // of a preparation.
    void checkSurface();
    void keepFlatFrames();
    // The tangent of flat face t (unit normal `normal`) with smoothed
    // tangents: false when its corners' tangents differ, or when their mean
    // has no part perpendicular to the normal; else *tangent is that part,
    // of unit length (left as it is when the mean has no length).
    bool flatFaceTangent(size_t t, const GableMath::Vec3<float>& normal, GableMath::Vec3<float>* tangent) const;
    template <bool Checked>
    void surfacePointImpl(int t, const GableMath::Vec2<float>& uv, const GableMath::Vec3<double>* corners,
                          SurfacePoint* out) const;
    // The interpolated (or flat) shading normal before normalisation: a
    // flat face's corner normal as it is.
    GableMath::Vec3<float> unnormalizedShadingNormal(int t, const GableMath::Vec2<float>& uv) const;
    std::unique_ptr<Arbor::BvhTree> m_tree;
};
