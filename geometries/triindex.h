#pragma once

#include "gabletypes/vec.h"

#include <cstdint>

// The three corner indices of one triangle, exactly three consecutive int32
// (the vertex triples double as the index buffer of other intersectors).
struct TriIndex
{
    int32_t i[3] = {0, 0, 0};

    TriIndex() = default;
    TriIndex(int a, int b, int c) : i{a, b, c} {}

    int index(int k) const { return k >= 0 && k < 3 ? i[k] : 0; }
    int operator[](int k) const { return index(k); }
    void setIndex(int k, int value)
    {
        if (k >= 0 && k < 3)
            i[k] = value;
    }
    void setIndices(const GableMath::Vec3<int>& v)
    {
        i[0] = v.x;
        i[1] = v.y;
        i[2] = v.z;
    }
    // The first corner holding value, or -1.
    int indexSearch(int value) const
    {
        for (int k = 0; k < 3; ++k)
            if (i[k] == value)
                return k;
        return -1;
    }
    bool operator==(const TriIndex& o) const { return i[0] == o.i[0] && i[1] == o.i[1] && i[2] == o.i[2]; }
    bool operator!=(const TriIndex& o) const { return !(*this == o); }
};

static_assert(sizeof(TriIndex) == 12, "TriIndex must be three packed int32");
