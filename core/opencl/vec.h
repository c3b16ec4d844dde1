#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace opencl {

/// A small fixed-size array of N values of one type (sizes, offsets and
/// regions of kernel runs and image transfers). Missing initialisers are 0.
template <typename T, std::size_t N>
struct vec {
    std::array<T, N> v{};

    vec() = default;
    vec(std::initializer_list<T> values)
    {
        std::size_t i = 0;
        for (T x : values) {
            if (i == N)
                break;
            v[i++] = x;
        }
    }

    T& operator[](std::size_t i) { return v[i]; }
    const T& operator[](std::size_t i) const { return v[i]; }
    static constexpr std::size_t size() { return N; }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
    bool operator==(const vec& other) const { return v == other.v; }
};

using vec4 = vec<std::uint64_t, 4>;
using vec6 = vec<std::uint64_t, 6>;

} // namespace opencl
