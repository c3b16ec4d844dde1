/*
 * Carries data over the C boundary: strings leave as malloc blocks that freeCharArray takes back,
 * and flat number arrays become vectors of triangles or of 2D and 3D vectors through one shared
 * template.
 */
#include "nodelib/c_utils.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace GableCApi {

char* newCharArray(const std::string& text)
{
    // Must stay malloc, since freeCharArray releases the block with free.
    char* array = static_cast<char*>(std::malloc(text.size() + 1));
    if (!array)
        throw std::bad_alloc();
    if (!text.empty())
        std::memcpy(array, text.data(), text.size());
    array[text.size()] = '\0';
    return array;
}

namespace {

// count items of Width numbers each, built from the numbers in a row.
template <class Item, std::size_t Width, class Number>
std::vector<Item> toVectorOf(const Number* values, std::size_t count)
{
    std::vector<Item> out;
    out.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        // Item k starts at Width * k: with Width 3, item 2 reads values[6] to values[8]. So values
        // must hold Width * count numbers; with count 0 it is not read.
        const Number* v = values + Width * k;
        // Decided at compile time, so a two-number Item needs no three-argument constructor.
        if constexpr (Width == 2)
            out.emplace_back(v[0], v[1]);
        else
            out.emplace_back(v[0], v[1], v[2]);
    }
    return out;
}

} // namespace

std::vector<TriIndex> toVectorOfTriIndex(const int32_t* values, std::size_t count)
{
    return toVectorOf<TriIndex, 3>(values, count);
}

std::vector<GableMath::Vec2<float>> toVectorOfVec2(const float* values, std::size_t count)
{
    return toVectorOf<GableMath::Vec2<float>, 2>(values, count);
}

std::vector<GableMath::Vec3<float>> toVectorOfVec3(const float* values, std::size_t count)
{
    return toVectorOf<GableMath::Vec3<float>, 3>(values, count);
}

std::vector<GableMath::Vec3<double>> toVectorOfVec3(const double* values, std::size_t count)
{
    return toVectorOf<GableMath::Vec3<double>, 3>(values, count);
}

} // namespace GableCApi

extern "C" {

GABLE_NODE_C_API void freeCharArray(char* array)
{
    // A null array is accepted: free does nothing with it.
    std::free(array);
}

} // extern "C"
