/*
 * Turns a set of images, one per incidence angle, into a tabulated BSDF and hands rendering over
 * to that table. assignParameter stores the angles, which pair with the child images by position;
 * prepareType maps each pixel to an outgoing direction and adds its spectrum to a sparse table,
 * which is then completed and prepared. The render methods only forward to internalTable, so until
 * a preparation has succeeded in building one they absorb samples and return zero.
 */
#include "nodes/bsdfs/isomapbsdf.h"

#include <cmath>
#include <cstdint>
#include <sstream>

#include "core/preparedata.h"
#include "core/stokesvectors.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/rusinkiewicztablebsdf.h"
#include "nodes/images/abstractimage.h"
#include "nodes/spectra/tabulatedspectrum.h"
#include "textures/texturedata.h"

using GableTypes::Value;
using Vec3f = GableMath::Vec3<float>;

namespace {

// An incidence angle from one table cell, or false when it is unreadable.
bool angleOf(const Value& cell, float* out)
{
    if (cell.type() == Value::String) {
        std::istringstream text(cell.toString());
        float x = 0.f;
        if (!(text >> x))
            return false;
        *out = x;
        return true;
    }
    if (cell.size() != 1)
        return false;
    switch (cell.type()) {
    case Value::Int32List:
    case Value::Uint64List:
    case Value::FloatList:
    case Value::DoubleList:
        *out = float(cell.toDoubleList()[0]);
        return true;
    default:
        return false;
    }
}

} // namespace

IsoMapBsdf::IsoMapBsdf(const std::string& name) : DeclaredNode(name)
{
    addChildList("image", "");
}

void IsoMapBsdf::declareParameters(Declaration& d)
{
    ParameterList columns{Parameter(Parameter::Label_t{}, "map", ""),
                          Parameter(Parameter::Real_t{}, "theta", 0.0, 0.0, 90.0, 2, "", 0.0, 0.0)};
    d.customValue(Parameter(Parameter::TableList_t{}, "thetas", columns, false),
                  [](const IsoMapBsdf& n, Parameter& p) {
                      const auto images = n.getEffectiveChildPtrList<AbstractImage>();
                      // Rows follow the child images rather than the stored angles: surplus angles
                      // are left out, and an image without an angle is written with 0.
                      Value::Table table{"map", "theta"};
                      table.resizeRows(images.size());
                      for (size_t i = 0; i < images.size(); ++i) {
                          table.set(0u, i, Value(images[i]->name()));
                          table.set(1u, i, i < n.thetas.size() ? Value(n.thetas[i]) : Value(0));
                      }
                      p.assignTable(table);
                  },
                  ownRules<IsoMapBsdf>("thetas"));
}

bool IsoMapBsdf::assignParameter(const std::string& name, const Value& value)
{
    if (name != "thetas" || value.type() != Value::TableList)
        return false;
    bool ok = false;
    const Value::TablePtr table = value.toTableList(&ok);
    if (!ok || !table)
        return false;
    // An angle that cannot be read is kept as missing, so that preparation
    // reports the image instead of taking some angle for it.
    std::vector<float> angles(table->numRows(), missingTheta);
    // Only the theta column is read, so the order of the rows decides which image an angle belongs
    // to. Negative angles and NaN stay missing; angles above 90 are kept here and refused in
    // prepareType.
    for (uint64_t row = 0; row < table->numRows(); ++row) {
        float a = 0.f;
        if (angleOf(table->value("theta", row), &a) && a >= 0.f)
            angles[row] = a;
    }
    thetas = std::move(angles);
    return true;
}

bool IsoMapBsdf::prepareType(const PrepareData& data) const
{
    const auto images = getEffectiveChildPtrList<AbstractImage>();
    if (images.empty()) {
        GABLE_LOG_ERROR("Isotropic Maps BSDF has has no child images");
        return false;
    }

    RusinkiewiczTableBsdf::SpectrumList primaries;
    for (unsigned i = 0; i < primaryCount; ++i) {
        auto spectrum = std::make_shared<TabulatedSpectrum>("prim_" + std::to_string(i));
        spectrum->setId(int32_t(i));
        // Each primary is a triangle that is 1 at its own peak and 0 at its neighbours', so a
        // pixel's value at a peak can serve directly as that primary's coefficient. The first and
        // last have a neighbour on one side only.
        std::vector<GableMath::Vec2<float>> hat;
        if (i > 0)
            hat.emplace_back(primaryPeak(i - 1), 0.f);
        hat.emplace_back(primaryPeak(i), 1.f);
        if (i + 1 < primaryCount)
            hat.emplace_back(primaryPeak(i + 1), 0.f);
        spectrum->set(hat);
        primaries.push_back(spectrum);
    }

    auto table = RusinkiewiczTableBsdf::startSparse("internal", primaries, 910, 1, 1, 2.0f, 100, 10);
    float values[primaryCount];
    for (size_t k = 0; k < images.size(); ++k) {
        if (k >= thetas.size() || !(thetas[k] >= 0.f) || thetas[k] > 90.f) {
            GABLE_LOG_ERROR("Isomap BSDF images must have a corresponding incidence angle theta in degrees");
            return false;
        }
        const AbstractTextureData* texture = images[k]->textureData();
        if (!texture) {
            GABLE_LOG_ERROR("IsoMapBsdf::prepareType : image \"{}\" has no pixels", images[k]->name());
            return false;
        }
        const float theta = thetas[k] * 3.1415927f / 180.f;
        // Incidence lies in the xz plane on the +x side; 60 degrees gives (0.866, 0, 0.5).
        const Vec3f in(std::sin(theta), 0.f, std::cos(theta));
        const uint32_t W = texture->width, H = texture->height;
        // One pixel across has no position on the disc.
        if (W < 2 || H < 2)
            continue;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const float u = 2.f * float(x) / float(W - 1) - 1.f;
                const float v = 2.f * float(y) / float(H - 1) - 1.f;
                const float rho = std::sqrt(u * u + v * v);
                // The distance from the image centre is proportional to the polar angle, with 88
                // degrees at distance 1. In an image 101 pixels wide, x = 75 on the middle row
                // gives u = 0.5 and 44 degrees.
                const float r = rho * 1.5707964f * 88.f / 90.f;
                float c = 1.f, s = 0.f;
                if (r > 0.f) {
                    // The negated u mirrors the image: the right half holds directions on the side
                    // away from the incident one. The example pixel above goes to about (-0.695,
                    // 0, 0.719).
                    const float phi = std::atan2(v, -u);
                    c = std::cos(phi);
                    s = std::sin(phi);
                }
                const Vec3f out(std::sin(r) * c, std::sin(r) * s, std::cos(r));
                // Corners reach a distance of 1.41, or about 124 degrees, which is below the
                // horizon. Pixels slightly outside distance 1 still count while they stay within
                // 90 degrees.
                if (!(out.z >= 0.f))
                    continue;
                for (uint32_t p = 0; p < 4; ++p) {
                    const SSVec lanes = texture->getPackedSpectrum(x, y, (2u * p + 1u) << 26, 0);
                    // Four packets of eight lanes interleave into 32 values: packet 1, lane 2 goes
                    // to index 9. The index has to agree with the order of the primaries built
                    // above, and primaryCount must be at least 32.
                    for (uint32_t m = 0; m < 8; ++m)
                        values[4 * m + p] = lanes[m];
                }
                table->addSparse(in, out, values);
            }
    }
    // Images too small to place a pixel on the disc of directions give the
    // table nothing to fill from: it would render black.
    if (!table->finishSparse()) {
        GABLE_LOG_ERROR("Isotropic map BSDF {} : its images hold no pixel inside the disc of directions", name());
        return false;
    }
    const bool ok = table->prepare(data);
    // Replaced only here, so a return further up leaves the table of an earlier preparation in
    // place.
    internalTable = table;
    return ok;
}

void IsoMapBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    // Without a table the bounce is marked absorbed and no number is taken from the sampler.
    if (!internalTable) {
        bounce->directionState = Absorbed;
        return;
    }
    internalTable->samplePdf(bounce, sampler);
}

float IsoMapBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const
{
    return internalTable ? internalTable->pdf(bounce, from, to, eyePath) : 0.f;
}

float IsoMapBsdf::decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const
{
    return internalTable ? internalTable->decay(bounce, v, eyePath) : 0.f;
}

void IsoMapBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    if (!internalTable) {
        setZero(sv);
        return;
    }
    internalTable->multiply(sv, bounce);
}
