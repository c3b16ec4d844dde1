/*
 * Evaluates an interface whose full Mueller matrices are tabulated entry by entry. Names built by
 * childName tie the children made in the constructor to the slots filled by prepareType, and
 * lookUpMatrix reads those slots back for both matrix methods. The scalar estimates read slot 0 of
 * a matrix, the intensity produced from unpolarised light. Evaluation dereferences the slots
 * unchecked, so it needs a successful prepareType.
 */
#include "nodes/interfacelaws/mm44interfacelaw.h"

#include <memory>

#include "nodes/interfacelaws/tabulatedinterfacelaw.h"
#include "nodes/spectra/angularspectrum.h"

using TabulatedLaw::clamp01;
using TabulatedLaw::maxAt;

std::string MM44InterfaceLaw::childName(Matrix which, int row, int column)
{
    // Indexed by the Matrix value, so the order must follow the enum. Row and column are 0-based
    // and must stay within 0 to 3: (Transmitted, 0, 2) gives "t13".
    static const char* const prefixes[3] = {"er", "ir", "t"};
    return std::string(prefixes[which]) + char('1' + row) + char('1' + column);
}

MM44InterfaceLaw::MM44InterfaceLaw(const std::string& name) : DeclaredNode(name)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (Matrix m : {External, Internal, Transmitted})
                addChild(std::make_shared<AngularSpectrum>(childName(m, r, c)), false);
}

bool MM44InterfaceLaw::prepareType(const PrepareData&) const
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const AngularSpectrum* entry[3] = {};
            for (Matrix m : {External, Internal, Transmitted}) {
                entry[m] = getEffectiveChild<AngularSpectrum>(childName(m, r, c)).get();
                // Stored before the checks, so a failed preparation leaves the slots partly
                // filled; later entries keep what they held.
                tables[m][4 * r + c] = entry[m];
            }
            if (!entry[External] || !entry[Internal] || !entry[Transmitted])
                return false;
            for (Matrix m : {External, Internal, Transmitted})
                if (!TabulatedLaw::finiteTable(*entry[m], "MM44InterfaceLaw", name(), childName(m, r, c)))
                    return false;
            // Ranges are checked one entry at a time, so warnings for earlier entries can appear
            // even when a later one makes the preparation fail.
            TabulatedLaw::checkRanges(entry[External], nullptr, entry[Internal], nullptr, entry[Transmitted],
                                      nullptr);
        }
    }
    return true;
}

GableMath::MuellerMatrix MM44InterfaceLaw::lookUpMatrix(Matrix which, const ShaderContext& ctx, const SSVec& cos,
                                                        const SSVec& factor) const
{
    GableMath::MuellerMatrix m;
    // Inverse of the 4 * r + c packing in prepareType: i = 6 is row 1, column 2, the table ending
    // in "23". Entries are not clamped, and the factor scales all sixteen alike.
    for (int i = 0; i < 16; ++i)
        m(i / 4, i % 4) = factor * TabulatedLaw::lookUp(*tables[which][i], ctx, cos);
    return m;
}

GableMath::MuellerMatrix MM44InterfaceLaw::muellerR(const SDParams& sd, const ShaderContext& ctx,
                                                    bool exiting) const
{
    return lookUpMatrix(exiting ? Internal : External, ctx, TabulatedLaw::cosine(sd, sd.etaI), SSVec(1.f));
}

GableMath::MuellerMatrix MM44InterfaceLaw::muellerT(const SDParams& sd, const ShaderContext& ctx,
                                                    bool exiting) const
{
    const SSVec c = TabulatedLaw::cosine(sd, exiting ? sd.etaT : sd.etaI);
    // The mask multiplies the entries before the change of frames, so a lane it zeroes is zero in
    // the matrix handed on.
    return importanceFrames(lookUpMatrix(Transmitted, ctx, c, TabulatedLaw::propagatingMask(c)), sd.importance);
}

float MM44InterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, float cosI, float cosT,
                                                bool exiting) const
{
    const float c = clamp01(cosI);
    const float r = maxAt(*tables[exiting ? Internal : External][0], c);
    const float tr = maxAt(*tables[Transmitted][0], exiting ? clamp01(cosT) : c);
    // The weights enter unclamped, as only their ratio counts: 0.3 and 0.9 give 0.25. A
    // transmission of zero or less selects reflection with certainty.
    return tr <= 0.f ? 1.f : r / (r + tr);
}

float MM44InterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float cos, bool exiting) const
{
    const float c = clamp01(cos);
    const float tr = maxAt(*tables[Transmitted][0], c);
    if (tr <= 0.f)
        return 1.f;
    const float r = maxAt(*tables[exiting ? Internal : External][0], c);
    return r / (r + tr);
}

float MM44InterfaceLaw::decay(const ShaderContext&, bool withTransmission, float cos, bool exiting) const
{
    const float c = clamp01(cos);
    // Here the size matters, not a ratio, so the sum is limited to [0, 1].
    return clamp01(maxAt(*tables[exiting ? Internal : External][0], c) +
                   (withTransmission ? maxAt(*tables[Transmitted][0], c) : 0.f));
}
