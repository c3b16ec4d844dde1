#pragma once

#include <string>

#include "nodes/interfacelaws/abstractinterfacelaw.h"

class AngularSpectrum;

// An interface given by three tabulated Mueller matrices, for external
// reflection ("er"), internal reflection ("ir") and transmission ("t"):
// each of the sixteen entries is a table over the angle of incidence and
// the wavelength, named by the prefix and the row and column digits
// ("er11" ... "t44"; the row is the Stokes component produced, the column
// the one taken). Entries are absolute and used as they are, so any linear
// polarising and depolarising surface can be described; importance takes
// the transmission matrix in its own frames (SDParams::importance), the
// reflection ones as they are. Sampling weights
// and the decay come from the first entries (11) alone.
class MM44InterfaceLaw : public DeclaredNode<MM44InterfaceLaw, AbstractInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "mm44";
    enum Matrix { External, Internal, Transmitted };

    // 48 default tables, zero everywhere, row by row, then column by
    // column, each entry as er, ir, t.
    explicit MM44InterfaceLaw(const std::string& name);
    MM44InterfaceLaw(const MM44InterfaceLaw& other) = default;

    // "er", "ir" or "t" followed by the 1-based row and column digits.
    static std::string childName(Matrix which, int row, int column);

    // Binds the tables entry by entry, warning about values outside [0, 1];
    // false at the first entry with a missing table, one that is not an
    // angular spectrum or one that holds a value that is not a finite number.
    bool prepareType(const PrepareData& data) const override;

    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;

    // Non-owning, [matrix][4 row + column]; null until prepared.
    mutable const AngularSpectrum* tables[3][16] = {};

private:
    GableMath::MuellerMatrix lookUpMatrix(Matrix which, const ShaderContext& ctx, const SSVec& cos,
                                          const SSVec& factor) const;
};
