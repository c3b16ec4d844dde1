#pragma once

#include "gabletypes/cachelinealloc.h"

#include <cstdint>
#include <vector>

class AbstractMedium;
class Bounce;

// The media a path is inside, nested or overlapping, with how often each was
// entered and which one is in force: the active one with the highest
// identity number (whose high byte is the medium's precedence). Slots keep
// their positions; a slot with count 0 is free and reused first, so entering
// and leaving are short scans and the list only grows.
//
// Identity numbers are compared as unsigned 32-bit values, so precedences
// from 128 to 255 rank above the lower ones as they should.
class MediumTrackerUnit
{
public:
    struct Entry
    {
        uint32_t id = 0;
        const AbstractMedium* medium = nullptr;
        uint32_t count = 0; // 0: a free slot
    };

    MediumTrackerUnit();
    MediumTrackerUnit(const MediumTrackerUnit& o);
    MediumTrackerUnit& operator=(const MediumTrackerUnit& o)
    {
        // Neither side has a slot (a scene without media, where every path
        // takes a copy of the camera's unit): the general copy's loops would
        // run no step, and the rest is these few values.
        if (entries.empty() && o.entries.empty()) {
            activeCount = o.activeCount;
            defaultMedium = o.defaultMedium;
            temporaryMedium = o.temporaryMedium;
            currentIndex = o.currentIndex;
            temporaryEntered = o.temporaryEntered;
            return *this;
        }
        return assign(o);
    }

    // One more entry into m; false when m's identity number is 0.
    bool enterMedium(const AbstractMedium* m);
    // Leaving m; false when its identity number is 0 or it is not active.
    bool exitMedium(const AbstractMedium* m);
    // The crossing of the interface at a vertex.
    void enterExitMedium(const Bounce& b);
    // The same crossing, remembered so that revertTemporary undoes it.
    void temporaryEnterExitMedium(const Bounce& b);
    void revertTemporary();
    // Nothing active any more (slots keep their contents).
    void reset() { activeCount = 0; }

    const AbstractMedium* currentMedium() const
    {
        return activeCount > 0 ? entries[currentIndex].medium : defaultMedium;
    }
    const AbstractMedium* mediumIfEntering(const AbstractMedium* m) const;
    const AbstractMedium* mediumIfExiting(const AbstractMedium* m) const;

    uint32_t activeEntries() const { return activeCount; }
    const LineVector<Entry>& entryList() const { return entries; }

private:
    // The crossing a vertex makes: 0 none, 1 entering, -1 leaving.
    static int crossing(const Bounce& b);
    // Index of the active entry with identity a, or -1.
    int findActive(uint32_t a) const;
    // The active entry with the highest identity other than skip (first in
    // position order on ties), or -1.
    int highestActive(int skip) const;
    void copyActive(const MediumTrackerUnit& o);
    MediumTrackerUnit& assign(const MediumTrackerUnit& o);

    LineVector<Entry> entries;
    uint32_t activeCount = 0;
    const AbstractMedium* defaultMedium = nullptr;
    const AbstractMedium* temporaryMedium = nullptr;
    uint32_t currentIndex = 0;
    bool temporaryEntered = false;
};

// The working unit that every operation reads and updates, and a spare unit
// the tracers save the working one into around a trial.
class MediumTracker
{
public:
    MediumTrackerUnit unit;
    MediumTrackerUnit spare;

    void save() { spare = unit; }
    void restore() { unit = spare; }
};
