#pragma once

#include <map>
#include <string>
#include <vector>

#include "distributions/tabledistribution1d.h"
#include "gabletypes/ssvec.h"
#include "nodes/scenenode/noderegistration.h"
#include "nodes/spectra/abstractspectrum.h"

// A spectral quantity that depends on the angle of incidence (class
// "avspectrum", type "table"). The raw content is one row per incidence
// (degrees, 0 to 180) over a shared list of wavelengths (metres).
// Preparation resamples it onto 1025 incidence buckets, spaced in
// u = sign(c)(1 - sqrt(1 - |c|)) so that grazing and normal incidence get
// finer buckets, times the 1024 wavelength columns of a spectrum table.
// Render code then blends two bucket rows.
//
// Prepared members are written once by prepareType and only read after.
class AngularSpectrum : public SceneNodeFamily<AngularSpectrum>
{
public:
    static constexpr const char* classNameLiteral = "avspectrum";
    static constexpr const char* typeNameStatic = "table";
    static const std::string& _classNameStatic() { return classNameStatic(); }

    enum Interp { Cos = 0, Schlicks = 1, Angle = 2 };

    struct BucketInterp
    {
        unsigned long long lower = 0;
        unsigned long long upper = 0;
        float fraction = 0.f; // weight of upper
    };
    struct ResampleWeight
    {
        unsigned long long target = 0;
        unsigned long long source = 0;
        float weight = 0.f;
    };

    static constexpr unsigned long long bucketCount = 1025;
    static constexpr unsigned columnCount = 1024;

    explicit AngularSpectrum(const std::string& name);
    AngularSpectrum(const AngularSpectrum& other) = default;

    AbstractSceneNode* clone() const override { return new AngularSpectrum(*this); }
    std::string typeName() const override { return typeNameStatic; }

    static const std::vector<std::string>& interp_types();
    ParameterList parameters() const override;
    // "interp" and "numwl" describe the content; they cannot be set (the
    // content changes only by reading a document or through set()).
    RawDataTypes rawDataTypes() const override { return {{"", RawDouble}}; }
    void writeToSceneInternal(GableIO::Writer* writer) const override;
    bool readFromScene(GableIO::Reader* reader) override;
    bool readFromSceneLegacy(GableIO::Reader* reader);
    // The older form's attributes change nothing: refusing them is a warning.
    bool refusedParameterFailsRead() const override { return false; }

    bool set(const std::vector<double>& incidences, const std::vector<float>& wavelengths,
             const std::vector<float>& values);
    bool isValid() const;
    std::string getInterp() const;
    void setInterp(Interp i) { interp = i; }
    Interp interpolation() const { return interp; }
    const std::vector<float>& rawWavelengths() const { return wavelengths; }
    const std::vector<double>& rawIncidences() const { return incidences; }
    const std::vector<float>& rawValues() const { return values; }

    bool prepareType(const PrepareData& data) const override;

    // --- prepared queries -------------------------------------------------
    float value(unsigned code, float cosTheta) const;
    SSVec packedValues(unsigned code, float cosTheta) const;
    SSVec packedValuesMultipleAngles(unsigned code, SSVec cosThetas) const;
    float min(float cosTheta) const;
    float max(float cosTheta) const;
    float luminousAverage(float cosTheta) const;
    bool isUniform() const { return uniform; }
    float pdf(float cosTheta) const;
    float samplePdf(float u) const;
    float spectralSamplePdf(float u, unsigned code) const;
    const std::vector<SpectrumBuffer>& buckets() const { return bucketTable; }
    const std::vector<TableDistribution1DEx>& spectralDistributionList() const { return spectralDistributions; }

    // --- unprepared queries -----------------------------------------------
    std::map<float, float> spectrumForAngleUnprepared(float cosTheta) const;
    std::map<float, float> angularForWavelengthUnprepared(float wavelength) const;

    void buildSpectralDistribution(const std::vector<SpectrumBuffer>& table) const;

    // --- static helpers ---------------------------------------------------
    static BucketInterp getInterp(float cosTheta);
    static double convertIncidence(double x, Interp from, Interp to);
    static double incidenceToInternal(double x, Interp interp);
    static double internalToIncidence(double u, Interp interp);
    static unsigned long long internalBucketIndex(double u);
    static double bucketInternalIncidence(unsigned long long i);
    static double bucketInternalIncidenceLowerBound(unsigned long long i);
    static double bucketInternalIncidenceUpperBound(unsigned long long i);
    static double cosThetaTable(unsigned long long i);
    static unsigned column(unsigned code) { return 8u * ((code >> 22) & 127u) + (code >> 29); }
    static std::vector<ResampleWeight> resampleWavelengths(const std::vector<float>& source,
                                                           const std::vector<float>& targets);
    static std::vector<ResampleWeight> resampleAngles(const std::vector<double>& incidences, Interp interp);
    static std::vector<SpectrumBuffer> resampleSpectrumBufferAngles(const std::vector<double>& incidences,
                                                                    Interp interp,
                                                                    const std::vector<SpectrumBuffer>& rows);
    static TableDistribution1DEx buildDistribution(const PrepareData& context,
                                                   const std::vector<SpectrumBuffer>& table);

    mutable float minValue = 0.f;
    mutable float maxValue = 0.f;

private:
    float blend(const std::vector<float>& perBucket, float cosTheta) const;

    mutable bool uniform = true;
    Interp interp = Schlicks;
    std::vector<float> wavelengths;
    std::vector<double> incidences;
    std::vector<float> values;
    mutable std::vector<SpectrumBuffer> bucketTable;
    mutable std::vector<float> bucketMin;
    mutable std::vector<float> bucketMax;
    mutable TableDistribution1DEx angularDistribution;
    mutable std::vector<TableDistribution1DEx> spectralDistributions;
};
