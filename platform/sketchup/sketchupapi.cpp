// The SketchUp model interface over models in the JSON description of
// SketchUpAPI.h. Every reference points at an Object; conversions between
// reference kinds keep the pointer, and each function checks that the
// object is of the kind it expects.
#include "platform/sketchup/SketchUpAPI.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using json = nlohmann::json;

// Common base that every reference's void pointer is read back as. The virtual destructor gives
// each object run-time type information, which the dynamic_cast in as() depends on.
struct Object
{
    virtual ~Object() = default;
};

struct Entity : Object
{
    // Assigned by ModelReader: either a running number or, for drawing elements, the number in the
    // description.
    int32_t id = 0;
};

// Drawing elements find a layer by its name while the model is read; afterwards they hold a plain
// pointer to it.
struct Layer : Entity
{
    std::string name;
    bool visible = true;
};

struct Texture : Entity
{
    std::string fileName;
    // Raw image bytes, already decoded from the text form by ModelReader::bytes. Empty when the
    // description embeds no image.
    std::string image;
};

struct Material : Entity
{
    std::string name;
    int type = SUMaterialType_Colored;
    SUColor color{128, 128, 128, 255};
    // Owned by the material; null means the material has no texture.
    std::unique_ptr<Texture> texture;
};

// Shared part of faces, groups and instances. The layer and material pointers borrow from the
// lists in Model, which own the objects, so they are valid only as long as the model is.
struct DrawingElement : Entity
{
    bool hidden = false;
    Layer* layer = nullptr;
    // Null when the description names no material for the element.
    Material* material = nullptr;
};

// A face together with its finished triangulation. The vertex, normal and texture coordinate lists
// are parallel to each other when the reader fills in defaults, and the triangles refer to
// vertices by position.
struct Face : DrawingElement
{
    Material* back = nullptr;  // the front material is DrawingElement::material
    std::vector<SUPoint3D> vertices;
    std::vector<SUVector3D> normals;
    std::vector<SUPoint3D> frontStq;
    std::vector<SUPoint3D> backStq;
    // Three entries per triangle, each smaller than vertices.size(); ModelReader::entities refuses
    // anything else.
    std::vector<size_t> indices;
};

// Declared ahead because Entities holds groups by pointer while Group holds an Entities by value.
struct Group;
struct Instance;

// Owns the contents of a model, a group or a definition. The elements are held by pointer, so
// references already handed out stay valid wherever the vectors keep their storage.
struct Entities : Object
{
    std::vector<std::unique_ptr<Face>> faces;
    std::vector<std::unique_ptr<Group>> groups;
    std::vector<std::unique_ptr<Instance>> instances;
};

struct Group : DrawingElement
{
    std::string name;
    SUTransformation transform{};
    Entities entities;
};

// Contents that are stored once and shared: each Instance points here and adds its own transform,
// layer and material.
struct Definition : Entity
{
    std::string name;
    Entities entities;
};

struct Instance : DrawingElement
{
    // Borrowed from Model::definitions. The reader refuses an instance whose definition it cannot
    // find, so this is set on each instance it stores.
    Definition* definition = nullptr;
    SUTransformation transform{};
};

// The initial values stand for whatever the description leaves out. A scene camera starts from
// these values too, not from the model's camera.
struct Camera : Object
{
    SUPoint3D position{0, 0, 0};
    SUPoint3D target{0, 1, 0};
    SUVector3D up{0, 0, 1};
    bool perspective = true;
    double fov = 35.0;
    // 0.0 means that no ratio was given; SUCameraGetAspectRatio turns it into SU_ERROR_NO_DATA.
    double aspect = 0.0;
    double orthoHeight = 100.0;
};

struct Scene : Entity
{
    std::string name;
    // Null when the scene brings no camera of its own.
    std::unique_ptr<Camera> camera;
};

// Root of the ownership tree. Deleting it destroys everything read from the description, and with
// it the target of every reference obtained from the model.
struct Model : Object
{
    std::vector<std::unique_ptr<Layer>> layers;
    std::vector<std::unique_ptr<Material>> materials;
    std::vector<std::unique_ptr<Definition>> definitions;
    Entities entities;
    Camera camera;
    std::vector<std::unique_ptr<Scene>> scenes;
};

// A view of one face, allocated for the caller. It borrows the face, so the model must outlive the
// helper's use.
struct MeshHelper : Object
{
    const Face* face = nullptr;
};

// Text buffer owned by the caller, from SUStringCreate to SUStringRelease. The name getters
// overwrite its contents.
struct String : Object
{
    std::string utf8;
};

// Caller-owned copy of a texture's image bytes, independent of the model once filled.
struct ImageRep : Object
{
    std::string data;
};

// Turns a reference into an object of kind T, or null if the reference is empty or points at
// another kind. The pointer must have been stored as an Object*, since a void pointer may only be
// cast back to the type it came from. It must also point at a live object, because dynamic_cast
// reads the object itself.
template <class T, class R>
T* as(R ref)
{
    return dynamic_cast<T*>(static_cast<Object*>(ref.ptr));
}

// Counterpart of as(): the parameter type makes the compiler convert to Object* before the address
// becomes a void pointer.
template <class R>
R refTo(Object* o)
{
    R r;
    r.ptr = o;
    return r;
}

// Raised for content that parses as JSON but breaks the rules of the description.
// SUModelCreateFromFile catches it and keeps the message for SUModelGetLoadError.
struct Malformed : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// ---- reading the description -----------------------------------------------

class ModelReader
{
public:
    // The model is filled in place and must outlive the reader; the name maps point at objects the
    // model owns.
    explicit ModelReader(Model& model) : m_model(model) {}

    // Fills the model in dependency order: layers and materials come before geometry, which looks
    // them up by name. Any broken rule throws and leaves the model partly filled, so the caller
    // has to discard it.
    void read(const json& j)
    {
        if (!j.is_object() || !j.contains("sketchupModel"))
            throw Malformed("not a model description (no \"sketchupModel\" member)");
        for (const json& l : list(j, "layers"))
        {
            auto layer = std::make_unique<Layer>();
            layer->id = nextId();
            layer->name = text(l, "name");
            layer->visible = l.value("visible", true);
            // With duplicate names both layers stay in the model, but elements naming them get the
            // later one. Materials and definitions behave the same way.
            m_layers[layer->name] = layer.get();
            m_model.layers.push_back(std::move(layer));
        }
        // At least one layer must exist: layer() and SUModelGetDefaultLayer both take the front of
        // this list without checking.
        if (m_model.layers.empty())
        {
            auto layer = std::make_unique<Layer>();
            layer->id = nextId();
            layer->name = "Layer0";
            m_layers[layer->name] = layer.get();
            m_model.layers.push_back(std::move(layer));
        }
        for (const json& m : list(j, "materials"))
        {
            auto material = std::make_unique<Material>();
            material->id = nextId();
            material->name = text(m, "name");
            material->type = m.value("type", 0);
            if (m.contains("color"))
            {
                const json& c = m.at("color");
                if (!c.is_array() || c.size() != 4)
                    throw Malformed("a colour is four bytes");
                material->color = SUColor{c[0].get<uint8_t>(), c[1].get<uint8_t>(), c[2].get<uint8_t>(),
                                          c[3].get<uint8_t>()};
            }
            if (m.contains("texture"))
            {
                material->texture = std::make_unique<Texture>();
                material->texture->id = nextId();
                material->texture->fileName = text(m.at("texture"), "file");
                material->texture->image = bytes(text(m.at("texture"), "image"));
            }
            m_materials[material->name] = material.get();
            m_model.materials.push_back(std::move(material));
        }
        // Definitions first by name, so that instances anywhere can name them.
        for (const json& d : list(j, "definitions"))
        {
            auto definition = std::make_unique<Definition>();
            definition->id = nextId();
            definition->name = text(d, "name");
            m_definitions[definition->name] = definition.get();
            m_model.definitions.push_back(std::move(definition));
        }
        // The second pass walks the same list in the same order, so k pairs each description with
        // the Definition created for it above. Filling them only now lets a definition hold
        // instances of one listed after it.
        size_t k = 0;
        for (const json& d : list(j, "definitions"))
            entities(d.value("entities", json::object()), m_model.definitions[k++]->entities, 0);
        entities(j.value("entities", json::object()), m_model.entities, 0);
        if (j.contains("camera"))
            camera(j.at("camera"), m_model.camera);
        for (const json& s : list(j, "scenes"))
        {
            auto scene = std::make_unique<Scene>();
            scene->id = nextId();
            scene->name = text(s, "name");
            // Without this member the pointer stays null, which SUSceneGetUseCamera reports as
            // false.
            if (s.contains("camera"))
            {
                scene->camera = std::make_unique<Camera>();
                camera(s.at("camera"), *scene->camera);
            }
            m_model.scenes.push_back(std::move(scene));
        }
    }

private:
    // Increments before returning, so the first number handed out is 1001.
    int32_t nextId() { return ++m_lastId; }

    // Fetches a list member, treating a missing one as empty so that callers can loop without a
    // check. A member of another type is an error.
    static const json& list(const json& j, const char* key)
    {
        // Static, because the function returns a reference that must stay valid after the call.
        static const json empty = json::array();
        auto it = j.find(key);
        if (it == j.end())
            return empty;
        if (!it->is_array())
            throw Malformed(std::string(key) + " is not a list");
        return *it;
    }

    // A missing member gives an empty string; one that is not a string makes get() throw, which
    // ends the load.
    static std::string text(const json& j, const char* key)
    {
        auto it = j.find(key);
        return it == j.end() ? std::string() : it->get<std::string>();
    }

    // The bytes of an embedded image: each character of the text (UTF-8)
    // stands for the byte of its code point.
    static std::string bytes(const std::string& utf8)
    {
        std::string out;
        out.reserve(utf8.size());
        for (size_t k = 0; k < utf8.size(); ++k)
        {
            const unsigned char c = static_cast<unsigned char>(utf8[k]);
            // Bytes below 0x80 are characters of their own. 0xc2 and 0xc3 lead the two-byte forms
            // of U+0080 to U+00FF: for 0xc3 0xa9, (3 << 6) | 0x29 gives 0xe9. The ++k consumes the
            // second byte.
            if (c < 0x80)
                out += static_cast<char>(c);
            else if ((c == 0xc2 || c == 0xc3) && k + 1 < utf8.size())
                out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++k]) & 0x3f));
            else
                throw Malformed("an embedded image holds a character beyond U+00FF");
        }
        return out;
    }

    // Also used for vectors and texture coordinates, which the description writes as three numbers
    // as well.
    static SUPoint3D point(const json& v)
    {
        if (!v.is_array() || v.size() != 3)
            throw Malformed("a point is three numbers");
        return SUPoint3D{v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
    }

    // An element that names no layer goes on the first one in the model. An unknown name is
    // refused rather than mapped to that default.
    Layer* layer(const json& j)
    {
        if (!j.contains("layer"))
            return m_model.layers.front().get();
        auto it = m_layers.find(j.at("layer").get<std::string>());
        if (it == m_layers.end())
            throw Malformed("unknown layer \"" + j.at("layer").get<std::string>() + "\"");
        return it->second;
    }

    // Null stands for "no material given", which the getters later report as SU_ERROR_NO_DATA; an
    // unknown name throws.
    Material* material(const json& j, const char* key)
    {
        if (!j.contains(key))
            return nullptr;
        auto it = m_materials.find(j.at(key).get<std::string>());
        if (it == m_materials.end())
            throw Malformed("unknown material \"" + j.at(key).get<std::string>() + "\"");
        return it->second;
    }

    // Reads what faces, groups and instances share, except the material, whose key differs:
    // "front" for a face, "material" for the other two.
    void element(const json& j, DrawingElement& e)
    {
        // An id in the description is kept as it is and does not advance the running number.
        e.id = j.contains("id") ? j.at("id").get<int32_t>() : nextId();
        e.hidden = j.value("hidden", false);
        e.layer = layer(j);
    }

    // Accepts a full matrix or a translation alone, and gives the identity when there is no
    // transform.
    static SUTransformation transform(const json& j)
    {
        SUTransformation t{};
        // Steps of five hit the diagonal of the 4 by 4 matrix: elements 0, 5, 10 and 15.
        for (int k = 0; k < 4; ++k)
            t.values[5 * k] = 1.0;
        if (!j.contains("transform"))
            return t;
        const json& v = j.at("transform");
        if (v.is_array() && v.size() == 16)
        {
            for (size_t k = 0; k < 16; ++k)
                t.values[k] = v[k].get<double>();
        }
        else if (v.is_object() && v.contains("translate"))
        {
            const SUPoint3D p = point(v.at("translate"));
            // The translation sits in elements 12 to 14, so {"translate": [1, 2, 3]} gives the
            // identity with 1, 2, 3 stored there.
            t.values[12] = p.x;
            t.values[13] = p.y;
            t.values[14] = p.z;
        }
        else
            throw Malformed("a transform is 16 numbers or a translation");
        return t;
    }

    // Reads one container and calls itself for the contents of each group. Layers, materials and
    // the names of all definitions must be registered beforehand, because the lookups throw on
    // unknown names.
    void entities(const json& j, Entities& out, int depth)
    {
        // Bounds the recursion. The top level is depth 0, so the contents of 64 groups inside one
        // another are still read, and those of a 65th throw.
        if (depth > 64)
            throw Malformed("groups nested too deeply");
        for (const json& f : list(j, "faces"))
        {
            auto face = std::make_unique<Face>();
            element(f, *face);
            face->material = material(f, "front");
            face->back = material(f, "back");
            for (const json& v : list(f, "vertices"))
                face->vertices.push_back(point(v));
            const size_t n = face->vertices.size();
            for (const json& v : list(f, "normals"))
            {
                const SUPoint3D p = point(v);
                face->normals.push_back(SUVector3D{p.x, p.y, p.z});
            }
            // Tests for the member itself, not for an empty list: only a face without "normals"
            // gets the default, one upward normal per vertex.
            if (!f.contains("normals"))
                face->normals.assign(n, SUVector3D{0, 0, 1});
            for (const json& v : list(f, "frontSTQ"))
                face->frontStq.push_back(point(v));
            for (const json& v : list(f, "backSTQ"))
                face->backStq.push_back(point(v));
            // Default coordinates project the vertices onto the xy plane: a vertex at (2, 3, 5)
            // gets (2, 3, 1). The back side, when missing, takes over the front's list, so it has
            // to be handled after the front.
            if (!f.contains("frontSTQ"))
                for (const SUPoint3D& p : face->vertices)
                    face->frontStq.push_back(SUPoint3D{p.x, p.y, 1.0});
            if (!f.contains("backSTQ"))
                face->backStq = face->frontStq;
            for (const json& t : list(f, "triangles"))
            {
                if (!t.is_array() || t.size() != 3)
                    throw Malformed("a triangle is three indices");
                for (const json& i : t)
                {
                    // A negative number converts to a very large size_t, so the comparison with n
                    // refuses it as well.
                    const size_t index = i.get<size_t>();
                    if (index >= n)
                        throw Malformed("a triangle names a vertex the face does not have");
                    face->indices.push_back(index);
                }
            }
            out.faces.push_back(std::move(face));
        }
        for (const json& g : list(j, "groups"))
        {
            auto group = std::make_unique<Group>();
            element(g, *group);
            group->material = material(g, "material");
            group->name = text(g, "name");
            group->transform = transform(g);
            // The group is a local unique_ptr until its contents are read, so a throw from further
            // down frees it.
            entities(g.value("entities", json::object()), group->entities, depth + 1);
            out.groups.push_back(std::move(group));
        }
        for (const json& i : list(j, "instances"))
        {
            auto instance = std::make_unique<Instance>();
            element(i, *instance);
            instance->material = material(i, "material");
            instance->transform = transform(i);
            // Only the pointer is stored, and the definition's contents are not visited here. It
            // may therefore still be empty if it is listed later.
            auto it = m_definitions.find(text(i, "definition"));
            if (it == m_definitions.end())
                throw Malformed("unknown definition \"" + text(i, "definition") + "\"");
            instance->definition = it->second;
            out.instances.push_back(std::move(instance));
        }
    }

    // Position, target and up keep what the camera already holds when absent, while the other four
    // are set to their defaults. Both callers pass a camera in its initial state.
    static void camera(const json& j, Camera& c)
    {
        if (j.contains("position"))
            c.position = point(j.at("position"));
        if (j.contains("target"))
            c.target = point(j.at("target"));
        if (j.contains("up"))
        {
            const SUPoint3D p = point(j.at("up"));
            c.up = SUVector3D{p.x, p.y, p.z};
        }
        c.perspective = j.value("perspective", true);
        c.fov = j.value("fov", 35.0);
        c.aspect = j.value("aspect", 0.0);
        c.orthoHeight = j.value("orthoHeight", 100.0);
    }

    Model& m_model;
    // Shared by all kinds of entity, so generated ids do not repeat across layers, materials and
    // elements.
    int32_t m_lastId = 1000;
    // These maps serve lookups during read() only. Their pointers stay good while the model's
    // vectors grow, because the vectors move the unique_ptrs and not the objects.
    std::map<std::string, Layer*> m_layers;
    std::map<std::string, Material*> m_materials;
    std::map<std::string, Definition*> m_definitions;
};

// Common end of the name getters. It does not create a string: a reference that is null, empty or
// of another kind gives SU_ERROR_INVALID_OUTPUT.
SUResult newString(SUStringRef* out, const std::string& text)
{
    // The caller's string, made by SUStringCreate, receives the text.
    String* s = out ? as<String>(*out) : nullptr;
    if (!s)
        return SU_ERROR_INVALID_OUTPUT;
    s->utf8 = text;
    return SU_ERROR_NONE;
}

// Writes one value to an output argument of the caller.
template <class T, class V>
SUResult giveValue(T* out, const V& value)
{
    if (!out)
        return SU_ERROR_NULL_POINTER_OUTPUT;
    *out = value;
    return SU_ERROR_NONE;
}

// Hands out a reference to an optional part of an object: no data when the
// part is absent.
template <class R>
SUResult optionalRef(Object* part, R* out)
{
    if (!out)
        return SU_ERROR_NULL_POINTER_OUTPUT;
    // The caller's reference is left untouched here, so the result has to be checked before it is
    // used.
    if (!part)
        return SU_ERROR_NO_DATA;
    *out = refTo<R>(part);
    return SU_ERROR_NONE;
}

// Writes references to the first len objects of an owning list; ownership stays with the list.
// With three faces, len 10 writes three and sets count to 3, while len 2 writes two.
template <class T, class R, class Src>
SUResult fetch(const std::vector<std::unique_ptr<Src>>& from, size_t len, R* out, size_t* count)
{
    if (!out || !count)
        return SU_ERROR_NULL_POINTER_OUTPUT;
    const size_t n = std::min(len, from.size());
    for (size_t k = 0; k < n; ++k)
        out[k] = refTo<R>(static_cast<T*>(from[k].get()));
    *count = n;
    return SU_ERROR_NONE;
}

// Copies up to len values of a list into out; count receives how many.
template <class T>
SUResult copyArray(const std::vector<T>& from, size_t len, T* out, size_t* count)
{
    if (!out || !count)
        return SU_ERROR_NULL_POINTER_OUTPUT;
    const size_t n = std::min(len, from.size());
    // n never exceeds from.size(), so the end iterator stays inside the list.
    std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n), out);
    *count = n;
    return SU_ERROR_NONE;
}

}  // namespace

extern "C" {

// Nothing needs setting up or tearing down, so both calls are empty.
void SUInitialize(void) {}
void SUTerminate(void) {}

// The reference must be empty on entry, so callers have to initialise it to null first.
SUResult SUStringCreate(SUStringRef* out)
{
    if (!out)
        return SU_ERROR_NULL_POINTER_OUTPUT;
    if (out->ptr)
        return SU_ERROR_OUT_OF_RANGE;  // would overwrite a live string
    out->ptr = static_cast<Object*>(new String);
    return SU_ERROR_NONE;
}

SUResult SUStringRelease(SUStringRef* string)
{
    if (!string)
        return SU_ERROR_NULL_POINTER_INPUT;
    String* s = as<String>(*string);
    if (!s)
        return SU_ERROR_INVALID_INPUT;
    delete s;
    // Clearing the pointer makes a second release through the same reference return
    // SU_ERROR_INVALID_INPUT. Other copies of the reference are not cleared and must not be used
    // again.
    string->ptr = nullptr;
    return SU_ERROR_NONE;
}

// Length in bytes of UTF-8, without a terminator. Add one for the buffer passed to SUStringGetUTF8
// if it is to be terminated.
SUResult SUStringGetUTF8Length(SUStringRef string, size_t* length)
{
    String* s = as<String>(string);
    if (!s)
        return SU_ERROR_INVALID_INPUT;
    if (!length)
        return SU_ERROR_NULL_POINTER_OUTPUT;
    *length = s->utf8.size();
    return SU_ERROR_NONE;
}

SUResult SUStringGetUTF8(SUStringRef string, size_t capacity, char* out, size_t* copied)
{
    String* s = as<String>(string);
    if (!s)
        return SU_ERROR_INVALID_INPUT;
    if (!out || !copied)
        return SU_ERROR_NULL_POINTER_OUTPUT;
    const size_t n = std::min(capacity, s->utf8.size());
    std::memcpy(out, s->utf8.data(), n);
    // The terminator is written only if room is left, and is not counted in copied. "Roof" with
    // capacity 5 is terminated; with capacity 4 all four letters arrive without one.
    if (n < capacity)
        out[n] = '\0';
    *copied = n;
    return SU_ERROR_NONE;
}

namespace
{
// One text per thread, so the reason has to be fetched on the thread that attempted the load.
thread_local std::string lastLoadError;
}

// Loads a description into a new model that the caller frees with SUModelRelease. On failure the
// reference is null, and the text behind SUModelGetLoadError says why.
SUResult SUModelCreateFromFile(SUModelRef* model, const char* path)
{
    if (!model)
        return SU_ERROR_NULL_POINTER_OUTPUT;
    // Cleared before anything can fail. A model the reference held before is not released here, so
    // the caller must do that first.
    model->ptr = nullptr;
    if (!path)
        return SU_ERROR_NULL_POINTER_INPUT;
    lastLoadError.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        lastLoadError = "the file is missing or cannot be read";
        return SU_ERROR_FILE;
    }
    std::ostringstream bytes;
    // An empty file yields an empty string, which json::parse rejects, so it is reported as
    // SU_ERROR_SERIALIZATION and not as a file error.
    bytes << in.rdbuf();
    // Held by unique_ptr so that a half-read model is destroyed when the reader throws.
    auto m = std::make_unique<Model>();
    try
    {
        ModelReader(*m).read(json::parse(bytes.str()));
    }
    catch (const json::parse_error& e)
    {
        lastLoadError = std::string("no JSON model description (binary models are not read): ") + e.what();
        return SU_ERROR_SERIALIZATION;
    }
    catch (const std::exception& e)
    {
        lastLoadError = std::string("malformed model description: ") + e.what();
        return SU_ERROR_SERIALIZATION;
    }
    // Ownership passes to the caller only after the whole description was read. The cast to
    // Object* matches the one in as().
    model->ptr = static_cast<Object*>(m.release());
    return SU_ERROR_NONE;
}

// Copies the text into a string made by the caller. It is empty after a successful load on this
// thread.
SUResult SUModelGetLoadError(SUStringRef* reason)
{
    return newString(reason, lastLoadError);
}

// Frees the model and all it owns. References to its faces, layers, materials and other parts
// dangle afterwards, as do mesh helpers that were made from its faces.
SUResult SUModelRelease(SUModelRef* model)
{
    if (!model)
        return SU_ERROR_NULL_POINTER_INPUT;
    Model* m = as<Model>(*model);
    if (!m)
        return SU_ERROR_INVALID_INPUT;
    delete m;
    model->ptr = nullptr;
    return SU_ERROR_NONE;
}

// Declares var as the object behind ref, or leaves the calling function with
// SU_ERROR_INVALID_INPUT. It expands to a declaration and an if, so it must stand as statements of
// its own, not as the body of another if.
#define SU_GET(Type, var, ref)        \
    Type* var = as<Type>(ref);        \
    if (!var)                         \
        return SU_ERROR_INVALID_INPUT

// Leaves the calling function when an output pointer is null, before anything is written through
// it.
#define SU_OUT(p)     \
    if (!(p))         \
    return SU_ERROR_NULL_POINTER_OUTPUT

// The reference points at a member of the model, so there is nothing for the caller to release.
SUResult SUModelGetEntities(SUModelRef model, SUEntitiesRef* entities)
{
    SU_GET(Model, m, model);
    return giveValue(entities, refTo<SUEntitiesRef>(&m->entities));
}

SUResult SUModelGetCamera(SUModelRef model, SUCameraRef* camera)
{
    SU_GET(Model, m, model);
    return giveValue(camera, refTo<SUCameraRef>(&m->camera));
}

SUResult SUModelGetDefaultLayer(SUModelRef model, SULayerRef* layer)
{
    SU_GET(Model, m, model);
    SU_OUT(layer);
    *layer = refTo<SULayerRef>(m->layers.front().get());
    return SU_ERROR_NONE;
}

// A count-then-fetch pair over one list of an owner object: <Prefix>GetNum<Name>
// gives the list's length, <Prefix>Get<Name> copies up to len references.
#define SU_LIST(Prefix, Owner, OwnerRef, Name, Ref, member, Kind)                  \
    SUResult Prefix##GetNum##Name(OwnerRef owner, size_t* count)                    \
    {                                                                               \
        SU_GET(Owner, o, owner);                                                    \
        SU_OUT(count);                                                              \
        *count = o->member.size();                                                  \
        return SU_ERROR_NONE;                                                       \
    }                                                                               \
    SUResult Prefix##Get##Name(OwnerRef owner, size_t len, Ref* out, size_t* count) \
    {                                                                               \
        SU_GET(Owner, o, owner);                                                    \
        return fetch<Kind>(o->member, len, out, count);                             \
    }
// Each line defines two functions; this one gives SUModelGetNumLayers and SUModelGetLayers. The
// fetch half may return fewer references than asked for, so callers should go by its count.
SU_LIST(SUModel, Model, SUModelRef, Layers, SULayerRef, layers, Layer)
SU_LIST(SUModel, Model, SUModelRef, Scenes, SUSceneRef, scenes, Scene)
SU_LIST(SUModel, Model, SUModelRef, ComponentDefinitions, SUComponentDefinitionRef, definitions, Definition)
SU_LIST(SUModel, Model, SUModelRef, Materials, SUMaterialRef, materials, Material)
SU_LIST(SUEntities, Entities, SUEntitiesRef, Faces, SUFaceRef, faces, Face)
SU_LIST(SUEntities, Entities, SUEntitiesRef, Groups, SUGroupRef, groups, Group)
SU_LIST(SUEntities, Entities, SUEntitiesRef, Instances, SUComponentInstanceRef, instances, Instance)
#undef SU_LIST

SUDrawingElementRef SUFaceToDrawingElement(SUFaceRef face) { return SUDrawingElementRef{face.ptr}; }
SUDrawingElementRef SUGroupToDrawingElement(SUGroupRef group) { return SUDrawingElementRef{group.ptr}; }
SUDrawingElementRef SUComponentInstanceToDrawingElement(SUComponentInstanceRef instance)
{
    return SUDrawingElementRef{instance.ptr};
}
// The conversions cannot fail: a null reference stays null, and the next function that checks the
// kind refuses it. A face turned into a drawing element and then an entity still answers
// SUEntityGetID, since the check looks at the object itself.
SUEntityRef SUDrawingElementToEntity(SUDrawingElementRef element) { return SUEntityRef{element.ptr}; }
SUEntityRef SUMaterialToEntity(SUMaterialRef material) { return SUEntityRef{material.ptr}; }
SUEntityRef SULayerToEntity(SULayerRef layer) { return SUEntityRef{layer.ptr}; }
SUEntityRef SUTextureToEntity(SUTextureRef texture) { return SUEntityRef{texture.ptr}; }
SUEntityRef SUSceneToEntity(SUSceneRef scene) { return SUEntityRef{scene.ptr}; }

SUResult SUEntityGetID(SUEntityRef entity, int32_t* id)
{
    SU_GET(Entity, e, entity);
    return giveValue(id, e->id);
}

// The reader gives each element a layer, so SU_ERROR_NO_DATA does not arise for elements it
// loaded.
SUResult SUDrawingElementGetLayer(SUDrawingElementRef element, SULayerRef* layer)
{
    SU_GET(DrawingElement, e, element);
    return optionalRef(e->layer, layer);
}

// For a face this is the front material, the same one that SUFaceGetFrontMaterial returns.
SUResult SUDrawingElementGetMaterial(SUDrawingElementRef element, SUMaterialRef* material)
{
    SU_GET(DrawingElement, e, element);
    return optionalRef(e->material, material);
}

SUResult SUDrawingElementGetHidden(SUDrawingElementRef element, bool* hidden)
{
    SU_GET(DrawingElement, e, element);
    return giveValue(hidden, e->hidden);
}

SUResult SUFaceGetFrontMaterial(SUFaceRef face, SUMaterialRef* material)
{
    SU_GET(Face, f, face);
    return optionalRef(f->material, material);
}

// The back has a field of its own and does not fall back to the front material when it is absent.
SUResult SUFaceGetBackMaterial(SUFaceRef face, SUMaterialRef* material)
{
    SU_GET(Face, f, face);
    return optionalRef(f->back, material);
}

// Allocates a helper that the caller must free with SUMeshHelperRelease. No geometry is copied or
// computed; later calls read straight from the face.
SUResult SUMeshHelperCreate(SUMeshHelperRef* helper, SUFaceRef face)
{
    SU_OUT(helper);
    SU_GET(Face, f, face);
    auto* h = new MeshHelper;
    h->face = f;
    helper->ptr = static_cast<Object*>(h);
    return SU_ERROR_NONE;
}

// Frees the helper alone; the face belongs to the model.
SUResult SUMeshHelperRelease(SUMeshHelperRef* helper)
{
    if (!helper)
        return SU_ERROR_NULL_POINTER_INPUT;
    MeshHelper* h = as<MeshHelper>(*helper);
    if (!h)
        return SU_ERROR_INVALID_INPUT;
    delete h;
    helper->ptr = nullptr;
    return SU_ERROR_NONE;
}

SUResult SUMeshHelperGetNumVertices(SUMeshHelperRef helper, size_t* count)
{
    SU_GET(MeshHelper, h, helper);
    return giveValue(count, h->face->vertices.size());
}

// Entries here correspond by position to the values SUMeshHelperGetVertexIndices returns, so a
// buffer cut short by len can leave indices without their vertex.
SUResult SUMeshHelperGetVertices(SUMeshHelperRef helper, size_t len, SUPoint3D* vertices, size_t* count)
{
    SU_GET(MeshHelper, h, helper);
    return copyArray(h->face->vertices, len, vertices, count);
}

SUResult SUMeshHelperGetNormals(SUMeshHelperRef helper, size_t len, SUVector3D* normals, size_t* count)
{
    SU_GET(MeshHelper, h, helper);
    return copyArray(h->face->normals, len, normals, count);
}

SUResult SUMeshHelperGetFrontSTQCoords(SUMeshHelperRef helper, size_t len, SUPoint3D* stq, size_t* count)
{
    SU_GET(MeshHelper, h, helper);
    return copyArray(h->face->frontStq, len, stq, count);
}

// Returns the same values as the front when the description gave no coordinates for the back.
SUResult SUMeshHelperGetBackSTQCoords(SUMeshHelperRef helper, size_t len, SUPoint3D* stq, size_t* count)
{
    SU_GET(MeshHelper, h, helper);
    return copyArray(h->face->backStq, len, stq, count);
}

SUResult SUMeshHelperGetNumTriangles(SUMeshHelperRef helper, size_t* count)
{
    SU_GET(MeshHelper, h, helper);
    // The reader stores indices in threes, so six indices mean two triangles and the division
    // leaves no remainder.
    return giveValue(count, h->face->indices.size() / 3);
}

// Here len and count are in indices, not triangles: two triangles need room for six.
SUResult SUMeshHelperGetVertexIndices(SUMeshHelperRef helper, size_t len, size_t* indices, size_t* count)
{
    SU_GET(MeshHelper, h, helper);
    return copyArray(h->face->indices, len, indices, count);
}

SUResult SUGroupGetName(SUGroupRef group, SUStringRef* name)
{
    SU_GET(Group, g, group);
    return newString(name, g->name);
}

// Points into the group, so walking nested groups repeats this call on each one. The positions
// inside are those of the description; the group's transform is not applied to them.
SUResult SUGroupGetEntities(SUGroupRef group, SUEntitiesRef* entities)
{
    SU_GET(Group, g, group);
    return giveValue(entities, refTo<SUEntitiesRef>(&g->entities));
}

SUResult SUGroupGetTransform(SUGroupRef group, SUTransformation* transform)
{
    SU_GET(Group, g, group);
    return giveValue(transform, g->transform);
}

// Instances of one definition return references to the same object, which lets a caller convert
// its contents once.
SUResult SUComponentInstanceGetDefinition(SUComponentInstanceRef instance, SUComponentDefinitionRef* definition)
{
    SU_GET(Instance, i, instance);
    return giveValue(definition, refTo<SUComponentDefinitionRef>(i->definition));
}

SUResult SUComponentInstanceGetTransform(SUComponentInstanceRef instance, SUTransformation* transform)
{
    SU_GET(Instance, i, instance);
    return giveValue(transform, i->transform);
}

SUResult SUComponentDefinitionGetName(SUComponentDefinitionRef definition, SUStringRef* name)
{
    SU_GET(Definition, d, definition);
    return newString(name, d->name);
}

SUResult SUComponentDefinitionGetEntities(SUComponentDefinitionRef definition, SUEntitiesRef* entities)
{
    SU_GET(Definition, d, definition);
    return giveValue(entities, refTo<SUEntitiesRef>(&d->entities));
}

SUResult SUMaterialGetName(SUMaterialRef material, SUStringRef* name)
{
    SU_GET(Material, m, material);
    return newString(name, m->name);
}

// Passes on the number from the description, or 0 if it gave none.
SUResult SUMaterialGetType(SUMaterialRef material, SUMaterialType* type)
{
    SU_GET(Material, m, material);
    return giveValue(type, static_cast<SUMaterialType>(m->type));
}

SUResult SUMaterialGetColor(SUMaterialRef material, SUColor* color)
{
    SU_GET(Material, m, material);
    return giveValue(color, m->color);
}

// A material without a texture answers SU_ERROR_NO_DATA. The texture belongs to the material and
// is not released by the caller.
SUResult SUMaterialGetTexture(SUMaterialRef material, SUTextureRef* texture)
{
    SU_GET(Material, m, material);
    return optionalRef(m->texture.get(), texture);
}

SUResult SULayerGetName(SULayerRef layer, SUStringRef* name)
{
    SU_GET(Layer, l, layer);
    return newString(name, l->name);
}

SUResult SULayerGetVisibility(SULayerRef layer, bool* visible)
{
    SU_GET(Layer, l, layer);
    return giveValue(visible, l->visible);
}

SUResult SUTextureGetFileName(SUTextureRef texture, SUStringRef* name)
{
    SU_GET(Texture, t, texture);
    return newString(name, t->fileName);
}

// Writes the embedded bytes unchanged, replacing a file already at that path.
SUResult SUTextureWriteToFile(SUTextureRef texture, const char* path)
{
    SU_GET(Texture, t, texture);
    if (!path)
        return SU_ERROR_NULL_POINTER_INPUT;
    // Checked before the file is opened, so a texture without an image neither creates nor
    // truncates a file.
    if (t->image.empty())
        return SU_ERROR_NO_DATA;
    std::ofstream out(path, std::ios::binary);
    out << t->image;
    return out ? SU_ERROR_NONE : SU_ERROR_FILE;
}

// Checks its arguments like the other getters but never writes the outputs, so callers must not
// read them afterwards.
SUResult SUTextureGetDimensions(SUTextureRef texture, size_t* width, size_t* height, double* sScale,
                                double* tScale)
{
    SU_GET(Texture, t, texture);
    (void)t;
    if (!width || !height || !sScale || !tScale)
        return SU_ERROR_NULL_POINTER_OUTPUT;
    // The description carries no image size.
    return SU_ERROR_NO_DATA;
}

// Needs an object made by SUImageRepCreate and copies the bytes into it, replacing earlier
// contents. A texture without an embedded image succeeds and leaves the data empty.
SUResult SUTextureGetImageRep(SUTextureRef texture, SUImageRepRef* image)
{
    SU_GET(Texture, t, texture);
    SU_OUT(image);
    ImageRep* rep = as<ImageRep>(*image);
    if (!rep)
        return SU_ERROR_INVALID_OUTPUT;
    rep->data = t->image;
    return SU_ERROR_NONE;
}

// The new object is empty and belongs to the caller, who frees it with SUImageRepRelease.
SUResult SUImageRepCreate(SUImageRepRef* image)
{
    SU_OUT(image);
    image->ptr = static_cast<Object*>(new ImageRep);
    return SU_ERROR_NONE;
}

SUResult SUImageRepRelease(SUImageRepRef* image)
{
    if (!image)
        return SU_ERROR_NULL_POINTER_INPUT;
    ImageRep* rep = as<ImageRep>(*image);
    if (!rep)
        return SU_ERROR_INVALID_INPUT;
    delete rep;
    image->ptr = nullptr;
    return SU_ERROR_NONE;
}

// The size is in bytes and is the smallest buffer that SUImageRepGetData accepts.
SUResult SUImageRepGetDataSize(SUImageRepRef image, size_t* size, size_t* bitsPerPixel)
{
    SU_GET(ImageRep, rep, image);
    if (!size || !bitsPerPixel)
        return SU_ERROR_NULL_POINTER_OUTPUT;
    *size = rep->data.size();
    *bitsPerPixel = 32;
    return SU_ERROR_NONE;
}

SUResult SUImageRepGetData(SUImageRepRef image, size_t size, uint8_t* data)
{
    SU_GET(ImageRep, rep, image);
    SU_OUT(data);
    // All or nothing, unlike copyArray: a buffer that is too small receives no data at all.
    if (size < rep->data.size())
        return SU_ERROR_OUT_OF_RANGE;
    std::memcpy(data, rep->data.data(), rep->data.size());
    return SU_ERROR_NONE;
}

SUResult SUSceneGetName(SUSceneRef scene, SUStringRef* name)
{
    SU_GET(Scene, s, scene);
    return newString(name, s->name);
}

// Tells in advance whether SUSceneGetCamera will find a camera or return SU_ERROR_NO_DATA.
SUResult SUSceneGetUseCamera(SUSceneRef scene, bool* useCamera)
{
    SU_GET(Scene, s, scene);
    return giveValue(useCamera, s->camera != nullptr);
}

SUResult SUSceneGetCamera(SUSceneRef scene, SUCameraRef* camera)
{
    SU_GET(Scene, s, scene);
    return optionalRef(s->camera.get(), camera);
}

SUResult SUCameraGetOrientation(SUCameraRef camera, SUPoint3D* position, SUPoint3D* target, SUVector3D* up)
{
    SU_GET(Camera, c, camera);
    // All three outputs are checked before the first is written, so a failing call changes none of
    // them.
    if (!position || !target || !up)
        return SU_ERROR_NULL_POINTER_OUTPUT;
    *position = c->position;
    *target = c->target;
    *up = c->up;
    return SU_ERROR_NONE;
}

// Answers for orthographic cameras too, with the stored or default angle. SUCameraGetPerspective
// tells whether this or the orthographic height applies.
SUResult SUCameraGetPerspectiveFrustumFOV(SUCameraRef camera, double* fov)
{
    SU_GET(Camera, c, camera);
    return giveValue(fov, c->fov);
}

SUResult SUCameraGetAspectRatio(SUCameraRef camera, double* aspect)
{
    SU_GET(Camera, c, camera);
    SU_OUT(aspect);
    // An exact comparison is enough, because 0.0 is the stored default and not the result of a
    // calculation.
    if (c->aspect == 0.0)
        return SU_ERROR_NO_DATA;
    *aspect = c->aspect;
    return SU_ERROR_NONE;
}

SUResult SUCameraGetOrthographicFrustumHeight(SUCameraRef camera, double* height)
{
    SU_GET(Camera, c, camera);
    return giveValue(height, c->orthoHeight);
}

SUResult SUCameraGetPerspective(SUCameraRef camera, bool* perspective)
{
    SU_GET(Camera, c, camera);
    return giveValue(perspective, c->perspective);
}

}  // extern "C"
