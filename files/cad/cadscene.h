#pragma once

// Scene content that importers generate around imported geometry: cameras
// that frame a box, the focus of perspective cameras, the image names of
// texture files and the colours of generated materials.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/cad/cadgeometry.h"
#include "gabletypes/vec.h"

class AbstractSceneNode;
class OrthoCamInstrument;
class IdealRectCamInstrument;

// An orthographic camera; null when it refused a parameter.
std::shared_ptr<OrthoCamInstrument> make_camera(const std::string& name, const GableMath::Vec3<float>& pos,
                                                const GableMath::Vec3<float>& forwards,
                                                const GableMath::Vec3<float>& up, float width, float height);
// A perspective camera; null when it refused a parameter.
std::shared_ptr<IdealRectCamInstrument> make_camera(const std::string& name, const GableMath::Vec3<float>& pos,
                                                    const GableMath::Vec3<float>& forwards,
                                                    const GableMath::Vec3<float>& up, float sensorWidth,
                                                    float sensorHeight, float focusDistance, float focalLength);

// The names of the generated views, in the order make_default_instruments
// lists them.
const std::vector<std::string>& defaultViewNames();
// Seven orthographic cameras around the box (top, bottom, left, right,
// front, back, isometric); an entry is null when its camera refused a
// parameter.
std::vector<std::shared_ptr<OrthoCamInstrument>> make_default_instruments(const GableMath::Vec3<float>& min,
                                                                          const GableMath::Vec3<float>& max,
                                                                          const std::string& prefix);
// The largest of 0 and (c - centre) . dir over the corners c of the box.
float bbox_max(const GableMath::Vec3<float>& min, const GableMath::Vec3<float>& max,
               const GableMath::Vec3<float>& dir);

// Focus distance, f-number and autofocus of a perspective camera so that the
// box lies within its depth of field; false when a value was refused.
bool adjustFocusToBox(AbstractSceneNode& camera, const CADBoundingBox& box);

// The random colours of generated materials: a fixed sequence of integers
// 0 to 32767 from a seed, so that one import always gets the same colours
// whatever ran before it.
class CADColorSequence
{
public:
    explicit CADColorSequence(uint32_t seed = 42) : m_state(seed) {}
    int next()
    {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7fffu);
    }
    // Three draws r1, r2, r3 make (0.2 + 0.6 r3, 0.2 + 0.6 r2, 0.2 + 0.6 r1)
    // over 32767.
    GableMath::Vec3<float> nextColour();

private:
    uint32_t m_state;
};

// The image node names of texture files: "CAD Images/Extracted/" and the
// file's name, numbered " (1)", " (2)" ... for different paths with the
// same file name; a path seen before keeps its name.
class CADImageNames
{
public:
    // The name, and whether the path is new (its image node is to be made).
    std::string nameFor(const std::string& texturePath, bool* isNew);
    // The part of the path after its last separator (backslash or slash).
    static std::string fileName(const std::string& texturePath);

private:
    std::unordered_map<std::string, std::string> m_byPath;
    std::unordered_map<std::string, int32_t> m_uses;
};
