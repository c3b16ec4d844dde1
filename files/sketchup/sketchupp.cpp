/*
 * Wraps the references and result codes of the SketchUp C API, so that a caller can go from a
 * model through its entities, groups and component instances down to faces and meshes. A failed
 * read yields an empty wrapper, an empty list or a default value, and an ok pointer, where
 * offered, may be null. Many reads clear ok on failure but leave it alone on success, so it must
 * start as true. The wrapped parts belong to the loaded model and must not be used after
 * Model::free() or another load().
 */
#include "files/sketchup/sketchupp.h"

namespace SketchuPP {

namespace {

// Writing only on failure lets one flag collect the failures of several reads. set() is for reads
// that report both outcomes, and it overwrites an earlier false.
void clear(bool* ok)
{
    if (ok)
        *ok = false;
}

void set(bool* ok)
{
    if (ok)
        *ok = true;
}

// One value read through a getter of the interface; ok is cleared when the
// getter fails.
template <class T, class R, class Get>
T readValue(Get&& get, R ref, bool* ok)
{
    T v{};
    // v stays zero unless the getter wrote to it before failing, so only ok tells a failed read
    // from a real zero.
    if (get(ref, &v) != SU_ERROR_NONE)
        clear(ok);
    return v;
}

// Where a camera stands, where it looks and its up direction, read at once.
struct Orientation
{
    SUPoint3D position{};
    SUPoint3D target{};
    SUVector3D up{};
};

// The interface hands out the three parts together, so Camera::position(), target() and up() each
// make this whole call and keep one part.
Orientation orientationOf(SUCameraRef ref, bool* ok)
{
    Orientation o;
    if (SUCameraGetOrientation(ref, &o.position, &o.target, &o.up) != SU_ERROR_NONE)
        clear(ok);
    return o;
}

// Wraps the reference a getter of the interface hands out; an empty wrapper
// when the getter fails or hands out no reference.
template <class W, class S, class R, class Src>
W wrapRef(SUResult (*get)(S, R*), const Src& source)
{
    R r = SU_INVALID;
    // The result code and the reference are both tested, so no wrapper is built around a null
    // reference even if the getter reports success.
    if (get(source, &r) != SU_ERROR_NONE || SUIsInvalid(r))
        return W();
    return W(r);
}

// The UTF-8 text of a string: its length, a buffer of exactly that length,
// the copy, the copied bytes.
std::string utf8(SUStringRef ref, bool* ok)
{
    size_t length = 0;
    if (SUStringGetUTF8Length(ref, &length) != SU_ERROR_NONE) {
        clear(ok);
        return std::string();
    }
    std::string buffer(length, '\0');
    size_t copied = 0;
    if (SUStringGetUTF8(ref, length, buffer.data(), &copied) != SU_ERROR_NONE) {
        clear(ok);
        return std::string();
    }
    // Taking the smaller count means resize can cut the text but never pad it: length 5 with 3
    // copied gives three bytes, with 6 copied five.
    buffer.resize(std::min(copied, length));
    return buffer;
}

// A name read into a fresh string, then converted.
template <class F>
std::string readName(F&& get, bool* ok)
{
    String s;
    if (get(s.ref()) != SU_ERROR_NONE) {
        clear(ok);
        return std::string();
    }
    // value() writes ok on both outcomes, so a successful name read sets it to true instead of
    // leaving it alone.
    return s.value(ok);
}

// Count, then fetch into an array of null references, then wrap in order.
template <class W, class R, class Count, class Fetch>
std::vector<W> fetchAll(Count&& count, Fetch&& fetch, bool* countOk)
{
    std::vector<W> out;
    size_t n = 0;
    if (count(&n) != SU_ERROR_NONE) {
        if (countOk)
            *countOk = false;
        return out;
    }
    // Having no elements is a success: the fetch is skipped and countOk keeps its value.
    if (n == 0)
        return out;
    std::vector<R> refs(n, R{nullptr});
    size_t written = 0;
    if (fetch(n, refs.data(), &written) != SU_ERROR_NONE) {
        if (countOk)
            *countOk = false;
        return out;
    }
    // Both counts bound the loop. With n 4 and written 3, three wrappers are made and the null
    // reference at the end is left out.
    for (size_t k = 0; k < written && k < n; ++k)
        out.emplace_back(refs[k]);
    return out;
}

template <class T>
std::vector<T> visibleOnly(std::vector<T>&& all, bool includeHidden)
{
    // Nothing is tested in this case, and the move passes the list on without copying its
    // wrappers.
    if (includeHidden)
        return std::move(all);
    std::vector<T> out;
    for (T& e : all)
        if (e.isVisible())
            out.push_back(std::move(e));
    return out;
}

} // namespace

std::string String::value(bool* ok) const
{
    // utf8() only clears its flag and ok may be null, so a local flag that starts as true is
    // needed to tell success from failure.
    bool good = true;
    std::string text = utf8(m_ref, &good);
    if (good)
        set(ok);
    else
        clear(ok);
    return text;
}

SUPoint3D Camera::position(bool* ok) const
{
    return orientationOf(m_ref, ok).position;
}

SUPoint3D Camera::target(bool* ok) const
{
    return orientationOf(m_ref, ok).target;
}

SUVector3D Camera::up(bool* ok) const
{
    return orientationOf(m_ref, ok).up;
}

double Camera::perspectiveFOV(bool* ok) const
{
    return readValue<double>(SUCameraGetPerspectiveFrustumFOV, m_ref, ok);
}

double Camera::aspect(bool* ok) const
{
    double v = 0.0;
    // Unlike readValue(), this returns exactly 0.0 on failure, whatever the getter left in v.
    if (SUCameraGetAspectRatio(m_ref, &v) != SU_ERROR_NONE) {
        clear(ok);
        return 0.0;
    }
    return v;
}

double Camera::orthographicHeight(bool* ok) const
{
    return readValue<double>(SUCameraGetOrthographicFrustumHeight, m_ref, ok);
}

bool Camera::isPerspective(bool* ok) const
{
    return readValue<bool>(SUCameraGetPerspective, m_ref, ok);
}

int32_t Entity::id(bool* ok) const
{
    return readValue<int32_t>(SUEntityGetID, m_ref, ok);
}

std::string Material::name(bool* ok) const
{
    bool good = true;
    std::string text = readName([this](SUStringRef* s) { return SUMaterialGetName(ref(), s); }, &good);
    if (!good) {
        clear(ok);
        return std::string();
    }
    set(ok);
    // Only the leading character is replaced: "*3" becomes "Material3", and "*" alone becomes
    // "Material".
    if (!text.empty() && text[0] == '*')
        text = "Material" + text.substr(1);
    return text;
}

uint32_t Material::color(bool* ok) const
{
    SUMaterialType type = SUMaterialType_Colored;
    if (SUMaterialGetType(ref(), &type) != SU_ERROR_NONE) {
        clear(ok);
        // An unreadable type gives opaque mid grey, whereas a failed colour read further down
        // gives 0, which has zero alpha too.
        return 0xff808080u;
    }
    // The image supplies the colour of a textured material, so opaque white is returned. A
    // colorized texture does not stop here: it has a colour, read below, as well as an image from
    // texture().
    if (type == SUMaterialType_Textured) {
        set(ok);
        return 0xffffffffu;
    }
    SUColor c{};
    if (SUMaterialGetColor(ref(), &c) != SU_ERROR_NONE) {
        clear(ok);
        return 0;
    }
    // Red takes the lowest byte and alpha the highest: red 0x11, green 0x22, blue 0x33 and alpha
    // 0x44 give 0x44332211. The casts come before the shifts so that a large alpha is not shifted
    // into the sign bit of an int.
    return uint32_t(c.red) | uint32_t(c.green) << 8 | uint32_t(c.blue) << 16 | uint32_t(c.alpha) << 24;
}

Texture Material::texture() const
{
    SUMaterialType type = SUMaterialType_Colored;
    if (SUMaterialGetType(ref(), &type) != SU_ERROR_NONE || type == SUMaterialType_Colored)
        return Texture();
    return wrapRef<Texture>(SUMaterialGetTexture, ref());
}

std::string Layer::name() const
{
    String s;
    (void)SULayerGetName(SULayerRef{m_ref.ptr}, s.ref());
    return s.value(nullptr);
}

bool Layer::isVisible() const
{
    // The result code is ignored, so a layer counts as visible unless the getter says otherwise.
    bool visible = true;
    (void)SULayerGetVisibility(SULayerRef{m_ref.ptr}, &visible);
    return visible;
}

std::string Texture::fileName(bool* ok) const
{
    return readName([this](SUStringRef* s) { return SUTextureGetFileName(ref(), s); }, ok);
}

bool Texture::writeToFile(const std::string& path) const
{
    return SUTextureWriteToFile(ref(), path.c_str()) == SU_ERROR_NONE;
}

namespace {

struct Dimensions
{
    size_t width = 0, height = 0;
    double s = 0.0, t = 0.0;
};

Dimensions dimensions(SUTextureRef ref)
{
    Dimensions d;
    // A failure returns a fresh zeroed struct, which drops anything the getter had already filled
    // in.
    if (SUTextureGetDimensions(ref, &d.width, &d.height, &d.s, &d.t) != SU_ERROR_NONE)
        return Dimensions();
    return d;
}

} // namespace

// These four accessors each query the interface again; keep the value when it is needed
// repeatedly.
uint64_t Texture::width() const { return dimensions(ref()).width; }
uint64_t Texture::height() const { return dimensions(ref()).height; }
double Texture::s_scale() const { return dimensions(ref()).s; }
double Texture::t_scale() const { return dimensions(ref()).t; }

ImageRep Texture::createImageRep() const
{
    ImageRep rep;
    // The representation made above is filled; its reference stays.
    SUImageRepRef target = rep.ref();
    (void)SUTextureGetImageRep(ref(), &target);
    return rep;
}

uint64_t ImageRep::dataSize() const
{
    size_t size = 0, bits = 0;
    return SUImageRepGetDataSize(m_ref, &size, &bits) == SU_ERROR_NONE ? size : 0;
}

uint64_t ImageRep::bitsPerPixel() const
{
    size_t size = 0, bits = 0;
    return SUImageRepGetDataSize(m_ref, &size, &bits) == SU_ERROR_NONE ? bits : 0;
}

std::vector<uint8_t> ImageRep::getData() const
{
    const uint64_t size = dataSize();
    // Zero stands both for an empty image and for a failed size query, so the caller gets an empty
    // vector in either case.
    if (size == 0)
        return {};
    std::vector<uint8_t> data(size, 0);
    if (SUImageRepGetData(m_ref, data.size(), data.data()) != SU_ERROR_NONE)
        data.clear();
    return data;
}

Layer DrawingElement::layer() const
{
    return wrapRef<Layer>(SUDrawingElementGetLayer, element());
}

Material DrawingElement::material() const
{
    return wrapRef<Material>(SUDrawingElementGetMaterial, element());
}

bool DrawingElement::isVisible() const
{
    bool hidden = false;
    // An element whose flag cannot be read counts as visible, so visibleOnly() keeps it. Only the
    // element's own flag is looked at; the visibility of its layer is a separate question for
    // Layer::isVisible().
    if (SUDrawingElementGetHidden(element(), &hidden) != SU_ERROR_NONE)
        return true;
    return !hidden;
}

namespace {

template <class T, class Get>
bool vertexArray(SUMeshHelperRef ref, std::vector<T>* out, Get&& get)
{
    size_t count = 0;
    // Positions, normals and texture coordinates are all sized by this one vertex count, so the
    // same index addresses the same vertex in each array. After a false return, out may already be
    // resized and must not be used.
    if (!out || SUMeshHelperGetNumVertices(ref, &count) != SU_ERROR_NONE)
        return false;
    out->resize(count);
    size_t got = 0;
    return get(ref, count, out->data(), &got) == SU_ERROR_NONE;
}

} // namespace

bool Mesh::getVertices(std::vector<SUPoint3D>* out) const
{
    return vertexArray(m_ref, out, SUMeshHelperGetVertices);
}

bool Mesh::getNormals(std::vector<SUVector3D>* out) const
{
    return vertexArray(m_ref, out, SUMeshHelperGetNormals);
}

bool Mesh::getFrontSTQ(std::vector<SUPoint3D>* out) const
{
    // These are homogeneous coordinates with q in z, so s and t have to be divided by it: (2, 4,
    // 2) means the texture position (1, 2).
    return vertexArray(m_ref, out, SUMeshHelperGetFrontSTQCoords);
}

bool Mesh::getBackSTQ(std::vector<SUPoint3D>* out) const
{
    return vertexArray(m_ref, out, SUMeshHelperGetBackSTQCoords);
}

bool Mesh::getIndices(std::vector<unsigned long long>* out) const
{
    size_t triangles = 0;
    if (!out || SUMeshHelperGetNumTriangles(m_ref, &triangles) != SU_ERROR_NONE)
        return false;
    // Three indices per triangle, so 4 triangles need 12 entries. The interface writes size_t,
    // which can be a different type from the caller's unsigned long long, hence the separate array
    // and the element-wise copy below.
    std::vector<size_t> indices(3 * triangles);
    size_t got = 0;
    if (SUMeshHelperGetVertexIndices(m_ref, indices.size(), indices.data(), &got) != SU_ERROR_NONE)
        return false;
    out->assign(indices.begin(), indices.end());
    return true;
}

Material Face::frontMaterial() const
{
    return wrapRef<Material>(SUFaceGetFrontMaterial, ref());
}

Material Face::backMaterial() const
{
    return wrapRef<Material>(SUFaceGetBackMaterial, ref());
}

Mesh Face::mesh() const
{
    SUMeshHelperRef helper = SU_INVALID;
    if (SUMeshHelperCreate(&helper, ref()) != SU_ERROR_NONE)
        return Mesh();
    return Mesh(helper);
}

Transformation::Transformation()
{
    // Indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, so this is the identity.
    for (int k = 0; k < 16; ++k)
        values[k] = (k % 5 == 0) ? 1.0 : 0.0;
}

Transformation::Transformation(const SUTransformation& t)
{
    for (int k = 0; k < 16; ++k)
        values[k] = t.values[k];
}

// Matrices are stored column by column, with the entry for row and col at 4 * col + row. The right
// operand is applied first, so a nested part is placed by parent * child; swapping the operands
// gives a different placement.
Transformation Transformation::operator*(const Transformation& other) const
{
    Transformation r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            double sum = 0.0;
            // For two pure translations by 2 and 5 along x, entry 12 (row 0, column 3) is 1 * 5 +
            // 0 * 0 + 0 * 0 + 2 * 1 = 7.
            for (int k = 0; k < 4; ++k)
                sum += values[4 * k + row] * other.values[4 * col + k];
            r.values[4 * col + row] = sum;
        }
    return r;
}

std::string ComponentDefinition::name(bool* ok) const
{
    bool good = true;
    std::string text = readName([this](SUStringRef* s) { return SUComponentDefinitionGetName(m_ref, s); }, &good);
    // The local flag keeps success from being written to ok, so an earlier failure that the caller
    // collected there survives.
    if (!good)
        clear(ok);
    return good ? text : std::string();
}

Entities ComponentDefinition::entities() const
{
    return wrapRef<Entities>(SUComponentDefinitionGetEntities, m_ref);
}

std::string Group::name(bool* ok) const
{
    return readName([this](SUStringRef* s) { return SUGroupGetName(ref(), s); }, ok);
}

Entities Group::entities() const
{
    return wrapRef<Entities>(SUGroupGetEntities, ref());
}

Transformation Group::transformation(bool* ok) const
{
    SUTransformation t{};
    // On failure the contents get the identity, which leaves them in the parent's coordinates;
    // only ok shows that the placement was not read.
    if (SUGroupGetTransform(ref(), &t) != SU_ERROR_NONE) {
        clear(ok);
        return Transformation();
    }
    return Transformation(t);
}

ComponentDefinition ComponentInstance::definition() const
{
    return wrapRef<ComponentDefinition>(SUComponentInstanceGetDefinition, ref());
}

Transformation ComponentInstance::transformation(bool* ok) const
{
    SUTransformation t{};
    if (SUComponentInstanceGetTransform(ref(), &t) != SU_ERROR_NONE) {
        clear(ok);
        return Transformation();
    }
    return Transformation(t);
}

size_t Entities::numFaces(bool* ok, bool includeHidden) const
{
    // Counting everything needs no fetch. Leaving out hidden faces does, because visibility can
    // only be asked of each face in turn.
    if (includeHidden) {
        size_t n = 0;
        const bool good = SUEntitiesGetNumFaces(m_ref, &n) == SU_ERROR_NONE;
        if (ok)
            *ok = good;
        return good ? n : 0;
    }
    bool good = true;
    const std::vector<Face> visible = faces(&good, false);
    if (!good) {
        clear(ok);
        return 0;
    }
    return visible.size();
}

std::vector<Face> Entities::faces(bool* ok, bool includeHidden) const
{
    // ok covers the count and the fetch, not the visibility filter, so an empty result with ok
    // still true means that there are no faces or that they are all hidden.
    auto all = fetchAll<Face, SUFaceRef>([this](size_t* n) { return SUEntitiesGetNumFaces(m_ref, n); },
                                         [this](size_t len, SUFaceRef* out, size_t* n) {
                                             return SUEntitiesGetFaces(m_ref, len, out, n);
                                         },
                                         ok);
    return visibleOnly(std::move(all), includeHidden);
}

std::vector<Group> Entities::groups(bool* ok, bool includeHidden) const
{
    auto all = fetchAll<Group, SUGroupRef>([this](size_t* n) { return SUEntitiesGetNumGroups(m_ref, n); },
                                           [this](size_t len, SUGroupRef* out, size_t* n) {
                                               return SUEntitiesGetGroups(m_ref, len, out, n);
                                           },
                                           ok);
    return visibleOnly(std::move(all), includeHidden);
}

std::vector<ComponentInstance> Entities::instances(bool* ok, bool includeHidden) const
{
    auto all = fetchAll<ComponentInstance, SUComponentInstanceRef>(
        [this](size_t* n) { return SUEntitiesGetNumInstances(m_ref, n); },
        [this](size_t len, SUComponentInstanceRef* out, size_t* n) {
            return SUEntitiesGetInstances(m_ref, len, out, n);
        },
        ok);
    return visibleOnly(std::move(all), includeHidden);
}

std::string Scene::name(bool* ok) const
{
    return readName([this](SUStringRef* s) { return SUSceneGetName(ref(), s); }, ok);
}

Camera Scene::camera() const
{
    bool use = false;
    // A scene that does not use its own camera gives an empty wrapper, the same as a failed read.
    if (SUSceneGetUseCamera(ref(), &use) != SU_ERROR_NONE || !use)
        return Camera();
    return wrapRef<Camera>(SUSceneGetCamera, ref());
}

bool Model::load(const std::string& path)
{
    // The old model goes first: the reference has to be null before a new model is created into
    // it, and overwriting it would leak the old one. After a failed load the previous model is
    // therefore gone as well.
    free();
    return SUModelCreateFromFile(&m_ref, path.c_str()) == SU_ERROR_NONE && SUIsValid(m_ref);
}

std::string Model::loadError()
{
    // The interface takes no model here, so the text should be read right after the load that
    // failed. Without a readable message it is empty.
    return readName([](SUStringRef* s) { return SUModelGetLoadError(s); }, nullptr);
}

void Model::free()
{
    if (SUIsValid(m_ref))
        SUModelRelease(&m_ref);
    // With the reference null, a repeated free() releases nothing and load() can fill it again.
    m_ref.ptr = nullptr;
}

Entities Model::entities() const
{
    return wrapRef<Entities>(SUModelGetEntities, m_ref);
}

Camera Model::camera() const
{
    return wrapRef<Camera>(SUModelGetCamera, m_ref);
}

Layer Model::defaultLayer() const
{
    return wrapRef<Layer>(SUModelGetDefaultLayer, m_ref);
}

std::vector<Layer> Model::layers() const
{
    // No flag is passed on, so a failed read looks the same as a model without layers. Hidden
    // layers are included, since visibleOnly() is not applied.
    return fetchAll<Layer, SULayerRef>([this](size_t* n) { return SUModelGetNumLayers(m_ref, n); },
                                       [this](size_t len, SULayerRef* out, size_t* n) {
                                           return SUModelGetLayers(m_ref, len, out, n);
                                       },
                                       nullptr);
}

std::vector<Scene> Model::scenes() const
{
    return fetchAll<Scene, SUSceneRef>([this](size_t* n) { return SUModelGetNumScenes(m_ref, n); },
                                       [this](size_t len, SUSceneRef* out, size_t* n) {
                                           return SUModelGetScenes(m_ref, len, out, n);
                                       },
                                       nullptr);
}

std::vector<ComponentDefinition> Model::componentDefinitions() const
{
    // These are the shared definitions, listed whether or not an instance places them; the
    // placements come from Entities::instances().
    return fetchAll<ComponentDefinition, SUComponentDefinitionRef>(
        [this](size_t* n) { return SUModelGetNumComponentDefinitions(m_ref, n); },
        [this](size_t len, SUComponentDefinitionRef* out, size_t* n) {
            return SUModelGetComponentDefinitions(m_ref, len, out, n);
        },
        nullptr);
}

std::vector<Material> Model::materials() const
{
    // The list holds the model's own materials. Faces and drawing elements refer to theirs
    // separately and give an empty wrapper when they have none.
    return fetchAll<Material, SUMaterialRef>([this](size_t* n) { return SUModelGetNumMaterials(m_ref, n); },
                                             [this](size_t len, SUMaterialRef* out, size_t* n) {
                                                 return SUModelGetMaterials(m_ref, len, out, n);
                                             },
                                             nullptr);
}

} // namespace SketchuPP
