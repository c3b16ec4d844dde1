#pragma once

#include <string>

#include "nodes/interfacelaws/abstractinterfacelaw.h"

class AngularSpectrum;

// A polarising, non-depolarising interface given by six tables over the
// angle of incidence and the wavelength: external reflection, internal
// reflection and transmission, each for s ("ers", "irs", "ts") and for p
// ("erp", "irp", "tp") polarisation. Values are intensity fractions used as
// they are (values outside [0, 1] are only warned about at preparation).
class PolarizedTabulatedInterfaceLaw : public DeclaredNode<PolarizedTabulatedInterfaceLaw, AbstractInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "poltabulated";
    enum Table { ERS, IRS, TS, ERP, IRP, TP, TableCount };

    // Six default tables, zero everywhere.
    explicit PolarizedTabulatedInterfaceLaw(const std::string& name);
    PolarizedTabulatedInterfaceLaw(const PolarizedTabulatedInterfaceLaw& other) = default;

    static const char* const* childNames();

    // Binds the six tables (false when one is missing or not an angular
    // spectrum, or holds a value that is not a finite number) and warns
    // about values outside [0, 1].
    bool prepareType(const PrepareData& data) const override;

    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;

    // Non-owning, in Table order; null until prepared.
    mutable const AngularSpectrum* tables[TableCount] = {};

private:
    float sumAt(Table s, Table p, float cos) const;
};
