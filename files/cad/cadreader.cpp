/*
 * Imports a CAD file through the xcad kit as meshes, cameras and placed entries, then has a scene
 * generated from them. parse starts the kit, walks the component tree and stops the kit again on
 * its way out. Going down, the walk passes a combined transform and a stack of layers; coming back
 * up, it gathers entries. A prototype's node tree is flattened into one mesh, kept in m_geometries
 * under the component's identifier so that repeated placements share it. The parse methods poll
 * the abort flag and return false once it is set, and m_status holds the latest status, which
 * later kit calls overwrite.
 */
#include "files/cad/cadreader.h"

#include <chrono>
#include <cmath>
#include <set>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/conf.h"
#include "files/cad/cadscene.h"
#include "files/lyric/lyricreader.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/gablevalue.h"
#include "geometries/mesh.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "nodes/instruments/orthocaminstrument.h"

using GableMath::Vec3;

// Built on the first call and kept for the life of the process. init runs each enabler before it
// starts the API.
const std::vector<DatakitReaderEnabler>& cadReaderTable()
{
    static const std::vector<DatakitReaderEnabler> table = {
        {"CatiaV4", xcad_EnableCatiaV4Reader},   {"CatiaV5", xcad_EnableCatiaV5Reader},
        {"CatiaV6", xcad_EnableCatiaV6Reader},   {"Cerec", xcad_EnableCerecReader},
        {"Cercon", xcad_EnableCerconReader},     {"Creoview", xcad_EnableCreoviewReader},
        {"Dwg", xcad_EnableDwgReader},           {"Iges", xcad_EnableIgesReader},
        {"Proe", xcad_EnableProeReader},         {"Ps", xcad_EnablePsReader},
        {"Acis", xcad_EnableAcisReader},         {"Sw", xcad_EnableSwReader},
        {"Inv", xcad_EnableInvReader},           {"Cgr", xcad_EnableCgrReader},
        {"Jt", xcad_EnableJtReader},             {"ProCera", xcad_EnableProCeraReader},
        {"Dcm", xcad_EnableDcmReader},           {"PlmXml", xcad_EnablePlmXmlReader},
        {"Ifc", xcad_EnableIfcReader},           {"Obj", xcad_EnableObjReader},
        {"_3dm", xcad_Enable_3dmReader},         {"Revit", xcad_EnableRevitReader},
        {"SolidEdge", xcad_EnableSolidEdgeReader}, {"Step", xcad_EnableStepReader},
        {"Stl", xcad_EnableStlReader},           {"Ug", xcad_EnableUgReader},
        {"Vda", xcad_EnableVdaReader},           {"Gltf", xcad_EnableGltfReader},
    };
    return table;
}

namespace {

// The kit's text of a status as 8-bit log text (ASCII passes unchanged,
// other characters keep their low byte).
std::string kitText(int status)
{
    wchar_t buffer[XCAD_ERROR_TEXT_CAPACITY] = {0};
    xcad_typeError(status, buffer);
    // Forces an end mark even if the kit filled the whole buffer, since the loop below stops only
    // at a zero.
    buffer[XCAD_ERROR_TEXT_CAPACITY - 1] = 0;
    std::string out;
    for (const wchar_t* c = buffer; *c; ++c)
        out.push_back(static_cast<char>(static_cast<uint32_t>(*c) & 0xffu));
    return out;
}

// UTF-8 to the platform's wide text (UTF-32 here); false on a malformed
// sequence, an overlong form, a surrogate or a code point beyond U+10FFFF.
bool utf8ToWide(const std::string& in, std::wstring* out)
{
    // On failure the output may hold the characters decoded so far, so a caller that goes on must
    // clear it.
    out->clear();
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        uint32_t cp = 0;
        size_t len = 0;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if ((b0 & 0xe0) == 0xc0) {
            cp = b0 & 0x1f;
            len = 2;
        } else if ((b0 & 0xf0) == 0xe0) {
            cp = b0 & 0x0f;
            len = 3;
        } else if ((b0 & 0xf8) == 0xf0) {
            cp = b0 & 0x07;
            len = 4;
        } else {
            // Reached by a continuation byte in lead position and by lead bytes from 0xf8 up.
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + len > n)
            return false;
        for (size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(in[i + k]);
            if ((b & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits. For E2 82 AC the lead leaves 0x2, the next
            // byte makes 0x82 and the last makes 0x20AC.
            cp = (cp << 6) | (b & 0x3f);
        }
        // Indexed by sequence length, the smallest code point that needs that many bytes. C0 80
        // decodes to 0 with length 2, below 0x80, and is refused as overlong.
        static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        if constexpr (sizeof(wchar_t) >= 4) {
            out->push_back(static_cast<wchar_t>(cp));
        } else if (cp >= 0x10000) {
            // Splits the code point into a surrogate pair for 16-bit wide text: U+1F600 leaves
            // 0xF600, which gives D83D and DE00.
            cp -= 0x10000;
            out->push_back(static_cast<wchar_t>(0xd800 + (cp >> 10)));
            out->push_back(static_cast<wchar_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out->push_back(static_cast<wchar_t>(cp));
        }
        i += len;
    }
    return true;
}

// A configuration value: absent (null) gives the default; a value of
// another JSON type is an error that names the key.
struct SettingError
{
    std::string key;
    std::string what;
};

// A setting of type T: the fallback when absent, the fallback and an error
// naming the key when the value does not convert.
template <class T>
T readSetting(const Conf& conf, const char* key, T fallback, std::vector<SettingError>* errors)
{
    // Errors are collected and not thrown on, so one run can report several bad settings. The
    // conversion is strict about types: a number given for a boolean is an error, not true.
    const nlohmann::json v = conf.get(std::string(key));
    if (v.is_null())
        return fallback;
    try {
        return v.get<T>();
    } catch (const nlohmann::json::exception& e) {
        errors->push_back({key, e.what()});
        return fallback;
    }
}

bool readBool(const Conf& conf, const char* key, bool fallback, std::vector<SettingError>* errors)
{
    return readSetting<bool>(conf, key, fallback, errors);
}

double readNumber(const Conf& conf, const char* key, double fallback, std::vector<SettingError>* errors)
{
    return readSetting<double>(conf, key, fallback, errors);
}

int32_t readLevel(const Conf& conf, const char* key, int32_t fallback, std::vector<SettingError>* errors)
{
    // More lenient than readSetting: booleans become 1 or 0, fractions are cut towards zero and
    // large values are clamped. Only a value that is neither boolean nor number is reported.
    const nlohmann::json v = conf.get(std::string(key));
    if (v.is_null())
        return fallback;
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_number_integer() || v.is_number_unsigned()) {
        // Goes through double so that signed and unsigned 64-bit values share one range check;
        // each 32-bit integer is exact in a double. 3000000000 becomes INT32_MAX.
        const double d = v.get<double>();
        return d > 2147483647.0 ? INT32_MAX : d < -2147483648.0 ? INT32_MIN : static_cast<int32_t>(d);
    }
    if (v.is_number_float()) {
        // -2.7 becomes -2 and -0.7 becomes 0, which matters because a negative level selects all
        // layers. Infinity and NaN give the fallback without an error.
        const double d = std::trunc(v.get<double>());
        if (!std::isfinite(d))
            return fallback;
        return d > 2147483647.0 ? INT32_MAX : d < -2147483648.0 ? INT32_MIN : static_cast<int32_t>(d);
    }
    errors->push_back({key, std::string("type must be number, but is ") + v.type_name()});
    return fallback;
}

// True only for an empty list; init treats false as a failed start.
bool reportSettingErrors(const std::vector<SettingError>& errors)
{
    for (const SettingError& e : errors)
        GABLE_LOG_ERROR("CAD Importer: bad setting \"{}\": {}", e.key, e.what);
    return errors.empty();
}

} // namespace

CADReader::CADReader(const std::string& path, LyricReader* walker, Gable::ElementMask mask,
                     const std::atomic<bool>* abortFlag, const std::string& prefix)
    : m_path(path), m_walker(walker), m_mask(mask), m_abortFlag(abortFlag), m_prefix(prefix)
{
    // The walker hands paths over with backslash separators.
    for (char& c : m_path)
        if (c == '\\')
            c = '/';
}

CADReader::~CADReader() = default;

bool CADReader::aborted()
{
    // Without a flag the import cannot be aborted. Once the flag is set, the walk unwinds because
    // each further parse call returns false at its own check.
    if (m_abortFlag && m_abortFlag->load()) {
        m_status = 1;
        return true;
    }
    return false;
}

bool CADReader::wants(const char* kind) const
{
    // One bit shared between the mask and the kind is enough.
    return (m_mask.bits() & Gable::ElementMask::byName(kind)) != 0;
}

// ---------------------------------------------------------------------------
// Set-up

bool CADReader::readSettings()
{
    // A configuration set on the reader takes precedence over the global one.
    const Conf& conf = m_conf ? *m_conf : Conf::getInstance();
    std::vector<SettingError> errors;
    m_enableTessellation = readBool(conf, "settings/2024/enableTesselation", true, &errors);
    m_materials.settings.importColorAsMaterial = readBool(conf, "settings/2024/importColorAsMaterial", true, &errors);
    m_materials.settings.importMaterials = readBool(conf, "settings/2024/importMaterials", true, &errors);
    m_materials.settings.importTextures = readBool(conf, "settings/2024/importTextures", true, &errors);
    m_materials.settings.useHierarchyAsNamePrefix =
        readBool(conf, "settings/2024/UseHierarchyAsNamePrefix", true, &errors);
    m_materials.settings.hierarchyNamingLevel = readLevel(conf, "settings/2024/HierarchyNamingLevel", 0, &errors);
    return reportSettingErrors(errors);
}

bool CADReader::init()
{
    // The return values are dropped, so an enabler that reports a failure does not stop the start.
    for (const DatakitReaderEnabler& reader : cadReaderTable())
        (void)reader.enable();

    // Read before the kit starts, so a bad value can return here with nothing to stop.
    if (!readSettings())
        return false;

    std::wstring cwd;
    {
        char buffer[1025] = {0};
        // The working directory stays empty if it cannot be read or does not fit the buffer. On
        // malformed UTF-8 it is cleared, because the conversion may have left a part of it.
        if (::getcwd(buffer, sizeof(buffer)) && !utf8ToWide(buffer, &cwd))
            cwd.clear();
    }
    m_api = xcad_StartAPIW(cwd.c_str(), &m_status);
    if (!m_api)
        return false;
    (void)xcad_SetSchemaDir(m_api, "./Schema");
    (void)xcad_SetLogFile(m_api, "LyricCadImporter_LogFile.txt");
    xcad_ActivateNewFdtRead(m_api);
    // stopKit goes by this flag, so it must be false until the tessellation has really started.
    m_tessellationStarted = false;

    if (m_enableTessellation) {
        // A failed start is not fatal: bodies that come with a mesh are still imported, and
        // ParseBody passes over the others.
        m_tessStartStatus = xcad_tess_InitTesselation("tess_tmp", 0.05);
        if (m_tessStartStatus == 0) {
            m_tessellationStarted = true;
            const Conf& conf = m_conf ? *m_conf : Conf::getInstance();
            std::vector<SettingError> errors;
            // The tolerances are read only once tessellation runs, so a bad value among them goes
            // unreported when tessellation is off.
            const double linear = readNumber(conf, "settings/2024/tessellineartolerance", 0.05, &errors);
            const double angular = readNumber(conf, "settings/2024/tesselangulartolerance", 0.174533, &errors);
            const double ratio = readNumber(conf, "settings/2024/tesseltriangleratio", 2.0, &errors);
            xcad_tess_set_linear(linear);
            (void)xcad_tess_set_angular(angular);
            (void)xcad_tess_set_Ratio(ratio);
            if (!reportSettingErrors(errors)) {
                // The kit is already running here and parse sets up its guard only after a
                // successful init, so init has to stop it itself.
                release();
                return false;
            }
        } else {
            GABLE_LOG_WARN("CAD Importer: tessellation failed to start: {}", kitText(m_tessStartStatus));
        }
    }
    m_settingsLogged = false;
    m_geometries.clear();
    m_geometryNames.clear();
    m_perspectiveCameras.clear();
    return true;
}

// May be called repeatedly: the flag and the handle are reset after use, so a second call does
// nothing. Tessellation ends before the API it was started under.
void CADReader::stopKit()
{
    if (m_tessellationStarted) {
        xcad_tess_EndTesselation();
        m_tessellationStarted = false;
    }
    if (m_api) {
        xcad_StopAPI(m_api, 1);
        m_api = nullptr;
    }
}

// The counterpart to calling init directly; parse stops the kit through its own guard.
bool CADReader::release()
{
    stopKit();
    return true;
}

void CADReader::reset()
{
    // Forgets the results of the last import but leaves the kit as it is. Entries made from
    // m_geometries must no longer be used after this.
    m_settingsLogged = false;
    m_geometries.clear();
    m_geometryNames.clear();
    m_perspectiveCameras.clear();
}

// ---------------------------------------------------------------------------
// Walk

bool CADReader::parse()
{
    if (!init()) {
        GABLE_LOG_ERROR("CAD Importer: can't start API : {} \n", m_status);
        return false;
    }
    // The kit is stopped on every way out, exceptions included.
    struct KitGuard
    {
        CADReader* reader;
        // Calls stopKit, which is harmless if the kit has been stopped before.
        ~KitGuard() { reader->stopKit(); }
    } guard{this};

    std::wstring widePath;
    if (!utf8ToWide(m_path, &widePath)) {
        GABLE_LOG_ERROR("CAD Importer: the file path \"{}\" is not valid UTF-8", m_path);
        return false;
    }

    xcad_MainDocPtr document = xcad_createDocument();
    // A failed open is logged but does not end the run here; ParseDocument decides by whether the
    // document gives a root component.
    m_status = xcad_OpenDocumentW(m_api, widePath.c_str(), document);
    if (m_status != 0 || !document)
        GABLE_LOG_ERROR("CAD Importer: {}", kitText(m_status));

    std::vector<CADEntry> entries;
    bool result = false;
    const bool walked = ParseDocument(document, entries);
    if (!walked)
        GABLE_LOG_ERROR("CAD Importer: could not import geometry : {} \n", m_status);
    GABLE_LOG_INFO("CAD Importer : Extracted {} geometries", m_geometryCount);
    GABLE_LOG_INFO("CAD Importer : Extracted {} instances", entries.size());
    // The time is kept in microseconds, so 2500000 prints as 2.50 seconds.
    GABLE_LOG_INFO("CAD Importer : Time spent on tesselation : {:.2f} seconds",
                   static_cast<float>(static_cast<double>(m_tessellationTime) * 1e-6));
    // A file that gives nothing to draw (no part with triangles, every part
    // blanked) would otherwise render as an empty scene without a word.
    if (walked && wants("geometry") && m_geometryCount == 0)
        GABLE_LOG_WARN("CAD Importer: \"{}\" holds no geometry to import", m_path);
    // The scene is built only after a walk without failure. An abort, too many components or a
    // single unavailable component leaves the file without a scene, even if other parts were read.
    if (walked) {
        result = generateDefaultLyricScene(entries);
        if (!result)
            GABLE_LOG_ERROR("CAD Importer: could not generate scene : {} \n", m_status);
    }
    // The document is ended while its handle still exists. This replaces m_status, so after parse
    // the return value, not the status, tells whether the import worked.
    m_status = xcad_EndDocument(m_api, document);
    xcad_deleteDocument(document);
    return result;
}

bool CADReader::ParseDocument(xcad_MainDocPtr document, std::vector<CADEntry>& entries)
{
    // Asked for first, so a document without a root returns before there is anything to free.
    xcad_ComponentPtr root = xcad_RootComponent(document);
    if (!root)
        return false;
    xcad_transfo start = xcad_createTransfo();
    std::deque<CADHierarchyLayer> layers;
    const bool result = ParseComponent(root, start, layers, entries);
    xcad_deleteComponent(root);
    xcad_deleteTransfo(start);
    return result;
}

// 262144 placements. Placements count, not distinct parts: a bolt placed a thousand times uses up
// a thousand. The value is shared by all readers.
uint64_t CADReader::componentLimit = uint64_t(1) << 18;

bool CADReader::ParseComponent(xcad_ComponentPtr component, xcad_transfo parentTransform,
                               std::deque<CADHierarchyLayer>& layers, std::vector<CADEntry>& entries)
{
    if (aborted())
        return false;
    if (m_componentCount >= componentLimit) {
        // The count moves past the limit on the first refusal, so the equality holds once and the
        // message is logged once, however many siblings are still tried.
        if (m_componentCount++ == componentLimit)
            GABLE_LOG_ERROR("CAD Importer: \"{}\" places more than {} components, the import stops", m_path,
                            componentLimit);
        return false;
    }
    ++m_componentCount;
    const int kind = xcad_ComponentType(component);
    // Pushed here and popped at the end. Code in between must not return early, or the layers of
    // the following siblings would be wrong.
    layers.emplace_back(component, m_materials.settings.importTextures);
    // The parent's transform comes first, then the component's own. The product is a new handle
    // that serves the whole subtree and is deleted after it.
    xcad_transfo transform = xcad_mult(parentTransform, xcad_TransformationMatrix(component));
    std::vector<CADEntry> local;
    bool result = true;
    auto walkChild = [&](int index) {
        xcad_ComponentPtr child = xcad_Component_GetChild(component, index);
        // A missing child counts as success, so a gap in the tree does not cost the whole import.
        if (!child)
            return true;
        const bool ok = ParseComponent(child, transform, layers, local);
        xcad_deleteComponent(child);
        return ok;
    };
    switch (kind) {
    // Of a catalog only the default child is placed; its alternatives are not walked.
    case 2:
        if (xcad_Component_GetNumChildren(component) > 0)
            result = walkChild(xcad_GetDefaultChildInCatalog(component));
        break;
    case 0:
        result = walkChild(0);
        break;
    case 1:
        result = ParsePrototype(component, transform, layers, local);
        break;
    case 3: {
        const int n = xcad_Component_GetNumChildren(component);
        // walkChild stands left of the && so that later siblings are still walked after one has
        // failed.
        for (int i = 0; i < n; ++i)
            result = walkChild(i) && result;
        break;
    }
    // The result stays true, so an unknown kind loses its own subtree but not the scene.
    default:
        GABLE_LOG_WARN("CAD Importer: the component \"{}\" is of an unknown kind ({}) and is passed over",
                       layers.back().name, kind);
        break;
    }
    // The entries were given this handle while it was alive; from here on they must not depend on
    // it.
    xcad_deleteTransfo(transform);
    layers.pop_back();
    // Entries are passed up even when a child failed; parse decides what a failure means.
    entries.insert(entries.end(), std::make_move_iterator(local.begin()), std::make_move_iterator(local.end()));
    return result;
}

std::string CADReader::geometryNameFor(const std::string& componentName, int32_t identifier)
{
    // Two prototypes of one name would replace each other's mesh in the
    // scene, which stores geometries by name: a repeated name gets the
    // component's identifier.
    // A name that an earlier import or the document gave a geometry of the
    // same scene is made unique by the walker.
    std::string name = m_prefix + componentName;
    // If "Bolt" is taken, a component with identifier 7 becomes "Bolt#7", and if that is taken
    // too, "Bolt#7#".
    if (m_geometryNames.count(name))
        name += "#" + std::to_string(identifier);
    while (m_geometryNames.count(name))
        name += "#";
    // The set remembers the name made here, not the one the walker may return, so the test above
    // compares names of this reader only.
    m_geometryNames.insert(name);
    return m_walker ? m_walker->claimGeometryName(name) : name;
}

bool CADReader::ParsePrototype(xcad_ComponentPtr component, xcad_transfo transform,
                               std::deque<CADHierarchyLayer>& layers, std::vector<CADEntry>& entries)
{
    if (aborted())
        return false;
    // The factor that later scales vertices, bounding box and camera distances alike. A conception
    // scale of 25.4 gives 0.0254.
    const double unitScale = xcad_GetConceptionUnitScale(component) * 0.001;
    const auto identifier = static_cast<uint32_t>(xcad_Component_GetID(component));
    std::vector<CADEntry> local;
    bool result = true;

    auto known = m_geometries.find(identifier);
    if (known != m_geometries.end()) {
        // A known prototype needs only another entry with its own layers and transform. The entry
        // gets the address of the stored geometry, so the map's elements must stay in place while
        // entries are in use.
        local.emplace_back(&known->second, layers, transform, unitScale);
    } else {
        // Unlike a failed read below, this counts as a failure of the walk, and the component's
        // children are not visited.
        if (xcad_ComponentAvailability(component) == 0) {
            m_status = -28;
            GABLE_LOG_ERROR("CAD Importer: the component \"{}\" (identifier {}) is not available in the file",
                            layers.empty() ? std::string() : layers.back().name, identifier);
            return false;
        }
        xcad_NodePtr node = xcad_createNode();
        m_status = xcad_ReadComponent(m_api, component, node);
        if (m_status == 0 && node) {
            const CADHierarchyLayer& own = layers.back();
            auto mesh = std::make_unique<Mesh>();
            mesh->name = own.name;
            mesh->setParameter("smoothing", GableTypes::Value("true"));
            // One context per prototype, so material slots and normal indices are numbered within
            // a single mesh.
            MeshExtractionContext context;
            context.unitScale = unitScale;
            std::vector<CADGeometryFragment> fragments;
            CADBoundingBox box;
            result = ParseNode(node, *mesh, context, fragments, box);
            // The node tree is walked even if geometry is not wanted, because it may hold cameras.
            // Without vertices neither a geometry nor an entry is made.
            if (wants("geometry") && !mesh->vertices.empty()) {
                // Copied before the unique name replaces it. The mesh is moved into the geometry
                // right after, so both names must be settled first.
                const std::string shortName = mesh->name;
                mesh->name = geometryNameFor(shortName, own.identifier);
                CADGeometry geometry(std::move(mesh), own, box, std::move(fragments));
                geometry.shortName = shortName;
                auto inserted = m_geometries.emplace(identifier, std::move(geometry)).first;
                local.emplace_back(&inserted->second, layers, transform, unitScale);
                ++m_geometryCount;
            }
            m_status = xcad_EndComponent(m_api, component);
        } else {
            GABLE_LOG_ERROR("CADReader::ParsePrototype: {}", kitText(m_status));
            // An unreadable prototype is logged and left out, while the rest of the file goes on.
            result = true;
        }
        xcad_deleteNode(node);
    }

    // Children are walked for repeated prototypes too, since each placement needs entries of its
    // own for them.
    const int n = xcad_Component_GetNumChildren(component);
    for (int i = 0; i < n; ++i) {
        xcad_ComponentPtr child = xcad_Component_GetChild(component, i);
        if (!child)
            continue;
        result = ParseComponent(child, transform, layers, local) && result;
        xcad_deleteComponent(child);
    }
    entries.insert(entries.end(), std::make_move_iterator(local.begin()), std::make_move_iterator(local.end()));
    return result;
}

bool CADReader::ParseNode(xcad_NodePtr node, Mesh& mesh, MeshExtractionContext& context,
                          std::vector<CADGeometryFragment>& fragments, CADBoundingBox& box)
{
    if (aborted())
        return false;
    // Follows the abort check, so an early return leaves no layer behind.
    context.nodeLayers.emplace_back(node, m_materials.settings.importTextures);
    const int32_t ownId = context.nodeLayers.back().identifier;
    const int kind = xcad_GetNodeType(node);
    xcad_InfoPtr record = xcad_Node_GetInfos(node);
    const int blanked = xcad_GetBlankedStatus(record);
    xcad_deleteInfo(record);

    bool result = true;
    bool walkChildren = true;
    if (blanked != 0) {
        // Status 1 hides the whole subtree unless the node is of kind 1. Any other non-zero
        // status, or kind 1, drops only the node's own content: status 1 with kind 2 stops here,
        // status 2 with kind 2 goes on to the children.
        walkChildren = !(blanked == 1 && kind != 1);
    } else if (kind == 2) {
        // The result can be dropped: ParseMesh fails only on an abort, and the next check notices
        // that again.
        if (xcad_MeshPtr kitMesh = xcad_GetDtk_MeshPtr(node)) {
            (void)ParseMesh(kitMesh, mesh, context, fragments, box);
            xcad_deleteMesh(kitMesh);
        }
    } else if (kind == 11) {
        if (xcad_CameraPtr camera = xcad_GetDtk_CameraPtr(node)) {
            result = ParseCamera(camera, xcad_Node_Name(node), context.unitScale);
            xcad_deleteCamera(camera);
        }
    } else if (kind == 1) {
        result = ParseBody(node, mesh, context, fragments, box);
    }

    if (walkChildren) {
        const int n = xcad_Node_GetNumChildren(node);
        for (int i = 0; i < n; ++i) {
            xcad_NodePtr child = xcad_Node_GetChild(node, i);
            if (!child)
                continue;
            result = ParseNode(child, mesh, context, fragments, box) && result;
            xcad_deleteNode(child);
        }
    }
    // Pops down to and including this node's own layer, so the parent finds the stack as it left
    // it.
    while (!context.nodeLayers.empty()) {
        const bool own = context.nodeLayers.back().identifier == ownId;
        context.nodeLayers.pop_back();
        if (own)
            break;
    }
    return result;
}

bool CADReader::ParseBody(xcad_NodePtr node, Mesh& mesh, MeshExtractionContext& context,
                          std::vector<CADGeometryFragment>& fragments, CADBoundingBox& box)
{
    if (aborted())
        return false;
    xcad_InfoPtr record = xcad_Node_GetInfos(node);
    const int infinite = xcad_GetInfiniteGeometryFlag(record);
    xcad_deleteInfo(record);
    // Infinite geometry is passed over as a success, before a mesh or a body is asked for.
    if (infinite != 0)
        return true;

    bool result = true;
    xcad_MeshPtr kitMesh = xcad_GetDtk_MeshPtr(node);
    // A mesh that comes with the body is preferred; tessellation is the fallback and needs a
    // successful start in init.
    if (kitMesh) {
        result = ParseMesh(kitMesh, mesh, context, fragments, box);
    } else if (m_tessellationStarted) {
        xcad_BodyPtr body = xcad_GetDtk_BodyPtr(node);
        if (body) {
            // Logged with the first tessellated body, so a file that needs no tessellation stays
            // quiet. The values are read back from the kit.
            if (!m_settingsLogged) {
                GABLE_LOG_INFO("CAD Importer: using tessellation with linear tolerance: '{:f}', angular tolerance: "
                               "'{:f}' and triangle ratio: '{:f}'",
                               xcad_tess_get_linear(), xcad_tess_get_angular(), xcad_tess_get_Ratio());
                m_settingsLogged = true;
            }
            xcad_MeshTab meshTab = xcad_createMeshTab();
            xcad_Int32Tab intTab = xcad_createInt32Tab();
            const auto start = std::chrono::steady_clock::now();
            m_status = xcad_tess_BodyToMeshes(body, meshTab, intTab);
            const auto elapsed = std::chrono::steady_clock::now() - start;
            // Only the kit call is timed. Whole microseconds are added, so 1999 nanoseconds count
            // as 1.
            m_tessellationTime += std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1000;
            // A body the kit cannot tessellate adds no triangles, but does not fail the walk.
            if (m_status == 0) {
                const int n = xcad_meshTabsize(meshTab);
                for (int i = 0; i < n; ++i)
                    if (xcad_MeshPtr m = xcad_getMeshTabElement(meshTab, i))
                        result = ParseMesh(m, mesh, context, fragments, box) && result;
            }
            xcad_deleteMeshTab(meshTab);
            xcad_deleteInt32Tab(intTab);
        }
        xcad_deleteBody(body);
    }
    xcad_deleteMesh(kitMesh);
    return result;
}

namespace {

// Holds a triangle until the vertices are read. Its vertex indices are still the kit's, while its
// slot and normal indices are already those of the mesh.
struct TriangleRecord
{
    int32_t slot;
    uint32_t vertices[3];
    TriIndex normals;
};

} // namespace

bool CADReader::ParseMesh(xcad_MeshPtr kitMesh, Mesh& mesh, MeshExtractionContext& context,
                          std::vector<CADGeometryFragment>& fragments, CADBoundingBox& box)
{
    if (aborted())
        return false;
    // Returns before the kit mesh is touched, and leaves no fragment.
    if (!wants("geometry"))
        return true;
    (void)xcad_explode(kitMesh);

    const double scale = context.unitScale;
    double b[6] = {0, 0, 0, 0, 0, 0};
    // The box grows only when the kit reports success (0), and in the same scaled units as the
    // vertices.
    if (xcad_compute_bb(kitMesh, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 0)
        box.merge(Vec3<double>(b[0] * scale, b[1] * scale, b[2] * scale),
                  Vec3<double>(b[3] * scale, b[4] * scale, b[5] * scale));

    // A colour or render info on an enclosing node gives this kit mesh slots of its own, so that
    // its material does not spread to others. Without either, faces of one colour share a slot
    // across the kit meshes of the prototype.
    bool perMesh = false;
    for (const CADHierarchyLayer& l : context.nodeLayers)
        if (l.colorId >= 0 || !l.renderInfoName.empty())
            perMesh = true;

    std::unordered_map<int32_t, int32_t> localSlots;
    std::set<uint32_t> used;
    std::vector<TriangleRecord> triangles;
    triangles.reserve(20000);
    const int faces = xcad_get_nb_mesh_face(kitMesh);
    for (int f = 0; f < faces; ++f) {
        xcad_mesh_face face = xcad_get_mesh_face(kitMesh, f);
        const int n = xcad_get_nbtriangles(face);
        // A face without triangles is passed over before it can claim a slot.
        if (n <= 0)
            continue;
        // Negative colours are folded into 0 and share its slot.
        const int32_t colour = std::max(0, xcad_get_face_icolor(face));
        auto slotIt = localSlots.find(colour);
        if (slotIt == localSlots.end()) {
            int32_t slot = 0;
            if (perMesh) {
                slot = context.slotCount++;
            } else if (auto shared = context.sharedSlots.find(colour); shared != context.sharedSlots.end()) {
                slot = shared->second;
            } else {
                // With slotCount at 4, a new colour gets slot 4 and the next new one gets 5.
                slot = context.slotCount++;
                context.sharedSlots.emplace(colour, slot);
            }
            slotIt = localSlots.emplace(colour, slot).first;
        }
        for (int t = 0; t < n; ++t) {
            const uint32_t* idx = xcad_get_triangle_indices(face, t);
            // Skipped before any normal is added, otherwise the normal indices of the later
            // triangles would shift.
            if (!idx)
                continue;
            double nx = 0.0, ny = 0.0, nz = 0.0;
            xcad_get_triangle_normal(face, t, &nx, &ny, &nz);
            Vec3<double> normal(nx, ny, nz);
            const double length = normal.length();
            // A zero normal stays zero and is not divided. A NaN length fails the test as well,
            // and the mesh's own check deals with that normal.
            if (length > 0.0)
                normal = normal / length;
            const Vec3<float> nf(static_cast<float>(normal.x), static_cast<float>(normal.y),
                                 static_cast<float>(normal.z));
            // A normal the mesh refuses (not finite) is replaced by zero, so
            // the normal indices stay in step with the triangles.
            for (int k = 0; k < 3; ++k)
                if (!mesh.addNormal(nf))
                    mesh.addNormal(Vec3<float>(0.f, 0.f, 0.f));
            // Each triangle owns three equal normals: a count of 6 gives the indices 6, 7 and 8.
            // The count must match the normals added to the mesh so far, across all its kit
            // meshes.
            TriangleRecord rec{slotIt->second, {idx[0], idx[1], idx[2]},
                               TriIndex(context.normalCount, context.normalCount + 1, context.normalCount + 2)};
            used.insert(idx[0]);
            used.insert(idx[1]);
            used.insert(idx[2]);
            triangles.push_back(rec);
            context.normalCount += 3;
        }
    }

    // Every kit vertex once, in increasing index order. Each mesh vertex gets
    // a uv, (0, 0) when the kit has none, so that the uv list stays in step
    // with the vertex list that the triangles' uv triples index.
    std::unordered_map<uint32_t, int32_t> mapped;
    for (uint32_t index : used) {
        double x = 0.0, y = 0.0, z = 0.0;
        if (xcad_get_vertex(kitMesh, static_cast<int>(index), &x, &y, &z) != 0)
            continue;
        if (!mesh.addVertex(Vec3<double>(x * scale, y * scale, z * scale)))
            continue;
        // The new vertex is the last in the mesh, hence size minus one. Kit vertices 4, 9 and 12
        // become 0, 1 and 2 in an empty mesh and carry on from the end in a filled one. The map is
        // local because these indices belong to this kit mesh.
        mapped.emplace(index, static_cast<int32_t>(mesh.vertices.size()) - 1);
        float u = 0.f, v = 0.f;
        if (xcad_get_textcoords(kitMesh, static_cast<int>(index), &u, &v) != 0)
            u = v = 0.f;
        mesh.addUvs({GableMath::Vec2<float>(u, v)});
    }

    // A triangle through a vertex that the kit did not deliver is dropped
    // rather than bent through another vertex.
    for (const TriangleRecord& rec : triangles) {
        // The normals of a dropped triangle stay in the mesh, so the indices stored for the others
        // remain right.
        TriIndex v;
        bool complete = true;
        for (int k = 0; k < 3; ++k) {
            auto it = mapped.find(rec.vertices[k]);
            if (it == mapped.end()) {
                complete = false;
                break;
            }
            v.setIndex(k, it->second);
        }
        // The vertex triple serves as the uv triple too, because each vertex got exactly one uv.
        if (complete)
            mesh.addTriangle(rec.slot, v, rec.normals, v);
    }

    // The fragment ties this kit mesh's slots to its colours and to the node layers around it. The
    // layers are passed without a move, as the context still needs them for the nodes that follow.
    std::set<int32_t> covered;
    for (const auto& [colour, slot] : localSlots)
        covered.insert(slot);
    fragments.emplace_back(std::move(covered), std::move(localSlots), context.nodeLayers);
    return true;
}

bool CADReader::ParseCamera(xcad_CameraPtr camera, const char* name, double unitScale)
{
    if (aborted())
        return false;
    // A camera without a name is left out and does not fail the walk.
    if (!name)
        return true;
    std::string cameraName(name);
    // Tests for a leading "* ", so "* Front" ends up as "CAD Instruments/Extracted/Front".
    if (cameraName.rfind("* ", 0) == 0)
        cameraName = cameraName.substr(2);
    cameraName = CADNames::extractedInstruments + cameraName;

    double eye[3] = {0, 0, 0}, target[3] = {0, 0, 0}, upv[3] = {0, 0, 0};
    xcad_OriginPoint(camera, &eye[0], &eye[1], &eye[2]);
    xcad_TargetPoint(camera, &target[0], &target[1], &target[2]);
    xcad_UpVector(camera, &upv[0], &upv[1], &upv[2]);
    const double semiWidth = xcad_GetSemiWidth(camera);
    const double semiHeight = xcad_GetSemiHeight(camera);
    const double focus = xcad_GetFocusDistance(camera);
    const double semiAngle = xcad_GetSemiAngleX(camera);
    const int projection = xcad_ProjectionType(camera);

    using Vec3f = Vec3<float>;
    const auto s = static_cast<float>(unitScale);
    // The kit gives half extents: a half width of 18 at a unit scale of 0.001 makes a width of
    // 0.036.
    const float width = 2.0f * static_cast<float>(semiWidth) * s;
    const float height = 2.0f * static_cast<float>(semiHeight) * s;
    // Directions are normalised, so the unit scale is left out here; the position below needs it.
    const Vec3f up = Vec3f(static_cast<float>(upv[0]), static_cast<float>(upv[1]), static_cast<float>(upv[2]))
                         .normalized();
    const Vec3f forwards = Vec3f(static_cast<float>(target[0] - eye[0]), static_cast<float>(target[1] - eye[1]),
                                 static_cast<float>(target[2] - eye[2]))
                               .normalized();
    const Vec3f pos(static_cast<float>(eye[0]) * s, static_cast<float>(eye[1]) * s, static_cast<float>(eye[2]) * s);

    if (projection == 1) {
        auto ortho = make_camera(cameraName, pos, forwards, up, width, height);
        // A camera that cannot be made is passed over, but one that the walker refuses fails the
        // walk.
        return ortho ? m_walker->addObject(ortho) : true;
    }
    if (projection == 2) {
        // Half the width over the tangent of half the angle: 18 at 45 degrees and a scale of 0.001
        // gives 0.018. A zero angle makes this infinite or NaN, which the test below catches.
        const float focalLength = static_cast<float>(semiWidth / std::tan(semiAngle) * unitScale);
        // The kit gives no angle (0) for a camera without width, height or
        // focus distance: there is no lens to make.
        if (!(std::isfinite(focalLength) && focalLength > 0.0f)) {
            GABLE_LOG_WARN("CAD Importer: the camera \"{}\" has no field of view and is not imported", cameraName);
            return true;
        }
        auto perspective = make_camera(cameraName, pos, forwards, up, width, height,
                                       static_cast<float>(focus * unitScale), focalLength);
        if (!perspective)
            return true;
        if (!m_walker->addObject(perspective))
            return false;
        // Recorded only once the walker has taken the camera.
        m_perspectiveCameras.insert(perspective);
        return true;
    }
    // Other projection types are ignored without failing the import.
    return true;
}

// ---------------------------------------------------------------------------
// Materials

CADMaterial CADReader::selectMaterial(const CADMaterial& material, int32_t colorId, const std::string& defaultName)
{
    // Goes through the reader's one selection object, so instances with the same colour or
    // textured record get the same numbering.
    return m_materials.selectMaterial(material, colorId, defaultName);
}

std::string CADReader::getInstanceDefaultMaterialName(const CADEntry& entry, const std::string& suffix) const
{
    return m_materials.defaultMaterialName(entry.hierarchy, suffix);
}
