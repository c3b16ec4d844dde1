/*
 * Evaluates an interface from six angular tables, one for s and one for p in each of external
 * reflection, internal reflection and transmission. The Table enumerators index both the child
 * names and the bound pointers, which is how the constructor, prepareType and the evaluation
 * methods agree on a slot. The matrices keep s and p apart, while the scalar estimates add them
 * through sumAt. A successful prepareType must precede evaluation, which dereferences the pointers
 * unchecked.
 */
#include "nodes/interfacelaws/polarizedtabulatedinterfacelaw.h"

#include <memory>

#include "nodes/interfacelaws/tabulatedinterfacelaw.h"
#include "nodes/spectra/angularspectrum.h"

using TabulatedLaw::clamp01;
using TabulatedLaw::maxAt;

const char* const* PolarizedTabulatedInterfaceLaw::childNames()
{
    // The order must follow the Table enumerators, because slot i is bound from name i and later
    // read as ERS, IRS and so on. The array is static, so the returned pointer stays valid.
    static const char* const names[TableCount] = {"ers", "irs", "ts", "erp", "irp", "tp"};
    return names;
}

PolarizedTabulatedInterfaceLaw::PolarizedTabulatedInterfaceLaw(const std::string& name) : DeclaredNode(name)
{
    for (int i = 0; i < TableCount; ++i)
        addChild(std::make_shared<AngularSpectrum>(childNames()[i]), false);
}

bool PolarizedTabulatedInterfaceLaw::prepareType(const PrepareData&) const
{
    bool all = true;
    // Runs through all the slots even after a missing table, so each one reflects the current
    // children and no pointer from an earlier preparation remains.
    for (int i = 0; i < TableCount; ++i) {
        tables[i] = getEffectiveChild<AngularSpectrum>(childNames()[i]).get();
        all = all && tables[i];
    }
    if (!all)
        return false;
    for (int i = 0; i < TableCount; ++i)
        if (!TabulatedLaw::finiteTable(*tables[i], "PolarizedTabulatedInterfaceLaw", name(), childNames()[i]))
            return false;
    // Arguments go in s and p pairs, unlike the order of the slots.
    TabulatedLaw::checkRanges(tables[ERS], tables[ERP], tables[IRS], tables[IRP], tables[TS], tables[TP]);
    return true;
}

GableMath::MuellerMatrix PolarizedTabulatedInterfaceLaw::muellerR(const SDParams& sd, const ShaderContext& ctx,
                                                                  bool exiting) const
{
    const SSVec c = TabulatedLaw::cosine(sd, sd.etaI);
    const SSVec rs = TabulatedLaw::lookUp(*tables[exiting ? IRS : ERS], ctx, c);
    const SSVec rp = TabulatedLaw::lookUp(*tables[exiting ? IRP : ERP], ctx, c);
    return TabulatedLaw::sp(rs, rp);
}

GableMath::MuellerMatrix PolarizedTabulatedInterfaceLaw::muellerT(const SDParams& sd, const ShaderContext& ctx,
                                                                  bool exiting) const
{
    // Transmission is tabulated against the outside angle, which lies on the etaT side when
    // exiting.
    const SSVec c = TabulatedLaw::cosine(sd, exiting ? sd.etaT : sd.etaI);
    const SSVec mask = TabulatedLaw::propagatingMask(c);
    return TabulatedLaw::sp(mask * TabulatedLaw::lookUp(*tables[TS], ctx, c),
                            mask * TabulatedLaw::lookUp(*tables[TP], ctx, c));
}

float PolarizedTabulatedInterfaceLaw::sumAt(Table s, Table p, float cos) const
{
    // Twice the unpolarised value, as the mean of s and p would be half of this. The factor
    // cancels in the ratios below, and decay removes it.
    return maxAt(*tables[s], cos) + maxAt(*tables[p], cos);
}

float PolarizedTabulatedInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float, float cosI,
                                                              float cosT, bool exiting) const
{
    const float c = clamp01(cosI);
    const float r = exiting ? sumAt(IRS, IRP, c) : sumAt(ERS, ERP, c);
    const float tr = sumAt(TS, TP, exiting ? clamp01(cosT) : c);
    // Reflection sums of 0.3 + 0.1 and transmission sums of 0.7 + 0.5 give 0.4 / 1.6 = 0.25, the
    // same as with the means 0.2 and 0.6.
    return tr <= 0.f ? 1.f : r / (r + tr);
}

float PolarizedTabulatedInterfaceLaw::importanceRefTransRatio(const ShaderContext&, float, float cos,
                                                              bool exiting) const
{
    const float c = clamp01(cos);
    const float tr = sumAt(TS, TP, c);
    // Tested before the reflection lookups, which are not needed when nothing is transmitted; it
    // also keeps the divisor from being zero when both sums are.
    if (tr <= 0.f)
        return 1.f;
    const float r = exiting ? sumAt(IRS, IRP, c) : sumAt(ERS, ERP, c);
    return r / (r + tr);
}

float PolarizedTabulatedInterfaceLaw::decay(const ShaderContext&, bool withTransmission, float cos,
                                            bool exiting) const
{
    const float c = clamp01(cos);
    const float r = exiting ? sumAt(IRS, IRP, c) : sumAt(ERS, ERP, c);
    // The half turns the sums into unpolarised fractions: 0.4 reflected and 1.2 transmitted give
    // 0.8.
    return clamp01(0.5f * (r + (withTransmission ? sumAt(TS, TP, c) : 0.f)));
}
