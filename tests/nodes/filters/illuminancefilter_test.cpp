#include <gtest/gtest.h>

#include <cmath>

#include "nodes/filters/illuminancefilter.h"
#include "tests/nodes/filters/filtertestutil.h"

using FilterTest::at;
using GableTypes::Value;

namespace {

Value::Table rows(std::initializer_list<std::pair<Value, Value>> cells)
{
    Value::Table t{"yInput", "iInput"};
    t.resizeRows(cells.size());
    uint64_t r = 0;
    for (const auto& [y, i] : cells) {
        t.set("yInput", r, y);
        t.set("iInput", r, i);
        ++r;
    }
    return t;
}

// A lens whose pupil is the same from every image height up to 20 mm, seen
// straight on (the centre follows the height): no fall-off of its own.
IlluminanceFilter::Lens flatLens()
{
    IlluminanceFilter::Lens lens;
    lens.yref = {0.0, 20.0};
    lens.rx = {2.0, 2.0};
    lens.ry = {3.0, 3.0};
    lens.cx = {0.0, 0.0};
    lens.cy = {0.0, 20.0};
    lens.pupilDistance = 50.0;
    lens.sensorWidth = 0.02f; // 20 mm
    return lens;
}

} // namespace

TEST(Illuminance, TableRowsAreCheckedWhole)
{
    IlluminanceFilter f("i");
    ASSERT_TRUE(f.setParameter("illuminance", Value(rows({{Value(0.0), Value(1.0)}, {Value(5.0), Value(0.5)}}))));
    EXPECT_EQ(f.heights, (std::vector<double>{0.0, 5.0}));
    EXPECT_EQ(f.parameters().find("illuminance").table().numRows(), 2u);
    struct Case
    {
        const char* what;
        Value::Table table;
    };
    const Case bad[] = {{"negative height", rows({{Value(-1.0), Value(0.5)}})},
                        {"illumination above 1", rows({{Value(1.0), Value(1.5)}})},
                        {"not a number", rows({{Value(std::string("x")), Value(0.5)}})},
                        {"missing column", Value::Table{"yInput"}}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        Value::Table t = c.table;
        if (t.numRows() == 0)
            t.resizeRows(1);
        EXPECT_FALSE(f.setParameter("illuminance", Value(t)));
        EXPECT_EQ(f.heights.size(), 2u); // the old table stays
    }
    EXPECT_FALSE(f.setParameter("illuminance", Value(1.0)));
    EXPECT_TRUE(f.setParameter("illuminance", Value(Value::Table{"yInput", "iInput"})));
    EXPECT_TRUE(f.heights.empty());
}

TEST(Illuminance, InterpolationAndRadialGain)
{
    const std::vector<double> xs = {0.0, 1.0, 3.0}, ys = {1.0, 3.0, 7.0};
    EXPECT_DOUBLE_EQ(IlluminanceFilter::linearInterpolation(0.5, xs, ys), 2.0);
    EXPECT_DOUBLE_EQ(IlluminanceFilter::linearInterpolation(2.0, xs, ys), 5.0);
    EXPECT_TRUE(std::isnan(IlluminanceFilter::linearInterpolation(-0.1, xs, ys)));
    EXPECT_TRUE(std::isnan(IlluminanceFilter::linearInterpolation(3.0, xs, ys)));
    const std::vector<double> factors = {1.0, 0.5};
    EXPECT_EQ(IlluminanceFilter::gain(0.3, 0.4, factors, 1.0), 1.f);
    EXPECT_EQ(IlluminanceFilter::gain(0.6, 0.8, factors, 1.0), 0.5f);
    EXPECT_EQ(IlluminanceFilter::gain(3.0, 0.0, factors, 1.0), 0.f);
}

TEST(Illuminance, CorrectionReplacesTheFallOff)
{
    IlluminanceFilter f("i");
    // The user's fall-off: 1 on the axis to 0.5 at 10 mm.
    ASSERT_TRUE(f.setParameter("illuminance", Value(rows({{Value(0.0), Value(1.0)}, {Value(10.5), Value(0.5)}}))));
    ImageBuffer r = FilterTest::uniform({"R", "G", "B"}, 20, 20, 2.f);
    r.gain = 4.0;
    ASSERT_TRUE(f.computeIlluminance(&r, flatLens()));
    EXPECT_EQ(r.gain, 4.0);
    EXPECT_FLOAT_EQ(at(r, 0, 10, 10), 2.f); // the centre keeps its value
    // One pitch is 1 mm; the pixel 5 pitches right of the centre sits on the
    // 5 mm sample: 1 - 0.5 x 5 / 10.5.
    EXPECT_NEAR(at(r, 1, 15, 10), 2.f * (1.f - 0.5f * 5.f / 10.5f), 1e-5);
    EXPECT_EQ(at(r, 2, 0, 0), 0.f); // the corners lie beyond the half width
    // Without a usable lens the result stays as it was.
    ImageBuffer same = FilterTest::uniform({"R", "G", "B"}, 4, 4, 1.f);
    IlluminanceFilter::Lens none = flatLens();
    none.sensorWidth = 0.f;
    EXPECT_FALSE(f.computeIlluminance(&same, none));
    EXPECT_EQ(at(same, 0, 0, 0), 1.f);

    // Through the filter operation: no lens data on these results.
    EXPECT_FALSE(f.filter(&same, 0, false));
    EXPECT_FALSE(f.filter(&same, 1, false));
    IlluminanceFilter empty("e");
    EXPECT_TRUE(empty.filter(&same, 0, false));
    EXPECT_EQ(at(same, 0, 0, 0), 1.f);
}
