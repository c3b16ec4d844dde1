/*
 * Follows tabulated spectra from their input to their prepared tables. Points given in code,
 * evenly spaced values, scene elements and the "data" parameter all end as one list of wavelength
 * in metres and value, which the tests read back and compare. Preparing then spreads that list
 * over the cells of a wavelength range, and the resulting power and luminous power are held
 * against areas and integrals worked out here. The last tests turn to the built-in base spectra
 * and to the contexts that hold prepared copies of them. Messages to the user are part of the
 * behaviour tested, so a log capture is opened before the call that may write one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/preparedata.h"
#include "gableio/gablewriter.h"
#include "nodes/spectra/basespectra.h"
#include "nodes/spectra/blackbodyspectrum.h"
#include "nodes/spectra/tabulatedspectrum.h"
#include "nodes/spectra/uniformspectrum.h"
#include "tests/nodes/spectra/spectrumtestdata.h"

using GableTypes::Value;
using Points = std::vector<GableMath::Vec2<float>>;

namespace {

// Goes to the log when the values do not fit the form of the element. The reader reports a more
// general error of its own, so DocumentForms checks both texts.
const char* const badCount = "Bad number of values in tabulated spectrum";

// Prepares s over a range, by default 380 to 780 nm, and tells whether that worked. The tests go
// on to query s after the local context has gone out of scope.
bool prepared(const AbstractSpectrum& s, float lo = 3.8e-7f, float hi = 7.8e-7f)
{
    auto data = PrepareData::prepareNode(lo, hi);
    return s.prepare(*data);
}

// Returns a copy, so the points a test holds do not follow later changes to the spectrum.
Points pointsOf(const TabulatedSpectrum& s)
{
    return s.tableData();
}

class Tabulated : public ::testing::Test
{
protected:
    // DocumentForms reads elements whose node is created from its type name, so the types have to
    // be registered before the first test.
    static void SetUpTestSuite() { AbstractSpectrum::registerTypes(); }
};

} // namespace

TEST_F(Tabulated, PointsAreOrderedUniqueAndFinite)
{
    struct Case
    {
        const char* what;
        Points in;
        Points out;
    };
    const float nan = std::nanf(""), inf = INFINITY;
    // Two points at 500 nm with values 1 and 2 leave only the first. A single point of value 3
    // becomes two, at 380 and 780 nm, and an empty list gives the same two with value 0, so after
    // set() there are at least two points to interpolate between.
    const Case cases[] = {
        {"sorted", {{5e-7f, 1.f}, {4e-7f, 0.f}}, {{4e-7f, 0.f}, {5e-7f, 1.f}}},
        {"first of a wavelength wins", {{5e-7f, 1.f}, {5e-7f, 2.f}, {6e-7f, 0.f}}, {{5e-7f, 1.f}, {6e-7f, 0.f}}},
        {"one point is flat", {{5e-7f, 3.f}}, {{3.8e-7f, 3.f}, {7.8e-7f, 3.f}}},
        {"no point is zero", {}, {{3.8e-7f, 0.f}, {7.8e-7f, 0.f}}},
        {"wavelengths that are not finite are skipped",
         {{nan, 9.f}, {4e-7f, 1.f}, {inf, 9.f}, {5e-7f, 2.f}, {-inf, 9.f}},
         {{4e-7f, 1.f}, {5e-7f, 2.f}}},
        {"only non-finite wavelengths", {{nan, 9.f}, {nan, 8.f}}, {{3.8e-7f, 0.f}, {7.8e-7f, 0.f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TabulatedSpectrum s("t");
        s.set(c.in);
        const Points got = pointsOf(s);
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the size
        // of one.
        ASSERT_EQ(got.size(), c.out.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // Exact comparison is meant: sorting and dropping points must not alter the numbers
            // that stay.
            EXPECT_EQ(got[i].x, c.out[i].x);
            EXPECT_EQ(got[i].y, c.out[i].y);
        }
    }
    // Linear between points, constant beyond them.
    TabulatedSpectrum s("t");
    s.set({{5e-7f, 1.f}, {4e-7f, 0.f}});
    // 450 nm lies halfway between 0 at 400 nm and 1 at 500 nm, hence 0.5.
    EXPECT_NEAR(s.valueUnprepared(4.5e-7f), 0.5f, 1e-6);
    EXPECT_EQ(s.valueUnprepared(3e-7f), 0.f);
    EXPECT_EQ(s.valueUnprepared(6e-7f), 1.f);
    // A wavelength that is not a number compares false with every point, so it needs an answer of
    // its own: 0, not the value of one of the ends.
    EXPECT_EQ(s.valueUnprepared(std::nanf("")), 0.f);
}

TEST_F(Tabulated, EvenlySpacedUnits)
{
    // Both ends belong to the range: three values from 380 to 780 leave two steps of 200 nm, which
    // puts the middle one at 580 nm.
    TabulatedSpectrum nm("n", 380, 780, {1.f, 2.f, 3.f}, TabulatedSpectrum::unitFromString("nm"));
    const Points p = pointsOf(nm);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_FLOAT_EQ(p[0].x, 3.8e-7f);
    EXPECT_FLOAT_EQ(p[1].x, 5.8e-7f);
    EXPECT_FLOAT_EQ(p[2].x, 7.8e-7f);
    EXPECT_EQ(p[2].y, 3.f);

    // Wavelength is about 1239.84 nm divided by the energy in eV, so 1.5 eV gives 826.56 nm and 3
    // eV gives 413.28 nm. The second value therefore becomes the first point.
    TabulatedSpectrum ev("e", 1.5, 3.0, {1.f, 2.f}, TabulatedSpectrum::unitFromString("eV"));
    const Points e = pointsOf(ev);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NEAR(e[0].x, 4.1328e-7, 1e-11);
    EXPECT_NEAR(e[1].x, 8.2656e-7, 1e-11);
    EXPECT_EQ(e[0].y, 2.f); // descending wavelengths stored ascending

    struct Case { const char* text; TabulatedSpectrum::Unit unit; };
    // The match is exact, and what is not recognised counts as metres. "NM" and "um" thus end as
    // metres, not as nanometres or micrometres.
    const Case units[] = {{"eV", TabulatedSpectrum::ElectronVolt}, {"uM", TabulatedSpectrum::Micrometer},
                          {"cm_1", TabulatedSpectrum::Wavenumber}, {"nm", TabulatedSpectrum::Nanometer},
                          {"NM", TabulatedSpectrum::Meter},        {"um", TabulatedSpectrum::Meter},
                          {"", TabulatedSpectrum::Meter}};
    for (const Case& c : units)
        EXPECT_EQ(TabulatedSpectrum::unitFromString(c.text), c.unit) << c.text;
}

TEST_F(Tabulated, DocumentForms)
{
    LogScope log;
    struct Case
    {
        const char* what;
        std::string body;
        // False for an element that must give no node; its list of points is then left empty and
        // not looked at.
        bool made;
        Points points;
        // An empty text demands silence: no message that names the spectrum may be logged.
        const char* logged;
    };
    // With start 0 the first position is taken as 380 nm while the end stays at 700 nm. In the eV
    // case 2 eV is 619.92 nm and 3 eV is 413.28 nm, so the values 1 and 2 come back as 2 and 1.
    // The empty element yields no points at all, unlike set() with an empty list, which yields two
    // of value 0.
    const Case cases[] = {
        {"pairs, odd last value ignored", "<spectrum type=\"tabulated\" name=\"a\">4e-7 1 5e-7 2 6e-7</spectrum>", true,
         {{4e-7f, 1.f}, {5e-7f, 2.f}}, ""},
        {"one value", "<spectrum type=\"tabulated\" name=\"a\">4e-7</spectrum>", false, {}, badCount},
        {"evenly spaced in nm",
         "<spectrum type=\"tabulated\" name=\"a\" start=\"380\" end=\"780\" num=\"3\" unit=\"nm\">1 2 3</spectrum>", true,
         {{3.8e-7f, 1.f}, {5.8e-7f, 2.f}, {7.8e-7f, 3.f}}, ""},
        {"count differs", "<spectrum type=\"tabulated\" name=\"a\" start=\"380\" end=\"780\" num=\"3\">1 2 3 4</spectrum>",
         false, {}, badCount},
        {"num 1", "<spectrum type=\"tabulated\" name=\"a\" start=\"380\" end=\"780\" num=\"1\">1</spectrum>", false,
         {}, badCount},
        {"start 0 in metres", "<spectrum type=\"tabulated\" name=\"a\" start=\"0\" end=\"7e-7\" num=\"2\">1 2</spectrum>", true,
         {{3.8e-7f, 1.f}, {7e-7f, 2.f}}, ""},
        {"a unit the reader does not know: metres, and the user is told",
         "<spectrum type=\"tabulated\" name=\"a\" start=\"0.4\" end=\"0.7\" num=\"2\" unit=\"um\">1 2</spectrum>", true,
         {{0.4f, 1.f}, {0.7f, 2.f}},
         "tabulated spectrum \"a\": the unit \"um\" is none of \"nm\", \"uM\", \"eV\" and \"cm_1\" (case counts), "
         "its positions are taken in metres"},
        {"without end: pairs", "<spectrum type=\"tabulated\" name=\"a\" start=\"1\" num=\"2\">4e-7 1 5e-7 2</spectrum>", true,
         {{4e-7f, 1.f}, {5e-7f, 2.f}}, ""},
        {"empty element: a new node has no points", "<spectrum type=\"tabulated\" name=\"a\"/>", true, {}, ""},
        {"a wavelength below 0: kept, and the user is told",
         "<spectrum type=\"tabulated\" name=\"a\">-4e-7 1 5e-7 2</spectrum>", true, {{-4e-7f, 1.f}, {5e-7f, 2.f}},
         "tabulated spectrum \"a\": 1 of its 2 points have a wavelength of 0 or less, which is no wavelength "
         "(wavelengths are in metres)"},
        {"pairs out of order: read sorted, and the user is told",
         "<spectrum type=\"tabulated\" name=\"a\">4e-7 1 7e-7 2 5e-7 3</spectrum>", true,
         {{4e-7f, 1.f}, {5e-7f, 3.f}, {7e-7f, 2.f}},
         "tabulated spectrum \"a\": its points are not in ascending order of wavelength (5e-07 m follows 7e-07 m); "
         "they are read sorted by wavelength"},
        {"a wavelength twice with two values: the first kept, and the user is told",
         "<spectrum type=\"tabulated\" name=\"a\">4e-7 1 5e-7 2 5e-7 9 6e-7 3</spectrum>", true,
         {{4e-7f, 1.f}, {5e-7f, 2.f}, {6e-7f, 3.f}},
         "tabulated spectrum \"a\": 1 of its points repeat a wavelength with another value (the first at 5e-07 m: 2, "
         "then 9); the first value of a wavelength is kept"},
        {"a point repeated as it was: no word", "<spectrum type=\"tabulated\" name=\"a\">4e-7 1 4e-7 1 6e-7 3</spectrum>",
         true, {{4e-7f, 1.f}, {6e-7f, 3.f}}, ""},
        {"evenly spaced in eV: the wavelengths fall as the energies rise, no word",
         "<spectrum type=\"tabulated\" name=\"a\" start=\"2\" end=\"3\" num=\"2\" unit=\"eV\">1 2</spectrum>", true,
         {{4.132806e-7f, 2.f}, {6.199209e-7f, 1.f}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A capture for each case, so that a message from an earlier one cannot satisfy or spoil
        // this one.
        LogScope fresh;
        std::string error;
        auto node = SpectrumTest::readFirst(c.body, &error);
        if (!c.made) {
            EXPECT_FALSE(node);
            // The reader gives the same general error for each refused element; the reason is
            // found only in the log.
            EXPECT_EQ(error, "Error reading spectrum element");
        } else {
            ASSERT_TRUE(node) << error;
            // The cast to a reference throws if the element was read as another type of node, so
            // such a mistake cannot pass unnoticed.
            const Points p = pointsOf(dynamic_cast<const TabulatedSpectrum&>(*node));
            ASSERT_EQ(p.size(), c.points.size());
            for (size_t i = 0; i < p.size(); ++i) {
                // Wavelengths may have gone through a unit conversion and are compared with float
                // tolerance; values are passed through and must be equal.
                EXPECT_FLOAT_EQ(p[i].x, c.points[i].x);
                EXPECT_EQ(p[i].y, c.points[i].y);
            }
        }
        if (*c.logged)
            EXPECT_TRUE(fresh.contains(c.logged));
        else
            EXPECT_FALSE(fresh.containsPart("tabulated spectrum \"a\""));
    }

    // The pairs form is what is written, and it reads back.
    TabulatedSpectrum s("w");
    s.set({{4e-7f, 0.25f}, {6e-7f, 4.f}});
    std::ostringstream out;
    {
        // The inner scope ends the writer's life before the text is taken from the stream, so
        // nothing it might still hold back is missed.
        auto writer = GableIO::Writer::createFromFormat(&out, "lyxml");
        ASSERT_TRUE(writer);
        writer->openScene("lyricroot");
        s.writeToScene(writer.get(), "");
        writer->closeScene();
    }
    const std::string text = out.str();
    const size_t body = text.find("<spectrum");
    ASSERT_NE(body, std::string::npos);
    std::string error;
    // readFirst puts its own header and root around the body, so only the part from the spectrum
    // element up to the closing root tag is handed on.
    auto back = SpectrumTest::readFirst(text.substr(body, text.find("</lyricroot>") - body), &error);
    ASSERT_TRUE(back) << error;
    const Points p = pointsOf(dynamic_cast<const TabulatedSpectrum&>(*back));
    ASSERT_EQ(p.size(), 2u);
    // Exact equality requires the written text to carry enough digits for a float to survive the
    // round trip.
    EXPECT_EQ(p[1].x, 6e-7f);
    EXPECT_EQ(p[1].y, 4.f);
}

TEST_F(Tabulated, TableParameter)
{
    TabulatedSpectrum s("t");
    Value::Table table{"wl", "val"};
    table.resizeRows(2);
    // The first index is the column and the second the row: column 0 is "wl", column 1 is "val".
    // Row 0 is thus 600 nm with value 2, and row 1 is 400 nm with value 1.
    table.set(0u, 0, Value(6e-7));
    table.set(1u, 0, Value(2.0));
    table.set(0u, 1, Value(4e-7));
    table.set(1u, 1, Value(1.0));
    {
        // Rows listed from the longer wavelength: read sorted, and said.
        LogScope log;
        ASSERT_TRUE(s.setParameter("data", Value(table)));
        EXPECT_TRUE(log.containsPart("tabulated spectrum \"t\": its points are not in ascending order of wavelength"));
    }
    EXPECT_EQ(pointsOf(s).front().x, 4e-7f);
    // The listed parameter holds the points in order.
    const ParameterList list = s.parameters();
    ASSERT_EQ(list.size(), 1u);
    // Row 0 now holds the value 1 of the 400 nm point, although it was entered as the second row:
    // the values moved along with their wavelengths.
    EXPECT_EQ(list[0]->table().value("val", 0).toNumber<float>(), 1.f);

    Value::Table noValues{"wl"};
    noValues.resizeRows(1);
    noValues.set(0u, 0, Value(5e-7));
    // A table without a "val" column is refused, and so is a plain number. Both must fail before
    // the stored points are touched.
    EXPECT_FALSE(s.setParameter("data", Value(noValues)));
    EXPECT_FALSE(s.setParameter("data", Value(1.0)));
    EXPECT_EQ(pointsOf(s).size(), 2u); // unchanged
}

TEST_F(Tabulated, PointsThatAllLieBeyondTheBandAreReported)
{
    // Wavelengths written in nanometres where metres are read: the band
    // takes the value of the nearer end, and preparing says so.
    struct Case
    {
        Points points;
        bool reported;
    };
    // The first set lies above the band and the second below it. The third begins below 380 nm but
    // reaches 400 nm, and that overlap is enough to keep it quiet.
    for (const Case& c : {Case{{{400.f, 1.f}, {700.f, 2.f}}, true}, Case{{{1e-7f, 3.f}, {2e-7f, 4.f}}, true},
                          Case{{{3e-7f, 1.f}, {4e-7f, 2.f}}, false}}) {
        LogScope log;
        TabulatedSpectrum s("far");
        s.set(c.points);
        // Whether the points miss the band depends on the range of the context, so the spectrum
        // has to be prepared before the log is examined.
        ASSERT_TRUE(prepared(s));
        EXPECT_EQ(log.containsPart("tabulated spectrum \"far\": its points lie from "), c.reported)
            << c.points.front().x;
    }
    LogScope log;
    TabulatedSpectrum s("nm");
    s.set({{400.f, 1.f}, {700.f, 2.f}});
    ASSERT_TRUE(prepared(s));
    // The band lies below both points, so the nearer end is the one at 400 m and its value 1 is
    // the one reported.
    EXPECT_TRUE(log.contains("tabulated spectrum \"nm\": its points lie from 400 m to 700 m, none within the rendered "
                             "band 3.8e-07 m to 7.8e-07 m; it takes its value 1 at the nearer end across the band "
                             "(wavelengths are in metres)"));
}

TEST_F(Tabulated, LuminousPowerAgainstAnIndependentIntegral)
{
    // A 4000 K black body sampled every 5 nm, weighed with 683 ybar from the
    // measured table and integrated step by step (Simpson on each 5 nm step of
    // the two linear interpolations).
    const SpectrumTest::Table ybar = SpectrumTest::readTable("cie1931_2deg_ybar_5nm.txt");
    ASSERT_FALSE(ybar.empty());
    Points points;
    // Both ends are included, which makes 81 points.
    for (int nm = 380; nm <= 780; nm += 5)
        points.emplace_back(nm * 1e-9f, BlackbodySpectrum::tableValue(nm * 1e-9f, 4000.f, 1.f));
    TabulatedSpectrum s("bb");
    s.set(points);
    ASSERT_TRUE(prepared(s));

    double reference = 0;
    for (int nm = 380; nm < 780; nm += 5) {
        // Takes whole nanometres only. The midpoint at 2.5 nm is written out below because passing
        // it here would cut off the half.
        auto f = [&](int n) {
            return 683.0 * SpectrumTest::interpolate(ybar, n) * s.valueUnprepared(n * 1e-9f);
        };
        const double a = f(nm), b = f(nm + 5);
        const double m = 683.0 * SpectrumTest::interpolate(ybar, nm + 2.5) * s.valueUnprepared((nm + 2.5) * 1e-9f);
        // Between rows both factors are straight lines, so their product is a quadratic, for which
        // Simpson's rule is exact. The factor 5e-9 is the step in metres, the unit in which the
        // spectrum integrates.
        reference += (a + 4 * m + b) / 6.0 * 5e-9;
    }
    EXPECT_NEAR(s.luminousPower(), reference, reference * 1e-3);

    // multiply scales the table, the points and every statistic.
    const float lum = s.luminousPower(), pow = s.power(), avg = s.average(), mx = s.max();
    const float v = s.value(AbstractSpectrum::cellCode(300));
    s.multiply(2.f);
    // Doubling a float changes only its exponent, so exact equality can be asked for here. Another
    // factor could round differently in each statistic and would need a tolerance.
    EXPECT_EQ(s.luminousPower(), 2 * lum);
    EXPECT_EQ(s.power(), 2 * pow);
    EXPECT_EQ(s.average(), 2 * avg);
    EXPECT_EQ(s.max(), 2 * mx);
    EXPECT_EQ(s.value(AbstractSpectrum::cellCode(300)), 2 * v);
}

TEST_F(Tabulated, LinesNarrowerThanACellKeepTheirEnergy)
{
    // Points closer together than a cell of the table (0.39 nm over 380 to
    // 780 nm) can draw a line between two cell centres: the prepared
    // spectrum still holds its area, and its luminous power is the integral
    // of 683 ybar times the line.
    const SpectrumTest::Table ybar = SpectrumTest::readTable("cie1931_2deg_ybar_5nm.txt");
    ASSERT_FALSE(ybar.empty());
    struct Case { const char* what; Points points; double area; };
    // A cell is 400 / 1024 = 0.390625 nm wide, so 534 of them end at 588.59375 nm.
    const double border = 380.0 + 534 * 400.0 / 1024; // between two cells
    // The area of a triangle is half its base times its height: 0.1 nm wide and 2 high, or 0.2 nm
    // wide and 1 high, both give 0.1 nm, which is 1e-10 m.
    const Case cases[] = {
        {"0.1 nm triangle inside one cell", {{588.95e-9f, 0.f}, {589e-9f, 2.f}, {589.05e-9f, 0.f}}, 1e-10},
        {"0.2 nm triangle on a cell border",
         {{float((border - 0.1) * 1e-9), 0.f}, {float(border * 1e-9), 1.f}, {float((border + 0.1) * 1e-9), 0.f}},
         1e-10},
        {"10 nm band with sharp edges", {{4.9999e-7f, 0.f}, {5e-7f, 1.f}, {5.1e-7f, 1.f}, {5.1001e-7f, 0.f}},
         1.0001e-8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TabulatedSpectrum s("line");
        s.set(c.points);
        ASSERT_TRUE(prepared(s));
        // The tolerance is relative to the area. Sampling the line at cell centres alone could
        // miss it altogether and give 0.
        EXPECT_NEAR(s.power(), c.area, 1e-3 * c.area);
        // 683 ybar times the line, integrated finely over its points.
        const double from = c.points.front().x * 1e9, to = c.points.back().x * 1e9, step = (to - from) / 20000;
        double luminous = 0;
        // Starts half a step in, so each sample stands at the middle of its step. The sum is in
        // nanometres until the 1e-9 brings it to metres.
        for (double nm = from + step / 2; nm < to; nm += step)
            luminous += 683.0 * SpectrumTest::interpolate(ybar, nm) * s.valueUnprepared(float(nm * 1e-9)) * step * 1e-9;
        EXPECT_NEAR(s.luminousPower(), luminous, 4e-3 * luminous);
    }
}

TEST_F(Tabulated, BaseSpectraComeFromTheResources)
{
    const SpectrumTest::Table d65 = SpectrumTest::readTable("cie_illuminant_d65_5nm.txt");
    auto base = BaseSpectra::byName("D65");
    ASSERT_TRUE(base);
    // 402.5 and 777 nm fall between rows of the 5 nm table and so test the interpolation, while
    // 300 and 560 nm are multiples of the step.
    for (double nm : {300.0, 402.5, 560.0, 777.0})
        EXPECT_NEAR(base->valueUnprepared(static_cast<float>(nm * 1e-9)), SpectrumTest::interpolate(d65, nm),
                    1e-4 * SpectrumTest::interpolate(d65, nm))
            << nm;
    // The tables' first rows are points: the scotopic curve begins at
    // 380 nm with its own value, not with that of 385 nm held.
    const SpectrumTest::Table vprime = SpectrumTest::readTable("cie1951_scotopic_vprime_5nm.txt");
    // byName returns the general spectrum, and the points can be read only from the tabulated
    // type.
    auto scotopic = std::dynamic_pointer_cast<const TabulatedSpectrum>(BaseSpectra::byName("cie1951_ybar_scotopic"));
    ASSERT_TRUE(scotopic);
    // One point for each row of the file: losing the first row would show here as well as in the
    // value at 380 nm.
    EXPECT_EQ(pointsOf(*scotopic).size(), vprime.size());
    for (double nm : {380.0, 382.5, 385.0, 500.0})
        EXPECT_NEAR(scotopic->valueUnprepared(static_cast<float>(nm * 1e-9)), SpectrumTest::interpolate(vprime, nm),
                    1e-6 * SpectrumTest::interpolate(vprime, nm))
            << nm;
    // Names of base spectra are matched with their case.
    EXPECT_FALSE(BaseSpectra::byName("d65"));
    TabulatedSpectrum missing("m", "/data/nosuch.txt");
    // A resource that cannot be found leaves the same two points of value 0 as an empty list, so
    // the spectrum can still be queried and answers 0.
    EXPECT_EQ(pointsOf(missing).size(), 2u);
    EXPECT_EQ(missing.valueUnprepared(5e-7f), 0.f);
}

TEST_F(Tabulated, ContextsGetPreparedCopiesOfTheBaseSpectra)
{
    // A range other than the 380 to 780 nm used elsewhere, so that the check of wavelengthMin
    // shows the copies were prepared for this context.
    auto data = PrepareData::prepareNode(4e-7f, 7e-7f);
    for (int i = 0; i < BaseSpectra::Count; ++i) {
        SCOPED_TRACE(i);
        const auto& copy = data->commonSpectrum(i);
        ASSERT_TRUE(copy);
        EXPECT_NE(copy, BaseSpectra::get(i)); // the shared originals stay unprepared
        EXPECT_EQ(copy->name(), BaseSpectra::name(i));
        EXPECT_EQ(copy->wavelengthMin(), 4e-7f);
    }
    ASSERT_TRUE(data->luminousMeasure());
    EXPECT_EQ(data->luminousMeasure()->name(), "luminousmeasure");
    EXPECT_FLOAT_EQ(data->luminousMeasure()->valueUnprepared(5.55e-7f),
                    683.f * BaseSpectra::get(BaseSpectra::YBar)->valueUnprepared(5.55e-7f));
    // The integral equals the width of the range, 700 - 400 = 300 nm, as for a constant spectrum
    // of 1.
    EXPECT_FLOAT_EQ(data->average()->integral(), 3e-7f);

    // A scene context takes prepared copies of the spectra it was given and
    // gains the rest.
    auto lum = std::make_shared<UniformSpectrum>("mine", 2.f);
    auto scene = PrepareData::prepareScene(nullptr, lum, nullptr, 3.8e-7f, 7.8e-7f, nullptr, nullptr);
    // Has to come after prepareScene, since it fills only what the context lacks: the measure
    // given there must survive, as the name "mine" confirms.
    BaseSpectra::fillStandaloneContext(*scene);
    // A prepared copy of the one given (the given one stays as it was).
    ASSERT_TRUE(scene->luminousMeasure());
    EXPECT_NE(scene->luminousMeasure(), lum);
    EXPECT_EQ(scene->luminousMeasure()->name(), "mine");
    EXPECT_FLOAT_EQ(scene->luminousMeasure()->value(0x10000000u), 2.f);
    // A constant 2 over the 400 nm from 380 to 780 nm integrates to 8e-7.
    EXPECT_FLOAT_EQ(scene->luminousMeasure()->integral(), 8e-7f);
    EXPECT_TRUE(scene->average());
    EXPECT_TRUE(scene->commonSpectrum(BaseSpectra::D65));
}
