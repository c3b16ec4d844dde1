#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/elementmask.h"

class LyricReader;

namespace SketchuPP {
class Camera;
class Entities;
class Face;
class Material;
class Transformation;
} // namespace SketchuPP

// The importer of SketchUp models. It hands nodes, geometries and instances
// to the walker's hooks; texture files named relatively resolve against the
// model's folder (the process's current folder is never changed). Lengths
// are inches in the model and metres in the scene.
class SketchupReader
{
public:
    // path: the absolute path of the model file.
    SketchupReader(const std::string& path, LyricReader* walker, Gable::ElementMask mask,
                   const std::atomic<bool>* abortFlag, const std::string& prefix);

    // False when the model could not be imported.
    bool parse();

    // A model places a definition's faces once per path through its groups
    // and component instances: definitions that place each other a few
    // times over, level after level, reach billions of paths. The import
    // fails after this many (of every import; the fuzz targets lower it).
    static uint64_t placementLimit;

    // The visible faces of entities as one mesh named prefix + name, then
    // every visible group below it.
    bool importMeshes(const std::string& name, const SketchuPP::Entities& entities);
    // One mesh from the faces; true for no faces.
    bool importMesh(const std::string& name, const std::vector<SketchuPP::Face>& faces);
    // One instance per entities list with visible faces, through the
    // component instances and groups below it. layerPaths is a stack of
    // single-name paths, restored before the call returns.
    bool importInstances(const std::string& name, std::vector<std::vector<std::string>>& layerPaths,
                         const SketchuPP::Entities& entities, const SketchuPP::Transformation& transformation,
                         const SketchuPP::Material& material);
    bool importMaterial(const SketchuPP::Material& material);
    bool importCamera(const SketchuPP::Camera& camera, const std::string& name);

private:
    bool aborted() const;
    bool wants(uint32_t bit) const;

    std::string m_path;
    LyricReader* m_walker;
    Gable::ElementMask m_mask;
    const std::atomic<bool>* m_abortFlag;
    std::string m_prefix;
    // The scene name of each mesh made (prefix + own name → the name the
    // walker gave it, unique in the scene).
    std::unordered_map<std::string, std::string> m_geometryNames;
    int m_instanceCount = 0;
    // The component definitions importInstances is inside of: a model
    // description may place a definition within itself.
    std::vector<std::string> m_openDefinitions;
    uint64_t m_placementCount = 0;
};
