#pragma once

#include <array>
#include <string>

#include "core/parameter.h"
#include "gabletypes/gablevalue.h"
#include "gabletypes/vec.h"

class AbstractImage;
class AbstractSceneNode;
class AbstractTextureData;

// What the image-driven scalar shaders ("texture", "angular") share: the
// image child and its pixel store, the channel, the 3x3 transform of the
// lookup coordinates, the grey-point tone curve and the final scale and
// offset. The node owns neither the image nor the store; both stay owned by
// the "image" child, which clones share, so the pointers survive a clone.
class ImageScalarLookup
{
public:
    // Nearest pixel, repeated in both directions.
    static constexpr int kLookupFlags = 3;

    // Finds the image and its store and resolves the channel; false without
    // an image child or a pixel store. An unknown channel logs a warning and
    // leaves the store's fallback channel in use.
    bool prepare(const AbstractSceneNode& holder);

    // scale * curve(channel at the transformed (x, y)) + offset.
    float lookup(float x, float y) const;

    bool setChannel(const GableTypes::Value& v);
    bool setScale(const GableTypes::Value& v);
    bool setOffset(const GableTypes::Value& v);
    bool setGreyPoint(const GableTypes::Value& v);
    bool setUvTransform(const GableTypes::Value& v);
    bool setUvScale(const GableTypes::Value& v);
    void setGreyPoint(float g);

    const std::string& channelName() const { return m_channelName; }
    float scale() const { return m_scale; }
    float offset() const { return m_offset; }
    float greyPoint() const { return m_greyPoint; }
    float curveA() const { return m_curveA; }
    float curveB() const { return m_curveB; }
    // a0..a8 in the order they are read and written.
    const Parameter::Mat3f& uvTransform() const { return m_uvTransform; }
    int channelIndex() const { return m_channelIndex; }
    const AbstractTextureData* store() const { return m_store; }

private:
    std::string m_channelName = "G";
    float m_scale = 1.f;
    float m_offset = 0.f;
    float m_greyPoint = 0.5f;
    float m_curveA = 0.f;
    float m_curveB = 1.f;
    Parameter::Mat3f m_uvTransform{1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f};
    const AbstractImage* m_image = nullptr;
    const AbstractTextureData* m_store = nullptr;
    int m_channelIndex = 0;
};

// The parameters both image shaders list, after "angularscale" where there
// is one: "channel", "scale", "offset", "greypt", "uvtran".
template <class Node, class Declaration>
void declareImageScalarParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::String_t{}, "channel", "G"),
                  [](const Node& n, Parameter& p) { p.assignString(n.lookupData().channelName()); },
                  [](Node& n, const GableTypes::Value& v) { return n.lookupData().setChannel(v); });
    d.customValue(Parameter(Parameter::Real_t{}, "scale", 1.0, -1e30, 1e30, 2),
                  [](const Node& n, Parameter& p) { p.assignReal(n.lookupData().scale()); },
                  [](Node& n, const GableTypes::Value& v) { return n.lookupData().setScale(v); });
    d.customValue(Parameter(Parameter::Real_t{}, "offset", 0.0, -1e30, 1e30, 2),
                  [](const Node& n, Parameter& p) { p.assignReal(n.lookupData().offset()); },
                  [](Node& n, const GableTypes::Value& v) { return n.lookupData().setOffset(v); });
    d.customValue(Parameter(Parameter::Real_t{}, "greypt", 0.5, 0.25, 0.9, 2, std::string(), 0.01, 0.0),
                  [](const Node& n, Parameter& p) { p.assignReal(n.lookupData().greyPoint()); },
                  [](Node& n, const GableTypes::Value& v) { return n.lookupData().setGreyPoint(v); });
    d.customValue(Parameter(Parameter::Mat3_t{}, "uvtran", Parameter::Mat3f{1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}),
                  [](const Node& n, Parameter& p) { p.assignMat3(n.lookupData().uvTransform()); },
                  [](Node& n, const GableTypes::Value& v) { return n.lookupData().setUvTransform(v); });
}
