/*
 * Turns a SketchUp model into meshes, instances, materials, cameras and a setup, and hands them to
 * the walker in passes chosen by the element mask. The geometry pass builds a mesh from the faces
 * of the root, of each component definition and of each group below them. The instance pass then
 * walks down from the root, follows component instances into their definitions and places those
 * meshes by name. Both passes must form the same name for the same collection of faces, and
 * m_geometryNames leads from it to the name the walker granted, which is why geometry comes first.
 * An import step that returns false ends parse(), and objects handed over before that stay with
 * the walker.
 */
#include "files/sketchup/sketchupreader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "core/instance.h"
#include "files/cad/cadmaterials.h"
#include "files/lyric/lyricreader.h"
#include "files/sketchup/sketchupp.h"
#include "gableio/filestreams.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/lyricpath.h"
#include "geometries/mesh.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "nodes/instruments/orthocaminstrument.h"
#include "nodes/outputs/abstractoutput.h"
#include "nodes/scenenode/abstractscenenode.h"

using GableTypes::Value;

namespace {

// Metres per inch, SketchUp's internal unit of length. It applies to positions, translations and
// orthographic heights, but not to normals, directions or texture coordinates.
constexpr double inch = 0.0254;
// These bits are tested against m_mask.bits(), so they have to agree with the values behind
// Gable::ElementMask.
constexpr uint32_t instrumentBit = 1;
constexpr uint32_t geometryBit = 2;
constexpr uint32_t instanceBit = 4;
constexpr uint32_t materialBit = 16;
constexpr uint32_t environmentBit = 32;
constexpr uint32_t setupBit = 0x2000000;

// Identifies one material slot of a mesh. The layer is part of the key because each slot carries a
// single layer reference: one material used on two layers takes two slots.
struct MaterialLayerKey
{
    SketchuPP::Material material;
    SketchuPP::Layer layer;
    bool operator==(const MaterialLayerKey& o) const { return material == o.material && layer == o.layer; }
};

// For faces without a material the first term comes from a null pointer, so the layer alone
// spreads them. Collisions cost only time, as the key's operator== decides.
struct MaterialLayerHash
{
    size_t operator()(const MaterialLayerKey& k) const { return k.material.hash() ^ k.layer.hash(); }
};

// With parent "root", id 7 and name "Leg" this gives "root/group7-Leg". The id keeps sibling
// groups of the same name apart, and both passes must build group names here or instances would
// miss their meshes.
std::string groupPath(const std::string& parent, uint32_t id, const std::string& name)
{
    return parent + "/group" + std::to_string(id) + "-" + name;
}

// The last component of a texture file name, split at either separator: the
// name under which a model's embedded image is written next to the model.
std::string leafName(const std::string& path)
{
    // Both "maps/oak.jpg" and "maps\oak.jpg" give "oak.jpg", whatever the platform. A path ending
    // in a separator gives an empty string, which the caller has to reject.
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

// The walker and the abort flag are kept as plain pointers, so both must outlive parse(). The flag
// may be null, which means the import cannot be aborted; the walker is needed by the passes.
SketchupReader::SketchupReader(const std::string& path, LyricReader* walker, Gable::ElementMask mask,
                               const std::atomic<bool>* abortFlag, const std::string& prefix)
    : m_path(path), m_walker(walker), m_mask(mask), m_abortFlag(abortFlag), m_prefix(prefix)
{
}

// Polled on entry to each import step, so an abort takes effect between meshes, placements,
// materials or cameras, not in the middle of one.
bool SketchupReader::aborted() const
{
    return m_abortFlag && m_abortFlag->load();
}

bool SketchupReader::wants(uint32_t bit) const
{
    return (m_mask.bits() & bit) != 0;
}

// Returns true only if each requested pass ran to its end. An empty model is no failure and leads
// to a warning at most.
bool SketchupReader::parse()
{
    // Declared before the model so that, on each return path, the model's destructor runs before
    // the API is terminated.
    SketchuPP::ApiInitializer api;
    SketchuPP::Model model;
    if (!model.load(m_path)) {
        GABLE_LOG_ERROR("Failed loading Sketchup Model {}", m_path);
        if (const std::string reason = SketchuPP::Model::loadError(); !reason.empty())
            GABLE_LOG_ERROR("Sketchup Model {} : {}", m_path, reason);
        model.free();
        return false;
    }
    const SketchuPP::Entities entities = model.entities();
    if (entities.isInvalid())
        return false;

    // Has to precede the instance pass, which looks up the mesh names recorded here.
    if (wants(geometryBit)) {
        if (!importMeshes("root", entities))
            return false;
        // A definition's faces are imported once under the definition's name, however many
        // instances use it; the instance pass refers to them by that same name.
        for (const SketchuPP::ComponentDefinition& definition : model.componentDefinitions()) {
            bool ok = true;
            const std::string name = definition.name(&ok);
            const SketchuPP::Entities defEntities = definition.entities();
            // The name is the key that ties instances to this mesh, so an unreadable one ends the
            // import instead of producing an unreachable mesh.
            if (!ok || defEntities.isInvalid())
                return false;
            GABLE_LOG_VERBOSE(::spdlog::level::info, "Importing component : {}", name);
            if (!importMeshes(name, defEntities))
                return false;
        }
    }
    // The walk starts with an empty layer stack and a null material, meaning that nothing is
    // inherited yet. Pushes and pops are paired, so layerPaths is empty again afterwards.
    if (wants(instanceBit)) {
        std::vector<std::vector<std::string>> layerPaths;
        if (!importInstances("root", layerPaths, entities, SketchuPP::Transformation(), SketchuPP::Material()))
            return false;
    }
    if (wants(materialBit)) {
        for (const SketchuPP::Material& material : model.materials())
            if (!importMaterial(material))
                return false;
    }
    // The name "environment" is the one the setup below refers to as its active environment.
    if (wants(environmentBit)) {
        if (auto environment = AbstractSceneNode::createObject("environment", "uniform", "environment"))
            m_walker->addObject(environment);
    }
    // The model's current view is called "default" because the setup names that as the active
    // instrument; scenes with a camera follow under their own names.
    if (wants(instrumentBit)) {
        if (!importCamera(model.camera(), "default"))
            return false;
        for (const SketchuPP::Scene& scene : model.scenes()) {
            const SketchuPP::Camera camera = scene.camera();
            // A scene without a camera is left out and does not fail the import.
            if (camera.isInvalid())
                continue;
            if (!importCamera(camera, scene.name()))
                return false;
        }
    }
    // Collects the layers in one node below the setup, with their visibility. A hidden layer is
    // still written, with visible set to false, so that it can be switched on later.
    if (wants(setupBit)) {
        auto setup = AbstractSceneNode::createObject("setup", "", "default");
        auto layers = AbstractSceneNode::createObject("layer", "generic", "layers");
        if (setup && layers) {
            setup->setParameter("activeinstrument", Value("default"));
            setup->setParameter("activeenvironment", Value("environment"));
            const SketchuPP::Layer defaultLayer = model.defaultLayer();
            for (const SketchuPP::Layer& layer : model.layers()) {
                // The default layer gets no node; it is recognised by object identity, not by
                // name.
                if (layer == defaultLayer)
                    continue;
                const std::string name = layer.name();
                if (name.empty())
                    continue;
                auto node = AbstractSceneNode::createObject("layer", "generic", name);
                if (!node)
                    continue;
                node->setParameter("visible", Value(layer.isVisible()));
                layers->setChild(node);
            }
            setup->setChild(layers);
            m_walker->addObject(setup);
        }
    }
    // A model without a visible face, or one whose faces no entity places,
    // would otherwise render as an empty scene without a word.
    if (wants(geometryBit) && m_geometryNames.empty())
        GABLE_LOG_WARN("Sketchup Model {} : the model holds no visible face", m_path);
    else if (wants(geometryBit) && wants(instanceBit) && m_instanceCount == 0)
        GABLE_LOG_WARN("Sketchup Model {} : no visible entity of the model places its faces", m_path);
    // The destructor calls free() once more, which then finds the model already freed.
    model.free();
    return true;
}

// Makes one mesh from the faces lying directly in this collection, then recurses into its groups.
// Component instances are not entered here, because parse() imports each definition on its own.
bool SketchupReader::importMeshes(const std::string& name, const SketchuPP::Entities& entities)
{
    if (aborted())
        return false;
    bool ok = true;
    const std::vector<SketchuPP::Face> faces = entities.faces(&ok, false);
    if (!ok)
        return false;
    // A collection without visible faces gets neither a mesh nor an entry in m_geometryNames. The
    // instance pass counts faces with the same hidden setting and so places nothing for it.
    if (!faces.empty() && !importMesh(name, faces))
        return false;
    const std::vector<SketchuPP::Group> groups = entities.groups(&ok, false);
    if (!ok)
        return false;
    for (const SketchuPP::Group& group : groups) {
        const uint32_t id = static_cast<uint32_t>(group.id(&ok));
        const std::string groupName = group.name(&ok);
        const SketchuPP::Entities groupEntities = group.entities();
        if (!ok || groupEntities.isInvalid())
            return false;
        // The recursion extends the path, so a group inside a group gets a name like
        // "root/group7-Leg/group9-Foot".
        if (!importMeshes(groupPath(name, id, groupName), groupEntities))
            return false;
    }
    return true;
}

// Merges the faces into a single mesh with one material slot per distinct pair of material and
// layer. On a false return the partly filled mesh is discarded by its unique_ptr.
bool SketchupReader::importMesh(const std::string& name, const std::vector<SketchuPP::Face>& faces)
{
    if (aborted())
        return false;
    if (faces.empty())
        return true;
    auto mesh = std::make_unique<Mesh>();
    // Another model's mesh of the same name may already be in the scene.
    mesh->name = m_walker->claimGeometryName(m_prefix + name);
    // Keyed by the name before claiming, since that is the one the instance pass can rebuild; the
    // value is the name actually granted.
    m_geometryNames[m_prefix + name] = mesh->name;
    mesh->setParameter("smoothing", Value("true"));

    // Grows in step with materialOf: the slot number stored here is the position of the pair's
    // material there.
    std::unordered_map<MaterialLayerKey, int, MaterialLayerHash> indexOf;
    std::vector<SketchuPP::Material> materialOf;  // by material index
    // Number of vertices added by earlier faces. Each helper counts its own from 0, so after a
    // first face with 4 vertices, index 2 of the second face becomes 6.
    int base = 0;
    for (const SketchuPP::Face& face : faces) {
        const SketchuPP::Mesh helper = face.mesh();
        const SketchuPP::Layer layer = face.layer();
        std::vector<SUPoint3D> vertices;
        std::vector<SUVector3D> normals;
        if (!helper.getVertices(&vertices) || !helper.getNormals(&normals))
            return false;
        SketchuPP::Material material = face.frontMaterial();
        std::vector<SUPoint3D> stq;
        bool stqOk = false;
        // The back material counts only when the front has none, and the texture coordinates then
        // come from the back too. With no material on either side the front coordinates are used,
        // and the null material still gets a slot.
        if (material.isNull() && !face.backMaterial().isNull()) {
            material = face.backMaterial();
            stqOk = helper.getBackSTQ(&stq);
        } else {
            stqOk = helper.getFrontSTQ(&stq);
        }
        if (!stqOk)
            return false;
        const MaterialLayerKey key{material, layer};
        auto found = indexOf.find(key);
        if (found == indexOf.end()) {
            // Taken before the insertion, so the first pair gets slot 0, the second slot 1 and so
            // on without gaps.
            const int index = static_cast<int>(indexOf.size());
            mesh->addLayerRef(index, {layer.name()});
            found = indexOf.emplace(key, index).first;
            materialOf.push_back(material);
        }
        const int materialIndex = found->second;
        // Each triangle below uses one index triple for all its streams, which works only if there
        // is exactly one normal per vertex. The check on the texture coordinates further down has
        // the same reason.
        if (normals.size() != vertices.size()) {
            GABLE_LOG_ERROR("Error reading SketchUp mesh : wrong number of normals");
            return false;
        }
        // Only positions are scaled to metres; normals are directions and keep their length.
        for (size_t k = 0; k < vertices.size(); ++k) {
            mesh->addVertex(GableMath::Vec3<double>(inch * vertices[k].x, inch * vertices[k].y, inch * vertices[k].z));
            mesh->addNormal(GableMath::Vec3<float>(static_cast<float>(normals[k].x), static_cast<float>(normals[k].y),
                                                   static_cast<float>(normals[k].z)));
        }
        if (stq.size() != vertices.size()) {
            GABLE_LOG_WARN("Error reading SketchUp mesh : wrong number of uvs");
            return false;
        }
        for (const SUPoint3D& p : stq) {
            // q is never 0 for a SketchUp texture coordinate; one that is
            // would give no finite uv, so it reads as 1.
            const double q = p.z != 0.0 ? p.z : 1.0;
            // Divides out the projective part: s 2, t 4 and q 2 give the uv (1, 2).
            mesh->addUvs({GableMath::Vec2<float>(static_cast<float>(p.x / q), static_cast<float>(p.y / q))});
        }
        std::vector<unsigned long long> indices;
        if (!helper.getIndices(&indices))
            return false;
        // Three indices form a triangle, so a remainder means that the list cannot be split into
        // whole triangles.
        if (indices.size() % 3 != 0) {
            GABLE_LOG_WARN("Error reading SketchUp mesh : wrong number of triangle indices");
            return false;
        }
        for (size_t k = 0; k + 2 < indices.size(); k += 3) {
            const TriIndex t(static_cast<int>(indices[k]) + base, static_cast<int>(indices[k + 1]) + base,
                             static_cast<int>(indices[k + 2]) + base);
            mesh->addTriangle(materialIndex, t, t, t);
        }
        // Advances only after the triangles are written, because their indices still need the
        // offset of this face.
        base += static_cast<int>(vertices.size());
    }

    // With a single slot the mesh links its material directly, or gets none if that material is
    // null. Two slots lead to a multi material even if they differ only in their layer.
    if (materialOf.size() == 1) {
        if (!materialOf.front().isNull())
            mesh->setMaterialNode(AbstractSceneNode::createLinked("material", "material", materialOf.front().name()));
    } else {
        auto multi = AbstractSceneNode::createObject("material", "multi", "material");
        if (multi) {
            // Null materials are skipped, but the others keep their slot number: if slot 1 of
            // three is null, slots 0 and 2 are filled, matching the numbers in the triangles.
            for (size_t index = 0; index < materialOf.size(); ++index)
                if (!materialOf[index].isNull())
                    add_material_slot(*multi, static_cast<int32_t>(index), materialOf[index].name());
        }
        mesh->setMaterialNode(multi);
    }
    // The walker takes ownership only when it accepts the mesh. Releasing the unique_ptr after
    // that check lets a refused mesh still be deleted here.
    if (!m_walker->addGeometry(mesh.get()))
        return false;
    (void)mesh.release();
    return true;
}

// 1048576 placements. Nested definitions multiply, so a small file can ask for a huge scene: seven
// levels with ten instances each already make ten million. The value is static and therefore
// shared by all readers.
uint64_t SketchupReader::placementLimit = uint64_t(1) << 20;

// Places the mesh of this collection, if it has visible faces, and then its component instances
// and groups, depth first. The transformation, material and layer stack passed in describe the
// containers around it.
bool SketchupReader::importInstances(const std::string& name, std::vector<std::vector<std::string>>& layerPaths,
                                     const SketchuPP::Entities& entities,
                                     const SketchuPP::Transformation& transformation,
                                     const SketchuPP::Material& material)
{
    if (aborted())
        return false;
    // Counts calls over the whole walk, not its depth; the root takes the first, and collections
    // without faces count too.
    if (++m_placementCount > placementLimit) {
        GABLE_LOG_ERROR("Sketchup Model {} : more than {} groups and component instances to place, the import stops",
                        m_path, placementLimit);
        return false;
    }
    bool ok = true;
    // Must leave out hidden faces just as importMeshes does, or an instance could name a mesh that
    // was not made.
    const size_t count = entities.numFaces(&ok, false);
    if (!ok)
        return false;
    if (count != 0) {
        Instance instance;
        const auto named = m_geometryNames.find(m_prefix + name);
        // If the mask left out the geometry pass, the map has no entry and the instance refers to
        // the prefixed name as it stands.
        instance.geometryName = named != m_geometryNames.end() ? named->second : m_prefix + name;
        // This is the material inherited from the enclosing group or component instance, not one
        // of the faces' own. For the root it is null and the instance gets none.
        if (!material.isNull()) {
            instance.material = AbstractSceneNode::createLinked("material", "default", material.name());
            instance.materialFallback = 1;
        }
        const double* v = transformation.values;
        // Passes the upper three rows of the first three columns and leaves out the bottom row at
        // 3, 7 and 11. These factors carry no unit, so only the translation is scaled: 100 inches
        // become 2.54.
        instance.transform(GableMath::Mat3<double>(v[0], v[1], v[2], v[4], v[5], v[6], v[8], v[9], v[10]));
        instance.translation =
            instance.translation + GableMath::Vec3<double>(inch * v[12], inch * v[13], inch * v[14]);
        m_walker->addInstance(std::move(instance), layerPaths);
        ++m_instanceCount;
    }

    // Enters one child: pushes its layer, recurses, pops again.
    auto descend = [&](const std::string& path, const SketchuPP::DrawingElement& element,
                       const SketchuPP::Entities& childEntities, const SketchuPP::Transformation& own,
                       const SketchuPP::Material& inherited) {
        // The child's own material wins; without one it takes what its container had, so a colour
        // passes down through any number of plain groups.
        SketchuPP::Material childMaterial = element.material();
        if (childMaterial.isNull())
            childMaterial = inherited;
        const std::string layerName = element.layer().name();
        // A layer without a name pushes nothing, so the pop below has to test the same condition.
        // It runs before the result is returned, which keeps the stack balanced on failure as
        // well.
        if (!layerName.empty())
            layerPaths.push_back({layerName});
        // The parent stands on the left, so the child's own placement applies within the parent's
        // space.
        const bool result = importInstances(path, layerPaths, childEntities, transformation * own, childMaterial);
        if (!layerName.empty())
            layerPaths.pop_back();
        return result;
    };

    const std::vector<SketchuPP::ComponentInstance> instances = entities.instances(&ok, false);
    if (!ok)
        return false;
    for (const SketchuPP::ComponentInstance& child : instances) {
        const SketchuPP::ComponentDefinition definition = child.definition();
        // The name is read first because a successful name read sets ok to true and would hide an
        // earlier failure; the transformation read after it can only clear the flag.
        const std::string definitionName = definition.name(&ok);
        const SketchuPP::Entities childEntities = definition.entities();
        const SketchuPP::Transformation own = child.transformation(&ok);
        if (!ok || childEntities.isInvalid())
            return false;
        // m_openDefinitions holds the definitions on the way from the root to here. Finding this
        // one among them means it contains itself, directly or through others, and the walk would
        // not end. Two instances of "Leg" side by side in "Chair" are fine, because the first is
        // popped before the second is tested.
        if (std::find(m_openDefinitions.begin(), m_openDefinitions.end(), definitionName) != m_openDefinitions.end()) {
            GABLE_LOG_ERROR("Sketchup Model {} : component definition \"{}\" holds an instance of itself", m_path,
                            definitionName);
            return false;
        }
        m_openDefinitions.push_back(definitionName);
        // Passes the bare definition name, not a path extended by the parent, since the
        // definition's mesh was imported under that name alone.
        const bool placed = descend(definitionName, child, childEntities, own, material);
        m_openDefinitions.pop_back();
        if (!placed)
            return false;
    }
    const std::vector<SketchuPP::Group> groups = entities.groups(&ok, false);
    if (!ok)
        return false;
    for (const SketchuPP::Group& group : groups) {
        const std::string groupName = group.name(&ok);
        const uint32_t id = static_cast<uint32_t>(group.id(&ok));
        const SketchuPP::Entities childEntities = group.entities();
        const SketchuPP::Transformation own = group.transformation(&ok);
        if (!ok || childEntities.isInvalid())
            return false;
        // A group has content of its own, so its path extends the parent's exactly as in
        // importMeshes. Inside a definition the path starts with the definition's name, so all its
        // instances share the group's mesh.
        if (!descend(groupPath(name, id, groupName), group, childEntities, own, material))
            return false;
    }
    return true;
}

// Chooses one of three forms: an image texture if a usable file is found or can be written, a
// black bsdf if the colour is exactly black, and a diffuse material with a constant spectrum
// otherwise. The node carries the SketchUp name, by which meshes and instances link to it.
bool SketchupReader::importMaterial(const SketchuPP::Material& material)
{
    if (aborted())
        return false;
    bool ok = true;
    const std::string name = material.name(&ok);
    const uint32_t colour = material.color(&ok);
    if (!ok)
        return false;
    std::array<float, 3> f{};
    std::array<float, 3> k{};
    for (int c = 0; c < 3; ++c) {
        // Red is in the lowest byte, so 0x0080FF gives f = (1, 0.502, 0). The alpha byte is not
        // used.
        f[c] = static_cast<float>((colour >> (8 * c)) & 0xffu) / 255.0f;
        // Plain colours are held to at most 0.8, so full white reflects 0.8 rather than
        // everything. The texture branch uses f instead.
        k[c] = 0.8f * std::min(std::max(f[c], 0.0f), 1.0f);
    }

    const SketchuPP::Texture texture = material.texture();
    if (!texture.isNull()) {
        const std::string fileName = texture.fileName();
        auto readable = [](const std::string& path) {
            GableIO::FileIStream in(path, std::ios_base::in | std::ios_base::binary);
            return in.is_open();
        };
        // Relative names are the model folder's. The process's current folder
        // is left alone: other threads (other renderings, the host) resolve
        // their own relative names against it meanwhile.
        const std::string folder = GableTypes::parentPath(m_path, false);
        const auto inFolder = [&folder](const std::string& name) {
            // With the folder "/models", "oak.jpg" becomes "/models/oak.jpg"; an absolute name
            // passes through unchanged, as does any name when the model path has no folder part.
            return folder.empty() || !GableTypes::isRelativePath(name) ? name : folder + "/" + name;
        };
        std::string usable;
        // The file name stored in the model is tried first; the embedded image is the fallback.
        if (readable(inFolder(fileName)))
            usable = inFolder(fileName);
        if (usable.empty()) {
            // The embedded image goes into the model's folder under the
            // file's own name only: a name from the model never chooses a
            // folder to write into. A file of that name already there is
            // used as it is.
            const std::string local = leafName(fileName);
            // An empty name, "." and ".." stand for folders, not files. The order of the last two
            // tests matters: writing is attempted only if no readable file of that name exists.
            if (!local.empty() && local != "." && local != ".."
                && (readable(inFolder(local)) || texture.writeToFile(inFolder(local))))
                usable = inFolder(local);
        }
        if (!usable.empty()) {
            // The image is the material's own (not a shared link) and the
            // texture is scaled by half the material colour.
            const CADDiffuseTree tree = make_diffuse_tree(name, "texture");
            auto image = AbstractSceneNode::createObject("image", "file", "image");
            if (!tree.material || !tree.bsdf || !tree.shader || !image)
                return false;
            // If the model path was relative, so is this one; the current folder is passed along
            // as the base to resolve it.
            image->setParameter("path", Value(GableTypes::canonicalPath(usable, {GableTypes::getcwd()})));
            tree.shader->setParameter("scale", Value(std::array<float, 3>{0.5f * f[0], 0.5f * f[1], 0.5f * f[2]}));
            return m_walker->addObject(tree.link(image));
        }
        GABLE_LOG_WARN("SketchUp material \"{}\" : its texture \"{}\" can neither be read nor written beside the "
                       "model, so the material renders in its plain colour instead",
                       name, fileName);
    }

    // Comparing with 0 exactly is sound here, because a component is 0 only if its colour byte is
    // 0.
    if (k[0] == 0.0f && k[1] == 0.0f && k[2] == 0.0f) {
        auto node = AbstractSceneNode::createObject("material", "generic", name);
        if (!node)
            return false;
        auto bsdf = AbstractSceneNode::createObject("bsdf", "black", "bsdf");
        if (!bsdf)
            return false;
        node->setChild(bsdf);
        return m_walker->addObject(node);
    }
    // A grey colour becomes a uniform spectrum, any other an RGB one whose
    // components are the reflectances as they stand (gamma 1), as the grey
    // one's value is: a colour next to a grey reflects about as much.
    const CADDiffuseTree tree = make_diffuse_tree(name, "uniform");
    // Equal bytes go through the same arithmetic, so exact comparison finds each grey: three bytes
    // of 128 all give about 0.402.
    const bool grey = k[0] == k[1] && k[1] == k[2];
    auto spectrum = AbstractSceneNode::createObject("spectrum", grey ? "uniform" : "rgb", "spectrum");
    if (!tree.material || !tree.bsdf || !tree.shader || !spectrum)
        return false;
    if (grey)
        spectrum->setParameter("value", Value(k[0]));
    else {
        spectrum->setParameter("gamma", Value(1.0f));
        spectrum->setParameter("rgb", Value(k));
    }
    return m_walker->addObject(tree.link(spectrum));
}

// Builds a perspective or an orthographic instrument from the camera. The longer side of the image
// gets 960 pixels in either case, and the aspect is width over height.
bool SketchupReader::importCamera(const SketchuPP::Camera& camera, const std::string& name)
{
    if (aborted())
        return false;
    const SUPoint3D p = camera.position();
    const SUPoint3D t = camera.target();
    const SUVector3D u = camera.up();
    double a = camera.aspect();
    bool ok = true;
    // This flag decides between the two instrument types, so the import fails if it cannot be
    // read.
    const bool perspective = camera.isPerspective(&ok);
    if (!ok)
        return false;

    const std::array<float, 3> pos{static_cast<float>(inch * p.x), static_cast<float>(inch * p.y),
                                   static_cast<float>(inch * p.z)};
    // The viewing direction from position to target. It stays in inches, because normalising
    // removes the unit anyway.
    double d[3] = {t.x - p.x, t.y - p.y, t.z - p.z};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // If position and target coincide the vector stays zero; dividing would turn it into NaN.
    if (len > 0)
        for (double& c : d)
            c /= len;
    const std::array<float, 3> forwards{static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
    const std::array<float, 3> up{static_cast<float>(u.x), static_cast<float>(u.y), static_cast<float>(u.z)};

    std::shared_ptr<AbstractSceneNode> instrument;
    bool accepted = true;
    if (perspective) {
        const double fov = camera.perspectiveFOV();
        instrument = AbstractSceneNode::createObject<std::shared_ptr<IdealRectCamInstrument>>("idealrectcam", name);
        if (!instrument)
            return false;
        // Half the image extent at distance 1; a field of view of 90 degrees gives about 1.
        double h = std::tan(fov * 0.5 * M_PI / 180.0);
        bool portrait = false;
        // Landscape needs no change: the field of view spans the width. With h = 1 and aspect 2
        // the sensor is 0.036 wide, the focal length 0.018 and the image 960 by 480.
        if (a >= 1) {
        } else if (a > 0 && a < 1) {
            portrait = true;
            // Here the field of view spans the height, so h shrinks with the width. With h = 1 and
            // aspect 0.5 the sensor is 0.018 wide, the focal length again 0.018 and the image 480
            // by 960.
            h = h * a;
        } else {
            // Without a positive aspect 1.5 is assumed and the field of view is taken across the
            // height, hence the widened h. A 90 degree view then gets a focal length of 0.012 and
            // an image of 960 by 640.
            a = 1.5;
            h = h * 1.5;
        }
        const double w = portrait ? a : 1.0;
        const double s = w * 0.036;
        // The chain stops at the first parameter the instrument refuses, and accepted then fails
        // the import below.
        accepted = instrument->setParameter("pos", Value(pos)) && instrument->setParameter("forwards", Value(forwards)) &&
                   instrument->setParameter("up", Value(up)) &&
                   instrument->setParameter("sensor_ar", Value(static_cast<float>(a))) &&
                   instrument->setParameter("fnumber", Value(8.0f)) &&
                   instrument->setParameter("autofocus", Value("true")) &&
                   instrument->setParameter("focallength", Value(static_cast<float>(s * 0.5 / h))) &&
                   instrument->setParameter("shutter", Value(0.002f)) &&
                   instrument->setParameter("sensor_width", Value(static_cast<float>(s))) &&
                   instrument->setParameter("xresolution", Value(std::trunc(w * 960.0))) &&
                   instrument->setParameter("yresolution", Value(std::trunc(960.0 / std::max(a, 1.0)))) &&
                   instrument->setParameter("pixelfilter", Value("bilinear"));
    } else {
        const double height = camera.orthographicHeight();
        instrument = AbstractSceneNode::createObject<std::shared_ptr<OrthoCamInstrument>>("orthocam", name);
        if (!instrument)
            return false;
        // The height is given and the width follows from it: 100 inches at aspect 2 make 2.54 by
        // 5.08 with 960 by 480 pixels. An aspect of 0 or less reads as 1.5, as in the perspective
        // case.
        const double r = a <= 0 ? 1.5 : a;
        accepted = instrument->setParameter("pos", Value(pos)) && instrument->setParameter("forwards", Value(forwards)) &&
                   instrument->setParameter("up", Value(up)) && instrument->setParameter("shutter", Value(0.002f)) &&
                   instrument->setParameter("width", Value(static_cast<float>(inch * height * r))) &&
                   instrument->setParameter("height", Value(static_cast<float>(inch * height))) &&
                   instrument->setParameter("xresolution", Value(std::trunc(std::min(r, 1.0) * 960.0))) &&
                   instrument->setParameter("yresolution", Value(std::trunc(960.0 / std::max(r, 1.0)))) &&
                   instrument->setParameter("pixelfilter", Value("bilinear"));
    }
    if (!accepted) {
        GABLE_LOG_ERROR("Wrong camera parameters");
        return false;
    }
    // The camera places its sensor from the parameters just set, as the
    // document reader has it do after a node's attributes.
    instrument->postProcessParameters();
    // The output is attached before the instrument goes to the walker; if there is no default
    // output, the camera is added without one.
    if (auto output = AbstractOutput::defaultOutput())
        instrument->setChild(output);
    return m_walker->addObject(instrument);
}
