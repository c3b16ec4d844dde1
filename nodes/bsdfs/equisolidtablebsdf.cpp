/*
 * Scatters light by tabulated images, where an image is a grid of square sub-images: one row per
 * polar step of the known direction, one column per stored azimuth, and in each sub-image the
 * values over the other direction's hemisphere. prepareTextureDatas cuts the images into
 * distributions and, for rendering, builds a draw table for each; prepareType then adds the
 * albedos that weigh them. Evaluation, density and sampling blend the same grid neighbours found
 * by neighbours(), so a change to one of the three has to be matched in the others. Until
 * preparation has filled the grid directions, evaluation gives zero and sampling absorbs.
 */
#include "nodes/bsdfs/equisolidtablebsdf.h"

#include <algorithm>
#include <cmath>

#include "core/imagebuffer.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "nodes/bsdfs/azimuthframe.h"
#include "nodes/bsdfs/drawchoices.h"
#include "gableio/gablereader.h"
#include "gableio/gablewriter.h"
#include "gabletypes/color.h"
#include "gabletypes/gablelog.h"
#include "nodes/images/abstractimage.h"
#include "nodes/spectra/abstractspectrum.h"
#include "textures/texturedata.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

// A texture store seen as the image a sphere-map distribution reads; it
// keeps the store alive as long as a distribution may read it.
class EquisolidTableBsdf::TextureView : public SphereMapImage
{
public:
    explicit TextureView(std::shared_ptr<const AbstractTextureData> t) : m_t(std::move(t)) {}

    unsigned width() const override { return m_t->width; }
    unsigned height() const override { return m_t->height; }
    float getImportance(unsigned x, unsigned y) const override { return m_t->getImportance(x, y); }
    float getImportance(const BilinearCoords& c) const override { return m_t->getImportance(convert(c)); }
    SSVec getPackedSpectrum(const BilinearCoords& c, unsigned code, unsigned kind) const override
    {
        return m_t->getPackedSpectrum(convert(c), code, int(kind));
    }
    void accumulate(std::vector<double>& sums, unsigned x, unsigned y, double weight) const override
    {
        m_t->accumulate(&sums, x, y, float(weight));
    }
    float accumulatedDecay(const std::vector<double>& s) const override { return m_t->accumulatedDecay(s); }
    float accumulatedImportance(const std::vector<double>& s) const override { return m_t->accumulatedImportance(s); }
    float accumulatedPower(const std::vector<double>& s) const override { return m_t->accumulatedPower(s); }
    float accumulatedLuminousPower(const std::vector<double>& s) const override
    {
        return m_t->accumulatedLuminousPower(s);
    }

private:
    // The two coordinate structs are unrelated types with the same fields, so they are copied one
    // by one. Both corner indices and both weights are needed on each axis.
    static AbstractTextureData::BilinearCoords convert(const BilinearCoords& c)
    {
        AbstractTextureData::BilinearCoords r;
        r.x0 = c.x0;
        r.x1 = c.x1;
        r.y0 = c.y0;
        r.y1 = c.y1;
        r.wx0 = c.wx0;
        r.wx1 = c.wx1;
        r.wy0 = c.wy0;
        r.wy1 = c.wy1;
        return r;
    }
    std::shared_ptr<const AbstractTextureData> m_t;
};

namespace {

// The position in this list is the slot number used throughout: the member arrays, the size
// messages and the build calls of the preparation all rely on this order.
const char* const kImageNames[6] = {"r1", "r2", "t1", "t2", "t1a", "t2a"};

// Exact match of the name; -1 tells the caller that the image belongs to no slot.
int imageSlot(const std::string& name)
{
    for (int i = 0; i < 6; ++i)
        if (name == kImageNames[i])
            return i;
    return -1;
}

using AzimuthFrame::into;
using AzimuthFrame::outOf;

// With a vector of signs this mirrors a direction. As the signs are 1 or -1 it undoes itself, so
// the same call takes a direction into a stored azimuth column and back out again.
Vec3f times(const Vec3f& a, const Vec3f& s) { return Vec3f(a.x * s.x, a.y * s.y, a.z * s.z); }

// 1 / (H . B), at most 1 once H . B exceeds 1; a pair whose half vector does
// not face B (two grazing directions facing each other, rounding) weighs 0.
float halfwayFactor(const Vec3f& H, const Vec3f& B)
{
    const float hb = H.dot(B);
    if (hb > 1.f)
        return 1.f;
    return hb > 0.f ? 1.f / hb : 0.f;
}

// O.z / B.z when positive; 0 for a B in the surface plane.
float cosineRatio(float oz, float bz)
{
    if (bz == 0.f)
        return 0.f;
    // A negative ratio means that the two directions lie on opposite sides of the surface; that
    // and NaN both end as 0.
    const float r = oz / bz;
    return r > 0.f ? r : 0.f;
}

// Draws after a map's values times the cosine: a table over the map's
// hemisphere of about one ring per texel across (rings evenly spaced in
// polar angle), holding the map's importance at its nodes. Empty (no ring)
// for a map without sampling data.
Hsdf cosineDrawOf(const SphereMapDistribution& map)
{
    if (!map.data || map.rows.empty())
        return Hsdf();
    // The ring count follows the longer side of the sub-image within 9 to 91, with twice as many
    // cells around. A 64 by 64 sub-image gives 64 rings of 128 cells, a 256 by 256 one is held at
    // 91 rings of 182.
    const unsigned rings = unsigned(std::clamp(std::max(map.width, map.height), 9, 91));
    Hsdf table(1, std::vector<unsigned>(rings, 2 * rings), 1, Hsdf::cosineRingPositions(rings));
    for (unsigned r = 0; r < rings; ++r)
        for (unsigned c = 0; c < 2 * rings; ++c) {
            const GableMath::Vec2<float> uv = map.tangentSpaceToUv(table.getKt(r, c), nullptr);
            // Nodes whose direction falls outside the image count as black. The next step also
            // turns negative and non-finite values into 0, so that one bad texel cannot spoil the
            // sums the draw is made from.
            const float v = SphereMapDistribution::onImage(uv) ? map.data->getImportance(map.bilinearCoords(uv)) : 0.f;
            table.setValue(std::isfinite(v) ? std::max(v, 0.f) : 0.f, r, c, 0);
        }
    // A table that cannot be prepared is returned as an empty one, which drawFrom and drawPdf
    // recognise by its ring count of 0.
    if (!table.prepare({}, true))
        return Hsdf();
    return table;
}

// A direction (z >= 0) drawn from a map's draw table with the choices of
// the draw, (0, 0, 0) where it has none. Two numbers of the sampler either
// way.
Vec3f drawFrom(const Hsdf& table, AbstractSampler* sampler, DrawChoices& choices)
{
    if (table.ringCount == 0) {
        double unused[2];
        // The two numbers are taken and thrown away so that what is drawn later keeps its place in
        // the sample vector.
        sampler->nextNumbers(unused, 2);
        return Vec3f(0.f, 0.f, 0.f);
    }
    return table.sampleDirection(sampler, choices);
}

// The density of drawFrom.
float drawPdf(const Hsdf& table, const Vec3f& L)
{
    if (table.ringCount == 0 || L.z < 0.f)
        return 0.f;
    // A table without any importance is given the uniform density of the hemisphere, 1 / (2 pi).
    return table.totalImportance > 0.f ? table.pdf(L) : 0.15915494f;
}

} // namespace

EquisolidTableBsdf::EquisolidTableBsdf(const std::string& name) : DeclaredNode(name)
{
    addChildList("image", "");
}

void EquisolidTableBsdf::declareParameters(Declaration& d)
{
    // The same ranges are tested again when a scene is read and when the node is prepared, because
    // a capture sets these members directly. A changed limit has to be changed in those places
    // too.
    d.customValue(Parameter(Parameter::Integer_t{}, "numthetai", 64, 1, maxGridSize),
                  [](const EquisolidTableBsdf& n, Parameter& p) { p.assignInt(n.numThetaI); },
                  ownRules<EquisolidTableBsdf>("numthetai"));
    d.customValue(Parameter(Parameter::Integer_t{}, "numphii", 1, 1, maxGridSize),
                  [](const EquisolidTableBsdf& n, Parameter& p) { p.assignInt(n.numPhiI); },
                  ownRules<EquisolidTableBsdf>("numphii"));
    d.customValue(Parameter(Parameter::Integer_t{}, "aniso_sym", 0, 0, 2),
                  [](const EquisolidTableBsdf& n, Parameter& p) { p.assignInt(n.anisoSym); },
                  ownRules<EquisolidTableBsdf>("aniso_sym"));
    d.customValue(Parameter(Parameter::Bool_t{}, "kh_corr", false),
                  [](const EquisolidTableBsdf& n, Parameter& p) { p.assignBool(n.khCorr); },
                  ownRules<EquisolidTableBsdf>("kh_corr"));
}

bool EquisolidTableBsdf::assignParameter(const std::string& name, const Value& value)
{
    // Stays false for a name that is none of the four, which tells the caller that nothing was
    // assigned.
    bool ok = false;
    if (name == "numthetai")
        numThetaI = value.toNumber<int>(&ok, 0);
    else if (name == "numphii")
        numPhiI = value.toNumber<int>(&ok, 0);
    else if (name == "aniso_sym")
        anisoSym = value.toNumber<int>(&ok, 0);
    else if (name == "kh_corr")
        khCorr = value.toBool(&ok);
    return ok;
}

int32_t EquisolidTableBsdf::getNumIncidentPhi() const
{
    if (numPhiI < 2 || anisoSym <= 0)
        return numPhiI;
    if (anisoSym > 2)
        return 0; // not a symmetry this table knows
    // With a symmetry, the stored columns cover a half or a quarter turn including both of its
    // ends, so n columns make n - 1 intervals. Five columns give 4 << 1 = 8 bins over the full
    // turn for symmetry 1 and 4 << 2 = 16 for symmetry 2. Without a symmetry, the columns
    // themselves are the bins of the full turn.
    return (numPhiI - 1) << anisoSym;
}

// ---------------------------------------------------------------------------
// Scene documents

std::array<EquisolidTableBsdf::TexturePtr, 6> EquisolidTableBsdf::effectiveImages() const
{
    // Starts from the textures already held, such as those of a capture, and lets a child image
    // replace the one in its slot. A child that fails to load leaves the held texture in place.
    // The members themselves are not changed, so a scene can be written without preparing the
    // node.
    std::array<TexturePtr, 6> images{r1, r2, t1, t2, t1a, t2a};
    for (const AbstractImage* image : getEffectiveChildPtrList<AbstractImage const>()) {
        const int slot = imageSlot(image->name());
        if (slot < 0)
            continue;
        if (TexturePtr t = image->loadTextureData())
            images[size_t(slot)] = t;
    }
    return images;
}

void EquisolidTableBsdf::writeToSceneInternal(GableIO::Writer* writer) const
{
    writer->addAttribute("numthetai", Value(int(numThetaI)));
    writer->addAttribute("numphii", Value(int(numPhiI)));
    writer->addAttribute("aniso_sym", Value(int(anisoSym)));
    writer->addAttribute("kh_corr", Value(khCorr));

    // The image children count as the tables they name, as preparation
    // takes them. An image that preparation would make from another one is
    // left out; every other one is written, also without r1 or t1 (a side-2
    // table alone is a table of its own).
    const auto [R1, R2, T1, T2, T1A, T2A] = effectiveImages();
    auto write = [&](const TexturePtr& image, const char* name) {
        if (image)
            image->writeInlineImage(writer, name);
    };
    write(R1, "r1");
    // Leaving out r2 when it is the same texture as r1 loses nothing: preparation shares the first
    // side's maps with the second when r2 is absent. The same holds for t2 and t1.
    if (R2 != R1)
        write(R2, "r2");
    write(T1, "t1");
    if (T2 != T1)
        write(T2, "t2");
    // The adjoint tables fall back crosswise: t1a serves known directions below the surface and is
    // replaced by t2, while t2a serves those above and is replaced by t1. Hence the comparison
    // with the other side's texture.
    if (!T2 || T1A != T2)
        write(T1A, "t1a");
    if (T2A != T1)
        write(T2A, "t2a");
}

bool EquisolidTableBsdf::readFromScene(GableIO::Reader* reader)
{
    if (!reader)
        return false;
    const GableIO::Attributes& attributes = reader->attributes();
    numThetaI = attributes.value("numthetai").toNumber<int>(nullptr, 0);
    numPhiI = attributes.value("numphii").toNumber<int>(nullptr, 0);
    anisoSym = attributes.value("aniso_sym").toNumber<int>(nullptr, 0);
    khCorr = attributes.value("kh_corr").toBool(nullptr);
    // Checked before an image is read, so a document with an impossible grid is refused at once.
    if (numThetaI < 1 || numThetaI > maxGridSize || numPhiI < 1 || numPhiI > maxGridSize || anisoSym < 0 ||
        anisoSym > 2) {
        reader->raiseError("Wrong bsdf size parameters");
        return false;
    }
    for (;;) {
        if (reader->hasError())
            return false;
        if (reader->atEnd()) {
            reader->raiseError("Unexpected end of Lyric Format data");
            return false;
        }
        reader->readNext();
        // The first end element met here is taken as the end of this BSDF, which relies on
        // readNodeFromScene having consumed the end of the image it read.
        if (reader->isEndElement())
            return !reader->hasError();
        if (!reader->isStartElement())
            continue;
        const std::string element = reader->name();
        if (element != "image") {
            reader->raiseError("Unexpected %s", element.c_str());
            return false;
        }
        const AbstractSceneNode::Ptr node = AbstractSceneNode::readNodeFromScene(reader);
        const auto image = std::dynamic_pointer_cast<AbstractImage>(node);
        if (!image)
            continue;
        const int slot = imageSlot(image->name());
        if (slot < 0) {
            reader->raiseError("Wrong texdata name");
            return false;
        }
        // Pointers to the members in the order of kImageNames, so that the slot number picks the
        // member to fill.
        TexturePtr* members[6] = {&r1, &r2, &t1, &t2, &t1a, &t2a};
        *members[slot] = image->loadTextureData();
    }
}

// ---------------------------------------------------------------------------
// Preparation

bool EquisolidTableBsdf::prepareTextureDatas(const PrepareData& data, bool buildSampling) const
{
    // The members are written from this const method: a named child image takes the place of
    // whatever texture the slot held, including one from a capture.
    TexturePtr* members[6] = {&r1, &r2, &t1, &t2, &t1a, &t2a};
    for (const AbstractImage* image : getEffectiveChildPtrList<AbstractImage const>()) {
        const int slot = imageSlot(image->name());
        if (slot < 0) {
            GABLE_LOG_WARN("Image must be named (r1,r2,t1,t2,t1a ort2a) received: {} ", image->name());
            continue;
        }
        *members[slot] = image->loadTextureData();
    }
    for (TexturePtr* image : members)
        if (*image && !(*image)->prepare(data))
            return false;

    // A table for the second side or an adjoint one is not enough here, because the fallbacks
    // below start from r1 and t1.
    if (!r1 && !t1) {
        GABLE_LOG_ERROR("BSDF Capture instrument must either have reflection or transmission data");
        return false;
    }
    // Sizes from a host or a capture are not range-checked where they are
    // set; a negative or huge grid must not size the tables below.
    if (numThetaI < 1 || numPhiI < 1 || numThetaI > maxGridSize || numPhiI > maxGridSize || anisoSym < 0 ||
        anisoSym > 2) {
        GABLE_LOG_ERROR("Wrong bsdf grid size");
        return false;
    }

    static const char* const sizeErrors[6] = {"Invalid R1 BSDF image size",         "Invalid R2 BSDF image size",
                                              "Invalid T1 BSDF image size",         "Invalid T2 BSDF image size",
                                              "Invalid T1 Adjoint BSDF image size", "Invalid T2 Adjoint BSDF image size"};
    std::array<uint32_t, 6> sub{};
    for (int k = 0; k < 6; ++k) {
        const TexturePtr& image = *members[k];
        if (!image)
            continue;
        // Side of one square sub-image in texels, found per slot, so the six images may differ in
        // resolution. With 4 columns and 8 rows, an image 256 wide has sub-images of 64 and must
        // be 512 high. The products are compared in 64 bits so that they cannot wrap around to a
        // matching size.
        sub[size_t(k)] = image->width / uint32_t(numPhiI);
        if (sub[size_t(k)] == 0 || uint64_t(numPhiI) * sub[size_t(k)] != image->width ||
            uint64_t(numThetaI) * sub[size_t(k)] != image->height) {
            GABLE_LOG_ERROR("{}", sizeErrors[k]);
            return false;
        }
    }

    // Azimuth bins.
    const int32_t N = getNumIncidentPhi();
    // Number of azimuth bins over the full turn. The two tables filled next say, for each bin,
    // which stored column holds it and which mirroring leads there.
    numPhiFull = N;
    storedPhiIndex.assign(size_t(N), 0);
    phiSigns.assign(size_t(N), Vec3f(1.f, 1.f, 1.f));
    for (int32_t b = 0; b < N; ++b) {
        int32_t index = b;
        Vec3f sign(1.f, 1.f, 1.f);
        if (N != 1 && anisoSym > 0) {
            // Bins of the second half turn are mirrored in y onto the first. With N = 8 and
            // symmetry 1, bin 5 (225 degrees) becomes column 3 (135 degrees).
            if (b >= N / 2) {
                sign.y = -1.f;
                index = N - b;
            }
            // Symmetry 2 also mirrors in x, after the fold in y, which leaves columns 0 to N / 4.
            // With N = 16, bin 10 (225 degrees) first becomes 6 (135 degrees), then (24 - 6) % 16
            // = 2 (45 degrees), and both signs are -1. The order matters, since this test works on
            // the already folded index.
            if (anisoSym != 1 && N / 4 <= index && index < (3 * N) / 4) {
                sign.x = -1.f;
                index = ((3 * N) / 2 - index) % N;
            }
        }
        storedPhiIndex[size_t(b)] = index;
        phiSigns[size_t(b)] = sign;
    }

    // Grid directions. A single polar row stands for the normal.
    const size_t count = size_t(2) * size_t(numThetaI) * size_t(numPhiI);
    // The first half of this array holds directions above the surface, the second half the same
    // ones below it. The maps, the draw tables and the albedos are indexed alike.
    incidentDirections.assign(count, Vec3f(0.f, 0.f, 1.f));
    for (int32_t i = 0; i < numThetaI; ++i) {
        // Rows are evenly spaced in the cosine, from the horizon at row 0 to the normal at the
        // last row: five rows stand at 0, 0.25, 0.5, 0.75 and 1. neighbours() inverts this spacing
        // and must change with it.
        const float c = numThetaI > 1 ? float(i) / float(numThetaI - 1) : 1.f;
        const float s = std::sqrt(std::max(0.f, 1.f - c * c));
        for (int32_t j = 0; j < numPhiI; ++j) {
            // Divided by the bins of the full turn and not by the stored columns, as these may
            // cover just a part of it.
            const float phi = float(j) * 6.2831855f / float(N);
            const size_t f = size_t(i) * size_t(numPhiI) + size_t(j);
            const size_t k = size_t(numThetaI + i) * size_t(numPhiI) + size_t(j);
            incidentDirections[f] = Vec3f(s * std::cos(phi), s * std::sin(phi), c);
            incidentDirections[k] = Vec3f(s * std::cos(phi), s * std::sin(phi), -c);
        }
    }

    // Distributions, from empty tables: entries an absent image leaves
    // alone must not keep what an earlier preparation put there.
    for (int k = 0; k < 6; ++k)
        m_views[size_t(k)] = *members[k] ? std::make_shared<const TextureView>(*members[k]) : nullptr;
    // The old maps refer to views that were replaced just above, so they must go before anything
    // reads them.
    reflectionMaps.clear();
    transmissionMaps.clear();
    adjointTransmissionMaps.clear();
    reflectionMaps.resize(count);
    transmissionMaps.resize(count);
    adjointTransmissionMaps.resize(count);
    auto build = [&](SphereMapDistribution& d, int slot, int32_t i, int32_t j) {
        const int s = int(sub[size_t(slot)]);
        // The distribution gets a plain pointer to the view, which is why the views are kept as
        // members next to the maps. Azimuth column j moves the sub-image in x and polar row i
        // moves it in y.
        d.build(m_views[size_t(slot)].get(), SphereMapDistribution::Orthographic, 1.5707964f, j * s, i * s, s, s,
                buildSampling);
    };
    for (int32_t i = 0; i < numThetaI; ++i)
        for (int32_t j = 0; j < numPhiI; ++j) {
            const size_t f = size_t(i) * size_t(numPhiI) + size_t(j);
            const size_t k = size_t(numThetaI + i) * size_t(numPhiI) + size_t(j);
            if (r1)
                build(reflectionMaps[f], 0, i, j);
            // Without a table of its own, the second side repeats the first side's map for the
            // same row and column.
            if (r2)
                build(reflectionMaps[k], 1, i, j);
            else
                reflectionMaps[k] = reflectionMaps[f];
            if (t1)
                build(transmissionMaps[f], 2, i, j);
            if (t2)
                build(transmissionMaps[k], 3, i, j);
            else
                transmissionMaps[k] = transmissionMaps[f];
            // Comes after the transmission maps of this cell, because the fallback copies them.
            // t1a fills the lower half of the index range and t2a the upper half.
            if (t1a)
                build(adjointTransmissionMaps[k], 4, i, j);
            else
                adjointTransmissionMaps[k] = transmissionMaps[k];
            if (t2a)
                build(adjointTransmissionMaps[f], 5, i, j);
            else
                adjointTransmissionMaps[f] = transmissionMaps[f];
        }

    // Left empty when no sampling is wanted. pdf and samplePdf notice it by the differing sizes
    // and then return 0 or absorb.
    reflectionDraws.clear();
    transmissionDraws.clear();
    adjointTransmissionDraws.clear();
    if (buildSampling) {
        reflectionDraws.resize(count);
        transmissionDraws.resize(count);
        adjointTransmissionDraws.resize(count);
        for (size_t k = 0; k < count; ++k) {
            reflectionDraws[k] = cosineDrawOf(reflectionMaps[k]);
            transmissionDraws[k] = cosineDrawOf(transmissionMaps[k]);
            adjointTransmissionDraws[k] = cosineDrawOf(adjointTransmissionMaps[k]);
        }
    }

    // Linear sRGB weights of the reference packet's eight wavelengths.
    const uint32_t reference = (1u << 28) - 1u;
    const auto& X = data.commonSpectrum(0);
    const auto& Y = data.commonSpectrum(1);
    const auto& Z = data.commonSpectrum(2);
    // Remain zero when one of the three common spectra is missing, and getRgbValue then returns
    // black.
    redWeights = greenWeights = blueWeights = SSVec(0.f);
    if (X && Y && Z) {
        SSVec x = X->packedValues(reference), y = Y->packedValues(reference), z = Z->packedValues(reference);
        const float sx = x.sum(), sy = y.sum(), sz = z.sum();
        // Scales the three curves so that a constant spectrum of 1 gives the D65 white point, X =
        // 0.9505, Y = 1, Z = 1.089, and therefore an RGB of about (1, 1, 1) after the matrix. A
        // curve that sums to 0 is dropped instead of divided by.
        x = x * (sx != 0.f ? 0.9505f / sx : 0.f);
        y = y * (sy != 0.f ? 1.f / sy : 0.f);
        z = z * (sz != 0.f ? 1.089f / sz : 0.f);
        const GableMath::Mat3<float> M = GableTypes::matrixXYZtoRGB(GableTypes::ColorSpaceSRGB);
        redWeights = x * M(0, 0) + y * M(0, 1) + z * M(0, 2);
        greenWeights = x * M(1, 0) + y * M(1, 1) + z * M(1, 2);
        blueWeights = x * M(2, 0) + y * M(2, 1) + z * M(2, 2);
    }
    return true;
}

bool EquisolidTableBsdf::setFromCapture(const CaptureLayout& layout, const ImageBuffer& capture)
{
    // Emptied first, so that a capture refused further down leaves a node that evaluates to zero
    // and does not mix new grid sizes with old maps.
    incidentDirections.clear();
    if (capture.channelCount() == 0 || capture.dummy) {
        GABLE_LOG_ERROR("Wrong buffer");
        return false;
    }
    numThetaI = layout.polarSteps;
    numPhiI = layout.storedIncidentPhi;
    anisoSym = layout.symmetry;
    khCorr = layout.renderingIntent;
    const int rho = layout.reflection, tau = layout.transmission;
    // Each count is the number of sides captured, 0 to 2, and at least one of the two must be
    // present.
    if (rho + tau == 0 || rho < 0 || tau < 0 || rho > 2 || tau > 2) {
        GABLE_LOG_ERROR("BSDF Capture instrument must either have reflection or transmission enabled");
        return false;
    }
    // In 64 bits, and only for a grid that can index the result at all.
    const int64_t W = int64_t(numPhiI) * int64_t(layout.subImageSize);
    // The blocks stand side by side, each as wide as one row of sub-images. Transmission takes tau
    // * tau of them: none, t1 alone, or t1, t2, t1a and t2a. Two-sided reflection with two-sided
    // transmission thus needs 2 + 4 = 6 blocks.
    if (layout.subImageSize < 1 || numPhiI < 1 || numThetaI < 1 || int64_t(capture.width) != W * (rho + tau * tau) ||
        int64_t(capture.height) != int64_t(layout.subImageSize) * numThetaI) {
        GABLE_LOG_ERROR("Wrong buffer size");
        return false;
    }
    // Textures of an earlier capture are dropped, as a leftover one would be used where the
    // fallback to the first side is due.
    r1 = r2 = t1 = t2 = t1a = t2a = nullptr;
    const int w = int(W), h = capture.height;
    auto block = [&](int64_t index) { return AbstractTextureData::fromImageBuffer(capture, int(index * W), 0, w, h); };
    if (rho >= 1)
        r1 = block(0);
    if (rho == 2)
        r2 = block(1);
    if (tau >= 1)
        t1 = block(rho);
    if (tau == 2) {
        t2 = block(rho + 1);
        t1a = block(rho + 2);
        t2a = block(rho + 3);
    }
    // Catches a conversion that gave no texture although the layout announced one.
    if (!r1 && !t1) {
        GABLE_LOG_ERROR("Unsupported channels in captured BSDF");
        return false;
    }
    // The capture has no scene around it, so a preparation context is made here for wavelengths
    // from 380 to 780 nm.
    const std::unique_ptr<PrepareData> context = PrepareData::prepareNode(3.8e-7f, 7.8e-7f);
    // Prepared for evaluation without draw tables: values can be read from the node, but drawing a
    // direction needs prepareType.
    return prepareTextureDatas(*context, false);
}

bool EquisolidTableBsdf::prepareType(const PrepareData& data) const
{
    if (!prepareTextureDatas(data, true))
        return false;
    const size_t count = incidentDirections.size();
    // Reset in full on each preparation. pdf, samplePdf and decay take an empty albedo table as
    // the sign that this step has not been done.
    totalAlbedo.assign(count, 0.f);
    adjointTotalAlbedo.assign(count, 0.f);
    reflectionAlbedo.assign(count, 0.f);
    transmissionAlbedo.assign(count, 0.f);
    adjointTransmissionAlbedo.assign(count, 0.f);
    for (size_t k = 0; k < count; ++k) {
        const float R = reflectionMaps[k].integratedImportance;
        const float T = transmissionMaps[k].integratedImportance;
        const float A = adjointTransmissionMaps[k].integratedImportance;
        // Reflection and transmission are summed because a draw first chooses between them. The
        // adjoint total pairs the same reflection with the adjoint transmission and serves eye
        // paths.
        totalAlbedo[k] = R + T;
        adjointTotalAlbedo[k] = R + A;
        reflectionAlbedo[k] = R;
        transmissionAlbedo[k] = T;
        adjointTransmissionAlbedo[k] = A;
    }
    float best = 0.f;
    size_t at = count;
    for (size_t k = 0; k < count; ++k)
        if (totalAlbedo[k] > best) {
            best = totalAlbedo[k];
            at = k;
        }
    // No total was above 0, so there is no direction to report.
    if (at == count) {
        GABLE_LOG_INFO("BRDF Material {} has estimated max albedo of {:f}", name(), 0.f);
    } else if (best > 1.02f) {
        const Vec3f& d = incidentDirections[at];
        const float theta = std::acos(std::clamp(d.z, -1.f, 1.f)) * 57.29578f;
        const float phi = std::atan2(d.y, d.x) * 57.29578f;
        // A warning and not a failure: the tables are used as they are, and decay caps what it
        // reports at 1.
        GABLE_LOG_WARN("BRDF Material {} seems to be non energy conserving : theta_i={:f} phi_i={:f} albedo={:f}",
                       name(), theta, phi, best);
    } else {
        GABLE_LOG_INFO("BRDF Material {} has estimated max albedo of {:f}", name(), best);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Evaluation

Vec3f EquisolidTableBsdf::halfwayVector(const Vec3f& a, const Vec3f& b)
{
    // For directions on opposite sides, a is first mirrored through the surface, so the result
    // lies on b's side. Straight transmission from (0, 0, 1) to (0, 0, -1) gives (0, 0, -2),
    // normalised to (0, 0, -1).
    Vec3f h(a.x + b.x, a.y + b.y, a.z * b.z > 0.f ? a.z + b.z : b.z - a.z);
    const float l = h.length();
    // Two opposite directions in the surface plane add up to zero. The vector is then left at
    // zero, and halfwayFactor gives such a pair no weight.
    if (l > 0.f)
        h = Vec3f(h.x / l, h.y / l, h.z / l);
    return h;
}

// Inverse of halfwayVector: given one direction and the half vector, it returns the other by
// reflecting v about h. When the two lie on opposite sides, v is mirrored through the surface
// first, so the result is on h's side again: v = (0, 0, 1) and h = (0, 0, -1) give (0, 0, -1).
Vec3f EquisolidTableBsdf::scatteredVector(const Vec3f& v, const Vec3f& h)
{
    float c = v.x * h.x + v.y * h.y;
    if (v.z * h.z > 0.f) {
        c += v.z * h.z;
        return Vec3f(2.f * c * h.x - v.x, 2.f * c * h.y - v.y, 2.f * c * h.z - v.z);
    }
    c -= v.z * h.z;
    return Vec3f(2.f * c * h.x - v.x, 2.f * c * h.y - v.y, 2.f * c * h.z + v.z);
}

// Finds the grid cells around P with weights that sum to 1: linear in the cosine between two rows
// and, for an anisotropic table, linear in azimuth between two bins.
void EquisolidTableBsdf::neighbours(const Vec3f& P, bool side2, Neighbours* out) const
{
    *out = Neighbours();
    if (numThetaI < 1 || incidentDirections.empty())
        return;
    const int32_t last = numThetaI - 1;
    // Position in rows, from |z|. With five rows and |z| = 0.6 this is 2.4, hence rows 2 and 3
    // with weights 0.6 and 0.4. On a grid row, both indices are the same and the second weight is
    // 0.
    const float u = float(last) * std::min(std::fabs(P.z), 1.f);
    const float fu = std::floor(u);
    // A direction that is not a number lands on row 0.
    const int32_t i0 = u >= 0.f ? std::clamp(int32_t(fu), 0, last) : 0;
    const int32_t i1 = u >= 0.f ? std::clamp(int32_t(std::ceil(u)), 0, last) : 0;
    const float w0 = std::clamp(1.f - (u - float(i0)), 0.f, 1.f);
    const float w1 = 1.f - w0;
    const int32_t rowOffset = side2 ? numThetaI : 0;
    const uint32_t rows[2] = {uint32_t(i0 + rowOffset), uint32_t(i1 + rowOffset)};
    const float rowWeights[2] = {w0, w1};

    // The azimuth plays no part here; the callers turn the other direction into P's azimuth frame
    // instead. Just the first column of each row is read.
    if (isotropic()) {
        out->count = 2;
        for (int n = 0; n < 2; ++n) {
            out->index[n] = rows[n] * uint32_t(numPhiI);
            out->weight[n] = rowWeights[n];
            out->sign[n] = Vec3f(1.f, 1.f, 1.f);
        }
        return;
    }
    const int32_t N = numPhiFull;
    // Azimuth in units of bins, from -N / 2 to N / 2.
    const float v = std::atan2(P.y, P.x) * 0.31830987f * 0.5f * float(N);
    const float fv = std::floor(v);
    auto bin = [N](float x) {
        int32_t b = x == x ? int32_t(x) : 0;
        // The remainder of a negative number is negative in C++, so it is moved up by N: with 8
        // bins, -90 degrees is -2 and becomes bin 6. An azimuth that is not a number goes to bin
        // 0.
        b %= N;
        return b < 0 ? b + N : b;
    };
    const int32_t p[2] = {bin(fv), bin(std::ceil(v))};
    const float o0 = v == v ? std::clamp(1.f - (v - fv), 0.f, 1.f) : 1.f;
    const float omega[2] = {o0, 1.f - o0};
    out->count = 4;
    int n = 0;
    // Azimuth outside, row inside: samplePdf picks a row and then a column by these positions, so
    // the order of the loops must not change.
    for (int a = 0; a < 2; ++a)
        for (int r = 0; r < 2; ++r, ++n) {
            out->index[n] = rows[r] * uint32_t(numPhiI) + uint32_t(storedPhiIndex[size_t(p[a])]);
            out->weight[n] = rowWeights[r] * omega[a];
            out->sign[n] = phiSigns[size_t(p[a])];
        }
}

// A is the known direction that selects the grid cells, B the one looked up inside their
// sub-images. The adjoint flag matters for transmission alone; reflection reads the same maps for
// both kinds of path.
SSVec EquisolidTableBsdf::getPackedValues(uint32_t packet, Vec3f A, Vec3f B, bool adjoint) const
{
    SSVec result(0.f);
    if (incidentDirections.empty())
        return result;
    const Vec3f H = halfwayVector(A, B);
    const float X = halfwayFactor(H, B);
    const bool transmission = A.z * B.z < 0.f;
    const std::vector<SphereMapDistribution>& maps =
        transmission ? (adjoint ? adjointTransmissionMaps : transmissionMaps) : reflectionMaps;
    Neighbours nb;
    neighbours(A, A.z < 0.f, &nb);
    const bool iso = isotropic();
    if (!khCorr) {
        // An isotropic table is stored for a known direction at azimuth 0, so B is expressed
        // relative to the azimuth of A.
        const Vec3f Bf = iso ? into(A, B) : B;
        for (int n = 0; n < nb.count; ++n) {
            // A sub-image covers one hemisphere. The side has already been settled by the choice
            // of maps, so the lookup uses |z|.
            const Vec3f L = iso ? Vec3f(Bf.x, Bf.y, std::fabs(B.z))
                                : times(Vec3f(B.x, B.y, std::fabs(B.z)), nb.sign[n]);
            result += maps[nb.index[n]].packedCoefficientSpectrum(L, packet) * nb.weight[n];
        }
        return result;
    }
    // With kh_corr the neighbours are not read at B itself. The half vector of A and B is held
    // fixed, and each neighbour is read at the direction that forms this half vector with its own
    // grid direction, so a highlight keeps its place between two rows instead of showing twice.
    const Vec3f G = iso ? into(A, H) : H;
    float weights = 0.f;
    for (int n = 0; n < nb.count; ++n) {
        weights += nb.weight[n];
        const Vec3f M = iso ? incidentDirections[nb.index[n]] : times(incidentDirections[nb.index[n]], nb.sign[n]);
        const Vec3f O = scatteredVector(M, G);
        const float c = std::clamp(O.dot(G), 0.f, 1.f);
        // Carries the value found at O over to B: the ratio of the half-vector cosines times that
        // of the surface cosines. When the grid direction is A itself, O comes back as B, both
        // ratios are 1 and the plain weight remains.
        const float factor = nb.weight[n] * c * X * cosineRatio(O.z, B.z);
        if (!(factor > 0.f))
            continue;
        const Vec3f L = iso ? Vec3f(O.x, O.y, std::fabs(O.z)) : times(Vec3f(O.x, O.y, std::fabs(O.z)), nb.sign[n]);
        result += maps[nb.index[n]].packedCoefficientSpectrum(L, packet) * factor;
    }
    // The weights of skipped neighbours were already added, so these count as black and do not
    // brighten the rest.
    if (weights > 0.f)
        result = result * (1.f / weights);
    return result;
}

Vec3f EquisolidTableBsdf::getRgbValue(const Vec3f& A, const Vec3f& B) const
{
    // Has to use the same packet code as the preparation, because the colour weights were computed
    // for its wavelengths. Negative components, colours outside sRGB, are cut to 0.
    const SSVec v = getPackedValues((1u << 28) - 1u, A, B, false);
    return Vec3f(std::max(0.f, v.sumProd(redWeights)), std::max(0.f, v.sumProd(greenWeights)),
                 std::max(0.f, v.sumProd(blueWeights)));
}

void EquisolidTableBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    if (bounce.directionState != NonSpecular) {
        setZero(sv);
        return;
    }
    const Vec3f& kLt = bounce.kLt;
    const Vec3f& kEt = bounce.kEt;
    // -1 when the light direction is on the table's second side, that is, when exactly one of the
    // two holds: a hit on the back, or a z above 0 being absent. Front hit with z = 0.5 gives 1,
    // back hit with z = 0.5 gives -1.
    const float s = bounce.hasFlag(Bounce::BackFace) == (kLt.z > 0.f) ? -1.f : 1.f;
    const float zL = s * std::fabs(kLt.z);
    // Keeps the eye direction on the light's side for reflection and puts it on the other one for
    // transmission, whatever the sign s.
    const float zE = kLt.z * kEt.z >= 0.f ? s * std::fabs(kEt.z) : -s * std::fabs(kEt.z);
    const uint32_t packet = bounce.wavelengthCode & 0x1FFFFFFFu;
    SSVec v;
    // The known direction is the one the path arrived with: the eye direction on an eye path,
    // which reads the adjoint tables, and the light direction otherwise.
    if (bounce.hasFlag(Bounce::EyePath))
        v = getPackedValues(packet, Vec3f(kEt.x, kEt.y, zE), Vec3f(kLt.x, kLt.y, zL), true);
    else
        v = getPackedValues(packet, Vec3f(kLt.x, kLt.y, zL), Vec3f(kEt.x, kEt.y, zE), false);
    sv->multiplyDepolarized(v);
}

float EquisolidTableBsdf::pdf(const Bounce& bounce, const Vec3f& first, const Vec3f& second, bool forEye) const
{
    if (bounce.directionState != NonSpecular || incidentDirections.empty() || totalAlbedo.empty())
        return 0.f;
    // The density with which samplePdf on a vertex of the path kind asked
    // for draws `second` from `first`, whatever kind of path this vertex
    // is on: the bidirectional tracer weighs a vertex's sampling against
    // the reverse one (a light-path request on an eye-path vertex), which
    // draws the other direction, with the other tables.
    const bool E = forEye;
    Vec3f P = first;
    Vec3f Q = second;
    // Both directions are flipped, so a reflection stays a reflection while the table side
    // changes.
    if (bounce.hasFlag(Bounce::BackFace)) {
        P.z = -P.z;
        Q.z = -Q.z;
    }
    const bool transmission = P.z * Q.z < 0.f;
    const std::vector<SphereMapDistribution>& maps =
        transmission ? (E ? adjointTransmissionMaps : transmissionMaps) : reflectionMaps;
    // The normaliser holds reflection and transmission together, which brings the probability of
    // choosing the side into the density.
    const std::vector<float>& normaliser = E ? adjointTotalAlbedo : totalAlbedo;
    const std::vector<Hsdf>& draws =
        transmission ? (E ? adjointTransmissionDraws : transmissionDraws) : reflectionDraws;
    if (draws.size() != maps.size())
        return 0.f;
    Neighbours nb;
    neighbours(P, P.z < 0.f, &nb);
    const bool iso = isotropic();
    float numerator = 0.f, denominator = 0.f;
    if (!khCorr) {
        const Vec3f Qf = iso ? into(P, Q) : Q;
        for (int n = 0; n < nb.count; ++n) {
            const SphereMapDistribution& map = maps[nb.index[n]];
            const Vec3f L = iso ? Vec3f(Qf.x, Qf.y, std::fabs(Q.z))
                                : times(Vec3f(Q.x, Q.y, std::fabs(Q.z)), nb.sign[n]);
            // Probability of side times neighbour, times the density within the neighbour's table.
            // If the weighted reflection is 0.3 in all, 0.2 of it from this neighbour, and
            // transmission 0.1, samplePdf picks the side with 0.75 and the neighbour with 2/3.
            // Their product 0.5 is the 0.2 / 0.4 formed here.
            numerator += nb.weight[n] * map.integratedImportance * drawPdf(draws[nb.index[n]], L);
            denominator += nb.weight[n] * normaliser[nb.index[n]];
        }
    } else {
        const Vec3f H = halfwayVector(P, Q);
        const Vec3f G = iso ? into(P, H) : H;
        const float X = halfwayFactor(H, Q);
        for (int n = 0; n < nb.count; ++n) {
            const SphereMapDistribution& map = maps[nb.index[n]];
            const Vec3f M = iso ? incidentDirections[nb.index[n]] : times(incidentDirections[nb.index[n]], nb.sign[n]);
            const Vec3f O = scatteredVector(M, G);
            const float c = std::clamp(O.dot(G), 0.f, 1.f);
            const Vec3f L = iso ? Vec3f(O.x, O.y, std::fabs(O.z)) : times(Vec3f(O.x, O.y, std::fabs(O.z)), nb.sign[n]);
            // The table was drawn at O, but the density is wanted at Q. Going from O to the half
            // vector multiplies by 4 (O . H), going on to Q divides by 4 (H . Q), which leaves c *
            // X.
            if (c > 0.f && X > 0.f)
                numerator += X * nb.weight[n] * map.integratedImportance * drawPdf(draws[nb.index[n]], L) * c;
            denominator += nb.weight[n] * normaliser[nb.index[n]];
        }
    }
    return denominator > 0.f ? numerator / denominator : numerator;
}

void EquisolidTableBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    if (incidentDirections.empty() || totalAlbedo.empty()) {
        bounce->directionState = Absorbed;
        return;
    }
    const bool E = bounce->hasFlag(Bounce::EyePath);
    const bool flipped = bounce->hasFlag(Bounce::BackFace);
    Vec3f K = E ? bounce->kEt : bounce->kLt;
    // From here to the end the work is done in the table's frame, where z > 0 is the first side;
    // the drawn direction is flipped back before it is stored.
    if (flipped)
        K.z = -K.z;
    const bool back = K.z < 0.f;
    const std::vector<float>& transAlbedo = E ? adjointTransmissionAlbedo : transmissionAlbedo;
    const std::vector<SphereMapDistribution>& transMaps = E ? adjointTransmissionMaps : transmissionMaps;
    const std::vector<Hsdf>& transDraws = E ? adjointTransmissionDraws : transmissionDraws;
    if (reflectionDraws.size() != reflectionMaps.size() || transDraws.size() != transMaps.size()) {
        bounce->directionState = Absorbed;
        return;
    }
    Neighbours nb;
    neighbours(K, back, &nb);

    // Weighted albedo of each side over the neighbours, the basis for choosing between reflection
    // and transmission.
    float SR = 0.f, ST = 0.f;
    for (int n = 0; n < nb.count; ++n) {
        SR += nb.weight[n] * reflectionAlbedo[nb.index[n]];
        ST += nb.weight[n] * transAlbedo[nb.index[n]];
    }
    const bool iso = isotropic();
    int chosen = 0;
    bool transmit;
    bool drewAbove = false;
    Vec3f S;
    // One number for the choices of side and neighbour and the ring,
    // whatever is chosen.
    DrawChoices choices(sampler);
    if (iso) {
        transmit = !choices.choose(SR + ST > 0.f ? double(SR) / double(SR + ST) : 0.5);
        const std::vector<float>& Y = transmit ? transAlbedo : reflectionAlbedo;
        const double y0 = double(nb.weight[0]) * Y[nb.index[0]];
        const double y1 = double(nb.weight[1]) * Y[nb.index[1]];
        // If both products are 0 the quotient is NaN, which choose() answers with false, so the
        // second neighbour is taken.
        chosen = choices.choose(y0 / (y0 + y1)) ? 0 : 1;
        S = drawFrom((transmit ? transDraws : reflectionDraws)[nb.index[chosen]], sampler, choices);
        // Must be noted before the flips below, after which the sign of z tells the side and no
        // longer whether the draw was valid.
        drewAbove = S.z > 0.f;
        if (transmit)
            S.z = -S.z;
        if (back)
            S.z = -S.z;
    } else {
        transmit = choices.choose(SR + ST > 0.f ? double(ST) / double(SR + ST) : 0.5);
        const std::vector<SphereMapDistribution>& maps = transmit ? transMaps : reflectionMaps;
        const std::vector<Hsdf>& draws = transmit ? transDraws : reflectionDraws;
        double Y[4], sum = 0.0;
        for (int n = 0; n < 4; ++n) {
            Y[n] = double(nb.weight[n]) * maps[nb.index[n]].integratedImportance;
            sum += Y[n];
        }
        // Neighbour order: (i0, p0), (i1, p0), (i0, p1), (i1, p1).
        const int row = choices.choose((Y[0] + Y[2]) / sum) ? 0 : 1;
        // The row is chosen by the sum over its two columns, then the column within the row. For
        // products 0.1, 0.3, 0.2 and 0.4, row 0 has probability 0.3 and its first column 1/3 of
        // that, which is the 0.1 of that neighbour.
        chosen = choices.choose(Y[row] / (Y[row] + Y[row + 2])) ? row : row + 2;
        S = times(drawFrom(draws[nb.index[chosen]], sampler, choices), nb.sign[chosen]);
        drewAbove = S.z > 0.f;
        // One flip for transmission and one for a known direction below the surface; when both
        // apply they cancel out.
        if (transmit != back)
            S.z = -S.z;
    }
    // A table without sampling data gives no direction, and a draw that
    // lands past the rim of the disc (where the interpolated image leaks
    // beyond the hemisphere) has no density: neither is a scattering.
    if (!drewAbove) {
        bounce->directionState = Absorbed;
        return;
    }

    Vec3f d;
    if (!khCorr) {
        // The isotropic draw is relative to azimuth 0 and is turned to the azimuth of K. The
        // anisotropic one was already mirrored into place.
        d = iso ? outOf(K, S) : S;
    } else {
        // The reverse of the kh_corr lookup: the half vector between the chosen grid direction and
        // the drawn one is kept, and K is reflected about it to give the actual direction.
        const Vec3f& grid = incidentDirections[nb.index[chosen]];
        const Vec3f M = iso ? grid : times(grid, nb.sign[chosen]);
        Vec3f G = halfwayVector(M, S);
        if (iso)
            G = outOf(K, G);
        const Vec3f O = scatteredVector(K, G);
        // Reflecting K instead of the grid direction can carry the result through the surface,
        // away from the side that was chosen. Such a draw ends the path, as does a NaN.
        if (!(O.z * S.z > 0.f)) {
            bounce->directionState = Absorbed;
            return;
        }
        d = O;
    }
    if (d.z != d.z)
        GABLE_LOG_INFO("NaN value in Equisolid Table BSDF");
    if (flipped)
        d.z = -d.z;
    setToT(bounce, d);
    bounce->directionState = NonSpecular;
}

float EquisolidTableBsdf::decay(const Bounce& bounce, const Vec3f& v, bool forEye) const
{
    const std::vector<float>& table = forEye ? adjointTotalAlbedo : totalAlbedo;
    if (table.empty())
        return 0.f;
    Neighbours nb;
    // Same test as in multiply: true when v lies on the table's second side.
    neighbours(v, bounce.hasFlag(Bounce::BackFace) == (v.z > 0.f), &nb);
    float sum = 0.f;
    for (int n = 0; n < nb.count; ++n)
        sum += nb.weight[n] * table[nb.index[n]];
    // Interpolated totals may exceed 1 for tables that reflect more than they receive, so the
    // result is capped.
    return std::min(1.f, sum);
}

bool EquisolidTableBsdf::hasZeroTransmission(const Bounce&) const { return false; }
