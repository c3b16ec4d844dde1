#include "nodes/materials/idealpolarizermaterial.h"

#include <algorithm>
#include <cmath>

#include "core/bounce.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"

namespace {

using M4 = GableMath::Mat4<float>;
using Vec3f = GableMath::Vec3<float>;

constexpr float degree = 0.017453292f;

M4 diattenuator(float q, float r)
{
    const float a = (q + r) * 0.5f, b = (q - r) * 0.5f, c = std::sqrt(q * r);
    return M4({a, b, 0.f, 0.f}, {b, a, 0.f, 0.f}, {0.f, 0.f, c, 0.f}, {0.f, 0.f, 0.f, c});
}

M4 retarder(float c, float s)
{
    return M4({1.f, 0.f, 0.f, 0.f}, {0.f, 1.f, 0.f, 0.f}, {0.f, 0.f, c, -s}, {0.f, 0.f, s, c});
}

// The Stokes frame of direction d whose x axis is `up` projected
// perpendicular to d. A projection too short to give a direction in float
// (up within 0.06 degrees of d) leaves x zero, which makes the base change
// a no-op.
void frameOf(const Vec3f& d, const Vec3f& up, Vec3f* x, Vec3f* y)
{
    const Vec3f v = up - d * d.dot(up);
    const float l = v.length();
    *x = l > 1e-3f ? v * (1.f / l) : Vec3f(0.f, 0.f, 0.f);
    *y = Vec3f(d.y * x->z - d.z * x->y, d.z * x->x - d.x * x->z, d.x * x->y - d.y * x->x);
}

// The canonical Stokes frame of a ray: world z projected perpendicular to
// it, and world x for a ray along z. Every ray has one, so the vectors leave
// the element in a frame whatever frame (or none) they arrived in, and its
// matrix, applied in the axis frame or, where the ray runs along the axis,
// in this one, never makes Q, U or V without a frame.
void canonicalFrame(const Vec3f& d, Vec3f* x, Vec3f* y)
{
    frameOf(d, Vec3f(0.f, 0.f, 1.f), x, y);
    if (x->x == 0.f && x->y == 0.f && x->z == 0.f)
        frameOf(d, Vec3f(1.f, 0.f, 0.f), x, y);
}

// Carries the vectors across a mirror reflection about the normal n onto
// the continuing ray d: the frame becomes the mirror image of the arriving
// one (x reflected, then made perpendicular to d), right-handed about d
// again, which turns U and V over. The fields keep their components in the
// mirrored frame, so a linear polarisation keeps its direction whatever
// frame it arrived in. Vectors without a frame stay so.
void mirrorFrame(StokesVectors* sv, const Vec3f& n, const Vec3f& d)
{
    const Vec3f zero(0.f, 0.f, 0.f);
    if (sv->axisX == zero)
        return;
    Vec3f x = sv->axisX - n * (2.f * sv->axisX.dot(n));
    x = x - d * d.dot(x);
    const float l = x.length();
    if (!(l > 0.f))
        return;
    x = x * (1.f / l);
    for (StokesVectors::Vector& v : sv->vectors) {
        v.z *= SSVec(-1.f);
        v.w *= SSVec(-1.f);
    }
    sv->axisX = x;
    sv->axisY = Vec3f(d.y * x.z - d.z * x.y, d.z * x.x - d.x * x.z, d.x * x.y - d.y * x.x);
}

} // namespace

const std::vector<std::string>& IdealPolarizerMaterial::presetNames()
{
    static const std::vector<std::string> names = {
        "customPolarizer",     "linearHorizontalPolarizer", "linearVerticalPolarizer", "rotatorPolarizer",
        "linearRotatedPolarizer", "QWPRotatedPolarizer",    "HWPRotatedPolarizer",     "customMuellerMatrix",
        "factor",              "linearRetarder",            "diattenuator"};
    return names;
}

IdealPolarizerMaterial::IdealPolarizerMaterial(const std::string& name, bool reflection)
    : AbstractMaterial(name), m_reflection(reflection)
{
    clearChildStructure();
}

int IdealPolarizerMaterial::matrixByName(const std::string& name)
{
    const auto& names = presetNames();
    const auto it = std::find(names.begin(), names.end(), name);
    matrixPreset.kind = it == names.end() ? int32_t(Factor) : int32_t(it - names.begin());
    return matrixPreset.kind;
}

bool IdealPolarizerMaterial::assignParameter(const std::string& name, const GableTypes::Value& value)
{
    if (name == "value") {
        bool ok = false;
        const std::string text = value.toString(&ok, 0, "\n");
        // A name of no preset is refused, the preset held kept: taken as
        // "factor" (whose F is 0 until set), a misspelled name would render
        // the element black without a word.
        const auto& names = presetNames();
        if (!ok || std::find(names.begin(), names.end(), text) == names.end())
            return false;
        matrixByName(text);
        return true;
    }
    float* field = nullptr;
    MuellerMatrixPreset& p = matrixPreset;
    if (name == "theta")
        field = &p.theta;
    else if (name == "valabs")
        field = &p.valabs;
    else if (name == "phase")
        field = &p.phase;
    else if (name == "px")
        field = &p.px;
    else if (name == "py")
        field = &p.py;
    else if (name == "F")
        field = &p.F;
    else if (name.size() == 3 && name[0] == 'm' && name[1] >= '0' && name[1] <= '3' && name[2] >= '0' &&
             name[2] <= '3')
        field = &p.entries[(name[1] - '0') * 4 + (name[2] - '0')];
    if (!field)
        return false;
    bool ok = false;
    *field = value.toNumber<float>(&ok, 0.f);
    return ok;
}

void IdealPolarizerMaterial::ComputeMatrix(const MuellerMatrixPreset& preset) const
{
    const float theta = preset.theta * degree;
    const float phi = preset.phase * degree;
    const Vec3f x(1.f, 0.f, 0.f), y(0.f, 1.f, 0.f);
    const Vec3f rotated(std::cos(theta), std::sin(theta), 0.f);
    M4 m;
    Vec3f axis = x;
    switch (preset.kind) {
    case CustomPolarizer: {
        const float a = preset.px * preset.px, b = preset.py * preset.py;
        axis = a > b ? x : y;
        m = diattenuator(std::max(a, b), std::min(a, b));
        break;
    }
    case LinearHorizontal:
        m = diattenuator(preset.valabs, 0.f);
        break;
    case LinearVertical:
        axis = y;
        m = diattenuator(preset.valabs, 0.f);
        break;
    case Rotator: {
        const float c = std::cos(theta + theta), s = std::sin(theta + theta);
        m = M4({1.f, 0.f, 0.f, 0.f}, {0.f, c, s, 0.f}, {0.f, -s, c, 0.f}, {0.f, 0.f, 0.f, 1.f});
        break;
    }
    case LinearRotated:
        axis = rotated;
        m = diattenuator(preset.valabs, 0.f);
        break;
    case QuarterWavePlate:
        axis = rotated;
        m = retarder(0.f, 1.f);
        break;
    case HalfWavePlate:
        axis = rotated;
        m = retarder(-1.f, 0.f);
        break;
    case CustomMuellerMatrix:
        for (int i = 0; i < 16; ++i)
            m(i / 4, i % 4) = preset.entries[i];
        break;
    case LinearRetarder:
        m = retarder(std::cos(phi), std::sin(phi));
        break;
    case Diattenuator:
        m = diattenuator(preset.px, preset.py);
        break;
    default: // Factor, and any kind out of range
        m = M4({preset.F, 0.f, 0.f, 0.f}, {0.f, preset.F, 0.f, 0.f}, {0.f, 0.f, preset.F, 0.f},
               {0.f, 0.f, 0.f, preset.F});
        break;
    }
    muellerMatrix = m;
    polarizerAxis = axis;
}

void IdealPolarizerMaterial::prepareMatrix(bool* notPassive, bool* notPure, bool* finite) const
{
    bsdf = nullptr;
    ComputeMatrix(matrixPreset);
    const M4& m = muellerMatrix;
    *finite = true;
    for (int i = 0; i < 16; ++i)
        *finite = *finite && std::isfinite(m(i / 4, i % 4));
    const float bound = matrixPreset.valabs;
    const float first = m(0, 0) + std::sqrt(m(0, 1) * m(0, 1) + m(0, 2) * m(0, 2) + m(0, 3) * m(0, 3));
    *notPassive = first > bound;
    if (!*notPassive) {
        const float second = m(0, 0) + std::sqrt(m(1, 0) * m(1, 0) + m(2, 0) * m(2, 0) + m(3, 0) * m(3, 0));
        *notPassive = second > bound;
    }
    M4 transposed;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            transposed(r, c) = m(c, r);
    M4 product = m;
    product.leftMultiply(transposed);
    const float trace = ((product(1, 1) + product(0, 0)) + product(2, 2)) + product(3, 3);
    *notPure = !(trace == (m(0, 0) * m(0, 0)) * 4.f);
}

void IdealPolarizerMaterial::sampleBrdfPdf(Bounce* bounce, AbstractSampler*) const
{
    const bool eye = bounce->hasFlag(Bounce::EyePath);
    const Vec3f& k = eye ? bounce->kEt : bounce->kLt;
    const Vec3f out = m_reflection ? Vec3f(-k.x, -k.y, k.z) : Vec3f(-k.x, -k.y, -k.z);
    bounce->directionState = ownKind();
    if (eye)
        bounce->setKLt(out);
    else
        bounce->setKEt(out);
}

float IdealPolarizerMaterial::pdf(const Bounce& bounce, bool) const
{
    return bounce.directionState == ownKind() ? 1.f : 0.f;
}

float IdealPolarizerMaterial::decay(const Bounce&, const Vec3f&, bool) const
{
    const float m00 = muellerMatrix(0, 0);
    return m00 < 0.f ? 0.f : (m00 > 1.f ? 1.f : m00);
}

void IdealPolarizerMaterial::multiplyBsdf(StokesVectors* sv, const Bounce& bounce) const
{
    const bool eye = bounce.hasFlag(Bounce::EyePath);
    const Vec3f& d = eye ? bounce.kL : bounce.kE;
    const float c = eye ? bounce.kLt.z : bounce.kEt.z;
    // A continuing direction in the tangent plane carries nothing; dividing
    // by its zero cosine would turn the path's value into NaN.
    if (std::fabs(c) > 0.f)
        sv->scale *= 1.f / std::fabs(c);
    // The reflecting kind hands the vectors to the reflected ray as a
    // mirror does; a frame change alone cannot carry them across, as the
    // arriving frame lies across another ray. Vectors that arrived without
    // a frame take the ray's canonical one.
    if (m_reflection && bounce.directionState == ownKind())
        mirrorFrame(sv, bounce.normal, d);
    Vec3f x, y;
    canonicalFrame(d, &x, &y);
    sv->baseChange(x, y);
    if (bounce.directionState == ownKind()) {
        const Vec3f& a = polarizerAxis;
        const Vec3f axis = bounce.tangent * a.x + bounce.bitangent * a.y + bounce.normal * a.z;
        Vec3f ax, ay;
        frameOf(d, axis, &ax, &ay);
        sv->baseChange(ax, ay);
        // Importance takes the transposed matrix (multiply gives it that),
        // in its own frames: the mirror carries them onto the light's
        // arriving ray as the image of the light's leaving one; straight
        // through they are the light's frames turned over, in which the
        // element's couplings of U and V with I and Q change sign.
        if (eye && !m_reflection) {
            M4 turned = muellerMatrix;
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 4; ++col)
                    if ((r < 2) != (col < 2))
                        turned(r, col) = -turned(r, col);
            sv->multiply(turned);
        } else {
            sv->multiply(muellerMatrix);
        }
    } else {
        sv->setZero(Vec3f(0.f, 0.f, 0.f), Vec3f(0.f, 0.f, 0.f));
    }
    sv->baseChange(x, y);
}

bool IdealPolarizerMaterial::hasZeroTransmission(const Bounce&) const
{
    return m_reflection || matrixPreset.valabs == 0.f;
}

bool IdealPolarizerMaterial::mayHavePassthrough(bool) const
{
    return !m_reflection && matrixPreset.valabs > 0.f;
}

float IdealPolarizerMaterial::passthroughProba(const Bounce&, const Vec3f&) const
{
    return m_reflection ? 0.f : 1.f;
}

bool IdealPolarizerMaterial::prepareCheckedMatrix(const char* who) const
{
    bool notPassive = false, notPure = false, finite = true;
    prepareMatrix(&notPassive, &notPure, &finite);
    if (!finite) {
        GABLE_LOG_ERROR("{}::prepareType : \"{}\" has a Mueller matrix entry that is not a finite number", who, name());
        return false;
    }
    if (notPassive)
        GABLE_LOG_WARN("Mueller Matrix may be not passive !");
    if (notPure)
        GABLE_LOG_WARN("Mueller Matrix may be not pure !");
    return true;
}
