/*
 * Evaluates scattering from tables addressed by the half vector of a direction pair and by the
 * second direction seen from it. halfHsdf locates the half-vector cells around a pair, and their
 * tables in diffHsdfs give one weight per primary spectrum. The tables come either from the flat
 * list values, unpacked in prepareType, or from samples passed through startSparse, addSparse and
 * finishSparse in that order. Preparation then builds the drawing tables and, with their help, the
 * albedo table that decay reads. Drawing mixes two techniques, so samplePdf and pdf must use the
 * same share for each.
 */
#include "nodes/bsdfs/rusinkiewicztablebsdf.h"
#include "nodes/bsdfs/tablebsdfreading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "core/lightsample.h"
#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/samplers/hybridsobolsampler.h"
#include "core/stokesvectors.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "nodes/bsdfs/drawchoices.h"
#include "nodes/spectra/abstractspectrum.h"

using GableTypes::Value;
using TableBsdfReading::readColumn;
using Vec3f = GableMath::Vec3<float>;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kPiF = 3.1415927f;

float dot(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3f cross(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// A zero vector is returned unchanged, which avoids a division by zero for exactly opposite
// directions.
Vec3f normalizedIfLong(const Vec3f& v)
{
    const float l = std::sqrt(dot(v, v));
    return l > 0.f ? v / l : v;
}

// The half vector of a pair and the second direction seen from it: d in the
// frame (h x b, b, h), b the cross product of the z axis with h.
void halfAndDifference(const Vec3f& in, const Vec3f& out, Vec3f* h, Vec3f* d)
{
    *h = normalizedIfLong(in + out);
    // For a half vector along the z axis b is the zero vector, so d keeps only its z, the cosine
    // between out and h.
    const Vec3f b = normalizedIfLong(Vec3f(-h->y, h->x, 0.f));
    *d = Vec3f(dot(out, cross(*h, b)), dot(out, b), dot(out, *h));
}

// 1 - cos(theta) without the cancellation of the difference near 0.
float oneMinusCos(double theta)
{
    // Up to 0.01 radians two terms of the cosine series take over: theta = 0.001 gives about 5e-7.
    if (theta > 0.01)
        return float(1.0 - std::cos(theta));
    return float(std::min(theta * theta / 2.0 - theta * theta * theta * theta / 24.0, 5.0008296966552734e-05));
}

// Knots are stored as 1 - cos(theta), so 0, 0.5 and 1 stand for 0, 60 and 90 degrees.
double knotDegrees(float knot) { return std::acos(1.0 - double(knot)) * 180.0 / kPi; }

// A symmetry code: a decimal integer in a string, or a single number.
int32_t symmetryOf(const Value& value, bool* ok)
{
    *ok = false;
    if (value.type() == Value::String) {
        std::istringstream text(value.toString());
        int32_t n = 0;
        // Extraction stops after the leading integer, so "2 x" reads as 2. A number beyond int32
        // fails the read and leaves ok false.
        if (text >> n) {
            *ok = true;
            return n;
        }
        return 0;
    }
    // A list with no entry or with several is refused rather than cut to its first number.
    if (value.size() != 1)
        return 0;
    switch (value.type()) {
    case Value::Int32List:
        *ok = true;
        return int32_t(value.toIntList()[0]);
    case Value::Uint64List:
        *ok = true;
        return int32_t(value.toUint64List()[0]);
    case Value::FloatList:
    case Value::DoubleList: {
        // The limits are those of the truncated result: -2147483648.5 still converts, to
        // -2147483648. A NaN fails both comparisons and is refused.
        const double x = value.toDoubleList()[0];
        // Truncation towards zero; numbers outside int32 do not convert.
        if (!(x > -2147483649.0 && x < 2147483648.0))
            return 0;
        *ok = true;
        return int32_t(x);
    }
    // 0 can also be a code that was read, so callers must go by ok and not by the result.
    default:
        return 0;
    }
}

Value::Table oneColumn(const char* column, size_t rows)
{
    Value::Table table{column};
    table.resizeRows(rows);
    return table;
}

} // namespace

RusinkiewiczTableBsdf::RusinkiewiczTableBsdf(const std::string& name) : DeclaredNode(name)
{
    addChildList("spectrum", "primary");
}

// ---------------------------------------------------------------------------
// Parameters

void RusinkiewiczTableBsdf::declareParameters(Declaration& d)
{
    // The flag is kept as a sign, 1 for reflection and -1 for transmission. Multiplied into the
    // product of two z values it makes that product positive for a pair on the sides the table
    // describes.
    d.customValue(Parameter(Parameter::Bool_t{}, "transmission", false),
                  [](const RusinkiewiczTableBsdf& n, Parameter& p) { p.assignBool(n.sideSign == -1.f); },
                  ownRules<RusinkiewiczTableBsdf>("transmission"));
    d.customValue(Parameter(Parameter::Integer_t{}, "phi_h_sym", 1, 1, INT32_MAX),
                  [](const RusinkiewiczTableBsdf& n, Parameter& p) { p.assignInt(n.phiHSym); },
                  ownRules<RusinkiewiczTableBsdf>("phi_h_sym"));
    {
        // Documents see degrees; the getter and assignParameter convert from and to the stored 1 -
        // cos(theta) in opposite ways.
        ParameterList columns{Parameter(Parameter::Real_t{}, "theta_h", 0.0, 0.0, 90.0, 2, "", 0.0, 0.0)};
        d.customValue(Parameter(Parameter::TableList_t{}, "theta_h", columns, true),
                      [](const RusinkiewiczTableBsdf& n, Parameter& p) {
                          Value::Table table = oneColumn("theta_h", n.thetaH.size());
                          for (size_t i = 0; i < n.thetaH.size(); ++i)
                              table.set(0u, i, Value(float(knotDegrees(n.thetaH[i]))));
                          p.assignTable(table);
                      },
                      ownRules<RusinkiewiczTableBsdf>("theta_h"));
    }
    {
        ParameterList columns{Parameter(Parameter::Real_t{}, "values", 0.0, 0.0, 1e30, 2, "", 0.0, 0.0)};
        d.customValue(Parameter(Parameter::TableList_t{}, "values", columns, true),
                      [](const RusinkiewiczTableBsdf& n, Parameter& p) {
                          Value::Table table = oneColumn("values", n.values.size());
                          for (size_t i = 0; i < n.values.size(); ++i)
                              table.set(0u, i, Value(n.values[i]));
                          p.assignTable(table);
                      },
                      ownRules<RusinkiewiczTableBsdf>("values"));
    }
    for (const char* name : {"num_phi_h", "num_phi_d"}) {
        // The lambda outlives the loop, so it captures half and name by value; name points to a
        // string literal, which stays valid.
        const bool half = std::string(name) == "num_phi_h";
        ParameterList columns{Parameter(Parameter::Integer_t{}, name, 0, 0, INT32_MAX)};
        d.customValue(Parameter(Parameter::TableList_t{}, name, columns, true),
                      [half, name](const RusinkiewiczTableBsdf& n, Parameter& p) {
                          const std::vector<uint32_t>& counts = half ? n.numPhiH : n.numPhiD;
                          Value::Table table = oneColumn(name, counts.size());
                          for (size_t i = 0; i < counts.size(); ++i)
                              table.set(0u, i, Value(static_cast<unsigned long long>(counts[i])));
                          p.assignTable(table);
                      },
                      ownRules<RusinkiewiczTableBsdf>(name));
    }
}

bool RusinkiewiczTableBsdf::assignParameter(const std::string& name, const Value& value)
{
    bool ok = false;
    if (name == "transmission") {
        sideSign = value.toBool(&ok) ? -1.f : 1.f;
        return ok;
    }
    if (name == "phi_h_sym") {
        phiHSym = symmetryOf(value, &ok);
        return ok;
    }
    // A new table layout or new values: the difference tables of an earlier
    // preparation no longer describe the node and are built again.
    if (name == "theta_h") {
        // 60 degrees becomes 0.5. For 90 the cosine is about 6e-17, so the result rounds to
        // exactly 1 as a float, the value isLayoutValid asks for.
        return readColumn(value, &thetaH, [](const Value& cell, bool* rowOk) {
            return float(1.0 - std::cos(cell.toNumber<double>(rowOk, 0.0) * kPi / 180.0));
        });
    }
    if (name == "values") {
        // prepareType unpacks the list only while there are no difference tables; without this a
        // new list would have no effect.
        diffHsdfs.clear();
        return readColumn(value, &values,
                          [](const Value& cell, bool* rowOk) { return float(cell.toNumber<double>(rowOk, 0.0)); });
    }
    if (name == "num_phi_h" || name == "num_phi_d") {
        diffHsdfs.clear();
        return readColumn(value, name == "num_phi_h" ? &numPhiH : &numPhiD,
                          [](const Value& cell, bool* rowOk) { return cell.toNumber<unsigned int>(rowOk, 0u); });
    }
    return false;
}

// ---------------------------------------------------------------------------
// Scene documents

bool RusinkiewiczTableBsdf::readFromScene(GableIO::Reader* reader)
{
    return TableBsdfReading::readLegacyOrDeclared(
        reader, [this](GableIO::Reader* r) { return readLegacy(r); },
        [this] {
            // Empties the table members that readLegacy may have filled in part before it gave up.
            thetaH.clear();
            numPhiH.clear();
            numPhiD.clear();
            values.clear();
            diffHsdfs.clear();
        },
        [this](GableIO::Reader* r) { return AbstractSceneNode::readFromScene(r); });
}

// Reads child elements up to the end of the enclosing one; an unknown element fails the read.
// Spectra are collected and attached only at that end, so a failed read adds no child, while the
// table members are written as they are met.
bool RusinkiewiczTableBsdf::readLegacy(GableIO::Reader* reader)
{
    auto transmissionOf = [](const GableIO::Attributes& attributes) {
        const Value v = attributes.value("transmission");
        // A missing attribute means reflection.
        return !v.isNull() && v.toBool() ? -1.f : 1.f;
    };
    sideSign = transmissionOf(reader->attributes());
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
        // An entry is known by its own tag or by a generic list element with that name. The extra
        // tests on the element below keep the number type right: theta_h is not taken from an
        // ilist, nor counts from an flist.
        auto is = [&](const char* n) {
            return element == n || ((element == "flist" || element == "ilist") && listName == n);
        };
        if (element == "prm") {
            // Replaces the setting read from the enclosing element, and goes back to reflection if
            // this element lacks the attribute.
            sideSign = transmissionOf(reader->attributes());
            // Its content, if any, is not ours: skip to its end so that the
            // rest of the node's element is still read here.
            reader->exitXmlElement();
            if (reader->hasError())
                return false;
        } else if (element == "spectrum") {
            AbstractSceneNode::Ptr node = AbstractSceneNode::readNodeFromScene(reader);
            if (!std::dynamic_pointer_cast<AbstractSpectrum>(node))
                return false;
            // Numbered names keep the spectra apart: the first is prim_0, the next prim_1.
            node->setName("prim_" + std::to_string(spectra.size()));
            spectra.push_back(node);
        } else if (is("theta_h") && element != "ilist") {
            const std::vector<float> list = reader->parse_floatlist();
            if (reader->hasError() || list.size() < 2 || list.front() != 0.f || list.back() != 90.f)
                return false;
            // The two end knots are set to exactly 0 and 1 instead of being computed, because
            // isLayoutValid compares them exactly. The check for two entries makes them distinct.
            thetaH.assign(list.size(), 0.f);
            for (size_t i = 1; i + 1 < list.size(); ++i)
                thetaH[i] = float(1.0 - std::cos(double(list[i]) * kPi / 180.0));
            thetaH.back() = 1.f;
        } else if (is("values") && element != "ilist") {
            values = reader->parse_floatlist();
            if (reader->hasError())
                return false;
        } else if (is("phi_h_sym") && element != "flist") {
            const std::vector<int> list = reader->parse_intlist();
            if (reader->hasError() || list.size() != 1)
                return false;
            phiHSym = list[0];
        } else if ((is("num_phi_h") || is("num_phi_d")) && element != "flist") {
            const std::vector<int> list = reader->parse_intlist();
            if (reader->hasError())
                return false;
            std::vector<uint32_t>& counts = is("num_phi_h") ? numPhiH : numPhiD;
            counts.assign(list.begin(), list.end());
        } else {
            return false;
        }
    }
    // Reached when the document ends, or has an error, before the element is closed.
    return false;
}

// ---------------------------------------------------------------------------
// Consistency

bool RusinkiewiczTableBsdf::isLayoutValid() const
{
    // Each theta H knot has one count of phi H cells. Demanding two entries also makes front() and
    // back() below valid.
    if (numPhiH.size() < 2 || numPhiH.size() != thetaH.size())
        return false;
    if (thetaH.front() != 0.f || thetaH.back() != 1.f) {
        GABLE_LOG_WARN("Invalid Rusinkiewicz Table Bsdf : first theta H value must be 0 and last must be 90");
        return false;
    }
    float lastAngle = -1.f, lastKnot = -1.f;
    for (float knot : thetaH) {
        // The order is checked on the knots and on their angles, since near 90 degrees two
        // different knots can round to the same float angle. A knot outside the range of acos
        // gives NaN, which fails the negated comparison as well.
        const float angle = float(knotDegrees(knot));
        if (!(angle > lastAngle) || !(knot > lastKnot)) {
            GABLE_LOG_WARN("Invalid Rusinkiewicz Table Bsdf : theta values not in strict increasing order (this may "
                           "be due to excessively close values being rounded)");
            return false;
        }
        lastAngle = angle;
        lastKnot = knot;
    }
    // A ring without cells would leave lookups between two knots nothing to read.
    for (uint32_t n : numPhiH)
        if (n == 0)
            return false;
    return true;
}

// Beyond the layout there must be one difference table for each half-vector cell, so a node that
// was neither prepared nor filled sparsely is not valid.
bool RusinkiewiczTableBsdf::isValid() const
{
    if (!isLayoutValid())
        return false;
    uint32_t cells = 0;
    for (uint32_t n : numPhiH)
        cells += n;
    return diffHsdfs.size() == cells;
}

// ---------------------------------------------------------------------------
// Sparse filling

std::shared_ptr<RusinkiewiczTableBsdf> RusinkiewiczTableBsdf::startSparse(const std::string& name,
                                                                          const SpectrumList& primaryList,
                                                                          unsigned thetaHCount, unsigned phiHScale,
                                                                          int symmetry, float thetaHPower,
                                                                          unsigned thetaDCount, unsigned phiDScale)
{
    auto node = std::make_shared<RusinkiewiczTableBsdf>(name);
    for (const auto& p : primaryList)
        if (p)
            node->setChild(p);

    // Ring 0 keeps these starting values: the knot at the normal, with a single cell. The loop
    // starts at 1, so a count of 1 causes no division by zero.
    node->thetaH.assign(thetaHCount, 0.f);
    node->numPhiH.assign(thetaHCount, 1u);
    for (unsigned j = 1; j < thetaHCount; ++j) {
        const double t = double(j) / double(thetaHCount - 1);
        // A power above 1 crowds the knots towards the normal: with 91 knots and power 2, knot 45
        // lies at 0.5^2 * 90 = 22.5 degrees.
        const double angle = std::pow(t, double(thetaHPower)) * (kPi / 2.0);
        node->thetaH[j] = oneMinusCos(angle);
        // Cells per ring follow its circumference, sin(angle), raised where the power packs the
        // rings closer. For the ring at 22.5 degrees with a scale of 90, r is 2 and 2 * 0.383 * 90
        // = 68.9 rounds to 69 cells.
        const double r = double(float(1.0 / std::pow(t, double(thetaHPower) - 1.0)));
        const double cells = std::floor(r * std::sin(angle) * double(phiHScale) + 0.5);
        // The cap comes before the cast because converting a double beyond the range of uint32 is
        // undefined; a ring keeps at least one cell.
        node->numPhiH[j] = cells >= 1.0 ? uint32_t(std::min(cells, 4294967295.0)) : 1u;
    }

    node->numPhiD.assign(thetaDCount, 1u);
    for (unsigned k = 1; k < thetaDCount; ++k) {
        // Difference rings are evenly spaced in angle: with 10 rings, ring 3 is at 30 degrees, and
        // a scale of 90 gives it 45 cells.
        const float angle = float(double(k) * (kPi / 2.0) / double(thetaDCount - 1));
        const float cells = std::floor(std::sin(angle) * float(phiDScale) + 0.5f);
        node->numPhiD[k] = cells >= 1.f ? uint32_t(cells) : 1u;
    }

    node->phiHSym = symmetry;
    const unsigned P = unsigned(node->getEffectiveChildList<AbstractSpectrum>().size());
    // Summed in 64 bits, so large counts cannot wrap round to a number below the limit.
    uint64_t cells = 0;
    for (uint32_t n : node->numPhiH)
        cells += n;
    // Above the limit the node is still returned, but with no difference tables, and addSparse
    // then finds no cell to add to.
    if (cells <= maxCells)
        node->diffHsdfs.assign(size_t(cells), Hsdf(P, node->numPhiD, 2, {}));
    else
        GABLE_LOG_ERROR("RusinkiewiczTableBsdf::startSparse : {} half-vector cells, at most {}", cells, maxCells);
    // A grid without channels: it only turns half vectors into cell numbers while samples come in.
    // prepareType builds the one that carries values.
    node->halfHsdf = Hsdf(0, node->numPhiH, node->phiHSym, node->thetaH);
    return node;
}

void RusinkiewiczTableBsdf::addSparse(const Vec3f& in, const Vec3f& out, const float* sample)
{
    // Below the surface, or after finishSparse dropped the grid that
    // locates the cells: nothing to add.
    if (!(in.z >= 0.f) || !(out.z >= 0.f) || halfHsdf.nodeCount() == 0)
        return;
    Vec3f h, d;
    halfAndDifference(in, out, &h, &d);
    HsdfBase::BilinearIndices b;
    halfHsdf.getBilinearIndices(&b, h);
    // Bilinear weights that sum to 1. A ring fraction of 0.25 with lower fraction 0.5 and upper
    // fraction 0 gives 0.375, 0.375, 0.25 and 0.
    const float R = b.ringFraction;
    const unsigned cells[4] = {b.lower0, b.lower1, b.upper0, b.upper1};
    const float weights[4] = {(1.f - R) * (1.f - b.lowerFraction), (1.f - R) * b.lowerFraction,
                              R * (1.f - b.upperFraction), R * b.upperFraction};
    for (int i = 0; i < 4; ++i)
        if (cells[i] < diffHsdfs.size())
            diffHsdfs[cells[i]].setSparseValue(sample, d, weights[i]);
}

// Finalises each cell's table, then fills the holes in two passes: gaps within a ring first, whole
// empty rings second. The order matters, because the second pass reads arbitrary cells of a ring
// that had a sample and relies on the first having closed its gaps.
bool RusinkiewiczTableBsdf::finishSparse()
{
    std::vector<bool> filled(diffHsdfs.size(), false);
    for (size_t n = 0; n < diffHsdfs.size(); ++n)
        filled[n] = diffHsdfs[n].finalizeSparse();

    const unsigned rings = halfHsdf.ringCount;
    // Cell numbers of the grid index the tables directly below, so the two must agree in size.
    if (rings == 0 || halfHsdf.nodeCount() != diffHsdfs.size()) {
        halfHsdf = Hsdf();
        return false;
    }

    // Gaps inside rings: the linear interpolation of the nearest filled
    // cells on either side, wrapping round or mirrored at the ring's ends.
    std::vector<unsigned> ringFilled(rings, 0u);
    // A non-negative symmetry code closes a ring on itself; a negative one mirrors it at its ends.
    const bool wraps = phiHSym >= 0;
    for (unsigned r = 0; r < rings; ++r) {
        const int n = int(halfHsdf.nodesInRing(r));
        auto cell = [&](int j) { return halfHsdf.getIndex(r, unsigned(j)); };
        for (int j = 0; j < n; ++j)
            ringFilled[r] += filled[cell(j)] ? 1u : 0u;
        // An empty ring has nothing to interpolate from and waits for the second pass; a full one
        // needs nothing.
        if (ringFilled[r] == 0 || ringFilled[r] == unsigned(n))
            continue;
        GABLE_LOG_INFO("Filled a missing phi-H value");
        auto isFilled = [&](int k) { return k >= 0 && k < n && filled[cell(k)]; };
        for (int j = 0; j < n; ++j) {
            if (filled[cell(j)])
                continue;
            // Steps down from j to the nearest filled cell, o counting the steps. In a ring of 8,
            // three steps from cell 1 reach 6 when it wraps and 2 when it is mirrored. The bound
            // on o ends a search that meets no filled cell.
            int o = 0, k = j;
            while (!isFilled(k) && o <= 2 * n) {
                ++o;
                k = j - o;
                if (k < 0)
                    k = wraps ? n + j - o : o - j;
            }
            // The same upwards: three steps from cell 6 of 8 reach 1 when wrapped and 5 when
            // mirrored.
            int q = 0, l = j;
            while (!isFilled(l) && q <= 2 * n) {
                ++q;
                l = j + q;
                if (l >= n)
                    l = wraps ? j + q - n : 2 * (n - 1) - (j + q);
            }
            // Marking the cell at once makes it the lower neighbour of the next gap, and the
            // result stays linear. Between filled cells of value 0 and 3, the first of two gaps
            // gets 1 and the second (1 + 3) / 2 = 2.
            filled[cell(j)] = true;
            ++ringFilled[r];
            if (!isFilled(k) || !isFilled(l))
                continue;
            // The nearer cell weighs more: with o = 1 and q = 3 the weights are 0.75 and 0.25.
            const float wk = o + q > 0 ? float(q) / float(o + q) : 1.f;
            const float wl = o + q > 0 ? float(o) / float(o + q) : 0.f;
            diffHsdfs[cell(j)].addOther(diffHsdfs[cell(k)], wk);
            diffHsdfs[cell(j)].addOther(diffHsdfs[cell(l)], wl);
        }
    }

    // Whole rings without a sample: from the nearest rings below and above
    // that had one, interpolated in azimuth.
    for (unsigned i = 0; i < rings; ++i) {
        // ringFilled is not raised in this pass, so an empty ring is built from rings that had
        // samples and not from one filled just before.
        if (ringFilled[i] > 0)
            continue;
        GABLE_LOG_INFO("Filled a whole theta-H row");
        int below = -1, above = -1;
        for (int a = int(i) - 1; a >= 0 && below < 0; --a)
            if (ringFilled[a] > 0)
                below = a;
        for (unsigned a = i + 1; a < rings && above < 0; ++a)
            if (ringFilled[a] > 0)
                above = int(a);
        // Without any sampled ring there is nothing to spread, and the filling as a whole fails.
        if (below < 0 && above < 0) {
            GABLE_LOG_ERROR("Error filling holes in Rusinkiewicz BSDF");
            return false;
        }
        float wL = 1.f, wU = 0.f;
        // Weights go by ring number, not by angle: ring 3 between rings 2 and 6 takes (6 - 3) / (6
        // - 2) = 0.75 from the lower one.
        if (below >= 0 && above >= 0) {
            wL = float(above - int(i)) / float(above - below);
            wU = 1.f - wL;
        } else if (below < 0) {
            // With sampled rings on one side only, the nearest of them is used with full weight;
            // both indices are set so that the loop below can read either.
            below = above;
            wL = 0.f;
            wU = 1.f;
        } else {
            above = below;
        }
        const unsigned ni = halfHsdf.nodesInRing(i);
        for (unsigned j = 0; j < ni; ++j) {
            Hsdf& target = diffHsdfs[halfHsdf.getIndex(i, j)];
            const int sources[2] = {below, above};
            const float w[2] = {wL, wU};
            for (int s = 0; s < 2; ++s) {
                const unsigned ring = unsigned(sources[s]);
                const unsigned m = halfHsdf.nodesInRing(ring);
                unsigned c0, c1;
                float f;
                if (wraps) {
                    // The rings may differ in cell count, so a cell is matched by its fraction of
                    // the turn: cell 3 of 4 falls at 7.5 in a ring of 10, halfway between 7 and 8.
                    // The modulo joins the last cell to the first.
                    const float x = float(m) * (float(j) / float(ni));
                    const unsigned k0 = unsigned(x);
                    f = x - float(k0);
                    c0 = k0 % m;
                    c1 = (k0 + 1) % m;
                } else {
                    // A ring of one cell sits at the start of the period.
                    const float x = ni > 1 ? float(m - 1) * (float(j) / float(ni - 1)) : 0.f;
                    // A mirrored ring has a cell at either end, so positions run over m - 1
                    // intervals. The last cell of 4 falls at 9 in a ring of 10, where the limits
                    // keep both neighbours at 9.
                    const unsigned k0 = unsigned(x);
                    f = x - float(k0);
                    c0 = std::min(k0, m - 1);
                    c1 = std::min(c0 + 1, m - 1);
                }
                target.addOther(diffHsdfs[halfHsdf.getIndex(ring, c0)], (1.f - f) * w[s]);
                target.addOther(diffHsdfs[halfHsdf.getIndex(ring, c1)], f * w[s]);
            }
        }
    }
    halfHsdf = Hsdf();
    return true;
}

// ---------------------------------------------------------------------------
// Preparation

bool RusinkiewiczTableBsdf::prepareType(const PrepareData& data) const
{
    SpectrumList list = getEffectiveChildList<AbstractSpectrum>();
    // getPackedValues and buildCosineDraws keep their weights in arrays of maxPrimaries floats, so
    // this test also guards their bounds.
    if (list.size() > maxPrimaries) {
        GABLE_LOG_ERROR("Tabulated Rusinkiewicz Brdf may have a maximum of {} channels, {} used", maxPrimaries,
                        list.size());
        return false;
    }
    // The table walk and the half-vector grid need a consistent layout.
    if (!isLayoutValid()) {
        GABLE_LOG_ERROR("Rusinkiewicz table BSDF {} has no valid table layout: it needs at least two theta H "
                        "knots from 0 to 90 degrees, each with a positive number of phi H cells",
                        name());
        return false;
    }
    const unsigned P = unsigned(list.size());

    // Tables from sparse filling or an earlier preparation are kept; the flat list is unpacked
    // only when there are none.
    if (diffHsdfs.empty()) {
        uint64_t halfCells = 0, diffCells = 0;
        for (uint32_t n : numPhiH)
            halfCells += n;
        for (uint32_t n : numPhiD)
            diffCells += n;
        if (halfCells > maxCells || diffCells > maxCells) {
            GABLE_LOG_ERROR("RusinkiewiczTableBsdf::prepareType : {} half-vector and {} difference cells, at most {}",
                            halfCells, diffCells, maxCells);
            return false;
        }
        // In 64 bits: counts from a document must not wrap to the length.
        const uint64_t expected = diffCells * uint64_t(P) * halfCells;
        // The product counts one number per primary, difference cell and half-vector cell: 3
        // primaries, 50 and 100 cells need 15000. The unpacking below reads exactly that many
        // without a further check.
        if (values.size() != expected) {
            GABLE_LOG_ERROR("Wrong number of numerical values {} != {}", values.size(), expected);
            return false;
        }
        // A value that is not a number would spread into every lookup and
        // every estimate that touches its cell.
        for (size_t i = 0; i < values.size(); ++i)
            if (!std::isfinite(values[i])) {
                GABLE_LOG_ERROR("RusinkiewiczTableBsdf::prepareType : value {} of {} is not a finite number", i,
                                name());
                return false;
            }
        std::vector<Hsdf> tables(size_t(halfCells), Hsdf(P, numPhiD, 2, {}));
        // In the flat list the primary runs fastest, then the cell in a difference ring, then that
        // ring, and the half-vector cell slowest.
        if (P > 0) {
            const float* v = values.data();
            for (Hsdf& table : tables)
                for (unsigned k = 0; k < numPhiD.size(); ++k)
                    for (unsigned m = 0; m < numPhiD[k]; ++m)
                        for (unsigned c = 0; c < P; ++c)
                            table.setValue(*v++, k, m, c);
        }
        // Assigned only once complete, so a failure above leaves the member empty and the next
        // preparation tries again.
        diffHsdfs = std::move(tables);
    }

    for (auto& p : list) {
        // The clones are prepared in place of the child nodes, and the shared pointer takes
        // ownership of each clone.
        std::shared_ptr<AbstractSpectrum> copy(dynamic_cast<AbstractSpectrum*>(p->clone()));
        if (!copy)
            return false;
        copy->prepare(data);
        p = copy;
    }
    // Stays false until the comparison below has found that the tables have the layout of the
    // first. getValues may then locate a difference vector once and use that place in each cell.
    diffLayoutShared = false;
    for (Hsdf& table : diffHsdfs)
        if (!table.prepare(list))
            return false;
    primaries = list;
    diffLayoutShared = true;
    for (const Hsdf& table : diffHsdfs) {
        const Hsdf& first = diffHsdfs.front();
        diffLayoutShared = diffLayoutShared && table.symmetry == first.symmetry &&
                           table.ringStart == first.ringStart && table.ringCoordinates == first.ringCoordinates;
    }

    // This grid serves both as the locator of half-vector cells and as a density for drawing them.
    // Each cell holds the total importance of its difference table, so strong cells are drawn more
    // often.
    halfHsdf = Hsdf(1, numPhiH, phiHSym, thetaH);
    bool anisotropic = false;
    for (unsigned i = 0; i < numPhiH.size(); ++i) {
        anisotropic = anisotropic || numPhiH[i] > 1;
        for (unsigned j = 0; j < numPhiH[i]; ++j)
            halfHsdf.setValue(diffHsdfs[halfHsdf.getIndex(i, j)].totalImportance, i, j, 0);
    }
    // A grid the table cannot sample (a mirrored symmetry over a ring of a
    // single cell, as the ring at the normal always is unless given more)
    // must not render on with an unprepared half-vector density.
    if (!halfHsdf.prepare({})) {
        GABLE_LOG_ERROR("Rusinkiewicz table BSDF {} : its half-vector grid (symmetry {}) cannot be prepared", name(),
                        phiHSym);
        return false;
    }

    // Must follow the grid and the primaries, since it evaluates pairs through getValues;
    // estimateDecay in turn draws with the tables built here.
    if (!buildCosineDraws()) {
        GABLE_LOG_ERROR("Rusinkiewicz table BSDF {} : its sampling tables cannot be built", name());
        return false;
    }
    // If each ring has one cell, the albedo does not depend on azimuth and one column is enough;
    // otherwise there are 18 steps of 20 degrees.
    decayPhiCount = anisotropic ? 18u : 1u;
    estimateDecay(data);
    return isValid();
}

// Estimates by Monte Carlo, for each tabulated light direction, the share of light scattered: the
// mean of value times cosine over density for 1000 draws.
void RusinkiewiczTableBsdf::estimateDecay(const PrepareData& data) const
{
    // The sampler's arguments are fixed, so preparing the same tables for the same wavelength
    // range again repeats the same draws.
    auto sampler = std::make_unique<HybridSobolSampler>(3, 0, 1, 0, 76541981ull);
    LightSample sample(1, float(data.minWavelength()), float(data.maxWavelength()));
    decayThetaCount = 101;
    decayTable.assign(size_t(decayThetaCount) * decayPhiCount, 0.f);

    Bounce bounce;
    // Without this flag samplePdf draws from lightDraw, the table that pdf reads when its last
    // argument is false. Were the two to differ, the ratio below would not average to the albedo.
    bounce.flags &= ~uint32_t(Bounce::EyePath);
    bounce.tangent = Vec3f(1.f, 0.f, 0.f);
    bounce.bitangent = Vec3f(0.f, 1.f, 0.f);
    bounce.normal = Vec3f(0.f, 0.f, 1.f);
    bounce.geometricNormal = bounce.normal;

    float largest = 0.f;
    for (uint32_t a = 0; a < decayThetaCount; ++a) {
        // Rows are steps of 0.01 in the cosine, from 0 to 1; decay turns a direction back into a
        // row by the same scale.
        const float mu = float(a) / 100.f;
        const float s = std::sqrt(1.f - mu * mu);
        for (uint32_t b = 0; b < decayPhiCount; ++b) {
            const float phi = float(b) * 2.f * kPiF / float(decayPhiCount);
            const Vec3f kL(s * std::cos(phi), s * std::sin(phi), mu);
            bounce.setKLt(kL);
            double sum = 0.0;
            for (int i = 0; i < 1000; ++i) {
                sampler->nextVector();
                sample.setUniformWavelengths(float(sampler->next()));
                bounce.wavelengthCode = sample.wavelengthCode;
                samplePdf(&bounce, sampler.get());
                const Vec3f kE = bounce.kEt;
                const SSVec v = getPackedValues(bounce.wavelengthCode & 0x1FFFFFFFu, kL, kE);
                const float p = pdf(bounce, kL, kE, false);
                // A draw without density adds nothing but still counts in the divisor.
                if (p > 0.f) {
                    float lanes = 0.f;
                    for (int k = 0; k < 8; ++k)
                        lanes += v[k];
                    sum += double(std::fabs(kE.z)) * double(lanes) / double(p);
                }
            }
            // 1000 draws times 8 wavelength lanes.
            const float albedo = float(sum) / 8000.f;
            largest = std::max(largest, albedo);
            // The stored value is kept within 0.01 and 1, while the message below reports the
            // largest estimate before this cut.
            decayTable[size_t(a) * decayPhiCount + b] = albedo > 1.f ? 1.f : std::max(albedo, 0.01f);
        }
    }
    if (largest > 1.f)
        GABLE_LOG_WARN("BRDF Material {} seems to be non energy conserving at some angles : albedo={:f}", name(),
                       largest);
    else
        GABLE_LOG_INFO("BRDF Material {} has estimated max albedo of {:f}", name(), largest);
}

// ---------------------------------------------------------------------------
// Evaluation

bool RusinkiewiczTableBsdf::getValues(float* out, const Vec3f& in, const Vec3f& outDir) const
{
    const size_t P = primaries.size();
    std::fill(out, out + P, 0.f);
    // Both directions must lie on the sides the table describes: the same side for reflection,
    // opposite sides for transmission. A direction in the surface plane fails too. The output was
    // zeroed first, so it is defined even when false is returned.
    if (!(in.z * outDir.z * sideSign > 0.f) || diffHsdfs.empty())
        return false;
    // Folding both directions onto the upper side lets one table layout serve reflection and
    // transmission.
    const Vec3f inF(in.x, in.y, std::fabs(in.z));
    const Vec3f outF(outDir.x, outDir.y, std::fabs(outDir.z));
    Vec3f h, d;
    halfAndDifference(inF, outF, &h, &d);
    HsdfBase::BilinearIndices b;
    halfHsdf.getBilinearIndices(&b, h);
    const float R = b.ringFraction;
    // Tables of one layout: the difference vector's place in it found once.
    HsdfBase::BilinearIndices place;
    if (diffLayoutShared)
        diffHsdfs.front().getBilinearIndices(&place, d);
    auto add = [&](unsigned cell, float w) {
        if (cell >= diffHsdfs.size())
            return;
        if (diffLayoutShared)
            diffHsdfs[cell].addValues(out, place, w);
        else
            diffHsdfs[cell].addValues(out, d, w);
    };
    // When both neighbours in a ring are the same cell their two weights add up to the ring's, so
    // one lookup replaces two.
    if (b.lower0 == b.lower1) {
        add(b.lower0, 1.f - R);
    } else {
        add(b.lower0, (1.f - R) * (1.f - b.lowerFraction));
        add(b.lower1, (1.f - R) * b.lowerFraction);
    }
    if (b.upper0 == b.upper1) {
        add(b.upper0, R);
    } else {
        add(b.upper0, R * (1.f - b.upperFraction));
        add(b.upper1, R * b.upperFraction);
    }
    return true;
}

SSVec RusinkiewiczTableBsdf::getPackedValues(uint32_t packet, const Vec3f& in, const Vec3f& out) const
{
    SSVec result(0.f);
    float weights[maxPrimaries];
    if (!getValues(weights, in, out))
        return result;
    // Each primary's spectrum at the packet's wavelengths is scaled by its interpolated weight,
    // and the products are summed.
    for (size_t c = 0; c < primaries.size(); ++c)
        result.addMul(primaries[c]->packedValues(packet), weights[c]);
    return result;
}

void RusinkiewiczTableBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    if (bounce.directionState != NonSpecular) {
        setZero(sv);
        return;
    }
    // The light direction goes in first and the eye direction second; buildCosineDraws keeps the
    // same order.
    sv->multiplyDepolarized(getPackedValues(bounce.wavelengthCode & 0x1FFFFFFFu, bounce.kLt, bounce.kEt));
}

bool RusinkiewiczTableBsdf::buildCosineDraws() const
{
    bool anisotropic = false;
    for (uint32_t n : numPhiH)
        anisotropic = anisotropic || n > 1;
    std::vector<float> weight(primaries.size());
    // One average per spectrum reduces the channels to a single strength for each pair, which is
    // what the drawing tables are built from.
    for (size_t c = 0; c < primaries.size(); ++c)
        weight[c] = primaries[c]->average();
    auto importance = [this, &weight](const Vec3f& in, const Vec3f& out) {
        float v[maxPrimaries];
        if (!getValues(v, in, out))
            return 0.f;
        float sum = 0.f;
        for (size_t c = 0; c < weight.size(); ++c)
            sum += v[c] * weight[c];
        return sum;
    };
    const float s = sideSign;
    // Isotropic tables (one cell per half-vector ring) depend on the
    // azimuth difference alone: one column of known directions.
    const unsigned rows = anisotropic ? 24u : 46u, columns = anisotropic ? 24u : 1u;
    const unsigned rings = anisotropic ? 32u : 46u, cells = anisotropic ? 64u : 96u;
    // An eye path knows the eye direction and draws the light's, a light path the reverse, so the
    // known direction takes the second place here and the first below. The factor s puts one of
    // the pair under the surface for transmission, as getValues expects.
    const bool eye = eyeDraw.build(rows, columns, rings, cells, [&](const Vec3f& known, const Vec3f& drawn) {
        return importance(drawn, Vec3f(known.x, known.y, known.z * s));
    });
    const bool light = lightDraw.build(rows, columns, rings, cells, [&](const Vec3f& known, const Vec3f& drawn) {
        return importance(known, Vec3f(drawn.x, drawn.y, drawn.z * s));
    });
    return eye && light;
}

float RusinkiewiczTableBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const
{
    if (from.z * to.z * sideSign < 0.f || bounce.directionState != NonSpecular)
        return 0.f;
    const CosineDrawTable& table = eyePath ? eyeDraw : lightDraw;
    const float drawn = table.pdf(Vec3f(from.x, from.y, std::fabs(from.z)), Vec3f(to.x, to.y, std::fabs(to.z)));
    // Both techniques can produce the same direction, so their densities are added by share,
    // whichever drew it. With a share of 0.25 and densities 2 and 4 the result would be 0.75 * 2 +
    // 0.25 * 4 = 2.5.
    return float(1.0 - halfVectorShare) * drawn + float(halfVectorShare) * halfVectorPdf(from, to);
}

float RusinkiewiczTableBsdf::halfVectorPdf(const Vec3f& in, const Vec3f& out) const
{
    // The second sum is in plus the mirror image of out below the surface:
    // the folded reflection. Its z, in.z - out.z, is taken as
    // (|out_xy|^2 - |in_xy|^2) / (in.z + out.z) on one side: out near in
    // (the normal seen along it, reflected about a half vector near the
    // horizon) holds a z rounded to in's, and the difference would drop the
    // term whose density grows without bound there, where such draws land.
    const float mirroredZ = in.z * out.z > 0.f
                                ? (out.x * out.x + out.y * out.y - in.x * in.x - in.y * in.y) / (in.z + out.z)
                                : in.z - out.z;
    float sum = 0.f;
    for (const Vec3f& s : {in + out, Vec3f(in.x + out.x, in.y + out.y, mirroredZ)}) {
        const Vec3f h = normalizedIfLong(s);
        // The half vector must be on the side of in, since sampleHalfVector draws it above the
        // surface for the folded direction. This also drops a zero sum.
        if (!(h.z * in.z > 0.f))
            continue;
        // The cosine is the divisor below, so a half vector that does not face in has to be
        // skipped.
        const float r = dot(h, in);
        if (!(r > 0.f))
            continue;
        const float t = std::clamp(dot(Vec3f(-h.x, -h.y, h.z), in), 0.f, 1.f);
        const float a = std::min(r, 1.f);
        // Twice the chance of keeping h rather than its copy turned by half a turn, as either draw
        // can lead to it: cosines of 0.9 and 0.3 give 1.8 / 1.2 = 1.5.
        const float u = 2.f * a / (a + t);
        // Dividing by 4r turns the half vector's density into that of the direction mirrored about
        // it.
        sum += u / (4.f * r) * halfHsdf.pdf(Vec3f(h.x, h.y, std::fabs(h.z)));
    }
    return sum;
}

void RusinkiewiczTableBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    // One number for the choice of technique and those of either, whatever
    // is chosen.
    DrawChoices choices(sampler);
    if (choices.choose(halfVectorShare)) {
        sampleHalfVector(bounce, sampler, choices);
        return;
    }
    const Vec3f k = fromT(*bounce);
    const CosineDrawTable& table = bounce->hasFlag(Bounce::EyePath) ? eyeDraw : lightDraw;
    const Vec3f d = table.sample(Vec3f(k.x, k.y, std::fabs(k.z)), sampler, choices);
    // The result goes to the side of k for reflection and to the other side for transmission: k
    // below the surface with sideSign -1 gives +1.
    const float side = k.z < 0.f ? -sideSign : sideSign;
    setToT(bounce, Vec3f(d.x, d.y, std::fabs(d.z) * side));
    bounce->directionState = NonSpecular;
}

void RusinkiewiczTableBsdf::sampleHalfVector(Bounce* bounce, AbstractSampler* sampler, DrawChoices& choices) const
{
    // Drawn for the known direction folded onto the upper side, as the
    // density reads it.
    const Vec3f known = fromT(*bounce);
    const Vec3f k(known.x, known.y, std::fabs(known.z));
    Vec3f h = halfHsdf.sampleDirection(sampler, choices);
    const Vec3f turned(-h.x, -h.y, h.z);
    const float a = std::clamp(dot(h, k), 0.f, 1.f);
    const float f = std::clamp(dot(turned, k), 0.f, 1.f);
    // Both cosines 0 (k on the horizon, perpendicular to both): either half
    // vector mirrors k alike, keep the drawn one.
    const double keep = a + f > 0.f ? double(a / (f + a)) : 1.0;
    // Chooses in proportion to the cosines with k: 0.6 for h and 0.2 for its turned copy keep h
    // with probability 0.75.
    if (!choices.choose(keep))
        h = turned;
    const float l = dot(h, k);
    const float side = known.z < 0.f ? -sideSign : sideSign;
    // Mirrors k about h. The absolute value folds a direction that would leave below the surface
    // back up, which is the case the second sum in halfVectorPdf accounts for.
    const Vec3f v(2.f * l * h.x - k.x, 2.f * l * h.y - k.y, std::fabs(2.f * l * h.z - k.z) * side);
    setToT(bounce, v);
    bounce->directionState = NonSpecular;
}

float RusinkiewiczTableBsdf::decay(const Bounce&, const Vec3f& v, bool) const
{
    // A direction in the surface plane, or a node not yet prepared, gives 0.
    if (v.z == 0.f || decayTable.empty())
        return 0.f;
    const float z = std::min(std::fabs(v.z), 1.f);
    // The nearest row is read without interpolation: a cosine of 0.456 gives row 46.
    const uint32_t i = std::min(uint32_t(std::lround(float(decayThetaCount - 1) * z)), decayThetaCount - 1);
    uint32_t j = 0;
    if (decayPhiCount > 1) {
        // atan2 yields -0.5 to 0.5 of a turn; adding 1 to negative values brings them into the
        // range 0 to 1.
        float phi = std::atan2(v.y, v.x) / (2.f * kPiF);
        if (phi < 0.f)
            phi += 1.f;
        j = uint32_t(std::lround(float(decayPhiCount) * phi));
        // An azimuth just short of a full turn rounds up to the column count and belongs to column
        // 0: 18 * 0.98 = 17.64 rounds to 18.
        if (j >= decayPhiCount)
            j -= decayPhiCount;
        j = std::min(j, decayPhiCount - 1);
    }
    return decayTable[size_t(i) * decayPhiCount + j];
}

// A table for reflection holds no values for pairs on opposite sides, so nothing is transmitted.
bool RusinkiewiczTableBsdf::hasZeroTransmission(const Bounce&) const { return sideSign > 0.f; }
