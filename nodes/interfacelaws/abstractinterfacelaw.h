#pragma once

#include <string>

#include "gabletypes/mueller.h"
#include "gabletypes/ssvec.h"
#include "nodes/scenenode/noderegistration.h"

class ShaderContext;

// The family base of the interface laws (class "intlaw"): what happens to
// light at the boundary between two media, as 4x4 Mueller matrices over the
// eight wavelengths of a packet, plus the scalar estimates samplers need to
// choose between reflection and transmission.
//
// Users (refractive and reflective BSDFs, emitters and cameras with a
// "filter") look their law up once in prepareType with
// getEffectiveChild<AbstractInterfaceLaw>("intlaw") and keep the plain
// pointer; an empty result means there is no usable law. Per evaluation
// they fill an SDParams on the stack and call muellerT / muellerR.
//
// Matrices act on Stokes vectors (I, Q, U, V) in the s/p frame of the plane
// of incidence, row-major (entry (i, j) at index 4i + j).
//
// `exiting` is true when the light goes from the bounded object's own
// medium to the outside; laws with the same structure on both sides ignore
// it. After preparation every operation is const and lock-free.
class AbstractInterfaceLaw : public SceneNodeFamily<AbstractInterfaceLaw>
{
public:
    static constexpr const char* classNameLiteral = "intlaw";

    explicit AbstractInterfaceLaw(const std::string& name) : SceneNodeFamily(name) {}

    // The thirteen laws (plus the legacy "classic") and "linked";
    // interfacelawregistration.cpp. The dielectric functions must be
    // registered first: several laws create their "dielectricfunc" child
    // through the registry.
    static void registerTypes();

    // The input of one Mueller evaluation: the indices on the incident and
    // far sides and the tangential components of the normalised wave vector
    // (etaI times the x and y components of the incident-side unit direction
    // in the shading frame, z along the normal). kx and ky are the same on
    // both sides, so on a side of index n: sin^2 = (kx^2 + ky^2) / n^2.
    struct SDParams
    {
        SSVec etaI;
        SSVec etaT;
        SSVec kx;
        SSVec ky;
        // True when the matrix is to act on importance (an eye path's
        // weight), false for radiance. The caller takes it from the Stokes
        // set it multiplies, not from the vertex: the path tracer hands a
        // light's radiance through its eye vertices. Importance travels in
        // frames right-handed about its own travel, the light's turned over,
        // so in transmission an element's couplings of U and V with I and Q
        // change sign for it (importanceFrames); in reflection the mirror
        // carries it into the image of the light's frames and the matrix
        // acts as it is.
        bool importance = false;

        // 1 where a wave can propagate in a medium of index n
        // ((kx^2 + ky^2) / n^2 < 1, a NaN quotient counting as 1), else 0.
        SSVec getTotalReflectionMask(const SSVec& n) const;
        // kx^2 + ky^2.
        SSVec sin2TimesEta2() const { return kx * kx + ky * ky; }
    };

    // Light crossing from the etaI side into the etaT side. The base gives
    // the zero matrix (reached only through an unresolved link).
    virtual GableMath::MuellerMatrix muellerT(const SDParams& sd, const ShaderContext& ctx, bool exiting) const;
    // Light reflected back into the etaI side. The base gives zero.
    virtual GableMath::MuellerMatrix muellerR(const SDParams& sd, const ShaderContext& ctx, bool exiting) const;
    // True when the matrices can differ from a multiple of the identity, so
    // callers must carry the polarisation frame.
    virtual bool polarized() const { return true; }
    // Probability in [0, 1] of choosing reflection rather than transmission
    // between two different media; cosT is 0 under total reflection.
    virtual float importanceRefTransRatio(const ShaderContext& ctx, float etaI, float etaT, float cosI, float cosT,
                                          bool exiting) const;
    // Probability of choosing reflection when the same medium (index eta) is
    // on both sides; 1 minus it is the pass-through probability. cos <= 1.
    virtual float importanceRefTransRatio(const ShaderContext& ctx, float eta, float cos, bool exiting) const;
    // The share of energy kept on the path at that cosine: reflected plus
    // transmitted when withTransmission, reflected only otherwise.
    virtual float decay(const ShaderContext& ctx, bool withTransmission, float cos, bool exiting) const;
    // A transmission matrix as importance takes it when `importance`
    // (F M F, F = diag(1, 1, -1, -1)), else m itself.
    static GableMath::MuellerMatrix importanceFrames(GableMath::MuellerMatrix m, bool importance);
    // True when the law's own data are equal on every lane.
    virtual bool isWavelengthIndependent() const { return false; }
    // True when the result depends on the azimuth of the direction.
    virtual bool isAnisotropic() const { return false; }
};
