#include "nodelib/c_utils.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace GableCApi {

char* newCharArray(const std::string& text)
{
    char* array = static_cast<char*>(std::malloc(text.size() + 1));
    if (!array)
        throw std::bad_alloc();
    if (!text.empty())
        std::memcpy(array, text.data(), text.size());
    array[text.size()] = '\0';
    return array;
}

std::vector<TriIndex> toVectorOfTriIndex(const int32_t* values, std::size_t count)
{
    std::vector<TriIndex> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        out.emplace_back(values[3 * k], values[3 * k + 1], values[3 * k + 2]);
    return out;
}

std::vector<GableMath::Vec2<float>> toVectorOfVec2(const float* values, std::size_t count)
{
    std::vector<GableMath::Vec2<float>> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        out.emplace_back(values[2 * k], values[2 * k + 1]);
    return out;
}

std::vector<GableMath::Vec3<float>> toVectorOfVec3(const float* values, std::size_t count)
{
    std::vector<GableMath::Vec3<float>> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        out.emplace_back(values[3 * k], values[3 * k + 1], values[3 * k + 2]);
    return out;
}

std::vector<GableMath::Vec3<double>> toVectorOfVec3(const double* values, std::size_t count)
{
    std::vector<GableMath::Vec3<double>> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        out.emplace_back(values[3 * k], values[3 * k + 1], values[3 * k + 2]);
    return out;
}

} // namespace GableCApi

extern "C" {

GABLE_NODE_C_API void freeCharArray(char* array)
{
    std::free(array);
}

} // extern "C"
