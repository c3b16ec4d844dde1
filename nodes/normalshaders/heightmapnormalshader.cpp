/*
 * Derives a tangent-space normal from the slope of an image taken as heights. The two scales are
 * set through setters that also accept older spellings, and preparation must have found the
 * texture data before evaluation reads it. Evaluation scales the coordinates, samples the
 * gradient, corrects it for both scales and has the instance relate it to the actual surface.
 */
#include "nodes/normalshaders/heightmapnormalshader.h"

#include <cstdlib>
#include <vector>

#include "core/instance.h"
#include "textures/texturedata.h"
#include "platform/numeric.h"

HeightMapNormalShader::HeightMapNormalShader(const std::string& name) : DeclaredNode(name)
{
    addChild(AbstractSceneNode::createObject("image", "file", "image"), false);
}

void HeightMapNormalShader::declareParameters(Declaration& d)
{
    // All three names end in setZScale, so a document that gives several of them keeps the value
    // set last.
    d.customValue(Parameter(Parameter::Real_t{}, "zscale", 0.001, -1e30, 1e30, 3, "m"),
                  [](const HeightMapNormalShader& s, Parameter& p) { p.assignReal(s.m_zscale); },
                  [](HeightMapNormalShader& s, const GableTypes::Value& v) { return s.setZScale(v); })
        .alias("scale")
        .alias("multiplier");
    d.customValue(Parameter(Parameter::Real_t{}, "uvscale", 1.0, -1e30, 1e30, 3),
                  [](const HeightMapNormalShader& s, Parameter& p) { p.assignReal(s.m_uvscale); },
                  [](HeightMapNormalShader& s, const GableTypes::Value& v) { return s.setUvScale(v); });
}

bool HeightMapNormalShader::setZScale(const GableTypes::Value& v)
{
    bool ok = false;
    m_zscale = v.toNumber<float>(&ok, 0.f);
    return ok;
}

bool HeightMapNormalShader::setUvScale(const GableTypes::Value& v)
{
    bool ok = false;
    m_uvscale = v.toNumber<float>(&ok, 0.f);
    if (ok)
        return true;
    // Older documents give three scales; the mean of the first two stands
    // for the uniform scale.
    float s[2] = {0.f, 0.f};
    bool three = false;
    if (v.type() == GableTypes::Value::String) {
        const std::string text = v.toString();
        const char* p = text.c_str();
        int read = 0;
        float all[3] = {0.f, 0.f, 0.f};
        // Each pass continues where the previous number ended, with leading white space skipped by
        // the conversion. Fewer than three numbers refuse the text; anything after the third is
        // ignored.
        for (; read < 3; ++read) {
            char* end = nullptr;
            const double d = platform::strtodC(p, &end);
            if (end == p)
                break;
            all[read] = static_cast<float>(d);
            p = end;
        }
        three = read == 3;
        s[0] = all[0];
        s[1] = all[1];
    } else if (v.type() == GableTypes::Value::Int32List || v.type() == GableTypes::Value::FloatList ||
               v.type() == GableTypes::Value::DoubleList) {
        const std::vector<double> list = v.toDoubleList();
        // A list must have exactly three elements, unlike a string, which may carry more text.
        three = list.size() == 3;
        if (three) {
            s[0] = static_cast<float>(list[0]);
            s[1] = static_cast<float>(list[1]);
        }
    }
    if (!three)
        return false;
    // The third scale is required but does not enter the result: 1, 3 and 9 give (1 + 3) * 0.5 =
    // 2.
    m_uvscale = (s[0] + s[1]) * 0.5f;
    return true;
}

bool HeightMapNormalShader::prepareType(const PrepareData&) const
{
    return m_source.prepare(*this, "HeightMapNormalShader");
}

AbstractNormalShader::Vec3f HeightMapNormalShader::valueTS(const ShaderContext& ctx) const
{
    const Bounce& b = ctx.bounce();
    // Without an instance there is no surface to relate the slope to, so the normal stays
    // unperturbed.
    if (!b.instance)
        return Vec3f(-0.f, -0.f, 1.f);
    const GableMath::Vec2<float> uv = ctx.uv();
    GableMath::Vec2<float> g = m_source.store()->differential(GableMath::Vec2<float>(m_uvscale * uv.x, m_uvscale * uv.y));
    // The image is sampled at scaled coordinates, so by the chain rule the slope along the
    // original ones gains a further factor of m_uvscale. With m_zscale 0.001, m_uvscale 2 and a
    // gradient of 5, the result is 0.01.
    g = GableMath::Vec2<float>((m_zscale * g.x) * m_uvscale, (m_zscale * g.y) * m_uvscale);
    const GableMath::Vec2<float> p = b.instance->uvDiffTS(b, g);
    // Left at its natural length, as only the direction counts for the caller.
    return Vec3f(-p.x, -p.y, 1.f);
}
