/*
 * Checks the OpenCV helpers of gableBase: the disc mask, the conversion of matrices to Base64 text
 * and back, and the logged matrix statistics. The codec reports failure by an empty result plus a
 * log message, and the statistics are visible only as log text, so those tests read the captured
 * log as well as return values. The codec tests draw repeatable input from a small generator, and
 * the round trip compares bytes, not numbers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

#include <opencv2/core.hpp>

#include "gablebase/opencv_utils.h"
#include "gabletypes/lyricstring.h"
#include "tests/support/logcapture.h"

namespace {

// Equality here is of bits: NaNs with the same bits match, while 0.0 and -0.0 differ.
bool sameMatrix(const cv::Mat& a, const cv::Mat& b)
{
    // Must come before the loop, which uses a's row length to read both matrices.
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    // Goes row by row because a cv::Mat may have padding between its rows.
    for (int i = 0; i < a.rows; ++i)
        if (std::memcmp(a.ptr(i), b.ptr(i), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

// The fixed seed gives the same matrix on every run, so a failure can be repeated. For integer
// types the upper bound is exclusive, giving 0 to 254.
cv::Mat randomMatrix(int rows, int cols, int type)
{
    cv::Mat m(rows, cols, type);
    cv::RNG rng(12345);
    rng.fill(m, cv::RNG::UNIFORM, 0, 255);
    return m;
}

} // namespace

TEST(CircleMask, PixelsWithinTheInscribedDisc)
{
    const cv::Mat m = gableBase::compute_circle_mask_matrix(cv::Size(5, 5));
    ASSERT_EQ(m.rows, 5);
    ASSERT_EQ(m.cols, 5);
    ASSERT_EQ(m.type(), CV_8UC1);
    // In a 5x5 mask the centre is (2, 2) and the radius 2, so this pixel lies at distance 2 and
    // counts as inside; the corner (0, 0) lies at about 2.83.
    EXPECT_EQ(m.at<unsigned char>(0, 2), 1); // exactly on the circle
    EXPECT_EQ(m.at<unsigned char>(2, 0), 1);
    EXPECT_EQ(m.at<unsigned char>(2, 2), 1);
    EXPECT_EQ(m.at<unsigned char>(0, 0), 0);
    EXPECT_EQ(m.at<unsigned char>(4, 4), 0);

    // The disc covers about pi r^2 pixels; only the height counts.
    const cv::Mat big = gableBase::compute_circle_mask_matrix(cv::Size(7, 401));
    ASSERT_EQ(big.rows, 401);
    ASSERT_EQ(big.cols, 401);
    const double area = cv::countNonZero(big);
    // The radius is (401 - 1) / 2 = 200, so about 125664 pixels are expected, give or take 1% for
    // the stepped edge.
    EXPECT_NEAR(area / (std::numbers::pi * 200.0 * 200.0), 1.0, 0.01);

    EXPECT_TRUE(gableBase::compute_circle_mask_matrix(cv::Size(0, 0)).empty());
}

TEST(MatrixCodec, RoundTripsBitExactly)
{
    const struct {
        int type;
        const char* signature;
    } cases[] = {
        {CV_8UC1, "\x89PNG\r\n\x1a\n"},
        {CV_8UC3, "\x89PNG\r\n\x1a\n"},
        {CV_16UC1, nullptr},
        {CV_64FC1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const cv::Mat m = randomMatrix(17, 23, c.type);
        const std::string text = gableBase::matrixToBase64(m);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        if (c.signature) {
            // The explicit length compares all eight signature bytes. Types with a null signature
            // are checked by the round trip alone.
            EXPECT_EQ(GableTypes::base64decode(text).substr(0, 8), std::string(c.signature, 8));
        }
        const cv::Mat back = gableBase::base64ToMatrix(text);
        EXPECT_TRUE(sameMatrix(m, back));
    }
}

TEST(MatrixCodec, FailuresGiveEmptyResultsAndAMessage)
{
    LogScope log;
    EXPECT_EQ(gableBase::matrixToBase64(cv::Mat()), "");
    EXPECT_TRUE(LogCapture::instance().contains("Input matrix is empty", kDebug));

    EXPECT_EQ(gableBase::matrixToBase64(cv::Mat(4, 4, CV_16FC1, cv::Scalar(0))), "");
    EXPECT_TRUE(LogCapture::instance().contains("Unsupported matrix depth: 7", kError));

    // Not an image file, not Base64 at all, nothing.
    for (const std::string& text : {std::string(GableTypes::base64encode("hello, world")), std::string("!!!"),
                                   std::string()}) {
        // Without this, the message from the previous input would satisfy the check below.
        LogCapture::instance().clear();
        EXPECT_TRUE(gableBase::base64ToMatrix(text).empty());
        EXPECT_TRUE(LogCapture::instance().contains("Failed to decode image from Base64 string", kError));
    }
    // A truncated PNG must not crash the decoder.
    const std::string png = gableBase::matrixToBase64(randomMatrix(32, 32, CV_8UC1));
    EXPECT_TRUE(gableBase::base64ToMatrix(png.substr(0, png.size() / 3)).empty());
}

TEST(MatrixStatistics, CountsSpecialValuesAndDescribesTheMatrix)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Each element falls in one class: -0 counts as zero and infinity is not counted as positive,
    // so the counts 1 + 2 + 0 + 1 + 1 + 1 add up to the six elements.
    cv::Mat f = (cv::Mat_<float>(2, 3) << std::nanf(""), 0.f, -0.f, inf, 1.5f, -2.f);
    {
        LogScope log;
        gableBase::printMatrixStatistics<float>("f", f, false);
        const auto texts = log.taken();
        ASSERT_EQ(texts.size(), 1u);
        const std::string& t = texts[0];
        EXPECT_NE(t.find("Statistics for the matrix 'f':\n"), std::string::npos);
        EXPECT_NE(t.find("\tNumber of NaN values: 1\n"), std::string::npos);
        EXPECT_NE(t.find("\tNumber of zero values: 2\n"), std::string::npos);
        EXPECT_NE(t.find("\tNumber of negative infinity values: 0\n"), std::string::npos);
        EXPECT_NE(t.find("\tNumber of positive infinity values: 1\n"), std::string::npos);
        EXPECT_NE(t.find("\tNumber of positive values: 1\n"), std::string::npos);
        EXPECT_NE(t.find("\tNumber of negative values: 1\n"), std::string::npos);
        EXPECT_NE(t.find("\tf - Dimensions: 2x3, Channels: 1\n"), std::string::npos);
        EXPECT_NE(t.find("\tf Stats - Min: "), std::string::npos);
    }
    {
        LogScope log;
        cv::Mat u = (cv::Mat_<unsigned char>(1, 3) << 0, 0, 7);
        gableBase::printMatrixStatistics<unsigned char>("u", u, true);
        const auto texts = log.taken();
        // Passing true adds a second message with the values.
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_NE(texts[0].find("\tNumber of zero values: 2\n"), std::string::npos);
        EXPECT_NE(texts[0].find("\tNumber of positive values: 1\n"), std::string::npos);
        EXPECT_NE(texts[0].find("\tNumber of NaN values: 0\n"), std::string::npos);
        // The mean is 7 / 3.
        EXPECT_NE(texts[0].find("\tu Stats - Min: 0, Max: 7, Mean: 2.33333"), std::string::npos);
        EXPECT_EQ(texts[1], "Matrix 'u' values:\n0 0 7 ");
    }
    {
        LogScope log;
        gableBase::printMatrixStatistics<float>("c3", cv::Mat(2, 2, CV_32FC3, cv::Scalar(1)), true);
        gableBase::printMatrixStatistics<int>("i", cv::Mat(2, 2, CV_32SC1, cv::Scalar(1)), true);
        gableBase::printMatrixStatistics<int>("e", cv::Mat(), true);
        const auto texts = log.taken();
        // A refused matrix logs its reason alone, even when values are requested.
        ASSERT_EQ(texts.size(), 3u);
        // OpenCV type codes: CV_32FC1 is 5, and three channels add 2 * 8, giving 21.
        EXPECT_EQ(texts[0], "Matrix 'c3' has a type mismatch: Expected 5, but got 21");
        EXPECT_EQ(texts[1], "Unsupported template type provided for matrix 'i'");
        // Emptiness is tested before the template type, or int would be reported as unsupported
        // here too.
        EXPECT_EQ(texts[2], "e matrix is empty");
    }
}
