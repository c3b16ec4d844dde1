// The packed box tests are inline in packedaabb.h.
#include "intersectors/arbor/packedaabb.h"

template struct PackedAABB<float, 4>;
template struct PackedAABB<double, 4>;
