/*
 * Evaluates and samples a reflector given as a table of values over two polar angles and a
 * relative azimuth. Reading fills the axes, the azimuth settings and the values, from the older
 * element layout or from declared parameters; prepareType then checks them and copies every value
 * into both lightHsdfs and eyeHsdfs. Evaluation and albedo come from the light set alone, while
 * drawing a direction and its density use both sets with equal odds. Preparation must come before
 * lookups: with the sets still empty, a bounce is absorbed and the other results are zero.
 */
#include "nodes/bsdfs/simpleisotablebsdf.h"
#include "nodes/bsdfs/tablebsdfreading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/drawchoices.h"
#include "nodes/spectra/abstractspectrum.h"

using GableTypes::Value;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Fills out from the rows of a one-column table value, each row converted by
// convert(cell, &ok). The result is false when any row failed to convert
// (a word among the numbers would otherwise be read as 0 without a word),
// or the table's own conversion when it has no rows or is not a table.
template <class Convert>
bool readColumn(const Value& value, std::vector<float>* out, Convert convert)
{
    // The old content is dropped before the conversion is tried, so a failed read leaves an empty
    // or partly converted column behind. A failed row still adds its fallback entry, which keeps
    // the entry count equal to the row count.
    out->clear();
    bool ok = false;
    const Value::TablePtr table = value.toTableList(&ok);
    if (!ok || !table || table->numRows() == 0)
        return ok;
    bool all = true;
    for (uint64_t row = 0; row < table->numRows(); ++row) {
        // A table without a column gives null cells: a failed row.
        const Value cell = table->numColumns() > 0 ? table->value(0u, row) : Value();
        out->push_back(convert(cell, &ok));
        all = all && ok;
    }
    return all;
}

// The form in which the axes are held: 0 degrees gives 0, 60 degrees gives 0.5 and 90 degrees
// gives 1. angleTable does the reverse.
float oneMinusCosDegrees(double degrees) { return float(1.0 - std::cos(degrees * kPi / 180.0)); }

// other seen from known's azimuth, on the upper side.
GableMath::Vec3<float> relativeDirection(const GableMath::Vec3<float>& known, const GableMath::Vec3<float>& other)
{
    // The result has known's azimuth as its x axis. With known (0, 0.6, 0.8) and other (0.6, 0,
    // 0.8), r is 0.6 and the result is (0, -0.6, 0.8), a quarter turn clockwise. A known direction
    // along the normal has no azimuth to measure from, so just the height of other is handed on.
    const float r = std::sqrt(known.x * known.x + known.y * known.y);
    if (r > 0.f)
        return {(other.x * known.x + other.y * known.y) / r, (other.y * known.x - other.x * known.y) / r,
                std::fabs(other.z)};
    return {0.f, 0.f, std::fabs(other.z)};
}

} // namespace

SimpleIsoTableBsdf::SimpleIsoTableBsdf(const std::string& name) : DeclaredNode(name)
{
    addChildList("spectrum", "primary");
}

void SimpleIsoTableBsdf::declareParameters(Declaration& d)
{
    d.customValue(Parameter(Parameter::Integer_t{}, "num_phi_out", 1, 0, INT32_MAX),
                  [](const SimpleIsoTableBsdf& n, Parameter& p) { p.assignInt(int32_t(n.numPhiOut)); },
                  ownRules<SimpleIsoTableBsdf>("num_phi_out"));
    // A negative symmetry means a mirrored one, which prepareType refuses together with a single
    // azimuth step.
    d.customValue(Parameter(Parameter::Integer_t{}, "phi_out_sym", 1, -1, INT32_MAX),
                  [](const SimpleIsoTableBsdf& n, Parameter& p) { p.assignInt(n.phiOutSym); },
                  ownRules<SimpleIsoTableBsdf>("phi_out_sym"));
    for (const char* axis : {"theta_in", "theta_out"}) {
        ParameterList columns{Parameter(Parameter::Real_t{}, axis, 0.0, 0.0, 90.0, 2, "", 0.0, 0.0)};
        const bool in = std::string(axis) == "theta_in";
        // The lambda captures axis as a pointer. That holds after the loop because it points to a
        // string literal, which lives as long as the program.
        d.customValue(Parameter(Parameter::TableList_t{}, axis, columns, true),
                      [in, axis](const SimpleIsoTableBsdf& n, Parameter& p) {
                          p.assignTable(n.angleTable(in ? n.thetaIn : n.thetaOut, axis));
                      },
                      ownRules<SimpleIsoTableBsdf>(axis));
    }
    ParameterList columns{Parameter(Parameter::Real_t{}, "values", 0.0, 0.0, 1e30, 2, "", 0.0, 0.0)};
    d.customValue(Parameter(Parameter::TableList_t{}, "values", columns, true),
                  [](const SimpleIsoTableBsdf& n, Parameter& p) {
                      Value::Table table{"values"};
                      table.resizeRows(n.values.size());
                      for (size_t i = 0; i < n.values.size(); ++i)
                          table.set(0u, i, Value(n.values[i]));
                      p.assignTable(table);
                  },
                  ownRules<SimpleIsoTableBsdf>("values"));
}

// Turns stored 1 - cos(theta) entries back into degrees for display and saving, so 0.5 becomes 60.
// The entries are floats, so an angle may come back with a small rounding difference; the
// tolerance in prepareType allows for that.
Value::Table SimpleIsoTableBsdf::angleTable(const std::vector<float>& entries, const char* column) const
{
    Value::Table table{column};
    table.resizeRows(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        table.set(0u, i, Value(float(std::acos(1.0 - double(entries[i])) * 180.0 / kPi)));
    return table;
}

// Angles are converted to 1 - cos(theta) while they are read, so code that fills thetaIn or
// thetaOut directly must do the same conversion. The checks across parameters, such as the value
// count, wait for prepareType because the parameters arrive one at a time. An unknown name gives
// false.
bool SimpleIsoTableBsdf::assignParameter(const std::string& name, const Value& value)
{
    if (name == "theta_in" || name == "theta_out")
        return readColumn(value, name == "theta_in" ? &thetaIn : &thetaOut, [](const Value& cell, bool* ok) {
            return oneMinusCosDegrees(cell.toNumber<double>(ok, 0.0));
        });
    if (name == "values")
        return readColumn(value, &values, [](const Value& cell, bool* ok) { return cell.toNumber<float>(ok, 0.f); });
    bool ok = false;
    if (name == "num_phi_out") {
        numPhiOut = value.toNumber<unsigned>(&ok, 0u);
        return ok;
    }
    if (name == "phi_out_sym") {
        phiOutSym = value.toNumber<int>(&ok, 0);
        return ok;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Scene documents

bool SimpleIsoTableBsdf::readFromScene(GableIO::Reader* reader)
{
    return TableBsdfReading::readLegacyOrDeclared(
        reader, [this](GableIO::Reader* r) { return readLegacy(r); },
        [this] {
            // Tables built from earlier contents go as well, so that lookups cannot mix them with
            // the new axes. An axis that stays empty makes the expected count 0, and prepareType
            // refuses the table.
            lightHsdfs.clear();
            eyeHsdfs.clear();
            thetaIn.clear();
            thetaOut.clear();
            // The declared defaults: a document that leaves the azimuth
            // settings out describes a table that does not vary with the
            // relative azimuth (with a count of 0 it could only fail).
            numPhiOut = 1;
            phiOutSym = 1;
        },
        [this](GableIO::Reader* r) { return AbstractSceneNode::readFromScene(r); });
}

// Reads child elements until the end element of this node. Success needs a non-empty values list;
// an unknown element, an unknown ilist name or an ilist without exactly one number gives false,
// which lets the caller turn to the declared layout. An flist of another name is passed over.
bool SimpleIsoTableBsdf::readLegacy(GableIO::Reader* reader)
{
    if (!readSimpleParameters(reader))
        return false;
    // The spectra are held here and attached at the end element, so an attempt that fails halfway
    // leaves no children from this layout on the node.
    std::vector<AbstractSceneNode::Ptr> spectra;
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (reader->hasError())
            return false;
        if (reader->isEndElement()) {
            if (values.empty())
                return false;
            for (const auto& s : spectra)
                setChild(s);
            return true;
        }
        if (!reader->isStartElement())
            continue;
        const std::string element = reader->name();
        const std::string listName = reader->attributes().value("name").toString(nullptr, 0, "\n");
        if (element == "spectrum") {
            AbstractSceneNode::Ptr node = AbstractSceneNode::readNodeFromScene(reader);
            // A null node fails this cast too, so it is caught before setId is called on it.
            if (!std::dynamic_pointer_cast<AbstractSpectrum>(node))
                return false;
            const int i = int(spectra.size());
            // Ids and names follow document order, prim_0 first. The order matters because the
            // innermost index of the value table counts the primaries.
            node->setId(i);
            node->setName("prim_" + std::to_string(i));
            spectra.push_back(node);
        } else if (element == "flist") {
            std::vector<float> list = reader->parse_floatlist();
            if (reader->hasError())
                return false;
            if (listName == "theta_in" || listName == "theta_out") {
                // Comparing with 0 and 90 exactly is sound here because both are exact floats. The
                // two ends are then stored as exactly 0 and 1, and just the inner angles go
                // through the cosine.
                if (list.size() < 2 || list.front() != 0.f || list.back() != 90.f)
                    return false;
                std::vector<float>& axis = listName == "theta_in" ? thetaIn : thetaOut;
                axis.assign(list.size(), 0.f);
                for (size_t i = 1; i + 1 < list.size(); ++i)
                    axis[i] = oneMinusCosDegrees(double(list[i]));
                axis.back() = 1.f;
            } else if (listName == "values") {
                values = std::move(list);
            }
        } else if (element == "ilist") {
            const std::vector<int> list = reader->parse_intlist();
            if (reader->hasError() || list.size() != 1)
                return false;
            if (listName == "num_phi_out")
                numPhiOut = uint32_t(list[0]);
            else if (listName == "phi_out_sym")
                phiOutSym = list[0];
            else
                return false;
        } else {
            return false;
        }
    }
    // Reached when the input ends or fails before this node's end element.
    return false;
}

// ---------------------------------------------------------------------------
// Preparation

bool SimpleIsoTableBsdf::prepareType(const PrepareData&) const
{
    const auto list = getEffectiveChildList<AbstractSpectrum>();
    const uint64_t P = list.size();
    const uint64_t nIn = thetaIn.size(), nOut = thetaOut.size();
    // In 64 bits: counts from a document must not wrap to the table's size.
    const uint64_t expected = uint64_t(numPhiOut) * P * nIn * nOut;
    if (values.size() != expected) {
        GABLE_LOG_ERROR("number of values ({}) must match primaries, thetain, thetaout and numphi ({})",
                        values.size(), expected);
        return false;
    }
    if (expected == 0) {
        GABLE_LOG_ERROR("empty brdf table");
        return false;
    }
    if (numPhiOut == 1 && phiOutSym < 0) {
        GABLE_LOG_ERROR("num_phi_out cannot be 1 with a mirrored symmetry (phi_sym_out<0)");
        return false;
    }
    // The lookup places an angle by equal steps from 0 to 90 degrees: any
    // other list would be read at angles it does not hold.
    for (const auto& [axis, entries] : {std::pair{"theta_in", &thetaIn}, std::pair{"theta_out", &thetaOut}}) {
        const size_t n = entries->size();
        // The test on n skips a lone angle, which would otherwise divide by n - 1 = 0. Three
        // entries have to be 0, 45 and 90 degrees, within 0.01 degree. The comparison is negated
        // so that NaN fails it as well.
        for (size_t i = 0; i < n && n > 1; ++i) {
            const double degrees = std::acos(1.0 - double((*entries)[i])) * 180.0 / kPi;
            const double step = 90.0 * double(i) / double(n - 1);
            if (!(std::fabs(degrees - step) <= 0.01)) {
                GABLE_LOG_ERROR("SimpleIsoTableBsdf \"{}\" : {} angle {} is {:g} degrees; the angles must run from "
                                "0 to 90 degrees in equal steps ({:g} here)",
                                name(), axis, i, degrees, step);
                return false;
            }
        }
    }
    for (size_t i = 0; i < values.size(); ++i)
        if (!(values[i] >= 0.f && std::isfinite(values[i]))) {
            GABLE_LOG_ERROR("SimpleIsoTableBsdf \"{}\" : value {} is {}; BRDF values must be finite and not negative",
                            name(), i, values[i]);
            return false;
        }
    // multiply gathers its channels in a stack array of maxPrimaries floats, so a larger count
    // would write past its end.
    if (P > maxPrimaries) {
        GABLE_LOG_ERROR("SimpleIsoTableBsdf::prepareType : at most {} primaries, {} given", maxPrimaries, P);
        return false;
    }

    // A light table has one ring per eye angle and an eye table has one ring per light angle, each
    // ring with numPhiOut steps.
    const Hsdf lightTemplate(unsigned(P), std::vector<unsigned>(nOut, numPhiOut), phiOutSym, {});
    const Hsdf eyeTemplate(unsigned(P), std::vector<unsigned>(nIn, numPhiOut), phiOutSym, {});
    lightHsdfs.assign(nIn, lightTemplate);
    eyeHsdfs.assign(nOut, eyeTemplate);
    primaries.assign(list.begin(), list.end());

    // The loop order has to match the storage order: light angle outermost, then eye angle, then
    // azimuth, with P values taken at a time. In the 120 value example, k = 1, l = 2, m = 3 starts
    // at ((1 * 5 + 2) * 4 + 3) * 2 = 62.
    const float* source = values.data();
    for (uint32_t k = 0; k < nIn; ++k)
        for (uint32_t l = 0; l < nOut; ++l)
            for (uint32_t m = 0; m < numPhiOut; ++m) {
                lightHsdfs[k].setValues(source, l, m);
                eyeHsdfs[l].setValues(source, k, m);
                source += P;
            }

    float lo = 1e10f, hi = 0.f;
    // Prepares one set and leaves the range of its maxValue in lo and hi. Both are reset on entry,
    // so the reverse figures do not carry over the forward ones.
    auto prepareAll = [&](std::vector<Hsdf>& tables) {
        lo = 1e10f;
        hi = 0.f;
        for (Hsdf& h : tables) {
            // Drawn in proportion to the value times the cosine of the
            // drawn direction, what a bounce carries: drawn without the
            // cosine, a bright table's paths would weigh up to twice its
            // albedo per bounce against a roulette surviving with about
            // the albedo, which does not converge in a closed bright room.
            if (!h.prepare(primaries, true))
                return false;
            lo = std::min(lo, h.maxValue);
            hi = std::max(hi, h.maxValue);
        }
        return true;
    };
    if (!prepareAll(lightHsdfs))
        return false;
    // An albedo above 1 brings a warning and the table is still used, so decay can return more
    // than 1.
    if (hi > 1.f)
        GABLE_LOG_WARN("Forward BRDF seem to be non energy conserving : albedo min={:f} max={:f}", lo, hi);
    else
        GABLE_LOG_INFO("Forward albedo min={:f} max={:f}", lo, hi);
    if (!prepareAll(eyeHsdfs))
        return false;
    if (hi > 1.f)
        GABLE_LOG_WARN("Reverse BRDF seem to be non energy conserving : albedo min={:f} max={:f}", lo, hi);
    else
        GABLE_LOG_INFO("Reverse albedo min={:f} max={:f}", lo, hi);
    return true;
}

// ---------------------------------------------------------------------------
// Evaluation

void SimpleIsoTableBsdf::interpCoords(const std::vector<float>& entries, const Vec3f& direction,
                                      VectorInterpCoords* out)
{
    const uint32_t n = uint32_t(entries.size());
    *out = VectorInterpCoords();
    if (n == 0)
        return;
    const float c = std::fabs(direction.z);
    float x = 0.f, u = 0.f;
    // A z slightly above 1 from rounding would make acos return NaN; it keeps x and u at 0, the
    // normal direction.
    if (c <= 1.f) {
        const float t = std::acos(c) * 0.63661975f;
        u = 1.f - c;
        x = t <= 1.f ? float(n - 1) * t : float(n - 1);
    }
    // NaN directions land on entry 0.
    uint32_t lower = x >= 0.f ? uint32_t(std::floor(x)) : 0u;
    uint32_t upper = lower + 1;
    if (lower < n) {
        // At the last entry upper falls back onto lower, and the weight stays 0.
        upper = std::min(upper, n - 1);
    } else {
        lower = upper = n - 1;
    }
    out->lower = lower;
    out->upper = upper;
    if (lower < upper) {
        const float span = entries[upper] - entries[lower];
        const float w = span != 0.f ? (u - entries[lower]) / span : 0.f;
        out->weight = w >= 0.f ? std::min(w, 1.f) : 0.f;
    }
}

void SimpleIsoTableBsdf::getLightInterpCoords(const Vec3f& direction, VectorInterpCoords* out) const
{
    interpCoords(thetaIn, direction, out);
}

void SimpleIsoTableBsdf::getEyeInterpCoords(const Vec3f& direction, VectorInterpCoords* out) const
{
    interpCoords(thetaOut, direction, out);
}

// Sums over the primaries the interpolated table value times the spectrum. The light set is read
// whichever way the path runs, so both path directions get the same value for the same pair.
void SimpleIsoTableBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    if (bounce.directionState != NonSpecular) {
        setZero(sv);
        return;
    }
    SSVec F(0.f);
    if (bounce.kEt.z * bounce.kLt.z > 0.f && !lightHsdfs.empty()) {
        const Vec3f rel = relativeDirection(bounce.kLt, bounce.kEt);
        VectorInterpCoords at;
        getLightInterpCoords(bounce.kLt, &at);
        float g[maxPrimaries] = {};
        // If both indices name the same table, the weight is 0 and the second call adds nothing,
        // so that table counts once.
        lightHsdfs[at.lower].addValues(g, rel, 1.f - at.weight);
        lightHsdfs[at.upper].addValues(g, rel, at.weight);
        const uint32_t packet = bounce.wavelengthCode & 0x1FFFFFFFu;
        for (size_t c = 0; c < primaries.size(); ++c)
            F.addMul(primaries[c]->packedValues(packet), g[c]);
    }
    sv->multiplyDepolarized(F);
}

// The density of a draw that first picks one of the two tables by weight times albedo. With weight
// 0.25 and albedos 0.8 and 0.4, A is 0.6 and B is 0.1, so the tables count 6/7 and 1/7. samplePdf
// picks with the same odds, and the two must change together.
float SimpleIsoTableBsdf::tablesPdf(const std::vector<Hsdf>& tables, const VectorInterpCoords& at, const Vec3f& rel)
{
    float A = (1.f - at.weight) * tables[at.lower].maxValue;
    float B = at.weight * tables[at.upper].maxValue;
    float S = A + B;
    // Two black tables leave no albedo to choose by, so they get even odds, as in samplePdf,
    // instead of 0 / 0.
    if (!(S > 0.f)) {
        A = B = 0.5f;
        S = 1.f;
    }
    return (A * tables[at.lower].pdf(rel) + B * tables[at.upper].pdf(rel)) / S;
}

float SimpleIsoTableBsdf::lightEyePdf(const Vec3f& known, const Vec3f& other) const
{
    if (!(known.z * other.z > 0.f) || lightHsdfs.empty())
        return 0.f;
    VectorInterpCoords at;
    getLightInterpCoords(known, &at);
    return tablesPdf(lightHsdfs, at, relativeDirection(known, other));
}

float SimpleIsoTableBsdf::eyeLightPdf(const Vec3f& known, const Vec3f& other) const
{
    if (!(known.z * other.z > 0.f) || eyeHsdfs.empty())
        return 0.f;
    VectorInterpCoords at;
    getEyeInterpCoords(known, &at);
    return tablesPdf(eyeHsdfs, at, relativeDirection(known, other));
}

float SimpleIsoTableBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    if (bounce.directionState != NonSpecular)
        return 0.f;
    // The halves are the odds with which samplePdf picks a set. Both sets count whichever one
    // produced the direction, because either could have drawn it.
    return 0.5f * lightEyePdf(from, to) + 0.5f * eyeLightPdf(from, to);
}

// Takes the known direction as light side or eye side at random, picks a neighbouring table by
// albedo, draws a direction there and turns it back into the surface frame. pdf must describe
// exactly these choices.
void SimpleIsoTableBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    const Vec3f K = fromT(*bounce);
    // One number for the side, the table and the ring, whatever is chosen.
    DrawChoices choices(sampler);
    const bool eyeSide = choices.choose(0.5);
    const std::vector<Hsdf>& tables = eyeSide ? eyeHsdfs : lightHsdfs;
    if (tables.empty()) {
        bounce->directionState = Absorbed;
        return;
    }
    VectorInterpCoords at;
    if (eyeSide)
        getEyeInterpCoords(K, &at);
    else
        getLightInterpCoords(K, &at);
    const float A = (1.f - at.weight) * tables[at.lower].maxValue;
    const float S = A + at.weight * tables[at.upper].maxValue;
    const double p = S > 0.f ? double(A / S) : 0.5;
    const Hsdf& table = choices.choose(p) ? tables[at.lower] : tables[at.upper];
    Vec3f d = table.sampleDirection(sampler, choices);
    const float r = std::sqrt(K.x * K.x + K.y * K.y);
    // The inverse of the turn in relativeDirection: with K (0, 0.6, 0.8), a drawn (0, -0.6, 0.8)
    // becomes (0.6, 0, 0.8). With K along the normal the drawn azimuth stays as it is.
    if (r > 0.f)
        d = Vec3f((d.x * K.x - d.y * K.y) / r, (d.x * K.y + d.y * K.x) / r, d.z);
    // The tables cover the upper side, so for a K below the surface the result is flipped to K's
    // side; pdf and multiply give zero for a pair on opposite sides.
    if (K.z < 0.f)
        d.z = -d.z;
    setToT(bounce, d);
    bounce->directionState = NonSpecular;
}

// The albedo at v, interpolated between the two neighbouring light tables with the weights
// multiply uses.
float SimpleIsoTableBsdf::decay(const Bounce&, const Vec3f& v, bool) const
{
    if (lightHsdfs.empty())
        return 0.f;
    VectorInterpCoords at;
    getLightInterpCoords(v, &at);
    return (1.f - at.weight) * lightHsdfs[at.lower].maxValue + at.weight * lightHsdfs[at.upper].maxValue;
}
