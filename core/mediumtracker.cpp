/*
 * Tracks the media a path is inside as it crosses interfaces. crossing turns a vertex into an
 * entry, an exit or neither, and enterMedium and exitMedium then keep the slots, activeCount and
 * currentIndex in step. Scans stop after activeCount occupied slots, so the active entries must be
 * the first occupied ones; a leftover slot behind them may still hold a nonzero count and is not
 * read as active.
 */
#include "core/mediumtracker.h"

#include "core/bounce.h"
#include "gabletypes/gablelog.h"
#include "nodes/media/abstractmedium.h"

namespace {

// Identity numbers rank as unsigned values: the precedence sits in the top
// byte.
uint32_t mediumId(const AbstractMedium* m) { return m ? m->key() : 0u; }

} // namespace

MediumTrackerUnit::MediumTrackerUnit() : defaultMedium(AbstractMedium::defaultMedium().get())
{
    if (mediumId(defaultMedium) != 0)
        GableLog::getInstance()->log(spdlog::level::trace, VerboseNormal, "core/mediumtracker", __LINE__,
                                     "MediumTrackerUnit", "Warning : default medium should have an id of 0");
}

// Entries keep their positions, so currentIndex stays valid in the copy. The target list must
// already be as long as o's, and its other slots must have count 0: a stale one in front would be
// taken for active by the scans.
void MediumTrackerUnit::copyActive(const MediumTrackerUnit& o)
{
    uint32_t seen = 0;
    for (size_t i = 0; i < o.entries.size() && seen < o.activeCount; ++i) {
        if (o.entries[i].count == 0)
            continue;
        entries[i] = o.entries[i];
        ++seen;
    }
    activeCount = o.activeCount;
    temporaryMedium = o.temporaryMedium;
    currentIndex = o.currentIndex;
    temporaryEntered = o.temporaryEntered;
}

MediumTrackerUnit::MediumTrackerUnit(const MediumTrackerUnit& o)
    : entries(o.entries.size()), defaultMedium(AbstractMedium::defaultMedium().get())
{
    copyActive(o);
}

MediumTrackerUnit& MediumTrackerUnit::assign(const MediumTrackerUnit& o)
{
    if (this == &o)
        return *this;
    if (entries.size() < o.entries.size())
        entries.resize(o.entries.size());
    // Slots that were active here but are not in o must not survive as
    // active entries of the copy.
    for (Entry& e : entries)
        e.count = 0;
    copyActive(o);
    defaultMedium = o.defaultMedium;
    return *this;
}

int MediumTrackerUnit::findActive(uint32_t a) const
{
    uint32_t seen = 0;
    for (size_t i = 0; i < entries.size() && seen < activeCount; ++i) {
        if (entries[i].count == 0)
            continue;
        ++seen;
        if (entries[i].id == a)
            return static_cast<int>(i);
    }
    return -1;
}

int MediumTrackerUnit::highestActive(int skip) const
{
    int best = -1;
    uint32_t seen = 0;
    for (size_t i = 0; i < entries.size() && seen < activeCount; ++i) {
        if (entries[i].count == 0)
            continue;
        ++seen;
        if (static_cast<int>(i) == skip)
            continue;
        if (best < 0 || entries[i].id > entries[best].id)
            best = static_cast<int>(i);
    }
    return best;
}

bool MediumTrackerUnit::enterMedium(const AbstractMedium* m)
{
    const uint32_t a = mediumId(m);
    if (a == 0)
        return false;
    const int found = findActive(a);
    if (found >= 0) {
        ++entries[found].count;
        return true;
    }
    size_t slot = activeCount;
    if (activeCount == 0) {
        slot = 0;
    } else {
        // A free slot among the first activeCount positions is reused first.
        for (size_t i = 0; i < activeCount && i < entries.size(); ++i) {
            if (entries[i].count == 0) {
                slot = i;
                break;
            }
        }
    }
    if (entries.size() <= slot)
        entries.resize(slot + 1);
    entries[slot] = Entry{a, m, 1};
    // activeCount is tested first, because currentIndex means nothing while the list is empty.
    // Active ids are unique, so there is no tie to settle.
    if (activeCount == 0 || entries[currentIndex].id < a)
        currentIndex = static_cast<uint32_t>(slot);
    ++activeCount;
    return true;
}

bool MediumTrackerUnit::exitMedium(const AbstractMedium* m)
{
    const uint32_t a = mediumId(m);
    if (a == 0 || activeCount == 0)
        return false;
    const int found = findActive(a);
    if (found < 0)
        return false;
    Entry& e = entries[found];
    if (--e.count > 0)
        return true;
    --activeCount;
    if (static_cast<uint32_t>(found) == currentIndex) {
        // The slot just left has count 0 already, so nothing needs skipping. With no entry left,
        // currentIndex keeps its old value; readers test activeCount first.
        const int next = highestActive(-1);
        if (next >= 0)
            currentIndex = static_cast<uint32_t>(next);
    }
    return true;
}

const AbstractMedium* MediumTrackerUnit::mediumIfEntering(const AbstractMedium* m) const
{
    // Foretells the result of enterMedium without changing the list: the current medium stays
    // unless m ranks higher.
    if (activeCount > 0 && entries[currentIndex].id >= mediumId(m))
        return entries[currentIndex].medium;
    return m;
}

const AbstractMedium* MediumTrackerUnit::mediumIfExiting(const AbstractMedium* m) const
{
    if (activeCount == 0)
        return defaultMedium;
    const Entry& current = entries[currentIndex];
    // Leaving changes the medium in force only when m is the current one and this is its last
    // entry.
    if (current.id != mediumId(m) || current.count > 1)
        return current.medium;
    if (activeCount == 1)
        return defaultMedium;
    const int next = highestActive(static_cast<int>(currentIndex));
    if (next < 0 || entries[next].id == 0)
        return defaultMedium;
    return entries[next].medium;
}

int MediumTrackerUnit::crossing(const Bounce& b)
{
    // Only opposite signs of kEt.z and kLt.z, a path passing through the surface, count as a
    // crossing. Written as a negation, the test also turns NaN into no crossing.
    if (!b.interfaceMedium || !(b.kEt.z * b.kLt.z < 0.f))
        return 0;
    const GableMath::Vec3<float>& d = b.hasFlag(Bounce::EyePath) ? b.kEt : b.kLt;
    // On a front face d.z = 0.5 gives 1, entering; with BackFace set the same d.z gives -1,
    // leaving.
    return b.hasFlag(Bounce::BackFace) != (d.z > 0.f) ? 1 : -1;
}

void MediumTrackerUnit::enterExitMedium(const Bounce& b)
{
    const int c = crossing(b);
    if (c > 0)
        enterMedium(b.interfaceMedium);
    else if (c < 0)
        exitMedium(b.interfaceMedium);
}

void MediumTrackerUnit::temporaryEnterExitMedium(const Bounce& b)
{
    // A crossing still pending from an earlier call is forgotten here, not undone, so
    // revertTemporary has to come before the next temporary crossing.
    temporaryMedium = nullptr;
    const int c = crossing(b);
    if (c == 0)
        return;
    temporaryEntered = c > 0;
    const bool done = temporaryEntered ? enterMedium(b.interfaceMedium) : exitMedium(b.interfaceMedium);
    // Remembered only if the list changed; otherwise revertTemporary would undo a step that never
    // took place.
    if (done)
        temporaryMedium = b.interfaceMedium;
}

void MediumTrackerUnit::revertTemporary()
{
    if (!temporaryMedium)
        return;
    // Re-entry may land in another slot than before; currentIndex is chosen by id, so the same
    // identity is in force again.
    if (temporaryEntered)
        exitMedium(temporaryMedium);
    else
        enterMedium(temporaryMedium);
    temporaryMedium = nullptr;
}
