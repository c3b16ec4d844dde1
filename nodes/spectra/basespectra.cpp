/*
 * Keeps one process-wide set of base spectra, loaded together on first need and handed out as
 * shared pointers to const. Reading, reloading and replacing pass through one store guarded by a
 * mutex, after any index has been checked. A preparation context gets clones of its own, because
 * preparing works on the object itself and the stored spectra may be in use elsewhere.
 */
#include "nodes/spectra/basespectra.h"

#include <array>
#include <mutex>

#include "core/preparedata.h"
#include "nodes/spectra/tabulatedspectrum.h"
#include "nodes/spectra/uniformspectrum.h"

namespace {
// Position i here, in paths and in BaseSpectra::Index must mean the same spectrum, so a new entry
// goes into all three at the same place.
constexpr const char* names[BaseSpectra::Count] = {
    "cie1931_xbar_2deg", "cie1931_ybar_2deg", "cie1931_zbar_2deg", "cie1951_ybar_scotopic",
    "primaryR",          "primaryG",          "primaryB",          "D65"};
constexpr const char* paths[BaseSpectra::Count] = {
    "/data/cie1931_xbar_2deg.txt", "/data/cie1931_ybar_2deg.txt", "/data/cie1931_zbar_2deg.txt",
    "/data/cie1951_ybar_scotopic.txt", "/data/primary_r.txt", "/data/primary_g.txt",
    "/data/primary_b.txt", "/data/illuminant_d65.txt"};

struct Store
{
    std::mutex mutex;
    bool loaded = false;
    std::array<std::shared_ptr<AbstractSpectrum const>, BaseSpectra::Count> spectra;
};
// C++ builds this local static once, on the first call, even when several threads arrive together.
Store& store()
{
    static Store s;
    return s;
}
// The caller holds the mutex. Each slot is overwritten, replacements made by set included;
// pointers handed out earlier keep their old spectra alive.
void loadLocked(Store& s)
{
    for (int i = 0; i < BaseSpectra::Count; ++i)
        s.spectra[static_cast<size_t>(i)] = std::make_shared<TabulatedSpectrum>(names[i], paths[i]);
    s.loaded = true;
}
bool valid(int index)
{
    return index >= 0 && index < BaseSpectra::Count;
}
} // namespace

const char* BaseSpectra::name(int index)
{
    return valid(index) ? names[index] : nullptr;
}

const char* BaseSpectra::resourcePath(int index)
{
    return valid(index) ? paths[index] : nullptr;
}

std::shared_ptr<AbstractSpectrum const> BaseSpectra::get(int index)
{
    if (!valid(index))
        return nullptr;
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.loaded)
        loadLocked(s);
    return s.spectra[static_cast<size_t>(index)];
}

std::shared_ptr<AbstractSpectrum const> BaseSpectra::byName(const std::string& name)
{
    // get locks the mutex itself, and one thread cannot lock a std::mutex twice, so this search
    // must not hold it.
    for (int i = 0; i < Count; ++i)
        if (name == names[i])
            return get(i);
    return nullptr;
}

void BaseSpectra::reload()
{
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    loadLocked(s);
}

void BaseSpectra::set(int index, const std::shared_ptr<AbstractSpectrum const>& spectrum)
{
    if (!valid(index))
        return;
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Loading comes first: with loaded still false, the next get would fill all slots and lose the
    // replacement.
    if (!s.loaded)
        loadLocked(s);
    s.spectra[static_cast<size_t>(index)] = spectrum;
}

void BaseSpectra::fillStandaloneContext(PrepareData& data)
{
    // Spectra the context already holds (a scene's luminous measure and
    // average) stay; the rest are made and prepared here, directly, since
    // each is private to this context.
    if (!data.average()) {
        auto average = std::make_shared<UniformSpectrum>("average", 1.f);
        average->prepareNode(data);
        data.setAverage(average);
    }
    if (!data.luminousMeasure())
        if (auto y = get(YBar)) {
            auto luminous = y->renamedMultiplied("luminousmeasure", 683.f);
            luminous->prepareNode(data);
            data.setLuminousMeasure(luminous);
        }
    for (int i = 0; i < Count; ++i) {
        // Empty when set has stored an empty pointer; the context's slot is then left alone.
        auto base = get(i);
        if (!base || data.commonSpectrum(i))
            continue;
        std::shared_ptr<AbstractSpectrum> copy(static_cast<AbstractSpectrum*>(base->clone()));
        copy->prepareNode(data);
        data.setCommonSpectrum(i, copy);
    }
}
