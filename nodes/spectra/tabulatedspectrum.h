#pragma once

#include <map>
#include <vector>

#include "gabletypes/vec.h"
#include "nodes/spectra/abstractspectrum.h"

// A spectrum given by points (wavelength in metres, value), linear between
// them and constant beyond the ends. Wavelengths are unique (the first
// point of a wavelength wins); points with a wavelength that is not finite
// are dropped.
class TabulatedSpectrum : public DeclaredNode<TabulatedSpectrum, TableSpectrumBase>
{
public:
    static constexpr const char* typeNameStatic = "tabulated";

    enum Unit { Meter = 0, ElectronVolt = 1, Micrometer = 2, Wavenumber = 3, Nanometer = 4 };

    explicit TabulatedSpectrum(const std::string& name);
    TabulatedSpectrum(const std::string& name, double start, double end, const std::vector<float>& values,
                      Unit unit);
    TabulatedSpectrum(const std::string& name, const std::string& resourcePath);

    static void declareParameters(Declaration& d);
    bool assignParameter(const std::string& name, const GableTypes::Value& value);

    void set(const std::vector<GableMath::Vec2<float>>& points);
    // num values evenly spaced from start to end, positions in the unit.
    void set(double start, double end, const std::vector<float>& values, Unit unit);
    // Points from a "/data/" resource text of wavelength and value pairs (a
    // first line that is no such pair is a header); a missing resource
    // gives a zero spectrum.
    void loadResource(const std::string& path);
    static Unit unitFromString(const std::string& text);
    std::vector<GableMath::Vec2<float>> tableData() const;

    bool readFromScene(GableIO::Reader* reader) override;
    void writeToSceneInternal(GableIO::Writer* writer) const override;
    RawDataTypes rawDataTypes() const override { return {{"", RawFloat}}; }

    float valueUnprepared(float wavelength) const override;
    bool prepareType(const PrepareData& data) const override;
    void multiply(float factor) override;

private:
    GableTypes::Value::Table pointTable() const;
    // Warns once when the points, as listed, go back in wavelength.
    void warnUnlessAscending(const std::vector<GableMath::Vec2<float>>& points) const;

    // The table entry of the cell [a, b] (metres) with the centre c: the
    // value at c, or the mean over the cell when points lie inside it.
    float cellValue(double a, float c, double b) const;

    std::map<float, float> m_points;
};
