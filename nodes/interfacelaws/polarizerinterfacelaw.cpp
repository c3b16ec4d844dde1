#include "nodes/interfacelaws/polarizerinterfacelaw.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "core/bounce.h"
#include "gabletypes/gablelog.h"

namespace {

constexpr float degree = 0.017453292f;

GableMath::Mat4<float> diattenuator(float q, float r)
{
    const float a = (q + r) * 0.5f, b = (q - r) * 0.5f, c = std::sqrt(q * r);
    return GableMath::Mat4<float>({a, b, 0.f, 0.f}, {b, a, 0.f, 0.f}, {0.f, 0.f, c, 0.f}, {0.f, 0.f, 0.f, c});
}

Parameter angle(const char* name)
{
    return Parameter(Parameter::Real_t{}, name, 0.0, -360.0, 360.0, 3, std::string(), 0.0, 1.0);
}

Parameter fraction(const char* name, double min)
{
    return Parameter(Parameter::Real_t{}, name, 0.0, min, 1.0, 3, std::string(), 0.0, 0.0);
}

// "m" and two digits 1 to 4: the row-major index of the entry, else -1.
int entryIndex(const std::string& name)
{
    if (name.size() != 3 || name[0] != 'm' || name[1] < '1' || name[1] > '4' || name[2] < '1' || name[2] > '4')
        return -1;
    return (name[1] - '1') * 4 + (name[2] - '1');
}

// Up to three numbers read one after another from a text (unread ones are
// 0), in the C locale whatever the process locale is; true when three were
// read.
bool readThree(const std::string& text, float out[3])
{
    const char* p = text.data();
    const char* end = p + text.size();
    int read = 0;
    for (; read < 3; ++read) {
        while (p < end && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (p < end && *p == '+')
            ++p;
        float v = 0.f;
        const auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc())
            break;
        out[read] = v;
        p = next;
    }
    for (int i = read; i < 3; ++i)
        out[i] = 0.f;
    return read == 3;
}

} // namespace

const std::vector<std::string>& PolarizerInterfaceLaw::typeNames()
{
    static const std::vector<std::string> names = {"linear", "linearcustom", "rotator", "quarterwaveplate",
                                                   "halfwaveplate", "muellermatrix", "linearretarder",
                                                   "diattenuator", "null"};
    return names;
}

const std::vector<std::string>& PolarizerInterfaceLaw::axisNames()
{
    static const std::vector<std::string> names = {"x", "y", "z", "xy", "yz", "xz", "xyz", "u", "v", "uv", "sp"};
    return names;
}

PolarizerInterfaceLaw::PolarizerInterfaceLaw(const std::string& name) : DeclaredNode(name)
{
    clearChildStructure();
}

void PolarizerInterfaceLaw::declareParameters(Declaration& d)
{
    using P = PolarizerInterfaceLaw;
    auto own = [](const char* name) {
        return [name](P& n, const GableTypes::Value& v) { return n.assignParameter(name, v); };
    };
    d.customValue(Parameter(Parameter::Choice_t{}, "mode", 0, {"transmission", "reflection"}),
                  [](const P& n, Parameter& p) { p.assignChoiceIndex(n.reflectionMode ? 1 : 0); }, own("mode"));
    const std::vector<std::string> entryNames = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 16; ++i)
            v.push_back("m" + std::to_string(i / 4 + 1) + std::to_string(i % 4 + 1));
        return v;
    }();
    std::vector<std::string> matrixList = {"axes"};
    matrixList.insert(matrixList.end(), entryNames.begin(), entryNames.end());
    d.customValue(Parameter(Parameter::Choice_t{}, "subtype", 0, typeNames()),
                  [](const P& n, Parameter& p) { p.assignChoiceIndex(n.subtype); }, own("subtype"))
        .conditional({{"axes"},
                      {"axes", "px", "py"},
                      {"phi"},
                      {"axes"},
                      {"axes"},
                      matrixList,
                      {"axes", "phi"},
                      {"axes", "px", "py"},
                      {}});
    d.customValue(Parameter(Parameter::Real_t{}, "multiplier", 1.0, 0.0, 1.0, 3, std::string(), 0.0, 0.0),
                  [](const P& n, Parameter& p) { p.assignReal(n.multiplier); }, own("multiplier"));
    d.customValue(Parameter(Parameter::Choice_t{}, "axes", 9, axisNames()),
                  [](const P& n, Parameter& p) { p.assignChoiceIndex(n.axes); }, own("axes"))
        .conditional({{}, {}, {}, {"theta"}, {"theta"}, {"theta"}, {"xyz"}, {}, {}, {"theta"}, {}});
    d.customValue(angle("theta"), [](const P& n, Parameter& p) { p.assignReal(n.theta); }, own("theta"));
    d.customValue(Parameter(Parameter::Vector_t{}, "xyz", GableMath::Vec3<float>(0.f, 0.f, 0.f), false),
                  [](const P& n, Parameter& p) { p.assignVec({n.xyz.x, n.xyz.y, n.xyz.z}); }, own("xyz"));
    d.customValue(angle("phi"), [](const P& n, Parameter& p) { p.assignReal(n.phi); }, own("phi"));
    d.customValue(fraction("px", 0.0), [](const P& n, Parameter& p) { p.assignReal(n.px); }, own("px"));
    d.customValue(fraction("py", 0.0), [](const P& n, Parameter& p) { p.assignReal(n.py); }, own("py"));
    for (int i = 0; i < 16; ++i) {
        d.customValue(fraction(entryNames[i].c_str(), -1.0),
                      [i](const P& n, Parameter& p) { p.assignReal(n.entries[i]); },
                      [name = entryNames[i]](P& n, const GableTypes::Value& v) { return n.assignParameter(name, v); });
    }
}

namespace {

// Older names of parameters, read as the parameter they stand for.
const char* aliasedParameter(const std::string& name)
{
    static const struct
    {
        const char* alias;
        const char* name;
    } aliases[] = {{"value", "subtype"}, {"axis", "axes"},        {"F", "multiplier"},
                   {"factor", "multiplier"}, {"valabs", "multiplier"}, {"phase", "phi"}};
    for (const auto& a : aliases)
        if (name == a.alias)
            return a.name;
    return nullptr;
}

} // namespace

bool PolarizerInterfaceLaw::setParameter(const std::string& name, const GableTypes::Value& value)
{
    if (const char* parameter = aliasedParameter(name))
        return assignParameter(parameter, value);
    return DeclaredNode::setParameter(name, value);
}

bool PolarizerInterfaceLaw::readsUnlistedParameter(const std::string& name) const
{
    return aliasedParameter(name) != nullptr;
}

bool PolarizerInterfaceLaw::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    auto number = [&](float* field) {
        bool ok = false;
        *field = value.toNumber<float>(&ok, 0.f);
        return ok;
    };
    if (name == "mode") {
        const std::string text = value.toString(nullptr, 0, "\n");
        reflectionMode = text == "reflection";
        return text == "reflection" || text == "transmission";
    }
    if (name == "subtype" || name == "axes") {
        const std::string text = value.toString(nullptr, 0, "\n");
        const auto& names = name == "subtype" ? typeNames() : axisNames();
        const auto it = std::find(names.begin(), names.end(), text);
        if (it == names.end())
            return false;
        (name == "subtype" ? subtype : axes) = static_cast<int>(it - names.begin());
        return true;
    }
    if (name == "xyz") {
        float v[3] = {0.f, 0.f, 0.f};
        bool ok = false;
        const auto t = value.type();
        if (t == GableTypes::Value::String) {
            ok = readThree(value.toString(nullptr, 0, "\n"), v);
        } else if ((t == GableTypes::Value::Int32List || t == GableTypes::Value::FloatList ||
                    t == GableTypes::Value::DoubleList) &&
                   value.size() == 3) {
            const std::vector<double> list = value.toDoubleList(&ok);
            ok = ok && list.size() == 3;
            for (size_t i = 0; ok && i < 3; ++i)
                v[i] = static_cast<float>(list[i]);
        }
        xyz = GableMath::Vec3<float>(v[0], v[1], v[2]);
        return ok;
    }
    if (name == "theta")
        return number(&theta);
    if (name == "multiplier")
        return number(&multiplier);
    if (name == "phi")
        return number(&phi);
    if (name == "px")
        return number(&px);
    if (name == "py")
        return number(&py);
    const int e = entryIndex(name);
    if (e >= 0)
        return number(&entries[e]);
    return false;
}

bool PolarizerInterfaceLaw::prepareType(const PrepareData&) const
{
    using M = GableMath::Mat4<float>;
    M m;
    switch (subtype) {
    case Linear:
        m = M({0.5f, 0.5f, 0.f, 0.f}, {0.5f, 0.5f, 0.f, 0.f}, {0.f, 0.f, 0.f, 0.f}, {0.f, 0.f, 0.f, 0.f});
        break;
    case LinearCustom:
        m = diattenuator(px * px, py * py);
        break;
    case Rotator: {
        float s = 0.f, c = 1.f;
        sincosf(2.f * (phi * degree), &s, &c);
        m = M({1.f, 0.f, 0.f, 0.f}, {0.f, c, s, 0.f}, {0.f, -s, c, 0.f}, {0.f, 0.f, 0.f, 1.f});
        break;
    }
    case QuarterWavePlate:
        m = M({1.f, 0.f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}, {0.f, 0.f, 0.f, -1.f}, {0.f, 0.f, 1.f, 0.f});
        break;
    case HalfWavePlate:
        m = M({1.f, 0.f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}, {0.f, 0.f, -1.f, 0.f}, {0.f, 0.f, 0.f, -1.f});
        break;
    case MuellerMatrix:
        for (int i = 0; i < 16; ++i)
            m(i / 4, i % 4) = entries[i];
        break;
    case LinearRetarder: {
        float s = 0.f, c = 1.f;
        sincosf(phi * degree, &s, &c);
        m = M({1.f, 0.f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}, {0.f, 0.f, c, -s}, {0.f, 0.f, s, c});
        break;
    }
    case Diattenuator:
        m = diattenuator(px, py);
        break;
    default:
        m = M::identity();
        break;
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m(r, c) *= multiplier;
    muellerMatrix = m;

    // Passivity: no Stokes vector may come out brighter than it went in.
    const float f = m(0, 0) + std::sqrt(std::fma(m(0, 3), m(0, 3), std::fma(m(0, 1), m(0, 1), m(0, 2) * m(0, 2))));
    const float l = m(0, 0) + std::sqrt(std::fma(m(3, 0), m(3, 0), std::fma(m(1, 0), m(1, 0), m(2, 0) * m(2, 0))));
    if (f > 1.f || l > 1.f)
        GABLE_LOG_WARN("Mueller Matrix is maybe not passive !");
    gain = std::clamp(std::max(l, f), 0.f, 1.f);
    if (std::isnan(gain))
        gain = 0.f;

    // Purity: a non-depolarising matrix has tr(M^T M) = 4 m00^2.
    M transposed;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            transposed(r, c) = m(c, r);
    const M p = transposed * m;
    const float t = ((p(0, 0) + p(1, 1)) + p(2, 2)) + p(3, 3);
    if (!(t == 4.f * (m(0, 0) * m(0, 0))))
        GABLE_LOG_WARN("Mueller Matrix is maybe not pure !");

    const float th = theta * degree;
    float s = 0.f, c = 1.f;
    sincosf(th, &s, &c);
    switch (axes) {
    case X: xyz = {1.f, 0.f, 0.f}; break;
    case Y: xyz = {0.f, 1.f, 0.f}; break;
    case Z: xyz = {0.f, 0.f, 1.f}; break;
    case XY: xyz = {c, s, 0.f}; break;
    case YZ: xyz = {0.f, c, s}; break;
    case XZ: xyz = {c, 0.f, s}; break;
    case U: xyz = {1.f, 0.f, 0.f}; break;
    case V: xyz = {0.f, 1.f, 0.f}; break;
    case UV: xyz = {c, s, 0.f}; break;
    default: break;
    }
    return true;
}

GableMath::MuellerMatrix PolarizerInterfaceLaw::rotated(const ShaderContext& ctx, bool importance) const
{
    const Bounce& b = ctx.bounce();
    // The matrix acts on the light in frames right-handed about its travel,
    // from the arriving ray's to the leaving ray's (a reflection's leaving
    // frame turned over, as the specular reflection matrices have it). The
    // vertex rotations measure the axis about the directions away from the
    // vertex: on the light's arriving side that is the frame turned over,
    // so its rotation goes the other way round, except for importance (an
    // eye path's weight) straight through. Importance travels towards the
    // light in frames right-handed about its own travel, the light's turned
    // over on both sides: the leaving side's rotation is right for them, and
    // in them the element's couplings of U and V with I and Q change sign (a
    // rotator turns the other way round). A leaving ray on the arriving side
    // (a reflection, or a coat that the light passes on its way in and out)
    // has its frame turned over by the BSDF after the matrix, as a mirror's:
    // its rotation is then measured as in reflection. Which kind of weight
    // the matrix acts on is the caller's to say, not the vertex's: the path
    // tracer hands a light's radiance through its eye vertices.
    const bool eyeThrough = !reflectionMode && importance;
    const bool leavesOnArrivingSide = reflectionMode || b.kLt.z * b.kEt.z > 0.f;
    GableMath::MuellerMatrix m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m(r, c) = SSVec(muellerMatrix(r, c));
    m = importanceFrames(m, eyeThrough);
    if (axes == SP)
        return m;
    GableMath::Vec3<float> a = xyz;
    if (axes == U || axes == V || axes == UV)
        a = b.tangent * xyz.x + b.bitangent * xyz.y;
    GableMath::Vec2<float> toL = b.polarizationRotationL(a), toE = b.polarizationRotationE(a);
    if (!eyeThrough)
        toL.y = -toL.y;
    if (!leavesOnArrivingSide && !eyeThrough)
        toE.y = -toE.y;
    m.rotateMuellerRight(toL);
    m.rotateMuellerLeft(toE);
    return m;
}

GableMath::MuellerMatrix PolarizerInterfaceLaw::muellerT(const SDParams& sd, const ShaderContext& ctx, bool) const
{
    if (reflectionMode) {
        GableMath::MuellerMatrix m;
        m.setMuellerF(SSVec(0.f));
        return m;
    }
    return rotated(ctx, sd.importance);
}

GableMath::MuellerMatrix PolarizerInterfaceLaw::muellerR(const SDParams& sd, const ShaderContext& ctx, bool) const
{
    if (!reflectionMode) {
        GableMath::MuellerMatrix m;
        m.setMuellerF(SSVec(0.f));
        return m;
    }
    return rotated(ctx, sd.importance);
}

float PolarizerInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, float, float, bool) const
{
    return reflectionMode ? 1.f : 0.f;
}

float PolarizerInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, bool) const
{
    return reflectionMode ? 1.f : 0.f;
}

float PolarizerInterfaceLaw::decay(const ShaderContext&, bool withTransmission, float, bool) const
{
    return reflectionMode || withTransmission ? gain : 0.f;
}
