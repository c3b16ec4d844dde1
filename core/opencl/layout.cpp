/*
 * Builds the index space of a kernel run and prints its global and local sizes as text.
 */
#include "core/opencl/layout.h"

namespace opencl {

Layout::Layout(std::uint32_t global_, std::uint32_t local_)
    : dimensions(1)
    , global{global_, 0, 0, 0}
    , local{local_, 0, 0, 0}
{
}

Layout::Layout(std::uint32_t dimensions_, vec4 global_, vec4 local_, vec4 offset_)
    : dimensions(dimensions_)
    , global(global_)
    , local(local_)
    , offset(offset_)
{
}

namespace {

void printVector(std::ostream& out, const vec4& values, std::uint32_t count)
{
    out << "[";
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i)
            out << ", ";
        out << values[i];
    }
    out << "]";
}

} // namespace

std::ostream& Layout::printInfo(std::ostream& out) const
{
    // One dimension prints a bare number, two to four print a bracketed list: global sizes 64 and
    // 32 give "[64, 32]". With 0 or more than 4 dimensions nothing is written; 4 is also the
    // length of vec4.
    if (dimensions == 1) {
        out << "work domain : " << global[0] << "\n";
        out << "local work item size : " << local[0] << "\n";
    } else if (dimensions >= 2 && dimensions <= 4) {
        out << "work domain : ";
        printVector(out, global, dimensions);
        out << "\n";
        out << "local work item size : ";
        printVector(out, local, dimensions);
        out << "\n";
    }
    return out;
}

} // namespace opencl
