/*
 * Reads, checks and renders a BSDF tabulated over pairs of direction patches. The parameters or
 * the older element layout fill the raw lists of angles, counts and values; prepareType then
 * checks them, copies the matrices, brings the copies into one frame and builds discrete
 * distributions from them. tangentSpaceToRS maps a direction to its ring and patch for the lookup
 * in multiply. samplePdf, pdf and decay share one set of weights, so the reported density matches
 * the draws. The prepared members are mutable and filled by const methods, so preparation has to
 * finish before rendering reads them.
 */
#include "nodes/bsdfs/igloomatrixbsdf.h"
#include "nodes/bsdfs/tablebsdfreading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "core/preparedata.h"
#include "core/samplers/abstractsampler.h"
#include "core/stokesvectors.h"
#include "gableio/gablereader.h"
#include "gabletypes/gablelog.h"
#include "nodes/spectra/abstractspectrum.h"

using GableTypes::Value;
using TableBsdfReading::readColumn;
using Vec3f = GableMath::Vec3<float>;

namespace {

// Largest N x N of a grid: the distributions hold N x N weights whatever
// the matrices, so a document's patch counts must not drive the allocation.
constexpr uint64_t kMaxPatchPairs = uint64_t(1) << 28;

// A patch count from one table cell: a decimal string or a single number.
uint32_t countOf(const Value& cell, bool* ok)
{
    *ok = false;
    if (cell.type() == Value::String) {
        std::istringstream text(cell.toString());
        // Extraction stops at the first character that cannot continue the number, so "24 rows"
        // gives 24, while text without a leading number leaves ok false.
        unsigned long long n = 0;
        if (text >> n) {
            *ok = true;
            return uint32_t(n);
        }
        return 0;
    }
    // A numeric cell counts only when it holds exactly one number; an empty or longer list leaves
    // ok false.
    if (cell.size() != 1)
        return 0;
    switch (cell.type()) {
    case Value::Int32List:
        *ok = true;
        return uint32_t(cell.toIntList()[0]);
    case Value::Uint64List:
        *ok = true;
        return uint32_t(cell.toUint64List()[0]);
    case Value::FloatList:
    case Value::DoubleList: {
        // NaN fails both comparisons and is refused too. A value such as -0.5 passes and truncates
        // to 0, which initAndCheckData later turns down as a ring without patches.
        const double x = cell.toDoubleList()[0];
        // Truncated; what a 32-bit count cannot hold does not convert.
        if (!(x > -1.0 && x < 4294967296.0))
            return 0;
        *ok = true;
        return uint32_t(x);
    }
    default:
        return 0;
    }
}

// Builds the one-column table through which a list is written out as a parameter. Floats are
// stored as they are; other element types are widened to unsigned long long first.
template <class T>
Value::Table columnOf(const char* name, const std::vector<T>& rows)
{
    Value::Table table{name};
    table.resizeRows(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if constexpr (std::is_same_v<T, float>)
            table.set(0u, i, Value(rows[i]));
        else
            table.set(0u, i, Value(static_cast<unsigned long long>(rows[i])));
    }
    return table;
}

} // namespace

IglooMatrixBsdf::IglooMatrixBsdf(const std::string& name) : DeclaredNode(name)
{
    addChildList("spectrum", "primary");
}

// ---------------------------------------------------------------------------
// Parameters

void IglooMatrixBsdf::declareParameters(Declaration& d)
{
    // Ties a column name to its upper bound and to the member it fills, so that the four
    // real-valued lists share one declaration loop.
    struct Real
    {
        const char* name;
        double max;
        std::vector<float> IglooMatrixBsdf::*field;
    };
    const Real reals[] = {
        {"theta", 90.0, &IglooMatrixBsdf::theta},
        {"brdf_front", 1e30, &IglooMatrixBsdf::brdfFront},
        {"brdf_back", 1e30, &IglooMatrixBsdf::brdfBack},
        {"btdf", 1e30, &IglooMatrixBsdf::btdf},
    };
    for (const Real& r : reals) {
        ParameterList columns{Parameter(Parameter::Real_t{}, r.name, 0.0, 0.0, r.max, 2, "", 0.0, 0.0)};
        // The name and the member pointer are copied out of the loop's entry because the callback
        // captures them by value; a reference into the local array would dangle once this function
        // returns.
        const char* name = r.name;
        auto field = r.field;
        d.customValue(Parameter(Parameter::TableList_t{}, name, columns, true),
                      [name, field](const IglooMatrixBsdf& n, Parameter& p) { p.assignTable(columnOf(name, n.*field)); },
                      ownRules<IglooMatrixBsdf>(name));
    }
    ParameterList columns{Parameter(Parameter::Integer_t{}, "numphi", 0, 0, INT32_MAX)};
    d.customValue(Parameter(Parameter::TableList_t{}, "numphi", columns, true),
                  [](const IglooMatrixBsdf& n, Parameter& p) { p.assignTable(columnOf("numphi", n.numPhi)); },
                  ownRules<IglooMatrixBsdf>("numphi"));
}

bool IglooMatrixBsdf::assignParameter(const std::string& name, const Value& value)
{
    if (name == "numphi")
        return readColumn(value, &numPhi, countOf);
    // The names here must match those in declareParameters; a name in neither place ends with a
    // null field and is reported as not assigned.
    std::vector<float>* field = name == "theta"        ? &theta
                                : name == "btdf"       ? &btdf
                                : name == "brdf_front" ? &brdfFront
                                : name == "brdf_back"  ? &brdfBack
                                                       : nullptr;
    if (!field)
        return false;
    return readColumn(value, field, [](const Value& cell, bool* ok) { return cell.toNumber<float>(ok, 0.f); });
}

// ---------------------------------------------------------------------------
// Scene documents

bool IglooMatrixBsdf::readFromScene(GableIO::Reader* reader)
{
    // The second reading starts again from the node's start, so nothing of
    // the element needs skipping first.
    return TableBsdfReading::readLegacyOrDeclared(
        reader, [this](GableIO::Reader* r) { return readLegacy(r); },
        [this] {
            // readLegacy writes straight into these members, so an attempt that stops halfway can
            // leave some of them filled. Clearing them also drops the default grid and matrices
            // set by the member initialisers.
            theta.clear();
            numPhi.clear();
            btdf.clear();
            brdfFront.clear();
            brdfBack.clear();
        },
        [this](GableIO::Reader* r) { return AbstractSceneNode::readFromScene(r); });
}

// Returns false in two ways: with an error raised when the data is broken, and without one when
// the element merely does not look like the older layout, for instance an unknown child element.
// The theta list is what marks the layout as recognised.
bool IglooMatrixBsdf::readLegacy(GableIO::Reader* reader)
{
    bool legacyData = false;
    std::vector<AbstractSceneNode::Ptr> spectra;
    for (;;) {
        if (reader->atEnd()) {
            if (!reader->hasError())
                reader->raiseError("Unexpected end of Lyric Format data");
            return false;
        }
        reader->readNext();
        if (reader->hasError())
            return false;
        // This is taken for the end of the node itself, so each branch below has to consume its
        // child's end element; otherwise the loop would stop after the first child.
        if (reader->isEndElement()) {
            if (!legacyData)
                return false;
            // The spectra become children only once the whole element has been accepted, so a
            // failed attempt leaves no child behind for the second reading.
            for (const auto& s : spectra)
                setChild(s);
            return true;
        }
        if (!reader->isStartElement())
            continue;
        const std::string element = reader->name();
        const std::string listName = reader->attributes().value("name").toString(nullptr, 0, "\n");
        if (element == "flist") {
            std::vector<float> list = reader->parse_floatlist();
            if (reader->hasError())
                return false;
            if (listName == "theta") {
                if (list.size() < 2) {
                    reader->raiseError("theta must contain at least 2 values");
                    return false;
                }
                // The comparison is exact: initAndCheckData makes the same demand, and the ring
                // bounds have to cover the hemisphere without a gap at the normal or the horizon.
                if (list.front() != 0.f || list.back() != 90.f) {
                    reader->raiseError("theta must start at 0 and end at 90");
                    return false;
                }
                // Written as a negated "greater than" so that NaN is refused together with equal
                // and falling angles.
                for (size_t i = 1; i < list.size(); ++i)
                    if (!(list[i] > list[i - 1])) {
                        reader->raiseError("theta list must be strictly increasing");
                        return false;
                    }
                theta = std::move(list);
                legacyData = true;
            } else if (listName == "btdf") {
                btdf = std::move(list);
            } else if (listName == "brdf") {
                // A plain "brdf" list serves both sides: with the back list empty,
                // initAndCheckData lets the back use the front's view. A "brdf_back" list read
                // before this one is dropped.
                brdfFront = std::move(list);
                brdfBack.clear();
            } else if (listName == "brdf_front") {
                brdfFront = std::move(list);
            } else if (listName == "brdf_back") {
                brdfBack = std::move(list);
            } else {
                reader->raiseError("Unexpected or wrong format <%s name=\"%s\">", element.c_str(), listName.c_str());
                return false;
            }
        } else if (element == "ilist") {
            const std::vector<int> list = reader->parse_intlist();
            // A list of another name gives up without raising an error of its own, unlike an
            // unknown flist.
            if (reader->hasError() || listName != "numphi")
                return false;
            for (int n : list)
                if (n <= 0) {
                    reader->raiseError("numphi values cannot be null or negative");
                    return false;
                }
            numPhi.assign(list.begin(), list.end());
        } else if (element == "spectrum") {
            AbstractSceneNode::Ptr node = AbstractSceneNode::readNodeFromScene(reader);
            if (!std::dynamic_pointer_cast<AbstractSpectrum>(node)) {
                if (!reader->hasError())
                    reader->raiseError("Error parsing %s", element.c_str());
                return false;
            }
            // The id and the name follow document order, giving prim_0, prim_1 and so on. That
            // order matters because primary p selects the p-th value inside each matrix element.
            const int k = int(spectra.size());
            node->setId(k);
            node->setName("prim_" + std::to_string(k));
            spectra.push_back(node);
        } else {
            return false;
        }
    }
}

// ---------------------------------------------------------------------------
// Preparation

const std::vector<float>* IglooMatrixBsdf::matrix(View view) const
{
    // Views are resolved to addresses at each call instead of being stored as pointers, so a
    // copied node reads its own matrices and not those of the node it was copied from.
    switch (view) {
    case View::Btdf:
        return &preparedBtdf;
    case View::BrdfFront:
        return &preparedBrdfFront;
    case View::BrdfBack:
        return &preparedBrdfBack;
    default:
        return nullptr;
    }
}

// The order of the steps is fixed. The check sets the counts and makes the copies the others work
// on; the half turn must come before the averaging, which would otherwise mix elements of
// different direction pairs; the distributions need the final values. If the first preparation
// fails its check, the distributions stay empty and rendering gets zero values and absorbed
// samples.
bool IglooMatrixBsdf::prepareType(const PrepareData& data) const
{
    if (!initAndCheckData())
        return false;
    unpermuteValues();
    makeValuesPhysical();
    buildDistributions(data);
    return true;
}

bool IglooMatrixBsdf::initAndCheckData() const
{
    ringCount = uint32_t(numPhi.size());
    // Summed in 64 bits so that the limit below is tested against the full sum; patchCount is
    // relied on only after that test has passed.
    uint64_t patches = 0;
    for (uint32_t n : numPhi)
        patches += n;
    patchCount = uint32_t(patches);
    // The size test comes first: it keeps size() - 1 from wrapping on an empty list, and the match
    // with ringCount makes theta[ringCount] the last valid entry. N rings need N + 1 bounds.
    if (theta.size() < 2 || theta.size() - 1 != ringCount || theta[0] != 0.f || theta[ringCount] != 90.f) {
        GABLE_LOG_ERROR("First theta value must be 0 and last must be 90");
        return false;
    }
    for (uint32_t r = 0; r < ringCount; ++r) {
        if (!(theta[r] < theta[r + 1])) {
            GABLE_LOG_ERROR("Theta values must be in strictly increasing order");
            return false;
        }
        // A half turn has to carry each patch onto another patch of its ring, which takes an even
        // count. A single patch covers the whole circle and maps onto itself.
        if (numPhi[r] == 0 || (numPhi[r] % 2 == 1 && numPhi[r] != 1)) {
            GABLE_LOG_ERROR("Number of phi segments must 1 or an even integer greater than 1");
            return false;
        }
    }
    // The limit 2^28 equals 16384 x 16384, hence the 1 << 14 in the message. The default grid has
    // 145 patches and 21025 pairs.
    if (patches * patches > kMaxPatchPairs) {
        GABLE_LOG_ERROR("IglooMatrixBsdf::initAndCheckData : {} patches, at most {}", patches, 1u << 14);
        return false;
    }
    // Running sum of the patch counts: the default grid's 1, 8, 16, 20, ... give first patches 0,
    // 1, 9, 25, 45, ...
    ringFirstPatch.assign(ringCount, 0u);
    for (uint32_t r = 1; r < ringCount; ++r)
        ringFirstPatch[r] = ringFirstPatch[r - 1] + numPhi[r - 1];
    ringCos2.assign(ringCount + 1, 0.f);
    for (uint32_t j = 0; j <= ringCount; ++j) {
        const float c = std::cos(theta[j] * 0.017453292f);
        ringCos2[j] = c * c;
    }
    // The outer bounds are set exactly, since the cosine of 90 degrees in float is not quite 0.
    // The differences between neighbouring bounds then add up to 1 over the hemisphere.
    ringCos2.front() = 1.f;
    ringCos2.back() = 0.f;

    primaries = getEffectiveChildList<AbstractSpectrum>();
    // With one primary the default grid expects 21025 values. An empty matrix also fits and means
    // that this part of the BSDF is absent.
    const uint64_t expected = patches * patches * uint64_t(primaries.size());
    auto fits = [&](const std::vector<float>& m) { return m.empty() || m.size() == expected; };
    if (!fits(btdf)) {
        GABLE_LOG_ERROR("Wrong number of values in BTDF");
        return false;
    }
    if (!fits(brdfFront)) {
        GABLE_LOG_ERROR("Wrong number of values in front BRDF");
        return false;
    }
    if (!fits(brdfBack)) {
        GABLE_LOG_ERROR("Wrong number of values in back BRDF");
        return false;
    }
    // Rendering reads prepared copies; the parameters stay as given, so
    // that preparing again or writing the node sees the original data.
    preparedBtdf = btdf;
    preparedBrdfFront = brdfFront;
    preparedBrdfBack = brdfBack;
    btdfView = btdf.empty() ? View::None : View::Btdf;
    brdfFrontView = brdfFront.empty() ? View::None : View::BrdfFront;
    // Equal views for front and back are the sign buildDistributions uses to skip separate back
    // distributions.
    brdfBackView = brdfBack.empty() ? brdfFrontView : View::BrdfBack;
    return true;
}

void IglooMatrixBsdf::unpermuteValues() const
{
    const uint32_t N = patchCount;
    const size_t P = primaries.size();
    if (P == 0)
        return;
    std::vector<uint32_t> halfTurn(N);
    for (uint32_t r = 0; r < ringCount; ++r) {
        const uint32_t s = ringFirstPatch[r], n = numPhi[r];
        // With 8 patches, patch 1 trades places with patch 5; with a single patch, n / 2 is 0 and
        // it stays put.
        for (uint32_t k = 0; k < n; ++k)
            halfTurn[s + k] = s + (k + n / 2) % n;
    }
    std::vector<float> row(size_t(N) * P);
    for (std::vector<float>* m : {&preparedBtdf, &preparedBrdfFront, &preparedBrdfBack}) {
        if (m->size() != size_t(N) * N * P)
            continue;
        for (uint32_t i = 0; i < N; ++i) {
            float* r = m->data() + size_t(i) * N * P;
            // The row is copied first because the turn swaps entries in place; without the copy
            // the second half would read values already overwritten.
            std::copy(r, r + size_t(N) * P, row.begin());
            for (uint32_t j = 0; j < N; ++j)
                for (size_t p = 0; p < P; ++p)
                    r[size_t(j) * P + p] = row[size_t(halfTurn[j]) * P + p];
        }
    }
}

void IglooMatrixBsdf::makeValuesPhysical() const
{
    const size_t N = patchCount, P = primaries.size();
    for (std::vector<float>* m : {&preparedBtdf, &preparedBrdfFront, &preparedBrdfBack}) {
        if (m->empty() || m->size() != N * N * P)
            continue;
        float* e = m->data();
        for (size_t i = 0; i < N; ++i)
            for (size_t j = i; j < N; ++j)
                for (size_t p = 0; p < P; ++p) {
                    // Each pair is averaged before negatives are cut, so -0.2 and 0.6 become 0.2
                    // and not 0.3. Symmetry lets one row per patch serve paths from either side,
                    // which is why pdf and decay can ignore eyePath. The negated test also turns
                    // NaN into 0.
                    float v = (e[(i * N + j) * P + p] + e[(j * N + i) * P + p]) * 0.5f;
                    if (!(v > 0.f))
                        v = 0.f;
                    e[(i * N + j) * P + p] = v;
                    e[(j * N + i) * P + p] = v;
                }
    }
}

void IglooMatrixBsdf::buildDistributions(const PrepareData& data) const
{
    const uint32_t N = patchCount;
    const bool back = brdfBackView != brdfFrontView;
    frontRingDistributions.assign(N, DiscreteDistribution<void>());
    frontPatchDistributions.assign(size_t(N) * ringCount, DiscreteDistribution<void>());
    backRingDistributions.assign(back ? N : 0, DiscreteDistribution<void>());
    backPatchDistributions.assign(back ? size_t(N) * ringCount : 0, DiscreteDistribution<void>());
    if (btdfView != View::None)
        transmittedWeight.assign(size_t(N) * N, 0.f);
    else
        transmittedWeight.clear();

    // Prepared copies of the primaries: their averages weigh the channels,
    // their values serve multiply; the node's own children stay as they are.
    std::vector<float> w;
    for (auto& p : primaries) {
        std::shared_ptr<AbstractSpectrum> copy(dynamic_cast<AbstractSpectrum*>(p->clone()));
        if (copy) {
            copy->prepare(data);
            p = copy;
        }
        w.push_back(p->average());
    }
    const size_t P = primaries.size();
    const std::vector<float>* T = matrix(btdfView);
    const std::vector<float>* F = matrix(brdfFrontView);
    const std::vector<float>* B = matrix(brdfBackView);
    // Collapses the channels of a pair to one number, each weighted by the average of its primary;
    // an absent matrix counts as 0.
    auto weighted = [&](const std::vector<float>* m, size_t i, size_t j) {
        float s = 0.f;
        if (m)
            for (size_t p = 0; p < P; ++p)
                s += w[p] * (*m)[(i * N + j) * P + p];
        return s;
    };
    for (uint32_t i = 0; i < N; ++i) {
        frontRingDistributions[i] = DiscreteDistribution<void>(int(ringCount));
        if (back)
            backRingDistributions[i] = DiscreteDistribution<void>(int(ringCount));
        for (uint32_t r = 0; r < ringCount; ++r) {
            const uint32_t s = ringFirstPatch[r], n = numPhi[r];
            DiscreteDistribution<void>& front = frontPatchDistributions[size_t(i) * ringCount + r];
            front = DiscreteDistribution<void>(int(n));
            DiscreteDistribution<void>* backPatches =
                back ? &backPatchDistributions[size_t(i) * ringCount + r] : nullptr;
            if (backPatches)
                *backPatches = DiscreteDistribution<void>(int(n));
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t j = s + k;
                const float t = weighted(T, i, j);
                // Reflection and transmission go into one weight per patch. samplePdf picks the
                // patch by their sum and decides between the two afterwards, with the transmitted
                // share kept in transmittedWeight.
                front.insertElement(weighted(F, i, j) + t);
                if (backPatches)
                    backPatches->insertElement(weighted(B, i, j) + t);
                if (T)
                    transmittedWeight[size_t(i) * N + j] = t;
            }
            // The integral of the cosine over one patch. For the default grid, ring 0 (0 to 5
            // degrees, one patch) gives about 0.0239 and a patch of ring 1 (5 to 15 degrees, eight
            // patches) about 0.0233. Patches of a ring share it, so scaling the ring's total is
            // enough.
            const float omega = (ringCos2[r] - ringCos2[r + 1]) * 0.5f * (6.2831855f / float(n));
            frontRingDistributions[i].insertElement(float(front.totalWeight()) * omega);
            if (backPatches)
                backRingDistributions[i].insertElement(float(backPatches->totalWeight()) * omega);
        }
    }
}

// ---------------------------------------------------------------------------
// Evaluation

uint32_t IglooMatrixBsdf::tangentSpaceToRS(const Vec3f& v, uint32_t* ring, uint32_t* patch) const
{
    *ring = 0;
    *patch = 0;
    if (ringCount == 0 || ringCos2.size() != size_t(ringCount) + 1)
        return 0;
    const float phi = (v.x == 0.f && v.y == 0.f) ? 0.f : std::atan2(v.y, v.x);
    // Squaring z drops its sign, so directions below the surface land in the same patches as those
    // above. The minimum guards against a vector slightly longer than 1.
    const float c2 = std::min(1.f, v.z * v.z);
    uint32_t r = 0;
    // The bounds fall from 1 to 0, and a direction exactly on a bound stays in the inner ring. At
    // 10 degrees the squared cosine is 0.970: below 0.992 (5 degrees) but above 0.933 (15
    // degrees), hence ring 1.
    while (r + 1 != ringCount && ringCos2[r + 1] > c2)
        ++r;
    const uint32_t n = numPhi[r];
    // Azimuth in units of patches, shifted by half a patch because patch 0 is centred on the x
    // axis. With 8 patches, -90 degrees gives -2 + 0.5 = -1.5, wrapped to 6.5, which is patch 6,
    // centred on 270 degrees.
    float f = std::fma(float(n) * phi, 0.15915494f, 0.5f);
    if (f < 0.f)
        f += float(n);
    // Not a number (an undefined direction) lands on the first patch.
    const uint32_t k = f >= 0.f ? std::min(uint32_t(std::min(std::floor(f), 4294967040.f)), n - 1) : 0u;
    *ring = r;
    *patch = k;
    return k;
}

uint32_t IglooMatrixBsdf::tangentSpaceToPatchIndex(const Vec3f& v) const
{
    uint32_t r, k;
    tangentSpaceToRS(v, &r, &k);
    return ringFirstPatch.empty() ? 0u : ringFirstPatch[r] + k;
}

const std::vector<DiscreteDistribution<void>>& IglooMatrixBsdf::ringsOf(const Bounce& b, const Vec3f& v) const
{
    // Empty back distributions mean that both sides share the front's.
    return frontSide(b, v) || backRingDistributions.empty() ? frontRingDistributions : backRingDistributions;
}

const std::vector<DiscreteDistribution<void>>& IglooMatrixBsdf::patchesOf(const Bounce& b, const Vec3f& v) const
{
    return frontSide(b, v) || backPatchDistributions.empty() ? frontPatchDistributions : backPatchDistributions;
}

void IglooMatrixBsdf::multiply(StokesVectors* sv, const Bounce& bounce) const
{
    // Opposite signs mean the path crosses the surface, equal signs that it reflects. A direction
    // exactly in the surface plane gives 0 and no view, so the result is zero.
    const float product = bounce.kLt.z * bounce.kEt.z;
    View view = View::None;
    if (product < 0.f)
        view = btdfView;
    else if (product > 0.f)
        view = frontSide(bounce, bounce.kLt) ? brdfFrontView : brdfBackView;
    const std::vector<float>* m = matrix(view);
    if (!m || m->empty() || patchCount == 0) {
        setZero(sv);
        return;
    }
    const size_t N = patchCount, P = primaries.size();
    const size_t i = tangentSpaceToPatchIndex(bounce.kLt), j = tangentSpaceToPatchIndex(bounce.kEt);
    const uint32_t packet = bounce.wavelengthCode & 0x1FFFFFFFu;
    SSVec value(0.f);
    for (size_t p = 0; p < P; ++p)
        value.addMul(primaries[p]->packedValues(packet), (*m)[(i * N + j) * P + p]);
    sv->multiplyDepolarized(value);
}

// Density per solid angle of samplePdf. A ring is chosen by its summed weight times the patch
// integral, a patch by its weight, and the point within it in proportion to the cosine; the patch
// integral cancels and leaves |cos| * weight / total. A constant BRDF without transmission gives
// cos / pi.
float IglooMatrixBsdf::pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool) const
{
    if (frontRingDistributions.empty())
        return 0.f;
    const uint32_t i = tangentSpaceToPatchIndex(from);
    uint32_t r, k;
    tangentSpaceToRS(to, &r, &k);
    const uint32_t j = ringFirstPatch[r] + k;
    const float t = btdfView != View::None ? transmittedWeight[size_t(i) * patchCount + j] : 0.f;
    const DiscreteDistribution<void>& rings = ringsOf(bounce, from)[i];
    const DiscreteDistribution<void>& patches = patchesOf(bounce, from)[size_t(i) * ringCount + r];
    const std::vector<float>& c = patches.cumulativeTable();
    // Differences of the cumulative table give back the patch's joint weight; taking off t leaves
    // the reflected part. Rounding can push that below 0, hence the test before it is used.
    const float w = c[k + 1] - c[k] - t;
    const float total = float(rings.totalWeight());
    const float product = to.z * from.z;
    if (!(total > 0.f))
        return 0.f;
    if (product > 0.f)
        return w > 0.f ? std::fabs(to.z) * w / total : 0.f;
    if (product < 0.f)
        return t > 0.f ? std::fabs(to.z) * t / total : 0.f;
    return 0.f;
}

void IglooMatrixBsdf::samplePdf(Bounce* bounce, AbstractSampler* sampler) const
{
    double u1 = sampler->next();
    double u2 = sampler->next();
    const Vec3f known = fromT(*bounce);
    if (frontRingDistributions.empty()) {
        bounce->directionState = Absorbed;
        return;
    }
    const uint32_t i = tangentSpaceToPatchIndex(known);
    // The number is passed by address and used again below to place the direction inside the
    // chosen ring. A negative index is taken as 0.
    const uint32_t r = uint32_t(std::max(ringsOf(*bounce, known)[i].sample(&u1, nullptr), 0));
    const DiscreteDistribution<void>& patches = patchesOf(*bounce, known)[size_t(i) * ringCount + r];
    const uint32_t k = uint32_t(std::max(patches.sample(&u2, nullptr), 0));
    const float t = btdfView != View::None ? transmittedWeight[size_t(i) * patchCount + ringFirstPatch[r] + k] : 0.f;
    const std::vector<float>& c = patches.cumulativeTable();
    const float w = c[k + 1] - c[k];

    // Interpolating the squared cosine spreads the points in proportion to the cosine, as pdf
    // assumes. In ring 0 of the default grid, u1 = 0.5 gives a squared cosine of 0.9962, about 3.5
    // degrees.
    float z = std::sqrt(float(1.0 - u1) * ringCos2[r] + float(u1) * ringCos2[r + 1]);
    float sinTheta;
    if (z < 0.f) {
        z = 0.f;
        sinTheta = 1.f;
    } else if (z > 1.f) {
        z = 1.f;
        sinTheta = 0.f;
    } else {
        sinTheta = std::sqrt(1.f - z * z);
    }
    const float phi = (float(k) + float(u2) - 0.5f) * 3.1415927f * 2.f / float(numPhi[r]);
    // Here w still includes t: with 0.3 reflected and 0.1 transmitted, a quarter of the draws
    // cross the surface. pdf accounts for this choice by using only the matching part.
    const bool transmit = sampler->branchingTest(w > 0.f ? double(t / w) : 0.0);
    const bool above = known.z > 0.f;
    const float zOut = (above != transmit) ? z : -z;
    setToT(bounce, Vec3f(sinTheta * std::cos(phi), sinTheta * std::sin(phi), zOut));
    bounce->directionState = NonSpecular;
}

float IglooMatrixBsdf::decay(const Bounce& bounce, const Vec3f& v, bool) const
{
    if (frontRingDistributions.empty())
        return 0.f;
    // The ring totals already hold the cosine integrals, so their sum is the albedo for light from
    // v, reflection and transmission together. A constant 0.159 with one primary of average 1 and
    // no transmission gives 0.5.
    return float(ringsOf(bounce, v)[tangentSpaceToPatchIndex(v)].totalWeight());
}

// Decided by the presence of the matrix, not its values: a BTDF filled with zeros still counts as
// transmitting.
bool IglooMatrixBsdf::hasZeroTransmission(const Bounce&) const { return btdfView == View::None; }
