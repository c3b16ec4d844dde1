/*
 * Builds a disc mask, moves matrices into and out of Base64 text, and writes matrix summaries to
 * the log. The two Base64 functions mirror each other: one picks an image format from the element
 * depth, encodes in memory and turns the bytes into text, the other undoes the text step and lets
 * OpenCV recognise the format from the bytes. Both report failure through the log and an empty
 * result, so callers have to test for emptiness. No state is shared between calls.
 */
#include "gablebase/opencv_utils.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <type_traits>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "gabletypes/gablelog.h"
#include "gabletypes/lyricstring.h"

namespace gableBase {

cv::Mat compute_circle_mask_matrix(const cv::Size& size)
{
    // A negative height is treated as 0 and gives an empty mask, since neither loop then runs.
    const int a = std::max(0, size.height);
    cv::Mat mask = cv::Mat::zeros(a, a, CV_8U);
    // The centre lies midway between the first and last pixel indices, so it falls between pixels
    // when the side is even. For height 4, b is 1.5 and b2 is 2.25: pixel (1,1) gives 0.5 and is
    // set, while (0,1) gives 2.5 and stays 0.
    const float b = static_cast<float>(a - 1) * 0.5f;
    const double b2 = static_cast<double>(b) * b;
    for (int i = 0; i < a; ++i) {
        unsigned char* row = mask.ptr<unsigned char>(i);
        const double di = i - static_cast<double>(b);
        for (int j = 0; j < a; ++j) {
            const double dj = j - static_cast<double>(b);
            // Equality counts as inside: for height 3 the pixel (0,1) is exactly at distance 1 and
            // is set, and for height 1 the single pixel is set.
            if (b2 >= di * di + dj * dj)
                row[j] = 1;
        }
    }
    return mask;
}

std::string matrixToBase64(const cv::Mat& matrix)
{
    if (matrix.empty()) {
        GABLE_LOG_DEBUG("Input matrix is empty");
        return {};
    }
    const char* extension = nullptr;
    // Only the depth decides the format; the channel count is left for the codec to accept or
    // refuse.
    switch (matrix.depth()) {
    case CV_8U: extension = ".png"; break;
    case CV_8S:
    case CV_16U:
    case CV_16S: extension = ".tiff"; break;
    case CV_32S:
    case CV_32F: extension = ".exr"; break;
    case CV_64F: extension = ".tiff"; break;
    default:
        GABLE_LOG_ERROR("Unsupported matrix depth: {}", matrix.depth());
        return {};
    }
    std::vector<unsigned char> buffer;
    bool encoded = false;
    try {
        encoded = cv::imencode(extension, matrix, buffer);
    } catch (const cv::Exception&) {
        // The codec refused the matrix (for example a channel count it does
        // not write, or a codec switched off in this build): a failed
        // encoding like any other.
        encoded = false;
    }
    if (!encoded) {
        GABLE_LOG_ERROR("Failed to encode image with format {}", extension);
        return {};
    }
    if (buffer.empty()) {
        GABLE_LOG_ERROR("Encoded buffer is empty");
        return {};
    }
    // Building the string from an iterator range keeps zero bytes in the encoded image, which a
    // C-string constructor would stop at.
    return GableTypes::base64encode(std::string(buffer.begin(), buffer.end()));
}

cv::Mat base64ToMatrix(const std::string& text)
{
    const std::string bytes = GableTypes::base64decode(text);
    cv::Mat matrix;
    // Text that decodes to nothing skips the codec and ends in the same error branch as an
    // undecodable image.
    if (!bytes.empty()) {
        try {
            const std::vector<unsigned char> buffer(bytes.begin(), bytes.end());
            // IMREAD_UNCHANGED is needed for the round trip; the default flag would convert the
            // image to 8-bit colour.
            matrix = cv::imdecode(buffer, cv::IMREAD_UNCHANGED);
        } catch (const cv::Exception&) {
            matrix.release();
        }
    }
    if (matrix.empty()) {
        GABLE_LOG_ERROR("Failed to decode image from Base64 string");
        return {};
    }
    return matrix;
}

template <typename T>
void printMatrixStatistics(const std::string& name, const cv::Mat& mat, bool printValues)
{
    if (mat.empty()) {
        GABLE_LOG_INFO("{} matrix is empty", name);
        return;
    }
    int expected = -1;
    if constexpr (std::is_same_v<T, float>) {
        expected = CV_32FC1;
    } else if constexpr (std::is_same_v<T, unsigned char>) {
        expected = CV_8UC1;
    } else {
        GABLE_LOG_INFO("Unsupported template type provided for matrix '{}'", name);
        return;
    }
    // The type combines depth and channel count, so a three-channel float matrix is refused too.
    // The typed row pointers and minMaxLoc below rely on this check.
    if (mat.type() != expected) {
        GABLE_LOG_INFO("Matrix '{}' has a type mismatch: Expected {}, but got {}", name, expected, mat.type());
        return;
    }

    long long nanCount = 0, zeroCount = 0, negInfCount = 0, posInfCount = 0, positiveCount = 0, negativeCount = 0;
    for (int i = 0; i < mat.rows; ++i) {
        const T* row = mat.ptr<T>(i);
        for (int j = 0; j < mat.cols; ++j) {
            const T v = row[j];
            if constexpr (std::is_same_v<T, float>) {
                // NaN has to be tested first: it fails every later comparison and would be counted
                // as negative. Each element lands in exactly one counter, and -0 counts as zero.
                if (v != v)
                    ++nanCount;
                else if (v == 0.f)
                    ++zeroCount;
                else if (std::fabs(v) > std::numeric_limits<float>::max())
                    ++(v < 0.f ? negInfCount : posInfCount);
                else if (v > 0.f)
                    ++positiveCount;
                else
                    ++negativeCount;
            } else {
                ++(v == 0 ? zeroCount : positiveCount);
            }
        }
    }
    double minValue = 0., maxValue = 0.;
    cv::minMaxLoc(mat, &minValue, &maxValue);
    const double meanValue = cv::mean(mat)[0];

    std::ostringstream text;
    text << "Statistics for the matrix '" << name << "':\n";
    text << "\tNumber of NaN values: " << nanCount << "\n";
    text << "\tNumber of zero values: " << zeroCount << "\n";
    text << "\tNumber of negative infinity values: " << negInfCount << "\n";
    text << "\tNumber of positive infinity values: " << posInfCount << "\n";
    text << "\tNumber of positive values: " << positiveCount << "\n";
    text << "\tNumber of negative values: " << negativeCount << "\n";
    text << "\t" << name << " - Dimensions: " << mat.rows << "x" << mat.cols << ", Channels: " << mat.channels()
         << "\n";
    text << "\t" << name << " Stats - Min: " << minValue << ", Max: " << maxValue << ", Mean: " << meanValue << "\n";
    GABLE_LOG_INFO("{}", text.str());

    if (printValues) {
        std::ostringstream values;
        values << "Matrix '" << name << "' values:\n";
        for (int i = 0; i < mat.rows; ++i) {
            const T* row = mat.ptr<T>(i);
            // The cast to double makes unsigned char elements print as numbers instead of
            // characters.
            for (int j = 0; j < mat.cols; ++j)
                values << static_cast<double>(row[j]) << " ";
            values << "\n";
        }
        GABLE_LOG_INFO("{}", values.str());
    }
}

// The template body is visible only here, so these instantiations supply the code that the
// header's extern declarations promise; another element type needs its own line in both places.
template void printMatrixStatistics<float>(const std::string&, const cv::Mat&, bool);
template void printMatrixStatistics<unsigned char>(const std::string&, const cv::Mat&, bool);
template void printMatrixStatistics<int>(const std::string&, const cv::Mat&, bool);

} // namespace gableBase
