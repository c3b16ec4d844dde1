#pragma once

#include <memory>
#include <string>

class AbstractSpectrum;
class PrepareData;

// The eight base spectra the whole process shares: the CIE 1931 2 degree
// colour-matching functions, the CIE 1951 scotopic function, the three
// display primaries and illuminant D65, tabulated spectra read from the
// embedded "/data/" resources. They are never prepared or changed: users
// read them with valueUnprepared or prepare copies. The index order is that
// of PrepareData::commonSpectrum.
class BaseSpectra
{
public:
    enum Index { XBar = 0, YBar, ZBar, ScotopicYBar, PrimaryR, PrimaryG, PrimaryB, D65, Count };

    // "cie1931_xbar_2deg" ... "D65"; null outside 0..7.
    static const char* name(int index);
    static const char* resourcePath(int index);
    // The shared spectrum (loaded from the resources on first use); empty
    // outside 0..7.
    static std::shared_ptr<AbstractSpectrum const> get(int index);
    // Byte-exact name look-up; empty for an unknown name.
    static std::shared_ptr<AbstractSpectrum const> byName(const std::string& name);
    // Reads all eight again from the resources.
    static void reload();
    // Replaces one (engine initialisation, tests); ignored outside 0..7.
    static void set(int index, const std::shared_ptr<AbstractSpectrum const>& spectrum);

    // Gives a context what it lacks of its luminous measure
    // ("luminousmeasure", CIE 1931 y times 683), average spectrum (uniform 1)
    // and prepared copies of the eight, all over the context's range. Made
    // for stand-alone contexts; a scene context may be given its common
    // spectra the same way.
    static void fillStandaloneContext(PrepareData& data);
};
