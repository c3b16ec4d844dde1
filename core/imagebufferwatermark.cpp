#include "core/imagebuffer.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "gableio/filestreams.h"
#include "gabletypes/gablelog.h"

#define WM_LOG_WARN(function, ...) \
    GableLog::getInstance()->log(spdlog::level::warn, VerboseNormal, "core/imagebuffer", __LINE__, function, __VA_ARGS__)

void ImageBuffer::userWatermark(const std::string& path, float strength, float scale, int x, int y, bool repeat)
{
    GableIO::FileIStream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
    {
        WM_LOG_WARN("userWatermark", "Error can't read file {}", path);
        return;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
    {
        WM_LOG_WARN("userWatermark", "Error loading image file {}", path);
        return;
    }
    applyWatermark(bytes, strength, scale, x, y, repeat);
}

void ImageBuffer::applyWatermark(const std::vector<char>& bytes, float strength, float scale, int x, int y, bool repeat)
{
    cv::Mat image;
    try
    {
        if (!bytes.empty())
            image = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data())),
                                 cv::IMREAD_UNCHANGED);
    }
    catch (const cv::Exception&)
    {
        image.release();
    }
    if (image.empty())
    {
        WM_LOG_WARN("applyWatermark", "Watermark image format not supported.");
        return;
    }
    if (static_cast<float>(image.cols) * scale < 1.f || static_cast<float>(image.rows) * scale < 1.f)
    {
        WM_LOG_WARN("applyWatermark", "Watermark scale is too small.");
        return;
    }
    const int channels = image.channels();
    if ((channels != 3 && channels != 4) || image.depth() != CV_8U)
    {
        WM_LOG_WARN("applyWatermark", "Watermark image channels format not supported.");
        return;
    }
    const cv::Size size(static_cast<int>(std::lround(image.cols * static_cast<double>(scale))),
                        static_cast<int>(std::lround(image.rows * static_cast<double>(scale))));
    cv::Mat resized;
    cv::resize(image, resized, size, 0, 0, cv::INTER_LINEAR);
    cv::Mat grey;
    if (channels == 4)
    {
        std::vector<cv::Mat> planes;
        cv::split(resized, planes);
        cv::Mat alpha = planes[3];
        planes.pop_back();
        cv::Mat colour;
        cv::merge(planes, colour);
        cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
        cv::Mat opaque;
        alpha.convertTo(opaque, CV_8U, 1.0 / 255.0); // 0 below 128, 1 from 128 up
        grey = grey.mul(opaque);
    }
    else
        cv::cvtColor(resized, grey, cv::COLOR_BGR2GRAY);

    const int cw = grey.cols, ch = grey.rows;
    const int W = width, H = height;
    std::vector<std::pair<int, int>> tiles;
    if (repeat)
    {
        x = (x % (2 * cw)) - 2 * cw;
        y = (y % (4 * ch)) - 4 * ch;
        int k = 0;
        for (int tx = x; tx < W + cw; tx += cw, ++k)
            for (int ty = (k % 2 == 0) ? y : y + 2 * ch; ty < H + ch; ty += 4 * ch)
                tiles.emplace_back(tx, ty);
    }
    else if (x < W + cw && y < H + ch)
        tiles.emplace_back(x, y);

    const float inv255 = 1.f / 255.f;
    for (int c = 0; c < channelCount(); ++c)
    {
        if (static_cast<size_t>(c) >= channelData.size())
            break;
        PixBuffer<float>* b = writableChannel(c);
        if (!b || !b->data || b->width < static_cast<uint32_t>(W) || b->height < static_cast<uint32_t>(H))
            continue;
        for (const auto& [tx, ty] : tiles)
        {
            const int x0 = std::max(tx, 0), x1 = std::min(tx + cw, W);
            const int y0 = std::max(ty, 0), y1 = std::min(ty + ch, H);
            if (x0 >= x1 || y0 >= y1)
                continue;
            float sum = 0.f;
            for (int py = y0; py < y1; ++py)
                for (int px = x0; px < x1; ++px)
                    sum += b->row(static_cast<uint32_t>(py))[px];
            const float target = sum / static_cast<float>((x1 - x0) * (y1 - y0)) * strength;
            for (int py = y0; py < y1; ++py)
            {
                float* row = b->row(static_cast<uint32_t>(py));
                const uint8_t* mark = grey.ptr<uint8_t>(py - ty);
                for (int px = x0; px < x1; ++px)
                {
                    const float a = mark[px - tx] * inv255;
                    if (a > 0.f)
                        row[px] = std::fma(1.f - a, row[px], a * target);
                }
            }
        }
    }
}
