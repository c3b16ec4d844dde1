/*
 * Reads an image into tables once, then evaluates and samples half vectors through them, applying
 * the height scale per call. Each pixel row of a map wider than one column gets an azimuth table,
 * whose integral becomes that row's entry in the cosine table. Sampling therefore draws a cosine,
 * picks one of the two neighbouring rows and draws the azimuth in it, while hpdf maps h back to
 * the map's normal. m_mapWidth also serves as state: 0 means no usable map, 1 no azimuth
 * dependence, more an anisotropic map.
 */
#include "nodes/roughnesses/maproughness.h"

#include <cmath>

#include "nodes/images/abstractimage.h"
#include "nodes/scalarshaders/abstractscalarshader.h"
#include "nodes/scalarshaders/uniformscalarshader.h"
#include "textures/texturedata.h"

namespace {
constexpr double kInvPi = 0.3183098861837907;
constexpr float kSmallestNormal = 1.1754944e-38f;
} // namespace

MapRoughness::MapRoughness(const std::string& name) : DeclaredNode(name)
{
    addChild(AbstractSceneNode::createObject("image", "file", "map"), false);
    addChild(std::make_shared<UniformScalarShader>("zscale", 1.f), false);
}

bool MapRoughness::prepareType(const PrepareData&) const
{
    auto image = getEffectiveChild<AbstractImage>("map");
    m_zscaleShader = scalarChild("zscale");
    if (!m_zscaleShader)
        return false;
    if (!image) {
        // The first preparation released the map; what it built stays.
        if (!m_tablesBuilt) {
            m_mapWidth = m_mapHeight = 0;
        }
        return true;
    }
    const AbstractTextureData* store = image->textureData();
    m_mapWidth = store ? store->width : 0;
    m_mapHeight = store ? store->height : 0;
    m_azimuthDistributions.clear();
    m_cosThetaDistribution = TableDistribution1D();
    m_tablesBuilt = false;
    if (m_mapWidth == 0 || m_mapHeight == 0) {
        m_mapWidth = m_mapHeight = 0;
        return false;
    }
    m_cosThetaDistribution = TableDistribution1D(static_cast<int>(m_mapHeight));
    // One entry more than the width, because the azimuth is periodic: a row p0 p1 p2 is stored as
    // p0 p1 p2 p0, so interpolation runs from the last pixel back to the first.
    if (m_mapWidth > 1)
        m_azimuthDistributions.assign(m_mapHeight, TableDistribution1D(static_cast<int>(m_mapWidth + 1)));
    for (uint32_t y = 0; y < m_mapHeight; ++y) {
        float v;
        if (m_mapWidth == 1) {
            v = store->getChannel(0u, y, 0);
        } else {
            TableDistribution1D& row = m_azimuthDistributions[y];
            for (uint32_t x = 0; x < m_mapWidth; ++x)
                row.appendValue(store->getChannel(x, y, 0));
            row.appendValue(store->getChannel(0u, y, 0));
            v = row.totalImportance();
        }
        m_cosThetaDistribution.appendValue(v);
    }
    // A map without positive total, such as an all-black one, is no error: the width drops to 0
    // and the node acts as flat. The negated test also catches NaN.
    if (!(m_cosThetaDistribution.totalImportance() > 0.f)) {
        m_mapWidth = m_mapHeight = 0;
        m_azimuthDistributions.clear();
        m_cosThetaDistribution = TableDistribution1D();
    } else {
        m_tablesBuilt = true;
    }
    removeChild("map");
    return true;
}

float MapRoughness::heightScale(const ShaderContext& ctx) const { return std::fabs(m_zscaleShader->value(ctx)); }

bool MapRoughness::isFlatSpecular(const ShaderContext& ctx) const
{
    // These cases match the fallbacks below, where hpdf returns 0 and sampleHpdf returns the
    // normal.
    if (m_zscaleShader && m_zscaleShader->value(ctx) == 0.f)
        return true;
    return m_mapWidth == 0;
}

float MapRoughness::valueG(float c) const
{
    if (m_mapWidth == 0)
        return 0.f;
    return static_cast<float>(double(m_cosThetaDistribution.pdf(c)) * (0.5 * kInvPi));
}

float MapRoughness::valueG(float phiN, float c) const
{
    if (m_mapWidth <= 1)
        return valueG(c);
    float t = 0.f;
    const unsigned i = m_cosThetaDistribution.segmentIndex(c, &t);
    // On the last row there is no upper neighbour, so the row is paired with itself.
    const unsigned j = i + 1 < m_mapHeight ? i + 1 : m_mapHeight - 1;
    const float i0 = m_azimuthDistributions[i].totalImportance();
    const float i1 = m_azimuthDistributions[j].totalImportance();
    const float f = (1.f - t) * i0 + t * i1;
    if (std::fabs(f) < kSmallestNormal)
        return 0.f;
    // The weight of row j follows its integral as well as the position t. With t = 0.25, i0 = 1
    // and i1 = 3, f is 1.5 and share is 0.5. sampleHpdf chooses rows by the same share, and the
    // two must stay equal for hpdf to describe the samples.
    const float share = t * i1 / f;
    return ((1.f - share) * m_azimuthDistributions[i].pdf(phiN) + share * m_azimuthDistributions[j].pdf(phiN)) *
           m_cosThetaDistribution.pdf(c) * 0.15915494f;
}

float MapRoughness::hpdf(const Vec3f& h, float angle, const ShaderContext& ctx) const
{
    if (m_mapWidth == 0 || !m_zscaleShader)
        return 0.f;
    const float a = heightScale(ctx);
    if (a == 0.f)
        return 0.f;
    const float c = h.z;
    // d is the squared length of (h.x, h.y, a h.z) for a unit h, and cm the cosine after
    // normalizing. For a = 2 and c = 0.6, d = 2.08 and cm = 0.832.
    const float d = std::fma(std::fma(a, a, -1.f), c * c, 1.f);
    const float cm = static_cast<float>(double(a) * double(c) / std::sqrt(double(d)));
    float g;
    if (m_mapWidth == 1) {
        g = valueG(cm);
    } else {
        // Azimuth in units of pi, wrapped to the map's period: -pi/2 gives -0.5, which becomes
        // 0.5.
        float phiN = static_cast<float>((std::atan2(double(h.y), double(h.x)) - double(angle)) * kInvPi);
        phiN -= std::floor(phiN);
        g = valueG(phiN, cm);
    }
    // a / d^1.5 is the ratio of solid angles between the map's normal and h; without it the
    // density would not match the sampler.
    return static_cast<float>(double(g) * double(a) / (double(d) * std::sqrt(double(d))));
}

AbstractRoughness::Vec3f MapRoughness::sampleHpdf(float u, float v, float w, const ShaderContext& ctx) const
{
    if (m_mapWidth == 0 || !m_zscaleShader)
        return Vec3f(0.f, 0.f, 1.f);
    const float a = heightScale(ctx);
    if (a == 0.f)
        return Vec3f(0.f, 0.f, 1.f);
    float pdf = 0.f, t = 0.f;
    unsigned i = 0;
    const float c = m_cosThetaDistribution.sampleBilinear(v, &pdf, &i, &t);
    // Inverse of the mapping in hpdf: with a = 2, a map cosine of 0.832 gives q = 1.923 and hz =
    // 0.6 again.
    const float q = std::fma(a, a, c * c * (1.f - a * a));
    const float hz = static_cast<float>(double(c) / std::sqrt(double(q)));
    float phi;
    if (m_mapWidth == 1) {
        phi = u * 6.2831855f;
    } else {
        const unsigned j = i + 1 < m_mapHeight ? i + 1 : m_mapHeight - 1;
        const float i0 = m_azimuthDistributions[i].totalImportance();
        const float i1 = m_azimuthDistributions[j].totalImportance();
        const float share = t * i1 / ((1.f - t) * i0 + t * i1);
        const TableDistribution1D* row;
        float up;
        // One number picks the row and is then stretched back to [0, 1]: for share = 0.5, u = 0.75
        // takes row i with up = 0.5, and u = 0.2 takes row j with up = 0.4. Testing share for 0
        // and NaN keeps u / share from dividing by zero when u is 0 too, or when both rows are
        // black.
        if (u > share || share == 0.f || !(share == share)) {
            row = &m_azimuthDistributions[i];
            up = share > 0.f && share < 1.f ? (u - share) / (1.f - share) : u;
        } else {
            row = &m_azimuthDistributions[j];
            up = u / share;
        }
        // A row covers half a turn, so up also chooses the half: up = 0.7 gives g = 1.4, hh = 1
        // and 0.4 left for the row. The cap on hh handles up = 1, where the floor would be 2.
        const float g = 2.f * up;
        float hh = std::floor(g);
        if (hh > 1.f)
            hh = 1.f;
        float sp = 0.f, sf = 0.f;
        unsigned ss = 0;
        const float s = row->sampleBilinear(g - hh, &sp, &ss, &sf);
        phi = (s + hh) * 3.1415927f;
    }
    phi += w;
    const float r2 = 1.f - hz * hz;
    const float r = r2 > 0.f ? std::sqrt(r2) : 0.f;
    return Vec3f(r * std::cos(phi), r * std::sin(phi), hz);
}
