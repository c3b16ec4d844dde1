/*
 * Holds what the geometry types share: material lookup, link resolution, preparation, and scene
 * input and output, which GeometryDocument does with the help of a factory for the engine's own
 * types. A geometry can carry two materials: m_material, its own, and m_layerMaterial, which
 * resolveLinks assembles from the layer references and which is asked first. resolveLinks
 * therefore has to run before prepare, or the layer material is neither built nor prepared. The
 * small default methods describe a shape with the single material index 0 and no parameters.
 */
#include "geometries/abstractgeometry.h"

#include "common/threadpool.h"
#include "core/preparedata.h"
#include "core/scene.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/gablelog.h"
#include "geometries/cone.h"
#include "geometries/geometrydocument.h"
#include "geometries/mesh.h"
#include "geometries/raysgeometry.h"
#include "geometries/sphere.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/misc/layerset.h"
#include "nodes/scenenode/abstractscenenode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A material link node, or null when the registry makes no material.
AbstractGeometry::NodePtr makeMaterialLink(const std::string& target)
{
    AbstractSceneNode::Ptr node = AbstractSceneNode::createLinked("material", "material", target);
    if (node && node->className() != "material")
        return nullptr;
    return node;
}

// The engine's side of the geometry element: its geometry types, the node
// registry and the parameter lists.
class EngineGeometryDocumentFactory final : public GeometryDocumentFactory
{
public:
    // The caller owns the new object; an unknown type name gives null. A new geometry type has to
    // be added here to be readable from a scene.
    AbstractGeometry* createGeometry(const std::string& type) const override
    {
        if (type == "mesh")
            return new Mesh();
        if (type == "cone")
            return new Cone();
        if (type == "rays")
            return new RaysGeometry();
        if (type == "sphere")
            return new Sphere();
        return nullptr;
    }

    void destroyGeometry(AbstractGeometry* geometry) const override { delete geometry; }

    AbstractGeometry::NodePtr materialLink(const std::string& target) const override
    {
        return makeMaterialLink(target);
    }

    AbstractGeometry::NodePtr readMaterial(GableIO::Reader* reader) const override
    {
        AbstractSceneNode::Ptr node = AbstractSceneNode::readNodeFromScene(reader);
        // The "void" placeholder is of the class but is no material.
        if (!node || node->className() != "material" || node->isVoid())
            return nullptr;
        return node;
    }

    // Writes *target just when it returns true; for an unlinked node the string is left as it was.
    bool linkTarget(const AbstractSceneNode& node, std::string* target) const override
    {
        if (node.typeName() != "linked")
            return false;
        *target = node.targetParameter();
        return true;
    }

    void writeMaterial(const AbstractSceneNode& node, GableIO::Writer* writer) const override
    {
        node.writeToScene(writer, std::string());
    }

    void writeParameters(const AbstractGeometry& geometry, GableIO::Writer* writer) const override
    {
        ParameterList params = geometry.parameters();
        // Up to four parameters are written as attributes, more as elements, and a table list is
        // an element in either case. Three parameters with one table list give two attributes and
        // one element; five give five elements. The two passes put the attributes out before the
        // first element, whatever the order of the list.
        const bool asAttributes = params.size() <= 4;
        for (const auto& p : params) {
            if (asAttributes && p->type() != Parameter::TableList)
                p->writeAsAttribute(writer);
        }
        for (const auto& p : params) {
            if (!asAttributes || p->type() == Parameter::TableList)
                p->writeAsElement(writer);
        }
    }
};

// What a material node gives for a material index; null for no node or a
// node that is no material.
const AbstractMaterial* effectiveMaterialOf(const AbstractGeometry::NodePtr& node, int materialIndex)
{
    // The cast of a null pointer is null, so a missing node and a node of another class take the
    // same path.
    const auto* material = dynamic_cast<const AbstractMaterial*>(node.get());
    return material ? material->effectiveMaterial(materialIndex) : nullptr;
}

const GeometryDocumentFactory& engineGeometryFactory()
{
    // Built on the first call and shared from then on; it has no members, so concurrent use needs
    // no lock.
    static const EngineGeometryDocumentFactory factory;
    return factory;
}

} // namespace

AbstractGeometry::~AbstractGeometry() = default;

// Belongs with allMatIds, which lists just index 0; a type that overrides one should override the
// other to match.
int32_t AbstractGeometry::matId(int) const { return 0; }

// Fills the point from the single queries, so its fields agree with what those return for the same
// prim and st.
void AbstractGeometry::surfacePoint(int prim, const GableMath::Vec2<float>& st, SurfacePoint* out) const
{
    out->position = pos(prim, st);
    out->shadingNormal = shadingNormal(prim, st);
    out->geometricNormal = geometricNormal(prim, st);
    out->tangent = tangentVector(prim, st);
    out->uv = uv(prim, st);
    out->matId = matId(prim);
}
std::vector<int32_t> AbstractGeometry::allMatIds() const { return {0}; }
double AbstractGeometry::safeDist(int) const { return 1e-6; }
// Transforms all eight corners, because after a rotation any of them can be the outermost. For a
// cube from -1 to 1 turned 45 degrees about z, the min and max corners alone both land at x = 0,
// while the true range is about -1.414 to 1.414. The result encloses the turned box and so may be
// looser than a box fitted to the shape.
AABB<double> AbstractGeometry::placedBoundingBox(const GableMath::Mat3<double>& m, const GableMath::Vec3<double>& t) const
{
    const AABB<double>& local = boundingBox();
    // The limits of an empty box are no real corners and must not be transformed.
    if (local.isEmpty())
        return AABB<double>::empty();
    AABB<double> placed;
    // Each bit of the counter picks min or max for one axis: corner 5 (binary 101) is max x, min
    // y, max z.
    for (int corner = 0; corner < 8; ++corner) {
        const GableMath::Vec3<double> p((corner & 1) ? local.max.x : local.min.x,
                                        (corner & 2) ? local.max.y : local.min.y,
                                        (corner & 4) ? local.max.z : local.min.z);
        placed.extend(m * p + t);
    }
    return placed;
}

bool AbstractGeometry::uniformSafeDist() const { return false; }
std::string AbstractGeometry::stats() const { return std::string(); }
// True because having nothing to prepare counts as success; prepare would otherwise fail for such
// types.
bool AbstractGeometry::prepareType(const PrepareData&) { return true; }
ParameterList AbstractGeometry::parameters() const { return ParameterList(); }
void AbstractGeometry::writeData(GableIO::Writer*) const {}
bool AbstractGeometry::readData(GableIO::Reader*) { return false; }

// The result says whether the name was recognised, not whether a material was made: it is true
// even when the link comes back null. An empty text removes the geometry's own material; the layer
// material is untouched.
bool AbstractGeometry::setParameter(const std::string& paramName, const GableTypes::Value& value)
{
    if (paramName != "material")
        return false;
    std::string text = value.toString();
    if (text.empty())
        m_material.reset();
    else
        m_material = makeMaterialLink(text);
    return true;
}

// The fallback works per index: where the layer material gives nothing for this index, the
// geometry's own material is asked. The result is null when neither has one, so callers must check
// it.
const AbstractMaterial* AbstractGeometry::material(int materialIndex) const
{
    if (const AbstractMaterial* layered = effectiveMaterialOf(m_layerMaterial, materialIndex))
        return layered;
    return effectiveMaterialOf(m_material, materialIndex);
}

void AbstractGeometry::resolveLinks(const LinkResolver& resolver)
{
    // Comes before the early returns, so the geometry's own material is resolved even without a
    // scene or layer references.
    if (m_material)
        m_material->resolveLinks(resolver, std::string());
    if (!resolver.scene || m_layerRefs.empty())
        return;
    NodePtr layered = AbstractSceneNode::createObject("material", "multi", "material");
    if (!layered)
        return;
    int count = 0;
    for (const auto& [materialIndex, layerPath] : m_layerRefs) {
        // A layer that yields no material is passed over and adds no child for its index.
        const LayerSettings settings = resolver.scene->inheritedLayerSettings(layerPath);
        if (!settings.material)
            continue;
        // A copy, because the name and id set below belong to this geometry's use; the layer's own
        // material must keep its own.
        NodePtr copy(settings.material->clone());
        copy->setName(layered->appendName());
        // The id ties the copy to the material index it was assigned for.
        copy->setId(materialIndex);
        layered->setChild(copy);
        ++count;
    }
    // Without a single child the new node is dropped; an empty layer material is never installed.
    if (count == 0)
        return;
    m_layerMaterial = layered;
    // Done once all copies are attached, so that links inside them are resolved too.
    m_layerMaterial->resolveLinks(resolver, std::string());
}

// Runs prepareType on the pool, if there is one, while this thread prepares the materials, and
// succeeds only if all of them do. prepareType must therefore not rely on the materials being
// ready, nor touch what their preparation changes.
bool AbstractGeometry::prepare(const PrepareData& data)
{
    ThreadPool* pool = data.threadPool();
    unsigned long long job = 0;
    bool typeResult = true;
    if (pool)
        job = pool->enqueue(&AbstractGeometry::prepareType, this, data);
    else
        typeResult = prepareType(data);
    bool result = true;
    if (m_material && !m_material->prepare(data)) {
        // The job works on this object, so it has to finish before any return. Its own result no
        // longer matters, as the call fails anyway.
        if (pool)
            pool->syncJob(job);
        return false;
    }
    if (m_layerMaterial)
        result = m_layerMaterial->prepare(data);
    // Waits for the job and takes over its result; without a pool typeResult was already set
    // above.
    if (pool)
        typeResult = pool->syncJob(job);
    return result && typeResult;
}

std::unique_ptr<AbstractGeometry> AbstractGeometry::readFromScene(GableIO::Reader* reader)
{
    // Takes ownership of the raw pointer; a null from the reader becomes an empty unique_ptr.
    return std::unique_ptr<AbstractGeometry>(GeometryDocument::read(reader, engineGeometryFactory()));
}

void AbstractGeometry::writeToScene(GableIO::Writer* writer) const
{
    GeometryDocument::write(*this, writer, engineGeometryFactory());
}

// Returns {min u, min v, max u, max v} of the unit square at offset o after the transform. Points
// are row vectors, so row 2 of the matrix holds the translation, and its third column is not read.
// With o = (0, 0), m(0, 0) = 2, m(1, 1) = 3, m(2, 0) = 1 and zeros elsewhere the result is {1, 0,
// 3, 3}.
std::array<float, 4> AbstractGeometry::unitSquareUvBBox(const GableMath::Mat3<float>& m, const GableMath::Vec2<float>& o)
{
    // Starts inside out so that the first corner replaces all four values. It has to be lowest(),
    // since min() of a float is the smallest positive number.
    std::array<float, 4> r = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
    const float xs[2] = {o.x, o.x + 1.0f};
    const float ys[2] = {o.y, o.y + 1.0f};
    for (float x : xs)
        for (float y : ys) {
            float X = x * m(0, 0) + y * m(1, 0) + m(2, 0);
            float Y = x * m(0, 1) + y * m(1, 1) + m(2, 1);
            r[0] = std::min(r[0], X);
            r[1] = std::min(r[1], Y);
            r[2] = std::max(r[2], X);
            r[3] = std::max(r[3], Y);
        }
    return r;
}
