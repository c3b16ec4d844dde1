#pragma once

// Small helpers over OpenCV matrices: the image disc of a square fisheye
// picture, matrices carried inside text as Base64 image files, and a
// diagnostic summary of a matrix in the log.

#include <string>

#include <opencv2/core.hpp>

namespace gableBase {

// size.height x size.height, 8-bit: 1 inside the disc inscribed in the
// square (centre and radius (height - 1) / 2), 0 outside. The width is not
// used.
cv::Mat compute_circle_mask_matrix(const cv::Size& size);

// The matrix as an image file in memory (8-bit: PNG; 8-bit signed and
// 16-bit: TIFF; 32-bit: EXR; 64-bit float: TIFF), as Base64 text. Empty (with
// a log message) for an empty matrix, an unsupported depth or a failed
// encoding.
std::string matrixToBase64(const cv::Mat& matrix);
// The inverse: the image file in the Base64 text, with its own depth and
// channels. An empty matrix (with an error) when the text is no image.
cv::Mat base64ToMatrix(const std::string& text);

// Logs, at info level, the counts of special values, the size, minimum,
// maximum and mean of a one-channel matrix (and all its values when
// printValues is set). T is float or unsigned char; int refuses every matrix.
template <typename T>
void printMatrixStatistics(const std::string& name, const cv::Mat& mat, bool printValues);

extern template void printMatrixStatistics<float>(const std::string&, const cv::Mat&, bool);
extern template void printMatrixStatistics<unsigned char>(const std::string&, const cv::Mat&, bool);
extern template void printMatrixStatistics<int>(const std::string&, const cv::Mat&, bool);

} // namespace gableBase
