#include "files/cad/cadscene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>

#include "common/statictables.h"
#include "core/instance.h"
#include "files/cad/cadreader.h"
#include "files/lyric/lyricreader.h"
#include "gabletypes/gablelog.h"
#include "gabletypes/gablevalue.h"
#include "geometries/mesh.h"
#include "nodes/instruments/idealrectcaminstrument.h"
#include "nodes/instruments/orthocaminstrument.h"
#include "nodes/scenenode/abstractscenenode.h"

using GableMath::Vec3;
using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

namespace {

Value vec(const Vec3f& v)
{
    return Value(std::array<float, 3>{v.x, v.y, v.z});
}

// Sets the parameters shared by both camera kinds; every assignment is
// attempted. False when one was refused.
bool setCommon(AbstractSceneNode& camera, const Vec3f& pos, const Vec3f& forwards, const Vec3f& up)
{
    bool ok = camera.setParameter("pos", vec(pos));
    ok = camera.setParameter("forwards", vec(forwards)) && ok;
    ok = camera.setParameter("up", vec(up)) && ok;
    ok = camera.setParameter("shutter", Value(0.002)) && ok;
    return ok;
}

// The height in pixels of a 1280 pixel wide picture; a camera without width
// (around a box without size) gets a square picture instead of 0/0.
double yResolution(float height, float width)
{
    const float y = height / width * 1280.0f;
    // Within the 1 to 65536 rows a camera takes.
    return std::isfinite(y) ? std::clamp(static_cast<double>(y), 1.0, 65536.0) : 1280.0;
}

double numberParameter(const AbstractSceneNode& node, const char* name)
{
    bool ok = false;
    const double v = node.parameters().find(name).value().toNumber<double>(&ok);
    return ok ? v : 0.0;
}

} // namespace

std::shared_ptr<OrthoCamInstrument> make_camera(const std::string& name, const Vec3f& pos, const Vec3f& forwards,
                                                const Vec3f& up, float width, float height)
{
    auto camera = AbstractSceneNode::createObject<std::shared_ptr<OrthoCamInstrument>>("orthocam", name);
    if (!camera)
        return nullptr;
    bool ok = setCommon(*camera, pos, forwards, up);
    // The camera refuses sizes outside 1e-5 m to 1e6 m: a box without size
    // (or no box at all) gets the smallest picture.
    // (Clamped as doubles: the float nearest 1e-5 lies below it.)
    auto extent = [](float v) { return std::isfinite(v) ? std::clamp(static_cast<double>(v), 1e-5, 1e6) : 1e-5; };
    ok = camera->setParameter("width", Value(extent(width))) && ok;
    ok = camera->setParameter("height", Value(extent(height))) && ok;
    ok = camera->setParameter("xresolution", Value(1280)) && ok;
    ok = camera->setParameter("yresolution", Value(yResolution(height, width))) && ok;
    ok = camera->setParameter("pixelfilter", Value("bilinear")) && ok;
    // A camera places its sensor once its parameters are complete, as the
    // document reader has it do after a node's attributes.
    camera->postProcessParameters();
    return ok ? camera : nullptr;
}

std::shared_ptr<IdealRectCamInstrument> make_camera(const std::string& name, const Vec3f& pos, const Vec3f& forwards,
                                                    const Vec3f& up, float sensorWidth, float sensorHeight,
                                                    float focusDistance, float focalLength)
{
    auto camera = AbstractSceneNode::createObject<std::shared_ptr<IdealRectCamInstrument>>("idealrectcam", name);
    if (!camera)
        return nullptr;
    bool ok = setCommon(*camera, pos, forwards, up);
    ok = camera->setParameter("sensor_width", Value(static_cast<double>(sensorWidth))) && ok;
    ok = camera->setParameter("sensor_ar", Value(static_cast<double>(sensorWidth / sensorHeight))) && ok;
    ok = camera->setParameter("xresolution", Value(1280)) && ok;
    ok = camera->setParameter("yresolution", Value(yResolution(sensorHeight, sensorWidth))) && ok;
    ok = camera->setParameter("pixelfilter", Value("bilinear")) && ok;
    ok = camera->setParameter("focallength", Value(static_cast<double>(focalLength))) && ok;
    ok = camera->setParameter("focusdistance", Value(static_cast<double>(focusDistance))) && ok;
    camera->postProcessParameters();
    return ok ? camera : nullptr;
}

const std::vector<std::string>& defaultViewNames()
{
    static const std::vector<std::string> names = {"Top View",  "Bottom View", "Left View",     "Right View",
                                                   "Front View", "Back View",  "Isometric View"};
    return names;
}

float bbox_max(const Vec3f& min, const Vec3f& max, const Vec3f& dir)
{
    const Vec3f centre = (min + max) * 0.5f;
    float best = 0.0f;
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3f c((corner & 1) ? max.x : min.x, (corner & 2) ? max.y : min.y, (corner & 4) ? max.z : min.z);
        best = std::max(best, (c - centre).dot(dir));
    }
    return best;
}

std::vector<std::shared_ptr<OrthoCamInstrument>> make_default_instruments(const Vec3f& min, const Vec3f& max,
                                                                          const std::string& prefix)
{
    GABLE_LOG_INFO("CAD global bounding box : min({:f}, {:f}, {:f}) max({:f}, {:f}, {:f})", min.x, min.y, min.z,
                   max.x, max.y, max.z);
    const Vec3f c = (min + max) * 0.5f;
    const Vec3f s = max - min;
    const std::vector<std::string>& views = defaultViewNames();
    std::vector<std::shared_ptr<OrthoCamInstrument>> out;
    out.push_back(make_camera(prefix + views[0], Vec3f(c.x, c.y, c.z + 2 * s.z), Vec3f(0, 0, -1), Vec3f(0, -1, 0),
                              1.25f * s.x, 1.25f * s.y));
    out.push_back(make_camera(prefix + views[1], Vec3f(c.x, c.y, c.z - 2 * s.z), Vec3f(0, 0, 1), Vec3f(0, 1, 0),
                              1.25f * s.x, 1.25f * s.y));
    out.push_back(make_camera(prefix + views[2], Vec3f(c.x, c.y - 2 * s.y, c.z), Vec3f(0, 1, 0), Vec3f(0, 0, 1),
                              1.25f * s.x, 1.25f * s.z));
    out.push_back(make_camera(prefix + views[3], Vec3f(c.x, c.y + 2 * s.y, c.z), Vec3f(0, -1, 0), Vec3f(0, 0, 1),
                              1.25f * s.x, 1.25f * s.z));
    out.push_back(make_camera(prefix + views[4], Vec3f(c.x + 2 * s.x, c.y, c.z), Vec3f(-1, 0, 0), Vec3f(0, 0, 1),
                              1.25f * s.y, 1.25f * s.z));
    out.push_back(make_camera(prefix + views[5], Vec3f(c.x - 2 * s.x, c.y, c.z), Vec3f(1, 0, 0), Vec3f(0, 0, 1),
                              1.25f * s.y, 1.25f * s.z));
    const Vec3f f = Vec3f(-1, -1, -1).normalized();
    const Vec3f r = Vec3f(0, 1, 0).cross(f);
    const Vec3f u = f.cross(r).normalized();
    const float d = std::fabs(f.dot(s));
    out.push_back(make_camera(prefix + views[6], c - f * (3.0f * d), f, u, 2.5f * bbox_max(min, max, r),
                              2.5f * bbox_max(min, max, u)));
    return out;
}

bool adjustFocusToBox(AbstractSceneNode& camera, const CADBoundingBox& box)
{
    bool vecOk = false;
    std::array<float, 3> p = camera.parameters().find("pos").value().toVec<float, 3>(&vecOk);
    if (!vecOk)
        p = {0.f, 0.f, 0.f};
    const Vec3<double> pos(p[0], p[1], p[2]);
    double nearest = std::numeric_limits<double>::max();
    double farthest = 0.0;
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3<double> c((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                             (corner & 4) ? box.max.z : box.min.z);
        const double dist = (c - pos).length();
        nearest = std::min(nearest, dist);
        farthest = std::max(farthest, dist);
    }
    const double w = numberParameter(camera, "sensor_width");
    const double x = numberParameter(camera, "xresolution");
    const double a = numberParameter(camera, "sensor_ar");
    const double y = numberParameter(camera, "yresolution");
    const double f = numberParameter(camera, "focallength");
    const double s = 2.0 * nearest * farthest / (farthest + nearest);
    const double pitch = std::min(w / a / y, w / x);
    // The widest aperture that keeps the whole box within a pixel's blur,
    // but never one wider than a twentieth of the focus distance, nor
    // narrower than the camera takes. A box whose corners lie
    // (nearly) as far from the camera as one another, as a flat part seen
    // square-on or a model seen along its axis of symmetry, asks for an
    // aperture metres or kilometres wide, where the lens law no longer holds
    // and the picture reads dark or black; a camera next to a corner asks
    // for a pinhole narrower than its range.
    const double widest = 20.0 * f / s;
    constexpr double narrowest = 1048576.0;
    const double fNumber =
        std::clamp((farthest - nearest) * f * f / (2.0 * s * s * pitch), std::min(widest, narrowest), narrowest);
    // A camera at a corner of a flat box (near = far = 0) has no focus of
    // its own to find: its values stay.
    bool ok = true;
    if (std::isfinite(s) && s > 0.0)
        ok = camera.setParameter("focusdistance", Value(s)) && ok;
    if (std::isfinite(fNumber) && std::isfinite(s) && s > 0.0)
        ok = camera.setParameter("fnumber", Value(fNumber)) && ok;
    ok = camera.setParameter("autofocus", Value(false)) && ok;
    return ok;
}

Vec3f CADColorSequence::nextColour()
{
    const int r1 = next();
    const int r2 = next();
    const int r3 = next();
    auto component = [](int r) { return static_cast<float>(r) / 32767.0f * 0.6f + 0.2f; };
    return Vec3f(component(r3), component(r2), component(r1));
}

std::string CADImageNames::fileName(const std::string& texturePath)
{
    const size_t cut = texturePath.find_last_of("\\/");
    return cut == std::string::npos ? texturePath : texturePath.substr(cut + 1);
}

std::string CADImageNames::nameFor(const std::string& texturePath, bool* isNew)
{
    auto it = m_byPath.find(texturePath);
    if (it != m_byPath.end()) {
        *isNew = false;
        return it->second;
    }
    std::string name = std::string("CAD Images/Extracted/") + fileName(texturePath);
    const int32_t count = ++m_uses[name];
    if (count >= 2)
        name += " (" + std::to_string(count - 1) + ")";
    m_byPath.emplace(texturePath, name);
    *isNew = true;
    return name;
}

// ---------------------------------------------------------------------------
// Scene generation of the CAD reader

bool CADReader::adjustCameraFocus(IdealRectCamInstrument& camera, const CADBoundingBox& box)
{
    return adjustFocusToBox(camera, box);
}

namespace {

using SlotInfos = std::unordered_map<int32_t, CADRenderInfo>;

// The colour identifier and the record of one slot: the instance's own
// render info goes before what the geometry's fragments gave the slot.
void slotMaterial(const CADRenderInfo& instanceInfo, const SlotInfos* slots, int32_t slot, int32_t* colorId,
                  CADMaterial* record)
{
    CADRenderInfo stored;
    if (slots) {
        auto it = slots->find(slot);
        if (it != slots->end())
            stored = it->second;
    }
    *colorId = instanceInfo.colorId >= 0 ? instanceInfo.colorId : stored.colorId;
    *record = !instanceInfo.name.empty() ? static_cast<const CADMaterial&>(instanceInfo)
                                         : static_cast<const CADMaterial&>(stored);
}

bool isReadable(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return in.is_open() && in.good();
}

// The texture file to read for `path`: the path itself when it can be read,
// else the file of the same name in the folder of the CAD file `cadPath`,
// else nothing.
std::string readableTexture(const std::string& path, const std::string& cadPath)
{
    if (isReadable(path))
        return path;
    const std::string name = CADImageNames::fileName(path);
    const size_t cut = cadPath.find_last_of('/');
    if (name.empty() || name == "." || name == ".." || cut == std::string::npos)
        return std::string();
    const std::string beside = cadPath.substr(0, cut + 1) + name;
    return isReadable(beside) ? beside : std::string();
}

} // namespace

bool CADReader::generateDefaultLyricScene(const std::vector<CADEntry>& entries)
{
    bool result = true;
    std::unordered_map<int32_t, SlotInfos> slotInfos;

    // 1. Geometries.
    if (wants("geometry")) {
        for (auto& [id, geometry] : m_geometries) {
            SlotInfos& slots = slotInfos[geometry.layer.identifier];
            for (const CADGeometryFragment& fragment : geometry.fragments) {
                const CADRenderInfo info = getHierarchyRenderInfo(fragment.hierarchy, false, true);
                for (int32_t slot : fragment.coveredSlots) {
                    CADRenderInfo& stored = slots[slot];
                    if (info.colorId >= 0)
                        stored.colorId = info.colorId;
                    if (!info.name.empty()) {
                        stored.name = info.name;
                        stored.texturePath = info.texturePath;
                        stored.textureTransform = info.textureTransform;
                    }
                }
            }
            if (!geometry.mesh)
                continue;
            if (m_walker->addGeometry(geometry.mesh.get())) {
                (void)geometry.mesh.release();
            } else {
                GABLE_LOG_ERROR("could not add geometry to scene : {}", geometry.name);
                result = false;
            }
        }
    }

    // 2. The layer set of the setup.
    std::shared_ptr<AbstractSceneNode> layers = AbstractSceneNode::createObject("layer", "generic", "layers");

    CADBoundingBox sceneBox;
    std::string activeInstrument = "default";
    auto makeInstruments = [&] {
        if (!wants("instrument"))
            return;
        const std::string prefix = CADNames::generatedInstruments;
        const Vec3f lo(static_cast<float>(sceneBox.min.x), static_cast<float>(sceneBox.min.y),
                       static_cast<float>(sceneBox.min.z));
        const Vec3f hi(static_cast<float>(sceneBox.max.x), static_cast<float>(sceneBox.max.y),
                       static_cast<float>(sceneBox.max.z));
        for (const auto& camera : make_default_instruments(lo, hi, prefix))
            if (camera)
                m_walker->addObject(camera);
        activeInstrument = prefix + "Isometric View";
    };

    if (!result) {
        makeInstruments();
        return false;
    }

    // 4. Instances.
    std::set<std::string> usedMaterials;
    std::unordered_map<std::string, CADTexture> materialTextures;
    auto useMaterial = [&](const CADMaterial& selected) {
        usedMaterials.insert(selected.name);
        if (!materialTextures.count(selected.name)) {
            CADTexture t;
            t.path = selected.texturePath;
            t.transform = selected.textureTransform;
            materialTextures.emplace(selected.name, t);
        }
    };
    if (wants("instance")) {
        std::unordered_map<std::string, int32_t> instanceCounts;
        for (const CADEntry& entry : entries) {
            if (aborted())
                return false;
            const CADGeometry& g = *entry.geometry;
            Instance instance;
            instance.geometryName = g.name;
            GableMath::Mat3<double> linear;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    linear(r, c) = entry.linear[r][c];
            instance.transform(linear);
            instance.translation = instance.translation + entry.translation;

            const int32_t count = ++instanceCounts[g.shortName];
            const std::string instanceName = count >= 2 ? g.shortName + "_" + std::to_string(count) : g.shortName;
            const std::string defaultName = getInstanceDefaultMaterialName(entry, instanceName);
            const CADRenderInfo instanceInfo = getHierarchyRenderInfo(entry.hierarchy, false, true);
            const auto slotsIt = slotInfos.find(g.layer.identifier);
            const SlotInfos* slots = slotsIt == slotInfos.end() ? nullptr : &slotsIt->second;

            if (g.materialSlots.size() == 1) {
                int32_t colorId = -1;
                CADMaterial record;
                slotMaterial(instanceInfo, slots, *g.materialSlots.begin(), &colorId, &record);
                const CADMaterial selected = selectMaterial(record, colorId, defaultName);
                useMaterial(selected);
                instance.material = AbstractSceneNode::createLinked("material", "material", selected.name);
            } else {
                std::shared_ptr<AbstractSceneNode> multi = AbstractSceneNode::createObject("material", "multi", "material");
                int index = 0;
                for (int32_t slot : g.materialSlots) {
                    int32_t colorId = -1;
                    CADMaterial record;
                    slotMaterial(instanceInfo, slots, slot, &colorId, &record);
                    const CADMaterial selected =
                        selectMaterial(record, colorId, defaultName + " [#" + numToStr(index++, 3) + "]");
                    useMaterial(selected);
                    if (multi)
                        add_material_slot(*multi, slot, selected.name);
                }
                instance.material = multi;
            }
            if (!instance.material)
                GABLE_LOG_WARN("CAD Importer: the material of \"{}\" could not be made", instanceName);

            LayerPath path;
            std::string running;
            for (const CADHierarchyLayer& layer : entry.hierarchy) {
                if (!running.empty())
                    running += "/";
                running += layer.name;
                path.push_back(running);
            }
            path.push_back(running.empty() ? instanceName : running + "/" + instanceName);
            m_walker->addInstance(std::move(instance), LayerPaths{path});
            sceneBox.merge(entry.worldBox.min, entry.worldBox.max);
        }
    }

    // 5. Focus of the perspective cameras.
    int adjusted = 0;
    for (const auto& camera : m_perspectiveCameras) {
        if (!adjustCameraFocus(*camera, sceneBox)) {
            GABLE_LOG_ERROR("CAD Importer: the camera \"{}\" takes no focus for the model", camera->name());
            result = false;
            break;
        }
        ++adjusted;
    }
    GABLE_LOG_INFO("CAD Importer : Adjusted focus for {} perspective cameras", adjusted);

    // 6. Generated cameras.
    makeInstruments();
    if (!result)
        return false;

    // 7. Materials and their images, by name.
    if (wants("material")) {
        CADColorSequence colours(42);
        CADImageNames images;
        for (const std::string& name : usedMaterials) {
            if (aborted())
                return false;
            CADTexture texture;
            if (auto it = materialTextures.find(name); it != materialTextures.end())
                texture = it->second;
            std::shared_ptr<AbstractSceneNode> material;
            if (!texture.path.empty()) {
                // CAD files often name a texture where their author kept it
                // (another machine's folder): one that cannot be read is
                // looked for beside the file, and without it the material
                // gets a plain colour rather than failing the whole scene.
                const std::string found = readableTexture(texture.path, m_path);
                if (found.empty())
                    GABLE_LOG_WARN("CAD Importer: the texture \"{}\" of the material \"{}\" cannot be read; the "
                                   "material is given a plain colour",
                                   texture.path, name);
                texture.path = found;
            }
            if (texture.path.empty()) {
                material = make_lambertian(name, colours.nextColour());
            } else {
                bool isNew = false;
                const std::string imageName = images.nameFor(texture.path, &isNew);
                if (isNew) {
                    auto image = AbstractSceneNode::createObject("image", "file", imageName);
                    if (image) {
                        image->setParameter("path", Value(texture.path));
                        if (!m_walker->addObject(image))
                            result = false;
                    }
                }
                material = make_texture(name, texture, imageName);
                // Without an image-texture shader in this build the material
                // still exists, in a uniform colour, so its links resolve.
                if (!material)
                    material = make_lambertian(name, colours.nextColour());
            }
            // A material whose nodes could not be made (a name from the CAD
            // file the node factory refuses, a shader this build lacks) is
            // skipped: its instances fall back to the scene's default.
            if (material && !m_walker->addObject(material))
                result = false;
        }
        if (!result)
            return false;
    }

    // 8. Environment.
    if (wants("environment")) {
        auto environment = AbstractSceneNode::createObject("environment", "uniform", "environment");
        if (!environment || !m_walker->addObject(environment))
            return false;
    }

    // 9. Setup.
    if (wants("setup")) {
        auto setup = AbstractSceneNode::createObject("setup", "", "default");
        if (!setup)
            return false;
        bool ok = setup->setParameter("activeinstrument", Value(activeInstrument));
        ok = setup->setParameter("activeenvironment", Value("environment")) && ok;
        ok = layers && setup->setChild(layers) && ok;
        ok = m_walker->addObject(setup) && ok;
        result = ok && result;
    }
    return result;
}
