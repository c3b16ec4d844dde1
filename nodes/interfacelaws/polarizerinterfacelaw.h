#pragma once

#include <string>
#include <vector>

#include "gabletypes/mat.h"
#include "gabletypes/vec.h"
#include "nodes/interfacelaws/abstractinterfacelaw.h"

// An interface acting as an ideal polarizing element: a linear polarizer, a
// diattenuator, a rotator, a wave plate, a linear retarder, a Mueller matrix
// given entry by entry, or nothing. All light goes through (mode
// "transmission") or all is reflected ("reflection"); the indices of the
// media and the wavelength play no part. The matrix is built at preparation
// and turned into the vertex's polarisation frames about an axis: a world
// direction, a direction in the tangent plane, or none ("sp": the frames
// the path carries). No children.
class PolarizerInterfaceLaw : public DeclaredNode<PolarizerInterfaceLaw, AbstractInterfaceLaw>
{
public:
    static constexpr const char* typeNameStatic = "polarizer";
    enum Subtype { Linear, LinearCustom, Rotator, QuarterWavePlate, HalfWavePlate, MuellerMatrix, LinearRetarder,
                   Diattenuator, Null };
    enum Axes { X, Y, Z, XY, YZ, XZ, XYZ, U, V, UV, SP };

    explicit PolarizerInterfaceLaw(const std::string& name);

    static const std::vector<std::string>& typeNames();
    static const std::vector<std::string>& axisNames();
    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);
    // Also the older names "value" (subtype), "axis", "F", "factor",
    // "valabs" (multiplier) and "phase" (phi).
    bool setParameter(const std::string& name, const GableTypes::Value& value) override;
    bool readsUnlistedParameter(const std::string& name) const override;

    // Builds the matrix, warns when it may not be passive or not be pure,
    // sets the gain and the axis vector. Never fails.
    bool prepareType(const PrepareData& data) const override;

    GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const override;
    bool polarized() const override { return true; }
    float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                  bool exiting) const override;
    float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const override;
    float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const override;
    bool isWavelengthIndependent() const override { return true; }
    bool isAnisotropic() const override { return false; }

    mutable GableMath::Mat4<float> muellerMatrix;
    int subtype = Linear;
    int axes = UV;
    float theta = 0.f;
    mutable GableMath::Vec3<float> xyz{0.f, 0.f, 0.f};
    bool reflectionMode = false;
    float multiplier = 1.f;
    float phi = 0.f;
    float px = 0.f;
    float py = 0.f;
    float entries[16] = {};
    mutable float gain = 0.f;

private:
    // The matrix turned into the vertex frames, for importance or radiance
    // (SDParams::importance).
    GableMath::MuellerMatrix rotated(const ShaderContext& ctx, bool importance) const;
};
