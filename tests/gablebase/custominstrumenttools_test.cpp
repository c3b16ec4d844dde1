#include "gablebase/custominstrumenttools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "tests/support/logcapture.h"

using CustomInstrumentTools::CameraNodeInfo;
using CustomInstrumentTools::Vignetting;
using GableMath::linearInterpolation;
using Vec3d = GableMath::Vec3<double>;

namespace {

// A thin lens of focal length f at z = 0, the input plane a millimetres in
// front of it on the sensor side, to first order in the ray's height and
// direction: the ray reaches the lens at (a dx, y + a dy) and leaves with its
// slope bent by -height / f. Terms: dx, dy, y.
CameraNodeInfo thinLens(double f, double a)
{
    CameraNodeInfo c;
    c.terms["termr"] = {0, 0, 1};
    c.terms["termdx"] = {1, 0, 0};
    c.terms["termdy"] = {0, 1, 0};
    c.coefficients["outx"] = {a, 0.0, 0.0};
    c.coefficients["outy"] = {0.0, a, 1.0};
    c.coefficients["outdx"] = {1.0 - a / f, 0.0, 0.0};
    c.coefficients["outdy"] = {0.0, 1.0 - a / f, -1.0 / f};
    c.isPlanar = false;
    c.zInput = -a;
    c.isOutputDirZUniformByPart = {0};
    c.thresholdRtf = {0.0};
    c.vignetting = Vignetting{{5.0}, {5.0}, {0.0}, {0.0}, {0.0}};
    c.parseCoeffs();
    return c;
}

Vec3d direction(double dx, double dy)
{
    return Vec3d(dx, dy, std::sqrt(1.0 - dx * dx - dy * dy));
}

// Where two output rays of the y-z plane meet: (y, z).
std::pair<double, double> meet(const std::pair<Vec3d, Vec3d>& r1, const std::pair<Vec3d, Vec3d>& r2)
{
    // p1 + t1 d1 = p2 + t2 d2 in (y, z).
    const double a = r1.second.y, b = -r2.second.y, c = r1.second.z, d = -r2.second.z;
    const double ey = r2.first.y - r1.first.y, ez = r2.first.z - r1.first.z;
    const double det = a * d - b * c;
    const double t1 = (ey * d - b * ez) / det;
    return {r1.first.y + t1 * r1.second.y, r1.first.z + t1 * r1.second.z};
}

bool isNaN3(const Vec3d& v)
{
    return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z);
}

} // namespace

TEST(LensTransfer, ThinLensFocusesParallelRaysAtTheFocalPoint)
{
    const double f = 50.0;
    const CameraNodeInfo lens = thinLens(f, 30.0);
    ASSERT_TRUE(lens.isValid()) << lens.validationError();
    // Rays along the axis at several small heights cross the axis at z = f.
    for (double y : {0.01, 0.02, 0.05}) {
        SCOPED_TRACE(y);
        const auto out = lens.rtfComputation(Vec3d(0.0, y, lens.zInput), Vec3d(0.0, 0.0, 1.0));
        EXPECT_NEAR(out.first.y, y, 1e-12);
        EXPECT_EQ(out.first.z, 0.0);
        const double zAxis = out.first.z - out.first.y / out.second.y * out.second.z;
        EXPECT_NEAR(zAxis, f, f * 1e-6);
    }
}

TEST(LensTransfer, ThinLensImagesAPointAsTheLensEquationSays)
{
    struct Case { double f, a, y0; };
    for (const Case& c : {Case{50.0, 80.0, 0.0}, Case{50.0, 80.0, 0.02}, Case{20.0, 35.0, -0.03}}) {
        SCOPED_TRACE(c.a);
        const CameraNodeInfo lens = thinLens(c.f, c.a);
        const double image = 1.0 / (1.0 / c.f - 1.0 / c.a); // 1/a + 1/s = 1/f
        const double magnification = -image / c.a;
        // The rotated frame wants the start on +y; a point below the axis is
        // carried by the rotation by pi (x and y change sign).
        const double sign = c.y0 < 0.0 ? -1.0 : 1.0;
        const double y0 = std::fabs(c.y0);
        const auto r1 = lens.rtfComputation(Vec3d(0.0, y0, lens.zInput), direction(0.0, 1e-3));
        const auto r2 = lens.rtfComputation(Vec3d(0.0, y0, lens.zInput), direction(0.0, -2e-3));
        const auto [y, z] = meet(r1, r2);
        EXPECT_NEAR(z, image, image * 1e-5);
        EXPECT_NEAR(sign * y, magnification * c.y0, 1e-6);
        // A skew ray from the same point meets the image point too.
        const auto r3 = lens.rtfComputation(Vec3d(0.0, y0, lens.zInput), direction(1.5e-3, 0.5e-3));
        const double t = (image - r3.first.z) / r3.second.z;
        EXPECT_NEAR(r3.first.x + t * r3.second.x, 0.0, 1e-6);
        EXPECT_NEAR(sign * (r3.first.y + t * r3.second.y), magnification * c.y0, 1e-6);
    }
}

TEST(LensTransfer, BeamsInterpolateAThinLensBetweenTheirKeys)
{
    // The same thin lens as beams without a height term: the constant
    // coefficient of outdy is -key / f at every key. Linear data keeps its
    // secant as every monotone slope, so the Hermite blend is exact and
    // parallel rays between the keys still meet at the focal point.
    const double f = 40.0;
    CameraNodeInfo c;
    c.terms["termdx"] = {1, 0, 0};
    c.terms["termdy"] = {0, 1, 0};
    c.thresholdRtf = {0.0, 0.5, 1.0, 2.0};
    c.isBeams = true;
    for (double key : c.thresholdRtf) {
        for (double v : {1.0, 0.0, 0.0})
            c.coefficients["outdx"].push_back(v);
        for (double v : {0.0, 1.0, -key / f})
            c.coefficients["outdy"].push_back(v);
    }
    c.isOutputDirZUniformByPart = {0, 0, 0, 0};
    c.vignetting = Vignetting{{1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0.0, 0.5, 1.0, 2.0}};
    c.parseCoeffs();
    ASSERT_TRUE(c.multiPart);
    ASSERT_TRUE(c.isValid()) << c.validationError();
    for (double y : {0.1, 0.5, 0.75, 1.3, 1.99}) {
        SCOPED_TRACE(y);
        const auto out = c.rtfComputation(Vec3d(0.0, y, 0.0), Vec3d(0.0, 0.0, 1.0));
        EXPECT_NEAR(out.second.y, -y / f, 1e-15);
        // Planar: the ray leaves from the lens origin, so the focus of a ray
        // of height y is where a ray from height y with that direction
        // crosses the axis; the first-order lens holds to (y / f)^2.
        EXPECT_NEAR(y / -out.second.y * out.second.z, f, f * (y / f) * (y / f));
        EXPECT_EQ(out.first, Vec3d(0.0, 0.0, 0.0));
    }
}

TEST(LensTransfer, SinglePartDescriptionsUseTheWholeMapEverywhere)
{
    CameraNodeInfo c = thinLens(50.0, 30.0);
    EXPECT_FALSE(c.multiPart);
    ASSERT_EQ(c.parts.size(), 1u);
    EXPECT_TRUE(c.slopes.empty());
    for (double y : {-5.0, 0.0, 3.0, 1e6}) {
        const auto map = c.findCoeffs(y, {"outdx"}, 7);
        EXPECT_EQ(*map, c.coefficients);
    }
    // A part's worth and a little more is still one part.
    c.coefficients["outdx"].push_back(9.0);
    c.parseCoeffs();
    EXPECT_FALSE(c.multiPart);
    EXPECT_EQ(c.parts.size(), 1u);
}

TEST(LensTransfer, StepPartsFollowTheVignettingHeights)
{
    // Keys {1, 2, 3}: up to height 2 part 0, above it part 1; part 2's
    // coefficients are never chosen, its direction code is used above 3.
    CameraNodeInfo c;
    c.terms["termdx"] = {0};
    c.terms["termdy"] = {0};
    c.coefficients["outdx"] = {0.1, 0.2, 0.3};
    c.coefficients["outdy"] = {0.0, 0.0, 0.0};
    c.thresholdRtf = {1.0, 2.0, 3.0};
    c.isOutputDirZUniformByPart = {0, 0, 1};
    c.vignetting = Vignetting{{1, 2, 3}, {1, 2, 3}, {0, 0, 0}, {4, 5, 6}, {1.0, 2.0, 3.0}};
    c.parseCoeffs();
    ASSERT_TRUE(c.isValid()) << c.validationError();
    struct Case { double y; double outdx; bool upwards; double ry; };
    for (const Case& k : {Case{0.2, 0.1, true, 1.0}, Case{1.0, 0.1, true, 1.0}, Case{2.0, 0.1, true, 1.0},
                          Case{2.5, 0.2, true, 2.0}, Case{3.0, 0.2, true, 2.0}, Case{3.5, 0.2, false, 3.0}}) {
        SCOPED_TRACE(k.y);
        const auto out = c.rtfComputation(Vec3d(0.0, k.y, 0.0), Vec3d(0.0, 0.0, 1.0));
        EXPECT_DOUBLE_EQ(out.second.x, k.outdx);
        EXPECT_EQ(out.second.z > 0.0, k.upwards);
        EXPECT_NEAR(std::fabs(out.second.z), std::sqrt(1.0 - k.outdx * k.outdx), 1e-15);
        EXPECT_EQ(c.passGeometry(c.vignetting, k.y).y, k.ry);
    }
}

TEST(LensTransfer, BeamSlopesAreMonotoneAndInterpolationHitsTheKeys)
{
    CameraNodeInfo c;
    c.terms["termdx"] = {0};
    c.terms["termdy"] = {0};
    c.thresholdRtf = {0.0, 1.0, 3.0, 4.0};
    c.coefficients["outdx"] = {0.0, 0.2, 0.1, 0.3}; // secants 0.2, -0.05, 0.2
    c.coefficients["outdy"] = {0.0, 0.1, 0.3, 0.4}; // secants 0.1, 0.1, 0.1
    c.isBeams = true;
    c.isOutputDirZUniformByPart = {0, 0, 0, 0};
    c.vignetting = Vignetting{{1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, c.thresholdRtf};
    c.parseCoeffs();
    ASSERT_EQ(c.slopes.size(), 1u);
    const auto& sx = c.slopes[0].at("outdx");
    EXPECT_DOUBLE_EQ(sx[0], 0.2);
    EXPECT_EQ(sx[1], 0.0); // the secants change sign
    EXPECT_EQ(sx[2], 0.0);
    EXPECT_DOUBLE_EQ(sx[3], 0.2);
    const auto& sy = c.slopes[0].at("outdy");
    for (double s : sy)
        EXPECT_NEAR(s, 0.1, 1e-15);

    for (int k = 0; k < 4; ++k) {
        const auto map = c.findCoeffs(c.thresholdRtf[k], {"outdx"}, k);
        EXPECT_NEAR(map->at("outdx")[0], c.coefficients["outdx"][k], 1e-15);
    }
    // Between keys 1 and 3 with both end slopes 0 the curve stays inside the
    // bracket [0.1, 0.2] (monotone).
    for (double y = 1.0; y <= 3.0; y += 0.125) {
        const double v = c.findCoeffs(y, {"outdx"}, 1)->at("outdx")[0];
        EXPECT_GE(v, 0.1 - 1e-15);
        EXPECT_LE(v, 0.2 + 1e-15);
    }
}

TEST(LensTransfer, OutputSurfaceAndDirectionCodes)
{
    CameraNodeInfo c;
    c.terms["termdx"] = {0};
    c.terms["termdy"] = {0};
    c.coefficients["outx"] = {6.0};
    c.coefficients["outy"] = {0.0};
    c.coefficients["outdx"] = {0.6};
    c.coefficients["outdy"] = {0.0};
    c.coefficients["outdz"] = {0.25};
    c.isPlanar = false;
    c.outputRadius = 10.0;
    c.isOutputDirZUniformByPart = {1};
    c.thresholdRtf = {0.0};
    c.vignetting = Vignetting{{1}, {1}, {0}, {0}, {0}};
    c.parseCoeffs();
    auto out = c.rtfComputation(Vec3d(0.0, 1.0, 0.0), Vec3d(0.0, 0.0, 1.0));
    EXPECT_DOUBLE_EQ(out.first.z, -2.0); // sqrt(100 - 36) - 10
    EXPECT_DOUBLE_EQ(out.second.z, -0.8);
    c.coefficients["outx"] = {0.0};
    c.isOutputDirZUniformByPart = {2};
    c.parseCoeffs();
    out = c.rtfComputation(Vec3d(0.0, 1.0, 0.0), Vec3d(0.0, 0.0, 1.0));
    EXPECT_EQ(out.first.z, 0.0);
    EXPECT_EQ(out.second.z, 0.25); // its own polynomial, not renormalised

    // Planar descriptions need no position lists.
    CameraNodeInfo p;
    p.terms["termdx"] = {1};
    p.terms["termdy"] = {0};
    p.coefficients["outdx"] = {0.5};
    p.coefficients["outdy"] = {0.0};
    p.isOutputDirZUniformByPart = {0};
    p.thresholdRtf = {0.0};
    p.vignetting = Vignetting{{1}, {1}, {0}, {0}, {0}};
    p.parseCoeffs();
    EXPECT_TRUE(p.isValid()) << p.validationError();
    out = p.rtfComputation(Vec3d(0.0, 0.3, 0.0), direction(0.2, 0.0));
    EXPECT_EQ(out.first, Vec3d(0.0, 0.0, 0.0));
    EXPECT_DOUBLE_EQ(out.second.x, 0.1);
}

TEST(LensTransfer, LinearInterpolationEnds)
{
    const std::vector<double> xs = {1.0, 2.0, 4.0}, ys = {10.0, 20.0, 0.0};
    EXPECT_EQ(linearInterpolation(1.0, xs, ys), 10.0);
    EXPECT_EQ(linearInterpolation(3.0, xs, ys), 10.0);
    EXPECT_TRUE(std::isnan(linearInterpolation(0.5, xs, ys)));
    EXPECT_TRUE(std::isnan(linearInterpolation(4.0, xs, ys)));
    EXPECT_TRUE(std::isnan(linearInterpolation(5.0, xs, ys)));
    EXPECT_TRUE(std::isnan(linearInterpolation(1.5, xs, std::vector<double>{10.0})));
    EXPECT_TRUE(std::isnan(linearInterpolation(1.5, std::vector<double>{}, std::vector<double>{})));
}

TEST(LensTransfer, ExitBoundsOfACircularStopMatchTheCentralProjection)
{
    // A circular stop of radius 2 on the axis, 4 mm beyond the input plane;
    // the sensor 5 mm behind the input plane. Seen from a sensor point at
    // height h, the stop (9 mm away) projects onto the plane 4 mm away as a
    // circle of radius 2 * 4/9 centred at h + (0 - h) * 4/9.
    CameraNodeInfo c;
    c.zInput = 0.0;
    c.passPlaneDistance = 4.0;
    c.yMaxInput = 10.0;
    for (int k = 0; k <= 10; ++k) {
        c.vignetting.yref.push_back(k);
        c.vignetting.rx.push_back(2.0);
        c.vignetting.ry.push_back(2.0);
        c.vignetting.cx.push_back(0.0);
        c.vignetting.cy.push_back(0.0);
        c.thresholdRtf.push_back(k);
    }
    const double s = -5.0;
    const auto b = c.computeExitBounds(s);
    // The extreme ray: from the stop's lower edge through (0, 10) of the
    // input plane, continued back to the sensor.
    EXPECT_NEAR(b.maxHeight, 10.0 + (10.0 + 2.0) * 5.0 / 4.0, 1e-12);
    ASSERT_GT(b.yref.size(), 10u);
    ASSERT_EQ(b.rx.size(), b.yref.size());
    size_t checked = 0;
    for (size_t i = 0; i < b.yref.size(); ++i) {
        const double h = b.yref[i];
        if (h > 19.0)
            continue; // the bundle leaves the table's heights (h > 20)
        SCOPED_TRACE(h);
        // To the scans' resolution (0.002 mm on that plane).
        EXPECT_NEAR(b.cy[i], h * 5.0 / 9.0, 0.003);
        EXPECT_NEAR(b.ry[i], 8.0 / 9.0, 0.003);
        EXPECT_NEAR(b.rx[i], 8.0 / 9.0, 0.003);
        EXPECT_EQ(b.cx[i], 0.0);
        ++checked;
    }
    EXPECT_GE(checked, 20u);
    const auto e = c.passGeometry(b.table(), 1.0);
    EXPECT_NEAR(e.y, 8.0 / 9.0, 0.01);

    // No usable input height: the image height and nothing else.
    for (double y : {-10.0, 0.0}) {
        c.yMaxInput = y;
        const auto none = c.computeExitBounds(s);
        EXPECT_NEAR(none.maxHeight, b.maxHeight, 1e-12);
        EXPECT_TRUE(none.yref.empty() && none.rx.empty() && none.ry.empty() && none.cx.empty() && none.cy.empty());
    }
}

TEST(LensTransfer, IncompleteDescriptionsAreRefusedAndEvaluateToNaN)
{
    struct Case
    {
        const char* what;
        void (*spoil)(CameraNodeInfo&);
        const char* reason;
        bool reparse = true;
    };
    const Case cases[] = {
        {"no outdx", [](CameraNodeInfo& c) { c.coefficients.erase("outdx"); }, "no \"outdx\""},
        {"no outx", [](CameraNodeInfo& c) { c.coefficients["outx"].clear(); }, "no \"outx\""},
        {"short outdy", [](CameraNodeInfo& c) { c.coefficients["outdy"].pop_back(); }, "\"outdy\""},
        {"short termdy", [](CameraNodeInfo& c) { c.terms["termdy"].pop_back(); }, "exponent lists"},
        {"negative exponent", [](CameraNodeInfo& c) { c.terms["termdx"][0] = -1; }, "exponent"},
        {"huge exponent", [](CameraNodeInfo& c) { c.terms["termdx"][0] = 1 << 30; }, "exponent"},
        {"vignetting lengths", [](CameraNodeInfo& c) { c.vignetting.rx.clear(); }, "vignetting lists"},
        {"keys and table", [](CameraNodeInfo& c) { c.thresholdRtf.push_back(1.0); }, "part keys"},
        {"no direction codes", [](CameraNodeInfo& c) { c.isOutputDirZUniformByPart.clear(); }, "direction codes"},
        {"no dz polynomial", [](CameraNodeInfo& c) { c.isOutputDirZUniformByPart = {3}; }, "\"outdz\""},
        {"not parsed", [](CameraNodeInfo& c) { c.parts.clear(); }, "not parsed", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CameraNodeInfo c = thinLens(50.0, 30.0);
        k.spoil(c);
        if (k.reparse)
            c.parseCoeffs();
        EXPECT_FALSE(c.isValid());
        EXPECT_NE(c.validationError().find(k.reason), std::string::npos) << c.validationError();
        // Whatever is missing, evaluation stays inside the lists.
        const auto out = c.rtfComputation(Vec3d(0.0, 0.5, c.zInput), direction(0.01, 0.02));
        (void)out;
    }
    // Missing pieces give NaN rather than numbers.
    CameraNodeInfo c = thinLens(50.0, 30.0);
    c.parts.front().coefficients["outdy"].pop_back();
    EXPECT_TRUE(std::isnan(c.rtfComputation(Vec3d(0.0, 0.5, c.zInput), direction(0.0, 0.0)).second.y));
    c = thinLens(50.0, 30.0);
    c.terms["termdx"][1] = 1000;
    EXPECT_TRUE(isNaN3(c.rtfComputation(Vec3d(0.0, 0.5, c.zInput), direction(0.0, 0.0)).second));
}

TEST(LensTransfer, ParsingRefusesPartsItCannotMake)
{
    LogCapture::instance().clear();
    CameraNodeInfo c;
    c.terms["termdx"] = {0, 1};
    c.terms["termdy"] = {0, 0};
    c.coefficients["outdx"] = {1.0};
    c.parseCoeffs();
    EXPECT_TRUE(c.parts.empty());
    EXPECT_TRUE(LogCapture::instance().contains(kError, "Can't read instrument: no coeff chunck"));
    EXPECT_FALSE(c.isValid());

    // Three parts' worth of outdx but only two keys' worth of outdy: outdy
    // is left out instead of being read past its end.
    c.coefficients["outdx"] = {1, 2, 3, 4, 5, 6};
    c.coefficients["outdy"] = {1, 2, 3, 4};
    c.thresholdRtf = {0.0, 1.0, 2.0};
    c.isOutputDirZUniformByPart = {0, 0, 0};
    c.vignetting = Vignetting{{1, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0, 1, 2}};
    c.parseCoeffs();
    ASSERT_EQ(c.parts.size(), 3u);
    EXPECT_EQ(c.parts[2].coefficients.at("outdx"), (std::vector<double>{5, 6}));
    EXPECT_EQ(c.parts[2].coefficients.count("outdy"), 0u);
    EXPECT_NE(c.validationError().find("\"outdy\""), std::string::npos);
    EXPECT_TRUE(std::isnan(c.rtfComputation(Vec3d(0.0, 1.5, 0.0), Vec3d(0.0, 0.0, 1.0)).second.y));

    // Several parts' worth with a single key cannot make parts.
    c.thresholdRtf = {0.0};
    c.parseCoeffs();
    EXPECT_TRUE(c.multiPart);
    EXPECT_TRUE(c.parts.empty());
    EXPECT_FALSE(c.isValid());
    EXPECT_TRUE(isNaN3(c.rtfComputation(Vec3d(0.0, 1.5, 0.0), Vec3d(0.0, 0.0, 1.0)).second));

    // The index mode of an empty table has no ellipse.
    c.thresholdRtf = {0.0, 1.0, 2.0};
    c.parseCoeffs();
    const auto e = c.passGeometry(Vignetting{}, 1.0);
    EXPECT_TRUE(std::isnan(e.x) && std::isnan(e.y) && std::isnan(e.z) && std::isnan(e.w));
}

TEST(IlluminationProfile, ReadsTwoColumnsAndRefusesBadLines)
{
    const std::string path = testing::TempDir() + "illumination_" + std::to_string(getpid()) + ".csv";
    const auto write = [&](const char* text) {
        std::ofstream(path) << text;
    };
    write("0,1\n0.5,0.75,ignored\n1.25,-2e-3\n\n");
    bool ok = false;
    auto t = CustomInstrumentTools::importIlluminationFilter(path, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(t.numRows(), 3u);
    EXPECT_EQ(t.columnName(0), "yInput");
    EXPECT_EQ(t.columnName(1), "iInput");
    EXPECT_EQ(t.value("yInput", 1).toNumber<double>(), 0.5);
    EXPECT_EQ(t.value("iInput", 1).toNumber<double>(), 0.75);
    EXPECT_EQ(t.value("iInput", 2).toNumber<double>(), -2e-3);

    for (const char* bad : {"0,1\n\n2,3\n", "0,1\nx,2\n", "1\n", "1,1e999\n"}) {
        SCOPED_TRACE(bad);
        write(bad);
        t = CustomInstrumentTools::importIlluminationFilter(path, &ok);
        EXPECT_FALSE(ok);
        EXPECT_EQ(t.numRows(), 0u);
    }
    std::remove(path.c_str());
    t = CustomInstrumentTools::importIlluminationFilter(path, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(t.numRows(), 0u);
    EXPECT_EQ(t.numColumns(), 0u);
}

TEST(LensTransfer, RaysFollowTheCoefficientsFindCoeffsGives)
{
    // A polynomial of every term up to degree 3 in (y, dx, dy), in the three
    // modes; each output must be the sum over the terms of findCoeffs'
    // coefficients times the powers, whichever way the lens reads them.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        CameraNodeInfo c;
        for (int a = 0; a <= 3; ++a)
            for (int b = 0; a + b <= 3; ++b)
                for (int d = 0; a + b + d <= 3; ++d) {
                    c.terms["termr"].push_back(a);
                    c.terms["termdx"].push_back(b);
                    c.terms["termdy"].push_back(d);
                }
        const size_t n = c.terms["termdx"].size();
        const int parts = mode == 0 ? 1 : 4;
        for (const char* name : {"outx", "outy", "outdx", "outdy", "outdz"})
            for (size_t i = 0; i < n * parts; ++i)
                c.coefficients[name].push_back(0.01 * std::sin(1.0 + i + 7.0 * name[4]));
        c.isPlanar = false;
        c.isBeams = mode == 2;
        for (int k = 0; k < parts; ++k) {
            c.thresholdRtf.push_back(0.5 * k);
            c.isOutputDirZUniformByPart.push_back(2);
            c.vignetting.yref.push_back(0.5 * k);
            for (auto* list : {&c.vignetting.rx, &c.vignetting.ry, &c.vignetting.cx, &c.vignetting.cy})
                list->push_back(1.0);
        }
        c.parseCoeffs();
        ASSERT_TRUE(c.isValid()) << c.validationError();
        for (double y : {0.0, 0.3, 0.5, 1.1, 1.7}) {
            SCOPED_TRACE(y);
            const Vec3d d = direction(0.03, -0.02);
            const auto out = c.rtfComputation(Vec3d(0.0, y, 0.0), d);
            const int k = mode == 0 ? 0 : std::max(0, int(std::lower_bound(c.vignetting.yref.begin(),
                                                                          c.vignetting.yref.end(), y) -
                                                         c.vignetting.yref.begin()) - 1);
            const auto coeffs = c.findCoeffs(y, {"outx", "outy", "outdx", "outdy", "outdz"}, k);
            const auto sum = [&](const char* name) {
                double s = 0.0;
                for (size_t j = 0; j < n; ++j)
                    s += coeffs->at(name)[j] * std::pow(y, c.terms["termr"][j]) * std::pow(d.x, c.terms["termdx"][j]) *
                         std::pow(d.y, c.terms["termdy"][j]);
                return s;
            };
            EXPECT_NEAR(out.first.x, sum("outx"), 1e-15);
            EXPECT_NEAR(out.first.y, sum("outy"), 1e-15);
            EXPECT_NEAR(out.second.x, sum("outdx"), 1e-15);
            EXPECT_NEAR(out.second.y, sum("outdy"), 1e-15);
            EXPECT_NEAR(out.second.z, sum("outdz"), 1e-15);
        }
    }
}
