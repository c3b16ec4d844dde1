// The engine-only part of Instance: queries that need the geometry.

#include "core/instance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/bounce.h"
#include "core/bouncelight.h"
#include "core/preparedata.h"
#include "core/ray.h"
#include "gabletypes/gablelog.h"
#include "geometries/abstractgeometry.h"
#include "nodes/materials/abstractmaterial.h"
#include "nodes/materials/multimaterial.h"
#include "nodes/misc/basesetup.h"
#include "nodes/scenenode/abstractscenenode.h"

// Answers the geometric questions about one placed geometry: its bounds, ray hits, materials,
// light sampling and the surface data of path vertices. prepare() comes first: it waits for the
// geometry, fixes the material table and the placed zero UVs, then builds the light distribution
// from that table. Ray queries carry the ray into the geometry's space, and setBounceCollided
// turns the resulting hit record into a vertex. sampleEmitter and samplePrimitive choose a point
// on a primitive instead. All three vertex methods go through setBounceData, which fills position,
// frame, material and texture coordinates.
AABB<double> Instance::boundingBox() const
{
    if (!geometry)
        return AABB<double>::empty();
    return geometry->AbstractGeometry::placedBoundingBox(transformation.matrix(), translation);
}

// Dispatches to the geometry's own placedBoundingBox, whereas boundingBox() names the
// AbstractGeometry version explicitly and so bypasses any override. Both give an empty box when
// there is no geometry.
AABB<double> Instance::closeBoundingBox() const
{
    return geometry ? geometry->placedBoundingBox(transformation.matrix(), translation) : AABB<double>::empty();
}

double Instance::geometrySafeDist(int primitive) const
{
    return geometry ? geometry->safeDist(primitive) : 1e-6;
}

bool Instance::collide(Ray* ray) const
{
    if (!geometry)
        return false;
    return collideLocal(*geometry, transformation.matrix(true), translation, ray);
}

namespace {

// The world ray in the geometry's space (the same distances along it: the
// direction is mapped, not normalised), handed to the geometry's closest-hit
// or first-hit query; a hit goes back into the world ray's record.
template <bool AnyHit>
bool placedQuery(const AbstractGeometry& geometry, const GableMath::Mat3<double>& inverse,
                 const GableMath::Vec3<double>& translation, Ray* ray)
{
    // The translation is taken off before the inverse matrix is applied, undoing "matrix * p +
    // translation". With a scale of 2, the direction (0, 0, 1) becomes (0, 0, 0.5), so distance 6
    // reaches local z = 3, which is world z = 6: the distance needs no conversion on the way back.
    return ray->queryMapped(inverse * (ray->origin - translation), inverse * ray->direction, [&](Ray* local) {
        return AnyHit ? geometry.occluded(local) : geometry.collide(local);
    });
}

} // namespace

bool Instance::collideLocal(const AbstractGeometry& geometry, const GableMath::Mat3<double>& inverse,
                            const GableMath::Vec3<double>& translation, Ray* ray)
{
    return placedQuery<false>(geometry, inverse, translation, ray);
}

bool Instance::occludedLocal(const AbstractGeometry& geometry, const GableMath::Mat3<double>& inverse,
                             const GableMath::Vec3<double>& translation, Ray* ray)
{
    return placedQuery<true>(geometry, inverse, translation, ray);
}

std::array<float, 4> Instance::primitiveUvBBox(int primitive) const
{
    if (!geometry)
        return {0.f, 0.f, 0.f, 0.f};
    return geometry->primitiveUvBBox(primitive, uvMatrix, uvOffset);
}

void Instance::resolveLinks(const LinkResolver& resolver)
{
    if (material)
        material->resolveLinks(resolver, "");
}

// ---------------------------------------------------------------------------
// Materials

namespace {

// (u, v, 1) times m, as a row vector; the first two components.
GableMath::Vec2<float> rowTimes(const GableMath::Vec2<float>& uv, const GableMath::Mat3<float>& m)
{
    // The third row of m acts as the translation, because the implied third component is 1.
    return GableMath::Vec2<float>(uv.x * m(0, 0) + uv.y * m(1, 0) + m(2, 0), uv.x * m(0, 1) + uv.y * m(1, 1) + m(2, 1));
}

// Texture coordinates placed by the instance's offset and matrix and the
// material's transform (when there is a material).
GableMath::Vec2<float> placedUv(GableMath::Vec2<float> uv, const GableMath::Vec2<float>& offset,
                                const GableMath::Mat3<float>& instanceMatrix, const AbstractMaterial* m)
{
    // The order matters: offset, then the material's transform, then the instance matrix, so the
    // offset is scaled by both. For u = 0.25, offset 0.25, a material scale of 2 and an instance
    // scale of 3, u becomes (0.25 + 0.25) * 2 * 3 = 3.
    GableMath::Vec2<float> tex(uv.x + offset.x, uv.y + offset.y);
    if (m)
        tex = rowTimes(tex, m->uvTransform);
    return rowTimes(tex, instanceMatrix);
}

// True for the UV (+0, +0) exactly.
bool isPositiveZeroUv(const GableMath::Vec2<float>& uv)
{
    // Compares bits because == would also accept -0, and the prepared coordinates were summed from
    // +0 only.
    return std::bit_cast<uint32_t>(uv.x) == 0u && std::bit_cast<uint32_t>(uv.y) == 0u;
}

GableMath::Vec3<float> normalizedIfPositive(const GableMath::Vec3<float>& v)
{
    return AbstractGeometry::unitNormal(v);
}

// Material indices up to this bound get a prepared lookup table; larger ones
// are resolved on each call.
constexpr int32_t materialTableLimit = 1 << 16;

} // namespace

// The cast made by prepare() is reused only while the material pointer is still the one it was
// made for. After the material is replaced, the cast is done afresh on each call until the next
// prepare().
const AbstractMaterial* Instance::ownMaterial() const
{
    if (m_ownMaterialFor == material.get())
        return m_ownMaterial;
    return dynamic_cast<const AbstractMaterial*>(material.get());
}

// Tries the sources in the order materialFallback sets. With 0 the instance's material comes
// before the geometry's, with 1 after it, and with other values it is not asked at all. A source
// that answers null for this index passes the question on. The last resort is defaultMaterial,
// which may itself be null, so callers check the result.
const AbstractMaterial* Instance::resolveMaterial(int materialIndex) const
{
    const AbstractMaterial* own = ownMaterial();
    if (own && materialFallback == 0)
        if (const AbstractMaterial* m = own->effectiveMaterial(materialIndex))
            return m;
    if (geometry)
        if (const AbstractMaterial* m = geometry->material(materialIndex))
            return m;
    if (own && materialFallback == 1)
        if (const AbstractMaterial* m = own->effectiveMaterial(materialIndex))
            return m;
    return defaultMaterial;
}

// The table holds what resolveMaterial gave during prepare(), so a later change of material or
// fallback shows only after preparing again. Negative indices and those beyond the table are
// resolved on the spot.
const AbstractMaterial* Instance::materialFromId(int materialIndex) const
{
    if (materialIndex >= 0 && static_cast<size_t>(materialIndex) < m_materialTable.size())
        return m_materialTable[static_cast<size_t>(materialIndex)];
    return resolveMaterial(materialIndex);
}

const AbstractMaterial* Instance::primitiveMaterial(int primitive) const
{
    return geometry ? materialFromId(geometry->matId(primitive)) : materialFromId(0);
}

bool Instance::hasReceptorIndex(int receptor) const
{
    if (!geometry)
        return false;
    for (int32_t id : geometry->allMatIds()) {
        const AbstractMaterial* m = materialFromId(id);
        if (m && m->receptorIndex == receptor)
            return true;
    }
    return false;
}

// All or nothing: one visible material is enough to report the geometry's full count. A null
// material still counts as visible when it carries a receptor index of 0 or more.
int32_t Instance::numPrimitives() const
{
    if (!geometry)
        return 0;
    // A material index without any material (no default either) cannot be
    // shaded, so it does not make the instance visible.
    for (int32_t id : geometry->allMatIds()) {
        const AbstractMaterial* m = materialFromId(id);
        if (m && (!m->isNull() || m->receptorIndex >= 0))
            return geometry->numPrimitives();
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Preparation

bool Instance::prepare(const PrepareData& data)
{
    // Returns false only when waiting for the geometry fails. The tolerances and the default
    // material are already renewed by then, but the material table and light distribution still
    // hold their earlier contents.
    const std::shared_ptr<BaseSetup> setup = data.setup();
    // Without a setup (a stand-alone context) the default "arbordouble"
    // tolerance applies.
    const double epsilon = setup ? setup->intersectorEpsilon() : 2.220446049250313e-12;
    // The tolerance grows with the distance from the origin, as rounding errors do, and never
    // falls below epsilon itself. A translation of length 100 gives 100 * epsilon, one of length
    // 0.1 gives 1 * epsilon.
    safeOffset = static_cast<float>(std::max(translation.length(), 1.0) * epsilon);
    float largest = 0.f;
    const GableMath::Mat3<float>& lf = transformation.matrixFloat();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            largest = std::max(largest, std::fabs(lf(i, j)));
    // The largest absolute entry of the linear part, not its exact stretch: a diagonal of (1, -3,
    // 2) gives 3.
    safeScale = largest;
    // The double, float and normal matrices must all be exactly the identity, since setBounceData
    // then leaves out every matrix product. The translation is not part of this test and is still
    // added there.
    m_linearIdentity = transformation.matrix() == GableMath::Mat3<double>::identity() &&
                       lf == GableMath::Mat3<float>::identity() &&
                       transformation.coMatrix() == GableMath::Mat3<float>::identity();
    // Set before the table is filled below, because resolveMaterial falls back to it.
    defaultMaterial = data.defaultMaterial();
    // Cleared before the wait, so that a failed preparation does not leave an outdated uniform
    // distance in force.
    m_uniformSafeDist = false;

    if (!data.waitGeomPrepare(geometry))
        return false;
    if (geometry && geometry->uniformSafeDist()) {
        m_geometrySafeDist = geometry->safeDist(0);
        m_uniformSafeDist = true;
    }
    // The geometry is told whether the placement is a complete identity, translation included, and
    // decides from that. setBounceCollided forwards the ray's hit lane only when this is set.
    m_hitLanes = geometry && geometry->takesHitLanes(m_linearIdentity && translation.x == 0.0 &&
                                                     translation.y == 0.0 && translation.z == 0.0);
    if (material)
        material->prepare(data);

    // From here on the instance material and the material table are fixed.
    m_ownMaterial = dynamic_cast<const AbstractMaterial*>(material.get());
    // The raw pointer is the key by which ownMaterial() recognises that the cast above still
    // applies.
    m_ownMaterialFor = material.get();
    m_materialTable.clear();
    m_zeroUvPlaced.clear();
    m_firstTabled = false;
    m_firstMaterial = nullptr;
    m_firstZeroUv = GableMath::Vec2<float>(0.f, 0.f);
    if (geometry) {
        int32_t largestId = -1;
        const std::vector<int32_t> ids = geometry->allMatIds();
        for (int32_t id : ids)
            largestId = std::max(largestId, id);
        // The table covers 0 to the largest index, gaps included: indices 0 and 5 give six
        // entries. A single index of 65536 or more means no table for the whole instance, and
        // materialFromId then resolves each index when asked.
        if (largestId >= 0 && largestId < materialTableLimit) {
            std::vector<const AbstractMaterial*> table(static_cast<size_t>(largestId) + 1);
            for (int32_t i = 0; i <= largestId; ++i)
                table[static_cast<size_t>(i)] = resolveMaterial(i);
            m_materialTable = std::move(table);
        }
        // Runs parallel to the material table, one entry per index, because the placed coordinates
        // depend on each material's uvTransform.
        for (const AbstractMaterial* m : m_materialTable)
            m_zeroUvPlaced.push_back(placedUv(GableMath::Vec2<float>(0.f, 0.f), uvOffset, uvMatrix, m));
        // Copies of entry 0, kept as plain members so that setBounceData can skip the bounds check
        // and the vector access for index 0.
        if (!m_materialTable.empty()) {
            m_firstTabled = true;
            m_firstMaterial = m_materialTable.front();
            m_firstZeroUv = m_zeroUvPlaced.front();
        }
        // Primitives whose index no multi material covers fall through to
        // the default material: the multi material that leaves them out says so.
        std::vector<int32_t> fallen;
        for (int32_t id : ids)
            if (materialFromId(id) == defaultMaterial)
                fallen.push_back(id);
        if (!fallen.empty()) {
            MultiMaterial::reportUncovered(material, fallen, geometry->name);
            MultiMaterial::reportUncovered(geometry->materialNode(), fallen, geometry->name);
        }
    }

    const float x = uvMatrix(0, 1);
    const float y = uvMatrix(1, 1);
    // Also catches y == 0, where r would be 0 and the divisions below undefined. A negative y goes
    // to the other branch and turns the frame by half a turn.
    if (x == 0.f && !(y < 0.f)) {
        uvRotation[0] = 1.f;
        uvRotation[1] = 0.f;
        uvRotation[2] = 0.f;
        uvRotation[3] = 1.f;
    } else {
        // Normalises the second column of uvMatrix into a sine and cosine. For x = 3 and y = 4, r
        // is 5, s 0.6 and c 0.8, so setBounceData forms the tangent as 0.8 t - 0.6 bt and the
        // bitangent as 0.6 t + 0.8 bt.
        const float r = std::sqrt(x * x + y * y);
        const float s = x / r;
        const float c = y / r;
        uvRotation[0] = c;
        uvRotation[1] = -s;
        uvRotation[2] = s;
        uvRotation[3] = c;
    }
    // Must come last: it looks materials up through the table filled above.
    buildLightDistribution();
    return true;
}

void Instance::buildLightDistribution()
{
    // Everything is emptied first, so preparing again does not add to old sums, and an instance
    // without geometry or emitters ends with an empty distribution.
    emittingArea.clear();
    m_emittingAreaList.clear();
    m_emitterAreaDensity.clear();
    lightDistribution = DiscreteDistribution<int32_t>();
    if (!geometry)
        return;
    // A look at the material indices alone spares non-emitting instances the two passes over all
    // primitives.
    bool emits = false;
    for (int32_t id : geometry->allMatIds()) {
        const AbstractMaterial* m = materialFromId(id);
        if (m && m->emitter) {
            emits = true;
            break;
        }
    }
    if (!emits)
        return;

    // The first pass only sums the area per emitting material. The weights need the finished sums,
    // because approxImportance is given the material's total area, not the primitive's.
    const int32_t n = geometry->numPrimitives();
    for (int32_t i = 0; i < n; ++i) {
        const AbstractMaterial* m = materialFromId(geometry->matId(i));
        if (!m || !m->emitter)
            continue;
        const double a = geometry->primitiveArea(i, transformation);
        // A new entry starts at 0. Areas 2, -1, 3 give 2, 2, 5, while -1 followed by 2 gives 2,
        // and -1, -1 gives -2.
        double& sum = emittingArea[m];
        // The ray geometry answers negative areas; they never mix with
        // positive ones (a positive area replaces a negative sum, a negative
        // one leaves a positive sum alone).
        if (sum < 0.0 && a > 0.0)
            sum = a;
        else if (!(sum > 0.0 && a < 0.0))
            sum += a;
    }

    for (const auto& [m, sum] : emittingArea)
        m_emittingAreaList.emplace_back(m, static_cast<float>(sum));

    double power = 0.0;
    double flux = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const AbstractMaterial* m = materialFromId(geometry->matId(i));
        if (!m || !m->emitter)
            continue;
        const float a = geometry->primitiveArea(i, transformation);
        const double sum = emittingArea[m];
        const float area = static_cast<float>(sum);
        float weight = 0.f;
        if (a > 0.f || sum < 0.0) {
            weight = a * m->approxImportance(area);
            power += double(a) * double(m->approxPower(area));
            flux += double(a) * double(m->approxLuminousEmittance(area));
        }
        lightDistribution.insertElement(i, weight);
    }
    // The same call as sampleEmitter makes, so the kept densities are its own.
    if (geometry->uniformPrimitiveAreaDensity())
        for (int32_t primitive : lightDistribution.elementList()) {
            float density = 0.f;
            geometry->samplePrimitiveArea(primitive, 0.f, 0.f, transformation, &density);
            m_emitterAreaDensity.push_back(density);
        }
    // Without any weight there is nothing to report; sampleEmitter handles this case by giving the
    // density 0.
    if (lightDistribution.cumulativeTable().back() == 0.f)
        return;
    GABLE_LOG_INFO("Geometry \"{}\" instance - Importance : {:.5g} - Base power : {:.5g}W - Base light flux : {:.5g} "
                   "lumen",
                   geometryName, static_cast<float>(lightDistribution.totalWeight()), power, flux);
}

// ---------------------------------------------------------------------------
// Path vertices

void Instance::setBounceData(Bounce* b, uintptr_t hitLane) const
{
    // The caller must have set the primitive and its uv, which are the input here. A non-zero
    // hitLane lets the geometry rebuild the point from that lane rather than from the uv alone.
    const int prim = b->primitive;
    const GableMath::Vec2<float> st = b->uv;
    AbstractGeometry::SurfacePoint sp;
    if (hitLane)
        geometry->surfacePointAtHit(prim, st, hitLane, &sp);
    else
        geometry->surfacePoint(prim, st, &sp);
    b->instance = this;
    GableMath::Vec3<float> n, t, g;
    bool unitG = false;
    if (m_linearIdentity) {
        // Without a linear part the geometry's frame is already in world directions, so vectors it
        // marks as orthonormal or unit can be taken over unchanged.
        b->position = sp.position + translation;
        unitG = sp.unitGeometricNormalSet;
        g = unitG ? sp.unitGeometricNormal : sp.geometricNormal;
        if (sp.orthonormalFrame) {
            n = sp.shadingNormal;
            t = sp.tangent;
        } else {
            n = normalizedIfPositive(sp.shadingNormal);
            // Removes the part of the tangent along n before normalising, so that the two are
            // perpendicular.
            t = normalizedIfPositive(sp.tangent - n * sp.tangent.dot(n));
        }
    } else {
        // Normals go through the co-matrix and the tangent through the plain matrix, because under
        // uneven scaling a normal carried by the plain matrix would no longer stand perpendicular
        // to the surface. The tangent is then made perpendicular to the new n.
        const GableMath::Mat3<float>& c = transformation.coMatrix();
        b->position = transformation.matrix() * sp.position + translation;
        n = normalizedIfPositive(c * sp.shadingNormal);
        const GableMath::Vec3<float> t0 = transformation.matrixFloat() * sp.tangent;
        t = normalizedIfPositive(t0 - n * t0.dot(n));
        g = c * sp.geometricNormal;
    }

    // Index 0 (most primitives) takes its entry from beside the placement.
    const bool first = sp.matId == 0 && m_firstTabled;
    // True whenever an entry exists for this index; the zero-UV shortcut below relies on it before
    // indexing m_zeroUvPlaced.
    const bool tabled = first || (sp.matId >= 0 && static_cast<size_t>(sp.matId) < m_materialTable.size());
    const AbstractMaterial* m = first    ? m_firstMaterial
                                : tabled ? m_materialTable[static_cast<size_t>(sp.matId)]
                                         : resolveMaterial(sp.matId);
    b->setMaterial(m);
    b->interfaceMedium = m ? m->bulkMedium : nullptr;

    const GableMath::Vec3<float> bt = n.cross(t);
    b->normal = n;
    // Turns the frame about the normal to follow the rotation that uvMatrix gives the texture
    // coordinates.
    b->tangent = t * uvRotation[0] + bt * uvRotation[1];
    b->bitangent = t * uvRotation[2] + bt * uvRotation[3];

    // A point at UV (+0, +0) (any point of a mesh without UVs) takes its
    // material's placed coordinates of that point, prepared by the same sums.
    const GableMath::Vec2<float> tex = tabled && isPositiveZeroUv(sp.uv)
                                           ? (first ? m_firstZeroUv : m_zeroUvPlaced[static_cast<size_t>(sp.matId)])
                                           : placedUv(sp.uv, uvOffset, uvMatrix, m);
    b->shadingCoords[Bounce::TexU] = tex.x;
    b->shadingCoords[Bounce::TexV] = tex.y;
    b->shadingCoords[Bounce::TexU2] = tex.x;
    b->shadingCoords[Bounce::TexV2] = tex.y;
    b->shadingCoords[Bounce::TexW] = 1.f;

    // A material that had no emitter when the instance was prepared has no
    // emitting area here.
    b->emitterParameter = 0.f;
    // Asked only now, because it receives the vertex with its material and texture coordinates
    // already in place. The stored value is the material's total emitting area over the instance,
    // the same float that weighted the light distribution, so setBounceCollided gets the same
    // importance from it.
    if (m && isLightSourceAt(*b)) {
        for (const auto& [emitting, area] : m_emittingAreaList)
            if (emitting == m) {
                b->emitterParameter = area;
                break;
            }
    }

    b->geometricNormal = unitG ? g : normalizedIfPositive(g);

    if (m && m->hasNormalShading()) {
        // The tangent-space normal is turned into world space with the frame built above, then
        // offered to shadedNormalWS for a further change.
        const GableMath::Vec3<float> ts = m->shadedNormalTS(*b);
        GableMath::Vec3<float> shaded =
            normalizedIfPositive(b->tangent * ts.x + b->bitangent * ts.y + b->normal * ts.z);
        shaded = normalizedIfPositive(m->shadedNormalWS(*b, shaded));
        // A shader that gives no direction here (a zero or not-a-number
        // vector: a texel that decodes to nothing, opposite normals blended
        // half and half) leaves the surface's own normal.
        const float length = shaded.length();
        // A usable normal has a length near 1. Zero fails the first comparison and not-a-number
        // fails both.
        if (length > 0.5f && length < 2.f) {
            b->normal = shaded;
            // Rebuilds the frame around the new normal. The bitangent comes from the old tangent,
            // so the tangent must be replaced after it, not before.
            b->bitangent = normalizedIfPositive(shaded.cross(b->tangent));
            b->tangent = b->bitangent.cross(shaded);
        }
    }
    // Comes after both normals have their final values, shading included.
    b->cacheNormalsCosine();
}

void Instance::setBounceCollided(Bounce* b, const Ray& ray) const
{
    b->reset();
    b->primitive = ray.hitPrimitive;
    // The hit record keeps numerators and a common denominator, so the division happens once, for
    // the hit that counts: uNum 1, vNum 2 and hitDen 4 give uv (0.25, 0.5).
    const float den = static_cast<float>(ray.hitDen);
    b->uv = GableMath::Vec2<float>(static_cast<float>(ray.uNum) / den, static_cast<float>(ray.vNum) / den);
    setBounceData(b, m_hitLanes ? ray.hitLane : 0);

    const GableMath::Vec3<float> d = ray.directionF * -1.f;
    // d points back along the ray. On the back side only the shading normal is flipped; the
    // geometric normal keeps the surface's own orientation, and the cached cosine is renewed to
    // match. An exactly grazing ray counts as back side.
    if (d.dot(b->geometricNormal) <= 0.f) {
        b->flags |= Bounce::BackFace;
        b->normal = b->normal * -1.f;
        b->cacheNormalsCosine();
    }
    if (b->hasFlag(Bounce::EyePath))
        b->setKE(d);
    else
        b->setKL(d);

    // The densities are written after setKE or setKL, since setting a direction invalidates them.
    const float f = geometry->primitiveAreaPdfFactor(b->primitive, b->uv, transformation);
    const AbstractMaterial* m = b->material;
    b->lightSourcePdf =
        (m && isLightSourceAt(*b))
            ? f * lightSamplingFactor(m->approxImportance(b->emitterParameter), lightDistribution.totalWeight())
            : 0.f;
    b->areaPdfFactor = f;
}

void Instance::sampleEmitter(Bounce* b, double u1, double u2) const
{
    b->reset();
    const std::vector<float>& cumulative = lightDistribution.cumulativeTable();
    const float total = cumulative.back();
    int32_t primitive = 0;
    int element = -1;
    float f = static_cast<float>(u2);
    float q = 0.f;
    if (total != 0.f) {
        // Weights 1 and 3 give the cumulative table 0, 1, 4. With u2 = 0.5, x is 2 and falls in
        // element 1, so f = (2 - 1) / 3 = 0.333 and q = 3 / 4. One random number thus picks the
        // primitive and still supplies a fresh coordinate f within it.
        float x = static_cast<float>(double(total) * u2);
        // Rounding to float can lift x to total when u2 is close to 1, which would lie past the
        // last element. Such values, negatives and not-a-number restart at 0.
        if (x < 0.f || !(x < total))
            x = 0.f;
        const int l = DiscreteDistributionDetail::searchShort(cumulative.data(), lightDistribution.size(), x);
        primitive = lightDistribution.elementList()[static_cast<size_t>(l)];
        element = l;
        const float lo = cumulative[static_cast<size_t>(l)];
        const float hi = cumulative[static_cast<size_t>(l) + 1];
        f = (x - lo) / (hi - lo);
        q = (hi - lo) / total;
    }
    b->primitive = primitive;
    float areaDensity = 0.f;
    // The density prepared by buildLightDistribution is used when there is one; otherwise the
    // geometry computes it for this sample.
    if (element >= 0 && static_cast<size_t>(element) < m_emitterAreaDensity.size()) {
        b->uv = geometry->samplePrimitiveArea(primitive, static_cast<float>(u1), f, transformation, nullptr);
        areaDensity = m_emitterAreaDensity[static_cast<size_t>(element)];
    } else {
        b->uv = geometry->samplePrimitiveArea(primitive, static_cast<float>(u1), f, transformation, &areaDensity);
    }
    setBounceData(b);
    // Chance of picking the primitive times the area density on it. With a total weight of 0, q
    // stays 0 and so does this density.
    b->lightSourcePdf = q * areaDensity;
}

void Instance::samplePrimitive(Bounce* b, int primitive, double u1, double u2) const
{
    b->reset();
    b->primitive = primitive;
    float density = 0.f;
    b->uv = geometry->samplePrimitiveArea(primitive, static_cast<float>(u1), static_cast<float>(u2), transformation,
                                          &density);
    b->areaPdfFactor = density;
    setBounceData(b);
}

// Projects the result on the tangent and bitangent of b, so b must already have been through
// setBounceData. With normal shading active, that is the shaded frame.
GableMath::Vec2<float> Instance::uvDiffTS(const Bounce& b, GableMath::Vec2<float> d) const
{
    const GableMath::Mat3<float> s = geometry->uvDifferentialSpace(b.primitive, b.uv);
    const GableMath::Mat3<float>& c = transformation.coMatrix();
    const GableMath::Mat3<float>& lf = transformation.matrixFloat();
    const GableMath::Vec3<float> n = c * s.row(0);
    const float k = 1.f / n.squareLength();
    const GableMath::Vec2<float> ab = rowTimes(d, uvMatrix);
    const GableMath::Vec3<float> p = (lf * s.row(1)) * (k * ab.x);
    const GableMath::Vec3<float> q = (lf * s.row(2)) * (k * ab.y);
    const GableMath::Vec3<float> v = n.cross(p) + n.cross(q);
    return GableMath::Vec2<float>(v.dot(b.tangent), v.dot(b.bitangent));
}

GableMath::Vec2<float> Instance::uvBumpTS(const Bounce& b, GableMath::Vec2<float> g) const
{
    const GableMath::Mat3<float> s = geometry->uvDifferentialSpace(b.primitive, b.uv);
    const GableMath::Mat3<float>& c = transformation.coMatrix();
    const GableMath::Vec3<float> r0 = c * s.row(0);
    const GableMath::Vec3<float> r1 = c * s.row(1);
    const GableMath::Vec3<float> r2 = c * s.row(2);
    // The determinant of the matrix with rows r0, r1, r2.
    const float det = r0.dot(r1.cross(r2));
    // A negative determinant means the UV directions run mirrored against the surface, and only
    // the second component changes sign: (0.5, 0.2) becomes (0.5, -0.2). A determinant of 0 leaves
    // g as it is.
    return det < 0.f ? GableMath::Vec2<float>(g.x, -g.y) : g;
}
