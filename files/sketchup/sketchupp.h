/*
 * Declares the wrapper types through which the reader walks a model, from Model to its Entities,
 * and from there to faces, groups and component instances. String, ImageRep, Mesh and Model call a
 * release in their destructors and cannot be copied. The other wrappers are bare references that
 * copy freely, release nothing and should not be used once the Model they came from is freed. An
 * ApiInitializer has to exist before the first wrapper is used and outlive the last one.
 */
#pragma once

// Small value classes over the SketchUp model interface. Each wraps one
// reference, turns statuses into booleans, success flags or empty results,
// strings into UTF-8 std::string and count-then-fetch calls into vectors.
//
// Success flags (bool* ok, null accepted) are cleared on failure and left
// alone otherwise, so one flag can run through several reads; the name reads
// built on String::value set it to true on success.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sketchup/SketchUpAPI.h"

namespace SketchuPP {

// Brackets the use of the C API: declare it before the Model in the same scope, so that reverse
// destruction order terminates the API after the model is gone.
class ApiInitializer
{
public:
    ApiInitializer() { SUInitialize(); }
    ~ApiInitializer() { SUTerminate(); }
    ApiInitializer(const ApiInitializer&) = delete;
    ApiInitializer& operator=(const ApiInitializer&) = delete;
};

// Owns a string object that exists from construction on, because the API's string getters fill an
// existing string through ref() rather than create one.
class String
{
public:
    String() { SUStringCreate(&m_ref); }
    ~String()
    {
        // If creation failed the reference is still invalid and there is nothing to release.
        if (SUIsValid(m_ref))
            SUStringRelease(&m_ref);
    }
    // A copy would hold the same reference and release it a second time.
    String(const String&) = delete;
    String& operator=(const String&) = delete;

    SUStringRef* ref() { return &m_ref; }
    std::string value(bool* ok = nullptr) const;

private:
    SUStringRef m_ref = SU_INVALID;
};

// A borrowed reference without a destructor; a default-constructed Camera is invalid, which
// callers test with isInvalid().
class Camera
{
public:
    Camera() = default;
    explicit Camera(SUCameraRef ref) : m_ref(ref) {}
    bool isInvalid() const { return SUIsInvalid(m_ref); }
    SUPoint3D position(bool* ok = nullptr) const;
    SUPoint3D target(bool* ok = nullptr) const;
    SUVector3D up(bool* ok = nullptr) const;
    double perspectiveFOV(bool* ok = nullptr) const;
    double aspect(bool* ok = nullptr) const;
    double orthographicHeight(bool* ok = nullptr) const;
    bool isPerspective(bool* ok = nullptr) const;

private:
    SUCameraRef m_ref = SU_INVALID;
};

// Identity is the address of the underlying object: two wrappers obtained by different calls are
// equal when they refer to the same object, and two null entities are equal as well.
class Entity
{
public:
    Entity() = default;
    explicit Entity(SUEntityRef ref) : m_ref(ref) {}
    bool isNull() const { return SUIsInvalid(m_ref); }
    int32_t id(bool* ok = nullptr) const;
    // Consistent with operator==, since both use nothing but the pointer, so entities can serve in
    // hash map keys.
    uint64_t hash() const { return reinterpret_cast<uintptr_t>(m_ref.ptr); }
    bool operator==(const Entity& o) const { return m_ref.ptr == o.m_ref.ptr; }

protected:
    // The only state of an entity; derived classes add no fields and rebuild their typed reference
    // from this pointer when they need it.
    SUEntityRef m_ref = SU_INVALID;
};

// Declared ahead because Material returns a Texture by value, while Texture itself is defined
// further down.
class Texture;

class Material : public Entity
{
public:
    Material() = default;
    explicit Material(SUMaterialRef ref) : Entity(SUMaterialToEntity(ref)) {}
    // A leading "*" reads as "Material".
    std::string name(bool* ok = nullptr) const;
    // Red in the lowest byte, then green, blue, alpha.
    uint32_t color(bool* ok = nullptr) const;
    Texture texture() const;

private:
    // Undoes the upcast made in the constructor, relying on the upcast keeping the pointer value;
    // the same holds for ref() and element() in the other entity classes.
    SUMaterialRef ref() const { return SUMaterialRef{m_ref.ptr}; }
};

// Its reads take no success flag, so a caller can recognise a layer without a usable name only by
// the empty string.
class Layer : public Entity
{
public:
    Layer() = default;
    explicit Layer(SULayerRef ref) : Entity(SULayerToEntity(ref)) {}
    std::string name() const;
    bool isVisible() const;
};

// An image representation, owned: made on construction, released on
// destruction.
class ImageRep
{
public:
    ImageRep() { SUImageRepCreate(&m_ref); }
    // Clears the source's pointer, so that its destructor sees an invalid reference and only the
    // new object releases the image.
    ImageRep(ImageRep&& o) noexcept : m_ref(o.m_ref) { o.m_ref.ptr = nullptr; }
    ~ImageRep()
    {
        if (SUIsValid(m_ref))
            SUImageRepRelease(&m_ref);
    }
    ImageRep(const ImageRep&) = delete;
    ImageRep& operator=(const ImageRep&) = delete;
    ImageRep& operator=(ImageRep&&) = delete;

    SUImageRepRef ref() const { return m_ref; }
    uint64_t dataSize() const;
    uint64_t bitsPerPixel() const;
    std::vector<uint8_t> getData() const;

private:
    SUImageRepRef m_ref = SU_INVALID;
};

class Texture : public Entity
{
public:
    Texture() = default;
    explicit Texture(SUTextureRef ref) : Entity(SUTextureToEntity(ref)) {}
    std::string fileName(bool* ok = nullptr) const;
    bool writeToFile(const std::string& path) const;
    // 0 when the dimensions cannot be read.
    uint64_t width() const;
    uint64_t height() const;
    double s_scale() const;
    double t_scale() const;
    // Returned by value, so the caller owns the image and it is released when the result goes out
    // of scope.
    ImageRep createImageRep() const;

private:
    SUTextureRef ref() const { return SUTextureRef{m_ref.ptr}; }
};

// Holds what faces, groups and component instances share: a layer, a material of their own
// (possibly null) and a visibility.
class DrawingElement : public Entity
{
public:
    DrawingElement() = default;
    explicit DrawingElement(SUDrawingElementRef ref) : Entity(SUDrawingElementToEntity(ref)) {}
    Layer layer() const;
    Material material() const;
    bool isVisible() const;

protected:
    SUDrawingElementRef element() const { return SUDrawingElementRef{m_ref.ptr}; }
};

// Owns the triangulation helper of one face. The constructor takes over the reference it is given,
// so nobody else may release it.
class Mesh
{
public:
    Mesh() = default;
    explicit Mesh(SUMeshHelperRef ref) : m_ref(ref) {}
    ~Mesh()
    {
        if (SUIsValid(m_ref))
            SUMeshHelperRelease(&m_ref);
    }
    Mesh(Mesh&& o) noexcept : m_ref(o.m_ref) { o.m_ref.ptr = nullptr; }
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    Mesh& operator=(Mesh&&) = delete;

    bool isInvalid() const { return SUIsInvalid(m_ref); }
    bool getVertices(std::vector<SUPoint3D>* out) const;
    bool getNormals(std::vector<SUVector3D>* out) const;
    bool getFrontSTQ(std::vector<SUPoint3D>* out) const;
    bool getBackSTQ(std::vector<SUPoint3D>* out) const;
    // Indices count from 0 within this helper's own vertices; whoever merges several faces has to
    // offset them.
    bool getIndices(std::vector<unsigned long long>* out) const;

private:
    SUMeshHelperRef m_ref = SU_INVALID;
};

// Has a material and a set of texture coordinates for each side, so the two must be picked from
// the same side.
class Face : public DrawingElement
{
public:
    explicit Face(SUFaceRef ref) : DrawingElement(SUFaceToDrawingElement(ref)) {}
    Material frontMaterial() const;
    Material backMaterial() const;
    Mesh mesh() const;

private:
    SUFaceRef ref() const { return SUFaceRef{m_ref.ptr}; }
};

// 16 doubles, column-major: element (r, c) at 4c + r, translation in 12-14.
class Transformation
{
public:
    // The layout in numbers: the y translation is row 1 of column 3, which is values[4 * 3 + 1],
    // or values[13].
    Transformation();
    explicit Transformation(const SUTransformation& t);
    Transformation operator*(const Transformation& other) const;
    double values[16];
};

// Needed ahead because definitions and groups return Entities, while Entities returns vectors of
// groups and instances.
class Entities;

// Not an Entity, so it has no id, hash or equality; the reader tells definitions apart by name.
class ComponentDefinition
{
public:
    ComponentDefinition() = default;
    explicit ComponentDefinition(SUComponentDefinitionRef ref) : m_ref(ref) {}
    bool isNull() const { return SUIsInvalid(m_ref); }
    std::string name(bool* ok = nullptr) const;
    Entities entities() const;

private:
    SUComponentDefinitionRef m_ref = SU_INVALID;
};

class Group : public DrawingElement
{
public:
    explicit Group(SUGroupRef ref) : DrawingElement(SUGroupToDrawingElement(ref)) {}
    std::string name(bool* ok = nullptr) const;
    Entities entities() const;
    Transformation transformation(bool* ok = nullptr) const;

private:
    SUGroupRef ref() const { return SUGroupRef{m_ref.ptr}; }
};

class ComponentInstance : public DrawingElement
{
public:
    explicit ComponentInstance(SUComponentInstanceRef ref)
        : DrawingElement(SUComponentInstanceToDrawingElement(ref))
    {
    }
    ComponentDefinition definition() const;
    Transformation transformation(bool* ok = nullptr) const;

private:
    SUComponentInstanceRef ref() const { return SUComponentInstanceRef{m_ref.ptr}; }
};

// The content of a model root, a definition or a group. Hidden elements are left out unless
// includeHidden is set, and numFaces() and faces() should be asked with the same setting when
// their answers must agree.
class Entities
{
public:
    Entities() = default;
    explicit Entities(SUEntitiesRef ref) : m_ref(ref) {}
    bool isInvalid() const { return SUIsInvalid(m_ref); }
    size_t numFaces(bool* ok = nullptr, bool includeHidden = false) const;
    std::vector<Face> faces(bool* ok = nullptr, bool includeHidden = false) const;
    std::vector<Group> groups(bool* ok = nullptr, bool includeHidden = false) const;
    std::vector<ComponentInstance> instances(bool* ok = nullptr, bool includeHidden = false) const;

private:
    SUEntitiesRef m_ref = SU_INVALID;
};

class Scene : public Entity
{
public:
    explicit Scene(SUSceneRef ref) : Entity(SUSceneToEntity(ref)) {}
    std::string name(bool* ok = nullptr) const;
    Camera camera() const;

private:
    SUSceneRef ref() const { return SUSceneRef{m_ref.ptr}; }
};

class Model
{
public:
    Model() = default;
    // Runs free() even if the owner has called it already or nothing was loaded, so free() has to
    // accept both.
    ~Model() { free(); }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    bool isInvalid() const { return SUIsInvalid(m_ref); }
    bool load(const std::string& path);
    // Why the last load of this thread failed; empty after a success.
    static std::string loadError();
    void free();
    Entities entities() const;
    Camera camera() const;
    Layer defaultLayer() const;
    std::vector<Layer> layers() const;
    std::vector<Scene> scenes() const;
    std::vector<ComponentDefinition> componentDefinitions() const;
    std::vector<Material> materials() const;

private:
    SUModelRef m_ref = SU_INVALID;
};

} // namespace SketchuPP
