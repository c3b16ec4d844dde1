#include "core/bounce.h"
#include "core/mediumtracker.h"
#include "nodes/media/abstractmedium.h"

#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Vec3f = GableMath::Vec3<float>;

// Media whose keys rank by the given precedences (a medium made later wins
// at equal precedence).
struct Media
{
    std::vector<std::shared_ptr<AbstractMedium>> owned;

    const AbstractMedium* make(int precedence)
    {
        auto m = std::make_shared<AbstractMedium>("m" + std::to_string(owned.size()));
        EXPECT_TRUE(m->setParameter("precedence", GableTypes::Value(precedence)));
        owned.push_back(m);
        return m.get();
    }
};

const AbstractMedium* vacuum() { return AbstractMedium::defaultMedium().get(); }

// A surface vertex enclosing medium m, crossed from kE to kL.
Bounce crossingVertex(const AbstractMedium* m, bool eyePath, bool backFace, float kEz, float kLz)
{
    Bounce b;
    b.normal = Vec3f(0.f, 0.f, 1.f);
    b.tangent = Vec3f(1.f, 0.f, 0.f);
    b.bitangent = Vec3f(0.f, 1.f, 0.f);
    b.interfaceMedium = m;
    if (!eyePath)
        b.flags &= ~uint32_t(Bounce::EyePath);
    if (backFace)
        b.flags |= Bounce::BackFace;
    b.setKEt(Vec3f(0.f, 0.f, kEz));
    b.setKLt(Vec3f(0.f, 0.f, kLz));
    return b;
}

} // namespace

TEST(MediumTracker, NestingCountsAndTheMediumInForce)
{
    Media media;
    const AbstractMedium* m5 = media.make(5);
    const AbstractMedium* m9 = media.make(9);
    const AbstractMedium* m7 = media.make(7);
    MediumTrackerUnit unit;
    EXPECT_EQ(unit.currentMedium(), vacuum());

    // Entering twice and leaving once keeps the medium active.
    EXPECT_TRUE(unit.enterMedium(m5));
    EXPECT_TRUE(unit.enterMedium(m5));
    EXPECT_TRUE(unit.exitMedium(m5));
    EXPECT_EQ(unit.currentMedium(), m5);
    EXPECT_EQ(unit.activeEntries(), 1u);

    EXPECT_TRUE(unit.enterMedium(m9));
    EXPECT_EQ(unit.currentMedium(), m9);
    EXPECT_EQ(unit.mediumIfEntering(m7), m9);
    EXPECT_EQ(unit.mediumIfExiting(m9), m5);
    EXPECT_EQ(unit.mediumIfExiting(m5), m9);

    // Leaving what is not active, or the default medium, changes nothing.
    EXPECT_FALSE(unit.exitMedium(m7));
    EXPECT_FALSE(unit.enterMedium(vacuum()));
    EXPECT_FALSE(unit.exitMedium(vacuum()));
    EXPECT_EQ(unit.activeEntries(), 2u);

    EXPECT_TRUE(unit.exitMedium(m9));
    EXPECT_EQ(unit.currentMedium(), m5);
    EXPECT_TRUE(unit.exitMedium(m5));
    EXPECT_EQ(unit.currentMedium(), vacuum());
    EXPECT_EQ(unit.mediumIfExiting(m5), vacuum());
    EXPECT_EQ(unit.mediumIfEntering(m7), m7);
}

TEST(MediumTracker, HighPrecedencesRankAboveLowOnes)
{
    // Precedences of 128 and above put the top bit of the key: compared as
    // unsigned numbers they still win.
    Media media;
    const AbstractMedium* low = media.make(3);
    const AbstractMedium* high = media.make(200);
    MediumTrackerUnit unit;
    unit.enterMedium(high);
    unit.enterMedium(low);
    EXPECT_EQ(unit.currentMedium(), high);
    EXPECT_EQ(unit.mediumIfExiting(high), low);
}

TEST(MediumTracker, FreedSlotsAreReusedAndCopiesKeepPositions)
{
    Media media;
    const AbstractMedium* a = media.make(1);
    const AbstractMedium* b = media.make(2);
    const AbstractMedium* c = media.make(3);
    const AbstractMedium* d = media.make(4);
    MediumTrackerUnit unit;
    unit.enterMedium(a);
    unit.enterMedium(b);
    unit.enterMedium(c);
    unit.exitMedium(b); // frees the middle slot
    unit.enterMedium(d);
    ASSERT_EQ(unit.entryList().size(), 3u);
    EXPECT_EQ(unit.entryList()[1].medium, d);
    EXPECT_EQ(unit.currentMedium(), d);

    MediumTrackerUnit copy(unit);
    EXPECT_EQ(copy.currentMedium(), d);
    EXPECT_EQ(copy.entryList()[1].medium, d);

    // Assigning a unit whose active entries sit elsewhere leaves none of the
    // target's own entries active.
    // (b sits in slot 1 behind a free slot 0 that the target still uses.)
    MediumTrackerUnit other;
    other.enterMedium(a);
    other.enterMedium(b);
    other.exitMedium(a);
    MediumTrackerUnit target;
    target.enterMedium(c);
    target = other;
    EXPECT_EQ(target.currentMedium(), b);
    EXPECT_EQ(target.activeEntries(), 1u);
    EXPECT_FALSE(target.exitMedium(c));
    EXPECT_TRUE(target.exitMedium(b));
    EXPECT_EQ(target.currentMedium(), vacuum());

    // The tracker's spare unit saves and restores the working one.
    MediumTracker tracker;
    tracker.unit.enterMedium(a);
    tracker.save();
    tracker.unit.enterMedium(c);
    tracker.restore();
    EXPECT_EQ(tracker.unit.currentMedium(), a);
}

TEST(MediumTracker, InterfaceCrossingsOfVertices)
{
    Media media;
    const AbstractMedium* glass = media.make(1);
    struct Case
    {
        const char* name;
        bool eyePath, backFace;
        float kEz, kLz;
        bool inside;
    };
    // Arriving on the front of a surface enters its medium; on the back,
    // leaves it; directions on one side do not cross.
    const Case cases[] = {
        {"eye path into the front", true, false, 1.f, -1.f, true},
        {"eye path out of the back", true, true, 1.f, -1.f, false},
        {"light path into the front", false, false, -1.f, 1.f, true},
        {"reflection", true, false, 1.f, 0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediumTrackerUnit unit;
        if (c.backFace)
            unit.enterMedium(glass);
        const Bounce b = crossingVertex(glass, c.eyePath, c.backFace, c.kEz, c.kLz);
        unit.enterExitMedium(b);
        const bool reflection = c.kEz * c.kLz > 0.f;
        EXPECT_EQ(unit.currentMedium() == glass, reflection ? c.backFace : c.inside);

        // The temporary form undoes itself.
        MediumTrackerUnit t;
        t.temporaryEnterExitMedium(b);
        t.revertTemporary();
        EXPECT_EQ(t.currentMedium(), vacuum());
        EXPECT_EQ(t.activeEntries(), 0u);
    }
    // Reverting with nothing pending does nothing.
    MediumTrackerUnit unit;
    unit.enterMedium(glass);
    unit.revertTemporary();
    EXPECT_EQ(unit.currentMedium(), glass);
}
