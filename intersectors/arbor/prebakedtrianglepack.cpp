// The triangle pack tests are inline in prebakedtrianglepack.h.
#include "intersectors/arbor/prebakedtrianglepack.h"

template struct PrebakedTrianglePack<float, 4>;
template struct PrebakedTrianglePack<double, 2>;
