#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/elementmask.h"
#include "files/cad/cadgeometry.h"
#include "files/cad/cadmaterials.h"
#include "xcad/xcad.h"

class Conf;
class LyricReader;
class IdealRectCamInstrument;

// One format reader of the CAD-exchange kit and the bridge function that
// enables it.
struct DatakitReaderEnabler
{
    std::string name;
    bool (*enable)();
};

// The kit readers that the import enables, in the order they are enabled.
const std::vector<DatakitReaderEnabler>& cadReaderTable();

// The state of one mesh-building pass over a prototype component.
struct MeshExtractionContext
{
    double unitScale = 1.0;
    int32_t slotCount = 0;
    int32_t normalCount = 0;
    // Face colour to slot, shared by the meshes read without a colour of
    // their own in the node layers.
    std::map<int32_t, int32_t> sharedSlots;
    std::deque<CADHierarchyLayer> nodeLayers;
};

// The importer of one CAD file. The scene-document walker makes one per
// import element and calls parse once; the reader starts the process-wide
// CAD-exchange kit through the bridge, walks the document and hands
// geometries, instances, materials, images, cameras, an environment and a
// setup to the walker's hooks, then stops the kit again. Two CAD imports
// must not run at the same time.
class CADReader
{
public:
    // path may use backslash separators; the import's geometries are named
    // with prefix in front.
    CADReader(const std::string& path, LyricReader* walker, Gable::ElementMask mask,
              const std::atomic<bool>* abortFlag, const std::string& prefix);
    ~CADReader();

    // An assembly places a part once per path through it: a file whose
    // prototypes place each other a few times over, level after level,
    // reaches billions of paths. The walk stops with an error after this
    // many components (of every import; the fuzz targets lower it): each
    // placement keeps its whole path, some 6 KB at 30 levels.
    static uint64_t componentLimit;

    CADReader(const CADReader&) = delete;
    CADReader& operator=(const CADReader&) = delete;

    // False when the file could not be imported (or the import was
    // aborted). The kit is stopped on every return.
    bool parse();

    // --- set-up ---------------------------------------------------------------
    // Enables the kit readers, reads the settings, starts the kit and, when
    // enabled, the tessellator. False when the kit (or a setting) failed.
    bool init();
    // Stops the tessellator and the kit; always true.
    bool release();
    // Forgets the geometries and the perspective cameras of a walk.
    void reset();
    // The configuration the settings are read from; null (the default)
    // means the engine's.
    void setConfiguration(const Conf* conf) { m_conf = conf; }

    // --- document walk ------------------------------------------------------
    bool ParseDocument(xcad_MainDocPtr document, std::vector<CADEntry>& entries);
    bool ParseComponent(xcad_ComponentPtr component, xcad_transfo parentTransform,
                        std::deque<CADHierarchyLayer>& layers, std::vector<CADEntry>& entries);
    bool ParsePrototype(xcad_ComponentPtr component, xcad_transfo transform, std::deque<CADHierarchyLayer>& layers,
                        std::vector<CADEntry>& entries);
    bool ParseNode(xcad_NodePtr node, Mesh& mesh, MeshExtractionContext& context,
                   std::vector<CADGeometryFragment>& fragments, CADBoundingBox& box);
    bool ParseBody(xcad_NodePtr node, Mesh& mesh, MeshExtractionContext& context,
                   std::vector<CADGeometryFragment>& fragments, CADBoundingBox& box);
    bool ParseMesh(xcad_MeshPtr kitMesh, Mesh& mesh, MeshExtractionContext& context,
                   std::vector<CADGeometryFragment>& fragments, CADBoundingBox& box);
    bool ParseCamera(xcad_CameraPtr camera, const char* name, double unitScale);

    // --- scene generation -----------------------------------------------------
    bool generateDefaultLyricScene(const std::vector<CADEntry>& entries);
    static bool adjustCameraFocus(IdealRectCamInstrument& camera, const CADBoundingBox& box);

    // --- materials --------------------------------------------------------------
    CADMaterial selectMaterial(const CADMaterial& material, int32_t colorId, const std::string& defaultName);
    std::string getInstanceDefaultMaterialName(const CADEntry& entry, const std::string& suffix) const;

    // --- state (read by tests and the scene generation) -------------------------
    const std::string& filePath() const { return m_path; }
    int32_t status() const { return m_status; }
    const CADMaterialSettings& materialSettings() const { return m_materials.settings; }
    CADMaterialSettings& materialSettings() { return m_materials.settings; }
    bool tessellationEnabled() const { return m_enableTessellation; }
    bool tessellationStarted() const { return m_tessellationStarted; }
    int32_t tessellationStartStatus() const { return m_tessStartStatus; }
    int32_t geometryCount() const { return m_geometryCount; }
    const std::unordered_map<uint32_t, CADGeometry>& geometries() const { return m_geometries; }
    std::unordered_map<uint32_t, CADGeometry>& geometries() { return m_geometries; }
    const std::unordered_set<std::shared_ptr<IdealRectCamInstrument>>& perspectiveCameras() const
    {
        return m_perspectiveCameras;
    }

private:
    bool aborted();
    bool wants(const char* kind) const;
    // The name of a new geometry: the prefix, then the component's name,
    // made unique within the import.
    std::string geometryNameFor(const std::string& componentName, int32_t identifier);
    bool readSettings();
    void stopKit();

    std::string m_path;
    LyricReader* m_walker;
    Gable::ElementMask m_mask;
    const std::atomic<bool>* m_abortFlag;
    std::string m_prefix;
    const Conf* m_conf = nullptr;

    CADMaterialSelection m_materials;
    bool m_enableTessellation = true;
    bool m_tessellationStarted = false;
    int64_t m_tessellationTime = 0;
    int32_t m_geometryCount = 0;
    uint64_t m_componentCount = 0;
    int32_t m_tessStartStatus = 0;
    bool m_settingsLogged = false;
    std::unordered_map<uint32_t, CADGeometry> m_geometries;
    std::unordered_set<std::string> m_geometryNames;
    std::unordered_set<std::shared_ptr<IdealRectCamInstrument>> m_perspectiveCameras;
    int32_t m_status = 0;
    xcad_API m_api = nullptr;
};
