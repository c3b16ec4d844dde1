#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodes/bsdfs/abstractbsdf.h"
#include "nodes/bsdfs/hsdf.h"

namespace GableIO {
class Reader;
}
class AbstractSpectrum;

// A measured isotropic reflector (type "simpleisotable"): a table of BRDF
// values over the polar angle of the light-side direction ("theta_in"), the
// polar angle of the eye-side direction ("theta_out") and the azimuth of the
// eye-side direction relative to the light-side one ("num_phi_out" steps of
// one period of the symmetry "phi_out_sym"), one value per primary spectrum
// (the spectrum list children "primary..."). The spectral value of a pair
// of directions is the sum over the primaries of the table value times the
// primary. Only reflection: directions on opposite sides give zero.
//
// Values: element ((k nOut + l) numPhiOut + m) P + p for light angle k, eye
// angle l, azimuth step m and primary p. Polar angles are held as
// 1 - cos(theta); the lookup takes each axis to run from 0 to 90 degrees in
// equal steps of theta and interpolates linearly in 1 - cos(theta), so
// preparation refuses an axis of other angles (one angle alone holds over
// the hemisphere), and values that are negative or not finite.
//
// Preparation builds two sets of hemispherical tables so that either side
// of a pair can be the known direction: one per light angle (a function of
// the eye direction) and one per eye angle (a function of the light
// direction). Both draw the other direction in proportion to the value times
// its cosine; samplePdf picks one set with even odds and, within it, one of
// the two tables around the known direction's angle by their albedos.
class SimpleIsoTableBsdf : public DeclaredNode<SimpleIsoTableBsdf, AbstractBsdf>
{
public:
    static constexpr const char* typeNameStatic = "simpleisotable";
    // The evaluation gathers the channel values of one lookup on the stack.
    static constexpr unsigned maxPrimaries = 64;

    // The place of a polar angle on one axis: the weight is that of upper.
    struct VectorInterpCoords
    {
        uint32_t lower = 0;
        uint32_t upper = 0;
        float weight = 0.f;
    };

    explicit SimpleIsoTableBsdf(const std::string& name);
    SimpleIsoTableBsdf(const SimpleIsoTableBsdf& other) = default;

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    // The older element layout first (flist, ilist and spectrum elements);
    // when that does not fit, the element is read again the current way.
    bool readFromScene(GableIO::Reader* reader) override;
    bool readLegacy(GableIO::Reader* reader);

    bool prepareType(const PrepareData& data) const override;

    void samplePdf(Bounce* bounce, AbstractSampler* sampler) const override;
    float pdf(const Bounce& bounce, const Vec3f& from, const Vec3f& to, bool eyePath) const override;
    float decay(const Bounce& bounce, const Vec3f& v, bool eyePath) const override;
    void multiply(StokesVectors* sv, const Bounce& bounce) const override;

    void getLightInterpCoords(const Vec3f& direction, VectorInterpCoords* out) const;
    void getEyeInterpCoords(const Vec3f& direction, VectorInterpCoords* out) const;
    // The two halves of pdf: the density of other drawn from the tables of
    // the known direction taken as the light side, and as the eye side.
    float lightEyePdf(const Vec3f& known, const Vec3f& other) const;
    float eyeLightPdf(const Vec3f& known, const Vec3f& other) const;

    uint32_t numPhiOut = 1;
    int32_t phiOutSym = 1;
    std::vector<float> thetaIn{0.f, 1.f};
    std::vector<float> thetaOut{0.f, 1.f};
    std::vector<float> values;

    // Prepared.
    mutable std::vector<Hsdf> lightHsdfs;
    mutable std::vector<Hsdf> eyeHsdfs;
    // The effective primaries (links followed), in list order.
    mutable std::vector<std::shared_ptr<const AbstractSpectrum>> primaries;

private:
    static void interpCoords(const std::vector<float>& entries, const Vec3f& direction, VectorInterpCoords* out);
    static float tablesPdf(const std::vector<Hsdf>& tables, const VectorInterpCoords& at, const Vec3f& rel);
    GableTypes::Value::Table angleTable(const std::vector<float>& entries, const char* column) const;
};
